#pragma once
// Moves the calling process into a network namespace of its own with only loopback up, so that
// tests binding the service's fixed ports (10000, 10001, 10020) never meet another test, another
// checkout's run or a service running on the machine. Call it first thing in main, before any
// thread starts: a user namespace (needed when not root) cannot be entered by a threaded process.
// Children started later inherit the namespace.

#include <string>

namespace corvane::test {

// True when the process now has a private loopback; false (with a line on stderr) otherwise.
// Where the machine has IPv6 the loopback carries ::1 as well as 127.0.0.1.
bool enter_private_network();

// Empty when ::1 can be listened on here; else why not, for a test to say why it skips.
std::string ipv6_loopback_missing();

}  // namespace corvane::test
