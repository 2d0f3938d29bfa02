// Calling the run's event hooks, each of which may be empty, and the logged status text.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "firmware/update_events.h"
#include "link/link.h"
#include "link/port_errors.h"

namespace q47::detail {

template <class Hook, class... Args>
void notify(const Hook& hook, Args&&... args) {
    if (hook) hook(std::forward<Args>(args)...);
}

// A status text that is shown and logged: the log line is written here, from the worker, so it
// stands in the log in the order of the exchanges around it.
inline void update_status(Link& link, const FirmwareUpdateEvents& events, const std::string& text) {
    link.log(text);
    notify(events.update_status, text);
}

// A failure the run goes on past, or turns into one of its own: reported when the port's device
// went.
inline void note_if_gone(const FirmwareUpdateEvents& events, const std::exception& e) {
    if (dynamic_cast<const PortGone*>(&e)) notify(events.device_gone, PortFailure::of(e));
}
// The same for a failure a read returned.
inline void note_if_gone(const FirmwareUpdateEvents& events,
                         const std::optional<PortFailure>& failure) {
    if (failure && failure->gone()) notify(events.device_gone, *failure);
}

}  // namespace q47::detail
