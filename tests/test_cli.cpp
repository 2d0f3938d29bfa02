// The command-line companion: its number and KEY=TEXT rules, and the program end to end against
// the virtual compass program on a pseudo-terminal (real time, so only the main paths run there).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/number_parse.h"
#include "link/clock.h"
#include "link/error.h"
#include "link/log.h"
#include "losing_port.h"
#include "process_helpers.h"
#include "sim/compass_model.h"
#include "sim/sim_port.h"

namespace {

using q47::cli::parse_address;
using q47::cli::parse_assignment;
using q47::cli::parse_assignments;
using q47::cli::parse_value;

TEST(CliNumbers, DecimalAndHexWithinRange) {
    struct Case {
        const char* text;
        std::optional<unsigned> address;
        std::optional<unsigned> value;
    };
    const std::vector<Case> cases = {
        {"0x10", 16, 16},
        {"0X1f", 31, 31},
        {"255", 255, 255},
        {"0", 0, 0},
        {"010", 10, 10},  // decimal, not octal
        {"256", 256, std::nullopt},
        {"0xFFFF", 65535, std::nullopt},
        {"65535", 65535, std::nullopt},
        {"65536", std::nullopt, std::nullopt},
        {"0x10000", std::nullopt, std::nullopt},
        {"99999999999999999999999", std::nullopt, std::nullopt},  // would overflow
        {"0x", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"+1", std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt},
        {"0x1g", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        auto address = parse_address(c.text);
        auto value = parse_value(c.text);
        EXPECT_EQ(address ? std::optional<unsigned>(*address) : std::nullopt, c.address);
        EXPECT_EQ(value ? std::optional<unsigned>(*value) : std::nullopt, c.value);
    }
    EXPECT_NE(q47::cli::number_problem("abc", 255).find("'abc'"), std::string::npos);
    EXPECT_EQ(q47::cli::number_problem("0x10", 255), "");
}

TEST(CliAssignments, KeysAndTheTextsTheTabOffers) {
    struct Case {
        const char* arg;
        bool accepted;
        const char* key;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"brightness=80%", true, "brightness", "80%"},
        {"color=Color 3", true, "color", "Color 3"},
        {"color=N/A", false, "", ""},  // the colour radio buttons offer no "N/A"
        {"color=Color 6", false, "", ""},
        {"brightness=N/A", true, "brightness", "N/A"},
        {"orientation=N/A", true, "orientation", "N/A"},
        {"orientation=45 degrees", true, "orientation", "45 degrees"},
        {"rotation=N/A", false, "", ""},
        {"rotation=Rotated", true, "rotation", "Rotated"},
        {"rotation=rotated", false, "", ""},  // texts are exact
        {"switch_buttons=Yes", true, "switch_buttons", "Yes"},
        {"units=Imperial", true, "units", "Imperial"},
        {"water_type=Salt", true, "water_type", "Salt"},
        {"screen_layout=Efficient", true, "screen_layout", "Efficient"},
        {"north_indicator=Dots", true, "north_indicator", "Dots"},
        // Free text: checked only when the values are turned into bytes.
        {"magnetic_declination=-5", true, "magnetic_declination", "-5"},
        {"magnetic_declination=abc", true, "magnetic_declination", "abc"},
        {"startup_text=a=b c", true, "startup_text", "a=b c"},
        {"startup_text=", true, "startup_text", ""},
        {"bogus=1", false, "", ""},
        {"=Yes", false, "", ""},
        {"brightness", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("argument '") + c.arg + "'");
        auto [a, problem] = parse_assignment(c.arg);
        ASSERT_EQ(a.has_value(), c.accepted) << problem;
        if (a) {
            EXPECT_EQ(a->key, c.key);
            EXPECT_EQ(a->text, c.text);
        } else {
            EXPECT_FALSE(problem.empty());
        }
    }
}

TEST(CliAssignments, AListIsRefusedWhole) {
    auto [ok, ok_problem] = parse_assignments({"units=Imperial", "startup_text=HI"});
    EXPECT_EQ(ok_problem, "");
    ASSERT_EQ(ok.size(), 2u);
    EXPECT_EQ(ok[1].key, "startup_text");

    auto [twice, twice_problem] = parse_assignments({"units=Imperial", "units=Metric"});
    EXPECT_TRUE(twice.empty());
    EXPECT_NE(twice_problem.find("twice"), std::string::npos);

    auto [bad, bad_problem] = parse_assignments({"units=Imperial", "bogus=1"});
    EXPECT_TRUE(bad.empty());
    EXPECT_NE(bad_problem.find("bogus"), std::string::npos);
}

// `settings set` in process, on the virtual compass in virtual time, so lost replies can be staged.
class CliSettingsSet : public ::testing::Test {
  protected:
    void SetUp() override {
        sim_port = std::shared_ptr<q47::SerialPort>(facility.open("SIM0", q47::PortSettings{}));
        link.set_ser(sim_port);
    }
    // Replies to reads of the address are lost (always, or the first `times`).
    void lose_replies_to(std::uint16_t address, int times = -1) {
        link.set_ser(std::make_shared<q47::test::LosingPort>(link.ser(), clock, address, times));
    }
    q47::cli::Outcome set(const std::vector<std::string>& args) {
        auto [assignments, problem] = parse_assignments(args);
        EXPECT_EQ(problem, "");
        return q47::cli::run_settings_set(link, assignments);
    }
    // The addresses of every write frame the compass was sent, in order.
    std::vector<unsigned> written_addresses() const {
        const auto bytes = dynamic_cast<q47::sim::SimPort&>(*sim_port).written();
        std::vector<unsigned> out;
        for (std::size_t i = 0; i + 6 <= bytes.size(); i += 6)
            if (bytes[i] == 'W' && bytes[i + 1] == 'R')
                out.push_back(bytes[i + 2] | bytes[i + 3] << 8);
        return out;
    }
    void poke_text(const std::string& text) {
        for (std::size_t i = 0; i < 20; ++i)
            model->poke(static_cast<std::uint16_t>(224 + i),
                        i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ');
    }

    std::shared_ptr<q47::sim::CompassModel> model = std::make_shared<q47::sim::CompassModel>();
    q47::VirtualClock clock;
    q47::sim::SimPortFacility facility{model, clock};
    q47::Log log;
    q47::Link link{facility, clock, log};
    std::shared_ptr<q47::SerialPort> sim_port;
};

TEST_F(CliSettingsSet, ALostReplyOfAnUnnamedSettingChangesNothingOnTheCompass) {
    model->poke(0, 2);  // units: Imperial
    model->poke(55, 1);
    model->poke(226, 'X');
    lose_replies_to(0);  // no reply for the units address ever arrives
    auto outcome = set({"brightness=80%"});
    EXPECT_EQ(outcome.exit_code, q47::cli::EXIT_OK);
    EXPECT_EQ(outcome.out, "brightness: OK\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(model->peek(0), 2);  // still Imperial
    EXPECT_EQ(model->peek(55), 2);
    EXPECT_EQ(model->peek(226), 'X');  // the start text was not touched
    EXPECT_EQ(written_addresses(), std::vector<unsigned>{55});
    EXPECT_EQ(model->counters().writes, 1u);
}

TEST_F(CliSettingsSet, NamedSettingsInTheFixedOrderWithUnchangedOKAndMismatch) {
    model->poke(249, 1);  // rotation already Rotated
    model->poke(54, 1);   // water Fresh
    q47::sim::Faults faults;
    faults.wrong_readback[250] = 7;  // the north indicator byte reads back wrong
    model->set_faults(faults);
    // Given out of order: the lines follow the settings' order.
    auto outcome = set({"north_indicator=Dots", "water_type=Salt", "rotation=Rotated"});
    EXPECT_EQ(outcome.out, "rotation: unchanged\nwater_type: OK\nnorth_indicator: mismatch\n");
    EXPECT_EQ(outcome.exit_code, q47::cli::EXIT_NEGATIVE);
    EXPECT_EQ(written_addresses(), (std::vector<unsigned>{54, 250}));
    EXPECT_EQ(model->peek(54), 2);

    // A lost reply to the first read of a named setting only costs the "unchanged" test.
    model->set_faults({});
    lose_replies_to(249, 1);
    auto again = set({"rotation=Rotated"});
    EXPECT_EQ(again.out, "rotation: OK\n");
    EXPECT_EQ(again.exit_code, q47::cli::EXIT_OK);
    EXPECT_EQ(written_addresses().back(), 249u);
    EXPECT_EQ(model->peek(249), 1);
}

TEST_F(CliSettingsSet, NotAvailableIsLeftAloneAndReportedUnchanged) {
    model->poke(55, 3);
    auto outcome = set({"brightness=N/A", "units=Metric"});
    EXPECT_EQ(outcome.out, "brightness: unchanged\nunits: OK\n");
    EXPECT_EQ(model->counters().reads, 3u);  // the presence check, units and its read-back
    EXPECT_EQ(written_addresses(), std::vector<unsigned>{0});
    EXPECT_EQ(model->peek(55), 3);
}

TEST_F(CliSettingsSet, StartupTextIsOneUnitOfTwentyBytes) {
    poke_text("HELLO");
    auto same = set({"startup_text=HELLO"});
    EXPECT_EQ(same.out, "startup_text: unchanged\n");
    EXPECT_TRUE(written_addresses().empty());

    // One lost byte: the text cannot be shown unchanged, so all twenty are written again and no
    // character is dropped.
    lose_replies_to(226, 1);
    auto lost = set({"startup_text=HELLO"});
    EXPECT_EQ(lost.out, "startup_text: OK\n");
    EXPECT_EQ(written_addresses().size(), 20u);
    for (unsigned i = 0; i < 20; ++i) EXPECT_EQ(written_addresses()[i], 224 + i);
    std::string stored;
    for (int a = 224; a < 244; ++a) stored.push_back(static_cast<char>(model->peek(a)));
    EXPECT_EQ(stored, "HELLO               ");

    q47::sim::Faults faults;
    faults.wrong_readback[230] = '!';
    model->set_faults(faults);
    auto bad = set({"startup_text=DIVE"});
    EXPECT_EQ(bad.out, "startup_text: mismatch\n");
    EXPECT_EQ(bad.exit_code, q47::cli::EXIT_NEGATIVE);
}

using CliSettingsShow = CliSettingsSet;

// A compass that answers, but not every read: each setting without an answer says so instead of
// showing a fallback as if the compass held it, and the command ends with exit 3.
TEST_F(CliSettingsShow, EachReadWithoutAnAnswerSaysSo) {
    model->poke(0, 2);     // units: Imperial
    lose_replies_to(55);   // brightness
    lose_replies_to(230);  // one byte of the start-screen text
    const auto outcome = q47::cli::run_settings_show(link);
    EXPECT_EQ(outcome.exit_code, q47::cli::EXIT_NEGATIVE);
    for (const char* line : {"brightness: (no answer)\n", "startup_text: (no answer)\n",
                             "units: Imperial\n", "rotation: Normal\n"})
        EXPECT_NE(outcome.out.find(line), std::string::npos) << line << " in\n" << outcome.out;
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 11);
}

// A compass that a failed update left in its (synchronised) bootloader answers the probe with
// NACKs: the command says how to finish the update, with the exit code of a silent compass, and
// sends it nothing more.
TEST_F(CliSettingsSet, CompassInItsBootloaderIsToldApartFromASilentOne) {
    model->start_in_bootloader();
    sim_port->write(q47::Bytes{0x7F});
    sim_port->read(1);
    ASSERT_TRUE(model->bootloader_synchronised());
    try {
        set({"units=Imperial"});
        ADD_FAILURE() << "a compass in its bootloader must fail the command";
    } catch (const q47::cli::CommandFailure& e) {
        EXPECT_EQ(e.exit_code(), q47::cli::EXIT_NEGATIVE);
        EXPECT_STREQ(e.what(),
                     "The compass is waiting in its bootloader: run \"firmware update FILE.vff "
                     "--force\"");
    }
    EXPECT_TRUE(written_addresses().empty());
    EXPECT_EQ(model->mode(), q47::sim::DeviceMode::bootloader);
}

TEST_F(CliSettingsSet, SilentCompassOrInvalidValueSendsNoWrite) {
    q47::sim::Faults silent;
    silent.silent = true;
    model->set_faults(silent);
    try {
        set({"units=Imperial"});
        ADD_FAILURE() << "a silent compass must fail the command";
    } catch (const q47::cli::CommandFailure& e) {
        EXPECT_EQ(e.exit_code(), q47::cli::EXIT_NEGATIVE);
        EXPECT_STREQ(e.what(), "Compass not responding");
    }
    EXPECT_TRUE(written_addresses().empty());

    model->set_faults({});
    const auto frames_before = model->counters().frames;
    EXPECT_THROW(set({"magnetic_declination=200"}), q47::Error);
    // A character without a byte is refused before anything is sent.
    EXPECT_THROW(set({"units=Imperial", "startup_text=AB\xE2\x82\xAC"}), q47::Error);
    EXPECT_EQ(model->counters().frames, frames_before);
}

#if defined(Q47_SIM_PATH) && defined(Q47_CLI_PATH)

using q47::test::ProcessResult;
using q47::test::run_process;
using q47::test::SimProcess;

ProcessResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), Q47_CLI_PATH);
    return run_process(args);
}

