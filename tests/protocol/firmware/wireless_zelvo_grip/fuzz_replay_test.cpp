// Replays the checked-in corpus of the transceiver stream fuzz target through the same entry.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "../fuzz/protocol/fuzz_wzg_stream.hpp"
#include "support/log_capture.hpp"

namespace corvane::fuzz {
namespace {

// The directory is whatever WZG_STREAM_CORPUS_DIR names.
std::filesystem::path corpus_dir() { return WZG_STREAM_CORPUS_DIR; }

TEST(wzg_stream_fuzz, corpus_replays_cleanly) {
    // The capture holds the fuzz entry's log output for as long as the test runs.
    test::log_capture quiet;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus_dir())) {
        std::ifstream in(entry.path(), std::ios::binary);
        // Each corpus file is read whole and in binary, so no bytes are translated.
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(run_wzg_stream_input(data.data(), data.size()), 0) << entry.path();
        ++files;
    }
    // Requiring at least one file makes an empty or wrong directory fail instead of passing with
    // nothing checked.
    EXPECT_GE(files, 1u);
}

TEST(wzg_stream_fuzz, random_streams_keep_the_invariants) {
    test::log_capture quiet;
    // A fixed seed makes each failing round repeatable by its number.
    std::mt19937 rng(2024);
    const std::uint8_t alphabet[] = {0xC0, 0xDB, 0xDC, 0xDD, 0xDA, 0xD0, 0xC2, 0x01, 0x00};
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 399, so empty input is covered too.
        std::vector<std::uint8_t> data(rng() % 400);
        for (auto& b : data) {
            // Half the bytes come from the framing and header bytes, so escapes, ENDs and known
            // headers appear far more often than uniform bytes would give.
            b = (rng() % 2) ? alphabet[rng() % std::size(alphabet)] : static_cast<std::uint8_t>(rng());
        }
        ASSERT_EQ(run_wzg_stream_input(data.data(), data.size()), 0) << round;
    }
}

}  // namespace
}  // namespace corvane::fuzz
