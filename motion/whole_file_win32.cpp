#include "whole_file.h"

#include "json_text.h"
#include "utf8_wide.h"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kinovex::motion {

namespace {

// Describes the calling thread's last Win32 error, so it must run before another API call can
// replace that error. Inserts are ignored because some system messages hold marks such as %1, and
// there are no arguments here to fill them.
std::string lastError() {
    char text[256] = {0};
    const DWORD code = GetLastError();
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, sizeof text, nullptr) == 0) {
        std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(code));
    }
    std::string message = text;
    // System messages end in a full stop and a line break; both go, so that the text can end a
    // one-line message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

// Paths are UTF-8, so the W functions, not the A ones: those take the ANSI code page and cannot
// name a file outside it (a CJK name on a Western system).
std::wstring widePath(const std::string& path) {
    std::wstring wide;
    if (!kinovex::cli::wideFromUtf8(path, wide)) {
        wide.clear(); // no file has that name: the open fails with the system's reason
    }
    return wide;
}

} // namespace

ReadResult readWhole(const std::string& path, std::string& text, std::string& error) {
    const std::wstring wide = widePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // A missing folder on the way to the file counts as a missing file too.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return ReadResult::Missing;
        }
        error = "cannot read " + printable(path) + ": " + lastError();
        return ReadResult::Failed;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = printable(path) + ": a folder, not a motion file";
        return ReadResult::Failed;
    }
    std::FILE* file = _wfopen(wide.c_str(), L"rb");
    if (file == nullptr) {
        // The C runtime reports its failure in errno, not through GetLastError as the calls above
        // do.
        error = "cannot read " + printable(path) + ": " + std::strerror(errno);
        return ReadResult::Failed;
    }
    // Only a file on a disk: a device name (CON, COM1, NUL) or a pipe would be read for ever, or
    // be read as an empty file.
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) {
        // The stream is still owned here; readOpened takes over the closing only once it is
        // called.
        std::fclose(file);
        error = printable(path) + ": not a regular file, not a motion file";
        return ReadResult::Failed;
    }
    return readOpened(file, path, text, error);
}

bool writeWhole(const std::string& path, const std::string& text, std::string& error) {
    // A file its owner made read-only is not replaced by the rename (Wine's would).
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        error = "cannot write " + printable(path) + ": " + lastError();
        return false;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string temporary;
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = path + "." + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(attempt) + ".tmp";
        file = CreateFileW(widePath(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot write " + printable(path) + ": " + lastError();
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
        ok = WriteFile(file, text.data() + done, chunk, &written, nullptr) != 0 && written > 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(file) != 0;
    std::string failure = ok ? "" : lastError();
    CloseHandle(file);
    if (ok && MoveFileExW(widePath(temporary).c_str(), widePath(path).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        ok = false;
        failure = lastError();
    }
    if (!ok) {
        DeleteFileW(widePath(temporary).c_str());
        error = "cannot write " + printable(path) + ": " + failure;
        return false;
    }
    return true;
}

} // namespace kinovex::motion
