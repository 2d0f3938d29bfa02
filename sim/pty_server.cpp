// The pseudo-terminal serving loop of the virtual compass: poll the master side and a stop pipe,
// feed host bytes to the model, write its replies back without ever blocking on a full terminal.
#ifndef _WIN32

#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "link/clock.h"
#include "link/error.h"
#include "link/serial_port.h"

namespace q47::sim {

namespace {

std::string os_text() {
    return std::strerror(errno);
}

void set_flags(int fd, bool nonblocking) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    if (nonblocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// poll() with a time-out in seconds (negative: none). Linux's ppoll() takes it to the
// nanosecond; elsewhere it is rounded up to poll()'s milliseconds.
int wait_for_events(pollfd* fds, nfds_t count, double timeout) {
#ifdef __linux__
    if (timeout < 0) return ::ppoll(fds, count, nullptr, nullptr);
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(timeout);
    wait.tv_nsec = static_cast<long>((timeout - static_cast<double>(wait.tv_sec)) * 1e9);
    return ::ppoll(fds, count, &wait, nullptr);
#else
    if (timeout < 0) return ::poll(fds, count, -1);
    return ::poll(fds, count, std::max(1, static_cast<int>(std::ceil(timeout * 1000))));
#endif
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The speed in baud of a termios speed code; 0 when unknown.
int speed_baud(speed_t speed) {
    switch (speed) {
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        default:
            return 0;
    }
}

}  // namespace

PtyServer::PtyServer(std::shared_ptr<CompassModel> model) : model_(std::move(model)) {
    try {
        master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_fd_ < 0) throw Error("Cannot open a pseudo-terminal: " + os_text());
        if (::grantpt(master_fd_) != 0 || ::unlockpt(master_fd_) != 0)
            throw Error("Cannot prepare the pseudo-terminal: " + os_text());
#ifdef __linux__
        char name[128];
        if (::ptsname_r(master_fd_, name, sizeof name) != 0)
            throw Error("Cannot name the pseudo-terminal: " + os_text());
        slave_path_ = name;
#else
        const char* name = ::ptsname(master_fd_);
        if (!name) throw Error("Cannot name the pseudo-terminal: " + os_text());
        slave_path_ = name;
#endif
        set_flags(master_fd_, true);

        slave_fd_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
        if (slave_fd_ < 0) throw Error("Cannot open " + slave_path_ + ": " + os_text());
        set_flags(slave_fd_, false);
        termios tio{};
        if (::tcgetattr(slave_fd_, &tio) != 0)
            throw Error("Cannot read the settings of " + slave_path_ + ": " + os_text());
        // No echo, no line editing, no character translation: the protocol is binary. The
        // compass's speed is the line's speed until the host chooses its own.
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B57600);
        ::cfsetospeed(&tio, B57600);
        if (::tcsetattr(slave_fd_, TCSANOW, &tio) != 0)
            throw Error("Cannot set " + slave_path_ + " to raw mode: " + os_text());

        if (::pipe(stop_pipe_) != 0) throw Error("Cannot create a pipe: " + os_text());
        set_flags(stop_pipe_[0], true);
        set_flags(stop_pipe_[1], true);
    } catch (...) {
        close_fd(stop_pipe_[0]);
        close_fd(stop_pipe_[1]);
        close_fd(slave_fd_);
        close_fd(master_fd_);
        throw;
    }
}

PtyServer::~PtyServer() {
    close_fd(stop_pipe_[0]);
    close_fd(stop_pipe_[1]);
    close_fd(slave_fd_);
    close_fd(master_fd_);
}

void PtyServer::request_stop() noexcept {
    // Only write(2) here: it is safe in a signal handler. errno must survive the handler.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto ignored = ::write(stop_pipe_[1], &byte, 1);
    errno = saved;
}

int PtyServer::unread_on_slave() const {
    int n = 0;
    if (::ioctl(slave_fd_, FIONREAD, &n) != 0) return 0;
    return n;
}

int PtyServer::line_baudrate() const {
    termios tio{};
    if (::tcgetattr(slave_fd_, &tio) != 0) return APP_BAUDRATE;
    const int baud = speed_baud(::cfgetospeed(&tio));
    return baud > 0 ? baud : APP_BAUDRATE;
}

void PtyServer::queue_out(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    if (out_.empty()) {
        pacer_.set_baudrate(line_baudrate());
        pacer_.start(steady_clock().now());
    }
    out_.insert(out_.end(), data, data + n);
}

void PtyServer::handle_input() {
    std::uint8_t buffer[4096];
    const ssize_t got = ::read(master_fd_, buffer, sizeof buffer);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        throw Error("Read from the pseudo-terminal failed: " + os_text());
    }
    if (got == 0) return;
    if (in_.empty()) {
        in_pacer_.set_baudrate(line_baudrate());
        in_pacer_.start(steady_clock().now());
    }
    in_.insert(in_.end(), buffer, buffer + got);
    deliver_input();
}

