// q47dpv-sim: the virtual compass on a pseudo-terminal, for trying the CLI and the desktop app
// without hardware. It prints "PTY {device}" once the device can be opened, serves (replies paced
// at the line rate of the host's speed unless --no-pacing) until SIGINT
// or SIGTERM, then saves the EEPROM image if asked.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/error.h"
#include "sim/compass_model.h"
#include "sim/pty_server.h"

namespace {

constexpr const char* PROGRAM = "q47dpv-sim";

constexpr const char* USAGE =
    "Usage: q47dpv-sim [options]\n"
    "Serves a virtual compass on a pseudo-terminal and prints \"PTY {device}\".\n"
    "Stops on SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  --load FILE    start from this 1024-byte EEPROM image\n"
    "  --save FILE    write the EEPROM image to FILE on exit\n"
    "  --major N      firmware major version (0-255)\n"
    "  --minor N      firmware minor version (0-255)\n"
    "  --silent       answer nothing\n"
    "  --split N      send replies in pieces of N bytes\n"
    "  --link PATH    also make PATH a symbolic link to the device (removed on exit)\n"
    "  --no-pacing    send replies at once instead of at the line rate\n"
    "  --help         show this text\n";

struct Options {
    std::optional<std::string> load;
    std::optional<std::string> save;
    std::optional<std::uint8_t> major;
    std::optional<std::uint8_t> minor;
    bool silent = false;
    bool no_pacing = false;
    std::size_t split = 0;
    std::optional<std::string> link;
    bool help = false;
};

unsigned parse_number(const std::string& option, const std::string& text, unsigned max) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max)
        throw q47::Error(option + " needs a number from 0 to " + std::to_string(max) + ", not '" +
                         text + "'");
    return value;
}

Options parse_options(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::optional<std::string> inline_value;
        if (auto eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_value = option.substr(eq + 1);
            option.resize(eq);
        }
        auto value = [&]() -> std::string {
            if (inline_value) return *inline_value;
            if (i + 1 >= args.size()) throw q47::Error(option + " needs a value");
            return args[++i];
        };
        auto flag = [&]() {
            if (inline_value) throw q47::Error(option + " takes no value");
        };
        if (option == "--load") {
            options.load = value();
        } else if (option == "--save") {
            options.save = value();
        } else if (option == "--major") {
            options.major = static_cast<std::uint8_t>(parse_number(option, value(), 255));
        } else if (option == "--minor") {
            options.minor = static_cast<std::uint8_t>(parse_number(option, value(), 255));
        } else if (option == "--split") {
            options.split = parse_number(option, value(), 1u << 16);
        } else if (option == "--link") {
            options.link = value();
        } else if (option == "--silent") {
            flag();
            options.silent = true;
        } else if (option == "--no-pacing") {
            flag();
            options.no_pacing = true;
        } else if (option == "--help" || option == "-h") {
            flag();
            options.help = true;
        } else {
            throw q47::Error("unknown option '" + args[i] + "' (see --help)");
        }
    }
    return options;
}

// The symbolic link to the device, removed when the program ends if it still points there.
class DeviceLink {
  public:
    DeviceLink(std::string path, const std::string& target) : path_(std::move(path)) {
        struct stat info {};
        // A link left behind by an earlier run is replaced; anything else is not ours to remove.
        if (::lstat(path_.c_str(), &info) == 0) {
            if (!S_ISLNK(info.st_mode))
                throw q47::Error("Cannot create link " + path_ + ": a file is in the way");
            ::unlink(path_.c_str());
        }
        if (::symlink(target.c_str(), path_.c_str()) != 0)
            throw q47::Error("Cannot create link " + path_ + ": " + std::strerror(errno));
        target_ = target;
    }
    ~DeviceLink() {
        char buffer[4096];
        ssize_t n = ::readlink(path_.c_str(), buffer, sizeof buffer);
        if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == target_)
            ::unlink(path_.c_str());
    }
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

  private:
    std::string path_;
    std::string target_;
};

std::atomic<q47::sim::PtyServer*> g_server{nullptr};

extern "C" void on_stop_signal(int) {
    if (auto* server = g_server.load()) server->request_stop();
}

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int run(const Options& options) {
    auto model = std::make_shared<q47::sim::CompassModel>();
    if (options.load) model->load_image(*options.load);
    if (options.major) model->poke(q47::sim::FIRMWARE_MAJOR_ADDRESS, *options.major);
    if (options.minor) model->poke(q47::sim::FIRMWARE_MINOR_ADDRESS, *options.minor);
    q47::sim::Faults faults;
    faults.silent = options.silent;
    faults.split_reply_at = options.split;
    model->set_faults(faults);

    q47::sim::PtyServer server(model);
    server.set_pacing(!options.no_pacing);
    std::unique_ptr<DeviceLink> link;
    if (options.link) link = std::make_unique<DeviceLink>(*options.link, server.slave_path());

    g_server.store(&server);
    install_stop_handlers();
    // The line is the client's signal that the device is ready, so it goes out at once.
    std::cout << "PTY " << server.slave_path() << std::endl;
    try {
        server.serve();
    } catch (...) {
        g_server.store(nullptr);
        throw;
    }
    g_server.store(nullptr);
    link.reset();
    if (options.save) model->save_image(*options.save);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::cout << USAGE;
            return 0;
        }
        return run(options);
    } catch (const std::exception& e) {
        std::cerr << PROGRAM << ": " << e.what() << std::endl;
        return 1;
    }
}
