#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "serialization/fuzz_command_batch.hpp"
#include "support/log_capture.hpp"

namespace {

// Replays the checked-in corpus of the command batch fuzz target; under the sanitizer
// build this is the short fuzz check.
TEST(command_batch_fuzz_corpus, every_seed_runs_through_both_command_readers) {
    corvane::test::log_capture quiet;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(COMMAND_BATCH_CORPUS_DIR)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        // A copy on the heap with no byte after it, so the sanitizer sees any overread.
        const std::string data = text.str();
        std::vector<std::uint8_t> bytes(data.begin(), data.end());
        EXPECT_EQ(corvane::fuzz::run_command_batch_input(bytes.data(), bytes.size()), 0) << entry.path();
        ++count;
    }
    EXPECT_GT(count, 0U);
}

}  // namespace