// Shows the whole run when an expectation on it fails.
std::string describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exit_code) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

TEST(CliEndToEnd, ProbeReadAndWrite) {
    SimProcess sim(Q47_SIM_PATH);
    const std::string& pty = sim.pty();

    auto probe = cli({"--port", pty, "probe"});
    EXPECT_EQ(probe.exit_code, 0) << describe(probe);
    EXPECT_EQ(probe.out, "compass answered\n");

    auto major = cli({"--port", pty, "read", "57"});
    EXPECT_EQ(major.exit_code, 0) << describe(major);
    EXPECT_EQ(major.out, "1\n");

    auto write = cli({"--port", pty, "write", "0x38", "251"});
    EXPECT_EQ(write.exit_code, 0) << describe(write);
    EXPECT_EQ(write.out, "OK\n");

    // The options may also follow the command.
    auto back = cli({"read", "56", "--port", pty});
    EXPECT_EQ(back.exit_code, 0) << describe(back);
    EXPECT_EQ(back.out, "251\n");
}

TEST(CliEndToEnd, SettingsShowAndSet) {
    SimProcess sim(Q47_SIM_PATH);
    const std::string& pty = sim.pty();

    // The factory image is all zeros: the tables' fallbacks and zero codes show.
    auto shown = cli({"--port", pty, "settings"});
    EXPECT_EQ(shown.exit_code, 0) << describe(shown);
    EXPECT_EQ(shown.out,
              "color: N/A\nbrightness: N/A\nrotation: Normal\nswitch_buttons: No\n"
              "units: Metric\norientation: N/A\nmagnetic_declination: 0\nwater_type: Fresh\n"
              "screen_layout: Original\nnorth_indicator: Dots\nstartup_text: \n");

    // Only the named settings are written; the units byte 0, shown as "Metric", stays 0.
    auto set = cli({"--port", pty, "settings", "set", "startup_text=HELLO", "brightness=80%",
                    "north_indicator=Dots"});
    EXPECT_EQ(set.exit_code, 0) << describe(set);
    EXPECT_EQ(set.out, "brightness: OK\nnorth_indicator: unchanged\nstartup_text: OK\n");
    auto units = cli({"--port", pty, "read", "0"});
    EXPECT_EQ(units.out, "0\n") << describe(units);

    auto brightness = cli({"--port", pty, "read", "55"});
    EXPECT_EQ(brightness.out, "2\n") << describe(brightness);
    auto first_char = cli({"--port", pty, "read", "0xE0"});
    EXPECT_EQ(first_char.out, "72\n") << describe(first_char);  // 'H'
}

