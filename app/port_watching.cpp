// The port box follows the ports that come and go: the facility's watch says that something may
// have changed (from any thread), and the UI thread lists the ports again. The connected port
// going from the listing is a lost link; the chosen port going stays chosen, shown as not present,
// until it comes back.
#include <QCheckBox>
#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "app/bound_widgets.h"
#include "app/firmware_page.h"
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
    std::optional<QStringList> listed_or_none = list_port_names();
    if (!listed_or_none) return;
    const QStringList listed = std::move(*listed_or_none);
    const QStringList shown = header_.port_combo->choices();
    const QStringList shown_gone = header_.port_combo->gone_choices();

    // The connected port gone from the system is a lost link, even while nothing is sent: the
    // header must not go on saying "Connected to" a device that is no longer there. A firmware run
    // keeps its port through the compass's restart and restores its connection itself.
    const auto connected = session_->port_name();
    if (session_->port_is_open() && connected && !firmware_run_active() &&
        !listed.contains(QString::fromStdString(*connected)))
        connection_lost(QString::fromStdString(*connected),
                        QStringLiteral("the system no longer lists the port"));

    const bool holding_port = session_->port_is_open() || firmware_run_active();
    // The program chooses a port only for a user who has none left to come back: not while
    // connected, and never while Force upload is ticked (the compass there is reached only on the
    // port the user picked).
    const QString chosen = header_.port_var->get();
    if (!holding_port && !firmware_page().force_upload() && !listed.contains(chosen)) {
        // A port that came is chosen when none of the ports the box offered as present is still
        // there: the adapter just plugged in (maybe under a new name) is the one the user wants.
        const bool none_left = std::none_of(shown.begin(), shown.end(), [&](const QString& port) {
            return !shown_gone.contains(port) && listed.contains(port);
        });
        if (none_left) {
            for (const QString& port : listed)
                if (!shown.contains(port)) {
                    header_.port_var->set(port);
                    break;
                }
        }
    }

    // The chosen port, and while held the connected one, stay in the box where they were even
    // once the system no longer lists them, shown as not present: the choice does not jump to
    // another port, and it is there again when the port comes back.
    QStringList ports = listed;
    QStringList gone;
    QStringList kept{header_.port_var->get()};
    if (holding_port && connected) kept << QString::fromStdString(*connected);
    for (const QString& name : kept) {
        if (name.isEmpty() || ports.contains(name)) continue;
        // Before the first listed port that followed it in the box.
        qsizetype at = ports.size();
        const qsizetype was = shown.indexOf(name);
        for (qsizetype i = was < 0 ? shown.size() : was + 1; i < shown.size(); ++i)
            if (ports.contains(shown[i])) {
                at = ports.indexOf(shown[i]);
                break;
            }
        ports.insert(at, name);
        gone << name;
    }
    if (ports == shown && gone == shown_gone) return;
    header_.port_combo->set_choices(ports, gone);
}

}  // namespace q47
