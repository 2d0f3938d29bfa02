// Serves a CompassModel on a pseudo-terminal, so that real serial code (the termios backend, the
// CLI, the desktop app) can talk to the virtual compass through a device path. POSIX only.
//
// The server keeps the slave side open itself: without that, the master would see a hang-up
// (EIO) whenever no client has the slave open, between two client sessions for instance.
#pragma once

#ifndef _WIN32

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "sim/compass_model.h"
#include "sim/line_pacer.h"

namespace q47::sim {

class PtyServer {
  public:
    // Opens the pseudo-terminal pair in raw mode; failures raise q47::Error.
    explicit PtyServer(std::shared_ptr<CompassModel> model);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // The device path a client opens, e.g. /dev/pts/3.
    const std::string& slave_path() const { return slave_path_; }

    // Passes host bytes to the model and its replies back until request_stop(). Both directions
    // run at the line rate of the speed the host set on its side of the terminal (see
    // set_pacing): the model gets each host byte once it has crossed the line, and replies reach
    // the host the same way. A
    // split reply (Faults::split_reply_at) goes out one piece per split interval. I/O failures
    // raise q47::Error.
    void serve();
    // Ends serve(); callable from any thread and from a signal handler.
    void request_stop() noexcept;

    void set_split_interval(double seconds) { split_interval_ = seconds; }
    // On (the default): requests and replies take as long as on a real line at the host's speed,
    // so what a pseudo-terminal measures is what a user would wait for. Off: as fast as possible.
    void set_pacing(bool on) { pacing_ = on; }

    // The speed the host has set on its side of the terminal (57600 until it sets one).
    int line_baudrate() const;

  private:
    // Bytes the host has not read yet on its side of the terminal.
    int unread_on_slave() const;
    void handle_input();
    // Passes the host bytes that have crossed the line to the model and queues its replies.
    void deliver_input();
    void send_pending();
    // Hands a reply to the line: at once, or piece by piece when it is split.
    void release_reply(const Bytes& reply);
    // Queues reply bytes for the master, starting the paced line if it was idle.
    void queue_out(const std::uint8_t* data, std::size_t n);

    std::shared_ptr<CompassModel> model_;
    int master_fd_ = -1;
    int slave_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::string slave_path_;
    double split_interval_ = 0.02;
    std::deque<std::uint8_t> out_;   // reply bytes ready to be written to the master
    std::deque<std::uint8_t> held_;  // pieces of a split reply not yet released
    std::deque<std::pair<double, Bytes>> delayed_;  // replies held back by Faults::reply_delay
    double next_release_ = 0.0;
    bool pacing_ = true;
    LinePacer pacer_{57600};       // compass to host
    std::deque<std::uint8_t> in_;  // host bytes still crossing the line
    LinePacer in_pacer_{57600};    // host to compass
};

}  // namespace q47::sim

#endif  // _WIN32
