// The command line's words, in process: a word where a command belongs that is none is refused
// with its name and, when one is near, the command that was probably meant, before any port opens.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "cli/commands.h"
#include "link/clock.h"
#include "sim/compass_model.h"
#include "sim/sim_port.h"

namespace q47::cli {
namespace {

struct Result {
    int code = 0;
    std::string out, err;
};

class CliCommandWords : public ::testing::Test {
  protected:
    Result run(const std::vector<std::string>& args) {
        std::vector<const char*> argv = {"q47dpv-cli"};
        for (const auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        Result result;
        result.code = run_cli(static_cast<int>(argv.size()), argv.data(),
                              CliContext{facility, clock, out, err, false});
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    std::shared_ptr<sim::CompassModel> model = std::make_shared<sim::CompassModel>();
    VirtualClock clock;
    sim::SimPortFacility facility{model, clock};
};

TEST_F(CliCommandWords, AnUnknownCommandNamesItselfAndTheNearestCommand) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        // Swapped, left out and changed letters, at the top and under a group.
        {{"settigns"}, "error: unknown command 'settigns' (did you mean 'settings'?)\n"},
        {{"--port", "SIM0", "gps", "uplaod", "x.q4g"},
         "error: unknown command 'uplaod' (did you mean 'upload'?)\n"},
        {{"--port", "SIM0", "firmware", "updat", "x.vff", "--force"},
         "error: unknown command 'updat' (did you mean 'update'?)\n"},
        {{"--port", "SIM0", "settings", "sett", "units=Metric"},
         "error: unknown command 'sett' (did you mean 'set'?)\n"},
        {{"-v", "prboe", "--port", "SIM0"},
         "error: unknown command 'prboe' (did you mean 'probe'?)\n"},
        {{"gpx", "show", "x.q4g"}, "error: unknown command 'gpx' (did you mean 'gps'?)\n"},
        // A group's command given without its group.
        {{"upload", "x.q4g"}, "error: unknown command 'upload' (did you mean 'gps upload'?)\n"},
        {{"wirte-slot", "3"},
         "error: unknown command 'wirte-slot' (did you mean 'gps write-slot'?)\n"},
        // Nothing near: the word alone. A group offers only its own commands.
        {{"xyz"}, "error: unknown command 'xyz'\n"},
        {{"frobnicate", "--port", "SIM0"}, "error: unknown command 'frobnicate'\n"},
        {{"gps", "read", "57"}, "error: unknown command 'read'\n"},
        {{"settings", "foo"}, "error: unknown command 'foo'\n"},
        // The word is outside text on its way to the terminal.
        {{"\x1b[2J"}, "error: unknown command '?[2J'\n"},
        // The unknown command is the mistake to report, before an option's.
        {{"settigns", "--baud", "fast"},
         "error: unknown command 'settigns' (did you mean 'settings'?)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const Result r = run(c.args);
        EXPECT_EQ(r.code, EXIT_USAGE);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(model->counters().host_bytes, 0u);  // no port was opened
}

// Where no command is missing, or the stray word is no command word, CLI11's usage errors stand.
TEST_F(CliCommandWords, OtherUsageErrorsAreNotTakenForUnknownCommands) {
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "SIM0", "read", "57", "58"},  // an extra argument of a command
        {"gps"},                                 // a group without a command
        {"--port", "SIM0"},                      // no command at all
        {"gps", "--name", "x"},                  // an option where a command belongs
        {"--prot", "SIM0", "probe"},             // an unknown option
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front() + " " + (args.size() > 1 ? args[1] : ""));
        const Result r = run(args);
        EXPECT_EQ(r.code, EXIT_USAGE);
        EXPECT_EQ(r.err.find("unknown command"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Run with --help for more information."), std::string::npos) << r.err;
    }
    // A known command still runs.
    const Result probe = run({"--port", "SIM0", "probe"});
    EXPECT_EQ(probe.code, EXIT_OK) << probe.err;
    EXPECT_EQ(probe.out, "compass answered\n");
}

}  // namespace
}  // namespace q47::cli
