// The tests' log capture while other threads log: captures come and go without touching the log
// slot (under ThreadSanitizer a capture that replaced the sink raced every logging thread).
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace corvane::test {
namespace {

TEST(log_capture, captures_come_and_go_while_another_thread_logs) {
    std::atomic<bool> stop{false};
    std::thread logger([&] {
        while (!stop) {
            LOG_INFO("tick");
        }
    });
    for (int i = 0; i < 200; ++i) {
        log_capture capture;
        ASSERT_TRUE(capture.wait_for("tick", std::chrono::seconds(30))) << "capture " << i;
    }
    stop = true;
    logger.join();
}

TEST(log_capture, every_live_capture_gets_a_record_and_with_none_alive_it_is_printed) {
    {
        log_capture outer;
        {
            log_capture inner;
            LOG_INFO("both");
            EXPECT_EQ(inner.messages(), std::vector<std::string>{"both"});
        }
        LOG_WARNING("outer only");
        EXPECT_EQ(outer.messages(), (std::vector<std::string>{"both", "outer only"}));
    }
    ::testing::internal::CaptureStderr();
    LOG_WARNING("printed");
    const auto printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.rfind("WARNING log_capture_test.cpp:", 0), 0u) << printed;
    EXPECT_NE(printed.find(" :: printed\n"), std::string::npos) << printed;
}

}  // namespace
}  // namespace corvane::test
