// The window's side of reading all settings, "Save all" and the firmware version readout: checks
// and validation on the UI thread, the transfer on a worker (settings/settings_io.h), and the
// results posted back to the displayed values and message boxes.
#include <QWidget>
#include <mutex>
#include <utility>

#include "app/q47_app.h"
#include "link/error.h"
#include "settings/settings_file.h"
#include "settings/settings_io.h"

namespace q47 {

void Q47App::read_all_settings() {
    if (!on_ui_thread()) {
        // The running-read count and the cursor belong to the UI thread.
        ui_ref().post([](Q47App& app) { app.read_all_settings(); });
        return;
    }
    ++settings_reads_running;
    update_settings_busy_cursor();
    DeviceTask task;
    task.work = [connect = connects_made](AppCore& core, const UiRef&) -> UiTask {
        SettingsReadResult result = q47::read_all_settings(core.link);
        // The shared raw values are replaced whole on the UI thread, with the displayed values.
        return [result = std::move(result), connect](Q47App& app) {
            if (connect == app.connects_made) app.settings_read_since_connect = result;
            app.core().last_read_raw.replace(result.bytes);
            const std::optional<bool> keep = std::exchange(app.keep_file_values_at_read, {});
            if (keep && *keep) {
                // "Save all" writes the file's values against what the compass really holds.
                app.settings.settings_file_status_var->set(QStringLiteral(
                    "Settings file values kept - press Save all to write them to the compass"));
                return;
            }
            if (keep)
                app.settings.settings_file_status_var->set(
                    QStringLiteral("Settings file values discarded - the tab shows the "
                                   "compass's settings"));
            const DisplayedValues shown = displayed_from_read(result);
            const QString color = QString::fromStdString(shown.at("color"));
            app.settings.screen_color_var->set(color);
            app.settings.color_choice_var->set(
                QString::fromStdString(color_choice_after_read(color.toStdString())));
            for (const auto& def : single_byte_settings()) {
                if (def.key == "color") continue;
                app.setting_var(def.key)->set(QString::fromStdString(shown.at(def.key)));
            }
            app.settings.startup_text_var->set(QString::fromStdString(shown.at("startup_text")));
        };
    };
    const UiTask done = [](Q47App& app) {
        --app.settings_reads_running;
        app.update_settings_busy_cursor();
    };
    task.first = done;
    task.not_started = done;
    run_device_task(std::move(task));
}

void Q47App::write_all_settings() {
    if (!core_->link.port_is_open()) {
        dialogs_->show_warning(QStringLiteral("Warning"),
                               QStringLiteral("No active serial port connected"));
        return;
    }
    // Until the read has filled the tab, it shows the start-up defaults, not what the compass
    // holds: writing them would put the defaults over the compass's settings and blank its text.
    if (settings_reads_running > 0) {
        dialogs_->show_warning(QStringLiteral("Warning"),
                               QStringLiteral("Settings are still being read from the compass"));
        return;
    }
    // Only over a complete read of the compass connected now: after a force-mode Connect or a
    // cut-off read, "unchanged" would be judged against bytes this compass may not hold.
    if (const std::string problem = settings_read_problem(settings_read_since_connect);
        !problem.empty()) {
        dialogs_->show_warning(QStringLiteral("Warning"), QString::fromStdString(problem));
        return;
    }
    RawValues raw;
    try {
        raw = ui_to_raw_values(displayed_values());
    } catch (const std::exception& e) {
        dialogs_->show_error(QStringLiteral("Error"), QString::fromStdString(e.what()));
        return;
    }
    ++settings_writes_running;
    update_settings_busy_cursor();
    DeviceTask task;
    // The run uses this table only, so edits made while it runs do not affect it.
    task.work = [raw = std::move(raw)](AppCore& core, const UiRef&) -> UiTask {
        const WriteSummary summary = q47::write_all_settings(core.link, raw, core.last_read_raw);
        return [summary](Q47App& app) {
            if (app.settings_file_unwritten && summary.all_ok) {
                app.settings_file_unwritten = false;
                app.settings.settings_file_status_var->set(
                    QStringLiteral("Settings file values written to the compass"));
            }
            app.read_all_settings();
            const QString text = QString::fromStdString(summary.text());
            if (summary.all_ok)
                app.dialogs().show_info(QStringLiteral("OK"), text);
            else
                app.dialogs().show_warning(QStringLiteral("Check"), text);
        };
    };
    task.error_log_prefix = QStringLiteral("WRITE ALL error: ");
    const UiTask done = [](Q47App& app) {
        --app.settings_writes_running;
        app.update_settings_busy_cursor();
    };
    task.first = done;
    task.not_started = done;
    run_device_task(std::move(task));
}

void Q47App::update_settings_busy_cursor() {
    if (!settings_tab) return;
    // Reads and writes take seconds with nothing else moving on screen.
    if (settings_reads_running > 0 || settings_writes_running > 0)
        settings_tab->setCursor(Qt::BusyCursor);
    else
        settings_tab->unsetCursor();
}

void Q47App::update_compass_firmware_version() {
    if (!on_ui_thread()) {
        // Called from a worker: the whole readout, its first step included, runs on the UI thread.
        ui_ref().post([](Q47App& app) { app.update_compass_firmware_version(); });
        return;
    }
    if (!core_->link.port_is_open()) {
        set_compass_version_text();
        return;
    }
    // In force-upload mode the compass may sit in its bootloader waiting for the sync byte, which
    // also gives it the line speed; an application frame sent first can spoil that, so nothing
    // is sent and the version text stays as it is.
    if (firmware.force_upload_var->get()) return;
    // Likewise after a run that left the compass in its bootloader.
    if (compass_left_in_bootloader_) return;
    if (core_->version_readout_waiting.exchange(true)) return;
    DeviceTask task;
    task.work = [](AppCore& core, const UiRef&) -> UiTask {
        const std::lock_guard exchange(core.link.port_mutex());
        core.version_readout_waiting = false;
        const FirmwareVersion version = q47::update_compass_firmware_version(core.link);
        return [version](Q47App& app) { app.show_compass_version(version); };
    };
    task.not_started = [](Q47App& app) { app.core().version_readout_waiting = false; };
    run_device_task(std::move(task));
}

void Q47App::show_compass_version(const FirmwareVersion& version) {
    const QString text = QString::fromStdString(version.text());
    set_compass_version_text(text);
    if (version.complete()) set_software_version_text(text);
}

void Q47App::set_compass_version_text(const QString& version) {
    firmware.compass_firmware_version_var->set(QStringLiteral("Current compass version ") +
                                               version);
}

void Q47App::set_software_version_text(const QString& version) {
    header.settings_version_var->set(QStringLiteral("Q47 DPV software version ") + version);
}

}  // namespace q47
