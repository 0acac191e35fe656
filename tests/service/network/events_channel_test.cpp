/*
 * Tests the websocket events channel over loopback with test clients. Each event published on the
 * bus and then drained reaches every connected client as one JSON text frame. Anything a client
 * sends is echoed to all clients as an invalid-io-channel warning. An oversized message closes its
 * sender with status 1009, and floods of echoes are throttled. The fixture starts a channel on a
 * system-chosen port and shares an http_service that has one /version route. The tests stand in
 * for the main loop by calling drain() on the bus singleton.
 */
#include "service/manager/websocket_events_channel.hpp"
#include "service/manager/tracy_events_channel.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <thread>

#include "service/network/http_service.hpp"
#include "support/log_capture.hpp"
#include "support/ws_client.hpp"

namespace corvane::service {
namespace {

using namespace std::chrono_literals;
using events::device_family;
using test::ws_client;

// Expected frames from publish_device_events and from the text sent in the ordering test; the last
// one shows the quotes and the newline escaped inside received_data.
constexpr const char* CONNECTED_JSON =
    R"({"name":"device-connected","category":"device","level":"notice","data":{"device_family":"vantor","device_id":"0A1B"},"message":""})";
constexpr const char* DISCONNECTED_JSON =
    R"({"name":"device-disconnected","category":"device","level":"notice","data":{"device_family":"zelvo_grip","device_id":"invalid_id"},"message":""})";
constexpr const char* INVALID_IO_JSON =
    R"({"name":"invalid-io-channel","category":"input","level":"warning","data":{"received_data":"hi \"there\"\n"},"message":"This websocket channel is output only"})";

// Only queues the two events; the tests call drain() afterwards, as the main loop would.
void publish_device_events() {
    auto& bus = events::event_bus::instance();
    bus.publish(events::event<events::device_connected_event_data>({device_family::vantor, "0A1B"}));
    bus.publish(events::event<events::device_disconnected_event_data>({device_family::zelvo_grip, "invalid_id"}));
}

// Stands in for the main loop: drains the bus until the client has a message or time runs out.
std::optional<std::string> drain_until_received(ws_client& client, std::chrono::milliseconds timeout = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Draining again on each pass picks up events that reach the bus later, such as an echo,
        // which exists only once the server has read the client's message.
        events::event_bus::instance().drain();
        // Each pass waits 20 ms, so the default three-second timeout gives about 150 drains.
        if (auto text = client.receive_text(20ms)) {
            return text;
        }
    }
    return std::nullopt;
}

// Polls every millisecond for an exact count, not a minimum, and gives up with false after about
// three seconds.
bool wait_for_clients(const websocket_events_channel& channel, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (channel.client_count() != count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class events_channel : public ::testing::Test {
protected:
    void SetUp() override {
        events::event_bus::instance().drain();  // nothing left over from other tests
        http.add_get("/version", [](const network::http_request&, network::http_response& out) { out.body = "{}"; });
        // Starting the channel here means each test begins with a listening port and a known
        // port() value.
        ASSERT_TRUE(channel.start());
    }

    // Connects the clients and waits until the channel lists them all.
    void connect_all(std::initializer_list<ws_client*> clients) {
        for (auto* client : clients) {
            ASSERT_TRUE(client->connect(channel.port()));
        }
        ASSERT_TRUE(wait_for_clients(channel, clients.size()));
    }

    network::http_service http;
    // Port 0 lets the system choose. http is declared first, so it is built before the channel
    // that refers to it and destroyed after it.
    websocket_events_channel channel{0, http, "127.0.0.1"};
};

TEST_F(events_channel, every_client_receives_every_event_in_order) {
    ws_client first;
    ws_client second;
    ASSERT_NO_FATAL_FAILURE(connect_all({&first, &second}));

    publish_device_events();
    events::event_bus::instance().drain();
    // The text is sent after the drain, so its echo can only follow the two device events; this
    // fixes the order checked below.
    ASSERT_TRUE(first.send_text("hi \"there\"\n"));

    for (auto* client : {&first, &second}) {
        EXPECT_EQ(client->receive_text(), CONNECTED_JSON);
        EXPECT_EQ(client->receive_text(), DISCONNECTED_JSON);
        // The echo needs drains of its own, because it reaches the bus only after the server reads
        // the message.
        EXPECT_EQ(drain_until_received(*client), INVALID_IO_JSON);
        // One more frame within 50 ms would mean an event was delivered twice.
        EXPECT_TRUE(client->quiet_for(50ms)) << "one frame per event";
    }
}

TEST_F(events_channel, bytes_that_are_not_utf8_are_echoed_as_valid_text) {
    ws_client first;
    ws_client second;
    ASSERT_NO_FATAL_FAILURE(connect_all({&first, &second}));

    // The last two bytes are not valid UTF-8, and each counts as one bad sequence, so the echo
    // carries ok followed by two replacement characters. A binary frame is echoed as text too.
    ASSERT_TRUE(first.send_frame(test::ws_opcode::binary, std::string("ok\xff\xc3", 4)));
    const std::string replacement = "\xef\xbf\xbd";  // U+FFFD for each bad sequence
    const std::string expected =
        R"({"name":"invalid-io-channel","category":"input","level":"warning","data":{"received_data":"ok)" +
        replacement + replacement + R"("},"message":"This websocket channel is output only"})";
    for (auto* client : {&first, &second}) {
        EXPECT_EQ(drain_until_received(*client), expected);
    }
}

