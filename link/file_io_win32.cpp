// Whole-file I/O on Windows: CreateFileW on the UTF-16 path, FlushFileBuffers, and MoveFileExW
// with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH to replace the target.
#include <algorithm>
#include <string>

#include "link/error.h"
#include "link/file_io_os.h"
#include "link/win32_text.h"

namespace q47::file_os {
namespace {

std::string file_error_text(DWORD code) {
    return system_error_text(code, true);
}

Error os_error(DWORD code, const std::string& path) {
    return Error(file_error_text(code) + ": '" + path + "'");
}

class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    BOOL close() {
        BOOL ok = CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

  private:
    HANDLE h_;
};

}  // namespace

Bytes read_file(const std::string& path, std::size_t max_bytes) {
    Handle h(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) throw os_error(GetLastError(), path);
    Bytes data;
    std::uint8_t buffer[65536];
    while (data.size() < max_bytes) {
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, max_bytes - data.size()));
        DWORD got = 0;
        if (!ReadFile(h.get(), buffer, want, &got, nullptr)) throw os_error(GetLastError(), path);
        if (got == 0) break;
        data.insert(data.end(), buffer, buffer + got);
    }
    return data;
}

void create_synced_file(const std::string& path, const Bytes& data, bool& exists) {
    exists = false;
    const std::wstring wide = widen(path);
    Handle h(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        throw os_error(code, path);
    }
    auto fail = [&](DWORD code) {
        h.close();
        DeleteFileW(wide.c_str());
        return os_error(code, path);
    };
    std::size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(h.get(), data.data() + done, chunk, &written, nullptr))
            throw fail(GetLastError());
        done += written;
    }
    if (!FlushFileBuffers(h.get())) throw fail(GetLastError());
    if (!h.close()) {
        const DWORD code = GetLastError();
        DeleteFileW(wide.c_str());
        throw os_error(code, path);
    }
}

void replace_file(const std::string& from, const std::string& to) {
    if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw os_error(GetLastError(), to);
}

void sync_directory(const std::string&) {
    // MOVEFILE_WRITE_THROUGH already waits until the rename is on the disk.
}

void remove_file(const std::string& path) {
    DeleteFileW(widen(path).c_str());
}

}  // namespace q47::file_os
