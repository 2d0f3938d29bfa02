// Running the project's programs from tests: start the virtual compass program on a pseudo-terminal
// and learn its device path, and run a command to its end capturing stdout, stderr and the exit
// code. POSIX only. Children are started with posix_spawn, which is safe in the threaded test
// process, and every pipe end is close-on-exec so concurrent children never hold each other's
// pipes.
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace q47::test {

struct ProcessResult {
    int exit_code = -1;  // the exit status, or 128 + signal number when killed by a signal
    std::string out;
    std::string err;
    bool timed_out = false;
};

namespace detail {

inline void make_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
}

inline int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Spawns argv with the given descriptors as its stdout and stderr (-1: inherit).
inline pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("could not start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

// Waits for the child to end, giving it `grace_seconds` before SIGKILL.
inline int wait_or_kill(pid_t pid, double grace_seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace_seconds);
    int status = 0;
    while (true) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return decode_status(status);
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return decode_status(status);
}

}  // namespace detail

// Runs the program argv[0] (a path) with its arguments and waits for it, at most timeout_seconds
// (then it is killed and timed_out is set).
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 double timeout_seconds = 60.0) {
    int out_pipe[2], err_pipe[2];
    detail::make_pipe(out_pipe);
    detail::make_pipe(err_pipe);
    pid_t pid;
    try {
        pid = detail::spawn(argv, out_pipe[1], err_pipe[1]);
    } catch (...) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        throw;
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProcessResult result;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 && !result.timed_out) {
            // Kill it; its pipes then reach end of file and the loop ends normally.
            result.timed_out = true;
            kill(pid, SIGKILL);
        }
        int n = poll(fds, 2, result.timed_out ? 1000 : static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (result.timed_out) break;  // a grandchild may hold the pipe: give up reading
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    result.exit_code = detail::wait_or_kill(pid, 5.0);
    return result;
}

// The virtual compass program serving a pseudo-terminal. The constructor starts it with the given
// options and waits (at most 10 s) for its first stdout line "PTY {path}"; the destructor stops it
// with SIGTERM (SIGKILL if it does not end within 5 s). Its stderr goes to the test's stderr.
class SimProcess {
  public:
    SimProcess(const std::string& program, const std::vector<std::string>& options = {}) {
        int out_pipe[2];
        detail::make_pipe(out_pipe);
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), options.begin(), options.end());
        try {
            pid_ = detail::spawn(argv, out_pipe[1], -1);
        } catch (...) {
            close(out_pipe[0]);
            close(out_pipe[1]);
            throw;
        }
        close(out_pipe[1]);
        // Kept open for the child's life: closing it would kill a sim that writes more later.
        out_fd_ = out_pipe[0];
        std::string line = read_first_line(10.0);
        const std::string prefix = "PTY ";
        if (line.rfind(prefix, 0) != 0) {
            stop();
            throw std::runtime_error("the sim did not announce its pty, first line: '" + line +
                                     "'");
        }
        pty_ = line.substr(prefix.size());
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() { stop(); }

    const std::string& pty() const { return pty_; }
    pid_t pid() const { return pid_; }

    // Sends SIGTERM and returns the exit code (128 + signal when killed); -1 when already stopped.
    int stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int code = detail::wait_or_kill(pid_, 5.0);
        pid_ = -1;
        if (out_fd_ >= 0) close(out_fd_);
        out_fd_ = -1;
        return code;
    }

  private:
    std::string read_first_line(double timeout_seconds) {
        std::string line;
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) return line;
            pollfd p{out_fd_, POLLIN, 0};
            int n = poll(&p, 1, static_cast<int>(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return line;
            char c;
            ssize_t got = read(out_fd_, &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || c == '\n') return line;
            line += c;
        }
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string pty_;
};

}  // namespace q47::test

#endif  // _WIN32
