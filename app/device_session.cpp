// The device session: the operation queue on its one worker, each operation's exchanges (through
// the core's settings, GPS and firmware calls), and the delivery of their results to the UI
// thread.
// First: the core's backup headers come before any Qt header (backup_keeping.h).
#include "app/backup_keeping.h"
#include "app/device_session.h"

#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "firmware/firmware_update.h"
#include "gps/gps_transfers.h"
#include "link/error.h"
#include "link/port_errors.h"
#include "link/protocol.h"

namespace q47 {

DeviceFailure failure_of(const std::exception& e, bool partly_written) {
    DeviceFailure failure;
    failure.message = QString::fromStdString(e.what());
    failure.partly_written = partly_written;
    if (dynamic_cast<const PortGone*>(&e))
        failure.kind = DeviceFailure::Kind::device_gone;
    else if (dynamic_cast<const NoWriteAcknowledgement*>(&e))
        failure.kind = DeviceFailure::Kind::not_acknowledged;
    else if (dynamic_cast<const Stopped*>(&e))
        failure.kind = DeviceFailure::Kind::stopped;
    else if (dynamic_cast<const CompassRefused*>(&e))
        failure.kind = DeviceFailure::Kind::refused;
    return failure;
}

DeviceSession::DeviceSession(std::shared_ptr<PortFacility> facility, std::shared_ptr<Clock> clock,
                             std::shared_ptr<UiPoster> poster, QObject* parent)
    : QObject(parent),
      facility_(std::move(facility)),
      clock_(std::move(clock)),
      poster_(std::move(poster)),
      link_(*facility_, *clock_, log_) {
    shared_->session = this;
    try {
        worker_ = std::thread([this] { worker_loop(); });
        worker_started_ = true;
    } catch (const std::exception& e) {
        log_.log(std::string("Could not start a worker: ") + e.what());
    }
}

DeviceSession::~DeviceSession() {
    shutdown();
    shared_->session = nullptr;
}

// --- State ---

bool DeviceSession::has_pending(State operation) const {
    for (std::size_t i = front_finished_ ? 1 : 0; i < pending_.size(); ++i)
        if (pending_[i] == operation) return true;
    return false;
}

bool DeviceSession::waiting(State operation) const {
    std::lock_guard lock(queue_mutex_);
    for (const Job& job : queue_)
        if (job.kind == operation) return true;
    return false;
}

void DeviceSession::update_state() {
    const std::size_t first = front_finished_ ? 1 : 0;
    State now = pending_.size() <= first
                    ? (link_.port_is_open() ? State::Idle : State::Disconnected)
                    : pending_[first];
    if (now != state_) {
        state_ = now;
        emit state_changed(state_);
    }
    emit operations_changed();
}

// --- The port ---

void DeviceSession::open_port(const std::string& port, int baud) {
    // A Connect is the user's own step: what follows it may talk to the compass again.
    compass_left_in_bootloader_ = false;
    ++connections_;
    set_version_read({});
    link_.close_serial_safely();
    std::shared_ptr<SerialPort> handle = link_.open_serial(port, baud);
    link_.set_ser(handle);
    link_.set_connected_port_name(port);
    update_state();
}

void DeviceSession::close_port() {
    link_.close_serial_safely();
    update_state();
}

void DeviceSession::forget_port() {
    link_.close_serial_safely();
    link_.set_ser(nullptr);
    link_.set_connected_port_name(std::nullopt);
    update_state();
}

bool DeviceSession::port_is_open() const {
    return link_.port_is_open();
}

bool DeviceSession::port_gone() const {
    const auto port = link_.ser();
    std::lock_guard lock(gone_mutex_);
    return port && gone_port_.lock() == port;
}

void DeviceSession::note_gone(const std::optional<PortFailure>& failure) {
    if (!failure || !failure->gone()) return;
    const auto port = link_.ser();
    if (!port) return;
    {
        // Reported once: every later call of a gone port fails the same way.
        std::lock_guard lock(gone_mutex_);
        if (gone_port_.lock() == port) return;
        gone_port_ = port;
    }
    post([port = QString::fromStdString(port->name()),
          why = QString::fromStdString(failure->message)](DeviceSession& session) {
        emit session.connection_lost(port, why);
    });
}

void DeviceSession::note_gone(const std::exception& e) {
    if (dynamic_cast<const PortGone*>(&e)) note_gone(PortFailure::of(e));
}

std::optional<std::string> DeviceSession::port_name() const {
    return link_.connected_port_name();
}

void DeviceSession::set_version_read(const FirmwareVersion& version) {
    std::lock_guard lock(choice_mutex_);
    version_read_ = version.text();
}

std::string DeviceSession::version_read_text() const {
    std::lock_guard lock(choice_mutex_);
    return version_read_;
}

// --- The queue ---

void DeviceSession::post(std::function<void(DeviceSession&)> fn) {
    poster_->post([shared = shared_, fn = std::move(fn)] {
        if (shared->session) fn(*shared->session);
    });
}

void DeviceSession::deliver(std::function<void(DeviceSession&)> fn) {
    poster_->post([shared = shared_, generation = job_generation_, fn = std::move(fn)] {
        if (shared->session && shared->generation.load() == generation) fn(*shared->session);
    });
}

void DeviceSession::finish(std::function<void(DeviceSession&)> fn) {
    deliver([fn = std::move(fn)](DeviceSession& session) {
        session.state_finished();
        fn(session);
    });
}

void DeviceSession::state_finished() {
    if (front_finished_ || pending_.empty()) return;
    front_finished_ = true;
    update_state();
}

bool DeviceSession::submit(State kind, std::function<void()> run) {
    if (!worker_started_ || refusing_ || shut_down_) return false;
    pending_.push_back(kind);
    ++*pending_count_;
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(Job{kind, std::move(run)});
    }
    queue_cv_.notify_one();
    update_state();
    return true;
}

