// The signal handlers of q47dpv-cli's device commands: they touch two lock-free atomics and the
// Link's lock-free stop flag, nothing else.
#include "cli/signal_stop.h"

#include <atomic>
#include <csignal>

namespace q47::cli {

namespace {

std::atomic<Link*> g_link{nullptr};
std::atomic<int> g_signal{0};
static_assert(std::atomic<Link*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int signal) {
    int none = 0;
    g_signal.compare_exchange_strong(none, signal);
    if (Link* link = g_link.load()) link->request_stop();
#ifdef _WIN32
    std::signal(signal, on_stop_signal);  // Windows resets the handler before calling it
#endif
}

#ifdef _WIN32
using Previous = void (*)(int);
Previous g_previous_int = SIG_DFL;
Previous g_previous_term = SIG_DFL;
#else
struct sigaction g_previous_int {};
struct sigaction g_previous_term {};
#endif

}  // namespace

SignalStop::SignalStop() {
    g_signal.store(0);
    g_link.store(nullptr);
#ifdef _WIN32
    g_previous_int = std::signal(SIGINT, on_stop_signal);
    g_previous_term = std::signal(SIGTERM, on_stop_signal);
#else
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a read or poll interrupted by the signal goes on
    ::sigaction(SIGINT, &action, &g_previous_int);
    ::sigaction(SIGTERM, &action, &g_previous_term);
#endif
}

SignalStop::~SignalStop() {
#ifdef _WIN32
    std::signal(SIGINT, g_previous_int);
    std::signal(SIGTERM, g_previous_term);
#else
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    ::sigaction(SIGTERM, &g_previous_term, nullptr);
#endif
    g_link.store(nullptr);
}

void SignalStop::attach(Link& link) {
    g_link.store(&link);
    if (g_signal.load() != 0) link.request_stop();
}

void SignalStop::detach() {
    g_link.store(nullptr);
}

int SignalStop::signal_received() const {
    return g_signal.load();
}

}  // namespace q47::cli
