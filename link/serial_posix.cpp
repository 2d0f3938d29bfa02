// The termios serial backend for Linux and macOS: a non-blocking descriptor waited on with poll, so
// reads and writes keep the port semantics of serial_port.h against the real monotonic clock.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/serial.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include "link/error.h"
#include "link/port_errors.h"
#include "link/serial_port.h"

namespace q47 {
namespace {

using Steady = std::chrono::steady_clock;

std::string os_text(int err) {
    return std::generic_category().message(err);
}

// Linux gives serial devices to the 'dialout' group; macOS lets every user open them, so a refusal
// there has another cause and gets no group hint.
#if defined(__linux__)
constexpr bool DIALOUT_SYSTEM = true;
#else
constexpr bool DIALOUT_SYSTEM = false;
#endif

std::string open_os_text(int err) {
    return open_failure_reason(os_text(err), err == EACCES, DIALOUT_SYSTEM);
}

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(s));
}

// Milliseconds left until the deadline, rounded up so a poll never wakes just before it and spins.
int poll_ms(Steady::time_point deadline) {
    const auto left = deadline - Steady::now();
    if (left <= Steady::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

// Owns one file descriptor; every path that leaves before the port exists closes it.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

bool speed_constant(int baudrate, speed_t& out) {
    static const std::pair<int, speed_t> SPEEDS[] = {
        {50, B50},           {75, B75},         {110, B110},   {134, B134},     {150, B150},
        {200, B200},         {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
        {2400, B2400},       {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
        {57600, B57600},     {115200, B115200},
#ifdef B230400
        {230400, B230400},
#endif
#ifdef B460800
        {460800, B460800},
#endif
#ifdef B500000
        {500000, B500000},
#endif
#ifdef B576000
        {576000, B576000},
#endif
#ifdef B921600
        {921600, B921600},
#endif
#ifdef B1000000
        {1000000, B1000000},
#endif
#ifdef B1152000
        {1152000, B1152000},
#endif
#ifdef B1500000
        {1500000, B1500000},
#endif
#ifdef B2000000
        {2000000, B2000000},
#endif
#ifdef B2500000
        {2500000, B2500000},
#endif
#ifdef B3000000
        {3000000, B3000000},
#endif
#ifdef B3500000
        {3500000, B3500000},
#endif
#ifdef B4000000
        {4000000, B4000000},
#endif
    };
    for (const auto& [baud, constant] : SPEEDS) {
        if (baud == baudrate) {
            out = constant;
            return true;
        }
    }
    return false;
}

bool size_flag(int byte_size, tcflag_t& out) {
    switch (byte_size) {
        case 5:
            out = CS5;
            return true;
        case 6:
            out = CS6;
            return true;
        case 7:
            out = CS7;
            return true;
        case 8:
            out = CS8;
            return true;
        default:
            return false;
    }
}

// A pseudo-terminal stands in for a serial port in tests and with virtual compasses.
bool is_pseudo_terminal(int fd, const std::string& name) {
#if defined(__linux__)
    (void)name;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;  // the Unix98 pty slave majors
#elif defined(__APPLE__)
    (void)fd;
    return name.rfind("/dev/ttys", 0) == 0;
#else
    (void)fd;
    (void)name;
    return false;
#endif
}

// Asks the driver to hand each received byte on at once. USB adapters otherwise hold a short reply
// for their latency timer (up to 16 ms), and a firmware update waits for some 1,500 one-byte
// acknowledgements. Returns the driver's earlier flags to put back on close, or no value when
// nothing was changed: a driver or a pseudo-terminal that does not take the request is not an
// error, the port just keeps its ordinary latency.
std::optional<int> request_low_latency(int fd) {
#if defined(__linux__)
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return std::nullopt;
    if (serial.flags & ASYNC_LOW_LATENCY) return std::nullopt;
    const int earlier = serial.flags;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &serial) != 0) return std::nullopt;
    return earlier;
#else
    (void)fd;
    return std::nullopt;
#endif
}

// Puts the driver's flags back as they were before the port was opened; best effort.
void restore_serial_flags(int fd, std::optional<int> flags) {
#if defined(__linux__)
    if (!flags) return;
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
    serial.flags = *flags;
    (void)::ioctl(fd, TIOCSSERIAL, &serial);
#else
    (void)fd;
    (void)flags;
#endif
}

// Takes the port for this process. flock binds every program that asks for the lock, root
// included, and is dropped by the kernel when the descriptor closes (also when this process dies);
// TIOCEXCL also keeps out programs that open the device without asking for any lock (terminal
// programs, modem probes), except root's. A port that another program holds is refused at once.
void take_port(int fd, const std::string& name) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) throw PortInUse(name);
        // A file system without flock (rare for device nodes) still gets TIOCEXCL below.
        break;
    }
    (void)::ioctl(fd, TIOCEXCL);
}

