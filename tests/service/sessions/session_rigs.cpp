// The shared arm rigs go when the test run ends, before static destruction: their devices stop
// while the event bus still exists, then the main loop's thread is joined so no tick runs later.
#include <gtest/gtest.h>

#include "service/main_loop.hpp"
#include "service/sessions/session_fixture.hpp"

namespace corvane::service::testing {
namespace {

class release_rigs : public ::testing::Environment {
public:
    void TearDown() override {
        rigs().clear();
        main_loop::instance().shutdown();
    }
};

[[maybe_unused]] ::testing::Environment* const RELEASE_RIGS = ::testing::AddGlobalTestEnvironment(new release_rigs);

}  // namespace
}  // namespace corvane::service::testing
