// A main window on the virtual compass in virtual time, with scripted dialogs and a poster whose
// delayed tasks run only when a test asks, so the 500 ms follow-ups are seen and controlled.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/q47_app.h"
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
        poster = std::make_shared<ManualDelayPoster>(qApp);
        dialogs = std::make_shared<FakeDialogs>();
        window = std::make_unique<QWidget>();
        app = new Q47App(window.get(), AppServices{facility, clock, poster, dialogs});
    }

    ~AppTest() override {
        if (app) {
            EXPECT_TRUE(app->wait_for_workers());
        }
        window.reset();
    }

    // Runs the event loop until every worker and the tasks it posted are done.
    void settle() { ASSERT_TRUE(app->wait_for_workers()) << "workers did not finish"; }

    void connect_to(const QString& port = "SIM0") {
        app->port_var->set(port);
        app->connect_port();
        settle();
    }

    sim::SimPort* sim_port() const { return dynamic_cast<sim::SimPort*>(app->link().ser().get()); }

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
    std::shared_ptr<ManualDelayPoster> poster;
    std::shared_ptr<FakeDialogs> dialogs;
    std::unique_ptr<QWidget> window;
    Q47App* app = nullptr;  // owned by the window
};

}  // namespace q47::test
