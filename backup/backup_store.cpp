// The backup store's folders and files: names from local time, writing into an unfinished folder
// that is renamed when complete, listing, ids by prefix, reading back, and keeping the newest.
#include "backup/backup_store.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

#include "gps/gps_file.h"
#include "link/bytes.h"
#include "link/file_io.h"
#include "link/file_io_os.h"
#include "settings/settings_file.h"

namespace q47 {

namespace fs = std::filesystem;

namespace {

// Stores each backup as a folder whose name carries its time, operation and number, so listing and
// ordering need no index file. keep fills a hidden folder, renames it to the next free name,
// prunes old entries and returns the new one through find; find works on list, and load reads the
// files of an entry that list or find gave. parse_backup_name is the single judge of what counts
// as a backup, so writing and listing agree on the names. The folder on disk is the only shared
// state, and other processes may change it at any moment, which is why names are claimed by rename
// and retried.
constexpr unsigned PRIVATE_FILE_MODE = 0600;
constexpr std::size_t STAMP_LENGTH = 19;  // "2026-12-16_14-03-22"
constexpr std::size_t ABOUT_MAX_SIZE = 64 * 1024;

// Paths are UTF-8 throughout the project; std::filesystem takes them as such only from char8_t.
fs::path fs_path(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string join(const std::string& directory, const std::string& name) {
    return utf8_of(fs_path(directory) / fs_path(name));
}

// "{system's text}: '{path}'", as the file functions say it.
std::string os_reason(const std::error_code& ec, const std::string& path) {
    return ec.message() + ": '" + path + "'";
}

std::tm local_time(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

std::string formatted(const std::tm& tm, const char* format) {
    char text[64];
    // strftime returns 0 when the text does not fit, which gives an empty string.
    const std::size_t n = std::strftime(text, sizeof text, format, &tm);
    return std::string(text, n);
}

// A value on one line of about.txt: line breaks and other control characters become spaces.
std::string one_line(std::string text) {
    // Without this, a port text holding a line break could start a line of its own in about.txt
    // and be read back as another field. Bytes from 0x80 up are kept, so UTF-8 text survives; the
    // cast stops them from comparing as negative.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

bool all_digits(const std::string& text, std::size_t from, std::size_t count) {
    // The bounds test lets callers ask about fixed positions without checking the length first.
    if (from + count > text.size()) return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// A backup folder's name taken apart: its time stamp, operation and number within the second
// (1 for the first, which has no number in its name).
struct BackupName {
    std::string stamp;
    std::string operation;
    unsigned number = 1;
};

std::optional<BackupName> parse_backup_name(const std::string& name) {
    // The shortest name is the 19-character stamp, an underscore and one letter, 21 in all. This
    // also makes the fixed indexes below valid.
    if (name.size() < STAMP_LENGTH + 2) return std::nullopt;
    if (!all_digits(name, 0, 4) || name[4] != '-' || !all_digits(name, 5, 2) || name[7] != '-' ||
        !all_digits(name, 8, 2) || name[10] != '_' || !all_digits(name, 11, 2) ||
        name[13] != '-' || !all_digits(name, 14, 2) || name[16] != '-' ||
        !all_digits(name, 17, 2) || name[STAMP_LENGTH] != '_')
        return std::nullopt;
    BackupName parsed;
    parsed.stamp = name.substr(0, STAMP_LENGTH);
    std::string rest = name.substr(STAMP_LENGTH + 1);
    const auto underscore = rest.find('_');
    if (underscore != std::string::npos) {
        const std::string number = rest.substr(underscore + 1);
        // Six digits at most keep stoul from overflowing. A leading zero is refused so that 2 and
        // 02 cannot both name the same number.
        if (number.empty() || number.size() > 6 || !all_digits(number, 0, number.size()) ||
            number[0] == '0')
            return std::nullopt;
        parsed.number = static_cast<unsigned>(std::stoul(number));
        // The first backup of a second carries no number, so "_1" is not a name that folder_name
        // produces.
        if (parsed.number < 2) return std::nullopt;
        rest.resize(underscore);
    }
    if (rest.empty() || rest.front() == '-' || rest.back() == '-') return std::nullopt;
    for (char c : rest)
        if (!(c >= 'a' && c <= 'z') && c != '-') return std::nullopt;
    parsed.operation = rest;
    return parsed;
}

std::string folder_name(const std::string& stamp, const std::string& operation, unsigned number) {
    return stamp + "_" + operation + (number > 1 ? "_" + std::to_string(number) : "");
}

// "2026-12-16_14-03-22" -> "2026-12-16 14:03:22"
std::string time_from_stamp(const std::string& stamp) {
    std::string time = stamp;
    // Only the separators after the date change; the hyphens at 4 and 7 belong to the date and
    // stay.
    time[10] = ' ';
    time[13] = ':';
    time[16] = ':';
    return time;
}

// The "key: value" lines of about.txt.
std::vector<std::pair<std::string, std::string>> about_fields(const std::string& about) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    while (start < about.size()) {
        std::size_t end = about.find('\n', start);
        if (end == std::string::npos) end = about.size();
        std::string line = about.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The split is at the first colon followed by a space, so "time: 2026-12-16 14:03:22
        // +0100" gives the key "time" and keeps the colons of the clock time in the value. Lines
        // without that pair are skipped.
        const auto colon = line.find(": ");
        if (colon != std::string::npos)
            fields.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        start = end + 1;
    }
    return fields;
}

std::string field(const std::vector<std::pair<std::string, std::string>>& fields,
                  const std::string& key) {
    // The first match wins, and a missing key gives the same empty string as an empty value.
    for (const auto& [k, v] : fields)
        if (k == key) return v;
    return {};
}

std::string read_text_file(const std::string& path, std::size_t limit) {
    const Bytes bytes = read_file_head(path, limit);
    return std::string(bytes.begin(), bytes.end());
}

bool is_regular(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs_path(path), ec);
}

// Creates the folder readable by the user alone; false when it exists already.
bool make_private_folder(const std::string& path) {
    std::error_code ec;
    // A false return without an error code means something is already there, and it is accepted
    // only if it is a folder.
    if (!fs::create_directory(fs_path(path), ec)) {
        if (ec) throw BackupFailed(os_reason(ec, path));
        if (!fs::is_directory(fs_path(path), ec)) throw BackupFailed(path + " is not a folder");
        return false;
    }
    // The mode is set explicitly because the one given at creation depends on the process's umask.
    fs::permissions(fs_path(path), fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) throw BackupFailed(os_reason(ec, path));
    return true;
}

// The store's folder and the missing folders above it, each private when this creates it.
void make_store_folder(const std::string& directory) {
    const fs::path target = fs_path(directory);
    std::error_code ec;
    if (fs::is_directory(target, ec)) return;
    std::vector<fs::path> missing;
    // Climbs from the target to the nearest ancestor that exists, then creates downwards. If only
    // /home/u exists for /home/u/a/b, missing holds b, then a, and the reverse walk makes a first.
    // symlink_status counts a dangling link as existing. The root is its own parent, so the second
    // test ends the climb there; a relative path ends when its parent is empty.
    for (fs::path p = target; !p.empty(); p = p.parent_path()) {
        if (fs::exists(fs::symlink_status(p, ec)) || p == p.parent_path()) break;
        missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) make_private_folder(utf8_of(*it));
    if (!fs::is_directory(target, ec)) throw BackupFailed(directory + " is not a folder");
}

std::string random_tag() {
    // Seeded once per process; the clock is mixed in so that the seed does not rest on
    // random_device alone.
    static std::mt19937_64 generator{std::random_device{}() ^
                                     static_cast<std::uint64_t>(std::chrono::steady_clock::now()
                                                                    .time_since_epoch()
                                                                    .count())};
    static std::mutex mutex;
    // The generator changes its state on each call, so threads must take turns.
    std::lock_guard lock(mutex);
    // Sixteen hex digits and the terminating zero.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

void write_private_file(const std::string& path, const Bytes& data) {
    // Turns file errors into BackupFailed, the type that tells callers to stop the write that was
    // to follow.
    try {
        write_file_atomically(path, data, {}, PRIVATE_FILE_MODE);
    } catch (const Error& e) {
        throw BackupFailed(e.what());
    }
}

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Removes what a crash left: unfinished folders that no backup still being written owns.
void remove_stale_partials(const std::string& directory) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(fs_path(directory), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = utf8_of(it->path().filename());
        if (name.rfind(BACKUP_PARTIAL_PREFIX, 0) != 0) continue;
        std::error_code time_ec;
        const auto written = fs::last_write_time(it->path(), time_ec);
        // A folder whose age is unknown is left alone, since another process may still be filling
        // it.
        if (time_ec) continue;
        if (now - written < std::chrono::duration<double>(PARTIAL_BACKUP_AGE)) continue;
        std::error_code remove_ec;
        fs::remove_all(it->path(), remove_ec);
    }
}

}  // namespace

std::string BackupInfo::contents_text() const {
    if (has_settings && has_gps) return "settings+gps";
    if (has_settings) return "settings";
    if (has_gps) return "gps";
    return "nothing";
}

bool is_backup_name(const std::string& name) {
    return parse_backup_name(name).has_value();
}

BackupStore::BackupStore(std::string directory, BackupTimeSource now)
    : directory_(std::move(directory)), now_(std::move(now)) {
    if (!now_) now_ = [] { return std::time(nullptr); };
}

BackupInfo BackupStore::keep(const BackupContents& contents) {
    if (!contents.settings_text && !contents.gps)
        throw BackupFailed("nothing was read from the compass to keep");
    // A valid stamp is put in front so that the parser used for listing judges the operation. One
    // with capitals or spaces is refused before any folder is made, as its backup would never be
    // listed.
    if (!is_backup_name("2000-01-01_00-00-00_" + contents.operation))
        throw BackupFailed("'" + contents.operation + "' is no operation name");
    if (directory_.empty()) throw BackupFailed("no folder for backups was given");
    make_store_folder(directory_);

    // The clock is read once, so the folder's name and the time in about.txt cannot differ.
    const std::time_t now = now_();
    const std::tm tm = local_time(now);
    const std::string stamp = formatted(tm, "%Y-%m-%d_%H-%M-%S");

    // The leading dot prefix fails the name parser, so list skips this folder while it is being
    // filled. It sits inside the store so that the rename stays within one directory.
    const std::string partial =
        join(directory_, BACKUP_PARTIAL_PREFIX + stamp + "_" + contents.operation + "-" +
                             random_tag());
    if (!make_private_folder(partial)) throw BackupFailed(partial + " exists already");
    try {
        std::string about = "time: " + formatted(tm, "%Y-%m-%d %H:%M:%S %z") + "\n";
        about += "operation: " + contents.operation + "\n";
        about += "port: " + one_line(contents.port) + "\n";
        about += "firmware: " + one_line(contents.firmware_version) + "\n";
        std::string files;
        if (contents.settings_text) files += BACKUP_SETTINGS_FILE;
        if (contents.gps) files += std::string(files.empty() ? "" : ", ") + BACKUP_GPS_FILE;
        about += "contents: " + files + "\n";
        about += "about to write: " + one_line(contents.about_to_write) + "\n";
        for (const auto& note : contents.notes) about += "note: " + one_line(note) + "\n";

        if (contents.settings_text)
            write_private_file(join(partial, BACKUP_SETTINGS_FILE),
                               bytes_of(*contents.settings_text));
        if (contents.gps)
            write_private_file(join(partial, BACKUP_GPS_FILE), gps_file_bytes(*contents.gps));
        write_private_file(join(partial, BACKUP_ABOUT_FILE), bytes_of(about));
    } catch (...) {
        // The error code overload keeps a failed removal from replacing the exception being passed
        // on.
        std::error_code ec;
        fs::remove_all(fs_path(partial), ec);
        throw;
    }

    // The number within the second follows the highest one there, whatever its operation, so
    // that the order of the names is the order of the backups.
    unsigned number = 1;
    // Needed because number starts at 1, which alone cannot tell an empty second from one with a
    // single backup. With gps-upload and save-all_2 there, the highest is 2 and the new one gets
    // 3.
    bool taken = false;
    {
        std::error_code ec;
        for (fs::directory_iterator it(fs_path(directory_), ec), end; !ec && it != end;
             it.increment(ec)) {
            const auto parsed = parse_backup_name(utf8_of(it->path().filename()));
            if (parsed && parsed->stamp == stamp) {
                taken = true;
                number = std::max(number, parsed->number);
            }
        }
    }
    if (taken) ++number;
    std::string name;
    // Removes the unfinished folder and returns the exception, leaving the throw visible at the
    // call.
    auto give_up = [&](const std::string& reason) {
        std::error_code ec;
        fs::remove_all(fs_path(partial), ec);
        return BackupFailed(reason);
    };
    // Another process can take a number between the scan and the rename, so each collision moves
    // on to the next one. The limit stops an endless loop.
    for (int attempt = 0;; ++attempt, ++number) {
        if (attempt > 100) throw give_up("no free name for a backup at " + stamp);
        name = folder_name(stamp, contents.operation, number);
        const fs::path target = fs_path(join(directory_, name));
        std::error_code ec;
        // A backup's folder holds files, so the rename never replaces one; the test before it
        // only spares a failed call.
        if (fs::exists(fs::symlink_status(target, ec))) continue;
        fs::rename(fs_path(partial), target, ec);
        if (!ec) break;
        std::error_code exists_ec;
        if (fs::exists(fs::symlink_status(target, exists_ec))) continue;  // taken meanwhile
        throw give_up(os_reason(ec, utf8_of(target)));
    }
    file_os::sync_directory(directory_);

    // Cleaning up waits until the rename has succeeded, so a failed backup costs no older one.
    remove_stale_partials(directory_);
    try {
        const std::vector<BackupInfo> all = list();
        // The list is newest first, so with 203 backups the indexes 200 to 202 go.
        for (std::size_t i = BACKUPS_KEPT; i < all.size(); ++i) {
            // If the clock was set back, the new backup can sort among the oldest; it must not
            // remove itself.
            if (all[i].id == name) continue;
            std::error_code ec;
            fs::remove_all(fs_path(all[i].path), ec);
        }
    } catch (const Error&) {
        // The new backup is complete; the old ones are removed another time.
    }
    // The full name matches exactly, so a longer name starting with it causes no ambiguity.
    return find(name);
}

std::vector<BackupInfo> BackupStore::list() const {
    struct Entry {
        BackupName name;
        BackupInfo info;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    const fs::path directory = fs_path(directory_);
    if (!fs::exists(directory, ec)) {
        // A missing folder, or a plain file somewhere in its path, counts as an empty store; other
        // errors, such as denied access, are reported.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            throw Error(os_reason(ec, directory_));
        return {};
    }
    fs::directory_iterator it(directory, ec);
    if (ec) throw Error(os_reason(ec, directory_));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) throw Error(os_reason(ec, directory_));
        const std::string id = utf8_of(it->path().filename());
        const auto parsed = parse_backup_name(id);
        std::error_code type_ec;
        if (!parsed || !it->is_directory(type_ec)) continue;
        BackupInfo info;
        info.id = id;
        info.path = utf8_of(it->path());
        info.operation = parsed->operation;
        info.time = time_from_stamp(parsed->stamp);
        const std::string about_path = join(info.path, BACKUP_ABOUT_FILE);
        if (is_regular(about_path)) {
            try {
                const auto fields = about_fields(read_text_file(about_path, ABOUT_MAX_SIZE));
                const std::string time = field(fields, "time");
                // The value in about.txt ends with a UTC offset. Its date and time take 19
                // characters, the same as the stamp, so the cut leaves just those.
                if (time.size() >= STAMP_LENGTH) info.time = time.substr(0, STAMP_LENGTH);
                info.port = field(fields, "port");
                info.firmware_version = field(fields, "firmware");
            } catch (const Error&) {
                // An unreadable about.txt leaves what the name says.
            }
        }
        // What a backup holds is judged by the files present, not by the contents line in
        // about.txt.
        info.has_settings = is_regular(join(info.path, BACKUP_SETTINGS_FILE));
        info.has_gps = is_regular(join(info.path, BACKUP_GPS_FILE));
        entries.push_back({*parsed, std::move(info)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.name.stamp != b.name.stamp) return a.name.stamp > b.name.stamp;
        // Numbers are compared as integers, because as text "_10" would sort before "_2".
        if (a.name.number != b.name.number) return a.name.number > b.name.number;
        return a.info.id > b.info.id;
    });
    std::vector<BackupInfo> infos;
    for (auto& entry : entries) infos.push_back(std::move(entry.info));
    return infos;
}

BackupInfo BackupStore::find(const std::string& id) const {
    const std::vector<BackupInfo> all = list();
    std::vector<const BackupInfo*> matches;
    for (const auto& info : all) {
        // An exact id wins over prefixes: "2026-12-16_14-03-22_gps-upload" also starts the id
        // ending in "_2", yet it must stay selectable.
        if (info.id == id) return info;
        if (info.id.compare(0, id.size(), id) == 0) matches.push_back(&info);
    }
    if (matches.size() == 1) return *matches.front();
    if (matches.empty()) throw BackupNotFound("No backup " + id + " in " + directory_);
    std::string some;
    // The message names up to three matches, the newest first, as list orders them.
    for (std::size_t i = 0; i < matches.size() && i < 3; ++i)
        some += (i ? ", " : "") + matches[i]->id;
    if (matches.size() > 3) some += ", ...";
    throw BackupAmbiguous("Backup id " + id + " is ambiguous: " + std::to_string(matches.size()) +
                          " backups start with it (" + some + ")");
}

LoadedBackup BackupStore::load(const BackupInfo& info) const {
    LoadedBackup loaded;
    loaded.info = info;
    const std::string about_path = join(info.path, BACKUP_ABOUT_FILE);
    if (is_regular(about_path)) loaded.about = read_text_file(about_path, ABOUT_MAX_SIZE);
    // The flags taken when the backup was listed decide what is read, not a new look at the
    // folder.
    if (info.has_settings) {
        const std::string path = join(info.path, BACKUP_SETTINGS_FILE);
        loaded.settings = read_settings_file(path, path);
    }
    if (info.has_gps) loaded.gps = read_gps_file(join(info.path, BACKUP_GPS_FILE));
    return loaded;
}

}  // namespace q47
