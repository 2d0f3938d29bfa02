// Q47App: the main window's controller. It builds the window on the widget it is given: the header
// (port, buttons and connection dot), the three pages in their tabs, the picture and the Status
// card; it owns the device session (app/device_session.h: the port link, the log, the raw values
// last read, and the one worker that runs the device operations). Its widgets and handlers are
// private: other code reaches the pages, the session and the few operations below. The window
// asks the session for device work and shows the results the session emits on the UI thread; what
// is enabled follows the session's state (apply_session_state).
#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/device_session.h"
#include "app/header_ui.h"
#include "app/observable.h"
#include "app/ui_poster.h"
#include "app/user_dialogs.h"
#include "gps/gps_image.h"
#include "link/protocol.h"
#include "settings/settings_io.h"
#include "settings/settings_map.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QVBoxLayout;
class QComboBox;
class QRect;
class QWindow;

namespace q47 {

class ConnectionDot;
class FirmwarePage;
class GpsPage;
class SettingsPage;
class RadioGroup;
class ToolTip;
class VarComboBox;

// What the program is built on: the serial facility, the clock, the UI-thread poster and the
// dialogs. The real program, the demo and the tests each pass their own.
struct AppServices {
    std::shared_ptr<PortFacility> facility;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<UiPoster> poster;
    std::shared_ptr<UserDialogs> dialogs;
};

class Q47App : public QObject {
    Q_OBJECT
  public:
    // Builds the whole window on root, in start-up order; root is not shown here.
    Q47App(QWidget* root, AppServices services);
    ~Q47App() override;

    // The window's top-level widget, as given.
    QWidget* root() const { return root_; }
    // The three pages, children of the window.
    SettingsPage& settings_page() { return *settings_page_; }
    GpsPage& gps_page() { return *gps_page_; }
    FirmwarePage& firmware_page() { return *firmware_page_; }
    // Selects the tab that holds the widget (a page, or a control on one).
    void show_page(QWidget* page);
    // The window's size and minimum size for a screen whose free area (after task bars, in
    // logical pixels at its scale) is `available`: the drawn 1320 x 940, at least 1180 x 860,
    // where they fit with the window's frame; otherwise what fits, with the pages scrolling.
    void fit_window_to_screen(const QRect& available);
    // Shows the built-in hero picture, or the picture in base64 when one is given.
    void update_hero_image(const char* base64 = nullptr);

    // --- Log and status (any thread) ---
    void log(const QString& msg);
    void update_status(const QString& text);
    std::vector<std::string> log_messages() const { return session_->log().lines(); }

    // --- Connection ---
    // Chooses the port Connect opens, as a choice in the port box does; a name that is not
    // listed stays shown outside the choices.
    void choose_port(const QString& name);
    // The question asked before closing or disconnecting while a GPS upload, a slot write or a
    // firmware run owns the port, or no value when none does; OK/Cancel, Cancel the default.
    std::optional<QString> stop_transfer_question() const;
    // A firmware run owns the port from the click that starts it until it has ended.
    bool firmware_run_active() const;

    // --- Settings and version ---
    // The read and the version readout may be asked from any thread: off the UI thread they are
    // posted to it.
    void read_all_settings();
    void write_all_settings();
    void start_version_readout();
    // What the Status card's version is of: the compass's firmware as read from it, or the
    // selected firmware file's (before a readout replaces it, and after a force update, which
    // reads nothing).
    enum class VersionSource { none, compass, file };
    // "Q47 DPV software version {version}" in the Status card; "--.--" when no readout stands
    // behind it.
    void set_software_version_text(const QString& version = QString::fromLatin1(VERSION_NOT_READ),
                                   VersionSource source = VersionSource::none);

    // --- Device work ---
    // No operation is queued or running and every result the session posted has been shown.
    bool workers_idle() const { return session_->idle(); }
    // Pumps the event loop until workers_idle() or the time (real ms) runs out; for tests and
    // the developer demo.
    bool wait_for_workers(int timeout_ms = 10000);
    DeviceSession& session() { return *session_; }
    UserDialogs& dialogs() { return *dialogs_; }

    // The tooltips attached at the end of start-up, in table order.
    const std::vector<ToolTip*>& tooltips() const { return tooltips_; }

  protected:
    // Asks before the window closes in the middle of a transfer.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // --- Building the window (app/window_build.cpp, app/styles.cpp, app/tooltip.cpp) ---
    void setup_style();
    void build_ui();
    void build_header(QVBoxLayout* outer);
    void build_left_column(QWidget* column);
    void build_right_column(QWidget* column);
    void bind_tooltips();
    // --- Keyboard and screen readers (app/accessibility.cpp) ---
    // How screen readers see the window's radio buttons, choice boxes and connection indicator.
    // Before any widget is made: the toolkit describes a control from its first change on.
    static void install_accessible_kinds();
    // Names and descriptions of the controls, the labels of the entries, the Tab order in reading
    // order and Enter on push buttons; after the tooltips, whose texts become the descriptions.
    void bind_accessibility();