TEST(CliEndToEnd, InvalidDeclinationIsAnErrorAndWritesNothing) {
    SimProcess sim(Q47_SIM_PATH);
    auto set = cli({"--port", sim.pty(), "settings", "set", "magnetic_declination=200",
                    "startup_text=NOT WRITTEN"});
    EXPECT_EQ(set.exit_code, 1) << describe(set);
    EXPECT_EQ(set.err, "error: Magnetic declination must be between -128 and 127\n");
    EXPECT_EQ(set.out, "");

    auto first_char = cli({"--port", sim.pty(), "read", "224"});
    EXPECT_EQ(first_char.out, "0\n") << describe(first_char);
}

TEST(CliEndToEnd, UsageErrorsComeBeforeThePortIsOpened) {
    // A port that cannot open would give exit 1: exit 2 shows the arguments were refused first.
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "/dev/nonexistent", "settings", "set", "bogus=1"},
        {"--port", "/dev/nonexistent", "settings", "set", "color=N/A"},
        {"--port", "/dev/nonexistent", "settings", "set", "units=Imperial", "units=Metric"},
        {"--port", "/dev/nonexistent", "settings", "set"},
        {"--port", "/dev/nonexistent", "read", "65536"},
        {"--port", "/dev/nonexistent", "read", "0x"},
        {"--port", "/dev/nonexistent", "read", "abc"},
        {"--port", "/dev/nonexistent", "read"},
        {"--port", "/dev/nonexistent", "write", "1", "256"},
        {"--port", "/dev/nonexistent", "write", "1", "-1"},
        {"--port", "/dev/nonexistent", "frobnicate"},
        {"--port", "/dev/nonexistent"},
        {"--port", "/dev/nonexistent", "--baud", "fast", "probe"},
        {"probe"},  // no --port
        {"read", "57"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        auto r = cli(args);
        EXPECT_EQ(r.exit_code, 2) << describe(r);
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.out, "");
    }
}

