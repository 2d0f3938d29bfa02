// In-process ports on the virtual compass: the model's replies wait in a receive queue that reads
// take from, with the read time-out spent on the injected clock.
#include "sim/sim_port.h"

#include <algorithm>
#include <map>

#include "link/error.h"
#include "link/port_errors.h"

namespace q47::sim {

SimPort::SimPort(std::shared_ptr<CompassModel> model, Clock& clock, std::string name, int baudrate)
    : model_(std::move(model)), clock_(clock), name_(std::move(name)), baudrate_(baudrate) {}

void SimPort::check_usable() {
    if (!open_) throw Error("Port is closed");
    // An unplugged device stays unusable through this handle even if it comes back later.
    if (gone_ || model_->vanished()) {
        gone_ = true;
        throw PortGone(name_ + ": device disconnected");
    }
}

void SimPort::release_due(double now) {
    auto& queue = model_->faults().split_reply_at > 0 ? held_ : input_;
    while (!delayed_.empty() && delayed_.front().first <= now) {
        const Bytes& reply = delayed_.front().second;
        queue.insert(queue.end(), reply.begin(), reply.end());
        delayed_.pop_front();
    }
}

void SimPort::take(Bytes& out, std::size_t n, bool& piece_taken) {
    const std::size_t split = model_->faults().split_reply_at;
    if (input_.empty() && !held_.empty() && !piece_taken) {
        // A split reply reaches the host one piece per read.
        std::size_t piece = split > 0 ? std::min(split, held_.size()) : held_.size();
        input_.insert(input_.end(), held_.begin(),
                      held_.begin() + static_cast<std::ptrdiff_t>(piece));
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(piece));
        piece_taken = true;
    }
    const std::size_t k = std::min(n - out.size(), input_.size());
    out.insert(out.end(), input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(k));
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(k));
}

Bytes SimPort::read(std::size_t n) {
    Bytes out;
    bool piece_taken = false;
    double wait = SERIAL_TIMEOUT;
    {
        std::lock_guard lock(mutex_);
        check_usable();
        const double now = clock_.now();
        release_due(now);
        take(out, n, piece_taken);
        piece_taken = true;  // a piece is released only at the start of a read
        if (out.size() == n) return out;
        // A delayed reply that completes the read within the time-out ends the read when it has
        // arrived; otherwise the read lasts the whole time-out and takes what came meanwhile.
        std::size_t coming = out.size() + input_.size();
        for (const auto& [arrives, reply] : delayed_) {
            if (arrives > now + SERIAL_TIMEOUT) break;
            coming += reply.size();
            if (coming >= n && model_->faults().split_reply_at == 0) {
                wait = arrives - now;
                break;
            }
        }
    }
    clock_.sleep(wait);
    {
        std::lock_guard lock(mutex_);
        check_usable();
        release_due(clock_.now());
        take(out, n, piece_taken);
    }
    return out;
}

Bytes SimPort::read_pending() {
    std::lock_guard lock(mutex_);
    check_usable();
    release_due(clock_.now());
    Bytes out;
    bool piece_taken = false;
    take(out, input_.size() + held_.size(), piece_taken);
    return out;
}

void SimPort::write(const Bytes& data) {
    std::lock_guard lock(mutex_);
    check_usable();
    const bool reply_unread = !input_.empty() || !held_.empty() || !delayed_.empty();
    written_.insert(written_.end(), data.begin(), data.end());
    Bytes reply = model_->receive(data, reply_unread, clock_.now(), baudrate_);
    if (reply.empty()) return;
    const Faults faults = model_->faults();
    if (faults.reply_delay > 0) {
        delayed_.emplace_back(clock_.now() + faults.reply_delay, std::move(reply));
        return;
    }
    auto& queue = faults.split_reply_at > 0 ? held_ : input_;
    queue.insert(queue.end(), reply.begin(), reply.end());
}

void SimPort::flush() {
    std::lock_guard lock(mutex_);
    check_usable();
}

