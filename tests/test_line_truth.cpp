// What the line says is true: a late reply is never taken as the answer to the next request, a GPS
// upload succeeds only when the compass holds the file, and a write that a failure or a signal
// ends still reports what it wrote. In process on the virtual compass in virtual time, plus one
// run of the built CLI that is stopped by a real signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_app.h"
#include "firmware_file_builder.h"
#include "forwarding_port.h"
#include "gps/gps_file.h"
#include "gps/gps_transfers.h"
#include "link/clock.h"
#include "link/log.h"
#include "link/protocol.h"
#include "losing_port.h"
#include "process_helpers.h"
#include "settings/settings_io.h"
#include "sim/compass_model.h"
#include "sim/firmware_writer.h"
#include "sim/sim_port.h"

namespace q47 {
namespace {

// A compass whose settings, text and version all differ from their neighbours in the read order,
// so that an answer taken for the wrong request shows.
void fill_distinct(sim::CompassModel& model) {
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> bytes = {
        {2, 3}, {55, 2}, {249, 1}, {248, 0}, {0, 2}, {1, 4}, {56, 251}, {54, 2}, {59, 1}, {250, 0},
        {57, 2}, {58, 7}};
    for (const auto& [address, value] : bytes) model.poke(address, value);
    const std::string text = "HELLO Q47 LINE TEST!";
    for (std::size_t i = 0; i < text.size(); ++i)
        model.poke(static_cast<std::uint16_t>(224 + i), static_cast<std::uint8_t>(text[i]));
}

struct Result {
    int code = 0;
    std::string out, err;
};

// A port in front of the compass whose wrapper the test chooses for each open.
class WrappingFacility : public PortFacility {
  public:
    WrappingFacility(PortFacility& inner,
                     std::function<std::unique_ptr<SerialPort>(std::unique_ptr<SerialPort>)> wrap)
        : inner_(inner), wrap_(std::move(wrap)) {}
    std::vector<std::string> list_ports() override { return inner_.list_ports(); }
    std::unique_ptr<SerialPort> open(const std::string& name, const PortSettings& s) override {
        return wrap_(inner_.open(name, s));
    }

  private:
    PortFacility& inner_;
    std::function<std::unique_ptr<SerialPort>(std::unique_ptr<SerialPort>)> wrap_;
};

class LineTruth : public ::testing::Test {
  protected:
    LineTruth() { fill_distinct(*model); }