void PtyServer::deliver_input() {
    // The host's bytes reach the compass one by one as they cross the line.
    std::size_t n = in_.size();
    if (pacing_) n = in_pacer_.due(steady_clock().now(), n);
    if (n == 0) return;
    const Bytes arrived(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    in_pacer_.sent(n);
    // Bytes still on their way to the host, or waiting in its input queue, are an unread reply.
    const bool reply_unread =
        !out_.empty() || !held_.empty() || !delayed_.empty() || unread_on_slave() > 0;
    Bytes reply = model_->receive(arrived, reply_unread, steady_clock().now(), line_baudrate());
    if (reply.empty()) return;
    if (const double delay = model_->faults().reply_delay; delay > 0) {
        delayed_.emplace_back(steady_clock().now() + delay, std::move(reply));
        return;
    }
    release_reply(reply);
}

void PtyServer::release_reply(const Bytes& reply) {
    if (model_->faults().split_reply_at > 0) {
        if (held_.empty()) next_release_ = steady_clock().now();
        held_.insert(held_.end(), reply.begin(), reply.end());
    } else {
        queue_out(reply.data(), reply.size());
    }
}

void PtyServer::send_pending() {
    std::uint8_t buffer[4096];
    while (!out_.empty()) {
        std::size_t n = std::min(out_.size(), sizeof buffer);
        if (pacing_) n = pacer_.due(steady_clock().now(), n);
        if (n == 0) return;
        std::copy_n(out_.begin(), n, buffer);
        const ssize_t put = ::write(master_fd_, buffer, n);
        if (put < 0) {
            // A full terminal: poll tells when the host has made room.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            throw Error("Write to the pseudo-terminal failed: " + os_text());
        }
        out_.erase(out_.begin(), out_.begin() + put);
        pacer_.sent(static_cast<std::size_t>(put));
    }
}

void PtyServer::serve() {
    Clock& clock = steady_clock();
    for (;;) {
        // How long poll may wait, in seconds; negative: until something happens. Kept to the
        // microsecond, so that pacing does not round every turn of the line up to a millisecond.
        double timeout = -1.0;
        auto wait_until = [&](double due) {
            const double wait = std::max(due - clock.now(), 0.0);
            timeout = timeout < 0 ? wait : std::min(timeout, wait);
        };
        while (!delayed_.empty() && delayed_.front().first <= clock.now()) {
            release_reply(delayed_.front().second);
            delayed_.pop_front();
        }
        if (!delayed_.empty()) wait_until(delayed_.front().first);
        if (!held_.empty()) {
            const double now = clock.now();
            if (now >= next_release_) {
                const std::size_t split = std::max<std::size_t>(model_->faults().split_reply_at, 1);
                const std::size_t piece = std::min(split, held_.size());
                const Bytes bytes(held_.begin(), held_.begin() + piece);
                queue_out(bytes.data(), bytes.size());
                held_.erase(held_.begin(), held_.begin() + piece);
                next_release_ = now + split_interval_;
                send_pending();
            }
            if (!held_.empty()) wait_until(next_release_);
        }

        if (!in_.empty()) {
            deliver_input();
            if (!in_.empty()) wait_until(in_pacer_.next_due());
        }
        // A paced reply waits for its next byte's time on the line rather than for room.
        bool want_room = !out_.empty();
        if (want_room && pacing_ && pacer_.due(clock.now(), 1) == 0) {
            want_room = false;
            wait_until(pacer_.next_due());
        }
        pollfd fds[2] = {{master_fd_, static_cast<short>(POLLIN | (want_room ? POLLOUT : 0)), 0},
                         {stop_pipe_[0], POLLIN, 0}};
        if (wait_for_events(fds, 2, timeout) < 0) {
            if (errno == EINTR) continue;  // a signal; its handler wrote to the stop pipe
            throw Error("Waiting on the pseudo-terminal failed: " + os_text());
        }
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (::read(stop_pipe_[0], drain, sizeof drain) > 0) {
            }
            return;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL))
            throw Error("The pseudo-terminal " + slave_path_ + " failed");
        if (fds[0].revents & POLLIN) handle_input();
        // Not expected while the slave is held open; a short rest keeps the loop from spinning.
        if ((fds[0].revents & POLLHUP) && !(fds[0].revents & POLLIN)) ::usleep(10000);
        if (!out_.empty()) send_pending();
    }
}

}  // namespace q47::sim

#endif  // _WIN32