void DeviceSession::worker_loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(queue_mutex_);
            queue_cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (queue_.empty()) return;  // quit, and nothing left
            job = std::move(queue_.front());
            queue_.pop_front();
            // Under the lock that a stop takes: a stop either drops this job or stops it.
            link_.clear_stop();
            job_generation_ = shared_->generation.load();
        }
        try {
            job.run();
        } catch (const std::exception& e) {
            // Operations catch their own failures; this only keeps a stray one from ending the
            // program.
            log_.log(std::string("Worker error: ") + e.what());
        } catch (...) {
            log_.log("Worker error: unknown failure");
        }
        job = Job{};  // what the job held goes before its end is counted
        post([](DeviceSession& session) { session.operation_ended(); });
    }
}

void DeviceSession::operation_ended() {
    if (!pending_.empty()) pending_.pop_front();
    front_finished_ = false;
    --*pending_count_;
    update_state();
}

void DeviceSession::stop_and_close() {
    std::size_t dropped = 0;
    bool running = false;
    {
        std::lock_guard lock(queue_mutex_);
        dropped = queue_.size();
        queue_.clear();
        running = pending_.size() > dropped;
        link_.request_stop();
        ++shared_->generation;
    }
    for (std::size_t i = 0; i < dropped && !pending_.empty(); ++i) {
        pending_.pop_back();
        --*pending_count_;
    }
    if (!running || !submit(State::Disconnected, [this] { link_.close_serial_safely(); })) {
        // Nothing holds the port (or no worker runs): closing it here waits for nobody.
        link_.close_serial_safely();
    }
    update_state();
}

void DeviceSession::shutdown() {
    if (shut_down_) return;
    stop_and_close();
    shut_down_ = true;
    if (worker_started_) {
        {
            std::lock_guard lock(queue_mutex_);
            quit_ = true;
        }
        queue_cv_.notify_one();
        worker_.join();
        worker_started_ = false;
    }
    link_.close_serial_safely();
}

// --- Operations ---

