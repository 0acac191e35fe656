#pragma once
// Finds a program on PATH as a shell would, for tests that use a system tool only where the
// machine has it. Header-only.

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace corvane::test {

// The absolute path of the first executable `name` on PATH; empty when there is none.
inline std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && folder.front() == '/' && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

}  // namespace corvane::test
