// The window's side of the GPS memory image: committing the editor, the GPS file (save, open), the
// web map, and the three transfers. Checks, dialogs and commits run on the UI thread; each
// transfer's device work runs on a worker that calls the core (gps/gps_transfers.h) and posts every
// visible change back. gps_data is only ever replaced whole, on the UI thread.
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <memory>

#include "app/connect_first.h"
#include "app/gps_file_formats.h"
#include "app/q47_app.h"
#include "gps/gps_file.h"
#include "gps/gps_image.h"
#include "gps/gps_transfers.h"
#include "link/error.h"
#include "link/file_io.h"
#include "link/protocol.h"

namespace q47 {

namespace {

const FileFilters GPS_FILE_FILTERS{{QStringLiteral("Q47 DPV GPS file"), QStringLiteral("*.q4g")}};
const QString GPS_FILE_EXTENSION = QStringLiteral(".q4g");
const QString MAP_ADDRESS = QStringLiteral("https://www.google.com/maps?q=%1,%2");

QString two_digits(int number) {
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

QString text_of(const std::exception& e) {
    return QString::fromStdString(e.what());
}

QString display_name(const QString& path) {
    return QString::fromStdString(file_display_name(path.toStdString()));
}

}  // namespace

std::optional<int> Q47App::resolve_gps_slot() {
    if (!selected_gps_index) {
        const int row = gps_list_selected_row();
        if (row >= 0) selected_gps_index = row;
    }
    return selected_gps_index;
}

int Q47App::update_selected_gps_slot_in_memory() {
    const std::optional<int> slot = resolve_gps_slot();
    if (!slot) throw Error("Select a memory location first");
    q47::update_selected_gps_slot_in_memory(
        gps_data, *slot,
        GpsEditorTexts{gps.gps_name_var->get().toStdString(), gps.gps_lat_var->get().toStdString(),
                       gps.gps_lon_var->get().toStdString()});
    refresh_gps_list();
    return *slot;
}

void Q47App::gps_show_on_map() {
    double lat = 0, lon = 0;
    try {
        lat = parse_gps_coordinate(gps.gps_lat_var->get().toStdString());
        lon = parse_gps_coordinate(gps.gps_lon_var->get().toStdString());
    } catch (const std::exception&) {
        dialogs_->show_warning(QStringLiteral("Warning"),
                               QStringLiteral("Enter valid latitude and longitude first"));
        return;
    }
    // Written so that not-a-number fails the range tests too.
    if (!(lat >= -90.0 && lat <= 90.0)) {
        dialogs_->show_warning(QStringLiteral("Warning"),
                               QStringLiteral("Latitude must be between -90 and 90"));
        return;
    }
    if (!(lon >= -180.0 && lon <= 180.0)) {
        dialogs_->show_warning(QStringLiteral("Warning"),
                               QStringLiteral("Longitude must be between -180 and 180"));
        return;
    }
    // Only the two formatted numbers go into the address, whatever else was typed.
    const QString lat_text = QString::fromStdString(format_gps_coordinate(lat));
    const QString lon_text = QString::fromStdString(format_gps_coordinate(lon));
    const QString address = MAP_ADDRESS.arg(lat_text, lon_text);
    try {
        dialogs_->open_url(address);
    } catch (const std::exception& e) {
        dialogs_->show_error(QStringLiteral("Error"),
                             QStringLiteral("Unable to open browser: ") + text_of(e));
        return;
    }
    gps.gps_status_var->set(QStringLiteral("Opened map for %1, %2").arg(lat_text, lon_text));
    log(QStringLiteral("Opened map: ") + address);
}

void Q47App::gps_save_file() {
    const std::optional<QString> path = dialogs_->ask_save_file(
        QStringLiteral("Save all GPS data to a file"), gps_save_filters(), GPS_FILE_EXTENSION);
    if (!path) return;
    QStringList warnings;
    try {
        // The editor goes into its slot only when the user changed it: committing a slot the
        // editor merely shows would rewrite bytes the editor never shows (the tail, characters
        // outside printable ASCII), and a file opened and saved again stays as it was.
        std::optional<int> committed;
        if (resolve_gps_slot() && gps_editor_edited())
            committed = update_selected_gps_slot_in_memory();
        // A GPS file or GPX, by the name's extension; the earlier file survives a failed or
        // interrupted save.
        const SavedGpsFile saved = save_gps_locations_file(*path, gps_data);
        warnings = saved.warnings;
        gps.gps_file_var->set(display_name(*path));
        gps.gps_status_var->set(committed
                                    ? saved.status + QStringLiteral(" (slot %1 synced from editor)")
                                                         .arg(two_digits(*committed + 1))
                                    : saved.status);
    } catch (const std::exception& e) {
        dialogs_->show_error(QStringLiteral("Error"), text_of(e));
        return;
    }
    if (!warnings.isEmpty())
        dialogs_->show_warning(QStringLiteral("Warning"), warnings.join(QLatin1Char('\n')));
}

void Q47App::gps_open_file() {
    const std::optional<QString> path =
        dialogs_->ask_open_file(QStringLiteral("Open GPS location file"), gps_open_filters());
    if (!path) return;
    QStringList warnings;
    try {
        // A GPS file, or the waypoints of a GPX file, by the name's extension.
        const OpenedGpsFile opened = open_gps_locations_file(*path);
        show_gps_image(opened.image);
        gps.gps_file_var->set(display_name(*path));
        gps.gps_status_var->set(opened.status);
        // The box counts the warnings of a kind; the log keeps each one.
        for (const QString& warning : opened.warnings) log(QStringLiteral("GPX import: ") + warning);
        warnings = opened.summary;
    } catch (const std::exception& e) {
        dialogs_->show_error(QStringLiteral("Error"), text_of(e));
        return;
    }
    if (!warnings.isEmpty())
        dialogs_->show_warning(QStringLiteral("Warning"), warnings.join(QLatin1Char('\n')));
}

void Q47App::gps_download_from_compass() {
    if (!session_->port_is_open()) {
        dialogs_->show_warning(QStringLiteral("Warning"), CONNECT_FIRST_TEXT);
        return;
    }
    session_->download_gps();
}

void Q47App::gps_download_complete_ui() {
    gps.gps_status_var->set(QStringLiteral("GPS data downloaded from compass"));
    // The list is now the compass's (also after a slot write's follow-up download): the file line
    // no longer names a file opened before.
    gps.gps_file_var->set(QStringLiteral("GPS data downloaded from compass"));
    // The new status and list are drawn before the box takes over: the window's pending
    // drawing is done now, and only that, not a repaint of the whole window.
    if (root && root->isVisible())
        QCoreApplication::sendPostedEvents(root->window(), QEvent::UpdateRequest);
    dialogs_->show_info(QStringLiteral("Done"), QStringLiteral("Downloading GPS locations done"));
}

namespace {

void show_compass_not_responding(Q47App& app) {
    app.gps.gps_status_var->set(QStringLiteral("Compass not responding"));
    app.dialogs().show_warning(QStringLiteral("Warning"), CONNECT_FIRST_TEXT);
}

}  // namespace

void Q47App::gps_upload_file_to_compass() {
    if (!session_->port_is_open()) {
        show_compass_not_responding(*this);
        return;
    }
    // The presence check waits up to half a second for a silent compass: on the session's
    // worker, with the upload button held meanwhile, so the window stays live.
    // A session without a worker runs nothing: said at once rather than nothing happening.
    if (!session_->check_presence(DeviceSession::State::CheckingCompass))
        dialogs_->show_error(QStringLiteral("Error"),
                             QStringLiteral("The GPS upload could not be started"));
}

QString Q47App::gps_upload_status(std::size_t done, std::size_t total, double elapsed) {
    QString text = QString::fromStdString(gps_upload_status_text(done, total));
    // Once the first bytes show the pace, the time the rest will take at it.
    if (done > 0 && done < total && elapsed > 0) {
        const double left = elapsed * static_cast<double>(total - done) / static_cast<double>(done);
        text += QStringLiteral(", about %1 s left").arg(static_cast<long>(left + 0.5));
    }
    return text;
}

void Q47App::gps_upload_chosen_file() {
    const std::optional<QString> path =
        dialogs_->ask_open_file(QStringLiteral("Open GPS location file"), GPS_FILE_FILTERS);
    if (!path) return;
    GpsImage data{};
    try {
        data = read_gps_upload_file(path->toStdString());
    } catch (const std::exception& e) {
        dialogs_->show_error(QStringLiteral("Error"), text_of(e));
        return;
    }
    if (!session_->upload_gps(data, *path)) {
        dialogs_->show_error(QStringLiteral("Error"),
                             QStringLiteral("The GPS upload could not be started"));
        return;
    }
    // The file line names the file being uploaded, not the one opened before.
    gps.gps_file_var->set(display_name(*path));
}

void Q47App::on_gps_upload_progress(std::size_t done, std::size_t total, double elapsed) {
    const QString status = gps_upload_status(done, total, elapsed);
    const int percent = gps_upload_percent(done, total);
    const bool first = done == 0;
    if (first) gps.gps_upload_progress_var->set(percent);
    gps.gps_status_var->set(status);
    if (!first) gps.gps_upload_progress_var->set(percent);
}

void Q47App::on_gps_uploaded(const GpsImage& image) {
    show_gps_image(image);
    gps.gps_upload_progress_var->set(100);
    gps.gps_status_var->set(QStringLiteral("GPS file uploaded to compass"));
    dialogs_->show_info(QStringLiteral("Done"), QStringLiteral("Uploading GPS locations done"));
    log(QStringLiteral("GPS upload finished"));
}

void Q47App::gps_write_selected_slot() {
    if (!session_->port_is_open()) {
        dialogs_->show_warning(QStringLiteral("Warning"), CONNECT_FIRST_TEXT);
        return;
    }
    if (!resolve_gps_slot()) {
        dialogs_->show_warning(QStringLiteral("Warning"),
                               QStringLiteral("Select a memory location first"));
        return;
    }
    if (!dialogs_->ask_ok_cancel(QStringLiteral("Write GPS location"),
                                 QStringLiteral("TIP: Check on the compass that the correct memory "
                                                "bank is selected before writing GPS data.\n\n"
                                                "Continue?")))
        return;
    int slot = 0;
    try {
        slot = update_selected_gps_slot_in_memory();
    } catch (const std::exception& e) {
        dialogs_->show_error(QStringLiteral("Error"), text_of(e));
        return;
    }
    // About 9 s of exchanges with nothing else moving: the page shows the busy cursor (while the
    // session has the write) and the status says what is going on.
    gps.gps_status_var->set(QStringLiteral("Writing GPS location %1...").arg(two_digits(slot + 1)));
    // The session writes from this copy, never from the live image.
    if (!session_->write_gps_slot(gps_data, slot)) {
        gps.gps_status_var->set(QStringLiteral("Slot %1 not written").arg(two_digits(slot + 1)));
        dialogs_->show_error(QStringLiteral("Error"),
                             QStringLiteral("The slot write could not be started"));
    }
}

void Q47App::on_gps_slot_written(int slot, const GpsImage& image) {
    const QString number = two_digits(slot + 1);
    show_gps_image(image);
    gps.gps_upload_progress_var->set(100);
    gps.gps_status_var->set(QStringLiteral("Slot %1 written to compass").arg(number));
    // The box comes first, then the download that shows the compass again with its own.
    dialogs_->show_info(QStringLiteral("Done"), QStringLiteral("GPS location %1 written").arg(number));
    refresh_after(slot);
}

void Q47App::on_gps_slot_not_written(int slot, const std::optional<GpsImage>& held,
                                     const QString& message) {
    // Bytes read back wrong: the list and the editor show what the compass now holds, read
    // again, rather than what was meant to be written.
    const QString number = two_digits(slot + 1);
    if (held) show_gps_image(*held);
    gps.gps_upload_progress_var->set(0);
    gps.gps_status_var->set(
        held ? QStringLiteral("Slot %1 not written as entered - the list shows what the compass "
                              "holds")
                   .arg(number)
             : QStringLiteral("Slot %1 not written as entered").arg(number));
    dialogs_->show_error(QStringLiteral("Error"), message + PARTLY_WRITTEN_NOTE);
    log(QStringLiteral("GPS slot write error: ") + message);
}

void Q47App::refresh_after(int slot) {
    gps_download_from_compass();
    post_delayed(GPS_RESELECT_DELAY_MS, [slot](Q47App& app) { app.reselect_gps_slot(slot); });
    gps.gps_status_var->set(QStringLiteral("Slot %1 written to compass").arg(two_digits(slot + 1)));
}

}  // namespace q47