bool DeviceSession::check_presence(State purpose) {
    return submit(purpose, [this, purpose] {
        const PresenceResult probe = probe_presence(link_);
        note_gone(probe.failure);
        const Presence presence = probe.presence;
        finish([purpose, presence](DeviceSession& session) {
            emit session.presence_checked(purpose, presence);
        });
    });
}

std::function<void(std::size_t, std::size_t)> DeviceSession::progress_of(State operation) {
    return [this, operation](std::size_t done, std::size_t total) {
        deliver([operation, done, total](DeviceSession& session) {
            emit session.progress(operation, done, total);
        });
    };
}

bool DeviceSession::read_settings() {
    return submit(State::ReadingSettings, [this, connection = connections_] {
        try {
            SettingsReadResult result =
                q47::read_all_settings(link_, progress_of(State::ReadingSettings));
            note_gone(result.failure);
            // The raw values are replaced whole on the UI thread, with the values shown.
            finish([result = std::move(result), connection](DeviceSession& session) {
                session.last_read_raw_.replace(result.bytes);
                emit session.settings_read(result, connection == session.connections_);
            });
        } catch (const std::exception& e) {
            note_gone(e);
            finish([failure = failure_of(e)](DeviceSession& session) {
                emit session.failed(State::ReadingSettings, failure);
            });
        }
    });
}

bool DeviceSession::write_settings(RawValues raw, SettingsReadResult held, std::string about) {
    // The run uses this table only, so edits made while it runs do not affect it.
    return submit(State::WritingSettings, [this, raw = std::move(raw), held = std::move(held),
                                           about = std::move(about)] {
        std::string kept;
        try {
            // The backup before the first write frame; one that cannot be kept stops the write.
            kept = keep_settings_backup(link_.connected_port_name().value_or(""),
                                        version_read_text(), held, about);
            const WriteSummary summary = q47::write_all_settings(
                link_, raw, last_read_raw_, nullptr, progress_of(State::WritingSettings));
            log_.log(BACKUP_KEPT_LOG + kept);
            finish([summary](DeviceSession& session) { emit session.settings_written(summary); });
        } catch (const std::exception& e) {
            note_gone(e);
            if (!kept.empty()) log_.log(BACKUP_KEPT_LOG + kept);
            finish([failure = failure_of(e)](DeviceSession& session) {
                emit session.failed(State::WritingSettings, failure);
            });
        }
    });
}

bool DeviceSession::read_version() {
    // In force-upload mode, or after a run that left the compass in its bootloader, the compass
    // may wait for the sync byte that also gives it the line speed: an application frame sent
    // first spoils that, so the caller does not ask, and neither does this. A readout still
    // waiting for its turn reads the same compass right after: another is not queued (switching
    // tabs during a long transfer would otherwise queue one readout per switch).
    if (compass_left_in_bootloader_ || waiting(State::ReadingVersion)) return false;
    return submit(State::ReadingVersion, [this] {
        try {
            FirmwareVersion version;
            {
                const std::lock_guard exchange(link_.port_mutex());
                version = q47::read_compass_firmware_version(link_);
                note_gone(version.failure);
            }
            set_version_read(version);
            finish([version](DeviceSession& session) { emit session.version_read(version); });
        } catch (const std::exception& e) {
            note_gone(e);
            finish([failure = failure_of(e)](DeviceSession& session) {
                emit session.failed(State::ReadingVersion, failure);
            });
        }
    });
}

GpsUploadProgress DeviceSession::gps_upload_progress_reporter(double& started, bool& began) {
    return [this, &started, &began](std::size_t done, std::size_t total) {
        // The count starts once the compass has been read: that is when writing begins.
        if (done == 0) started = clock_->now();
        if (done > 0) began = true;
        const double elapsed = clock_->now() - started;
        deliver([done, total, elapsed](DeviceSession& session) {
            emit session.gps_upload_progress(done, total, elapsed);
        });
    };
}

