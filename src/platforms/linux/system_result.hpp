#pragma once
// Outcome of one call to the operating system or to a system tool: 0 for success, otherwise
// errno (or the tool's exit status) with the system's own text for it. Plain values, any thread.

#include <string>

namespace corvane::platform {

struct system_result {
    int code = 0;
    std::string message;

    bool ok() const { return code == 0; }
};

// errno as a result, with the system's message for it.
system_result errno_result(int error_number);

// "code({}) with error message: {}" with the number and the system's message for it.
std::string system_error_message(int code);

// The same form for a result, with the result's own message.
std::string error_text(const system_result& result);

}  // namespace corvane::platform