void SimPort::reset_input_buffer() {
    std::lock_guard lock(mutex_);
    check_usable();
    // Only what has arrived is discarded; a reply still on its way comes after.
    release_due(clock_.now());
    input_.clear();
    held_.clear();
}

void SimPort::reset_output_buffer() {
    std::lock_guard lock(mutex_);
    check_usable();
}

void SimPort::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    input_.clear();
    held_.clear();
    delayed_.clear();
}

void SimPort::set_baudrate(int baudrate) {
    std::lock_guard lock(mutex_);
    check_usable();
    baudrate_ = baudrate;
    // What arrived at the old speed is noise at the new one, as after a reopen.
    input_.clear();
    held_.clear();
}

int SimPort::baudrate() const {
    std::lock_guard lock(mutex_);
    return baudrate_;
}

bool SimPort::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

Bytes SimPort::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

SimPortFacility::SimPortFacility(std::shared_ptr<CompassModel> model, Clock& clock,
                                 std::vector<std::string> names)
    : model_(std::move(model)),
      clock_(clock),
      listed_(std::move(names)),
      watchers_(std::make_shared<Watchers>()) {}

std::vector<std::string> SimPortFacility::list_ports() {
    std::lock_guard lock(mutex_);
    ++list_calls_;
    if (model_->vanished()) return {};
    return listed_;
}

std::vector<PortInfo> SimPortFacility::list_port_info() {
    std::vector<PortInfo> ports;
    for (const auto& name : list_ports()) ports.push_back(port_info(name));
    return ports;
}

PortInfo SimPortFacility::port_info(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = identities_.find(name);
    PortInfo info = it == identities_.end() ? PortInfo{} : it->second;
    info.name = name;
    return info;
}

void SimPortFacility::set_identity(const PortInfo& info) {
    std::lock_guard lock(mutex_);
    identities_[info.name] = info;
}

std::unique_ptr<SerialPort> SimPortFacility::open(const std::string& name,
                                                  const PortSettings& settings) {
    std::lock_guard lock(mutex_);
    opened_.push_back(name);
    auto contains = [&name](const std::vector<std::string>& names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (model_->vanished() || !contains(listed_) || contains(unopenable_))
        throw Error("could not open " + name + ": No such file or directory");
    return std::make_unique<SimPort>(model_, clock_, name, settings.baudrate);
}

struct SimPortFacility::Watchers {
    std::mutex mutex;  // held while the callbacks run, so a watch gone is never called
    std::map<int, PortsChanged> callbacks;
    int next_id = 0;
};

class SimPortFacility::Watch : public PortWatch {
  public:
    Watch(std::shared_ptr<Watchers> watchers, int id) : watchers_(std::move(watchers)), id_(id) {}
    ~Watch() override {
        std::lock_guard lock(watchers_->mutex);
        watchers_->callbacks.erase(id_);
    }

  private:
    std::shared_ptr<Watchers> watchers_;
    int id_;
};

std::unique_ptr<PortWatch> SimPortFacility::watch(PortsChanged on_change) {
    std::lock_guard lock(watchers_->mutex);
    const int id = watchers_->next_id++;
    watchers_->callbacks.emplace(id, std::move(on_change));
    return std::make_unique<Watch>(watchers_, id);
}

void SimPortFacility::set_listed(std::vector<std::string> names) {
    {
        std::lock_guard lock(mutex_);
        listed_ = std::move(names);
    }
    // After the listing's lock is let go: a callback may list the ports at once.
    std::lock_guard lock(watchers_->mutex);
    for (const auto& [id, callback] : watchers_->callbacks) callback();
}

void SimPortFacility::set_unopenable(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    unopenable_ = std::move(names);
}

std::vector<std::string> SimPortFacility::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::size_t SimPortFacility::list_calls() const {
    std::lock_guard lock(mutex_);
    return list_calls_;
}

}  // namespace q47::sim
