/*
 * Parses the service's command line with TCLAP without ever ending the process. stream_output
 * sends TCLAP's usage, version and error texts to the caller's streams, and its failure report
 * throws ExitException(1). parse_command_line catches every ExitException and turns it into an
 * exit code with proceed left false. Only a parse that returns normally sets proceed and copies
 * the four switches, which make_log_name later turns into the log file's name.
 */
#include "apps/service/windows/command_line.hpp"

#include <ostream>
#include <vector>

#include <fmt/format.h>
#include <tclap/CmdLine.h>

namespace corvane::app {

namespace {

// TCLAP's standard texts, written to the streams we were given instead of std::cout/std::cerr.
class stream_output : public TCLAP::StdOutput {
public:
    stream_output(std::ostream& out, std::ostream& err) : _out(out), _err(err) {}

    void usage(TCLAP::CmdLineInterface& cmd) override {
        _out << std::endl << "USAGE: " << std::endl << std::endl;
        _shortUsage(cmd, _out);
        _out << std::endl << std::endl << "Where: " << std::endl << std::endl;
        _longUsage(cmd, _out);
        _out << std::endl;
    }

    void version(TCLAP::CmdLineInterface& cmd) override {
        _out << std::endl << cmd.getProgramName() << "  version: " << cmd.getVersion() << std::endl << std::endl;
    }

    void failure(TCLAP::CmdLineInterface& cmd, TCLAP::ArgException& e) override {
        _err << "PARSE ERROR: " << e.argId() << std::endl
             << "             " << e.error() << std::endl
             << std::endl;
        // True for the CmdLine built in parse_command_line, whose fourth constructor argument
        // enables help and version, so the brief usage is printed there.
        if (cmd.hasHelpAndVersion()) {
            _err << "Brief USAGE: " << std::endl;
            _shortUsage(cmd, _err);
            _err << std::endl
                 << "For complete USAGE and HELP type: " << std::endl
                 << "   " << cmd.getProgramName() << " " << TCLAP::Arg::nameStartString() << "help" << std::endl
                 << std::endl;
        } else {
            usage(cmd);
        }
        // Never returns; the exception reaches parse_command_line's outer catch, which makes 1 the
        // exit code.
        throw TCLAP::ExitException(1);
    }

private:
    std::ostream& _out;
    std::ostream& _err;
};

}  // namespace

parse_outcome parse_command_line(int argc, const char* const* argv, const std::string& version, std::ostream& out,
                                 std::ostream& err) {
    parse_outcome outcome;
    // Declared before cmd so it outlives the CmdLine that keeps a pointer to it.
    stream_output output(out, err);
    try {
        // The fourth argument adds --help and --version; they print through output and end in
        // ExitException(0), which leaves proceed false with exit code 0.
        TCLAP::CmdLine cmd("Corvane Vantor Service", ' ', version, true);
        cmd.setOutput(&output);
        // Exceptions come back to us instead of TCLAP calling exit().
        cmd.setExceptionHandling(false);

        TCLAP::SwitchArg dev("d", "dev", "Runs the corvane vantor service in dev mode", false);
        TCLAP::SwitchArg run("r", "run", "Runs the corvane vantor service as a windows service", false);
        TCLAP::SwitchArg install("i", "install", "Installs the corvane vantor service as a windows service", false);
        TCLAP::SwitchArg uninstall("u", "uninstall", "Uninstalls the corvane vantor service from windows", false);
        // Makes the four switches one required group: giving none of them, or two at once such as
        // -d -r, fails the parse.
        cmd.xorAdd(std::vector<TCLAP::Arg*>{&dev, &run, &install, &uninstall});

        try {
            cmd.parse(argc, argv);
        } catch (TCLAP::ArgException& e) {
            output.failure(cmd, e);  // reports, then throws ExitException(1)
        }

        // Reached only after a parse that threw nothing, so exactly one of the four values below
        // is true.
        outcome.proceed = true;
        outcome.options.program_path = cmd.getProgramName();
        outcome.options.dev = dev.getValue();
        outcome.options.run = run.getValue();
        outcome.options.install = install.getValue();
        outcome.options.uninstall = uninstall.getValue();
    } catch (const TCLAP::ExitException& e) {
        outcome.exit_code = e.getExitStatus();
    } catch (const TCLAP::ArgException& e) {
        // Raised while the switches are defined, not by the user's arguments.
        err << fmt::format("error: {} for arg {}", e.error(), e.argId()) << std::endl;
        outcome.exit_code = 1;
    }
    return outcome;
}

// Checked in the order run, install, uninstall; dev gives the bare name, so program name "svc"
// with --install yields "svc-install".
std::string make_log_name(const std::string& program_name, const command_line_options& options) {
    if (options.run) {
        return program_name + "-run";
    }
    if (options.install) {
        return program_name + "-install";
    }
    if (options.uninstall) {
        return program_name + "-uninstall";
    }
    return program_name;
}

}  // namespace corvane::app
