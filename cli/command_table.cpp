// The table of q47dpv-cli's commands and their handlers.
#include "cli/command_table.h"

#include <CLI/CLI.hpp>

#include "cli/backup_commands.h"
#include "cli/firmware_commands.h"
#include "cli/gps_commands.h"
#include "cli/number_parse.h"
#include "firmware/firmware_file.h"
#include "link/error.h"

namespace q47::cli {

// Both references are stored, not copied, so the arguments and the context must outlive the run.
// No port is touched here: link_ stays empty until open_port, and commands that need no port leave
// it so.
CommandRun::CommandRun(const Arguments& arguments, const CliContext& cli_context)
    : args(arguments), context(cli_context), progress(cli_context.clock, cli_context.err) {
    if (args.verbose) {
        std::ostream& err = context.err;
        // The listener captures only the stream, by reference, so it does not depend on this
        // object's address. std::endl flushes each line, which keeps the log current while a long
        // transfer is still running.
        log.set_listener([&err](const std::string& line) { err << line << std::endl; });
    }
}

// Builds the Link inside link_ and returns a reference to it, valid as long as this run lives. A
// second call would destroy the first Link and leave earlier references dangling, so a handler
// calls this once and passes the reference on.
Link& CommandRun::open_port() {
    link_.emplace(context.facility, context.clock, log);
    // Attached before the port is opened, so the guard already knows the link when the first
    // exchange starts. signal_stop is null when no guard was installed.
    if (signal_stop) signal_stop->attach(*link_);
    open_link(*link_, args.port, args.baud);
    return *link_;
}

// Only looks: the failure stays recorded and the port stays as it is, so this can be asked after a
// handler has thrown. It gives nullopt when the handler's exchanges recorded no failure.
std::optional<std::string> CommandRun::port_failure() const {
    if (!went_past_) return std::nullopt;
    return went_past_->message;
}

// A run that did not use open_port returns at once, and any recorded failure is then not judged.
// Otherwise the port is closed first and the failure thrown second, so the throw cannot leave the
// port open.
void CommandRun::close_port() {
    if (!link_) return;
    link_->close_serial_safely();
    if (went_past_) throw Error(went_past_->message);
}

namespace {

// CLI11 takes an empty string from a validator as a pass and any other as the error text, which is
// what number_problem supplies. max is captured by value because the validator outlives this call.
CLI::Validator number_check(unsigned max) {
    return CLI::Validator([max](std::string& text) { return number_problem(text, max); }, "NUMBER");
}

// The address is kept as text and turned into a number only in the handler. The check here is what
// lets the handlers dereference parse_address without testing it: 65535 passes, while 65536 ends
// as a usage error before any handler runs.
void add_address(CLI::App& command, Arguments& a) {
    command.add_option("ADDR", a.address_text, "Address 0-65535")
        ->required()
        ->check(number_check(MAX_ADDRESS));
}

void add_gps_file(CLI::App& command, Arguments& a) {
    command.add_option("FILE.q4g", a.gps_file, "GPS file")->required();
}

void add_firmware_file(CLI::App& command, Arguments& a) {
    command.add_option("FILE.vff", a.firmware_path, "Firmware file")->required();
}

void add_backup_id(CLI::App& command, Arguments& a) {
    command.add_option("ID", a.backup_id, "Backup id (its folder's name) or a unique start of it")
        ->required();
}

void add_settings_file(CLI::App& command, Arguments& a) {
    command.add_option("FILE.q47s", a.settings_file, "Settings file")->required();
}

// The GPS upload: the file is read and checked before the port opens.
Outcome upload_gps_file(CommandRun& run) {
    const GpsImage data = read_upload_file(run.args.gps_file);
    Link& link = run.open_port();
    GpsUploadProgress progress;
    // Without a terminal the function stays empty, and an empty progress is what run_gps_upload
    // receives. The lambda holds run by reference, which is fine because it is used only during
    // this call.
    if (run.context.err_is_terminal)
        progress = [&run](std::size_t done, std::size_t total) {
            run.progress.transfer("", done, total);
        };
    // A copy, because run.args is const and the backup hook can be added only now that the link
    // exists. The copy carries the --full flag over from the command line.
    GpsUploadOptions options = run.args.upload_options;
    // The backup is handed over as a hook for the upload to call, together with a text saying what
    // was about to be written. With --full, "trip.q4g" is recorded as "trip.q4g (all 641 bytes)".
    options.before_write =
        gps_backup(run, link, BACKUP_OP_GPS_UPLOAD,
                   run.args.gps_file + (options.full ? " (all 641 bytes)" : ""));
    return run_gps_upload(link, run.args.gps_file, data, progress, options, run.went_past());
}

// The firmware update: the file is read and checked before the port opens. The update owns its
// port (the run reopens it after the restart) and judges its own exchanges: what it goes on past
// does not fail the command.
Outcome update_firmware(CommandRun& run) {
    const Arguments& a = run.args;
    const FirmwareFileInfo file = parse_firmware_file_info(a.firmware_path);
    // Declared before link, which is built on it: locals are destroyed in reverse order, so this
    // facility outlives the link.
    NamedPortFacility named(run.context.facility, a.port);
    // A Link of its own instead of run.open_port(), so the run's link_ stays empty and close_port
    // has nothing to close or judge after an update.
    Link link(named, run.context.clock, run.log);
    // A signal stops the run at its next block boundary; the link goes before the guard does.
    struct Attached {
        SignalStop* stop;
        Attached(SignalStop* s, Link& link) : stop(s) {
            if (stop) stop->attach(link);
        }
        // Must run while link still exists, or a late signal could reach a destroyed object. Being
        // declared after link guarantees that, also when an exception unwinds.
        ~Attached() {
            if (stop) stop->detach();
        }
    } attached{run.signal_stop, link};
    // Worked out even without --force, since the run below takes it in either case. By the
    // option's help, ir stands for 57600 and rf for 115200.
    const int force_baud = force_mode_baudrate(a.force_mode);
    // With --force the port opens at the bootloader link's rate and --baud is ignored. If opening
    // throws, close_at_end does not exist yet, and only the signal guard is undone.
    open_link(link, a.port, a.force ? force_baud : a.baud);
    // The port is closed however the run ends (a failed run has already restored it).
    struct CloseAtEnd {
        Link& link;
        // Runs before the guard detaches and before link is destroyed. Destructors are noexcept by
        // default, so an exception leaving this call would end the program.
        ~CloseAtEnd() { link.close_serial_safely(); }
    } close_at_end{link};
    UpdateDisplay display;
    display.progress_bar = run.context.err_is_terminal;
    display.err = &run.context.err;
    display.verbose = a.verbose;
    // The backup before the update, in the store the command line names.
    std::optional<BackupStore> store;
    // With --no-backup these options keep their defaults and the store is not even looked up.
    FirmwareBackupOptions backup;
    if (!a.no_backup) {
        store.emplace(cli_backup_store(run));
        // A pointer into the optional above, which is why store is declared at function level:
        // inside this block it would be gone before the update used it.
        backup.store = &*store;
        backup.port = a.port;
        // Describes the pending write for the backup, for example "new.vff (version 01.05)".
        backup.about_to_write = a.firmware_path + " (version " + file.version + ")";
    }
    // Declared outside the try and filled through a pointer, so that what was done before a
    // failure can still be read in the catch, where no return value exists.
    FirmwareUpdateWithBackup result;
    Outcome outcome;
    try {
        outcome = run_firmware_update_command(link, run.log, file, a.force, force_baud, display,
                                              backup, &result);
    } catch (const CommandFailure&) {
        // A run that failed after its backup was kept still names it.
        if (result.backup) run.backup_folders.push_back(result.backup->info.path);
        // Rethrows the same exception with its exit code and texts unchanged; only the folder list
        // has grown.
        throw;
    }
    // The link is still open during this call, because the guards above run only after the return
    // value has been built. The report can therefore still use the compass.
    return report_update_backup(run, link, result, std::move(outcome));
}

}  // namespace

// Built once on first use and never changed, so references to its entries stay valid. The fields
// are positional, in the order of Command, and an entry that leaves out the last one gets json =
// false, which makes --json a usage error for it. Handlers are plain function pointers, so their
// lambdas cannot capture and take everything from run.
const std::vector<Command>& command_table() {
    static const std::vector<Command> table = {
        {"", "ports", false, "ports",
         "List the serial ports present now, one a line: "
         "\"NAME<tab>VID:PID<tab>VENDOR<tab>PRODUCT<tab>SERIAL<tab>BY-ID\" (\"-\" where the "
         "system does not say)",
         nullptr, nullptr,
         [](CommandRun& run) { return run_ports(run.context.facility, run.args.json); }, true},
        {"", "probe", true, "[--baud N] probe",
         "Check that a compass answers: \"compass answered\" (0) or \"no response from "
         "compass\" (3)",
         nullptr, nullptr,
         [](CommandRun& run) { return run_probe(run.open_port(), run.args.json, run.went_past()); },
         true},
        {"", "read", true, "read ADDR", "Read one byte: prints it in decimal, or None (exit 3)",
         add_address, nullptr,
         [](CommandRun& run) {
             return run_read(run.open_port(), *parse_address(run.args.address_text), run.args.json,
                             run.went_past());
         },
         true},
        {"", "write", true, "write ADDR VALUE",
         "Write one byte and read it back: OK, or \"mismatch: read back {value}\" (exit 3)",
         [](CLI::App& command, Arguments& a) {
             // Called first so that ADDR comes before VALUE: CLI11 fills positionals in the order
             // they are added.
             add_address(command, a);
             command.add_option("VALUE", a.value_text, "Value 0-255")
                 ->required()
                 ->check(number_check(MAX_VALUE));
         },
         nullptr,
         [](CommandRun& run) {
             // Unlike read, this makes no presence check and passes no went_past: run_write judges
             // only the byte read back. If that read gives no value, the output is "mismatch: read
             // back None" with exit code 3.
             return run_write(run.open_port(), *parse_address(run.args.address_text),
                              *parse_value(run.args.value_text));
         }},
        {"", "version", true, "version",
         "Read the compass firmware version: e.g. 01.05, or ??.?? (exit 3)", nullptr, nullptr,
         [](CommandRun& run) {
             return run_version(run.open_port(), run.args.json, run.went_past());
         },
         true},
        {"", "settings", true, "settings", "Read and show every setting, one \"key: text\" a line",
         nullptr, nullptr,
         [](CommandRun& run) {
             return run_settings_show(run.open_port(), run.args.json, run.went_past());
         },
         true},
        {"settings", "set", true, "settings set KEY=TEXT...",
         "Write only the given settings, each read first and written with read-back; prints "
         "\"{key}: OK\", \"unchanged\" or \"mismatch\" per setting (exit 3 on a mismatch, or "
         "when the compass does not answer)",
         [](CLI::App& command, Arguments& a) {
             command.add_option("KEY=TEXT", a.assignment_args, "Settings to change")->required();
         },
         [](Arguments& a) {
             // Runs after parsing but before the handler, so one malformed assignment refuses the
             // whole command with nothing sent. The handler reads only the checked list in
             // a.assignments, not the raw texts.
             auto [parsed, problem] = parse_assignments(a.assignment_args);
             if (!problem.empty()) throw CLI::ValidationError("KEY=TEXT", problem);
             a.assignments = std::move(parsed);
         },
         [](CommandRun& run) {
             // The port must be open before the backup hook can be made, but run_settings_set
             // calls the hook only after the compass has answered. A silent compass therefore
             // costs no backup.
             Link& link = run.open_port();
             const auto& assignments = run.args.assignments;
             return run_settings_set(link, assignments,
                                     settings_backup(run, link, BACKUP_OP_SETTINGS_SET,
                                                     about_settings_set(assignments), assignments),
                                     run.went_past());
         }},
        {"settings", "export", true, "settings export FILE.q47s",
         "Read every setting and save them as a settings file, one \"key=text\" line each (exit "
         "3, nothing saved, when a setting gets no answer; N/A, with a line on stderr, for a "
         "code that has no name)",
         add_settings_file, nullptr,
         [](CommandRun& run) {
             return run_settings_export(run.open_port(), run.args.settings_file, run.went_past());
         }},
        {"settings", "import", true, "settings import FILE.q47s",
         "Write a settings file's settings as \"settings set\" does, with its output and exit "
         "codes; a file with a refused line is exit 2 and nothing is sent",
         add_settings_file, nullptr,
         [](CommandRun& run) {
             // The whole file is checked before the port opens.
             const auto assignments = read_settings_import(run.args.settings_file);
             // From here on a file behaves like assignments typed by hand. Settings are written in
             // the order of the raw values, with the startup text last, not in the order of the
             // file's lines.
             Link& link = run.open_port();
             return run_settings_set(link, assignments,
                                     settings_backup(run, link, BACKUP_OP_SETTINGS_IMPORT,
                                                     run.args.settings_file, assignments),
                                     run.went_past());
         }},
        {"gps", "download", true, "gps download [-o FILE.q4g]",
         "Download the 20 slots and print them; with -o also save the GPS file",
         [](CLI::App& command, Arguments& a) {
             // Not required: without -o the optional stays empty, which tells the handler that no
             // file is wanted.
             command.add_option("-o,--output", a.gps_output, "GPS file to save")
                 ->type_name("FILE.q4g");
         },
         nullptr,
         [](CommandRun& run) {
             return run_gps_download(run.open_port(), run.args.gps_output, run.args.json);
         },
         true},
        {"gps", "show", false, "gps show FILE.q4g",
         "Print the 20 slots of a GPS file (no port needed)", add_gps_file, nullptr,
         [](CommandRun& run) { return run_gps_show(run.args.gps_file, run.args.json); }, true},
        {"gps", "upload", true, "gps upload FILE.q4g [--full]",
         "Write a GPS file to the compass: only the bytes that differ from what it holds, then "
         "read back and checked; \"wrote N of 641 bytes, verified\" on stderr (progress on a "
         "terminal)",
         [](CLI::App& command, Arguments& a) {
             add_gps_file(command, a);
             command.add_flag("--full", a.upload_options.full,
                              "Write all 641 bytes (about 70 s), then check them");
         },
         nullptr, upload_gps_file},
        {"gps", "write-slot", true, "gps write-slot N --name TEXT --lat DEG --lon DEG",
         "Write one slot with read-back: \"GPS location NN written\"",
         [](CLI::App& command, Arguments& a) {
             // Both ends are allowed. The 0 that slot_number starts with never reaches the
             // handler, since the option is required and 0 is out of range.
             command.add_option("N", a.slot_number, "Slot 1-20")
                 ->required()
                 ->check(CLI::Range(1, 20));
             command.add_option("--name", a.slot_texts.name, "Name, up to 16 characters")
                 ->required();
             // Latitude and longitude stay text here; CLI11 does not check them as numbers.
             // check_slot_texts does that job in the handler.
             command.add_option("--lat", a.slot_texts.latitude, "Latitude in degrees")
                 ->type_name("DEG")
                 ->required();
             command.add_option("--lon", a.slot_texts.longitude, "Longitude in degrees")
                 ->type_name("DEG")
                 ->required();
         },
         nullptr,
         [](CommandRun& run) {
             // The texts are refused before the port opens.
             const Arguments& a = run.args;
             check_slot_texts(a.slot_number, a.slot_texts);
             Link& link = run.open_port();
             // The backup's note of the pending write, with the texts as typed, for example "slot
             // 3: name=Camp lat=47.5 lon=19.0".
             const std::string about = "slot " + std::to_string(a.slot_number) +
                                       ": name=" + a.slot_texts.name + " lat=" +
                                       a.slot_texts.latitude + " lon=" + a.slot_texts.longitude;
             return run_gps_write_slot(link, a.slot_number, a.slot_texts,
                                       gps_backup(run, link, BACKUP_OP_GPS_WRITE_SLOT, about),
                                       run.went_past());
         }},
        {"gps", "export", false, "gps export FILE.q4g --gpx OUT.gpx",
         "Write a GPS file's slots as GPX 1.1 waypoints, each with its slot number",
         [](CLI::App& command, Arguments& a) {
             add_gps_file(command, a);
             // The same gpx_file field is the output here and the input of "gps import"; only the
             // handler decides the direction.
             command.add_option("--gpx", a.gpx_file, "GPX file to write")
                 ->type_name("OUT.gpx")
                 ->required();
         },
         nullptr,
         [](CommandRun& run) { return run_gps_export(run.args.gps_file, run.args.gpx_file); }},
        {"gps", "import", false, "gps import IN.gpx -o OUT.q4g",
         "Build a GPS file from a GPX file's first 20 waypoints, each in the slot it carries or "
         "else in the next free slot (a warning on stderr names how many were left out)",
         [](CLI::App& command, Arguments& a) {
             command.add_option("IN.gpx", a.gpx_file, "GPX file to read")->required();
             // Required here, though optional in "gps download", which shares the field. That is
             // why this handler may dereference gps_output without a test.
             command.add_option("-o,--output", a.gps_output, "GPS file to write")
                 ->type_name("OUT.q4g")
                 ->required();
         },
         nullptr,
         [](CommandRun& run) { return run_gps_import(run.args.gpx_file, *run.args.gps_output); }},
        {"backup", "list", false, "backup list",
         "List the backups kept before writes, newest first, one a line: "
         "\"ID<tab>TIME<tab>OPERATION<tab>PORT<tab>VERSION<tab>CONTENTS\"",
         nullptr, nullptr, [](CommandRun& run) { return run_backup_list(run); }, true},
        {"backup", "show", false, "backup show ID [--port P]",
         "Print what a backup holds (its about.txt, settings and GPS slots); with --port also "
         "what differs from that compass",
         add_backup_id, nullptr, [](CommandRun& run) { return run_backup_show(run); }},
        {"backup", "restore", true, "backup restore ID [--settings-only | --gps-only]",
         "Put a backup back on the compass, after a backup of what it holds now: the GPS "
         "locations as \"gps upload\" writes them, the settings as \"settings import\" does, "
         "with their output and exit codes",
         [](CLI::App& command, Arguments& a) {
             add_backup_id(command, a);
             auto* settings = command.add_flag("--settings-only", a.settings_only,
                                               "Restore only the settings");
             // CLI11 applies the exclusion both ways, so giving both flags is a usage error. With
             // neither, both parts are restored.
             command.add_flag("--gps-only", a.gps_only, "Restore only the GPS locations")
                 ->excludes(settings);
         },
         nullptr, [](CommandRun& run) { return run_backup_restore(run); }},
        {"firmware", "info", false, "firmware info FILE.vff",
         "Show a firmware file's size, version and image size (exit 1 if it is invalid)",
         add_firmware_file, nullptr,
         [](CommandRun& run) { return run_firmware_info(run.args.firmware_path, run.args.json); },
         true},
        {"firmware", "update", true,
         "firmware update FILE.vff [--restore-after | --force [--force-mode ir|rf]]",
         "Update the compass's firmware: \"Upload finished.\" (0), or the failure (exit 3); a "
         "progress bar on stderr when it is a terminal. A backup of the compass's settings and "
         "GPS locations is kept first (not with --force), and what the update changed in them "
         "is printed with the command that puts it back",
         [](CLI::App& command, Arguments& a) {
             add_firmware_file(command, a);
             // The pointer is kept because the two options below are tied to this flag.
             auto* force = command.add_flag(
                 "--force", a.force, "Force upload: the compass is already in its bootloader");
             command
                 .add_option("--force-mode", a.force_mode,
                             "Force-upload link: ir (57600) or rf (115200)")
                 ->check(CLI::IsMember({"ir", "rf"}))
                 ->needs(force)
                 ->capture_default_str();
             // Excluded with --force because a forced update keeps no backup, so there would be
             // nothing to put back.
             command
                 .add_flag("--restore-after", a.restore_after,
                           "Put back at once the settings and GPS locations the update changed, "
                           "from the backup kept before it")
                 ->excludes(force);
         },
         [](Arguments& a) {
             // Tested by hand after parsing because --no-backup is not among the options added by
             // this entry, so there is no option pointer here to exclude.
             if (a.restore_after && a.no_backup)
                 throw CLI::ValidationError("--restore-after",
                                            "needs the backup that --no-backup leaves out");
         },
         update_firmware},
    };
    return table;
}

// A name here must match the group text of its commands in the table. "settings" is absent on
// purpose: it is a command that runs alone and also has set, export and import under it, whereas a
// group must be followed by one of its commands.
const std::vector<CommandGroup>& command_groups() {
    static const std::vector<CommandGroup> groups = {
        {"gps", "GPS locations: the compass's 20 stored slots"},
        {"firmware", "Firmware file and update"},
        {"backup", "Backups kept before every write, and putting them back"},
    };
    return groups;
}

}  // namespace q47::cli