    // --- Connection (app/connection.cpp, app/port_watching.cpp) ---
    // Whether the user lets a running transfer be stopped (true when none runs).
    bool confirm_stop_transfer();
    void set_connection_indicator(bool connected);
    void load_ports();
    // The facility's port names; a listing that fails is logged and gives nothing.
    std::optional<QStringList> list_port_names();
    // A choice that is no longer listed becomes the first port; with no port it keeps its text.
    void choose_first_port_if_gone(const QStringList& ports);
    // Starts following the facility's port changes; each change re-lists the ports on the UI
    // thread (follow_port_changes).
    void watch_ports();
    // Lists the ports into the box: a port that came is added, and chosen when the box was empty
    // or held only ports that are gone; a port that went leaves the box, unless it is the
    // connected one. While connected (or a firmware run holds the port) the choice never changes.
    void follow_port_changes();
    void on_tab_changed(int index);
    void connect_port();
    // Connect's ending once its presence check has answered (on the UI thread).
    void connect_checked(Presence presence);
    void disconnect_port();
    // The device behind the port has gone (cable or dongle pulled): when the port is the one the
    // window is connected on and no firmware run owns it, the port is closed and the window shows
    // itself not connected. The system's text goes to the log.
    void connection_lost(const QString& port, const QString& why);
    // The header, the indicator and the firmware tab say that no port is connected.
    void show_not_connected();

    // --- Version texts (app/settings_ops.cpp) ---
    // A readout's result on the firmware tab and, when both numbers came, in the Status card.
    void show_compass_version(const FirmwareVersion& version);
    // "Current compass version {version}" on the firmware tab; "--.--" when no readout stands
    // behind it.
    void set_compass_version_text(const QString& version = QString::fromLatin1(VERSION_NOT_READ));

    // --- What the session's state allows (UI thread) ---
    // The one place that derives, from the session's state and the connection shown, which of
    // the controls that reach the compass are enabled and where the busy cursor shows.
    void apply_session_state();

    // A delayed task on the UI thread, run only while the window exists.
    using UiTask = std::function<void(Q47App&)>;
    void post_delayed(int delay_ms, UiTask task);
    UiPoster& poster() { return session_->poster(); }
    // The box text for a device operation's failure: CONNECTION_LOST_TEXT when the device has
    // gone, the failure's own text otherwise.
    static QString failure_box_text(const DeviceFailure& failure);

    // The session's results, shown.
    void connect_session();
    void on_presence_checked(DeviceSession::State purpose, Presence presence);
    void on_settings_read(const SettingsReadResult& result, bool this_connection);
    void on_settings_written(const WriteSummary& summary);
    // A settings read or write, or a GPS slot write, has come so far: its bar follows.
    void on_progress(DeviceSession::State operation, std::size_t done, std::size_t total);
    void on_firmware_started();
    void on_firmware_compass_version(const std::optional<FirmwareVersion>& version);
    void on_firmware_failed(const FirmwareRunFailure& failure);
    void on_firmware_restored(bool compass_answered, bool left_in_bootloader);
    void on_firmware_ended();
    void on_failed(DeviceSession::State operation, const DeviceFailure& failure);

    // Fits the window again whenever it moves to another screen or its screen's free area changes.
    void follow_screen();
    QWindow* followed_window_ = nullptr;  // compared only, never used
    QMetaObject::Connection screen_area_connection_;

    // The header shows a connection made by Connect ("Select firmware file" is offered).
    bool connection_shown_ = false;
    // A control that had the keyboard focus when an operation held it, and where the toolkit moved
    // the focus then: the focus goes back once the control is enabled again, unless the user has
    // moved it meanwhile.
    QPointer<QWidget> focus_before_hold_;
    QPointer<QWidget> focus_moved_to_;
    // The user closed the port (Disconnect) while a GPS write ran: its failure says so.
    bool transfer_stopped_by_disconnect_ = false;
    // The device went from the port during the firmware run now running: its failure says so.
    bool link_lost_during_run_ = false;
    // --- The window's frame, the header and the right column ---
    QWidget* root_ = nullptr;
    QWidget* main_frame_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    HeaderUi header_;
    std::vector<ToolTip*> tooltips_;
    // The "Compass Settings" page, a child of the window.
    SettingsPage* settings_page_ = nullptr;
    // A child of the window, shut down first when the window goes.
    DeviceSession* session_ = nullptr;
    // The "GPS Locations" page, a child of the window.
    GpsPage* gps_page_ = nullptr;
    // The "Update Firmware" page, a child of the window.
    FirmwarePage* firmware_page_ = nullptr;
    std::shared_ptr<UserDialogs> dialogs_;
    // The watch stops before the session's facility it watches can go.
    std::unique_ptr<PortWatch> port_watch_;
};

}  // namespace q47