    Result cli(const std::vector<std::string>& args, PortFacility* through = nullptr) {
        std::vector<const char*> argv = {"q47dpv-cli", "--port", "SIM0"};
        for (const auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        Result result;
        result.code = cli::run_cli(static_cast<int>(argv.size()), argv.data(),
                              cli::CliContext{through ? *through : facility, clock, out, err});
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    void set_delay(double seconds) {
        sim::Faults faults = model->faults();
        faults.reply_delay = seconds;
        model->set_faults(faults);
    }

    std::string temp_path(const std::string& name) {
        return (std::filesystem::temp_directory_path() /
                ("q47_line_" + std::to_string(::getpid()) + "_" + name))
            .string();
    }

    std::shared_ptr<sim::CompassModel> model = std::make_shared<sim::CompassModel>();
    VirtualClock clock;
    sim::SimPortFacility facility{model, clock};
};

TEST_F(LineTruth, LateRepliesGiveTheTrueValuesOrNoneButNeverAShiftedOne) {
    const Result settings_ref = cli({"settings"});
    const Result version_ref = cli({"version"});
    const Result read_ref = cli({"read", "55"});
    ASSERT_EQ(settings_ref.code, 0) << settings_ref.err;
    ASSERT_EQ(version_ref.out, "02.07\n");
    ASSERT_EQ(read_ref.out, "2\n");

    for (double delay : {0.11, 0.19, 0.3}) {
        SCOPED_TRACE("reply delay " + std::to_string(delay));
        set_delay(delay);
        const bool must_answer = delay < 0.2;  // a read listens for about 0.2 s

        const Result settings = cli({"settings"});
        if (must_answer || !settings.out.empty()) {
            std::istringstream got(settings.out), want(settings_ref.out);
            std::string got_line, want_line;
            while (std::getline(want, want_line)) {
                ASSERT_TRUE(std::getline(got, got_line));
                const std::string key = want_line.substr(0, want_line.find(':'));
                if (must_answer || got_line != key + ": (no answer)") {
                    EXPECT_EQ(got_line, want_line);
                }
            }
        } else {
            EXPECT_EQ(settings.err, "error: Compass not responding\n");
        }
        if (must_answer) {
            EXPECT_EQ(settings.code, 0) << settings.err;
        } else {
            EXPECT_EQ(settings.code == 0, settings.out == settings_ref.out);
        }

        const Result version = cli({"version"});
        if (must_answer || version.code == 0) {
            EXPECT_EQ(version.out, "02.07\n");
        } else {
            EXPECT_TRUE(version.out.empty() || version.out == "??.??\n") << version.out;
        }

        const Result read = cli({"read", "55"});
        if (must_answer || read.code == 0) {
            EXPECT_EQ(read.out, "2\n");
            EXPECT_EQ(read.code, 0);
        } else {
            EXPECT_EQ(read.code, 3);
        }

        const std::string file = temp_path("export.q47s");
        std::filesystem::remove(file);
        const Result exported = cli({"settings", "export", file});
        if (must_answer || exported.code == 0) {
            ASSERT_EQ(exported.code, 0) << exported.err;
            std::ifstream in(file);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            EXPECT_NE(text.find("brightness=80%\n"), std::string::npos) << text;
            EXPECT_NE(text.find("orientation=Auto detect\n"), std::string::npos) << text;
            EXPECT_NE(text.find("magnetic_declination=-5\n"), std::string::npos) << text;
            EXPECT_NE(text.find("startup_text=HELLO Q47 LINE TEST!\n"), std::string::npos)
                << text;
        } else {
            EXPECT_EQ(exported.code, 3);
            EXPECT_FALSE(std::filesystem::exists(file));
        }
        std::filesystem::remove(file);
    }
}

TEST_F(LineTruth, APromptCompassIsReadWithTheSameExchangesInTheSameTime) {
    Log log;
    Link link(facility, clock, log);
    link.set_ser(link.open_serial("SIM0", APP_BAUDRATE));
    const std::size_t frames_before = model->counters().frames;
    const double start = clock.now();
    const SettingsReadResult read = read_all_settings(link);
    const double elapsed = clock.now() - start;
    // The wake, ten settings and twenty text bytes; each exchange lasts one read time-out.
    EXPECT_EQ(model->counters().frames - frames_before, 31u);
    EXPECT_LE(elapsed, 31 * SERIAL_TIMEOUT * 1.05);
    EXPECT_EQ(read.startup_text, "HELLO Q47 LINE TEST!");
    RecordProperty("settings_read_seconds", std::to_string(elapsed));
    std::cout << "settings read on a prompt compass: " << model->counters().frames - frames_before
              << " exchanges, " << elapsed << " s virtual\n";
}

// A compass that answers the read of one address twice: the second reply waits on the line when
// the next request goes out, as the late answer to an earlier request would.
class AnsweringTwice : public test::ForwardingPort {
  public:
    AnsweringTwice(std::unique_ptr<SerialPort> inner, std::uint16_t address, bool always,
                   std::uint8_t second_value)
        : ForwardingPort(std::move(inner)),
          address_(address),
          always_(always),
          second_value_(second_value) {}
    Bytes read(std::size_t n) override {
        Bytes out = inner_->read(n);
        if (armed_ && find_packet_value(out)) {
            extra_ = {'v', 'a', second_value_, 0x00, '*'};
            armed_ = false;
            if (!always_) address_ = 0xFFFF;
        }
        return out;
    }
    Bytes read_pending() override {
        Bytes out = std::move(extra_);
        extra_.clear();
        const Bytes more = inner_->read_pending();
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }
    void write(const Bytes& data) override {
        armed_ = data.size() == 6 && data[0] == 'G' && (data[2] | (data[3] << 8)) == address_;
        inner_->write(data);
    }

  private:
    std::uint16_t address_;
    bool always_;
    std::uint8_t second_value_;
    bool armed_ = false;
    Bytes extra_;
};

TEST_F(LineTruth, AReplyTooManyRepeatsThePreviousReadOnceThenGivesNoValue) {
    struct Case {
        const char* what;
        bool always;
        std::optional<std::uint8_t> brightness;  // what the read gives for address 55
        std::size_t extra_reads;
    };
    const std::vector<Case> cases = {
        {"once: the repeat confirms the value", false, 2, 1},
        {"every time: the pairing cannot be trusted", true, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WrappingFacility twice(facility, [&](std::unique_ptr<SerialPort> port) {
            return std::make_unique<AnsweringTwice>(std::move(port), 55, c.always, 9);
        });
        Log log;
        std::vector<std::string> lines;
        log.set_listener([&](const std::string& line) { lines.push_back(line); });
        Link link(twice, clock, log);
        link.set_ser(link.open_serial("SIM0", APP_BAUDRATE));
        const std::size_t reads_before = model->counters().reads;
        const SettingsReadResult read = read_all_settings(link);
        EXPECT_EQ(read.bytes.at("brightness"), c.brightness);
        EXPECT_EQ(read.bytes.at("color"), 3);
        EXPECT_EQ(read.bytes.at("rotation"), 1);  // the read after it is taken as it came
        EXPECT_EQ(read.startup_text, "HELLO Q47 LINE TEST!");
        EXPECT_EQ(model->counters().reads - reads_before, 31u + c.extra_reads);
        bool doubted = false;
        for (const auto& line : lines)
            if (line.find("brightness: the answer may belong to an earlier request") !=
                std::string::npos)
                doubted = true;
        EXPECT_TRUE(doubted);
    }
}

TEST_F(LineTruth, AnOwedReplyIsLetGoBeforeTheNextRequest) {
    // The wake listens for 0.1 s; its reply comes later and must not become the colour's answer,
    // nor the colour's the brightness's.
    set_delay(0.25);
    Log log;
    Link link(facility, clock, log);
    link.set_ser(link.open_serial("SIM0", APP_BAUDRATE));
    wake_once(link);
    EXPECT_TRUE(link.line_state().owed);
    const double before = clock.now();
    set_delay(0.0);
    EXPECT_EQ(read_byte(link, 55), 2);
    // The settle waited for the late reply and a quiet line, then the read itself took 0.1 s.
    EXPECT_GE(clock.now() - before, 0.25);
    EXPECT_FALSE(link.line_state().owed);
}

// ---- GPS uploads that are verified one byte at a time -------------------------------------

GpsImage sample_image() {
    GpsImage image{};
    for (std::size_t i = 0; i < GPS_SIZE; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::uint8_t check = 0;
    for (std::size_t i = 0; i < GPS_CHECK_INDEX; ++i) check ^= image[i];
    image[GPS_CHECK_INDEX] = check;
    return image;
}

TEST_F(LineTruth, AnUploadWhoseDumpCannotBeReadIsCheckedByteByByte) {
    struct Case {
        const char* what;
        std::size_t store_wrong_times;  // at 0x0123
        std::optional<std::uint16_t> lost_read;
        int exit_code;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"stored wrong once: rewritten and verified", 1, std::nullopt, 0,
         "wrote 641 of 641 bytes, verified\n"},
        {"stored wrong every time", sim::FAULT_ALWAYS, std::nullopt, 3,
         "error: GPS upload verify failed at 0x0123\n"},
        {"a byte that cannot be read back", 0, 0x0150, 3,
         "error: GPS upload could not be verified at 0x0150\n"},
    };
    const GpsImage image = sample_image();
    const std::string file = temp_path("upload.q4g");
    save_gps_file(file, image);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model = std::make_shared<sim::CompassModel>();
        sim::SimPortFacility fresh{model, clock};
        sim::Faults faults;
        faults.stray_prefix = {0x00};  // the dump's layout is off by one: it cannot be read
        if (c.store_wrong_times) faults.store_wrong[0x0123] = c.store_wrong_times;
        model->set_faults(faults);
        WrappingFacility losing(fresh, [&](std::unique_ptr<SerialPort> port) -> std::unique_ptr<SerialPort> {
            std::shared_ptr<SerialPort> inner = std::move(port);
            if (!c.lost_read) return std::make_unique<test::ForwardingPort>(inner);
            return std::make_unique<test::LosingPort>(inner, clock, *c.lost_read);
        });
        const Result r = cli({"--no-backup", "gps", "upload", file}, &losing);
        EXPECT_EQ(r.code, c.exit_code) << r.err;
        EXPECT_EQ(r.err, c.err);
        if (c.exit_code == 0) {
            EXPECT_EQ(r.out, "GPS file uploaded to compass\n");
            for (std::size_t i = 0; i < GPS_SIZE; ++i)
                ASSERT_EQ(model->peek(static_cast<std::uint16_t>(GPS_START + i)), image[i]) << i;
        }
    }
    std::filesystem::remove(file);
}

TEST_F(LineTruth, ASlotWriteOnACompassWhoseDumpCannotBeReadIsCheckedByteByByte) {
    sim::Faults faults;
    faults.stray_prefix = {0x00};
    model->set_faults(faults);
    const Result r = cli({"gps", "write-slot", "3", "--name", "Blue hole", "--lat", "28.5",
                          "--lon=-80.25"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "GPS location 03 written\n");
    GpsImage image{};
    update_selected_gps_slot_in_memory(image, 2, {"Blue hole", "28.5", "-80.25"});
    for (std::size_t i = 64; i < 96; ++i)
        EXPECT_EQ(model->peek(static_cast<std::uint16_t>(GPS_START + i)), image[i]) << i;

    faults.store_wrong[GPS_START + 64 + 20] = sim::FAULT_ALWAYS;
    model->set_faults(faults);
    const Result wrong = cli({"gps", "write-slot", "3", "--name", "Blue holes", "--lat", "28.5",
                              "--lon=-80.25"});
    EXPECT_EQ(wrong.code, 3);
    EXPECT_NE(wrong.err.find("GPS slot write mismatch in 1 byte(s); first at 0x0154"),
              std::string::npos)
        << wrong.err;
}

// ---- What was written is always reported ---------------------------------------------------

std::string settings_file_text() {
    return "# Q47 DPV compass settings\n"
           "color=Color 1\nbrightness=100%\nrotation=Normal\nswitch_buttons=Yes\nunits=Metric\n"
           "orientation=Horizontal\nmagnetic_declination=3\nwater_type=Fresh\n"
           "screen_layout=Original\nnorth_indicator=Letters\nstartup_text=NEW TEXT\n";
}

// A port whose chosen writes (counted from 1 for each port opened) fail as a write that timed out.
class TimingOutWrites : public test::ForwardingPort {
  public:
    TimingOutWrites(std::shared_ptr<SerialPort> inner, std::set<int> failing)
        : ForwardingPort(std::move(inner)), failing_(std::move(failing)) {}
    void write(const Bytes& data) override {
        if (failing_.count(++writes_)) throw Error("Write timeout");
        inner_->write(data);
    }

  private:
    std::set<int> failing_;
    int writes_ = 0;
};

// A port failure that a command went on past (a probe retried, a read that gave no value, a dump
// the upload wrote past) fails the command with the port's own text, exit 1, and nothing it would
// have printed: its fallbacks are not shown as the compass's, and a silence after a failure is
// explained by it.
TEST_F(LineTruth, AFailureTheCommandWentOnPastEndsItWithThePortsText) {
    const std::string file = temp_path("went_past.q4g");
    {
        GpsImage image{};
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(i * 7 + 3);
        save_gps_file(file, image);
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::set<int> failing;  // the host's writes that time out
    };
    const std::vector<Case> cases = {
        {"probe answered at its second try", {"probe"}, {1}},
        {"version after a probe retried", {"version"}, {1}},
        {"version, no answer after two failed probes", {"version"}, {1, 2}},
        {"settings with a wake that failed", {"settings"}, {2}},
        {"settings set whose first read failed",
         {"--no-backup", "settings", "set", "units=Imperial"},
         {2}},
        {"gps upload past its first dump", {"--no-backup", "gps", "upload", file}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WrappingFacility timing_out(facility, [&](std::unique_ptr<SerialPort> port) {
            return std::make_unique<TimingOutWrites>(std::move(port), c.failing);
        });
        const Result r = cli(c.args, &timing_out);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "error: Write timeout\n");
        EXPECT_EQ(r.out, "");
        // The same command on a port that does not fail ends well.
        EXPECT_EQ(cli(c.args).code, 0);
    }
    std::filesystem::remove(file);
}

TEST_F(LineTruth, APulledCableDuringAnImportStillListsWhatWasWritten) {
    const std::string file = temp_path("import.q47s");
    std::ofstream(file) << settings_file_text();
    // The presence check (6 bytes) and four settings of a read and a write with read-back each
    // (18 bytes), then the link goes away in the middle of the fifth.
    sim::Faults faults;
    faults.vanish_after_bytes = 6 + 4 * 18 + 8;
    model->set_faults(faults);
    const Result r = cli({"--no-backup", "settings", "import", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "color: OK\nbrightness: OK\nrotation: OK\nswitch_buttons: OK\n");
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    EXPECT_EQ(model->peek(248), 1);  // switch_buttons=Yes is on the compass
    std::filesystem::remove(file);
}

// Raises a signal in this process when the host sends its Nth frame of the given kind, as a user
// pressing Ctrl-C at that moment would; the frame still goes out.
class SignallingPort : public test::ForwardingPort {
  public:
    SignallingPort(std::unique_ptr<SerialPort> inner, char opcode, int nth, int signal)
        : ForwardingPort(std::move(inner)), opcode_(opcode), nth_(nth), signal_(signal) {}
    void write(const Bytes& data) override {
        inner_->write(data);
        if (!data.empty() && data[0] == static_cast<std::uint8_t>(opcode_) && ++seen_ == nth_)
            ::raise(signal_);
    }

  private:
    char opcode_;
    int nth_;
    int signal_;
    int seen_ = 0;
};

TEST_F(LineTruth, ASignalDuringAWriteEndsItAtAnExchangeBoundaryWithASummary) {
    const std::string settings = temp_path("stop.q47s");
    std::ofstream(settings) << settings_file_text();
    const GpsImage image = sample_image();
    const std::string gps = temp_path("stop.q4g");
    save_gps_file(gps, image);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        char opcode;
        int nth;
        int signal;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"settings import, SIGINT during the third write",
         {"--no-backup", "settings", "import", settings}, 'W', 3, SIGINT,
         "color: OK\nbrightness: OK\nrotation: OK\n",
         "stopped: not written: switch_buttons, units, orientation, magnetic_declination, "
         "water_type, screen_layout, north_indicator, startup_text\n"},
        {"gps upload, SIGTERM during the hundredth byte", {"--no-backup", "gps", "upload", gps, "--full"},
         'W',
         100, SIGTERM, "",
         "stopped: wrote 100 of 641 bytes; the compass's GPS area may hold part of the file: "
         "upload it again\n"},
        {"slot write, SIGTERM during the fifth byte",
         {"--no-backup", "gps", "write-slot", "2", "--name", "Reef", "--lat=-1.5", "--lon=-2.5"},
         'W', 5,
         SIGTERM, "",
         "stopped: wrote 5 of 32 bytes of slot 02; the slot may hold part of the location: write "
         "it again\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WrappingFacility signalling(facility, [&](std::unique_ptr<SerialPort> port) {
            return std::make_unique<SignallingPort>(std::move(port), c.opcode, c.nth, c.signal);
        });
        const std::size_t writes_before = model->counters().writes;
        const Result r = cli(c.args, &signalling);
        EXPECT_EQ(r.code, 128 + c.signal);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // The exchange under way when the signal came was finished, and no other was begun.
        EXPECT_EQ(model->counters().writes - writes_before, static_cast<std::size_t>(c.nth));
    }
    std::filesystem::remove(settings);
    std::filesystem::remove(gps);
}

// A signal during a firmware run stops it at the next block boundary: the command says where it
// stopped and how to finish the update, and exits 128 + the signal like the other writes.
TEST_F(LineTruth, ASignalDuringAFirmwareRunStopsAtABlockBoundaryWithTheForceAdvice) {
    const std::string vff = temp_path("stop.vff");
    {
        const Bytes file = test::FileBuilder{sim::sample_firmware_image(2, 7, 2000)}.build();
        std::ofstream(vff, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
    }
    // The bootloader's Write Memory command is 0x31: the signal comes as the second block is
    // asked for, so that block is written and no third.
    WrappingFacility signalling(facility, [&](std::unique_ptr<SerialPort> port) {
        return std::make_unique<SignallingPort>(std::move(port), '\x31', 2, SIGTERM);
    });
    const Result r = cli({"--no-backup", "firmware", "update", vff}, &signalling);
    EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
    EXPECT_NE(r.err.find("Firmware update stopped at 0x08000200 while programming\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("The compass has no working firmware now: run the update again with "
                         "--force to load it.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Upload finished."), std::string::npos) << r.out;
    // The --force run the advice names then finishes the update.
    const Result force = cli({"firmware", "update", vff, "--force"});
    EXPECT_EQ(force.code, 0) << force.err;
    EXPECT_EQ(force.out, "Upload finished.\n");
    std::filesystem::remove(vff);
}

#if defined(Q47_SIM_PATH) && defined(Q47_CLI_PATH)
TEST(LineTruthProgram, ACtrlCDuringAnImportPrintsWhatWasWrittenAndExits130) {
    test::SimProcess sim(Q47_SIM_PATH);
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("q47_line_sig_" + std::to_string(::getpid()) + ".q47s"))
                                 .string();
    std::ofstream(file) << settings_file_text();
    int out_pipe[2], err_pipe[2];
    test::detail::make_pipe(out_pipe);
    test::detail::make_pipe(err_pipe);
    const pid_t pid = test::detail::spawn(
        {Q47_CLI_PATH, "--port", sim.pty(), "--no-backup", "settings", "import", file}, out_pipe[1],
        err_pipe[1]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The presence check and a few settings take about a second on the paced line.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ::kill(pid, SIGINT);
    const int code = test::detail::wait_or_kill(pid, 15.0);
    auto drain = [](int fd) {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
        ::close(fd);
        return text;
    };
    const std::string out = drain(out_pipe[0]);
    const std::string err = drain(err_pipe[0]);
    std::filesystem::remove(file);
    EXPECT_EQ(code, 130) << out << err;
    EXPECT_EQ(out.rfind("color: OK\n", 0), 0u) << out;
    EXPECT_EQ(err.rfind("stopped: not written: ", 0), 0u) << err;
    EXPECT_NE(err.find("startup_text"), std::string::npos) << err;
}
#endif

}  // namespace
}  // namespace q47
