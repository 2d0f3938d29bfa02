// The port box follows the ports that come and go: the facility's watch says that something may
// have changed (from any thread), and the UI thread lists the ports again.
#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "app/bound_widgets.h"
#include "app/q47_app.h"

namespace q47 {

void Q47App::watch_ports() {
    // A burst of notices (a hub with several adapters) asks for one listing at a time.
    auto listing_asked = std::make_shared<std::atomic<bool>>(false);
    try {
        port_watch_ = session_->facility().watch(
            [poster = session_->poster_shared(), app = QPointer<Q47App>(this), listing_asked] {
                if (listing_asked->exchange(true)) return;
                poster->post([app, listing_asked] {
                    listing_asked->store(false);
                    if (app) app->follow_port_changes();
                });
            });
    } catch (const std::exception& e) {
        // "Refresh serial port list" still lists them.
        log(QStringLiteral("Warning watching serial ports: ") + QString::fromStdString(e.what()));
    }
}

void Q47App::follow_port_changes() {
    // The box keeps what it shows until a listing succeeds.
    std::optional<QStringList> listed = list_port_names();
    if (!listed) return;
    QStringList ports = std::move(*listed);
    const QStringList shown = header.port_combo->choices();

    // The port in use stays in the box where it was, even once it is no longer listed: while
    // connected the choice must not change under the user.
    const bool holding_port = session_->port_is_open() || firmware_run_active();
    const auto connected = session_->port_name();
    if (holding_port && connected) {
        const QString name = QString::fromStdString(*connected);
        if (!ports.contains(name)) {
            // Before the first listed port that followed it in the box.
            qsizetype at = ports.size();
            const qsizetype was = shown.indexOf(name);
            for (qsizetype i = was < 0 ? shown.size() : was + 1; i < shown.size(); ++i)
                if (ports.contains(shown[i])) {
                    at = ports.indexOf(shown[i]);
                    break;
                }
            ports.insert(at, name);
        }
    }
    if (ports == shown) return;
    header.port_combo->set_choices(ports);
    if (holding_port) return;

    // A port that came is chosen when nothing the box held is still there: the adapter just
    // plugged in is the one the user wants (the earlier choice, when it is that one, stays).
    const bool none_left = std::none_of(shown.begin(), shown.end(),
                                        [&](const QString& port) { return ports.contains(port); });
    if (none_left && !ports.contains(header.port_var->get())) {
        for (const QString& port : ports)
            if (!shown.contains(port)) {
                header.port_var->set(port);
                return;
            }
    }
    // A choice that went gives way to the first port, as the refresh does.
    choose_first_port_if_gone(ports);
}

}  // namespace q47
