// The window's side of reading all settings, "Save all" and the firmware version readout: checks
// and validation on the UI thread, the transfer on the session's worker (settings/settings_io.h),
// and the results the session emits shown in the displayed values and message boxes.
// First: the core's backup headers come before any Qt header (backup_keeping.h).
#include "app/backup_keeping.h"

#include <QPointer>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "app/connect_first.h"
#include "app/firmware_page.h"
#include "app/q47_app.h"
#include "app/settings_page.h"
#include "link/error.h"
#include "settings/settings_file.h"
#include "settings/settings_io.h"

namespace q47 {

void Q47App::read_all_settings() {
    if (QThread::currentThread() != thread()) {
        // The session is asked on the UI thread only.
        poster().post([app = QPointer<Q47App>(this)] {
            if (app) app->read_all_settings();
        });
        return;
    }
    session_->read_settings();
}

void Q47App::on_settings_read(const SettingsReadResult& result, bool this_connection) {
    // The bar ends full after a whole read; one that missed replies is not shown as done.
    const bool whole = result.startup_text_complete &&
                       std::all_of(result.bytes.begin(), result.bytes.end(),
                                   [](const auto& entry) { return entry.second.has_value(); });
    header_.settings_progress_var->set(whole ? 100 : 0);
    settings_page_->show_read(result, this_connection);
}

void Q47App::write_all_settings() {
    if (!session_->port_is_open()) {
        dialogs_->show_warning(QStringLiteral("Warning"), CONNECT_FIRST_TEXT);
        return;
    }
    // Until the read has filled the tab, it shows the start-up defaults, not what the compass
    // holds: writing them would put the defaults over the compass's settings and blank its text.
    if (settings_page_->settings_being_read()) {
        dialogs_->show_warning(QStringLiteral("Warning"),
                               QStringLiteral("Settings are still being read from the compass"));
        return;
    }
    // Only over a complete read of the compass connected now: after a force-mode Connect or a
    // cut-off read, "unchanged" would be judged against bytes this compass may not hold.
    if (const std::string problem = settings_read_problem(settings_page_->read_since_connect());
        !problem.empty()) {
        dialogs_->show_warning(QStringLiteral("Warning"), QString::fromStdString(problem));
        return;
    }
    RawValues raw;
    const DisplayedValues shown = settings_page_->displayed_values();
    try {
        raw = ui_to_raw_values(shown);
    } catch (const std::exception& e) {
        dialogs_->show_error(QStringLiteral("Error"), QString::fromStdString(e.what()));
        return;
    }
    // The session keeps a backup of that complete read before it writes.
    session_->write_settings(std::move(raw), *settings_page_->read_since_connect(),
                             about_settings_values(shown));
}

void Q47App::on_settings_written(const WriteSummary& summary) {
    header_.settings_progress_var->set(summary.all_ok ? 100 : 0);
    settings_page_->show_written(summary);
    read_all_settings();
    const QString text = QString::fromStdString(summary.text());
    if (summary.all_ok)
        dialogs_->show_info(QStringLiteral("OK"), text);
    else
        dialogs_->show_warning(QStringLiteral("Check"), text);
}

void Q47App::start_version_readout() {
    if (QThread::currentThread() != thread()) {
        // Asked from another thread: the whole readout, its first step included, runs on the UI
        // thread.
        poster().post([app = QPointer<Q47App>(this)] {
            if (app) app->start_version_readout();
        });
        return;
    }
    if (!session_->port_is_open()) {
        set_compass_version_text();
        return;
    }
    // In force-upload mode the compass may sit in its bootloader waiting for the sync byte, which
    // also gives it the line speed; an application frame sent first can spoil that, so nothing
    // is sent and the version text stays as it is. Likewise after a run that left the compass in
    // its bootloader (the session refuses the readout then).
    if (firmware_page_->force_upload()) return;
    session_->read_version();
}

void Q47App::show_compass_version(const FirmwareVersion& version) {
    const QString text = QString::fromStdString(version.text());
    set_compass_version_text(text);
    if (version.complete()) set_software_version_text(text, VersionSource::compass);
}

void Q47App::set_compass_version_text(const QString& version) {
    firmware_page_->show_compass_version_line(QStringLiteral("Current compass version ") + version);
}

void Q47App::set_software_version_text(const QString& version, VersionSource source) {
    header_.software_version_var->set(QStringLiteral("Q47 DPV software version ") + version);
    header_.version_source_var->set(source == VersionSource::compass
                                       ? QStringLiteral("Compass firmware")
                                   : source == VersionSource::file ? QStringLiteral("Firmware file")
                                                                   : QString());
}

}  // namespace q47
