// The bootstrapper binds the service's fixed ports: the process gets a loopback of its own first.
#include <gtest/gtest.h>

#include "support/private_network.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!corvane::test::enter_private_network()) {
        return 1;
    }
    return RUN_ALL_TESTS();
}
