// The help texts of q47dpv-cli.
#include "cli/help_text.h"

#include <sstream>

#include "cli/command_table.h"
#include "settings/settings_map.h"

namespace q47::cli {

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. Each entry is one paragraph: adjacent literals join, and a comma ends a note, so a
// forgotten comma would merge two. help_footer wraps the notes with wrap_text, which reduces any
// run of spaces or line breaks to one space. Limits, speeds and file names in these texts are
// typed by hand and must be kept in step with the code they describe.
const std::vector<std::string>& usage_notes() {
    static const std::vector<std::string> notes = {
        "ADDR is 0-65535 and VALUE 0-255, each decimal or hexadecimal with 0x.",
        "GPS slots print as \"NN<tab>LAT<tab>LON<tab>NAME\", coordinates with six decimals. A "
        "slot's name has up to 16 characters; a character outside printable ASCII is stored as "
        "'?'. Latitude -90 to 90, longitude -180 to 180, with a '.' as decimal point.",
        "Export writes each slot's number in the waypoint's <extensions> (<q47:slot>, namespace "
        "urn:q47dpv:gpx:1). Import puts a waypoint that carries a slot number into that slot and "
        "the others into the free slots in order (at most 20); slots without a waypoint are empty "
        "(0, 0, no name); waypoints after the 20th are left out and a name over 16 characters is "
        "shortened, with a warning on stderr.",
        "A settings file (.q47s) starts with \"# Q47 DPV compass settings\" and holds one KEY=TEXT "
        "line per setting, texts as \"settings\" prints them (the text is all after the first "
        "'='). Blank lines and lines starting with '#' are skipped; any subset of the keys in any "
        "order; N/A leaves a setting as it is. An unknown or repeated key, a line without '=' or "
        "a refused text fails the whole file as FILE:LINE: MESSAGE.",
        "firmware update restarts the compass into its bootloader, erases, programs and verifies "
        "the flash, starts the new firmware and reconnects at 57600 baud. With --force the "
        "compass must already be in its bootloader (no working firmware); the port is opened at "
        "the force-upload speed: ir 57600 (default), rf 115200. A run that fails with the compass "
        "in its bootloader says so, and the --force run it advises finishes the update; the port "
        "is kept from start to end and left with the terminal settings it was found with. Before "
        "the restart it keeps a backup of the compass's settings and GPS locations (about 4 s; "
        "not with --force, when the compass is in its bootloader, nor with --no-backup); after "
        "it, what the update changed in them is printed with the backup restore command that "
        "puts it back, or put back at once with --restore-after.",
        "Before settings set, settings import, gps upload, gps write-slot, backup restore and "
        "firmware update write anything, what the compass holds is kept as a backup: a folder "
        "named by local time and "
        "operation (2026-12-16_14-03-22_gps-upload) holding settings.q47s and/or gps.q4g and "
        "about.txt, in --backup-dir, else $Q47DPV_BACKUP_DIR, else $XDG_DATA_HOME/q47dpv/backups "
        "(~/.local/share/...), %APPDATA%\\q47dpv\\backups on Windows, ~/Library/Application "
        "Support/q47dpv/backups on macOS. The newest 200 are kept. The command ends with "
        "\"backup: {folder}\" on stderr; a backup that cannot be kept stops the write before "
        "anything is sent (\"Could not keep a backup: {reason}\", exit 1); --no-backup writes "
        "without one. A backup ID may be given as any unique start of it.",
        "--json prints the data of ports, probe, read, version, settings, gps show, gps download, "
        "backup list and firmware info as one JSON document on stdout, with the same exit code; a "
        "value the "
        "text shows as missing (\"(no answer)\", \"None\", \"??.??\") is null. Errors stay text "
        "on stderr.",
    };
    return notes;
}

// Combines the settings map's keys with the texts it offers for each, in the map's order, so a new
// key appears in the help by itself. An entry has either a list of texts or a free_value, and
// readers tell the two apart by whether texts is empty.
std::vector<SettingHelp> settings_help() {
    std::vector<SettingHelp> help;
    for (const auto& key : all_setting_keys()) {
        SettingHelp setting{key, offered_texts(key), ""};
        // A key without offered texts takes free input. Every such key except the startup text is
        // described as a number from -128 to 127, so a free setting of another kind needs its own
        // case here.
        if (setting.texts.empty())
            setting.free_value = key == STARTUP_TEXT_KEY ? "any text of up to 20 characters"
                                                         : "a whole number from -128 to 127";
        // The entry is moved because it holds a vector of strings and is not used again in this
        // pass.
        help.push_back(std::move(setting));
    }
    return help;
}

// The codes are strings, not numbers, because one entry can cover several, as "130, 143" does. The
// entries are printed in the order given here.
const std::vector<ExitStatus>& exit_statuses() {
    static const std::vector<ExitStatus> statuses = {
        {"0", "success"},
        {"1",
         "error: the port did not open, is in use by another program or failed, a setting value "
         "is invalid, a file is unreadable, not a regular file, or not a GPS, GPX or valid "
         "firmware file (one whose program the compass could not start is refused before "
         "anything is sent), an output file is write-protected, a build without GPX support was "
         "given a GPX command, stdout could not be written, a backup could not be kept, or no "
         "backup has the ID given"},
        {"2",
         "usage error: bad command line (also --json with a command that prints no data), a GPS "
         "slot value is refused, a settings file has a refused line, or a backup ID that more than "
         "one backup starts with"},
        {"3",
         "the compass did not answer (read, version and settings check first that it does; a "
         "setting without an answer shows \"(no answer)\"), a byte read back differently, or a "
         "read gave None; a firmware update that failed (after the reconnect was tried), also "
         "when the compass did not answer after it; a GPS upload or slot write whose check found "
         "a byte wrong or unreadable"},
        {"130, 143",
         "stopped by SIGINT (Ctrl-C) or SIGTERM: the exchange under way is finished, then what "
         "was written and what was not is printed"},
    };
    return statuses;
}

const std::vector<Example>& examples() {
    // Commands are stored without the program name, which help_footer puts in front. An empty
    // second text means no remark; otherwise it is printed in parentheses. The escaped quotes
    // belong to the shown command line, where they keep a value with a space together.
    static const std::vector<Example> list = {
        {"ports", ""},
        {"--port /dev/ttyUSB0 probe", ""},
        {"--port /dev/ttyUSB0 read 57", ""},
        {"--port /dev/ttyUSB0 write 0x38 251", ""},
        {"--port /dev/ttyUSB0 version", ""},
        {"--port /dev/ttyUSB0 settings", ""},
        {"--port /dev/ttyUSB0 --json settings", "one JSON object on stdout"},
        {"--port COM3 settings set brightness=80% \"color=Color 3\" startup_text=HELLO", ""},
        {"--port /dev/ttyUSB0 settings export vehicle-1.q47s", ""},
        {"--port /dev/ttyUSB1 settings import vehicle-1.q47s", ""},
        {"--port /dev/ttyUSB0 gps download -o spots.q4g", ""},
        {"--port /dev/ttyUSB0 gps write-slot 3 --name \"Blue hole\" --lat 28.5724 --lon=-80.6490",
         ""},
        {"gps export spots.q4g --gpx spots.gpx", ""},
        {"backup list", ""},
        {"--port /dev/ttyUSB0 backup show 2026-12-16_14-03", ""},
        {"--port /dev/ttyUSB0 backup restore 2026-12-16_14-03-22 --gps-only", ""},
        {"firmware info update.vff", ""},
        {"--port /dev/ttyUSB0 firmware update update.vff", ""},
        {"--port /dev/ttyUSB0 firmware update update.vff --restore-after", ""},
        {"--port COM3 firmware update update.vff --force --force-mode rf", ""},
        {"-v --port /dev/ttyUSB0 settings", "log lines on stderr"},
    };
    return list;
}

// Fills each line with as many words as fit and starts a new one when the next would pass the
// width. With width 10 and empty prefixes, "aaaa bbbb cccc" gives "aaaa bbbb" (9 characters) and
// then "cccc", since 9 + 1 + 4 is 14. The first line starts with first, the later ones with rest,
// and both prefixes count towards the width.
std::string wrap_text(const std::string& text, std::size_t width, const std::string& first,
                      const std::string& rest) {
    std::istringstream words(text);
    std::string out, line = first, word;
    bool line_has_word = false;
    while (words >> word) {
        // The extra 1 is the space before the word, and a line of exactly width characters still
        // fits. Without the line_has_word test, a word longer than the width would first push out
        // a line holding only the prefix; instead it stands on its own line and runs over.
        if (line_has_word && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = rest;
            line_has_word = false;
        }
        // The flag decides about the space, not whether line is empty, because a prefix already
        // fills the line and brings its own spacing.
        line += (line_has_word ? " " : "") + word;
        line_has_word = true;
    }
    // The last line has not been added to out yet. Text without words gives first and a line
    // break.
    return out + line + "\n";
}

// Paths are keys here and are shown as written, with their variables not expanded. help_footer
// does not print this list, so a change here leaves the --help text as it is.
const std::vector<FileHelp>& files_help() {
    static const std::vector<FileHelp> list = {
        {"$XDG_DATA_HOME/q47dpv/backups",
         "The backups kept before every write, on Linux and other POSIX systems; "
         "~/.local/share/q47dpv/backups when XDG_DATA_HOME is unset or not an absolute path. One "
         "folder per backup, named by local time and operation, holding settings.q47s and/or "
         "gps.q4g and about.txt, readable by the user alone; the newest 200 are kept."},
        {"%APPDATA%\\q47dpv\\backups", "The backups folder on Windows."},
        {"~/Library/Application Support/q47dpv/backups", "The backups folder on macOS."},
        {"$Q47DPV_BACKUP_DIR",
         "When set and not empty, the backups folder in place of the platform's; the option "
         "--backup-dir DIR overrides both."},
    };
    return list;
}

// Builds the footer from the same tables that the other functions return: commands, notes,
// settings, exit codes, examples. An entry added to a table shows up here without a change to this
// function.
std::string help_footer() {
    std::string text = "Commands:\n";
    // "--port P" is put in only for commands that need a port, so the synopsis in the table must
    // not contain it.
    for (const Command& command : command_table())
        text += std::string("  ") + PROGRAM_NAME + " " + (command.needs_port ? "--port P " : "") +
                command.synopsis + "\n";
    for (const auto& note : usage_notes()) text += wrap_text(note, 80, "", "");
    text += "\nSettings (KEY=TEXT, texts as the settings tab shows them):\n";
    for (const auto& setting : settings_help()) {
        std::string choices;
        for (const auto& t : setting.texts) choices += (choices.empty() ? "" : " | ") + t;
        // free_value stands in when there were no texts to join.
        if (choices.empty()) choices = setting.free_value;
        // Pads the key to 22 characters so that the choices line up: "brightness" has 10 and gets
        // 12 spaces. A key of 22 or more gets a single space; the comparison also keeps the
        // unsigned subtraction from wrapping round to a huge count.
        text += "  " + setting.key +
                std::string(setting.key.size() < 22 ? 22 - setting.key.size() : 1, ' ') + choices +
                "\n";
    }
    text += "\nExit codes:\n";
    for (const auto& status : exit_statuses()) {
        // A one-digit code makes a prefix of 5 characters, the same as the 5 spaces given for the
        // following lines, so the text hangs in one column. For "130, 143" the prefix is 12 long,
        // and only its first line starts further right.
        const std::string code = "  " + status.codes + "  ";
        text += wrap_text(status.meaning, 80, code, "     ");
    }
    text += "\nExamples:\n";
    for (const auto& example : examples())
        text += std::string("  ") + PROGRAM_NAME + " " + example.command +
                (example.comment.empty() ? "" : "   (" + example.comment + ")") + "\n";
    // The text starts with a heading and each part ends in a line break, so there is always one to
    // remove.
    text.pop_back();  // CLI11 ends the footer's line itself
    return text;
}

}  // namespace q47::cli