// Gives the port back as it was found: its terminal settings (speed, parity, raw mode, echo), the
// driver's flags and the exclusive mode. Best effort: a device that has gone takes none of it. The
// flock goes with the descriptor.
void release(int fd, const termios& found, std::optional<int> saved_serial_flags) {
    (void)::tcsetattr(fd, TCSANOW, &found);
    restore_serial_flags(fd, saved_serial_flags);
    (void)::ioctl(fd, TIOCNXCL);
}

// Puts the terminal settings found at open back on every path out of a failed open. A successful
// open hands them to the port, which puts them back when it closes.
class FoundSettings {
  public:
    FoundSettings(int fd, const termios& found) : fd_(fd), found_(found) {}
    FoundSettings(const FoundSettings&) = delete;
    FoundSettings& operator=(const FoundSettings&) = delete;
    ~FoundSettings() {
        if (armed_) (void)::tcsetattr(fd_, TCSANOW, &found_);
    }
    const termios& found() const { return found_; }
    void disarm() { armed_ = false; }

  private:
    int fd_;
    termios found_;
    bool armed_ = true;
};

class PosixSerialPort : public SerialPort {
  public:
    PosixSerialPort(UniqueFd fd, std::string name, const PortSettings& settings,
                    const termios& found, std::optional<int> saved_serial_flags)
        : fd_(fd.release()),
          name_(std::move(name)),
          settings_(settings),
          found_(found),
          saved_serial_flags_(saved_serial_flags) {}
    ~PosixSerialPort() override {
        if (open_.exchange(false)) {
            release(fd_, found_, saved_serial_flags_);
            ::close(fd_);
        }
    }

    Bytes read(std::size_t n) override {
        require_open("read");
        Bytes out(n);
        std::size_t got = 0;
        const auto deadline = Steady::now() + seconds(settings_.timeout);
        while (got < n) {
            // The pass that starts at or after the deadline only collects what has arrived.
            const bool last = Steady::now() >= deadline;
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, last ? 0 : poll_ms(deadline));
            if (ready < 0) {
                if (errno == EINTR) continue;
                fail("read", errno);
            }
            if (ready > 0) {
                if (p.revents & POLLNVAL) fail("read", EBADF);
                if (p.revents & POLLIN) {
                    const ssize_t k = ::read(fd_, out.data() + got, n - got);
                    if (k > 0) {
                        got += static_cast<std::size_t>(k);
                    } else if (k == 0) {
                        // Readable yet empty: the device has gone (a hung-up terminal reads 0).
                        fail("read", EIO);
                    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                        fail("read", errno);
                    }
                } else if (p.revents & (POLLHUP | POLLERR)) {
                    fail("read", EIO);
                }
            }
            if (last) break;
        }
        out.resize(got);
        return out;
    }

    Bytes read_pending() override {
        require_open("read");
        Bytes out;
        std::uint8_t buffer[4096];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 0);
            if (ready < 0) {
                if (errno == EINTR) continue;
                fail("read", errno);
            }
            if (ready == 0) break;
            if (p.revents & POLLNVAL) fail("read", EBADF);
            if (!(p.revents & POLLIN)) {
                if (p.revents & (POLLHUP | POLLERR)) fail("read", EIO);
                break;
            }
            const ssize_t k = ::read(fd_, buffer, sizeof buffer);
            if (k > 0) {
                out.insert(out.end(), buffer, buffer + k);
            } else if (k == 0) {
                fail("read", EIO);  // readable yet empty: the device has gone
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else if (errno != EINTR) {
                fail("read", errno);
            }
        }
        return out;
    }

    void write(const Bytes& data) override {
        require_open("write");
        const auto deadline = Steady::now() + seconds(settings_.write_timeout);
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t k = ::write(fd_, data.data() + sent, data.size() - sent);
            if (k > 0) {
                sent += static_cast<std::size_t>(k);
                continue;
            }
            if (k < 0 && errno == EINTR) continue;
            if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) fail("write", errno);
            // The driver's buffer is full: wait for room until the write time-out.
            if (Steady::now() >= deadline) throw Error("Write timeout");
            pollfd p{fd_, POLLOUT, 0};
            const int ready = ::poll(&p, 1, poll_ms(deadline));
            if (ready < 0 && errno != EINTR) fail("write", errno);
            if (ready > 0 && !(p.revents & POLLOUT)) {
                fail("write", (p.revents & POLLNVAL) ? EBADF : EIO);
            }
        }
    }

    void flush() override {
        require_open("flush");
        while (::tcdrain(fd_) != 0) {
            if (errno != EINTR) fail("flush", errno);
        }
    }

    void reset_input_buffer() override {
        require_open("reset input");
        if (::tcflush(fd_, TCIFLUSH) != 0) fail("reset input", errno);
    }

    void reset_output_buffer() override {
        require_open("reset output");
        if (::tcflush(fd_, TCOFLUSH) != 0) fail("reset output", errno);
    }

    void close() override {
        if (!open_.exchange(false)) return;
        release(fd_, found_, saved_serial_flags_);
        if (::close(fd_) != 0 && errno != EINTR) fail("close", errno);
    }

    // On the descriptor that is open: the lock and the exclusive mode stay, so no other program can
    // take the port in between as it could during a close and reopen.
    void set_baudrate(int baudrate) override {
        require_open("set speed");
        speed_t speed{};
        if (!speed_constant(baudrate, speed))
            throw io_error("set speed", name_, "unsupported speed " + std::to_string(baudrate));
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) fail("set speed", errno);
        if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
            fail("set speed", errno);
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) fail("set speed", errno);
        // Bytes that came at the old speed are noise at the new one, as after a reopen.
        if (::tcflush(fd_, TCIFLUSH) != 0) fail("set speed", errno);
        settings_.baudrate = baudrate;
    }

    bool is_open() const override { return open_.load(); }
    int baudrate() const override { return settings_.baudrate; }
    std::string name() const override { return name_; }

  private:
    [[noreturn]] void fail(const char* op, int err) const {
        // What the system says of a device that is no longer there (a pulled USB adapter).
        if (err == EIO || err == ENXIO || err == ENODEV)
            throw PortGone(io_error(op, name_, os_text(err)).what());
        throw io_error(op, name_, os_text(err));
    }
    void require_open(const char* op) const {
        if (!open_.load()) throw closed_port_error(op, name_);
    }

    int fd_;
    std::string name_;
    PortSettings settings_;
    termios found_;                          // the terminal settings before the port was opened
    std::optional<int> saved_serial_flags_;  // the driver's flags before low latency, if changed
    std::atomic<bool> open_{true};
};

}  // namespace

