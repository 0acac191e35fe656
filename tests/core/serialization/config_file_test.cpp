/*
 * Tests check load_config and the data-folder functions against a real temporary folder. They
 * cover creating the default file on first start, reading an existing file over defaults, refusing
 * bad or unusual files while leaving the caller's configuration as it was, range checks on single
 * values, and the exact log lines of each path. choose_data_folder is also tested alone on a table
 * of inputs. Each fixture test gets its own root, named by process id and test name, and its
 * environment variables are restored afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/config/config_file.hpp"
#include "core/config/engine_config.hpp"
#include "support/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::core::config_file_path;
using corvane::core::config_folder_path;
using corvane::core::load_config;
using corvane::service::config::engine_config;

// The separator load_config logs at the start and end of each load; it must be the last record
// even after a failure.
const std::string SEP = "---------------------";

// Captures an environment variable at construction and restores it on destruction, or unsets it if
// it was absent. Only the name pointer is kept, so the name must outlive the object, as string
// literals do.
class saved_env {
public:
    explicit saved_env(const char* name) : _name(name) {
        if (const char* value = std::getenv(name)) _value = value;
    }
    ~saved_env() {
        if (_value) {
            setenv(_name, _value->c_str(), 1);
        } else {
            unsetenv(_name);
        }
    }

private:
    const char* _name;
    std::optional<std::string> _value;
};

// Binary mode keeps every byte, \r\n included, so comparisons with the written text are exact.
std::string read_text(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream stream(file, std::ios::binary);
    stream << text;
}

// The expected text of a freshly created file: the default config serialised with the pretty JSON
// layout.
std::string pretty(const engine_config& config) {
    std::string out;
    corvane::serialization::serializer<0>::serialize<corvane::serialization::json::layout::pretty>(config, out);
    return out;
}

// Members are destroyed in reverse order of declaration, so the log capture ends first and the
// saved variables are restored last, after TearDown has removed the root.
class config_file : public ::testing::Test {
public:
    // PROGRAMDATA points at the root so that the config folder resolves under it; the root is
    // cleared first in case a previous run left it behind.
    void SetUp() override {
        _root = fs::temp_directory_path() / ("corvane-config-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(_root);
        fs::create_directories(_root);
        setenv("PROGRAMDATA", _root.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(_root); }

    fs::path folder() const { return _root / "Corvane" / "Vantor"; }
    fs::path file() const { return folder() / "corvane-vantor-service-config.json"; }
    void put_file(const std::string& text) {
        fs::create_directories(folder());
        write_text(file(), text);
    }
    // Starts from a default config, so a value that stays at its default shows the file did not
    // set it.
    engine_config load(bool create_if_missing = true) {
        engine_config config;
        load_config("corvane-vantor-service", create_if_missing, config);
        return config;
    }

    saved_env _program_data{"PROGRAMDATA"};
    saved_env _tmpdir{"TMPDIR"};
    saved_env _xdg_data_home{"XDG_DATA_HOME"};
    fs::path _root;
    corvane::test::log_capture _log;
};

// On first start load_config writes the pretty default file, loads it back and logs seven lines in
// a fixed order, all attributed to load_config. The "=====" line separates the creation lines from
// the loading lines.
TEST_F(config_file, first_start_creates_folder_and_default_file) {
    const auto config = load();
    ASSERT_TRUE(fs::exists(file()));
    const auto text = read_text(file());
    EXPECT_EQ(text, pretty(engine_config{}));
    EXPECT_EQ(pretty(config), pretty(engine_config{}));
    const std::vector<std::string> expected = {
        SEP,
        "default config: " + text,
        "config file not found: creating config file(" + file().string() + ") with default values",
        "=====================",
        "loaded config file: " + file().string(),
        "loaded config json: " + text,
        SEP,
    };
    EXPECT_EQ(_log.messages(), expected);
    for (const auto& record : _log.records()) EXPECT_EQ(record.function, "corvane::core::load_config");
}

// Keys in the file override defaults one by one, and missing keys keep theirs (port 10000, timeout
// 5, port_3_1 10001). Unknown keys are ignored and \r\n is accepted. The file keeps its exact
// bytes, so loading never reformats it.
TEST_F(config_file, existing_file_is_read_over_defaults_and_never_rewritten) {
    struct file_case {
        const char* text;
        std::uint32_t port;
        std::uint32_t timeout;
    };
    const file_case cases[] = {
        {"{}", 10000, 5},
        {R"({"networking": {"port": 12000}})", 12000, 5},
        {"{\r\n \"detection\": {\"timeout\": 9},\r\n \"unknown\": [1, {\"a\": null}]\r\n}", 10000, 9},
    };
    for (const auto& c : cases) {
        put_file(c.text);
        const auto config = load();
        EXPECT_EQ(config.networking.port, c.port) << c.text;
        EXPECT_EQ(config.detection.timeout, c.timeout) << c.text;
        EXPECT_EQ(config.networking.port_3_1, 10001U) << c.text;
        EXPECT_EQ(read_text(file()), c.text);
    }
}

// events_port and vendor_ids keep their defaults even when the file sets them, while port in the
// same object is read.
TEST_F(config_file, unkeyed_members_keep_defaults_whatever_the_file_holds) {
    put_file(R"({"networking": {"events_port": 1, "port": 2}, "detection": {"vendor_ids": ["FFFF"]}})");
    const auto config = load();
    EXPECT_EQ(config.networking.port, 2U);
    EXPECT_EQ(config.networking.events_port, 10020U);
    EXPECT_EQ(config.detection.vendor_ids, engine_config{}.detection.vendor_ids);
}

// Loading is all or nothing. An empty file, a trailing comma or serial_enable given as 1 each log
// one failure and leave both port and the caller's force_scale as they were. The valid control
// case, which ends in a space, loads over fresh defaults, so force_scale goes back to 1.0. The raw
// text is logged once either way, and the file is never rewritten.
TEST_F(config_file, faulty_file_keeps_the_defaults_whole_and_stays_untouched) {
    const char* cases[] = {
        "",
        R"({"networking": {"port": 12000}} )",  // valid: control case below
        R"({"networking": {"port": 12000}, "detection": {"timeout": 9,}})",
        R"({"networking": {"port": 12000}, "other": {"serial_enable": 1}})",
    };
    for (const char* text : cases) {
        put_file(text);
        _log.clear();
        engine_config config;
        config.other.force_scale = 0.25F;  // the caller's values survive a failure
        load_config("corvane-vantor-service", true, config);
        const bool valid = std::string(text) == cases[1];
        EXPECT_EQ(config.networking.port, valid ? 12000U : 10000U) << text;
        EXPECT_EQ(config.other.force_scale, valid ? 1.0F : 0.25F) << text;
        EXPECT_EQ(_log.count("Load config deserialization failed"), valid ? 0U : 1U) << text;
        EXPECT_EQ(_log.count("loaded config json: " + std::string(text)), 1U) << text;
        EXPECT_EQ(read_text(file()), text);
    }
}

// A period of 0 is replaced by 500 ms with one log line, while timeout 7 from the same object
// still applies.
TEST_F(config_file, zero_detection_period_keeps_the_default) {
    put_file(R"({"detection": {"period": 0, "timeout": 7}})");
    const auto config = load();
    EXPECT_EQ(config.detection.period, 500U);
    EXPECT_EQ(config.detection.timeout, 7U);
    EXPECT_EQ(_log.count("detection period(0 ms) below 1 ms: using default value(500 ms)"), 1U);
}

// Each file-system failure: its warning (or info), the closing separator, and the
// caller's configuration untouched.
TEST_F(config_file, file_system_failures_keep_the_callers_config) {
    // One scenario: whether a missing file may be created, how to set up the root, and the message
    // expected exactly once.
    struct failure_case {
        const char* name;
        bool create_if_missing;
        void (*prepare)(const config_file&);
        std::string (*message)(const config_file&);
    };
    const failure_case cases[] = {
        {"missing file, no create", false, [](const config_file&) {},
         [](const config_file& f) { return "config file(" + f.file().string() + ") not found: using default values"; }},
        {"uncreatable folder", true,
         // A regular file where the folder should be: no folder can be created below it.
         [](const config_file& f) { write_text(f._root / "Corvane", "not a folder"); },
         [](const config_file& f) {
             return "failed to create folder(" + f.folder().string() + "): : using default values";
         }},
        {"unwritable file", true,
         // A dangling link at the file's place: the file is missing and cannot be created.
         [](const config_file& f) {
             fs::create_directories(f.folder());
             fs::create_symlink(f._root / "no-such-folder" / "file.json", f.file());
         },
         [](const config_file& f) {
             return "unable to create default config file(" + f.file().string() + "): using default values";
         }},
        {"folder at the file's place", true, [](const config_file& f) { fs::create_directories(f.file()); },
         [](const config_file& f) {
             return "config file(" + f.file().string() + ") is not a regular file: using default values";
         }},
        // Opening a FIFO would block the start-up until somebody writes to it.
        {"FIFO at the file's place", true,
         [](const config_file& f) {
             fs::create_directories(f.folder());
             ASSERT_EQ(::mkfifo(f.file().c_str(), 0600), 0);
         },
         [](const config_file& f) {
             return "config file(" + f.file().string() + ") is not a regular file: using default values";
         }},
        // Read and logged twice, a huge file would flood the log and rotate the start-up away.
        {"file over 1 MiB", true,
         [](const config_file& f) {
             fs::create_directories(f.folder());
             // The JSON followed by 1024 * 1024 spaces is just over the 1048576-byte limit yet
             // still valid, so only its size can cause the refusal.
             write_text(f.file(), R"({"networking": {"port": 2}})" + std::string(1024 * 1024, ' '));
         },
         [](const config_file& f) {
             return "config file(" + f.file().string() + ") is larger than 1048576 bytes: using default values";
         }},
    };
    // The root is rebuilt for each case so that every setup starts clean. Port 1 marks the
    // caller's config. No case reaches the loading stage, so "=====" never appears.
    for (const auto& c : cases) {
        fs::remove_all(_root);
        fs::create_directories(_root);
        c.prepare(*this);
        _log.clear();
        engine_config config;
        config.networking.port = 1;
        load_config("corvane-vantor-service", c.create_if_missing, config);
        EXPECT_EQ(config.networking.port, 1U) << c.name;
        EXPECT_EQ(_log.count(c.message(*this)), 1U) << c.name;
        EXPECT_EQ(_log.messages().back(), SEP) << c.name;
        EXPECT_EQ(_log.count("====================="), 0U) << c.name;
        if (!c.create_if_missing) {
            EXPECT_FALSE(fs::exists(file())) << c.name;
        }
    }
}

// 70000 lies outside 1-65535, so port falls back to 10000 with one log line; the key "port_3.1"
// fills port_3_1, and 12001 is kept.
TEST_F(config_file, session_port_outside_the_port_range_keeps_its_default) {
    put_file(R"({"networking": {"port": 70000, "port_3.1": 12001}})");
    const auto config = load();
    EXPECT_EQ(config.networking.port, 10000U);
    EXPECT_EQ(config.networking.port_3_1, 12001U);
    EXPECT_EQ(_log.count("session port \"port\"(70000) outside 1-65535: using default value(10000)"), 1U);
}

// The rows follow this precedence. An absolute PROGRAMDATA wins; otherwise a root row gives
// /var/lib/Corvane/Vantor. After that comes an absolute XDG_DATA_HOME, then the home folder's
// .local/share, and with no home the path is empty. Relative values are skipped as if they were
// unset.
TEST(data_folder, chosen_from_program_data_else_a_private_folder_of_the_user) {
    using corvane::core::choose_data_folder;
    using corvane::core::data_folder_inputs;
    struct row {
        const char* name;
        data_folder_inputs inputs;
        fs::path path;
        bool from_program_data;
    };
    const row rows[] = {
        {"PROGRAMDATA set", {"/pd", "/xdg", "/home/u", false}, "/pd/Corvane/Vantor", true},
        {"PROGRAMDATA set, root", {"/pd", std::nullopt, "/root", true}, "/pd/Corvane/Vantor", true},
        // An empty or relative PROGRAMDATA counts as unset: it would follow the launch folder.
        {"PROGRAMDATA empty", {"", std::nullopt, "/home/u", false}, "/home/u/.local/share/Corvane/Vantor", false},
        {"PROGRAMDATA relative", {"pd", "/xdg", "/home/u", false}, "/xdg/Corvane/Vantor", false},
        {"PROGRAMDATA relative, root", {"./pd", std::nullopt, "/root", true}, "/var/lib/Corvane/Vantor", false},
        {"root", {std::nullopt, "/xdg", "/root", true}, "/var/lib/Corvane/Vantor", false},
        {"user with XDG_DATA_HOME", {std::nullopt, "/xdg", "/home/u", false}, "/xdg/Corvane/Vantor", false},
        {"user without XDG_DATA_HOME", {std::nullopt, std::nullopt, "/home/u", false},
         "/home/u/.local/share/Corvane/Vantor", false},
        {"user with a relative XDG_DATA_HOME", {std::nullopt, "rel", "/home/u", false},
         "/home/u/.local/share/Corvane/Vantor", false},
        {"user without a home", {std::nullopt, std::nullopt, std::nullopt, false}, "", false},
    };
    for (const auto& r : rows) {
        const auto folder = choose_data_folder(r.inputs);
        EXPECT_EQ(folder.path, r.path) << r.name;
        EXPECT_EQ(folder.from_program_data, r.from_program_data) << r.name;
        // The value set but not used is kept for the warning.
        const bool ignored = r.inputs.program_data && !r.from_program_data;
        EXPECT_EQ(folder.ignored_program_data, ignored ? r.inputs.program_data : std::nullopt) << r.name;
    }
}

// With PROGRAMDATA set to the absolute root, the folder resolves without any log record.
// config_file_path appends "-config.json" to the name inside the given folder.
TEST_F(config_file, folder_from_program_data_or_the_users_private_folder) {
    EXPECT_EQ(config_folder_path(), folder());
    EXPECT_EQ(config_file_path("/x", "name"), fs::path("/x/name-config.json"));

    EXPECT_TRUE(_log.records().empty());

    // Unset, empty or relative: the user's private folder, with a warning that says why.
    setenv("XDG_DATA_HOME", _root.c_str(), 1);
    // With XDG_DATA_HOME at the root, the fallback for a normal user equals folder(); an effective
    // root user gets /var/lib instead.
    const fs::path expected = ::geteuid() == 0 ? fs::path("/var/lib/Corvane/Vantor") : folder();
    const std::vector<std::pair<std::optional<std::string>, std::string>> values = {
        {std::nullopt, "PROGRAMDATA environment variable not found"},
        {"", "PROGRAMDATA environment variable() is not an absolute path"},
        {"data", "PROGRAMDATA environment variable(data) is not an absolute path"},
    };
    // Each unusable value gives exactly one warning from config_folder_path, stating the reason
    // and the folder used.
    for (const auto& [value, reason] : values) {
        SCOPED_TRACE(reason);
        if (value) {
            setenv("PROGRAMDATA", value->c_str(), 1);
        } else {
            unsetenv("PROGRAMDATA");
        }
        _log.clear();
        EXPECT_EQ(config_folder_path(), expected);
        ASSERT_EQ(_log.records().size(), 1U);
        EXPECT_EQ(_log.records()[0].level, corvane::core::log::severity::warning);
        EXPECT_EQ(_log.records()[0].message, reason + ": using folder(" + expected.string() + ")");
        EXPECT_EQ(_log.records()[0].function, "corvane::core::config_folder_path");
    }
    // Only a non-root user's fallback lies under the test root, so only then does loading create
    // the file there.
    if (::geteuid() != 0) {
        _log.clear();
        load();
        EXPECT_TRUE(fs::exists(file()));
    }
}

}  // namespace
