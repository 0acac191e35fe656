// Every program test process gets a loopback of its own before any thread starts, so that the
// services it starts bind the default ports without meeting another test or a running service.
#include <gtest/gtest.h>

#include "support/private_network.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!corvane::test::enter_private_network()) {
        return 1;
    }
    return RUN_ALL_TESTS();
}
