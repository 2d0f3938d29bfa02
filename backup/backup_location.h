// Where the backup store lives: the user's data folder, computed without a toolkit the same way
// for the window and the CLI. Q47DPV_BACKUP_DIR overrides it (the CLI's --backup-dir overrides
// both).
//   Linux and other POSIX: $XDG_DATA_HOME/q47dpv/backups, by default ~/.local/share/q47dpv/backups
//   Windows:               %APPDATA%\q47dpv\backups
//   macOS:                 ~/Library/Application Support/q47dpv/backups
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace q47 {

inline constexpr const char* BACKUP_DIR_VARIABLE = "Q47DPV_BACKUP_DIR";

enum class BackupPlatform { posix, windows, macos };

// The platform this program was built for.
BackupPlatform this_backup_platform();

// An environment variable's value (UTF-8), or none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
// The process's environment.
std::optional<std::string> process_environment(const std::string& name);

// The store's folder for the platform and environment: Q47DPV_BACKUP_DIR when it is set and not
// empty, else the platform's data folder. An XDG_DATA_HOME that is empty or not absolute is
// ignored, as the XDG rules say. Fails with BackupFailed when the folder it needs (HOME, APPDATA)
// is not set.
std::string backup_directory(BackupPlatform platform, const EnvironmentLookup& environment);
// The same for this program: this platform, the process's environment.
std::string default_backup_directory();

}  // namespace q47