std::unique_ptr<SerialPort> open_os_port(const std::string& name, const PortSettings& settings) {
    const auto fail = [&name](const std::string& why) -> Error { return open_error(name, why); };
    speed_t speed{};
    if (!speed_constant(settings.baudrate, speed))
        throw fail("unsupported speed " + std::to_string(settings.baudrate));
    tcflag_t size{};
    if (!size_flag(settings.byte_size, size))
        throw fail("unsupported data bits " + std::to_string(settings.byte_size));
    if (settings.stop_bits != 1 && settings.stop_bits != 2)
        throw fail("unsupported stop bits " + std::to_string(settings.stop_bits));

    // Non-blocking from the start: a blocking open of a modem line waits for carrier.
    UniqueFd fd(::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // EBUSY: another program opened the device with TIOCEXCL.
    if (fd.get() < 0 && errno == EBUSY) throw PortInUse(name);
    if (fd.get() < 0) throw fail(open_os_text(errno));
    // Before anything is changed: the line settings of a port that another program holds are
    // not ours to touch.
    take_port(fd.get(), name);

    termios tio{};
    if (::tcgetattr(fd.get(), &tio) != 0) throw fail(os_text(errno));
    // What the port was set to before: put back when the port closes, and by every failure below.
    FoundSettings found(fd.get(), tio);
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    tio.c_cflag |= size | CLOCAL | CREAD;
    if (settings.stop_bits == 2) tio.c_cflag |= CSTOPB;
    if (settings.parity != Parity::none) tio.c_cflag |= PARENB;
    if (settings.parity == Parity::odd) tio.c_cflag |= PARODD;
    // No software flow control and no input parity marking: every byte value passes as it is.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP | PARMRK | IGNPAR);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
        throw fail(os_text(errno));

    if (::tcsetattr(fd.get(), TCSANOW, &tio) != 0) {
        const int err = errno;
        // Pseudo-terminals have no parity: the kernel drops PARENB, and a call whose only change
        // is parity (reopening a pty at the same speed) is refused with EINVAL. Accept a pty
        // without parity; a real port that refuses the settings is a failure.
        if (err != EINVAL || !is_pseudo_terminal(fd.get(), name)) throw fail(os_text(err));
        tio.c_cflag &= ~(PARENB | PARODD);
        if (::tcsetattr(fd.get(), TCSANOW, &tio) != 0) throw fail(os_text(errno));
    }

    // Raise DTR and RTS as adapters that power the far side expect. Lines without modem control
    // (pseudo-terminals, some adapters) refuse this, which is harmless.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd.get(), TIOCMBIS, &lines);
    // Bytes that arrived before the port was ours belong to no exchange.
    if (::tcflush(fd.get(), TCIFLUSH) != 0) throw fail(os_text(errno));

    const std::optional<int> saved_flags = request_low_latency(fd.get());
    found.disarm();
    return std::make_unique<PosixSerialPort>(std::move(fd), name, settings, found.found(),
                                             saved_flags);
}

}  // namespace q47
