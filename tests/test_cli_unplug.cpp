// The command line against a virtual compass whose link goes away after n host bytes, for every
// command that talks to the compass and n spread over the bytes that command sends: each run ends
// within its deadlines plus a second, exits 1 or 3 with "error: {message}", prints no success that
// did not happen, and leaves every file as it was. Also: a compass whose USB adapter comes back
// under another name after the firmware restarts is found by the reconnect. Virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "forwarding_port.h"
#include "gps/gps_file.h"
#include "gps/gps_image.h"
#include "link/clock.h"
#include "link/error.h"
#include "link/port_errors.h"
#include "sim/compass_model.h"
#include "sim/firmware_writer.h"
#include "sim/sample_gps.h"
#include "sim/sim_port.h"

namespace q47::cli {
namespace {

namespace fs = std::filesystem;

Bytes file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Every file in the directory with its bytes: what a command must leave alone.
std::map<std::string, Bytes> snapshot(const fs::path& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = file_bytes(entry.path());
    return files;
}

// The host byte counts at which the link goes away, from a clean run's total and the counts at
// which each of its writes began: every count for a short command; otherwise the first few bytes
// (inside the first frame), the last two, twenty spread over the bytes and, since long blocks
// outweigh short exchanges, the start and the second byte of twenty writes spread over the writes,
// so each phase (a presence check, an erase, the verify, the restart) is cut too, and the starts
// of the last eight writes.
std::vector<std::size_t> cut_points(std::size_t total, const std::vector<std::size_t>& writes) {
    std::set<std::size_t> points;
    if (total <= 24) {
        for (std::size_t n = 0; n < total; ++n) points.insert(n);
    } else {
        for (std::size_t n :
             {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{4}, total - 2, total - 1})
            points.insert(n);
        for (std::size_t i = 1; i <= 20; ++i) {
            points.insert(i * total / 21);
            if (writes.empty()) continue;
            const std::size_t start = writes[(i * writes.size()) / 21];
            points.insert(start);
            if (start + 1 < total) points.insert(start + 1);
        }
        // The last writes: the end of a transfer, the firmware's start and the reconnect.
        for (std::size_t i = writes.size() > 8 ? writes.size() - 8 : 0; i < writes.size(); ++i)
            points.insert(writes[i]);
    }
    return {points.begin(), points.end()};
}

// Ports that note how many host bytes the compass had received when each write began.
class WriteRecordingFacility : public PortFacility {
  public:
    WriteRecordingFacility(std::shared_ptr<sim::CompassModel> model, PortFacility& inner,
                           std::vector<std::size_t>& writes)
        : model_(std::move(model)), inner_(inner), writes_(writes) {}
    std::vector<std::string> list_ports() override { return inner_.list_ports(); }
    std::unique_ptr<SerialPort> open(const std::string& name,
                                     const PortSettings& settings) override {
        return std::make_unique<Port>(inner_.open(name, settings), *this);
    }

  private:
    class Port : public test::ForwardingPort {
      public:
        Port(std::shared_ptr<SerialPort> inner, WriteRecordingFacility& owner)
            : ForwardingPort(std::move(inner)), owner_(owner) {}
        void write(const Bytes& data) override {
            owner_.writes_.push_back(owner_.model_->counters().host_bytes);
            ForwardingPort::write(data);
        }

      private:
        WriteRecordingFacility& owner_;
    };

