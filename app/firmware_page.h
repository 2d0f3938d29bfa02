// The "Update Firmware" page (a frame in the window's "App" style): four cards (the file choice
// with its size and version texts and the compass's version, the start button with the status
// line and the upload bar, the verify bar, the force-upload options). The page owns its controls,
// the image taken from the selected firmware file, the force-upload flag and mode, and the
// operations behind its controls: choosing a file, ticking Force upload, and starting the update,
// which it asks of the device session. The session's progress and status of a run come to the
// page directly; the window hands it the endings it shares with the connection (the failure, the
// restore).
#pragma once

#include <QFrame>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/observable.h"
#include "firmware/update_events.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace q47 {

class DeviceSession;
class UserDialogs;
class VarComboBox;

class FirmwarePage : public QFrame {
    Q_OBJECT
  public:
    static constexpr int FORCE_UPLOAD_RF_BAUDRATE = 115200;
    static inline const QString FORCE_UPLOAD_MODE_IR =
        QStringLiteral("Infrared USB dongle (57600)");
    static inline const QString FORCE_UPLOAD_MODE_RF = QStringLiteral("RF/direct (115200)");
    static inline const QString FORCE_UPLOAD_INSTRUCTIONS = QStringLiteral(
        "Only check this box if the Q47 DPV is non responsive and use the following steps:\n\n"
        "1) Make sure the Q47 DPV is off for more than 10 minutes\n"
        "2) Check the force upload checkbox\n"
        "3) Activate the Q47 DPV and check for the blinking light\n"
        "4) Select the correct serial port and click Connect\n"
        "5) Select the correct communication form (Infrared or RF)\n"
        "6) Select the correct firmware file in the Update firmware tab\n"
        "7) Click start upload to upload the firmware");
    // After the failure of a firmware run during which the device went from the port.
    static inline const QString LINK_LOST_DURING_RUN_NOTE = QStringLiteral(
        "\n\nThe connection to the compass was lost during the update: check the cable or "
        "dongle first.");

    // Builds the page on parent (the window, so that its controls take the window's named styles
    // and fonts while they are built). Device work goes to session, boxes through dialogs.
    FirmwarePage(DeviceSession& session, UserDialogs& dialogs, QWidget* parent);

    // --- The operations behind the page's controls ---
    void firmware_select_file();
    void on_force_upload_changed();
    void start_firmware_update();

    // --- Force upload ---
    bool force_upload() const;
    // The line speed of the force-upload mode chosen: 115200 for RF/direct, else the infrared
    // dongle's 57600.
    int get_force_upload_baudrate() const;
    static int force_upload_baudrate(const QString& mode);

    // --- The selected file ---
    // A firmware file has been selected (its image is held for a run).
    bool firmware_selected() const { return !firmware_decoded.empty(); }
    // The image taken from the selected file, which a run writes.
    const std::vector<std::uint8_t>& decoded_firmware() const { return firmware_decoded; }
    // The selected image is let go (the file line is left as it is).
    void forget_firmware() { firmware_decoded.clear(); }
    // The path line shows text (the image is left as it is).
    void show_file_line(const QString& text);

    // --- The texts and bars ---
    QString status() const;
    void show_status(const QString& text);
    void show_progress(int upload_percent, int verify_percent);
    void show_upload_progress(int percent);
    // The compass version line shows text ("Current compass version {version}").
    void show_compass_version_line(const QString& text);

    // --- The session's endings the window hands on (UI thread) ---
    // A run failed: the status line and the box; link_lost adds that the device went meanwhile.
    void show_failed(const FirmwareRunFailure& failure, bool link_lost);
    // The restore after a failed run ended: its outcome on the status line.
    void show_restored(bool compass_answered, bool left_in_bootloader);

    // --- What the window arranges ---
    // The controls that reach the compass, each with whether it is enabled: held while Connect's
    // check or a firmware run owns the port; the file choice also until Connect has shown a
    // connection.
    std::vector<std::pair<QWidget*, bool>> device_controls(bool held, bool run,
                                                           bool connection_shown) const;
    // The page's controls with a tooltip, in the tooltip table's order.
    std::vector<std::pair<QWidget*, const char*>> tooltip_texts() const;
    // The page's controls in reading order, each with the name a screen reader gives it (none
    // where its own text names it).
    std::vector<std::pair<QWidget*, QString>> controls_in_reading_order() const;

  signals:
    // The status line took a text.
    void status_changed(const QString& text);
    // A firmware file was selected; version is the file's firmware version.
    void file_selected(const QString& version);

  private:
    void build();
    void log(const QString& message);
    void on_firmware_succeeded();

    DeviceSession& session_;
    UserDialogs& dialogs_;

    std::vector<std::uint8_t> firmware_decoded;

    // Displayed values.
    StringVar* firmware_file_var_ = nullptr;
    StringVar* firmware_status_var_ = nullptr;
    StringVar* firmware_file_size_var_ = nullptr;
    StringVar* firmware_file_version_var_ = nullptr;
    StringVar* compass_firmware_version_var_ = nullptr;
    IntVar* firmware_upload_progress_var_ = nullptr;
    IntVar* firmware_verify_progress_var_ = nullptr;
    BoolVar* force_upload_var_ = nullptr;
    StringVar* force_upload_mode_var_ = nullptr;

    // Controls; select_firmware_button_ is disabled until Connect.
    QPushButton* select_firmware_button_ = nullptr;
    QPushButton* start_update_button_ = nullptr;
    QProgressBar* upload_progress_ = nullptr;
    QProgressBar* verify_progress_ = nullptr;
    QCheckBox* force_upload_check_ = nullptr;
    VarComboBox* force_mode_combo_ = nullptr;
    QLabel* force_upload_warning_label_ = nullptr;
};

}  // namespace q47
