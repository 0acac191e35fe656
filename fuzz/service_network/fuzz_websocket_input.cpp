/*
 * Hands each libFuzzer input unchanged to the shared websocket and static-file checks.
 */
#include <cstddef>
#include <cstdint>

#include "../fuzz/service_network/fuzz_websocket_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return corvane::fuzz::run_websocket_input(data, size);
}
