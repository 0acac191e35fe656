/*
 * Turns an errno or a tool's status into a system_result and formats it as "code(N) with error
 * message: text".
 */
#include "platforms/linux/system_result.hpp"

#include <system_error>

#include <fmt/format.h>

namespace corvane::platform {

system_result errno_result(int error_number) {
    return {error_number, std::system_category().message(error_number)};
}

std::string system_error_message(int code) { return error_text(errno_result(code)); }

std::string error_text(const system_result& result) {
    return fmt::format("code({}) with error message: {}", result.code, result.message);
}

}  // namespace corvane::platform