bool DeviceSession::download_gps() {
    return submit(State::GpsDownload, [this] {
        try {
            const GpsImage image = q47::gps_download_from_compass(link_);
            // The new image reaches the UI thread whole.
            finish([image](DeviceSession& session) { emit session.gps_downloaded(image); });
        } catch (const std::exception& e) {
            note_gone(e);
            finish([failure = failure_of(e)](DeviceSession& session) {
                emit session.failed(State::GpsDownload, failure);
            });
        }
    });
}

bool DeviceSession::upload_gps(GpsImage image, const QString& path) {
    return submit(State::GpsUpload, [this, image, path = path.toStdString()] {
        bool began = false;
        try {
            double started = 0;
            const GpsUploadProgress progress = gps_upload_progress_reporter(started, began);
            std::optional<std::string> kept;
            GpsUploadOptions options;
            options.before_write =
                gps_backup_hook(link_.connected_port_name().value_or(""), version_read_text(),
                                BACKUP_OP_GPS_UPLOAD, path, kept);
            GpsUploadResult result;
            try {
                q47::gps_upload_file_to_compass(link_, image, path, progress, options, result);
            } catch (const std::exception&) {
                note_gone(result.failure);
                if (kept) log_.log(BACKUP_KEPT_LOG + *kept);
                throw;
            }
            note_gone(result.failure);
            if (kept) log_.log(BACKUP_KEPT_LOG + *kept);
            finish([image](DeviceSession& session) { emit session.gps_uploaded(image); });
        } catch (const std::exception& e) {
            note_gone(e);
            finish([failure = failure_of(e, began)](DeviceSession& session) {
                emit session.failed(State::GpsUpload, failure);
            });
        }
    });
}

bool DeviceSession::write_gps_slot(GpsImage copy, int slot) {
    // The worker writes from this copy, never from the window's image.
    return submit(State::GpsSlotWrite, [this, copy, slot] {
        bool began = false;
        try {
            const GpsUploadProgress progress = [&, shown = progress_of(State::GpsSlotWrite)](
                                                   std::size_t done, std::size_t total) {
                began = true;
                shown(done, total);
            };
            std::optional<std::string> kept;
            struct LogKept {  // after the write, however it ends
                Log& log;
                std::optional<std::string>& kept;
                ~LogKept() {
                    if (kept) log.log(BACKUP_KEPT_LOG + *kept);
                }
            } log_kept{log_, kept};
            try {
                const GpsBeforeWrite keep_backup =
                    gps_backup_hook(link_.connected_port_name().value_or(""),
                                    version_read_text(), BACKUP_OP_GPS_WRITE_SLOT,
                                    "GPS slot " + std::to_string(slot + 1), kept);
                // The backup is kept; the next frame is the slot's first write.
                const GpsSlotWriteResult written = q47::gps_write_selected_slot(
                    link_, copy, slot, progress, [&](const GpsAreaHeld& held) {
                        note_gone(held.failure);
                        keep_backup(held);
                        log_.log("GPS slot write started: slot " +
                                 std::string(slot < 9 ? "0" : "") + std::to_string(slot + 1));
                    });
                note_gone(written.failure);
            } catch (const CompassRefused& e) {
                // Bytes read back wrong: the window shows what the compass now holds, read
                // again, rather than what was meant to be written.
                std::optional<GpsImage> held;
                try {
                    held = q47::gps_download_from_compass(link_);
                } catch (const std::exception& again) {
                    note_gone(again);
                }
                finish([slot, held, message = QString::fromStdString(e.what())](
                            DeviceSession& session) {
                    emit session.gps_slot_not_written(slot, held, message);
                });
                return;
            }
            finish([slot, copy](DeviceSession& session) {
                emit session.gps_slot_written(slot, copy);
            });
        } catch (const std::exception& e) {
            note_gone(e);
            DeviceFailure failure = failure_of(e, began);
            failure.slot = slot;
            finish([failure](DeviceSession& session) {
                emit session.failed(State::GpsSlotWrite, failure);
            });
        }
    });
}

