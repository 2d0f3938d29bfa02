// The backup store: what the compass held before each write, kept in the user's data folder so
// that nothing the diver had is lost and putting it back is one step. The window and the CLI share
// it; no toolkit is involved.
//
// One folder per backup, named by local time and operation ("2026-12-16_14-03-22_gps-upload",
// "_2", "_3" after it for further backups in the same second), readable by the user alone
// (folder 0700, files 0600 on POSIX), holding in the project's own formats:
//   settings.q47s  the settings as read (settings/settings_file.h; N/A where the compass holds a
//                  code without a name or did not answer)
//   gps.q4g        the 641-byte GPS area as read, its check byte the byte stored at 896
//   about.txt      "key: value" lines: time, operation, port, firmware, contents, about to write,
//                  and notes
// A backup is written into a hidden folder (".partial-...") and renamed to its name only when
// every file is on the disk, so a crash never leaves a folder that looks complete; unfinished
// folders older than PARTIAL_BACKUP_AGE are removed by the next backup. After a new backup is
// complete the oldest ones past BACKUPS_KEPT are removed.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gps/gps_image.h"
#include "link/error.h"
#include "settings/settings_map.h"

namespace q47 {

inline constexpr std::size_t BACKUPS_KEPT = 200;
// An unfinished folder this old (seconds) belongs to no backup still being written: a backup is
// written in well under a second once the compass has been read.
inline constexpr double PARTIAL_BACKUP_AGE = 600.0;
inline constexpr const char* BACKUP_SETTINGS_FILE = "settings.q47s";
inline constexpr const char* BACKUP_GPS_FILE = "gps.q4g";
inline constexpr const char* BACKUP_ABOUT_FILE = "about.txt";
inline constexpr const char* BACKUP_PARTIAL_PREFIX = ".partial-";

// The operations a backup is made for (the last part of its folder's name).
inline constexpr const char* BACKUP_OP_SETTINGS_SET = "settings-set";
inline constexpr const char* BACKUP_OP_SETTINGS_IMPORT = "settings-import";
inline constexpr const char* BACKUP_OP_SAVE_ALL = "save-all";
inline constexpr const char* BACKUP_OP_GPS_UPLOAD = "gps-upload";
inline constexpr const char* BACKUP_OP_GPS_WRITE_SLOT = "gps-write-slot";
inline constexpr const char* BACKUP_OP_RESTORE = "backup-restore";
inline constexpr const char* BACKUP_OP_FIRMWARE_UPDATE = "firmware-update";

// A backup that could not be kept, which stops the write it was to precede:
// "Could not keep a backup: {reason}".
class BackupFailed : public Error {
  public:
    explicit BackupFailed(const std::string& reason)
        : Error("Could not keep a backup: " + reason), reason_(reason) {}
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

// No backup has the id, or a prefix of it ("No backup {id} in {folder}").
class BackupNotFound : public Error {
  public:
    using Error::Error;
};
// More than one backup starts with the prefix given ("Backup id {prefix} is ambiguous: ...").
class BackupAmbiguous : public Error {
  public:
    using Error::Error;
};

// What a backup keeps, handed to BackupStore::keep.
struct BackupContents {
    std::string operation;         // one of the BACKUP_OP_ names
    std::string port;              // the compass's port
    std::string firmware_version;  // "01.05", or "??.??" when the readout got no answer
    std::string about_to_write;    // the file or the values the write is about to send
    std::optional<std::string> settings_text;  // a settings file's text
    std::optional<GpsImage> gps;               // with the check byte stored at 896
    std::vector<std::string> notes;            // lines for about.txt ("note: ...")
};

// One backup in the store, as listed.
struct BackupInfo {
    std::string id;    // the folder's name
    std::string path;  // the folder
    std::string time;  // "2026-12-16 14:03:22", local time, from about.txt or else the name
    std::string operation;
    std::string port;              // "" when about.txt does not say
    std::string firmware_version;  // "" when about.txt does not say
    bool has_settings = false;
    bool has_gps = false;
    // "settings+gps", "settings", "gps" or "nothing".
    std::string contents_text() const;
};

// A backup's contents, read back.
struct LoadedBackup {
    BackupInfo info;
    std::string about;                        // the text of about.txt ("" when missing)
    std::optional<DisplayedValues> settings;  // the settings file's settings (N/A kept)
    std::optional<GpsImage> gps;
};

// The time a backup is named after; tests give their own.
using BackupTimeSource = std::function<std::time_t()>;

class BackupStore {
  public:
    // `directory` is the store's folder (backup_location.h); it is created with the first backup.
    explicit BackupStore(std::string directory, BackupTimeSource now = {});

    const std::string& directory() const { return directory_; }

    // Writes the backup and gives its entry. Fails with BackupFailed (the folder cannot be made
    // or written, a contents without settings and GPS data, a settings text or GPS image the
    // store cannot write); nothing is left behind then but, at worst, an unfinished folder that
    // the next backup removes. After the new backup is complete, unfinished folders older than
    // PARTIAL_BACKUP_AGE and the oldest complete backups past BACKUPS_KEPT are removed (best
    // effort: a folder that cannot be removed stays).
    BackupInfo keep(const BackupContents& contents);

    // The complete backups, newest first (by the time in their names, then their number within
    // the second). A store folder that does not exist yet holds none. Fails with Error when the
    // folder cannot be read.
    std::vector<BackupInfo> list() const;
    // The backup whose id is `id`, or else the one backup whose id starts with it. Fails with
    // BackupNotFound or BackupAmbiguous.
    BackupInfo find(const std::string& id) const;
    // Reads the backup's files. A file that is there but cannot be read or parsed fails with
    // Error naming it.
    LoadedBackup load(const BackupInfo& info) const;

  private:
    std::string directory_;
    BackupTimeSource now_;
};

// Whether the name is that of a complete backup's folder ("YYYY-MM-DD_HH-MM-SS_{operation}" with
// an optional "_{n}", n >= 2).
bool is_backup_name(const std::string& name);

}  // namespace q47
