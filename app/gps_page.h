// The "GPS Locations" page (a frame in the window's "App" style): the "GPS actions" card (the four
// whole-image actions, status line, upload progress, memory-bank tip, file-name line), the list of
// the 20 slots and the editor of the selected slot. The page owns its controls, the GPS memory
// image it shows and the slot selected in it, and the operations behind its buttons: the GPS file
// (save, open), the web map, and the three transfers, which it asks of the device session. The
// session's GPS results come to the page directly; the window hands it the endings it shares with
// other pages (the presence check, progress, failures).
#pragma once

#include <QFrame>
#include <QString>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "app/device_session.h"
#include "app/observable.h"
#include "gps/gps_image.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace q47 {

class UserDialogs;

class GpsPage : public QFrame {
    Q_OBJECT
  public:
    static constexpr int GPS_RESELECT_DELAY_MS = 800;
    static inline const QString PARTLY_WRITTEN_NOTE =
        QStringLiteral("\n\nThe compass now holds part of the new GPS data.");
    // What to do after a GPS write that stopped part way, following PARTLY_WRITTEN_NOTE.
    static inline const QString UPLOAD_AGAIN_STEP =
        QStringLiteral(" Connect if needed and upload the file again.");
    static inline const QString SLOT_AGAIN_STEP =
        QStringLiteral(" Connect if needed and save the location to the compass again.");
    // A GPS write that failed because the user closed the port (Disconnect) while it ran.
    static inline const QString STOPPED_BY_DISCONNECT_TEXT =
        QStringLiteral("The transfer stopped because the port was closed (Disconnect).");
    // A compass that did not answer the check before a GPS upload.
    static inline const QString COMPASS_SILENT_STEP = QStringLiteral(
        "\nThe compass did not answer: check that it is switched on and that the cable or "
        "dongle is in place, then try again.");

    // Builds the page on parent (the window, so that its controls take the window's named styles
    // and fonts while they are built). Device work goes to session, boxes through dialogs.
    GpsPage(DeviceSession& session, UserDialogs& dialogs, QWidget* parent);

    // --- The operations behind the page's buttons ---
    void gps_download_from_compass();
    void gps_upload_file_to_compass();
    void gps_write_selected_slot();
    void gps_save_file();
    void gps_open_file();
    void gps_show_on_map();

    // --- The image and the selected slot ---
    // Rebuilds the 20 rows from the image and selects the remembered slot's row again; the editor
    // fields are left as they are.
    void refresh_gps_list();
    // Replaces the image whole and shows it: the list rebuilt, the editor refilled from the
    // selected slot (or emptied when none is selected), so it never shows an earlier image.
    void show_gps_image(const GpsImage& image);
    // Replaces the image whole and rebuilds the list; the editor is left as it is.
    void replace_gps_image(const GpsImage& image);
    // Selects the slot's row and refills the editor; an index outside the rows does nothing.
    void reselect_gps_slot(int slot);
    // Commits the editor's texts into the slot (see resolve_gps_slot), rebuilds the list and gives
    // the slot; fails with the commit's message, leaving the image unchanged.
    int update_selected_gps_slot_in_memory();
    const GpsImage& image() const { return gps_data_; }
    std::optional<int> selected_slot() const { return selected_gps_index_; }
    // No slot is remembered as selected any more (the list's selection is left as it is).
    void forget_selected_slot() { selected_gps_index_.reset(); }

    // --- The status line, the file line and the progress bar ---
    QString status() const;
    void show_status(const QString& text);
    void show_file_line(const QString& text);
    void show_progress(int percent);
    // The compass answered Connect: a silence from before no longer stands.
    void compass_answered();

    // --- The session's endings the window hands on (UI thread) ---
    // The presence check before an upload has answered.
    void upload_presence_checked(Presence presence);
    // A GPS upload or slot write failed: the page shows its ending (the box is the window's).
    void show_failed(DeviceSession::State operation, const DeviceFailure& failure);
    // "Uploading GPS file to compass... {done}/{total}", with ", about {n} s left" once the pace
    // of the first bytes gives it (elapsed: seconds since the writing began).
    static QString gps_upload_status(std::size_t done, std::size_t total, double elapsed);

    // --- What the window arranges ---
    // The buttons that reach the compass, each with whether it is enabled: held while Connect's
    // check or a firmware run owns the port; the upload's also while an upload runs.
    std::vector<std::pair<QWidget*, bool>> device_controls(bool held, bool uploading) const;
    // The page's controls with a tooltip, in the tooltip table's order.
    std::vector<std::pair<QWidget*, const char*>> tooltip_texts() const;
    // The page's controls in reading order, each with the name a screen reader gives it (none
    // where its own text names it).
    std::vector<std::pair<QWidget*, QString>> controls_in_reading_order() const;

  signals:
    // The status line took a text.
    void status_changed(const QString& text);

  private:
    void build();
    void log(const QString& message);
    // The editor shows the selected slot of the image, or nothing when no slot is selected.
    void refill_gps_editor();
    void fill_gps_editor(int slot);
    // Whether the editor's texts differ from what it shows for the selected slot.
    bool gps_editor_edited() const;
    void on_gps_slot_selected();
    // The list's selected row, or -1.
    int gps_list_selected_row() const;
    // The remembered slot, or else the list's selected row, which then becomes remembered.
    std::optional<int> resolve_gps_slot();
    void gps_download_complete_ui();
    // The upload after its presence check: the file dialog, the file's checks, the upload.
    void gps_upload_chosen_file();
    void show_compass_not_responding();
    void on_gps_upload_progress(std::size_t done, std::size_t total, double elapsed);
    void on_gps_uploaded(const GpsImage& image);
    void on_gps_slot_written(int slot, const GpsImage& image);
    void on_gps_slot_not_written(int slot, const std::optional<GpsImage>& held,
                                 const QString& message);
    // After a slot write: downloads again, reselects the slot later, and reports the write.
    void refresh_after(int slot);

    DeviceSession& session_;
    UserDialogs& dialogs_;

    // Replaced whole on the UI thread; the session hands a new image over in its results.
    GpsImage gps_data_{};
    std::optional<int> selected_gps_index_;

    // Displayed values.
    StringVar* gps_slot_var_ = nullptr;
    StringVar* gps_name_var_ = nullptr;
    StringVar* gps_lat_var_ = nullptr;
    StringVar* gps_lon_var_ = nullptr;
    StringVar* gps_status_var_ = nullptr;
    StringVar* gps_file_var_ = nullptr;
    IntVar* gps_upload_progress_var_ = nullptr;

    // Controls.
    QPushButton* gps_download_button_ = nullptr;
    QPushButton* gps_upload_file_button_ = nullptr;
    QPushButton* gps_save_button_ = nullptr;
    QPushButton* gps_open_button_ = nullptr;
    QLabel* gps_status_label_ = nullptr;
    QProgressBar* gps_upload_progress_ = nullptr;
    QLabel* gps_tip_label_ = nullptr;
    QLabel* gps_file_label_ = nullptr;
    QListWidget* gps_listbox_ = nullptr;
    QLineEdit* gps_slot_entry_ = nullptr;
    QLineEdit* gps_name_entry_ = nullptr;
    QLineEdit* gps_lat_entry_ = nullptr;
    QLineEdit* gps_lon_entry_ = nullptr;
    QPushButton* gps_show_map_button_ = nullptr;
    QPushButton* gps_write_button_ = nullptr;
};

}  // namespace q47
