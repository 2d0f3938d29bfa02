// The backup store's folder from the environment, for each platform.
#include "backup/backup_location.h"

#include <cstdlib>

#include "backup/backup_store.h"
#ifdef _WIN32
#include "link/win32_text.h"
#endif

namespace q47 {

namespace {

// Picks the backup folder by taking the first usable source in a fixed order: the override
// variable, then the platform's own variable, and on POSIX a path under HOME last. Variables are
// read through a function argument, so any platform's rule can be run on any machine;
// default_backup_directory ties it to the real platform and environment. A variable set to an
// empty value counts as unset. The result is only a string: no folder is looked for or created
// here.
std::optional<std::string> non_empty(const EnvironmentLookup& environment, const char* name) {
    auto value = environment(name);
    if (value && value->empty()) value.reset();
    return value;
}

std::string home(const EnvironmentLookup& environment) {
    const auto value = non_empty(environment, "HOME");
    if (!value)
        throw BackupFailed("HOME is not set, so there is no folder for backups (give one with " +
                           std::string(BACKUP_DIR_VARIABLE) + " or --backup-dir)");
    return *value;
}

}  // namespace

BackupPlatform this_backup_platform() {
#if defined(_WIN32)
    return BackupPlatform::windows;
#elif defined(__APPLE__)
    return BackupPlatform::macos;
#else
    return BackupPlatform::posix;
#endif
}

std::optional<std::string> process_environment(const std::string& name) {
#ifdef _WIN32
    // The wide environment, so that a folder name outside the ANSI code page survives.
    const wchar_t* value = _wgetenv(widen(name).c_str());
    if (value == nullptr) return std::nullopt;
    return narrow(value);
#else
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
#endif
}

std::string backup_directory(BackupPlatform platform, const EnvironmentLookup& environment) {
    // The override is returned as given, with no program subfolder added: /data/b stays /data/b.
    if (const auto dir = non_empty(environment, BACKUP_DIR_VARIABLE)) return *dir;
    switch (platform) {
        case BackupPlatform::windows: {
            const auto appdata = non_empty(environment, "APPDATA");
            if (!appdata)
                throw BackupFailed(
                    "APPDATA is not set, so there is no folder for backups (give one with " +
                    std::string(BACKUP_DIR_VARIABLE) + " or --backup-dir)");
            return *appdata + "\\q47dpv\\backups";
        }
        case BackupPlatform::macos:
            return home(environment) + "/Library/Application Support/q47dpv/backups";
        case BackupPlatform::posix:
            break;
    }
    const auto xdg = non_empty(environment, "XDG_DATA_HOME");
    // front() needs a non-empty string, which non_empty guarantees. With XDG_DATA_HOME=data and
    // HOME=/home/u the result is /home/u/.local/share/q47dpv/backups.
    if (xdg && xdg->front() == '/') return *xdg + "/q47dpv/backups";
    return home(environment) + "/.local/share/q47dpv/backups";
}

std::string default_backup_directory() {
    return backup_directory(this_backup_platform(), process_environment);
}

}  // namespace q47
