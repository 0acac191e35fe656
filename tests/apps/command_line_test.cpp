/*
 * Drives parse_command_line through a helper that captures its standard and error streams, then
 * checks three groups of cases. A single mode switch, long or short, makes the parse proceed with
 * exactly that mode's flag set and both streams silent. Help, version, a missing switch,
 * conflicting switches and unknown arguments end the parse with exit code 0 or 1 and text on the
 * matching stream. make_log_name derives the log name from a base name and the chosen mode.
 */
#include "apps/service/windows/command_line.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using corvane::app::command_line_options;
using corvane::app::parse_command_line;

// Keeps the parse outcome together with everything written to both streams, so one check can look
// at all three.
struct parsed {
    corvane::app::parse_outcome outcome;
    std::string out;
    std::string err;
};

// args becomes the argv array through data(), and its size is the count, so an empty vector gives
// a count of zero for the "no program name" case; "3.4.14" is the version that --version must
// echo.
parsed parse(std::vector<const char*> args) {
    std::ostringstream out;
    std::ostringstream err;
    parsed result;
    result.outcome = parse_command_line(static_cast<int>(args.size()), args.data(), "3.4.14", out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// The expected value of each of the four mode flags; exactly one is true in every row.
struct mode_case {
    std::vector<const char*> args;
    bool dev, run, install, uninstall;
};

TEST(command_line, one_mode_switch_proceeds_with_that_mode) {
    const std::vector<mode_case> cases = {
        {{"bin/prog", "--dev"}, true, false, false, false},
        {{"bin/prog", "-d"}, true, false, false, false},
        {{"bin/prog", "--run"}, false, true, false, false},
        {{"bin/prog", "-r"}, false, true, false, false},
        {{"bin/prog", "--install"}, false, false, true, false},
        {{"bin/prog", "-i"}, false, false, true, false},
        {{"bin/prog", "--uninstall"}, false, false, false, true},
        {{"bin/prog", "-u"}, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const parsed p = parse(c.args);
        // ASSERT returns from the whole test, so a row that fails to proceed skips the remaining
        // rows; the parser's error text is printed with it.
        ASSERT_TRUE(p.outcome.proceed) << p.err;
        EXPECT_EQ(p.outcome.options.program_path, "bin/prog");
        EXPECT_EQ(p.outcome.options.dev, c.dev);
        EXPECT_EQ(p.outcome.options.run, c.run);
        EXPECT_EQ(p.outcome.options.install, c.install);
        EXPECT_EQ(p.outcome.options.uninstall, c.uninstall);
        // A parse that proceeds writes nothing on either stream.
        EXPECT_TRUE(p.out.empty());
        EXPECT_TRUE(p.err.empty());
    }
}

struct exit_case {
    const char* name;
    std::vector<const char*> args;
    int exit_code;
    const char* out_has;  // expected piece of the standard output ("" for none)
    const char* err_has;  // expected piece of the error output ("" for none)
};

TEST(command_line, help_version_and_parse_errors_end_with_their_exit_code) {
    const std::vector<exit_case> cases = {
        {"no switch", {"prog"}, 1, "", "PARSE ERROR"},
        {"two switches", {"prog", "--dev", "--run"}, 1, "", "Mutually exclusive argument already set!"},
        {"two short switches", {"prog", "-i", "-u"}, 1, "", "Mutually exclusive argument already set!"},
        {"unknown argument", {"prog", "--dev", "--bogus"}, 1, "", "Couldn't find match for argument"},
        {"no program name", {}, 1, "", "PARSE ERROR"},
        {"help", {"prog", "--help"}, 0, "Runs the corvane vantor service in dev mode", ""},
        {"short help", {"prog", "-h"}, 0, "Uninstalls the corvane vantor service from windows", ""},
        {"version", {"prog", "--version"}, 0, "prog  version: 3.4.14", ""},
        {"help wins over a mode", {"prog", "--help", "--dev"}, 0, "Corvane Vantor Service", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const parsed p = parse(c.args);
        // No case in this table proceeds; each one ends the program with its exit code.
        EXPECT_FALSE(p.outcome.proceed);
        EXPECT_EQ(p.outcome.exit_code, c.exit_code);
        // An empty expectation is tested by its first character and means the stream must stay
        // empty, not just lack some text.
        if (*c.out_has != '\0') {
            EXPECT_NE(p.out.find(c.out_has), std::string::npos) << p.out;
        } else {
            EXPECT_TRUE(p.out.empty()) << p.out;
        }
        if (*c.err_has != '\0') {
            EXPECT_NE(p.err.find(c.err_has), std::string::npos) << p.err;
            // TCLAP's own report: a brief usage and the hint to the help switch.
            EXPECT_NE(p.err.find("Brief USAGE:"), std::string::npos) << p.err;
            EXPECT_NE(p.err.find("--help"), std::string::npos) << p.err;
        } else {
            EXPECT_TRUE(p.err.empty()) << p.err;
        }
    }
}

// The dev mode keeps the base name unchanged, and each other mode appends a hyphen and its own
// name, e.g. run gives "corvane-vantor-service-run".
TEST(command_line, log_name_follows_the_mode) {
    struct row {
        command_line_options options;
        const char* expected;
    };
    // Each object sets only its own mode flag; the other flags keep their defaults.
    command_line_options dev, run, install, uninstall;
    dev.dev = true;
    run.run = true;
    install.install = true;
    uninstall.uninstall = true;
    const std::vector<row> rows = {
        {dev, "corvane-vantor-service"},
        {run, "corvane-vantor-service-run"},
        {install, "corvane-vantor-service-install"},
        {uninstall, "corvane-vantor-service-uninstall"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(corvane::app::make_log_name("corvane-vantor-service", r.options), r.expected);
    }
}

}  // namespace
