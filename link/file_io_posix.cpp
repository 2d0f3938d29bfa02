// File I/O on Linux and macOS: stat before open, open/read/write with fsync, rename(2) over the
// target, links followed by readlink.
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

Error not_regular(const std::string& path) {
    return Error(path + " is not a regular file");
}

Bytes read_file(const std::string& path, std::size_t max_bytes) {
    // Looked at before it is opened: opening a device can have effects of its own (a serial line
    // raises its modem lines), and a FIFO's open waits for a writer.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw os_error(errno, path);
    if (!S_ISREG(st.st_mode)) throw not_regular(path);
    // Non-blocking all the same, in case the path was swapped for a FIFO in between; the fstat
    // below then refuses it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) throw os_error(errno, path);
    if (::fstat(fd.get(), &st) != 0) throw os_error(errno, path);
    if (!S_ISREG(st.st_mode)) throw not_regular(path);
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

Target save_target(const std::string& path) {
    Target target;
    target.path = path;
    // Each link is followed by hand, so that a link to a file that does not exist yet still
    // names where the new file goes. 40 links is the kernel's own limit for a path.
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(target.path.c_str(), &st) != 0) {
            if (errno == ENOENT) return target;  // a new file
            throw os_error(errno, path);
        }
        if (!S_ISLNK(st.st_mode)) {
            target.exists = true;
            target.regular = S_ISREG(st.st_mode);
            target.mode = static_cast<unsigned>(st.st_mode & 07777);
            // With the effective ids, as the open of the file would be judged. A file with no write
            // bit at all is marked read-only on purpose and is refused to root too, whom the
            // access check always lets through.
            target.write_protected =
                target.regular &&
                ((st.st_mode & 0222) == 0 ||
                 (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0 &&
                  (errno == EACCES || errno == EPERM)));
            return target;
        }
        if (links >= 40) throw os_error(ELOOP, path);
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(target.path.c_str(), link.data(), link.size());
        if (n < 0) throw os_error(errno, path);
        link.resize(static_cast<std::size_t>(n));
        if (!link.empty() && link.front() != '/') {
            const auto slash = target.path.rfind('/');
            if (slash != std::string::npos) link = target.path.substr(0, slash + 1) + link;
        }
        target.path = link;
    }
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void create_synced_file(const std::string& path, const Bytes& data,
                        const std::optional<unsigned>& mode, bool& exists) {
    exists = false;
    // Created with no more access than the file it replaces, so a private file is never readable
    // by others, not even while it is written.
    const mode_t create_mode = mode ? static_cast<mode_t>(*mode & 0666) : 0666;
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode));
    if (fd.get() < 0) {
        exists = errno == EEXIST;
        throw os_error(errno, path);
    }
    auto fail = [&](int err) {
        ::unlink(path.c_str());
        return os_error(err, path);
    };
    // The file it replaces keeps its permissions: a private file stays private.
    if (mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode)) != 0) throw fail(errno);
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
