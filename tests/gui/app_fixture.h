// A main window on the virtual compass in virtual time, with scripted dialogs and a poster whose
// delayed tasks run only when a test asks, so the 500 ms follow-ups are seen and controlled. Every
// port the window opens is checked for exchanges that overlap (exclusive_port.h), and every test
// fails on one; a worker's first exchange lingers while another worker runs, so that a missing
// lock shows on every run.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/q47_app.h"
#include "exclusive_port.h"
#include "fake_dialogs.h"
#include "link/clock.h"
#include "sim/compass_model.h"
#include "sim/sim_port.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace q47::test {

class ManualDelayPoster : public QtUiPoster {
  public:
    using QtUiPoster::QtUiPoster;

    void post_delayed(int delay_ms, Task task) override {
        std::lock_guard lock(mutex_);
        delayed_.push_back({delay_ms, std::move(task)});
    }
    std::vector<int> delays() const {
        std::lock_guard lock(mutex_);
        std::vector<int> out;
        for (const auto& d : delayed_) out.push_back(d.delay_ms);
        return out;
    }
    // Runs every delayed task now (call on the UI thread).
    void release_delayed() {
        std::vector<Delayed> due;
        {
            std::lock_guard lock(mutex_);
            due.swap(delayed_);
        }
        for (auto& d : due) d.task();
    }

  private:
    struct Delayed {
        int delay_ms;
        Task task;
    };
    mutable std::mutex mutex_;
    std::vector<Delayed> delayed_;
};

class AppTest : public ::testing::Test {
  protected:
    AppTest() {
        model = std::make_shared<sim::CompassModel>();
        clock = std::make_shared<VirtualClock>();
        facility = std::make_shared<sim::SimPortFacility>(model, *clock,
                                                          std::vector<std::string>{"SIM0", "SIM1"});
        checked_facility = std::make_shared<ExclusivePortFacility>(facility);
        poster = std::make_shared<ManualDelayPoster>(qApp);
        dialogs = std::make_shared<FakeDialogs>();
        window = std::make_unique<QWidget>();
        app = new Q47App(window.get(), AppServices{checked_facility, clock, poster, dialogs});
        // The offscreen screen is small (800 x 600); the tests see the window a desktop screen
        // of 1920 x 1200 gives it. The fitting to small screens has tests of its own.
        app->fit_window_to_screen(QRect(0, 0, 1920, 1200));
        std::weak_ptr<AppCore> core = app->shared_core();
        QThread* ui_thread = QThread::currentThread();
        checked_facility->checker().set_linger(
            {std::chrono::milliseconds(50), std::chrono::milliseconds(5), [core, ui_thread] {
                 auto shared = core.lock();
                 return shared && QThread::currentThread() != ui_thread &&
                        shared->pending_workers.load() >= 2;
             }});
    }

    ~AppTest() override {
        if (app) {
            EXPECT_TRUE(app->wait_for_workers());
        }
        window.reset();
        EXPECT_TRUE(checked_facility->checker().violations().empty())
            << checked_facility->checker().report();
    }

    // Runs the event loop until every worker and the tasks it posted are done.
    void settle() { ASSERT_TRUE(app->wait_for_workers()) << "workers did not finish"; }

    void connect_to(const QString& port = "SIM0") {
        app->header.port_var->set(port);
        app->connect_port();
        settle();
    }

    sim::SimPort* sim_port() const {
        auto* watched = dynamic_cast<LossWatchingPort*>(app->link().ser().get());
        auto* checked = watched ? dynamic_cast<ExclusivePort*>(&watched->inner()) : nullptr;
        return checked ? dynamic_cast<sim::SimPort*>(&checked->inner()) : nullptr;
    }

    bool logged(const std::string& message) const {
        const auto lines = app->core().log.messages();
        return std::find(lines.begin(), lines.end(), message) != lines.end();
    }

    std::size_t frames() const { return model->counters().frames; }

    void set_silent(bool silent) {
        sim::Faults faults = model->faults();
        faults.silent = silent;
        model->set_faults(faults);
    }

    std::shared_ptr<sim::CompassModel> model;
    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<sim::SimPortFacility> facility;
    std::shared_ptr<ExclusivePortFacility> checked_facility;  // what the window opens ports with
    std::shared_ptr<ManualDelayPoster> poster;
    std::shared_ptr<FakeDialogs> dialogs;
    std::unique_ptr<QWidget> window;
    Q47App* app = nullptr;  // owned by the window
};

}  // namespace q47::test
