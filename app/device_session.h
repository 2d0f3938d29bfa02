// DeviceSession: the window's one connection to the compass. It owns the port link (with the
// serial facility, the clock and the log) and one worker thread that runs the device operations
// one at a time, in the order they were asked for: a request made while another runs waits its
// turn. Its state (what it is doing, or about to do) is a property with a change signal, and every
// result reaches the UI thread as a typed signal, emitted from a task posted through the UiPoster,
// so the worker never touches a widget and the results keep the order in which the worker made
// them. Closing asks the running operation to stop at its next exchange boundary, closes the port
// and joins the worker.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/ui_poster.h"
#include "backup/backup_store.h"
#include "firmware/update_events.h"
#include "gps/gps_image.h"
#include "link/bytes.h"
#include "link/clock.h"
#include "link/link.h"
#include "link/log.h"
#include "link/port_errors.h"
#include "link/protocol.h"
#include "link/serial_port.h"
#include "settings/settings_io.h"
#include "settings/settings_map.h"

namespace q47 {

// Why an operation failed, by what broke: the window chooses the words from the kind and keeps
// the failure's own text for the log.
struct DeviceFailure {
    enum class Kind {
        device_gone,       // the port's device went away (cable or dongle pulled)
        not_acknowledged,  // the compass acknowledged no write
        refused,           // the compass answered, but not as asked (a byte read back wrong)
        stopped,           // a stop request ended the operation between two exchanges
        other,
    };
    Kind kind = Kind::other;
    QString message;
    // Bytes of the compass's GPS area had been written when it failed.
    bool partly_written = false;
    // The GPS slot that a slot write was writing.
    std::optional<int> slot;
};

// What putting a backup back would change (backup_compass.h's RestoreChanges, which a Qt header
// cannot include: its member `slots` is a Qt keyword): the parts that differ and the summary.
struct BackupDifference {
    bool settings = false;
    bool gps = false;
    QString text;  // "3 settings and 2 GPS slots differ from the compass"
};

// The failure an operation's exception stands for.
DeviceFailure failure_of(const std::exception& e, bool partly_written = false);

class DeviceSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY state_changed)
  public:
    // What the session is doing, or will do next: the operation at the head of its queue, or
    // with none, whether a port is open. Each operation is named by the state it puts the session
    // in.
    enum class State {
        Disconnected,
        Connecting,       // Connect's presence check
        Idle,             // a port is open, nothing to do
        CheckingCompass,  // the presence check before a GPS file upload
        ReadingSettings,
        WritingSettings,
        ReadingVersion,
        GpsDownload,
        GpsUpload,
        GpsSlotWrite,
        FirmwareUpdate,
        ComparingBackup,  // reading the compass to say what a restore would change
        RestoringBackup,
    };
    Q_ENUM(State)

    // Starts the worker. Results are posted through `poster`; without a worker (the system gave
    // no thread) every operation is refused.
    DeviceSession(std::shared_ptr<PortFacility> facility, std::shared_ptr<Clock> clock,
                  std::shared_ptr<UiPoster> poster, QObject* parent = nullptr);
    // shutdown().
    ~DeviceSession() override;

    // --- State (UI thread) ---
    State state() const { return state_; }
    // Whether an operation of that kind is queued or running.
    bool has_pending(State operation) const;
    // Whether an operation of that kind is queued and has not started.
    bool waiting(State operation) const;
    // Operations asked for whose results have not all been delivered; any thread.
    int operations_pending() const { return pending_count_->load(); }
    bool idle() const { return operations_pending() == 0; }
    // The count behind operations_pending(), for a reader that may outlive the session.
    std::shared_ptr<const std::atomic<int>> pending_counter() const { return pending_count_; }
    // The last firmware run failed with the compass in its bootloader (maybe still waiting for
    // its sync byte): read_version() sends nothing until a new open_port() or a run that ends
    // otherwise.
    bool compass_left_in_bootloader() const { return compass_left_in_bootloader_; }

    // --- The port (UI thread, done at once) ---
    // Closes the port held, opens `port` at `baud` and keeps it as the connection; a failure to
    // open passes to the caller with the facility's text (the closed handle and the port name
    // stay).
    void open_port(const std::string& port, int baud);
    // Closes the port; the closed handle and its name stay. Never fails.
    void close_port();
    // Drops the closed handle and the port name (a compass that did not answer Connect).
    void forget_port();
    bool port_is_open() const;
    // The open port's device has gone (a call on it failed so); the handle is not closed yet.
    bool port_gone() const;
    std::optional<std::string> port_name() const;

    // --- Operations (UI thread). Each is queued and runs when those before it have ended; it
    // returns false when it was refused (no worker, or the session has shut down), and then
    // emits nothing. ---
    bool check_presence(State purpose);  // Connecting or CheckingCompass: presence_checked
    bool read_settings();                // settings_read
    // A backup of `held` (the settings as last read completely) is kept first, its about.txt
    // naming `about` as what was about to be written. settings_written or failed.
    bool write_settings(RawValues raw, SettingsReadResult held, std::string about);
    bool read_version();                 // version_read; false and nothing sent when it may not
    bool download_gps();                 // gps_downloaded or failed
    bool upload_gps(GpsImage image, const QString& path);  // gps_upload_progress, gps_uploaded
    bool write_gps_slot(GpsImage copy, int slot);  // gps_slot_written / gps_slot_not_written
    // firmware_* signals; `about`: the firmware file, for the backup kept before the update.
    bool update_firmware(Bytes image, bool force, int force_baud, std::string about);
    // Reads what the backup's parts cover from the compass: backup_compared or failed.
    bool compare_backup(LoadedBackup backup);
    // Puts the parts asked for back (restore_backup, its own backup first); `compass` is the settings as
    // read by compare_backup, what the settings write compares with. gps_upload_progress, then
    // backup_restored or failed.
    bool restore_backup(LoadedBackup backup, bool settings, bool gps, SettingsReadResult compass);

    // Drops the operations that have not started, asks the running one to stop at its next
    // exchange boundary, and drops every result not yet delivered; then closes the port, on the
    // worker once the running operation has ended, so the UI thread never waits for it. The
    // session takes new operations as before.
    void stop_and_close();
    // stop_and_close(), then waits for the worker to end and joins it; every later operation is
    // refused. Called when the window goes.
    void shutdown();

    // While set, every operation is refused, as when the system gives the session no worker:
    // for tests of what the window does then.
    void refuse_operations(bool refuse) { refusing_ = refuse; }

    // --- What the session owns ---
    Link& link() { return link_; }
    Log& log() { return log_; }
    Clock& clock() { return *clock_; }
    PortFacility& facility() { return *facility_; }
    // The raw values last read, as "Save all" compares against them.
    LastReadRaw& last_read_raw() { return last_read_raw_; }
    UiPoster& poster() { return *poster_; }
    std::shared_ptr<UiPoster> poster_shared() const { return poster_; }

  signals:
    void state_changed(DeviceSession::State state);
    // The operations queued or running changed (has_pending() may answer otherwise), whether or
    // not the state did.
    void operations_changed();
    // The presence check asked for by check_presence(purpose) ended: whether the compass answered.
    void presence_checked(DeviceSession::State purpose, q47::Presence presence);
    // Emitted after last_read_raw() holds the read's bytes; this_connection: the read was asked
    // for since the last open_port().
    void settings_read(const q47::SettingsReadResult& result, bool this_connection);
    void settings_written(const q47::WriteSummary& summary);
    void version_read(const q47::FirmwareVersion& version);
    void gps_downloaded(const q47::GpsImage& image);
    // done of total bytes; elapsed: seconds since the writing began (0 when done is 0).
    void gps_upload_progress(std::size_t done, std::size_t total, double elapsed);
    // done of total exchanges of a settings read, a settings write or a GPS slot write.
    void progress(DeviceSession::State operation, std::size_t done, std::size_t total);
    void gps_uploaded(const q47::GpsImage& image);
    void gps_slot_written(int slot, const q47::GpsImage& image);
    // Bytes read back wrong: what the compass holds, read again (no value when that read failed).
    void gps_slot_not_written(int slot, const std::optional<q47::GpsImage>& held,
                              const QString& message);
    // The firmware run's events (firmware/update_events.h), in the run's order.
    void firmware_started();
    void firmware_status(const QString& text);
    void firmware_upload_progress(int percent);
    void firmware_verify_progress(int percent);
    void firmware_writing();  // the blocks begin to be written
    void firmware_compass_version(const std::optional<q47::FirmwareVersion>& version);
    void firmware_succeeded();
    void firmware_failed(const q47::FirmwareRunFailure& failure);
    void firmware_restored(bool compass_answered, bool left_in_bootloader);
    // The run, its restore included, has let go of the port.
    void firmware_ended();
    // After firmware_ended: the update changed what the backup kept before it holds.
    void firmware_data_changed(const q47::LoadedBackup& backup,
                               const q47::BackupDifference& difference,
                               const q47::SettingsReadResult& settings_after);
    void backup_compared(const q47::LoadedBackup& backup, const q47::BackupDifference& difference,
                         const q47::SettingsReadResult& settings);
    // The restore ended well: the settings write's summary and the GPS image uploaded, for the
    // parts it wrote.
    void backup_restored(const q47::LoadedBackup& backup,
                         const std::optional<q47::WriteSummary>& summary,
                         const std::optional<q47::GpsImage>& image);
    // An operation ended with a failure (settings write, GPS download, upload, slot write).
    void failed(DeviceSession::State operation, const q47::DeviceFailure& failure);
    // The device behind an open port went away; the port's name and the system's text.
    void connection_lost(const QString& port, const QString& why);
    // The reconnect after a restart names the port it found.
    void header_status(const QString& text);

  private:
    struct Job {
        State kind;
        std::function<void()> run;
    };
    // Posts fn to the UI thread, where it runs while the session exists and no stop has dropped
    // the results of the running operation. On the worker.
    void deliver(std::function<void(DeviceSession&)> fn);
    // The progress callback of a GPS upload on the worker: delivers gps_upload_progress with the
    // seconds since writing began (the count starts at 0 once the compass has been read) and sets
    // began once a byte has been written. Both references outlive the upload.
    std::function<void(std::size_t done, std::size_t total)> gps_upload_progress_reporter(
        double& started, bool& began);
    // deliver() for an operation's last result: the operation's state has ended by the time fn
    // runs (what its end enables is enabled while its result shows, and a step the result starts
    // shows as the state), though it counts as pending until fn has run. On the worker.
    void finish(std::function<void(DeviceSession&)> fn);
    // The running operation's state has ended (UI thread).
    void state_finished();
    // Posts fn to the UI thread, where it runs while the session exists. Any thread.
    void post(std::function<void(DeviceSession&)> fn);
    bool submit(State kind, std::function<void()> run);
    // A progress callback for the worker that emits progress(operation, ...) on the UI thread.
    std::function<void(std::size_t, std::size_t)> progress_of(State operation);
    void worker_loop();
    // On the UI thread once an operation's last result has been delivered.
    void operation_ended();
    void update_state();
    // A failure of the port held that says its device went (an operation's result, or the
    // exception that ended it): connection_lost is posted once for that port, with its name and
    // the failure's text, and port_gone() answers for it. Other failures are ignored. On the
    // worker, while the port that failed is still the one held.
    void note_gone(const std::optional<PortFailure>& failure);
    void note_gone(const std::exception& e);

    std::shared_ptr<PortFacility> facility_;
    // The port whose device went, as note_gone found it; guarded by gone_mutex_.
    mutable std::mutex gone_mutex_;
    std::weak_ptr<SerialPort> gone_port_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<UiPoster> poster_;
    Log log_;
    Link link_;  // refers to facility_, clock_ and log_
    LastReadRaw last_read_raw_;
    mutable std::mutex choice_mutex_;  // guards version_read_
    // The compass's firmware version as last read on this connection, for the backups.
    std::string version_read_ = FirmwareVersion{}.text();
    void set_version_read(const FirmwareVersion& version);
    std::string version_read_text() const;

    // UI thread only.
    State state_ = State::Disconnected;
    std::deque<State> pending_;  // asked for and not ended, in order
    // The front of pending_ has delivered its last result (finish()) and no longer makes the
    // state, though the worker's end of it is still to come.
    bool front_finished_ = false;
    bool compass_left_in_bootloader_ = false;
    int connections_ = 0;  // open_port() calls
    bool refusing_ = false;
    bool shut_down_ = false;

    // Shared with the worker and with the tasks it posts.
    struct Shared {
        DeviceSession* session = nullptr;  // null once the session is gone; UI thread only
        std::atomic<std::uint64_t> generation{0};  // raised by each stop
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::shared_ptr<std::atomic<int>> pending_count_ = std::make_shared<std::atomic<int>>(0);

    mutable std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<Job> queue_;  // guarded by queue_mutex_
    bool quit_ = false;      // guarded by queue_mutex_
    // The generation the running operation's results belong to; the worker's own.
    std::uint64_t job_generation_ = 0;
    std::thread worker_;
    bool worker_started_ = false;
};

}  // namespace q47
