// q47dpv-sim: the virtual compass on a pseudo-terminal, for trying the CLI and the desktop app
// without hardware. It prints "PTY {device}" once the device can be opened, serves (the line paced
// at the line rate of the host's speed unless --no-pacing) until SIGINT or SIGTERM, then saves the
// EEPROM and flash images if asked. It also writes firmware files for tests and demos, and exits.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/error.h"
#include "link/number_text.h"
#include "sim/compass_model.h"
#include "sim/firmware_writer.h"
#include "sim/image_files.h"
#include "sim/pty_server.h"

namespace {

using q47::parse_number;

constexpr const char* PROGRAM = "q47dpv-sim";
constexpr int EXIT_OK = 0;
constexpr int EXIT_ERROR = 1;
constexpr int EXIT_USAGE = 2;

// An empty result tells CLI11 that the text is accepted; any other text becomes the usage error.
// The parsed number is dropped here, so the option keeps its text and is parsed again when used,
// with a limit that must not be tighter than this one.
CLI::Validator number_check(std::uint64_t max) {
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            if (parse_number(text, max)) return {};
            return "needs a number from 0 to " + std::to_string(max) + ", not '" + text + "'";
        },
        "N");
}

// "ADDRESS=VALUE" with both numbers checked.
std::pair<std::uint64_t, std::uint64_t> parse_pair(const std::string& text, std::uint64_t max) {
    // Without an '=' the position is npos, and npos + 1 wraps to 0, which would take the whole
    // text as the value. The value is therefore left empty in that case, and the pair is refused
    // below.
    const auto eq = text.find('=');
    auto address = parse_number(text.substr(0, eq), 0xFFFFFFFFul);
    auto value = eq == std::string::npos ? std::nullopt : parse_number(text.substr(eq + 1), max);
    if (!address || !value) throw q47::Error("bad ADDRESS=VALUE '" + text + "'");
    return {*address, *value};
}

// Runs the same parser that faults_from uses later, so a pair accepted on the command line does
// not throw there as long as both pass the same limit. The exception is turned into the message
// text that CLI11 expects.
CLI::Validator pair_check(std::uint64_t max) {
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            try {
                parse_pair(text, max);
                return {};
            } catch (const q47::Error&) {
                return "needs ADDRESS=VALUE with a flash address and a value from 0 to " +
                       std::to_string(max) + ", not '" + text + "'";
            }
        },
        "ADDRESS=VALUE");
}

// Bytes written as hexadecimal pairs, spaces allowed: "72 52 44".
std::optional<q47::Bytes> parse_hex_bytes(std::string text) {
    // Spaces go before the length is checked, so "72 52 44" is read as 725244 and gives three
    // bytes. Their position does not matter: "7 2" is the same as "72".
    std::erase(text, ' ');
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != text.npos)
        return std::nullopt;
    // Only hexadecimal digits in an even number get here, so stoul has two valid digits each time.
    // Empty text gives an empty list, which is a valid result and differs from nullopt.
    q47::Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// "MM.mm" with two numbers of 0-99.
std::optional<std::pair<unsigned, unsigned>> parse_version(const std::string& text) {
    // Each side of the first point needs one or two characters: "1.6" is accepted as 1 and 6,
    // while "1.", ".6" and "001.6" are refused.
    const auto point = text.find('.');
    if (point == std::string::npos || point == 0 || point > 2 || text.size() - point - 1 == 0 ||
        text.size() - point - 1 > 2)
        return std::nullopt;
    auto major = parse_number(text.substr(0, point), 99);
    auto minor = parse_number(text.substr(point + 1), 99);
    // Numbers elsewhere on the command line may be hexadecimal with 0x, but a version is decimal,
    // so an x anywhere refuses it.
    if (!major || !minor || text.find('x') != std::string::npos) return std::nullopt;
    return std::make_pair(static_cast<unsigned>(*major), static_cast<unsigned>(*minor));
}

// The command line as given. Most numbers stay text that a validator has checked and that is
// converted at the point of use; an empty optional means the option was not given, so the model's
// own setting is left alone.
struct Options {
    std::optional<std::string> load;
    std::optional<std::string> save;
    std::optional<std::string> major;
    std::optional<std::string> minor;
    bool silent = false;
    std::string split = "0";
    double reply_delay = 0.0;
    std::optional<std::string> link;
    bool no_pacing = false;

    bool start_in_bootloader = false;
    std::optional<std::string> flash_in;
    std::optional<std::string> flash_out;
    std::optional<double> reset_delay;
    std::optional<double> start_delay;

