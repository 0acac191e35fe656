/*
 * Runs a complete engine next to a websocket client on its events port. The first test publishes a
 * device event until the client receives it, then checks that stopping and destroying the engine
 * closes the port. The second test holds the events port with a plain acceptor, then checks that
 * the engine logs the bind failure once and still starts. The fixture runs the io_context on its
 * own thread, kept busy by a work guard, and sets both session ports to zero so the system picks
 * them.
 */
#include "service/engine.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "service/events/event_bus.hpp"
#include "support/free_port.hpp"
#include "support/log_capture.hpp"
#include "support/ws_client.hpp"

namespace corvane::service {
namespace {

using namespace std::chrono_literals;

// Engine on its own io_context thread; session ports chosen by the system.
class engine_events : public ::testing::Test {
protected:
    // Members are built in declaration order, so io exists before the guard and the thread use it.
    // The guard is made before the thread, so run() has work and does not return at once.
    engine_events() : _guard(asio::make_work_guard(io)), _thread([this] { io.run(); }) {
        config.networking.port = 0;
        config.networking.port_3_1 = 0;
    }
    // Dropping the guard lets run() end once idle, stop() ends it even with handlers pending, and
    // join() waits so the thread never outlives io.
    ~engine_events() override {
        _guard.reset();
        io.stop();
        _thread.join();
    }

    config::engine_config config;
    asio::io_context io;

private:
    asio::executor_work_guard<asio::io_context::executor_type> _guard;
    std::thread _thread;
};

TEST_F(engine_events, events_reach_clients_of_a_complete_engine_and_the_port_closes_with_it) {
    config.networking.events_port = test::free_port();
    auto service = std::make_unique<engine>(config, io);
    test::ws_client client;
    // The client connects before start(), so the events port is already listening once the engine
    // is constructed.
    ASSERT_TRUE(client.connect(static_cast<std::uint16_t>(config.networking.events_port)));
    ASSERT_TRUE(service->start());

    // The main loop delivers what is published; keep publishing until the client is listed.
    std::optional<std::string> text;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!text && std::chrono::steady_clock::now() < deadline) {
        events::event_bus::instance().publish(
            events::event<events::device_connected_event_data>({events::device_family::vantor, "00FF"}));
        // Each wait lasts 50 ms, so up to about 60 events are published before the three-second
        // deadline.
        text = client.receive_text(50ms);
    }
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"name":"device-connected","category":"device","level":"notice","data":{"device_family":"vantor","device_id":"00FF"},"message":""})");

    service->stop();
    // The close check follows both stop() and destruction, so it does not tell which of the two
    // closed the port.
    service.reset();
    EXPECT_TRUE(client.wait_closed());
    // A fresh client with a 500 ms timeout must fail to connect, because nothing listens any more.
    EXPECT_FALSE(test::ws_client().connect(static_cast<std::uint16_t>(config.networking.events_port), "/", 500ms));
}

TEST_F(engine_events, taken_events_port_is_logged_and_the_engine_still_starts) {
    asio::io_context holder_io;
    // Port 0 lets the system pick a port; the acceptor stays open, so the port is still bound when
    // the engine tries it.
    asio::ip::tcp::acceptor holder(holder_io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto taken = holder.local_endpoint().port();
    config.networking.events_port = taken;

    test::log_capture log;
    engine service(config, io);
    // The failure is logged once, while the engine is being constructed and before start() is
    // called.
    EXPECT_EQ(log.count("Websocket events channel failed to start websocket server at " + std::to_string(taken)), 1u);
    EXPECT_TRUE(service.start());
    EXPECT_TRUE(service.is_started());
    service.stop();
}

}  // namespace
}  // namespace corvane::service
