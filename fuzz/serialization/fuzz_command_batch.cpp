#include "fuzz_command_batch.hpp"

#include "core/log.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Failed reads log their whole input; keep the fuzzer's output readable.
    corvane::core::log::set_log_callback([](corvane::core::log::severity, const std::string&, const std::string&,
                                            std::size_t, const std::string&, void*) {},
                                         nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return corvane::fuzz::run_command_batch_input(data, size);
}