TEST_F(events_channel, message_over_4_kib_closes_its_sender_with_1009_and_no_event) {
    ws_client sender;
    ws_client listener;
    ASSERT_NO_FATAL_FAILURE(connect_all({&sender, &listener}));

    // One byte over MAX_CLIENT_MESSAGE_SIZE is enough to trip the limit.
    ASSERT_TRUE(sender.send_text(std::string(websocket_events_channel::MAX_CLIENT_MESSAGE_SIZE + 1, 'x')));
    const auto close = sender.receive_frame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, test::ws_opcode::close);
    EXPECT_EQ(close->payload, std::string("\x03\xF1", 2)) << "status 1009";
    EXPECT_TRUE(sender.wait_closed());
    // Only the listener stays listed once the sender's connection is closed.
    ASSERT_TRUE(wait_for_clients(channel, 1));

    // Draining after the close shows that the oversized message never reached the bus.
    events::event_bus::instance().drain();
    EXPECT_TRUE(listener.quiet_for(100ms)) << "nothing echoed";
}

TEST_F(events_channel, flooding_client_is_echoed_a_few_times_and_listeners_keep_receiving) {
    ws_client flooder;
    ws_client listener;
    ASSERT_NO_FATAL_FAILURE(connect_all({&flooder, &listener}));

    // Control characters grow sixfold as JSON: each echo would be some 24 KB for every listener.
    const std::string noise(websocket_events_channel::MAX_CLIENT_MESSAGE_SIZE, '\x01');
    const auto started = std::chrono::steady_clock::now();
    // Each message is exactly MAX_CLIENT_MESSAGE_SIZE, so it is within the limit and never closes
    // the flooder.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(flooder.send_text(noise)) << i;
    }
    std::this_thread::sleep_for(100ms);  // let the server read the rest before the events go out
    // The time the flood took sets how many echoes the per-second rate may allow.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    publish_device_events();

    // Echoes may still come in between the device events: count everything until both are in.
    std::size_t echoes = 0;
    bool connected = false;
    bool disconnected = false;
    // The disconnected event is published after the connected one, so the loop ends once both are
    // in; every other frame must be an echo.
    while (!disconnected) {
        const auto text = drain_until_received(listener);
        ASSERT_TRUE(text) << "the listener was dropped";
        if (*text == CONNECTED_JSON) {
            connected = true;
        } else if (*text == DISCONNECTED_JSON) {
            disconnected = true;
        } else {
            ASSERT_EQ(text->rfind(R"({"name":"invalid-io-channel")", 0), 0u);
            ++echoes;
        }
    }
    EXPECT_TRUE(connected);
    EXPECT_GE(echoes, 1u);
    // The bound allows ECHOES_PER_SECOND for each whole second of the flood, plus one second of
    // slack on each side. For example, with seconds at 0.4 the cast gives 0, so the limit is twice
    // ECHOES_PER_SECOND.
    EXPECT_LE(echoes, websocket_events_channel::ECHOES_PER_SECOND * (1 + static_cast<std::size_t>(seconds) + 1));
    EXPECT_EQ(channel.client_count(), 2u) << "the flooder is throttled, not closed";
}

TEST_F(events_channel, closed_clients_are_skipped_and_others_still_receive) {
    ws_client leaving;
    ws_client vanishing;
    ws_client staying;
    ASSERT_NO_FATAL_FAILURE(connect_all({&leaving, &vanishing, &staying}));

    // A close handshake lets the channel drop this client before anything is published.
    ASSERT_TRUE(leaving.close());
    ASSERT_TRUE(wait_for_clients(channel, 2));
    vanishing.tcp().close();  // gone without a close frame: may still be listed when the events go out

    publish_device_events();
    events::event_bus::instance().drain();
    EXPECT_EQ(staying.receive_text(), CONNECTED_JSON);
    EXPECT_EQ(staying.receive_text(), DISCONNECTED_JSON);
    // Only staying remains listed once the channel notices the connection that vanished.
    ASSERT_TRUE(wait_for_clients(channel, 1));
}

