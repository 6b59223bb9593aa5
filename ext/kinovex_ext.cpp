// libkinovex-ext: controller records from one walk of the buses, through discovery's records.

#include "kinovex_ext.h"

#include "library_lock.h"
#include "usb/controller_search.h"
#include "usb/discovery.h"
#include "usb/libusb0.h"
#include "usb_identity.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

// The list handed out: discovery's records with their warning lines, as the caller reads them.
struct kinovex_records {
    // The warning line is kept beside its record, so the pointer handed to a caller stays valid
    // until the list is freed.
    struct Entry {
        kinovex::discovery::DeviceRecord record;
        char warning[kinovex::discovery::kWarningLineSize];
    };
    std::vector<Entry> entries;
};

namespace {

namespace discovery = kinovex::discovery;

// Two levels are needed: # does not expand its argument, so a single macro would yield the version
// macro's name instead of its number.
#define KINOVEX_EXT_STRINGIFY2(x) #x
#define KINOVEX_EXT_STRINGIFY(x) KINOVEX_EXT_STRINGIFY2(x)
constexpr char kVersion[] =
    KINOVEX_EXT_STRINGIFY(KINOVEX_EXT_VERSION_MAJOR) "." KINOVEX_EXT_STRINGIFY(
        KINOVEX_EXT_VERSION_MINOR) "." KINOVEX_EXT_STRINGIFY(KINOVEX_EXT_VERSION_PATCH);

// Travels through discovery's void* context: the list to fill, and whether an entry could not be
// added.
struct Collector {
    kinovex_records* list;
    bool outOfMemory = false;
};

// Called by discovery for a record it reports. A failed allocation is caught here and kept as a
// flag, so that it does not unwind through the walk; the flag is never cleared, even if a later
// record fits.
void collect(const discovery::DeviceRecord& record, void* context) {
    auto* collector = static_cast<Collector*>(context);
    try {
        collector->list->entries.emplace_back();
    } catch (const std::bad_alloc&) {
        collector->outOfMemory = true;
        return;
    }
    kinovex_records::Entry& entry = collector->list->entries.back();
    entry.record = record;
    discovery::warningLine(record, entry.warning);
}

// The one bounds check behind the accessors: a null list or an index past the end gives null,
// which each of them turns into its own neutral answer (0, an empty string or -1).
const kinovex_records::Entry* entryAt(const kinovex_records* records, size_t i) {
    return records != nullptr && i < records->entries.size() ? &records->entries[i] : nullptr;
}

// Discovery's states are mapped by name, so the C constants do not depend on the order of its
// enum; a state other than the two named counts as not read.
int stateOf(discovery::StringState state) {
    switch (state) {
    case discovery::StringState::Read:
        return KINOVEX_STRING_READ;
    case discovery::StringState::Unreadable:
        return KINOVEX_STRING_UNREADABLE;
    default:
        return KINOVEX_STRING_NOT_READ;
    }
}

} // namespace

extern "C" {

const char* kinovex_ext_version(void) {
    return kVersion;
}

// Returns 0 with a list the caller must free through kinovex_records_free, or -1 with *records
// null when memory runs out. A walk that collects nothing still succeeds, with an empty list.
// records itself must not be null.
int kinovex_list_controllers(const char* serial_pattern, kinovex_records** records) {
    // Held until return, because libusb 0.1 keeps its list of buses in global state that two walks
    // at once would share.
    const kinovex::LibraryLock lock;
    *records = nullptr;
    auto* list = new (std::nothrow) kinovex_records;
    if (list == nullptr) {
        return -1;
    }
    const discovery::Criteria criteria = discovery::controllerCriteria(serial_pattern);
    Collector collector{list};
    usb_init();
    discovery::discover(criteria, discovery::Walk::Whole, nullptr, collect, &collector);
    // A list that lacks a record is thrown away whole, so a caller never takes a partial result
    // for a complete one.
    if (collector.outOfMemory) {
        delete list;
        return -1;
    }
    *records = list;
    return 0;
}

// Null is accepted, as delete ignores it. Warning pointers obtained from the list dangle
// afterwards.
void kinovex_records_free(kinovex_records* records) {
    delete records;
}

size_t kinovex_records_count(const kinovex_records* records) {
    return records != nullptr ? records->entries.size() : 0;
}

// 0 also stands for a missing entry, so callers should stay below kinovex_records_count.
unsigned kinovex_record_bus(const kinovex_records* records, size_t i) {
    const auto* e = entryAt(records, i);
    return e != nullptr ? e->record.bus : 0;
}

unsigned kinovex_record_device(const kinovex_records* records, size_t i) {
    const auto* e = entryAt(records, i);
    return e != nullptr ? e->record.device : 0;
}

unsigned kinovex_record_vendor_id(const kinovex_records* records, size_t i) {
    const auto* e = entryAt(records, i);
    return e != nullptr ? e->record.vendorId : 0;
}

unsigned kinovex_record_product_id(const kinovex_records* records, size_t i) {
    const auto* e = entryAt(records, i);
    return e != nullptr ? e->record.productId : 0;
}

// Either output pointer may be null when the caller does not want that part. A bad index or
// selector gives -1, with an empty string and length 0 in the outputs supplied.
int kinovex_record_string(const kinovex_records* records, size_t i, int which, const char** bytes,
                          size_t* length) {
    const auto* e = entryAt(records, i);
    // which is used below as a direct index into the record's strings, so it is checked against
    // the first and last selector beforehand.
    const bool known = which >= KINOVEX_MANUFACTURER && which <= KINOVEX_SERIAL;
    if (e == nullptr || !known) {
        if (bytes != nullptr) {
            *bytes = "";
        }
        if (length != nullptr) {
            *length = 0;
        }
        return -1;
    }
    const discovery::DeviceString& s = e->record.strings[which];
    if (bytes != nullptr) {
        *bytes = s.bytes;
    }
    if (length != nullptr) {
        *length = s.length;
    }
    return stateOf(s.state);
}

const char* kinovex_record_warning(const kinovex_records* records, size_t i) {
    const auto* e = entryAt(records, i);
    return e != nullptr ? e->warning : "";
}

// 0 means either that the record did not match or that there is no such entry.
int kinovex_record_matched(const kinovex_records* records, size_t i) {
    const auto* e = entryAt(records, i);
    return e != nullptr && e->record.matched ? 1 : 0;
}

} // extern "C"
