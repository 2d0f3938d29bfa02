// The CLI's backups before writes and its backup commands, on the core's store.
#include "cli/backup_commands.h"

#include "backup/backup_location.h"
#include "backup/backup_restore.h"
#include "cli/gps_commands.h"
#include "cli/json_output.h"
#include "link/protocol.h"
#include "settings/settings_io.h"
#include "settings/settings_map.h"

namespace q47::cli {

namespace {

// Gives the catch blocks here one way to turn a BackupFailed from the store into a command failure
// that ends with EXIT_ERROR and keeps the store's own message.
CommandFailure backup_failure(const std::string& message) {
    return CommandFailure(EXIT_ERROR, message);
}

// Talks to the compass, so the link must be usable by now. A failed read does not throw here: the
// failure goes to note_failure, and whatever text() gives is used.
std::string firmware_version_text(CommandRun& run, Link& link) {
    const FirmwareVersion version = read_compass_firmware_version(link);
    note_failure(run.went_past(), version.failure);
    return version.text();
}

// Keeps the backup and records its folder in the run; a store that fails stops the write.
void keep(CommandRun& run, const BackupContents& contents) {
    try {
        const BackupInfo info = cli_backup_store(run).keep(contents);
        // Reached only when the store's keep has returned, so backup_folders never names a folder
        // whose backup failed.
        run.backup_folders.push_back(info.path);
    } catch (const BackupFailed& e) {
        throw backup_failure(e.what());
    }
}

// Fills in what describes the backup, not its data; the caller adds settings or GPS locations
// before keeping it. Building it already costs an exchange on the link, for the firmware version.
BackupContents contents_for(CommandRun& run, Link& link, const std::string& operation,
                            const std::string& about_to_write) {
    BackupContents contents;
    contents.operation = operation;
    contents.port = run.args.port;
    contents.firmware_version = firmware_version_text(run, link);
    contents.about_to_write = about_to_write;
    return contents;
}

// The keys a list of assignments may change: those not left alone with N/A.
std::vector<std::string> keys_written(const std::vector<Assignment>& assignments) {
    // Keeps the order of the assignments, and a key assigned twice appears twice.
    std::vector<std::string> keys;
    for (const auto& a : assignments)
        if (!leaves_setting_alone(a.key, a.text)) keys.push_back(a.key);
    return keys;
}

// Joins the keys with commas: brightness and volume give "does not hold brightness, volume: the
// compass...". The callers check that the list is not empty, as an empty one would leave a warning
// that names nothing.
std::string unanswered_warning(const std::vector<std::string>& keys) {
    std::string names;
    for (const auto& key : keys) names += (names.empty() ? "" : ", ") + key;
    return "warning: the backup does not hold " + names + ": the compass did not answer for them";
}

// Reads every setting for a backup, refuses a write whose settings got no answer, and adds the
// settings to the contents; the keys that got no answer become a warning for the user.
void add_settings(CommandRun& run, Link& link, BackupContents& contents,
                  const std::vector<Assignment>& assignments) {
    const SettingsReadResult read = read_settings_for_backup(link);
    note_failure(run.went_past(), read.failure);
    try {
        // Must come before anything is added or kept. Only the keys about to be written can stop
        // the command here; a setting that got no answer but is not being changed merely ends up
        // in the warning below.
        require_settings_kept(read, keys_written(assignments));
        const auto unanswered = add_settings_to_backup(contents, read);
        if (!unanswered.empty()) run.backup_warnings.push_back(unanswered_warning(unanswered));
    } catch (const BackupFailed& e) {
        throw backup_failure(e.what());
    }
}

// Pads for display: 7 gives "07" and 12 stays "12". Meant for numbers that are not negative.
std::string two_digits(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// The slot here counts from 0, while the slot numbers shown to the user count from 1, so callers
// subtract one.
std::string slot_text(const GpsImage& image, int slot) {
    const auto [lat, lon] = get_slot_lat_lon(image, slot);
    return format_gps_coordinate(lat) + " " + format_gps_coordinate(lon) + " " +
           decode_gps_name(image, slot);
}

LoadedBackup load_backup(const CommandRun& run) {
    const BackupStore store = cli_backup_store(run);
    try {
        // An id that fits more than one backup is the user's to make clearer, so it ends with
        // EXIT_USAGE; one that fits none ends with EXIT_ERROR. Failures to settle the directory
        // have already been converted in cli_backup_store.
        return store.load(store.find(run.args.backup_id));
    } catch (const BackupAmbiguous& e) {
        throw CommandFailure(EXIT_USAGE, e.what());
    } catch (const BackupNotFound& e) {
        throw CommandFailure(EXIT_ERROR, e.what());
    }
}

void require_compass(CommandRun& run, Link& link) {
    const PresenceResult probe = probe_presence(link);
    // Noted before the presence is judged, so that the failure is passed on even when the throw
    // below ends the command.
    note_failure(run.went_past(), probe.failure);
    if (probe.presence != Presence::answered)
        throw CommandFailure(EXIT_NEGATIVE, COMPASS_NOT_RESPONDING);
}

// One line per difference between the backup and the compass ("brightness: backup 80%, compass
// 60%", "GPS slot 02: backup ..., compass ..."), then the summary.
std::string difference_lines(const LoadedBackup& backup, const SettingsReadResult* settings,
                             const GpsImage* gps, const RestoreChanges& changes) {
    // A null settings or gps means that part was not read from the compass, and its lines are left
    // out. For a part that is given, the backup must hold it too, because its values are taken
    // without a check.
    std::string out;
    if (settings) {
        // A copy of the displayed values, so that the settings without an answer can be marked in
        // it. Without the marks, shown[key] would print an empty text for a key that is missing.
        DisplayedValues shown = displayed_from_read(*settings);
        for (const auto& [key, byte] : settings->bytes)
            if (!byte) shown[key] = "(no answer)";
        if (!settings->startup_text_complete) shown[STARTUP_TEXT_KEY] = "(no answer)";
        for (const auto& key : changes.settings)
            out += key + ": backup " + backup.settings->at(key) + ", compass " + shown[key] + "\n";
    }
    if (gps) {
        // The numbers in changes.slots count from 1: slot 2 is printed as "02" and read from both
        // images at index 1.
        for (int slot : changes.slots)
            out += "GPS slot " + two_digits(slot) + ": backup " + slot_text(*backup.gps, slot - 1) +
                   ", compass " + slot_text(*gps, slot - 1) + "\n";
        // The check byte gets its own line only when no slot differs; otherwise the slot lines
        // stand for the GPS difference.
        if (changes.check_byte && changes.slots.empty())
            out += "GPS check byte: backup 0x" + hex2((*backup.gps)[GPS_CHECK_INDEX]) +
                   ", compass 0x" + hex2((*gps)[GPS_CHECK_INDEX]) + "\n";
    }
    return out + changes.text() + "\n";
}

// Puts the parts of the backup back on the compass (restore_backup), keeping a backup of what it
// holds first unless --no-backup: the GPS locations as gps upload writes them, then the settings
// as settings import does, with their output and exit code. went_past: as for the commands.
Outcome restore_parts_of(CommandRun& run, Link& link, const LoadedBackup& backup,
                         const RestoreParts& parts, WentPast* went_past) {
    // Both writers below capture this by reference and build it up between them, so they may only
    // be called while this function is running, which holds for the restore_backup call.
    Outcome outcome;
    RestoreWriters writers;
    writers.upload_gps = [&](const GpsImage& image, const GpsBeforeWrite& before_write) {
        GpsUploadOptions options;
        options.before_write = before_write;
        GpsUploadProgress progress;
        if (run.context.err_is_terminal)
            progress = [&run](std::size_t done, std::size_t total) {
                run.progress.transfer("", done, total);
            };
        // Assigns the whole outcome instead of adding to it, so the GPS upload has to run before
        // the settings are written or their output would be lost. The returned bool tells
        // restore_backup whether the upload ended with EXIT_OK.
        outcome =
            run_gps_upload(link, "backup " + backup.info.id, image, progress, options, went_past);
        return outcome.exit_code == EXIT_OK;
    };
    // Adds its output after that of the GPS upload, but its exit code replaces the upload's.
    writers.write_settings = [&](const DisplayedValues& settings) {
        std::vector<Assignment> assignments;
        for (const auto& [key, text] : settings) assignments.push_back({key, text});
        Outcome written;
        try {
            written = run_settings_set(link, assignments, {}, went_past);
        } catch (const CommandFailure& e) {
            // The exception skips the return of outcome, so the output of a GPS upload that
            // already happened is put in front of what the failed settings write had done.
            throw e.with_done(outcome.out + e.done());
        }
        outcome.out += written.out;
        outcome.err += written.err;
        outcome.exit_code = written.exit_code;
    };
    // Stays empty with --no-backup, which is how restore_backup learns that nothing is to be kept.
    KeepBackup keep_backup;
    if (!run.args.no_backup)
        keep_backup = [&run](const BackupContents& contents) { keep(run, contents); };
    std::vector<std::string> unanswered;
    try {
        unanswered =
            restore_backup(link, backup, parts, run.args.port, keep_backup, writers, went_past);
    } catch (const BackupFailed& e) {
        throw backup_failure(e.what());
    }
    if (!unanswered.empty()) run.backup_warnings.push_back(unanswered_warning(unanswered));
    return outcome;
}

// A word as a POSIX shell takes it: as it is when it holds nothing the shell would split or
// expand, else in single quotes.
std::string shell_word(const std::string& word) {
    // An empty word counts as not plain: unquoted it would vanish from the command line, so it
    // becomes ''.
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_-+=.,/:@%") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so each one closes the quotes, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

// The directory given on the command line wins, and the platform's default is then not even looked
// up. Otherwise it is worked out from the environment, using the run's own lookup when it has one
// and that of the process when not.
BackupStore cli_backup_store(const CommandRun& run) {
    std::string directory;
    if (run.args.backup_dir) {
        directory = *run.args.backup_dir;
    } else {
        try {
            directory = backup_directory(this_backup_platform(), run.context.environment
                                                                     ? run.context.environment
                                                                     : process_environment);
        } catch (const BackupFailed& e) {
            throw backup_failure(e.what());
        }
    }
    return BackupStore(directory, run.context.wall_time);
}

// Gives the assignments as one line, such as "brightness=80% volume=3", in their order and without
// quoting.
std::string about_settings_set(const std::vector<Assignment>& assignments) {
    std::string text;
    for (const auto& a : assignments) text += (text.empty() ? "" : " ") + a.key + "=" + a.text;
    return text;
}

// Returns the step to run just before a settings write, or an empty function with --no-backup,
// which must be tested before it is called. Nothing is read or stored until the step runs.
std::function<void()> settings_backup(CommandRun& run, Link& link, const std::string& operation,
                                      const std::string& about_to_write,
                                      const std::vector<Assignment>& assignments) {
    if (run.args.no_backup) return {};
    // The run and the link are held by reference and must outlive the returned function; the texts
    // and assignments are copied, so the caller's may go.
    return [&run, &link, operation, about_to_write, assignments] {
        BackupContents contents = contents_for(run, link, operation, about_to_write);
        add_settings(run, link, contents, assignments);
        // Comes last, so a refusal in add_settings throws before anything is stored, and with it
        // stops the write.
        keep(run, contents);
    };
}

// The GPS counterpart of settings_backup, with the same lifetimes and the same empty result for
// --no-backup. It does not read the GPS area itself but keeps the one handed to it.
GpsBeforeWrite gps_backup(CommandRun& run, Link& link, const std::string& operation,
                          const std::string& about_to_write) {
    if (run.args.no_backup) return {};
    return [&run, &link, operation, about_to_write](const GpsAreaHeld& held) {
        BackupContents contents = contents_for(run, link, operation, about_to_write);
        try {
            add_gps_to_backup(contents, held);
        } catch (const BackupFailed& e) {
            throw backup_failure(e.what());
        }
        keep(run, contents);
    };
}

Outcome run_backup_list(const CommandRun& run) {
    const BackupStore store = cli_backup_store(run);
    if (run.args.json) {
        // A missing port or version is null in JSON, where the plain listing below prints "-" so
        // that its tab-separated columns stay in place.
        const auto text_or_null = [](const std::string& text) {
            return text.empty() ? Json(nullptr) : Json(text);
        };
        Json listed = Json::array();
        for (const BackupInfo& info : store.list())
            listed.push_back({{"id", info.id},
                              {"time", info.time},
                              {"operation", info.operation},
                              {"port", text_or_null(info.port)},
                              {"version", text_or_null(info.firmware_version)},
                              {"contents", info.contents_text()},
                              {"path", info.path}});
        return json_outcome(EXIT_OK, listed);
    }
    Outcome outcome;
    for (const BackupInfo& info : store.list()) {
        auto or_dash = [](const std::string& text) { return text.empty() ? "-" : text; };
        outcome.out += info.id + "\t" + info.time + "\t" + info.operation + "\t" +
                       or_dash(info.port) + "\t" + or_dash(info.firmware_version) + "\t" +
                       info.contents_text() + "\n";
    }
    return outcome;
}

Outcome run_backup_show(CommandRun& run) {
    const LoadedBackup backup = load_backup(run);
    Outcome outcome;
    outcome.out = "id: " + backup.info.id + "\n" + backup.about;
    if (!outcome.out.empty() && outcome.out.back() != '\n') outcome.out += "\n";
    if (backup.settings) {
        outcome.out += "settings:\n";
        // Goes through the known keys, not the backup's own map, so the output follows their order
        // and skips those the backup does not hold.
        for (const auto& key : all_setting_keys()) {
            const auto text = backup.settings->find(key);
            if (text != backup.settings->end()) outcome.out += key + ": " + text->second + "\n";
        }
    }
    if (backup.gps) outcome.out += "gps:\n" + gps_slot_lines(*backup.gps);
    // Without a port the backup alone is shown, and no compass is needed.
    if (run.args.port.empty()) return outcome;

    // What differs from the compass on the port.
    Link& link = run.open_port();
    require_compass(run, link);
    std::optional<SettingsReadResult> settings;
    if (backup.settings) {
        settings = read_all_settings(link);
        note_failure(run.went_past(), settings->failure);
    }
    std::optional<GpsImage> gps;
    if (backup.gps) {
        const GpsAreaHeld held = read_gps_area_held(link);
        note_failure(run.went_past(), held.failure);
        // A GPS area that could not be read ends the command, unlike single settings without an
        // answer, which are shown as "(no answer)".
        if (!held.image) throw CommandFailure(EXIT_NEGATIVE, held.problem);
        gps = held.image;
    }
    // Null stands for a part the backup does not hold, which was therefore not read from the
    // compass either.
    const RestoreChanges changes =
        restore_changes(backup, settings ? &*settings : nullptr, gps ? &*gps : nullptr);
    outcome.out +=
        "differences from the compass on " + run.args.port + ":\n" +
        difference_lines(backup, settings ? &*settings : nullptr, gps ? &*gps : nullptr, changes);
    return outcome;
}

Outcome run_backup_restore(CommandRun& run) {
    const Arguments& a = run.args;
    const LoadedBackup backup = load_backup(run);
    RestoreParts parts;
    try {
        // The first flag is for the settings, the second for the GPS locations, so each "only"
        // option switches off the other part: --gps-only gives {false, true}. This runs before the
        // port is opened, so a missing part is reported without touching the compass.
        parts = restore_parts(backup, RestoreParts{!a.gps_only, !a.settings_only});
    } catch (const BackupPartMissing& e) {
        throw CommandFailure(EXIT_ERROR, e.what());
    }

    Link& link = run.open_port();
    require_compass(run, link);
    return restore_parts_of(run, link, backup, parts, run.went_past());
}

std::string restore_command(const CommandRun& run, const std::string& id) {
    std::string command = "q47dpv-cli --port " + shell_word(run.args.port);
    // Repeated in the command because without it the restore would look for the id in the default
    // directory.
    if (run.args.backup_dir) command += " --backup-dir " + shell_word(*run.args.backup_dir);
    return command + " backup restore " + shell_word(id);
}

// Adds to the update's outcome what its backup has to say: nothing without a backup, a warning
// when the comparison failed, or else the differences and, if asked for, their restore.
Outcome report_update_backup(CommandRun& run, Link& link, const FirmwareUpdateWithBackup& result,
                             Outcome outcome) {
    if (!result.backup) return outcome;
    const LoadedBackup& backup = *result.backup;
    run.backup_folders.push_back(backup.info.path);
    if (!result.unanswered.empty())
        run.backup_warnings.push_back(unanswered_warning(result.unanswered));
    const std::string restore = restore_command(run, backup.info.id);
    if (!result.compare_problem.empty()) {
        outcome.err +=
            "warning: the compass could not be compared with the backup kept before "
            "the update: " +
            result.compare_problem + "\nTo put back what it held before the update: " + restore +
            "\n";
        // The restore that was asked for cannot be done without a comparison, so the command must
        // not end as a success; the warning gives the command to run by hand.
        if (run.args.restore_after) outcome.exit_code = EXIT_NEGATIVE;
        return outcome;
    }
    if (!result.changed()) return outcome;
    const RestoreChanges& changes = *result.changes;
    outcome.out +=
        "The update changed the compass's settings or GPS locations:\n" +
        difference_lines(backup, result.settings_after ? &*result.settings_after : nullptr,
                         result.gps_after ? &*result.gps_after : nullptr, changes);
    if (!run.args.restore_after) {
        outcome.out += "To put back the ones it held before the update: " + restore + "\n";
        return outcome;
    }
    // Only the parts that differ are written again.
    const RestoreParts parts{!changes.settings.empty(),
                             !changes.slots.empty() || changes.check_byte};
    outcome.out +=
        "Putting back the ones it held before the update (backup " + backup.info.id + "):\n";
    Outcome restored;
    try {
        // The update owns its port and judges its own exchanges, the restore after it too.
        restored = restore_parts_of(run, link, backup, parts, nullptr);
    } catch (const CommandFailure& e) {
        throw e.with_done(outcome.out + e.done());
    } catch (const std::exception& e) {
        // The update's lines come first all the same.
        throw CommandFailure(EXIT_ERROR, e.what()).with_done(outcome.out);
    }
    outcome.out += restored.out;
    outcome.err += restored.err;
    // Once a restore has run, its exit code stands for the whole command in place of the update's.
    outcome.exit_code = restored.exit_code;
    return outcome;
}

}  // namespace q47::cli
