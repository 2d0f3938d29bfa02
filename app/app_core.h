// The state that background workers share with the window: the port link, the log, the raw values
// last read, the injected facility and clock, and the UI-thread poster. Workers hold it by
// shared_ptr, so it outlives the window while any of them still runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/loss_watch.h"
#include "app/ui_poster.h"
#include "link/clock.h"
#include "link/link.h"
#include "link/log.h"
#include "link/serial_port.h"
#include "settings/settings_map.h"

namespace q47 {

struct AppCore {
    AppCore(std::shared_ptr<PortFacility> port_facility, std::shared_ptr<Clock> time_source,
            std::shared_ptr<UiPoster> ui_poster);

    // The injected facility, its ports watched for a device that has gone (on_port_lost).
    std::shared_ptr<PortFacility> facility;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<UiPoster> poster;
    Log log;
    Link link;  // refers to facility, clock and log above
    LastReadRaw last_read_raw;
    // Called, on the thread of the failing call, when a port the window opened finds its device
    // gone. Set once by the window before any port is opened.
    PortLostHandler on_port_lost;
    // Workers started and not yet finished, their last posted task included.
    std::atomic<int> pending_workers{0};
    // A version readout is started and still waits for the port: another one would read the same
    // compass right after it, so it is not started (switching tabs during a long transfer would
    // otherwise queue one readout per switch).
    std::atomic<bool> version_readout_waiting{false};

    // Starts a detached thread running the function; fails (throws) when the system has no thread
    // to give. Tests replace it to see what the window does then.
    std::function<void(std::function<void()>)> spawn_thread = [](std::function<void()> run) {
        std::thread(std::move(run)).detach();
    };

    // A copy of the port box's choice that a worker may read (the reconnect prefers it).
    void set_port_choice(std::string choice);
    std::string port_choice() const;

  private:
    mutable std::mutex choice_mutex_;
    std::string port_choice_;
};

// Runs body on a detached thread of its own. The worker counts as finished once a task it posts
// after the body has run on the UI thread, so every task the body posted has run by then. Returns
// false (and logs) when no thread could be started: the body then never runs.
bool start_worker(const std::shared_ptr<AppCore>& core, std::function<void(AppCore&)> body);

}  // namespace q47
