// The device session's backup operations: reading the compass to say what putting a backup back
// would change, and the restore itself (the core's restore_backup: its own backup first, then the
// GPS area as a GPS upload writes it, then the settings as "Save all" writes them).
// First: the core's backup headers come before any Qt header (backup_keeping.h).
#include "app/backup_keeping.h"
#include "backup/backup_restore.h"
#include "backup/firmware_backup.h"

#include <optional>
#include <utility>

#include "app/device_session.h"
#include "gps/gps_transfers.h"
#include "link/error.h"
#include "link/protocol.h"

namespace q47 {

bool DeviceSession::compare_backup(LoadedBackup backup) {
    return submit(State::ComparingBackup, [this, backup = std::move(backup)] {
        try {
            const PresenceResult probe = probe_presence(link_);
            note_gone(probe.failure);
            if (probe.presence != Presence::answered) throw Error("Compass not responding");
            SettingsReadResult settings;
            if (backup.settings) {
                settings = q47::read_all_settings(link_);
                note_gone(settings.failure);
            }
            std::optional<GpsImage> gps;
            if (backup.gps) {
                const GpsAreaHeld held = read_gps_area_held(link_);
                note_gone(held.failure);
                if (!held.image) throw Error(held.problem);
                gps = held.image;
            }
            const RestoreChanges changes = restore_changes(
                backup, backup.settings ? &settings : nullptr, gps ? &*gps : nullptr);
            const DifferingParts parts = differing_parts(changes);
            const BackupDifference difference{parts.settings, parts.gps,
                                              QString::fromStdString(parts.text)};
            finish([backup, difference, settings](DeviceSession& session) {
                emit session.backup_compared(backup, difference, settings);
            });
        } catch (const std::exception& e) {
            note_gone(e);
            finish([failure = failure_of(e)](DeviceSession& session) {
                emit session.failed(State::ComparingBackup, failure);
            });
        }
    });
}

bool DeviceSession::restore_backup(LoadedBackup backup, bool settings, bool gps,
                                   SettingsReadResult compass) {
    return submit(State::RestoringBackup, [this, backup = std::move(backup), settings, gps,
                                           compass = std::move(compass)] {
        std::optional<std::string> kept;
        bool began = false;
        // The first failure of the restore's own reads for its backup, as they happen.
        std::optional<PortFailure> read_failure;
        try {
            const RestoreParts parts = restore_parts(backup, RestoreParts{settings, gps});
            std::optional<WriteSummary> summary;
            std::optional<GpsImage> uploaded;
            RestoreWriters writers;
            writers.upload_gps = [&](const GpsImage& image, const GpsBeforeWrite& before_write) {
                double started = 0;
                const GpsUploadProgress progress = gps_upload_progress_reporter(started, began);
                GpsUploadOptions options;
                options.before_write = [&](const GpsAreaHeld& held) {
                    note_gone(held.failure);
                    if (before_write) before_write(held);
                };
                GpsUploadResult result;
                struct NoteGone {  // however the upload ends
                    DeviceSession& session;
                    const GpsUploadResult& result;
                    ~NoteGone() { session.note_gone(result.failure); }
                } note{*this, result};
                q47::gps_upload_file_to_compass(link_, image, "backup " + backup.info.id, progress,
                                                options, result);
                uploaded = image;
                return true;
            };
            writers.write_settings = [&](const DisplayedValues& values) {
                // As "Save all" writes: a setting that holds the backup's value already is
                // unchanged, judged against the compass as read just before the question.
                const RawValues raw = restore_raw_values(values, compass);
                LastReadRaw held;
                held.replace(compass.bytes);
                began = true;
                summary = q47::write_all_settings(link_, raw, held);
            };
            const KeepBackup keep = [&](const BackupContents& contents) {
                kept = window_backup_store().keep(contents).path;
            };
            q47::restore_backup(link_, backup, parts, link_.connected_port_name().value_or(""),
                                keep, writers, &read_failure);
            note_gone(read_failure);
            if (kept) log_.log(BACKUP_KEPT_LOG + *kept);
            finish([backup, summary, uploaded](DeviceSession& session) {
                emit session.backup_restored(backup, summary, uploaded);
            });
        } catch (const std::exception& e) {
            note_gone(read_failure);
            note_gone(e);
            if (kept) log_.log(BACKUP_KEPT_LOG + *kept);
            finish([failure = failure_of(e, began)](DeviceSession& session) {
                emit session.failed(State::RestoringBackup, failure);
            });
        }
    });
}

}  // namespace q47
