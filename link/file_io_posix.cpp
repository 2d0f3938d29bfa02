// Whole-file I/O on Linux and macOS: open/read/write with fsync, rename(2) over the target.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "link/error.h"
#include "link/file_io_os.h"

namespace q47::file_os {
namespace {

Error os_error(int err, const std::string& path) {
    return Error(std::generic_category().message(err) + ": '" + path + "'");
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now so that a failure of close (a late write error on some file systems) is seen.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

}  // namespace

Bytes read_file(const std::string& path, std::size_t max_bytes) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw os_error(errno, path);
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) throw os_error(EISDIR, path);
    Bytes data;
    std::uint8_t buffer[65536];
    while (data.size() < max_bytes) {
        const std::size_t want = std::min(sizeof buffer, max_bytes - data.size());
        const ssize_t got = ::read(fd.get(), buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw os_error(errno, path);
        }
        if (got == 0) break;
        data.insert(data.end(), buffer, buffer + got);
    }
    return data;
}

void create_synced_file(const std::string& path, const Bytes& data, bool& exists) {
    exists = false;
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        exists = errno == EEXIST;
        throw os_error(errno, path);
    }
    auto fail = [&](int err) {
        ::unlink(path.c_str());
        return os_error(err, path);
    };
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) throw fail(errno);
    if (fd.close() != 0) throw fail(errno);
}

void replace_file(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw os_error(errno, to);
}

void sync_directory(const std::string& directory) {
    Fd fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

void remove_file(const std::string& path) {
    ::unlink(path.c_str());
}

}  // namespace q47::file_os
