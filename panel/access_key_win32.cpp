#include "access_key.h"

#include "utf8_wide.h"

#include <windows.h>

#include <bcrypt.h>

#include <cerrno>
#include <cstring>

namespace kinovex::panel {

bool randomBytes(unsigned char* out, std::size_t size, std::string& error) {
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) {
        error = "BCryptGenRandom failed";
        return false;
    }
    return true;
}

// The file's access list is left to the user's profile folder, which is private by default.
std::FILE* openPrivate(const std::string& path, std::string& error) {
    std::wstring wide;
    std::FILE* file =
        kinovex::cli::wideFromUtf8(path, wide) ? ::_wfopen(wide.c_str(), L"rb") : nullptr;
    if (file == nullptr) {
        error = std::string("cannot read it: ") + std::strerror(errno);
    }
    return file;
}

} // namespace kinovex::panel
