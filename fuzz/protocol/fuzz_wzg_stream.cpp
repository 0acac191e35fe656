#include "fuzz_wzg_stream.hpp"

#include "core/log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader's warnings would flood the output; they are not what is under test.
    static const bool quiet = [] {
        corvane::core::log::set_log_callback(
            [](corvane::core::log::severity, const std::string&, const std::string&, std::size_t, const std::string&,
               void*) {},
            nullptr);
        return true;
    }();
    (void)quiet;
    return corvane::fuzz::run_wzg_stream_input(data, size);
}