    std::shared_ptr<sim::CompassModel> model_;
    PortFacility& inner_;
    std::vector<std::size_t>& writes_;
};

struct Command {
    std::string name;
    std::vector<std::string> args;  // after "--port SIM0"
    bool in_bootloader = false;     // the compass waits in its bootloader (force upload)
    // What a failure may wait beyond the time of a clean run: the restore that follows a failed
    // firmware update, its 1 s pause and its reconnect's 10 s (a link lost during the readout
    // after Go fails the run there, and the restore runs once more). Other commands only ever
    // give up sooner than they succeed.
    double failure_wait = 0.0;
    // How the texts a failure may report besides the port's own (which names the port) begin.
    std::vector<std::string> messages;
    // A line on stdout that a failed run may still print because that part succeeded (checked
    // against the compass).
    std::string partial_success;
    // For a command whose work can be complete before its last byte (the firmware update ends
    // with a version readout of the new firmware): whether the compass shows it complete. Such a
    // run may succeed, and must say exactly what a clean run says.
    std::function<bool(sim::CompassModel&)> completed = nullptr;
    // A write that lists what it has done: a failed run prints the lines of the clean run up to
    // the setting it was on, before its error.
    bool lists_what_was_done = false;
};

struct CliRun {
    int code = 0;
    std::string out, err;
    double seconds = 0;
    std::size_t host_bytes = 0;
    std::vector<std::size_t> writes;  // host bytes received when each write began
    std::shared_ptr<sim::CompassModel> model;
};

class CliUnplug : public ::testing::Test {
  protected:
    CliUnplug() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("q47-cli-unplug-" + std::string(info->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        write_file(dir / "old.q4g", gps_file_of(other_image()));
        write_file(dir / "upload.q4g", gps_file_of(other_image()));
        write_file(dir / "update.vff",
                   sim::build_firmware_file(sim::sample_firmware_image(2, 7, 2000)));
    }
    ~CliUnplug() override { fs::remove_all(dir); }

    static GpsImage other_image() {
        GpsImage image{};
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(i * 13 + 1);
        return image;
    }
    static Bytes gps_file_of(const GpsImage& image) {
        Bytes file(GPS_HEADER.begin(), GPS_HEADER.end());
        file.insert(file.end(), image.begin(), image.end());
        return file;
    }

    std::vector<Command> commands() const {
        const std::string old_file = (dir / "old.q4g").string();
        const std::string firmware = (dir / "update.vff").string();
        // The flash holds the new image and the compass has started it.
        const auto new_firmware_runs = [](sim::CompassModel& model) {
            const Bytes image = sim::sample_firmware_image(2, 7, 2000);
            const Bytes flash = model.flash();
            return model.counters().starts == 1 &&
                   std::equal(image.begin(), image.end(), flash.begin());
        };
        // The bootloader client's and the bootloader entry's failures.
        const std::vector<std::string> update_failures = {
            "Bootloader command 0x",
            "Address 0x",
            "Expected ",
            "Flash erase command not acknowledged",
            "Failed to program block at 0x",
            "Verify request not acknowledged at 0x",
            "Reset-for-upload acknowledgement mismatch",
            "Force upload bootloader",
            "Unable to reopen serial port after reset (preferred: SIM0)",
            "The compass did not answer after the update",
        };
        return {
            {"settings read", {"settings"}, false, 0.0, {}, ""},
            {"settings set (Save all)",
             {"settings", "set", "color=Color 3", "brightness=60%", "rotation=Rotated",
              "switch_buttons=Yes", "units=Imperial", "orientation=45 degrees",
              "magnetic_declination=-7", "water_type=Fresh", "screen_layout=Efficient",
              "north_indicator=Letters", "startup_text=HELLO DIVER"},
             false,
             0.0,
             {"Compass not responding"},
             "",
             nullptr,
             true},
            {"version readout", {"version"}, false, 0.0, {}, ""},
            {"GPS download",
             {"gps", "download", "-o", old_file},
             false,
             0.0,
             {"Compass not responding"},
             ""},
            {"GPS upload",
             {"gps", "upload", (dir / "upload.q4g").string()},
             false,
             0.0,
             {"Compass not responding"},
             ""},
            {"GPS slot write",
             {"gps", "write-slot", "3", "--name", "Wreck", "--lat", "12.5", "--lon", "-3.25"},
             false,
             0.0,
             {"Compass not responding"},
             "GPS location 03 written\n"},
            {"firmware update",
             {"firmware", "update", firmware},
             false,
             11.5,
             update_failures,
             "",
             new_firmware_runs},
            {"firmware update (force)",
             {"firmware", "update", firmware, "--force"},
             true,
             11.5,
             update_failures,
             "",
             new_firmware_runs},
        };
    }

    CliRun run(const Command& command, std::optional<std::size_t> vanish_after) const {
        CliRun result;
        VirtualClock clock;
        result.model = std::make_shared<sim::CompassModel>();
        sim::load_sample_gps(*result.model);
        if (command.in_bootloader) result.model->start_in_bootloader();
        sim::Faults faults;
        faults.vanish_after_bytes = vanish_after;
        result.model->set_faults(faults);
        sim::SimPortFacility sim_ports(result.model, clock, {"SIM0"});
        WriteRecordingFacility facility(result.model, sim_ports, result.writes);

        std::vector<std::string> args = {"q47dpv-cli", "--port", "SIM0"};
        args.insert(args.end(), command.args.begin(), command.args.end());
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        const double start = clock.now();
        result.code = run_cli(static_cast<int>(argv.size()), argv.data(),
                              CliContext{facility, clock, out, err, false});
        result.seconds = clock.now() - start;
        result.out = out.str();
        result.err = err.str();
        // A write command names the backup it kept before it wrote, whatever happened after;
        // what is compared here is the rest.
        const auto backup_line = result.err.rfind("backup: ");
        if (backup_line != std::string::npos &&
            (backup_line == 0 || result.err[backup_line - 1] == '\n'))
            result.err.resize(backup_line);
        result.host_bytes = result.model->counters().host_bytes;
        return result;
    }

    fs::path dir;
};

TEST_F(CliUnplug, EveryCommandFailsCleanlyWhereverTheLinkGoesAway) {
    std::size_t cases = 0;
    for (const Command& command : commands()) {
        SCOPED_TRACE(command.name);
        const auto files_before = snapshot(dir);
        const CliRun clean = run(command, std::nullopt);
        ASSERT_EQ(clean.code, 0) << clean.err;
        ASSERT_GT(clean.host_bytes, 0u);
        // The clean run may save a file (gps download -o); the cut runs start from it.
        const auto files = snapshot(dir);
        if (command.args[0] != "gps" || command.args[1] != "download") {
            EXPECT_EQ(files, files_before);
        }

        const std::vector<std::size_t> points = cut_points(clean.host_bytes, clean.writes);
        EXPECT_GE(points.size(), std::min<std::size_t>(20, clean.host_bytes));
        for (std::size_t n : points) {
            SCOPED_TRACE("link gone after " + std::to_string(n) + " of " +
                         std::to_string(clean.host_bytes) + " bytes");
            ++cases;
            CliRun cut = run(command, n);
            EXPECT_LE(cut.seconds, clean.seconds + command.failure_wait + 1.0);
            EXPECT_EQ(snapshot(dir), files) << "a file changed";
            if (cut.code == 0 && command.completed) {
                EXPECT_TRUE(command.completed(*cut.model)) << "success reported: " << cut.out;
                EXPECT_EQ(cut.out, clean.out);
                // A link lost after the update, while the compass was read again to compare it
                // with the backup kept before: the update stands, and the warning says how to put
                // back what the compass held.
                const std::string compared =
                    "warning: the compass could not be compared with the backup kept before the "
                    "update: SIM0: device disconnected\nTo put back what it held before the "
                    "update: q47dpv-cli --port SIM0 backup restore ";
                if (cut.err.rfind(compared, 0) == 0 && command.args[0] == "firmware" &&
                    !command.in_bootloader) {
                    const std::string id = cut.err.substr(compared.size());
                    EXPECT_TRUE(id.find("_firmware-update") != std::string::npos &&
                                id.find('\n') == id.size() - 1)
                        << cut.err;
                    cut.err.clear();
                }
                EXPECT_EQ(cut.err, clean.err);
                continue;
            }
            EXPECT_TRUE(cut.code == 1 || cut.code == 3) << "exit " << cut.code;
            // Exactly one line on stderr: the error with its message, and after a failed update
            // the advice that follows from where it failed.
            std::string errors = cut.err;
            for (const std::string advice :
                 {"The compass has no working firmware now: run the update again with --force to "
                  "load it.\n",
                  "The compass is probably waiting in its bootloader: run the update again with "
                  "--force.\n",
                  "The new firmware was written and verified; only the reconnect to the compass "
                  "failed.\n"}) {
                if (errors.size() > advice.size() &&
                    errors.compare(errors.size() - advice.size(), advice.size(), advice) == 0) {
                    EXPECT_EQ(command.args[0], "firmware");
                    errors.resize(errors.size() - advice.size());
                    break;
                }
            }
            cut.err = errors;
            ASSERT_GE(cut.err.size(), 8u) << cut.err;
            EXPECT_EQ(cut.err.rfind("error: ", 0), 0u) << cut.err;
            EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1) << cut.err;
            EXPECT_EQ(cut.err.back(), '\n');
            const std::string message = cut.err.substr(7, cut.err.size() - 8);
            // The port's own text; with no byte at all the port is gone before it opens.
            const bool port_message =
                message == "SIM0: device disconnected" ||
                (n == 0 && message == "could not open SIM0: No such file or directory");
            const bool own_message =
                std::any_of(command.messages.begin(), command.messages.end(),
                            [&](const std::string& m) { return message.rfind(m, 0) == 0; });

            EXPECT_TRUE(port_message || own_message) << "message: " << message;
            // Nothing claims a success that did not happen.
            if (!cut.out.empty() && command.lists_what_was_done) {
                EXPECT_EQ(clean.out.rfind(cut.out, 0), 0u) << cut.out;
                EXPECT_EQ(cut.out.back(), '\n');
                continue;
            }
            if (!cut.out.empty()) {
                EXPECT_EQ(cut.out, command.partial_success);
                // The slot was written before the link went: the compass holds the new slot.
                const GpsImage area = [&] {
                    GpsImage image{};
                    for (std::size_t i = 0; i < image.size(); ++i)
                        image[i] = cut.model->peek(static_cast<std::uint16_t>(GPS_START + i));
                    return image;
                }();
                EXPECT_EQ(decode_gps_name(area, 2), "Wreck");
            }
        }
    }
    EXPECT_GE(cases, 8u * 20u);
    std::printf("%zu cut runs\n", cases);
}

// SIM0's handle, dead once the adapter has gone away with the restart.
class VanishingPort : public test::ForwardingPort {
  public:
    VanishingPort(std::shared_ptr<SerialPort> inner, std::function<bool()> gone)
        : ForwardingPort(std::move(inner)), gone_(std::move(gone)) {}
    Bytes read(std::size_t n) override {
        check();
        return inner_->read(n);
    }
    void write(const Bytes& data) override {
        check();
        inner_->write(data);
    }
    void set_baudrate(int baudrate) override {
        check();
        inner_->set_baudrate(baudrate);
    }

