#pragma once
// Command line of corvane-vantor-service: exactly one of --dev/--run/--install/--uninstall,
// besides TCLAP's --help and --version. Parsing never ends the process: the outcome says
// whether the program goes on or which exit code it ends with, and every report (usage,
// version, parse error) is written to the streams given. Not thread-safe; main calls it once.

#include <iosfwd>
#include <string>

namespace corvane::app {

struct command_line_options {
    std::string program_path;  // argv[0] exactly as given
    bool dev = false;
    bool run = false;
    bool install = false;
    bool uninstall = false;
};

struct parse_outcome {
    bool proceed = false;  // false: the program ends with exit_code
    int exit_code = 0;
    command_line_options options;
};

// `out` gets usage and version, `err` parse errors (TCLAP's own report).
parse_outcome parse_command_line(int argc, const char* const* argv, const std::string& version, std::ostream& out,
                                 std::ostream& err);

// The program name followed by "-run", "-install" or "-uninstall"; the name alone in dev mode.
std::string make_log_name(const std::string& program_name, const command_line_options& options);

}  // namespace corvane::app
