#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/fuzz_engine_config.hpp"
#include "support/log_capture.hpp"

namespace {

// Replays the checked-in fuzz corpus through the fuzz entry (which traps on a broken
// write/read round trip); under the sanitizer build this is the short fuzz check.
TEST(fuzz_corpus, every_seed_runs_through_the_config_reader) {
    corvane::test::log_capture quiet;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SERIALIZATION_CORPUS_DIR)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        // A copy on the heap with no byte after it, so the sanitizer sees any overread.
        const std::string data = text.str();
        std::vector<std::uint8_t> bytes(data.begin(), data.end());
        EXPECT_EQ(corvane::fuzz::run_engine_config_input(bytes.data(), bytes.size()), 0) << entry.path();
        ++count;
    }
    EXPECT_GT(count, 0U);
}

}  // namespace
