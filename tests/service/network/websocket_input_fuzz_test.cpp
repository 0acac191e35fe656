// Replays the checked-in corpus of the server layer's fuzz target through the same entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "../fuzz/service_network/fuzz_websocket_input.hpp"

namespace corvane::fuzz {
namespace {

// The corpus directory comes from the WEBSOCKET_INPUT_CORPUS_DIR macro.
std::filesystem::path corpus_dir() { return WEBSOCKET_INPUT_CORPUS_DIR; }

// run_websocket_input must return 0 for every corpus file, each read whole in binary mode.
TEST(websocket_input_fuzz, corpus_replays_cleanly) {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus_dir())) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(run_websocket_input(data.data(), data.size()), 0) << entry.path();
        ++files;
    }
    // At least four files must be replayed, so a wrong or empty directory fails instead of passing
    // with nothing checked.
    EXPECT_GE(files, 4u);
}

TEST(websocket_input_fuzz, random_inputs_keep_the_invariants) {
    // A fixed seed gives the same 300 inputs on every run, and the failing round is printed.
    std::mt19937 rng(7);
    const std::string_view pieces[] = {"/", "..", "%2e", "%2F", "a", "out", "index.html", "%", "\\", "b.txt", "."};
    for (int round = 0; round < 300; ++round) {
        // One random first byte, then up to 11 parts, each a random byte one time in four and
        // otherwise a path-like piece.
        std::string input(1, static_cast<char>(rng()));
        const int parts = static_cast<int>(rng() % 12);
        for (int p = 0; p < parts; ++p) {
            if (rng() % 4 == 0) {
                input.push_back(static_cast<char>(rng()));
            } else {
                input += pieces[rng() % std::size(pieces)];
            }
        }
        ASSERT_EQ(run_websocket_input(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 0) << round;
    }
}

}  // namespace
}  // namespace corvane::fuzz
