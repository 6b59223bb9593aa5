#include "motion_store.h"

#include <whole_file.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kinovex::panel {

namespace {

using namespace kinovex::motion;

Document emptyDocument(unsigned servos) {
    Document document = Document::object();
    document["format"] = kFormatName;
    document["version"] = kFormatVersion;
    document["servos"] = servos;
    return document;
}

// The first words of every text the checker puts after a place; a name in the place may hold
// ": " itself, so the place ends at the first ": " that such a text follows.
constexpr const char* kTexts[] = {
    "must ",     "unknown key", "missing",  "not a servo number", "no servo ", "a name must ",
    "has both ", "needs ",      "no pose ", "duplicate key ",     "min ",
};

bool startsText(const std::string& rest) {
    for (const char* text : kTexts) {
        if (rest.rfind(text, 0) == 0) {
            return true;
        }
    }
    // "250 is outside the limits of servo 0 (20 to 200)"
    const std::size_t digits = rest.find_first_not_of("0123456789");
    // Digits must come first and " is " right after them: in "250 is outside" the first non-digit
    // is at 3, where " is " matches.
    return digits != 0 && digits != std::string::npos && rest.compare(digits, 4, " is ") == 0;
}

// A failed save is told to whoever reaches the panel: by the file's name, not where it lives.
std::string withoutFolder(std::string message, const std::string& path) {
    const std::string shown = printable(path);
    const std::string name = printable(path.substr(path.find_last_of("/\\") + 1));
    for (std::size_t at = message.find(shown); !shown.empty() && at != std::string::npos;
         at = message.find(shown, at + name.size())) {
        message.replace(at, shown.size(), name);
    }
    return message;
}

// Each handler thread allocates from an arena of its own, which keeps what a check freed: 64
// uploads of many small keys kept about 3 MB each after their answers. A large check gives its
// free pages back.
void giveBackMemory(std::size_t checked) {
#ifdef __GLIBC__
    if (checked > 64 * 1024) {
        ::malloc_trim(0);
    }
#else
    (void)checked;
#endif
}

} // namespace

std::string messagePlace(const std::string& message) {
    if (message.rfind("line ", 0) == 0) {
        const std::size_t colon = message.find(": ");
        return colon == std::string::npos ? "" : message.substr(0, colon);
    }
    // Tries one ": " after another: in "poses.a: b: must be" the first is followed by "b: ", no
    // known text, the second by "must ", so the place is "poses.a: b".
    for (std::size_t colon = message.find(": "); colon != std::string::npos;
         colon = message.find(": ", colon + 1)) {
        if (startsText(message.substr(colon + 2))) {
            return message.substr(0, colon);
        }
    }
    return "";
}

MotionStore::MotionStore(unsigned servos) {
    std::string error;
    checkMotion(emptyDocument(servos), file_, error);
}

bool MotionStore::open(const std::string& path, std::string& error) {
    std::string text;
    switch (readWhole(path, text, error)) {
    case ReadResult::Failed:
        return false;
    case ReadResult::Missing:
        break;
    case ReadResult::Ok: {
        MotionFile file;
        std::string message;
        if (!parseMotion(text, file, message)) {
            error = printable(path) + ": " + message;
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        file_ = std::move(file);
        break;
    }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    onDisk_ = std::move(text);
    return true;
}

std::string MotionStore::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return motionText(file_.document);
}

std::string MotionStore::textWithin(std::size_t limit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text = motionText(file_.document);
    // Indents make a document of many small objects up to twice as long: one taken whole by the
    // upload would not come back through it.
    return text.size() <= limit ? text : file_.document.dump() + "\n";
}

bool MotionStore::save(const std::string& text, std::string& error, bool& changed) {
    changed = false;
    if (path_.empty()) {
        return true;
    }
    std::string now;
    std::string ignored;
    // A file that cannot be read now is the write's to report; a removed one is made again.
    if (readWhole(path_, now, ignored) == ReadResult::Ok && now != onDisk_) {
        changed = true;
        error = printable(path_.substr(path_.find_last_of("/\\") + 1)) +
                " was changed by another program since the panel read it; restart the panel "
                "to take the file as it is now";
        return false;
    }
    if (!writeWhole(path_, text, error)) {
        error = withoutFolder(error, path_);
        return false;
    }
    onDisk_ = text;
    return true;
}

MotionFile MotionStore::current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_;
}

bool MotionStore::replace(std::string_view text, MotionRefusal& refusal) {
    MotionFile file;
    std::string message;
    std::unique_lock<std::mutex> checking(checking_);
    const bool passed = parseMotion(text, file, message);
    if (!passed) {
        file = MotionFile();
    }
    giveBackMemory(text.size());
    checking.unlock();
    if (!passed) {
        refusal = MotionRefusal{false, false, message, messagePlace(message)};
        return false;
    }
    const std::string written = motionText(file.document);
    // Saved and taken under one lock, so that the file and the document never disagree.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string before = motionText(file_.document);
    bool changed = false;
    if (!save(written, message, changed)) {
        refusal = MotionRefusal{true, changed, message, ""};
        return false;
    }
    file_ = std::move(file);
    if (written != before) {
        undo_.push_back(before);
        redo_.clear();
        trim();
    }
    return true;
}

bool MotionStore::restore(const std::string& text, std::string& error) {
    MotionFile file;
    if (!parseMotion(text, file, error)) {
        return false; // it passed when it was taken; kept for safety all the same
    }
    bool changed = false;
    if (!save(text, error, changed)) {
        return false;
    }
    file_ = std::move(file);
    return true;
}

HistoryResult MotionStore::undo(std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (undo_.empty()) {
        return HistoryResult::Nothing;
    }
    std::string now = motionText(file_.document);
    if (!restore(undo_.back(), error)) {
        return HistoryResult::SaveFailed;
    }
    undo_.pop_back();
    redo_.push_back(std::move(now));
    trim();
    return HistoryResult::Done;
}

HistoryResult MotionStore::redo(std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (redo_.empty()) {
        return HistoryResult::Nothing;
    }
    std::string now = motionText(file_.document);
    if (!restore(redo_.back(), error)) {
        return HistoryResult::SaveFailed;
    }
    redo_.pop_back();
    undo_.push_back(std::move(now));
    trim();
    return HistoryResult::Done;
}

MotionHistory MotionStore::history() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return MotionHistory{undo_.size(), redo_.size()};
}

void MotionStore::trim() {
    std::size_t bytes = 0;
    for (const std::string& text : undo_) {
        bytes += text.size();
    }
    for (const std::string& text : redo_) {
        bytes += text.size();
    }
    // The oldest undo goes first; the redo side only once no undo is left.
    while (!undo_.empty() &&
           (undo_.size() + redo_.size() > kHistorySteps || bytes > kHistoryBytes)) {
        bytes -= undo_.front().size();
        undo_.pop_front();
    }
    while (!redo_.empty() && (redo_.size() > kHistorySteps || bytes > kHistoryBytes)) {
        bytes -= redo_.front().size();
        redo_.pop_front();
    }
}

} // namespace kinovex::panel