TEST(CliEndToEnd, PortThatDoesNotOpen) {
    auto r = cli({"--port", "/dev/nonexistent", "probe"});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_TRUE(r.err.starts_with("error: could not open /dev/nonexistent: ")) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(CliEndToEnd, SilentCompassGivesExitThree) {
    SimProcess sim(Q47_SIM_PATH, {"--silent"});
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"probe"}, "no response from compass\n"},
        {{"read", "57"}, ""},
        {{"write", "1", "2"}, "mismatch: read back None\n"},
        {{"version"}, ""},
        {{"settings"}, ""},
        {{"settings", "set", "units=Imperial"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args{"--port", sim.pty()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = cli(args);
        EXPECT_EQ(r.exit_code, 3) << describe(r);
        EXPECT_EQ(r.out, c.out);
        // Nothing on stdout that a script could take for what the compass holds.
        if (c.out.empty()) {
            EXPECT_EQ(r.err, "error: Compass not responding\n");
        }
    }
}

// The port belongs to one program at a time: a second CLI started while the first reads all
// settings is refused at once, and the first finishes with the same output as a run alone.
TEST(CliEndToEnd, ASecondCliOnABusyPortIsRefusedAndTheFirstFinishesIntact) {
    SimProcess sim(Q47_SIM_PATH, {"--major", "3", "--minor", "4"});
    auto first = std::async(std::launch::async, [&] {
        return cli({"--port", sim.pty(), "settings"});
    });
    // The first has the port well before this (its 31 reads take about 3.5 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const auto start = std::chrono::steady_clock::now();
    const auto second = cli({"--port", sim.pty(), "probe"});
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(second.exit_code, 1) << describe(second);
    EXPECT_EQ(second.err, "error: Serial port " + sim.pty() + " is in use by another program\n");
    EXPECT_EQ(second.out, "");
    EXPECT_LT(waited, 3.0);

    const auto r = first.get();
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    const auto alone = cli({"--port", sim.pty(), "settings"});
    EXPECT_EQ(alone.exit_code, 0) << describe(alone);
    EXPECT_EQ(r.out, alone.out);
    EXPECT_EQ(r.err, "");
}

TEST(CliEndToEnd, VersionWithVerboseLog) {
    SimProcess sim(Q47_SIM_PATH, {"--major", "2", "--minor", "10"});
    auto quiet = cli({"--port", sim.pty(), "version"});
    EXPECT_EQ(quiet.exit_code, 0) << describe(quiet);
    EXPECT_EQ(quiet.out, "02.10\n");
    EXPECT_EQ(quiet.err, "");

    auto verbose = cli({"-v", "--port", sim.pty(), "version"});
    EXPECT_EQ(verbose.out, "02.10\n");
    EXPECT_NE(verbose.err.find("] firmware major: raw=2\n"), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("] firmware minor: raw=10\n"), std::string::npos) << verbose.err;
}

TEST(CliEndToEnd, HelpAndPorts) {
    auto help = cli({"--help"});
    EXPECT_EQ(help.exit_code, 0) << describe(help);
    for (const char* word : {"ports", "probe", "read", "write", "version", "settings", "--port",
                             "--baud", "Exit codes", "Examples", "startup_text"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;

    auto ports = cli({"ports"});
    EXPECT_EQ(ports.exit_code, 0) << describe(ports);
    EXPECT_EQ(ports.err, "");
}

// A command puts the port back as it found it, whether it succeeded or failed: the terminal
// settings a terminal program left (cooked, echo, 9600 baud) are there again afterwards.
TEST(CliEndToEnd, APortIsLeftWithTheTerminalSettingsItWasFoundWith) {
    SimProcess answering(Q47_SIM_PATH);
    SimProcess silent(Q47_SIM_PATH, {"--silent"});
    struct Case {
        const std::string* pty;
        std::vector<std::string> args;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {&answering.pty(), {"probe"}, 0},
        {&answering.pty(), {"settings"}, 0},
        {&silent.pty(), {"probe"}, 3},
        {&silent.pty(), {"settings", "set", "units=Imperial"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.pty + " " + c.args[0]);
        // The test's own descriptor sees the terminal as any other program does.
        const int fd = ::open(c.pty->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios found{};
        ASSERT_EQ(::tcgetattr(fd, &found), 0);
        found.c_lflag |= ICANON | ECHO;
        found.c_oflag |= OPOST | ONLCR;
        ASSERT_EQ(::cfsetispeed(&found, B9600), 0);
        ASSERT_EQ(::cfsetospeed(&found, B9600), 0);
        ASSERT_EQ(::tcsetattr(fd, TCSANOW, &found), 0);
        ASSERT_EQ(::tcgetattr(fd, &found), 0);

        std::vector<std::string> args{"--port", *c.pty};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = cli(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << describe(r);

        termios after{};
        ASSERT_EQ(::tcgetattr(fd, &after), 0);
        EXPECT_EQ(after.c_iflag, found.c_iflag);
        EXPECT_EQ(after.c_oflag, found.c_oflag);
        EXPECT_EQ(after.c_cflag, found.c_cflag);
        EXPECT_EQ(after.c_lflag, found.c_lflag);
        EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&found));
        EXPECT_TRUE(std::equal(std::begin(after.c_cc), std::end(after.c_cc), std::begin(found.c_cc)));
        // Raw again for the next case's command, as a terminal program would leave it.
        ::cfmakeraw(&found);
        (void)::tcsetattr(fd, TCSANOW, &found);
        ::close(fd);
    }
}

#endif  // Q47_SIM_PATH && Q47_CLI_PATH

}  // namespace
