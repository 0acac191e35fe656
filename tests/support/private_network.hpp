#pragma once
// Moves the calling process into a network namespace of its own with only loopback up, so that
// tests binding the service's fixed ports (10000, 10001, 10020) never meet another test, another
// checkout's run or a service running on the machine. Call it first thing in main, before any
// thread starts: a user namespace (needed when not root) cannot be entered by a threaded process.
// Children started later inherit the namespace.

namespace corvane::test {

// True when the process now has a private loopback; false (with a line on stderr) otherwise.
bool enter_private_network();

}  // namespace corvane::test