// Events drained before a client connects are not kept for it.
TEST_F(events_channel, late_client_gets_no_replay) {
    publish_device_events();
    events::event_bus::instance().drain();
    ws_client late;
    ASSERT_TRUE(late.connect(channel.port()));
    ASSERT_TRUE(wait_for_clients(channel, 1));
    // Nothing arrives after the connection, which shows there is no replay.
    EXPECT_TRUE(late.quiet_for(100ms));
}

TEST_F(events_channel, port_serves_the_shared_http_routes) {
    // A plain HTTP request on the websocket port is answered from the route added to the shared
    // http_service.
    const auto reply = test::http_request(channel.port(), "GET", "/version");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "{}");
}

TEST_F(events_channel, stop_closes_the_port_and_clients) {
    ws_client client;
    ASSERT_TRUE(client.connect(channel.port()));
    ASSERT_TRUE(wait_for_clients(channel, 1));
    const auto port = channel.port();
    // stop() closes the connected clients as well as the listener and empties the client list.
    channel.stop();
    EXPECT_TRUE(client.wait_closed());
    // A 500 ms request to the saved port must fail once nothing listens there.
    EXPECT_FALSE(test::http_request(port, "GET", "/version", "", "", 500ms));
    EXPECT_EQ(channel.client_count(), 0u);
}

TEST(events_channel_start, nothing_listens_before_start) {
    network::http_service http;
    websocket_events_channel channel(0, http, "127.0.0.1");
    EXPECT_FALSE(channel.is_running());
    // Before start, is_running() is false and port() reports 0.
    EXPECT_EQ(channel.port(), 0);
}

TEST(events_channel_start, taken_port_logs_and_stays_inert) {
    network::http_service http;
    // A running channel holds a system-chosen port for the second channel to collide with; both
    // share one http_service.
    websocket_events_channel holder(0, http, "127.0.0.1");
    ASSERT_TRUE(holder.start());
    const auto taken = holder.port();

    test::log_capture log;
    websocket_events_channel channel(taken, http, "127.0.0.1");
    EXPECT_FALSE(channel.start());
    EXPECT_FALSE(channel.is_running());
    // The layer's own bind error sits between the channel's two lines.
    const auto records = log.records();
    // Three records: the constructor's info line, the bind error from the layer, and the channel's
    // own error.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records.front().level, core::log::severity::info);
    // The function name recorded is the constructor's, so the info line comes from construction,
    // not from start().
    EXPECT_EQ(records.front().function, "corvane::service::websocket_events_channel::websocket_events_channel");
    EXPECT_EQ(records.front().message, "Creating websocket event channel on port " + std::to_string(taken));
    EXPECT_EQ(records.back().level, core::log::severity::error);
    EXPECT_EQ(records.back().message, "Websocket events channel failed to start websocket server at " + std::to_string(taken));

    // The inert channel has no subscription: only the running one broadcasts.
    ws_client client;
    // The client reaches the holder, which owns the port.
    ASSERT_TRUE(client.connect(taken));
    ASSERT_TRUE(wait_for_clients(holder, 1));
    publish_device_events();
    events::event_bus::instance().drain();
    EXPECT_EQ(client.receive_text(), CONNECTED_JSON);
    EXPECT_EQ(client.receive_text(), DISCONNECTED_JSON);
    EXPECT_TRUE(client.quiet_for(50ms));
}

TEST(events_channel_start, port_beyond_16_bits_fails_like_a_taken_port) {
    network::http_service http;
    test::log_capture log;
    // 70000 does not fit in 16 bits. start() fails and logs just the channel's two lines, with no
    // error from the layer in between.
    websocket_events_channel channel(70000, http, "127.0.0.1");
    EXPECT_FALSE(channel.start());
    EXPECT_FALSE(channel.is_running());
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Creating websocket event channel on port 70000",
                                                         "Websocket events channel failed to start websocket server at 70000"}));
}

TEST_F(events_channel, second_start_keeps_the_running_server) {
    ws_client client;
    ASSERT_TRUE(client.connect(channel.port()));
    ASSERT_TRUE(wait_for_clients(channel, 1));

    // A second start on a running channel returns false and leaves the server and its single
    // subscription in place.
    EXPECT_FALSE(channel.start());
    EXPECT_TRUE(channel.is_running());
    publish_device_events();
    events::event_bus::instance().drain();
    EXPECT_EQ(client.receive_text(), CONNECTED_JSON);
    EXPECT_EQ(client.receive_text(), DISCONNECTED_JSON);
    EXPECT_TRUE(client.quiet_for(50ms)) << "still one subscription";
}

TEST(tracy_events_channel_format, prefixes_the_event_json) {
    const events::event<events::invalid_io_channel_event_data> event("m", {"x"});
    // The text is the event's JSON after an "[Event]: " prefix that ends in a space.
    EXPECT_EQ(tracy_events_channel::format(event), "[Event]: " + event.to_json());
}

}  // namespace
}  // namespace corvane::service