namespace {

// What a firmware update changed of what its backup holds, for the question after the run.
struct FirmwareDataChange {
    LoadedBackup backup;
    BackupDifference difference;
    SettingsReadResult settings_after;
};

}  // namespace

bool DeviceSession::update_firmware(Bytes image, bool force, int force_baud, std::string about) {
    return submit(State::FirmwareUpdate, [this, image = std::move(image), force, force_baud,
                                          about = std::move(about)] {
        FirmwareUpdateEvents events;
        events.started = [this] {
            deliver([](DeviceSession& session) { emit session.firmware_started(); });
        };
        // Status texts: the run has logged those that are logged; the window only shows them.
        auto show_status = [this](const std::string& text) {
            deliver([text = QString::fromStdString(text)](DeviceSession& session) {
                emit session.firmware_status(text);
            });
        };
        events.post_status = show_status;
        events.update_status = show_status;
        events.upload_progress = [this](int percent) {
            deliver([percent](DeviceSession& session) {
                emit session.firmware_upload_progress(percent);
            });
        };
        events.transfer_progress = [this](FirmwarePhase phase, std::size_t done, std::size_t) {
            if (phase != FirmwarePhase::program || done != 0) return;
            deliver([](DeviceSession& session) { emit session.firmware_writing(); });
        };
        events.verify_progress = [this](int percent) {
            deliver([percent](DeviceSession& session) {
                emit session.firmware_verify_progress(percent);
            });
        };
        events.reconnected = [this](const std::string& port) {
            // The same words as Connect's, so the header reads alike whichever made the connection.
            deliver([text = QStringLiteral("Connected to ") + QString::fromStdString(port)](
                        DeviceSession& session) { emit session.header_status(text); });
        };
        events.compass_version = [this](const std::optional<FirmwareVersion>& version) {
            set_version_read(version.value_or(FirmwareVersion{}));
            deliver([version](DeviceSession& session) {
                emit session.firmware_compass_version(version);
            });
        };
        events.succeeded = [this] {
            deliver([](DeviceSession& session) {
                session.compass_left_in_bootloader_ = false;
                emit session.firmware_succeeded();
            });
        };
        // Whether the failed run left the compass to a force upload: its restore asks nothing.
        bool left_in_bootloader = false;
        // A device that went during the run, where the run goes on past it, and where it ends
        // the run (before the run's failure is shown).
        events.device_gone = [this](const PortFailure& gone) { note_gone(gone); };
        events.failed = [this, &left_in_bootloader](const FirmwareRunFailure& failure) {
            note_gone(failure.device_gone);
            left_in_bootloader = failure.left_in_bootloader;
            deliver([failure](DeviceSession& session) {
                session.compass_left_in_bootloader_ = failure.left_in_bootloader;
                emit session.firmware_failed(failure);
            });
        };
        events.restored_after_failure = [this, &left_in_bootloader](bool answered) {
            deliver([answered, left = left_in_bootloader](DeviceSession& session) {
                emit session.firmware_restored(answered, left);
            });
        };
        // The run reports its own ending, success or failure, through the events. In the normal
        // mode it keeps a backup of the compass before the reset (one that cannot be kept ends
        // the run with nothing sent) and compares the compass with it after the update.
        const FirmwareUpdateWithBackup run = run_window_firmware_update(
            link_, image, force, force_baud, events, link_.connected_port_name().value_or(""),
            about);
        std::optional<FirmwareDataChange> change;
        if (run.changed() && run.backup && run.settings_after) {
            const DifferingParts parts = differing_parts(*run.changes);
            change = FirmwareDataChange{
                *run.backup,
                BackupDifference{parts.settings, parts.gps, QString::fromStdString(parts.text)},
                *run.settings_after};
        }
        finish([change = std::move(change)](DeviceSession& session) {
            emit session.firmware_ended();
            if (change)
                emit session.firmware_data_changed(change->backup, change->difference,
                                                   change->settings_after);
        });
    });
}

}  // namespace q47
