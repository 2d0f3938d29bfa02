// Shared worker state and the worker launcher.
#include "app/app_core.h"

#include <exception>
#include <thread>

namespace q47 {

// Workers run on detached threads while one reference-counted AppCore holds what they share. The
// port-loss callback looks up on_port_lost at the moment of a loss, so the handler can be set
// after construction, and a loss with none set is ignored. start_worker counts a worker in, runs
// its body with exceptions logged, and counts it out through the poster.
AppCore::AppCore(std::shared_ptr<PortFacility> port_facility, std::shared_ptr<Clock> time_source,
                 std::shared_ptr<UiPoster> ui_poster)
    : facility(std::make_shared<LossWatchingFacility>(
          std::move(port_facility),
          [this](const std::string& port, const std::string& why) {
              if (on_port_lost) on_port_lost(port, why);
          })),
      clock(std::move(time_source)),
      poster(std::move(ui_poster)),
      link(*facility, *clock, log) {}

void AppCore::set_port_choice(std::string choice) {
    std::lock_guard lock(choice_mutex_);
    port_choice_ = std::move(choice);
}

std::string AppCore::port_choice() const {
    std::lock_guard lock(choice_mutex_);
    return port_choice_;
}

bool start_worker(const std::shared_ptr<AppCore>& core, std::function<void(AppCore&)> body) {
    // Counted before the thread exists, as a quick worker could otherwise be counted out first and
    // take the number below zero.
    ++core->pending_workers;
    try {
        core->spawn_thread([core, body = std::move(body)] {
            try {
                body(*core);
            } catch (const std::exception& e) {
                // Operations catch their own failures; this only keeps a stray one from ending
                // the program.
                core->log.log(std::string("Worker error: ") + e.what());
            } catch (...) {
                core->log.log("Worker error: unknown failure");
            }
            core->poster->post([core] { --core->pending_workers; });
        });
        return true;
    } catch (const std::exception& e) {
        // With no thread there is no closing task, so the count is taken back here.
        --core->pending_workers;
        core->log.log(std::string("Could not start a worker: ") + e.what());
        return false;
    }
}

}  // namespace q47