  private:
    void check() const {
        if (gone_()) throw PortGone(name() + ": device disconnected");
    }
    std::function<bool()> gone_;
};

// The facility of a USB adapter that comes back under another name once the new firmware starts:
// before the restart the compass is SIM0, afterwards it is listed as SIM1 only and SIM0 no longer
// opens. The system reports both names as the same USB adapter.
class ReenumeratingFacility : public PortFacility {
  public:
    ReenumeratingFacility(std::shared_ptr<sim::CompassModel> model, Clock& clock)
        : model_(model), clock_(clock), inner_(model, clock, {"SIM0", "SIM1"}) {}

    std::vector<std::string> list_ports() override {
        inner_.list_ports();
        return restarted() ? std::vector<std::string>{"SIM1"} : std::vector<std::string>{"SIM0"};
    }
    std::unique_ptr<SerialPort> open(const std::string& name,
                                     const PortSettings& settings) override {
        if (name != (restarted() ? "SIM1" : "SIM0"))
            throw Error("could not open " + name + ": No such file or directory");
        if (name == "SIM1") return inner_.open(name, settings);
        // Gone once the new firmware runs: the adapter went away with the restart.
        return std::make_unique<VanishingPort>(inner_.open(name, settings), [this] {
            return model_->counters().starts > 0;
        });
    }
    PortInfo port_info(const std::string& name) override {
        PortInfo info;
        info.name = name;
        info.vendor_id = 0x0403;
        info.product_id = 0x6001;
        info.serial_number = "A50285BI";
        return info;
    }