    bool no_reset_ack = false;
    bool strict_bootloader = false;
    bool erase_clears_data = false;
    std::optional<std::string> reset_reply;
    std::vector<std::string> nack_write_once;
    std::vector<std::string> nack_write_always;
    std::vector<std::string> wrong_flash_byte;
    std::vector<std::string> short_read;
    std::optional<std::string> vanish_after;
    std::vector<std::string> store_wrong_once;
    std::vector<std::string> store_wrong_always;

    // Either empty or exactly two entries, which write_firmware relies on when it indexes them.
    std::vector<std::string> write_firmware;  // IMAGE FILE
    std::optional<std::string> write_sample_firmware;
    // The defaults of the version and the sample size are parsed like given values and
    // dereferenced without a check, so a new default must be valid text too.
    std::string version = "01.06";
    std::string sample_size = "16384";
};

// The symbolic link to the device, removed when the program ends if it still points there.
class DeviceLink {
  public:
    DeviceLink(std::string path, const std::string& target) : path_(std::move(path)) {
        // lstat looks at the link itself and not at its target, so a dangling link from an earlier
        // run, whose device is gone, is still found and replaced.
        struct stat info {};
        // A link left behind by an earlier run is replaced; anything else is not ours to remove.
        if (::lstat(path_.c_str(), &info) == 0) {
            if (!S_ISLNK(info.st_mode))
                throw q47::Error("Cannot create link " + path_ + ": a file is in the way");
            ::unlink(path_.c_str());
        }
        // symlink does not overwrite, so if the old link could not be removed, or something else
        // took the path meanwhile, it fails here with the system's reason.
        if (::symlink(target.c_str(), path_.c_str()) != 0)
            throw q47::Error("Cannot create link " + path_ + ": " + std::strerror(errno));
        // If the constructor throws, the destructor does not run, so a file that was in the way
        // stays where it is.
        target_ = target;
    }
    ~DeviceLink() {
        // readlink adds no terminating NUL, so the text is built from the returned length. If the
        // path is gone or another run has since pointed it at its own device, the comparison fails
        // and nothing is removed.
        char buffer[4096];
        ssize_t n = ::readlink(path_.c_str(), buffer, sizeof buffer);
        if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == target_)
            ::unlink(path_.c_str());
    }
    // A copy would remove the link while the other object still needs it.
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

  private:
    std::string path_;
    std::string target_;
};

// Set only while serve() has a live server. The signal handler has no other way to reach it, and
// null makes a signal do nothing.
std::atomic<q47::sim::PtyServer*> g_server{nullptr};

extern "C" void on_stop_signal(int) {
    // The pointer is loaded once, so the null test and the call see the same value even if serve()
    // clears it in between.
    if (auto* server = g_server.load()) server->request_stop();
}

