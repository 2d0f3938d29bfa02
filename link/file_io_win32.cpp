// File I/O on Windows: CreateFileW on the UTF-16 path (disk files only for reading),
// FlushFileBuffers, and MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH to
// replace the target; links are followed with GetFinalPathNameByHandleW. Windows files have no
// permission bits to keep: the replacing file takes the folder's access rules.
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
    if (h.get() == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A directory opens only with backup semantics; without them it is refused like this.
        const DWORD attributes = GetFileAttributesW(widen(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            throw Error(path + " is not a regular file");
        throw os_error(code, path);
    }
    // Devices (NUL, COM ports) and pipes are not files to read up to their end.
    if (GetFileType(h.get()) != FILE_TYPE_DISK) throw Error(path + " is not a regular file");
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

namespace {

// The file's final path with its links followed, without the "\\?\" prefix the call adds.
std::string final_path(HANDLE h, const std::string& fallback) {
    wchar_t buffer[32768];
    const DWORD n = GetFinalPathNameByHandleW(h, buffer, 32768, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= 32768) return fallback;
    std::wstring path(buffer, n);
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        path = L"\\\\" + path.substr(8);
    else if (path.rfind(L"\\\\?\\", 0) == 0)
        path = path.substr(4);
    return narrow(path);
}

Handle open_attributes(const std::string& path) {
    return Handle(CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

Target save_target(const std::string& path) {
    Target target;
    target.path = path;
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return target;  // a new file (or a dangling link)
    target.exists = true;
    Handle h = open_attributes(path);
    if (h.get() == INVALID_HANDLE_VALUE) return target;  // a device name such as NUL or COM1
    target.path = final_path(h.get(), path);
    const DWORD final_attributes = GetFileAttributesW(widen(target.path).c_str());
    target.regular = GetFileType(h.get()) == FILE_TYPE_DISK &&
                     final_attributes != INVALID_FILE_ATTRIBUTES &&
                     !(final_attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (target.regular) {
        // The read-only attribute, or a file this user's access rules do not let him write. The
        // test open changes nothing: no data is written and the file is not truncated.
        bool denied = false;
        if (!(final_attributes & FILE_ATTRIBUTE_READONLY)) {
            Handle w(CreateFileW(widen(target.path).c_str(), FILE_WRITE_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            denied = w.get() == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED;
        }
        target.write_protected = (final_attributes & FILE_ATTRIBUTE_READONLY) || denied;
    }
    return target;
}

bool same_file(const std::string& a, const std::string& b) {
    Handle ha = open_attributes(a);
    Handle hb = open_attributes(b);
    if (ha.get() == INVALID_HANDLE_VALUE || hb.get() == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    if (!GetFileInformationByHandle(ha.get(), &ia) || !GetFileInformationByHandle(hb.get(), &ib))
        return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

void create_synced_file(const std::string& path, const Bytes& data, const std::optional<unsigned>&,
                        bool& exists) {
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