  private:
    bool restarted() {
        const sim::DeviceMode mode = model_->mode(clock_.now());
        return model_->counters().resets > 0 && mode != sim::DeviceMode::restarting &&
               mode != sim::DeviceMode::bootloader;
    }

    std::shared_ptr<sim::CompassModel> model_;
    Clock& clock_;
    sim::SimPortFacility inner_;
};

TEST_F(CliUnplug, ReconnectFindsThePortUnderItsNewNameAfterTheRestart) {
    VirtualClock clock;
    auto model = std::make_shared<sim::CompassModel>();
    ReenumeratingFacility facility(model, clock);
    const std::string firmware = (dir / "update.vff").string();
    const std::vector<const char*> argv = {"q47dpv-cli", "-v",     "--port",        "SIM0",
                                           "firmware",   "update", firmware.c_str()};
    std::ostringstream out, err;
    const int code = run_cli(static_cast<int>(argv.size()), argv.data(),
                             CliContext{facility, clock, out, err, false});
    EXPECT_EQ(code, 0) << err.str();
    EXPECT_EQ(out.str(), "Upload finished.\n");
    EXPECT_NE(err.str().find("Serial reopened on SIM1 @ 57600\n"), std::string::npos)
        << "stderr: " << err.str() << "stdout: " << out.str();
    EXPECT_EQ(model->counters().starts, 1u);
    EXPECT_EQ(model->peek(sim::FIRMWARE_MAJOR_ADDRESS), 2);
    EXPECT_EQ(model->peek(sim::FIRMWARE_MINOR_ADDRESS), 7);
}

}  // namespace
}  // namespace q47::cli
