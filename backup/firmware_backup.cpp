// The firmware update with its backup before and its comparison after.
#include "backup/firmware_backup.h"

#include <algorithm>
#include <exception>

#include "firmware/bootloader.h"
#include "firmware/bootloader_entry.h"
#include "firmware/event_calls.h"
#include "firmware/firmware_update.h"
#include "gps/gps_transfers.h"
#include "link/error.h"
#include "link/port_errors.h"
#include "link/protocol.h"

namespace q47 {

GpsAreaHeld read_gps_area_held(Link& link) {
    std::optional<GpsImage> dumped;
    try {
        dumped = gps_download_from_compass(link);
    } catch (const CompassRefused& e) {
        link.log("The compass's GPS area could not be dumped (" + std::string(e.what()) +
                 "); reading it byte by byte");
    }
    return gps_area_held(link, dumped);
}

namespace {

// Whether the compass's application answers its probe, as the presence check asks. A compass
// that refuses the probe's bytes with nothing but the bootloader's NACK is waiting in its
// bootloader, synchronised by an earlier run: that fails with CompassInBootloader, as the reset
// request would have found, so only the force path is advised. A stop request and a port that is
// gone end the check with their own failure.
bool application_answers(Link& link) {
    constexpr int attempts = 2;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        Bytes reply;
        try {
            reply = raw_command(link, probe_frame(), PRESENCE_DEADLINE);
        } catch (const Stopped&) {
            throw;
        } catch (const PortGone&) {
            throw;
        } catch (const std::exception&) {
            // A failed exchange counts as a try without an answer.
        }
        if (find_packet_value(reply)) return true;
        if (!reply.empty() && std::all_of(reply.begin(), reply.end(),
                                          [](std::uint8_t b) { return b == BOOTLOADER_NACK; }))
            throw CompassInBootloader();
        link.clock().sleep(PRESENCE_RETRY_PAUSE);
    }
    return false;
}

// Reads what the compass holds and keeps it; fails with BackupFailed when it cannot.
void keep_backup(Link& link, const FirmwareUpdateEvents& events,
                 const FirmwareBackupOptions& options, FirmwareUpdateWithBackup& result) {
    detail::update_status(link, events, FIRMWARE_BACKUP_STATUS);
    // A compass that does not answer would cost every read its time-out, the GPS area's 641 of
    // them; one that is waiting in its bootloader must get as little as possible.
    if (!application_answers(link)) throw BackupFailed(FIRMWARE_BACKUP_NO_ANSWER);
    BackupContents contents;
    contents.operation = BACKUP_OP_FIRMWARE_UPDATE;
    contents.port = options.port;
    contents.about_to_write = options.about_to_write;
    const FirmwareVersion version = read_compass_firmware_version(link);
    detail::note_if_gone(events, version.failure);
    contents.firmware_version = version.text();
    const SettingsReadResult settings = read_settings_for_backup(link);
    detail::note_if_gone(events, settings.failure);
    result.unanswered = add_settings_to_backup(contents, settings);
    const GpsAreaHeld held = read_gps_area_held(link);
    detail::note_if_gone(events, held.failure);
    add_gps_to_backup(contents, held);
    const BackupInfo info = options.store->keep(contents);
    try {
        result.backup = options.store->load(info);
    } catch (const BackupFailed&) {
        throw;
    } catch (const std::exception& e) {
        throw BackupFailed(e.what());
    }
    link.log("Backup kept: " + info.path);
}

// Reads the compass after the update and compares it with the backup.
void compare_after(Link& link, const FirmwareUpdateEvents& events,
                   FirmwareUpdateWithBackup& result) {
    try {
        detail::update_status(link, events, FIRMWARE_COMPARE_STATUS);
        SettingsReadResult settings = read_settings_for_backup(link);
        detail::note_if_gone(events, settings.failure);
        const GpsAreaHeld held = read_gps_area_held(link);
        detail::note_if_gone(events, held.failure);
        if (!held.image) {
            result.compare_problem = held.problem;
        } else {
            result.changes = restore_changes(*result.backup, &settings, &*held.image);
            result.settings_after = std::move(settings);
            result.gps_after = held.image;
        }
    } catch (const std::exception& e) {
        detail::note_if_gone(events, e);
        result.compare_problem = e.what();
    }
    if (!result.compare_problem.empty())
        link.log("The compass could not be compared with the backup: " + result.compare_problem);
    else
        link.log("After the update: " + result.changes->text());
}

}  // namespace

FirmwareUpdateWithBackup run_firmware_update_with_backup(Link& link, const Bytes& image,
                                                         bool force_upload, int force_baudrate,
                                                         const FirmwareUpdateEvents& events,
                                                         const FirmwareBackupOptions& options) {
    FirmwareUpdateWithBackup result;
    FirmwareRunHooks hooks;
    if (options.store) {
        hooks.before_entry = [&] {
            if (force_upload) {
                link.log(NO_BACKUP_IN_BOOTLOADER);
                return;
            }
            try {
                keep_backup(link, events, options, result);
            } catch (const BackupFailed&) {
                result.backup_failed = true;
                throw;
            }
        };
        hooks.after_update = [&] {
            if (result.backup) compare_after(link, events, result);
        };
    }
    result.failure = run_firmware_update(link, image, force_upload, force_baudrate, events, hooks);
    // A comparison whose update did not end well compares nothing the caller may act on.
    if (result.failure) {
        result.changes.reset();
        result.settings_after.reset();
        result.gps_after.reset();
    }
    return result;
}

}  // namespace q47
