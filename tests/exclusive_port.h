// A port wrapper for tests that proves one exchange at a time on the port: it fails the test when
// a thread goes on with its exchange after another thread has begun one in the middle of it.
//
// An exchange is a thread's run of port calls from the call that begins it (discarding input or
// output, or a write that follows the thread's own read or is its first call) up to its last read
// before it begins the next one. Each port remembers which thread began the newest exchange. A
// thread whose call continues an exchange (a write after its own discard or write, a flush, a
// read) while it no longer owns the port was cut into: the call is recorded as a violation
// and fails with q47::Error. With exchanges kept apart, every thread's continuing calls come
// before anyone else's next beginning, so the check never fires; closing counts as a beginning,
// and is_open(), baudrate() and name() are not exchanges.
//
// Whether two unguarded exchanges actually meet depends on the scheduler. To make a missing lock
// show every time, a linger can be switched on: on the first read of its first exchange, a thread
// waits (in real time, up to a limit) for another thread to touch the port while it may still be
// cut into, as long as `rivals_possible` says another exchange could be on its way. Behind a
// working lock the rival waits for the lock and the linger just runs out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/error.h"
#include "link/serial_port.h"

namespace q47::test {

// Shared by every port a facility hands out: the violations and the linger settings.
class ExchangeChecker {
  public:
    struct Linger {
        std::chrono::milliseconds limit{0};  // 0: no linger
        // After this much waiting the linger also ends once no rival is possible any more.
        std::chrono::milliseconds grace{5};
        std::function<bool()> rivals_possible = [] { return true; };
    };

    void set_linger(Linger linger) {
        std::lock_guard lock(mutex_);
        linger_ = std::move(linger);
    }
    Linger linger() const {
        std::lock_guard lock(mutex_);
        return linger_;
    }
    // Whether this thread still has its one linger to spend; spends it.
    bool take_linger() {
        std::lock_guard lock(mutex_);
        return lingered_.insert(std::this_thread::get_id()).second;
    }

    void record(const std::string& violation) {
        std::lock_guard lock(mutex_);
        violations_.push_back(violation);
    }
    std::vector<std::string> violations() const {
        std::lock_guard lock(mutex_);
        return violations_;
    }
    // All violations, one a line, for a failure message.
    std::string report() const {
        std::string out;
        for (const auto& v : violations()) out += v + "\n";
        return out;
    }

  private:
    mutable std::mutex mutex_;
    Linger linger_;
    std::set<std::thread::id> lingered_;
    std::vector<std::string> violations_;
};

class ExclusivePort : public SerialPort {
  public:
    ExclusivePort(std::shared_ptr<SerialPort> inner, std::shared_ptr<ExchangeChecker> checker)
        : inner_(std::move(inner)), checker_(std::move(checker)) {}

    Bytes read(std::size_t n) override {
        track(Call::read);
        return inner_->read(n);
    }
    // The look at waiting input is the first step of an exchange, as the discard after it is.
    Bytes read_pending() override {
        track(Call::reset_input);
        return inner_->read_pending();
    }
    void write(const Bytes& data) override {
        track(Call::write);
        inner_->write(data);
    }
    void flush() override {
        track(Call::flush);
        inner_->flush();
    }
    void reset_input_buffer() override {
        track(Call::reset_input);
        inner_->reset_input_buffer();
    }
    void reset_output_buffer() override {
        track(Call::reset_output);
        inner_->reset_output_buffer();
    }
    void close() override {
        track(Call::close);
        inner_->close();
    }
    void set_baudrate(int baudrate) override {
        track(Call::set_baudrate);
        inner_->set_baudrate(baudrate);
    }
    bool is_open() const override { return inner_->is_open(); }
    int baudrate() const override { return inner_->baudrate(); }
    std::string name() const override { return inner_->name(); }

    SerialPort& inner() const { return *inner_; }

  private:
    enum class Call { read, write, flush, reset_input, reset_output, close, set_baudrate };
    static const char* call_name(Call c) {
        switch (c) {
            case Call::read:
                return "read";
            case Call::write:
                return "write";
            case Call::flush:
                return "flush";
            case Call::reset_input:
                return "reset_input_buffer";
            case Call::reset_output:
                return "reset_output_buffer";
            case Call::close:
                return "close";
            case Call::set_baudrate:
                return "set_baudrate";
        }
        return "?";
    }

    void track(Call call) {
        const auto me = std::this_thread::get_id();
        std::unique_lock lock(mutex_);
        auto previous = last_call_.find(me);
        const bool first_call = previous == last_call_.end();
        const bool begins = call == Call::reset_input || call == Call::reset_output ||
                            call == Call::close || call == Call::set_baudrate ||
                            (call == Call::write && (first_call || previous->second == Call::read));
        if (!first_call && call == Call::read && previous->second != Call::read) linger(me, lock);
        last_call_[me] = call;
        ++calls_;
        changed_.notify_all();
        if (begins || first_call) {
            owner_ = me;
            return;
        }
        if (owner_ == me) return;
        std::ostringstream message;
        message << "exchanges overlap on " << inner_->name() << ": thread " << me << " called "
                << call_name(call) << " after thread " << owner_
                << " began an exchange in the middle of its own";
        const std::string text = message.str();
        checker_->record(text);
        lock.unlock();
        ADD_FAILURE() << text;
        throw Error(text);
    }

    // The first read of a thread's first exchange waits for another thread to touch the port.
    void linger(std::thread::id me, std::unique_lock<std::mutex>& lock) {
        const ExchangeChecker::Linger settings = checker_->linger();
        if (settings.limit.count() == 0 || !checker_->take_linger()) return;
        const auto start = std::chrono::steady_clock::now();
        const auto seen = calls_;
        while (calls_ == seen && owner_ == me) {
            const auto waited = std::chrono::steady_clock::now() - start;
            if (waited >= settings.limit) break;
            if (waited >= settings.grace && !settings.rivals_possible()) break;
            changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    std::shared_ptr<SerialPort> inner_;
    std::shared_ptr<ExchangeChecker> checker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::thread::id, Call> last_call_;
    std::thread::id owner_;
    unsigned long calls_ = 0;
};

// Hands out the inner facility's ports, each wrapped in an ExclusivePort on one shared checker.
class ExclusivePortFacility : public PortFacility {
  public:
    explicit ExclusivePortFacility(
        std::shared_ptr<PortFacility> inner,
        std::shared_ptr<ExchangeChecker> checker = std::make_shared<ExchangeChecker>())
        : inner_(std::move(inner)), checker_(std::move(checker)) {}

    std::vector<std::string> list_ports() override { return inner_->list_ports(); }
    std::vector<PortInfo> list_port_info() override { return inner_->list_port_info(); }
    PortInfo port_info(const std::string& name) override { return inner_->port_info(name); }
    std::unique_ptr<SerialPort> open(const std::string& name,
                                     const PortSettings& settings) override {
        return std::make_unique<ExclusivePort>(
            std::shared_ptr<SerialPort>(inner_->open(name, settings)), checker_);
    }
    std::unique_ptr<PortWatch> watch(PortsChanged on_change) override {
        return inner_->watch(std::move(on_change));
    }

    ExchangeChecker& checker() { return *checker_; }
    std::shared_ptr<ExchangeChecker> shared_checker() const { return checker_; }

  private:
    std::shared_ptr<PortFacility> inner_;
    std::shared_ptr<ExchangeChecker> checker_;
};

}  // namespace q47::test