void install_stop_handlers() {
    // Zeroed flags leave out SA_RESTART, so a system call that waits is interrupted by the signal
    // instead of being resumed, where the system allows that.
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Turns the checked option texts into the switches of the model. The results of parse_number are
// dereferenced directly, so each limit here must accept whatever the option's validator in run()
// accepted.
q47::sim::Faults faults_from(const Options& options) {
    q47::sim::Faults faults;
    faults.silent = options.silent;
    faults.split_reply_at = *parse_number(options.split, 1u << 16);
    faults.reply_delay = options.reply_delay;
    faults.no_reset_ack = options.no_reset_ack;
    faults.strict_speed_detection = options.strict_bootloader;
    faults.erase_clears_data = options.erase_clears_data;
    // An empty text gives a present but empty reply, so nothing is sent as the acknowledgement;
    // without the option the switch stays unset and the right one is sent.
    if (options.reset_reply) faults.reset_reply = parse_hex_bytes(*options.reset_reply);
    for (const auto& a : options.nack_write_once)
        faults.nack_write_data[static_cast<std::uint32_t>(*parse_number(a, 0xFFFFFFFFul))] = 1;
    // Handled after the "once" list, so an address given to both options ends up refused every
    // time. The two store-wrong lists below follow the same order.
    for (const auto& a : options.nack_write_always)
        faults.nack_write_data[static_cast<std::uint32_t>(*parse_number(a, 0xFFFFFFFFul))] =
            q47::sim::FAULT_ALWAYS;
    for (const auto& p : options.wrong_flash_byte) {
        auto [address, value] = parse_pair(p, 255);
        faults.wrong_flash_byte[static_cast<std::uint32_t>(address)] =
            static_cast<std::uint8_t>(value);
    }
    for (const auto& p : options.short_read) {
        auto [address, count] = parse_pair(p, 256);
        // A count of 0 is allowed and makes the read send none of its data bytes.
        faults.short_read[static_cast<std::uint32_t>(address)] = count;
    }
    if (options.vanish_after)
        faults.vanish_after_bytes = *parse_number(*options.vanish_after, ~0ul);
    // The limit of 0xFFFF is what keeps the cast to 16 bits from changing the address.
    for (const auto& a : options.store_wrong_once)
        faults.store_wrong[static_cast<std::uint16_t>(*parse_number(a, 0xFFFF))] = 1;
    for (const auto& a : options.store_wrong_always)
        faults.store_wrong[static_cast<std::uint16_t>(*parse_number(a, 0xFFFF))] =
            q47::sim::FAULT_ALWAYS;
    return faults;
}

int write_firmware(const Options& options) {
    if (!options.write_firmware.empty()) {
        const std::string& image_path = options.write_firmware[0];
        const std::string& file_path = options.write_firmware[1];
        q47::Bytes image =
            q47::sim::read_image_file(image_path, q47::sim::FIRMWARE_IMAGE_MAX, "firmware image");
        // The reader stops one byte past the limit, so an image that is too long shows up as
        // 127994 bytes whatever its real length; hence "more than" in the message. An empty image
        // passes here and is refused by build_firmware_file.
        if (image.size() > q47::sim::FIRMWARE_IMAGE_MAX)
            throw q47::Error("Firmware image " + image_path + " has more than " +
                             std::to_string(q47::sim::FIRMWARE_IMAGE_MAX) +
                             " bytes; a firmware file holds at most " +
                             std::to_string(q47::sim::FIRMWARE_IMAGE_MAX));
        q47::sim::write_firmware_file(file_path, image);
        std::cout << "Wrote " << file_path << " (" << image.size() << " image bytes)" << std::endl;
    } else {
        // Reached only with --write-sample-firmware given, so the path below is present. A size
        // under 64 passes the command line check but makes sample_firmware_image throw, which ends
        // in exit code 1 and not 2.
        auto version = *parse_version(options.version);
        q47::Bytes image = q47::sim::sample_firmware_image(
            version.first, version.second, *parse_number(options.sample_size, ~0ul));
        q47::sim::write_firmware_file(*options.write_sample_firmware, image);
        std::cout << "Wrote " << *options.write_sample_firmware << " (" << image.size()
                  << " image bytes, version " << options.version << ")" << std::endl;
    }
    return EXIT_OK;
}

// Sets up the model, serves until stopped, then saves. An exception on the way skips the saves
// that have not been made yet.
int serve(const Options& options) {
    auto model = std::make_shared<q47::sim::CompassModel>();
    if (options.load) model->load_image(*options.load);
    // The version is poked after the image is loaded, so --major and --minor override the bytes
    // that came from the file.
    if (options.major)
        model->poke(q47::sim::FIRMWARE_MAJOR_ADDRESS,
                    static_cast<std::uint8_t>(*parse_number(*options.major, 255)));
    if (options.minor)
        model->poke(q47::sim::FIRMWARE_MINOR_ADDRESS,
                    static_cast<std::uint8_t>(*parse_number(*options.minor, 255)));
    if (options.flash_in) model->load_flash(*options.flash_in);
    if (options.reset_delay) model->set_reset_delay(*options.reset_delay);
    if (options.start_delay) model->set_start_delay(*options.start_delay);
    if (options.start_in_bootloader) model->start_in_bootloader();
    // Bytes for --vanish-after count from this call, which comes before the server exists, so the
    // count covers everything a host sends.
    model->set_faults(faults_from(options));

    q47::sim::PtyServer server(model);
    server.set_pacing(!options.no_pacing);
    std::unique_ptr<DeviceLink> link;
    // Made before the PTY line is printed, so a client that waits for that line can open the link
    // at once. Declared after the server, it is also removed before the server is destroyed if an
    // exception leaves this function.
    if (options.link) link = std::make_unique<DeviceLink>(*options.link, server.slave_path());

    // The pointer is stored before the handlers are installed, so the first signal they catch
    // already finds a server to stop.
    g_server.store(&server);
    install_stop_handlers();
    // The line is the client's signal that the device is ready, so it goes out at once.
    std::cout << "PTY " << server.slave_path() << std::endl;
    try {
        server.serve();
    } catch (...) {
        // Unwinding destroys the server, so the pointer is cleared first; a signal that arrives
        // later would otherwise call into a dead object.
        g_server.store(nullptr);
        throw;
    }
    // The handlers stay installed, so from here on a further SIGINT or SIGTERM does nothing and
    // cannot cut the saves below short.
    g_server.store(nullptr);
    // The link goes before the images are written, so it is already gone if a save fails.
    link.reset();
    if (options.save) model->save_image(*options.save);
    if (options.flash_out) model->save_flash(*options.flash_out);
    return EXIT_OK;
}

int run(int argc, char** argv) {
    CLI::App app{
        "Serves a virtual compass on a pseudo-terminal and prints \"PTY {device}\". Stops on "
        "SIGINT or SIGTERM.",
        PROGRAM};
    app.footer(
        "Numbers are decimal or hexadecimal with 0x; flash addresses run from 0x08000000.\n"
        "Exit codes: 0 success, 1 error (a file or the pseudo-terminal failed), 2 bad command "
        "line.\n"
        "Examples:\n"
        "  q47dpv-sim --major 1 --minor 5 --link /tmp/compass\n"
        "  q47dpv-sim --start-in-bootloader --no-pacing --flash-out flash.bin\n"
        "  q47dpv-sim --store-wrong-always 0x0123 --link /tmp/compass\n"
        "  q47dpv-sim --write-sample-firmware update.vff --version 02.01");
    // CLI11 keeps references to these members and fills them in during parse, so the object must
    // stay in place until then. A failed check ends the program with the usage code before a model
    // or file is touched.
    Options o;
    auto* device = "Device";
    auto* bootloader = "Bootloader and flash";
    auto* faults = "Faults";
    auto* files = "Firmware files (written, then the program exits)";

    app.add_option("--load", o.load, "Start from this 1024-byte EEPROM image")
        ->option_text("FILE")
        ->group(device);
    app.add_option("--save", o.save, "Write the EEPROM image to FILE on exit")
        ->option_text("FILE")
        ->group(device);
    app.add_option("--major", o.major, "Firmware major version (0-255)")
        ->check(number_check(255))
        ->option_text("N")
        ->group(device);
    app.add_option("--minor", o.minor, "Firmware minor version (0-255)")
        ->check(number_check(255))
        ->option_text("N")
        ->group(device);
    app.add_option("--link", o.link,
                   "Also make PATH a symbolic link to the device (removed on exit)")
        ->option_text("PATH")
        ->group(device);
    app.add_flag(
           "--no-pacing", o.no_pacing,
           "Carry requests and replies at once instead of at the line rate of the host's speed")
        ->group(device);

    app.add_flag("--start-in-bootloader", o.start_in_bootloader,
                 "Start in the STM32 bootloader, waiting for the sync byte (a compass without "
                 "working firmware)")
        ->group(bootloader);
    app.add_option("--flash-in", o.flash_in,
                   "Start with this raw flash image (at most 128 KiB; the rest erased)")
        ->option_text("FILE")
        ->group(bootloader);
    app.add_option("--flash-out", o.flash_out, "Write the 128 KiB flash image to FILE on exit")
        ->option_text("FILE")
        ->group(bootloader);
    // Both ends of the range are accepted. The 0.7 in the text, like the 0.3 below, describes the
    // model's own value, which this program does not set.
    app.add_option("--reset-delay", o.reset_delay,
                   "Seconds from the reset acknowledgement until the bootloader listens (0.7)")
        ->check(CLI::Range(0.0, 60.0))
        ->option_text("SECONDS")
        ->group(bootloader);
    app.add_option("--start-delay", o.start_delay,
                   "Seconds from Go until the application answers (0.3)")
        ->check(CLI::Range(0.0, 60.0))
        ->option_text("SECONDS")
        ->group(bootloader);

    app.add_flag("--silent", o.silent, "Answer nothing")->group(faults);
    app.add_option("--split", o.split, "Send replies in pieces of N bytes")
        ->check(number_check(1u << 16))
        ->option_text("N")
        ->group(faults);
    app.add_option("--reply-delay", o.reply_delay,
                   "Send each reply SECONDS after its request (a slow compass), e.g. 0.19")
        ->check(CLI::Range(0.0, 10.0))
        ->option_text("SECONDS")
        ->group(faults);
    app.add_option("--store-wrong-once", o.store_wrong_once,
                   "Acknowledge the first write to the EEPROM ADDRESS but store the value with its "
                   "bits inverted")
        ->check(number_check(0xFFFF))
        ->option_text("ADDRESS")
        ->group(faults);
    app.add_option("--store-wrong-always", o.store_wrong_always,
                   "Acknowledge every write to the EEPROM ADDRESS but store the value with its "
                   "bits inverted")
        ->check(number_check(0xFFFF))
        ->option_text("ADDRESS")
        ->group(faults);
    app.add_flag("--no-reset-ack", o.no_reset_ack,
                 "Ignore the reset for upload: no acknowledgement, no restart")
        ->group(faults);
    app.add_option("--reset-reply", o.reset_reply,
                   "Acknowledge the reset for upload with these bytes instead (e.g. \"72 52 44\"; "
                   "\"\" for none) and restart")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return parse_hex_bytes(text) ? ""
                                             : "needs hexadecimal byte pairs, not '" + text + "'";
            },
            "HEX"))
        ->option_text("HEX")
        ->group(faults);
    app.add_flag("--strict-bootloader", o.strict_bootloader,
                 "Bootloader speed detection as on a real STM32: a first byte other than 0x7F "
                 "makes it deaf until restarted, and a 0x7F once synchronised gets a NACK")
        ->group(faults);
    app.add_flag("--erase-clears-data", o.erase_clears_data,
                 "A global flash erase also clears the settings and the GPS area (all EEPROM "
                 "bytes but the firmware version become 0), as an update that resets the data")
        ->group(faults);
    // A vector option can be given several times, and the check runs on each address.
    app.add_option("--nack-write-once", o.nack_write_once,
                   "Refuse the data of the first Write Memory of the block at ADDRESS")
        ->check(number_check(0xFFFFFFFFul))
        ->option_text("ADDRESS")
        ->group(faults);
    app.add_option("--nack-write-always", o.nack_write_always,
                   "Refuse the data of every Write Memory of the block at ADDRESS")
        ->check(number_check(0xFFFFFFFFul))
        ->option_text("ADDRESS")
        ->group(faults);
    app.add_option("--wrong-flash-byte", o.wrong_flash_byte,
                   "Read Memory gives VALUE at the flash ADDRESS")
        ->check(pair_check(255))
        ->option_text("ADDRESS=VALUE")
        ->group(faults);
    app.add_option("--short-read", o.short_read,
                   "A Read Memory from ADDRESS sends only COUNT bytes")
        ->check(pair_check(256))
        ->option_text("ADDRESS=COUNT")
        ->group(faults);
    app.add_option("--vanish-after", o.vanish_after,
                   "The link goes away after N bytes from the host")
        ->check(number_check(~0ul))
        ->option_text("N")
        ->group(faults);

    auto* write_opt =
        app.add_option("--write-firmware", o.write_firmware,
                       "Write the raw image IMAGE as the scrambled firmware file FILE")
            ->expected(2)
            ->option_text("IMAGE FILE")
            ->group(files);
    auto* sample_opt = app.add_option("--write-sample-firmware", o.write_sample_firmware,
                                      "Write a sample firmware file that announces --version")
                           ->option_text("FILE")
                           ->group(files);
    // Not the version of this program: it goes into the sample image, and needs() refuses it
    // without --write-sample-firmware.
    app.add_option("--version", o.version, "Version of the sample firmware, MM.mm (01.06)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return parse_version(text)
                           ? ""
                           : "needs MM.mm with numbers of 0 to 99, not '" + text + "'";
            },
            "MM.mm"))
        ->option_text("MM.mm")
        ->needs(sample_opt)
        ->group(files);
    // Only the upper limit is checked here; the lower one of 64 bytes is left to
    // sample_firmware_image.
    app.add_option("--sample-size", o.sample_size, "Bytes of the sample firmware image (16384)")
        ->check(number_check(q47::sim::FIRMWARE_IMAGE_MAX))
        ->option_text("N")
        ->needs(sample_opt)
        ->group(files);
    // write_firmware handles one of the two and would silently drop the other, so giving both is a
    // usage error.
    write_opt->excludes(sample_opt);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Asking for help also arrives as a ParseError, with code 0. CLI11 has a different code
        // for each kind of error, and these are folded into the single usage code.
        const int code = app.exit(e);  // prints the help, or the error and a hint to use --help
        return code == 0 ? EXIT_OK : EXIT_USAGE;
    }

    try {
        // Writing a firmware file takes precedence: no device is made, and device or fault options
        // given with it have no effect.
        if (!o.write_firmware.empty() || o.write_sample_firmware) return write_firmware(o);
        return serve(o);
    } catch (const std::exception& e) {
        // Failures from files, the link and the pseudo-terminal meet here. The stack has been
        // unwound by then, so the link to the device has been removed before the message appears.
        std::cerr << PROGRAM << ": " << e.what() << std::endl;
        return EXIT_ERROR;
    }
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
