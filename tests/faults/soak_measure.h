#ifndef KINOVEX_TESTS_SOAK_MEASURE_H
#define KINOVEX_TESTS_SOAK_MEASURE_H

// What a long run must not grow: open descriptors, resident memory and the heap in use.

#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace kinovex::test {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Footprint {
    int descriptors = 0;
    long residentKiB = 0;
    long heapInUse = 0; // bytes handed out by malloc; meaningless under the sanitizer's allocator

    static Footprint now() {
        Footprint f;
        if (DIR* d = opendir("/proc/self/fd")) {
            while (readdir(d) != nullptr) {
                ++f.descriptors;
            }
            closedir(d);
            f.descriptors -= 3; // ".", ".." and the listing's own descriptor
        }
        long pages = 0, resident = 0;
        if (std::FILE* s = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(s, "%ld %ld", &pages, &resident) != 2) {
                resident = 0;
            }
            std::fclose(s);
        }
        f.residentKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
        f.heapInUse = static_cast<long>(mallinfo2().uordblks);
        return f;
    }
};

// Records how far the run grew between start and end, and expects no new descriptors and no
// more memory than noise. Under the address sanitizer freed blocks sit in its quarantine and the
// resident size says nothing about the program; LeakSanitizer checks every block at exit instead.
inline void expectNoGrowth(const Footprint& start, const Footprint& end) {
    ::testing::Test::RecordProperty("resident_growth_kib",
                                    std::to_string(end.residentKiB - start.residentKiB));
    ::testing::Test::RecordProperty("heap_growth_bytes",
                                    std::to_string(end.heapInUse - start.heapInUse));

    EXPECT_EQ(end.descriptors, start.descriptors);
    if (!kSanitized) {
        EXPECT_LE(end.residentKiB - start.residentKiB, 1024);
        EXPECT_LE(end.heapInUse - start.heapInUse, 64 * 1024);
    }
}

} // namespace kinovex::test

#endif
