// Ctrl-C (SIGINT) and SIGTERM during a device command. While a SignalStop lives, either signal
// only asks the command's Link to stop (Link::request_stop, a lock-free flag) and notes which
// signal came: the operation ends at its next exchange boundary (a settings write, a GPS upload
// or slot write, a firmware run at a block boundary), the command reports what was done and what
// was not, and the program exits 128 + the signal (130, 143). Nothing else happens in the
// handler, so it is safe at any point of the program.
#pragma once

#include "link/link.h"

namespace q47::cli {

class SignalStop {
  public:
    // Installs the handlers; the previous ones come back when the guard ends. One at a time.
    SignalStop();
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    // The link a signal stops from now on (the command's port). A signal that came before is
    // passed on at once. The link must outlive the guard or be detached first.
    void attach(Link& link);
    void detach();
    // 0, or the first signal that came while the guard lived.
    int signal_received() const;
    // The exit code after a signal: 128 + its number.
    static int exit_code(int signal) { return 128 + signal; }
};

}  // namespace q47::cli
