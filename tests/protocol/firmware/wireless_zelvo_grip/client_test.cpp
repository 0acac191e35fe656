/*
 * Exercises wireless_zelvo_grip_firmware_client against a transceiver_simulator serial port, with
 * the client's io work running on a test io_thread. The fixture gives each test an unstarted
 * client with a 1000 ms silence deadline and a wzg_recorder registered as both kinds of listener,
 * so tests wait on named events and then read stored payloads. The tests check request wire bytes
 * and checksums, decoding of escaped frames split at any point, and the per-frame statistics and
 * error replies. They also check how reads and io stalls move the deadline, start/stop races and
 * restarts, and destruction while reading, including from inside a listener callback.
 */
#include "protocol/firmware/wireless_zelvo_grip/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "protocol/deadline_entry_probe.hpp"
#include "protocol/firmware/zelvo_grip/client_harness.hpp"
#include "support/simulator/transceiver_simulator.hpp"

namespace corvane::protocol {
namespace {

using namespace std::chrono_literals;
using test::transceiver_simulator;
using bytes = std::vector<std::uint8_t>;
using severity = core::log::severity;

// Implements both listener interfaces. The client_notice_recorder base records the device notices,
// while each protocol callback stores its payload under mutex before adding its event. A test that
// has waited for the event therefore finds the payload already stored.
class wzg_recorder : public test::client_notice_recorder, public wireless_zelvo_grip_protocol_listener {
public:
    void on_extended_status_received(const wireless_zelvo_grip_status_payload& p) override {
        keep(p);
        events.add("extended_status");
    }
    void on_status_received(const wireless_zelvo_grip_status_payload& p) override {
        keep(p);
        events.add("status");
    }
    void on_handle_info_received(const wireless_zelvo_grip_handle_info_payload& p) override {
        {
            std::lock_guard lock(mutex);
            handle_info = p;
        }
        events.add("handle_info");
    }
    void on_transceiver_info_received(const wireless_zelvo_grip_transceiver_info_payload& p) override {
        {
            std::lock_guard lock(mutex);
            transceiver_info = p;
        }
        events.add("transceiver_info");
    }

    // Returns a copy taken under the lock, so callers can iterate while the io thread keeps
    // appending.
    std::vector<wireless_zelvo_grip_status_payload> statuses() {
        std::lock_guard lock(mutex);
        return status_list;
    }

    // Public so tests can lock it themselves before reading handle_info and transceiver_info,
    // which the io thread writes.
    std::mutex mutex;
    std::vector<wireless_zelvo_grip_status_payload> status_list;
    wireless_zelvo_grip_handle_info_payload handle_info{};
    wireless_zelvo_grip_transceiver_info_payload transceiver_info{};

private:
    void keep(const wireless_zelvo_grip_status_payload& p) {
        std::lock_guard lock(mutex);
        status_list.push_back(p);
    }
};

class wzg_client_fixture : public ::testing::Test {
protected:
    // ASSERT ends the test before the client is made if the simulator's port is not ready. The
    // listener is passed as a weak_ptr under each interface, so the client does not keep it alive.
    void SetUp() override {
        ASSERT_TRUE(sim.is_ready());
        client = std::make_unique<wireless_zelvo_grip_firmware_client>(sim.port_name(), 1000, io.io);
        listener = std::make_shared<wzg_recorder>();
        client->add_listener(std::weak_ptr<device_client_listener>(listener));
        client->add_listener(std::weak_ptr<wireless_zelvo_grip_protocol_listener>(listener));
    }
    // The client is destroyed while the io thread still runs, and the io thread stops afterwards.
    void TearDown() override {
        client.reset();
        io.stop();
    }
    std::string port() const { return sim.port_name(); }
    // Log lines of an expiry that gave the link one more deadline.
    std::size_t extensions(std::uint64_t deadline_ms) const {
        // The deadline is matched in milliseconds as printed in the line, so each test passes the
        // length it set.
        return test::count_containing(log, "serial port(" + port() + ") deadline(" + std::to_string(deadline_ms) +
                                               " ms) passed with its reply maybe on its way");
    }

    // Declared first, so the capture is built before and destroyed after the simulator, the io
    // thread and the client, and it records their logging.
    test::log_capture log;
    transceiver_simulator sim;
    test::io_thread io;
    std::unique_ptr<wireless_zelvo_grip_firmware_client> client;
    std::shared_ptr<wzg_recorder> listener;
};

// A frame is a header, a two-byte big-endian length, the payload and a checksum equal to the low
// byte of the sum of all earlier bytes. For D0 00 02 34 12 the sum is 0x118, giving 0x18, and the
// 0x1234 id itself travels low byte first. The extension frame is recorded as 28 bytes even though
// its data holds END and ESC bytes.
TEST_F(wzg_client_fixture, request_frames_have_their_wire_bytes) {
    ASSERT_TRUE(client->start());
    client->query_transceiver_info();
    ASSERT_TRUE(sim.wait_for_request(0xC2, 1, 2s));
    client->query_handle_info(0x1234);
    ASSERT_TRUE(sim.wait_for_request(0xD0, 1, 2s));
    std::array<std::uint8_t, 20> data{};
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(0xC0 + i);  // END and ESC inside: escaped on the wire
    }
    client->set_extension_data(data);
    ASSERT_TRUE(sim.wait_for_request(0xDA, 1, 2s));

    const auto requests = sim.requests();
    // Each wait above returns only after its request arrived, so exactly three requests are
    // recorded, in order.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], (bytes{0xC2, 0x00, 0x00, 0xC2}));
    EXPECT_EQ(requests[1], (bytes{0xD0, 0x00, 0x02, 0x34, 0x12, 0x18}));
    const bytes& ext = requests[2];
    // The 28 bytes are the header, the length 0x0018 (24), two zero bytes, a two-byte stamp at 5
    // and 6, twenty data bytes from 7, and the checksum at 27.
    ASSERT_EQ(ext.size(), 28u);
    EXPECT_EQ(ext[1], 0x00);
    EXPECT_EQ(ext[2], 0x18);
    EXPECT_EQ(ext[3], 0x00);
    EXPECT_EQ(ext[4], 0x00);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), ext.begin() + 7));
    EXPECT_EQ(sim.bad_requests(), 0u);  // every checksum was right
    // Each request written gives one "sent" notice.
    EXPECT_TRUE(listener->events.wait_for("sent", 3));
}

// The stamp is read little-endian from bytes 5 and 6. Subtracting the low 16 bits of the earlier
// reading in uint16 arithmetic survives wrap-around: with before at 0x1FFFF and a stamp of 0x0001,
// elapsed is 2.
TEST_F(wzg_client_fixture, extension_frame_carries_the_time_of_its_request) {
    ASSERT_TRUE(client->start());
    const auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    const auto before = now_ms();
    client->set_extension_data({});
    const auto after = now_ms();
    ASSERT_TRUE(sim.wait_for_request(0xDA, 1, 2s));
    const bytes ext = sim.requests().at(0);
    ASSERT_EQ(ext.size(), 28u);
    const std::uint16_t stamp = static_cast<std::uint16_t>(ext[5] | (ext[6] << 8));
    // Steady milliseconds modulo 65536, taken between the two readings.
    const auto elapsed = static_cast<std::uint16_t>(stamp - static_cast<std::uint16_t>(before & 0xFFFF));
    EXPECT_LE(elapsed, after - before);
    // The expected checksum counts only the header, the length 0x18 and the two stamp bytes,
    // truncated to eight bits, so every other byte of this empty-data frame must add zero.
    EXPECT_EQ(ext[27], static_cast<std::uint8_t>(0xDA + 0x18 + ext[5] + ext[6]));
}

// The values are the simulator's canned replies, except handle_id, which echoes the id that was
// asked for. The lock is held while reading fields the io thread writes.
TEST_F(wzg_client_fixture, replies_reach_their_slots) {
    ASSERT_TRUE(client->start());
    client->query_transceiver_info();
    ASSERT_TRUE(listener->events.wait_for("transceiver_info"));
    client->query_handle_info(0x1234);
    ASSERT_TRUE(listener->events.wait_for("handle_info"));
    std::lock_guard lock(listener->mutex);
    EXPECT_EQ(listener->transceiver_info.major_version, 3);
    EXPECT_EQ(listener->transceiver_info.minor_version, 1);
    EXPECT_EQ(listener->handle_info.handle_id, 0x1234);
    EXPECT_EQ(listener->handle_info.handle_type, 'c');
    EXPECT_EQ(listener->handle_info.hardware_version, 2);
    EXPECT_EQ(listener->handle_info.major_version, 1);
    EXPECT_EQ(listener->handle_info.minor_version, 4);
}

// The handle's id, orientation and battery include 0xC0 and 0xDB, so every frame carries escaped
// bytes. Forty frames, alternating extended and plain status, are joined into one stream and fed
// in chunks of 1 to 37 bytes. The seed is fixed so the splits repeat from run to run.
TEST_F(wzg_client_fixture, stream_split_at_arbitrary_boundaries) {
    transceiver_simulator::handle h;
    h.id = 0xC0DB;  // escaped bytes inside the frame
    h.status = 0x65;
    h.orientation_wxyz = {0xC0C0, 0xDBDB, 1, 0xFFFF};
    h.battery = 0xC0;
    for (std::size_t i = 0; i < h.extension_data.size(); ++i) {
        h.extension_data[i] = static_cast<std::uint8_t>(i * 11);
    }
    sim.set_handle(h);
    bytes stream;
    constexpr int FRAMES = 40;
    for (int i = 0; i < FRAMES; ++i) {
        const bytes w = transceiver_simulator::encode(sim.status_frame(i % 2 == 0));
        stream.insert(stream.end(), w.begin(), w.end());
    }
    ASSERT_TRUE(client->start());
    std::mt19937 rng(99);
    for (std::size_t pos = 0; pos < stream.size();) {
        // min trims the last chunk to what is left of the stream.
        const std::size_t n = std::min<std::size_t>(stream.size() - pos, 1 + rng() % 37);
        sim.send_raw(bytes(stream.begin() + pos, stream.begin() + pos + n));
        pos += n;
        if (rng() % 4 == 0) {
            std::this_thread::sleep_for(1ms);
        }
    }
    // Forty "received" notices, twenty of each status kind and forty good checksums show that no
    // frame was lost or merged at a split.
    ASSERT_TRUE(listener->events.wait_for("received", FRAMES));
    EXPECT_EQ(listener->events.count("extended_status"), FRAMES / 2u);
    EXPECT_EQ(listener->events.count("status"), FRAMES / 2u);
    for (const auto& p : listener->statuses()) {
        EXPECT_EQ(p.handle_id, 0xC0DB);
        EXPECT_EQ(p.status, 0x65);
        EXPECT_EQ(p.w, 0xC0C0);
        EXPECT_EQ(p.x, 0xDBDB);
        EXPECT_EQ(p.y, 1);
        EXPECT_EQ(p.z, 0xFFFF);
        EXPECT_EQ(p.battery, 0xC0);
    }
    const auto statuses = listener->statuses();
    // extension_data[i] was set to i * 11, so index 11 holds 121.
    EXPECT_EQ(statuses.front().extension_data[11], 121);
    EXPECT_EQ(client->statistics().checksum_ok(), static_cast<std::uint64_t>(FRAMES));
}

// Two bad checksums, an empty chunk, a dangling escape, an unknown header and a short frame all
// come before one good status. The expected tallies are two bad checksums, three good ones, seven
// in all, two decode failures and one short frame, and only the final status reaches the listener.
TEST_F(wzg_client_fixture, bad_chunks_are_counted_and_skipped) {
    ASSERT_TRUE(client->start());
    sim.set_bad_checksums(true);
    sim.send_status(false);
    sim.send_status(true);
    sim.set_bad_checksums(false);
    sim.send_lone_end();                       // empty chunk
    sim.send_raw({0x01, 0xDB, 0xC0});          // dangling escape
    sim.send_frame({0x42, 0x00, 0x00});        // unknown header, good checksum
    sim.send_frame(bytes(10, 0xDA));           // too short for a status
    sim.send_status(false);
    ASSERT_TRUE(listener->events.wait_for("received"));  // after the status slot
    const auto& stats = client->statistics();
    EXPECT_EQ(stats.checksum_ko(), 2u);
    EXPECT_EQ(stats.decode_failures(), 2u);
    EXPECT_EQ(stats.checksum_ok(), 3u);
    EXPECT_EQ(stats.checksums_total(), 7u);
    EXPECT_EQ(stats.short_frames(), 1u);
    EXPECT_EQ(listener->events.count("received"), 1u);  // only the good status
}

// The 300 garbage bytes carry no END within the 255-byte buffer, so the chunk is dropped with one
// warning and only the second status is delivered.
TEST_F(wzg_client_fixture, over_long_chunk_is_dropped_with_one_warning) {
    ASSERT_TRUE(client->start());
    sim.send_garbage(300);
    sim.send_status(false);  // glued to the tail of the garbage: bad checksum
    sim.send_status(false);
    ASSERT_TRUE(listener->events.wait_for("status"));
    EXPECT_EQ(log.count("Could not read a message with SLIP end marker within chunked buffer length(255) "), 1u);
    EXPECT_EQ(listener->events.count("status"), 1u);
    EXPECT_EQ(client->statistics().checksum_ko(), 1u);
}

// The header is printed in decimal, 208 for 0xD0, and the error reply gives no listener notice of
// its own.
TEST_F(wzg_client_fixture, error_response_only_warns) {
    ASSERT_TRUE(client->start());
    sim.send_error_response(0xD0, 3);
    sim.send_status(false);
    ASSERT_TRUE(listener->events.wait_for("received"));
    EXPECT_TRUE(test::has_line(log, severity::warning, "Received error response for header(208), query_index(3)"));
    EXPECT_EQ(listener->events.count("received"), 1u);
}

// The error flag in the handle info reply makes the client log an error and stop. No handle_info
// is delivered, and the "stopped" notice comes before the "received" one.
TEST_F(wzg_client_fixture, handle_info_with_error_flag_stops_the_client) {
    sim.set_handle_info_flags(1, 0);
    ASSERT_TRUE(client->start());
    client->query_handle_info(7);
    ASSERT_TRUE(listener->events.wait_for("received"));
    EXPECT_TRUE(test::has_line(log, severity::error, "ERROR on device_info request response"));
    EXPECT_FALSE(client->is_started());
    EXPECT_EQ(listener->events.count("handle_info"), 0u);
    const auto events = listener->events.events();
    const auto stopped = std::find(events.begin(), events.end(), "stopped");
    const auto received = std::find(events.begin(), events.end(), "received");
    ASSERT_NE(stopped, events.end());
    EXPECT_LT(stopped, received);
}

// A count of two handles is only logged as an error: the payload is withheld, but the client keeps
// running.
TEST_F(wzg_client_fixture, multiple_handles_are_reported_not_handed_out) {
    sim.set_handle_info_flags(0, 2);
    ASSERT_TRUE(client->start());
    client->query_handle_info(7);
    ASSERT_TRUE(listener->events.wait_for("received"));
    EXPECT_TRUE(test::has_line(log, severity::error,
                               "\n============\nMultiple handles(2) connected to a single dongle! This is currently "
                               "not supported.\n============"));
    EXPECT_EQ(listener->events.count("handle_info"), 0u);
    EXPECT_TRUE(client->is_started());
}

// The fixture's 1000 ms deadline is checked with 10 ms of slack. The three events are the start,
// the stop and then the deadline report.
TEST_F(wzg_client_fixture, silence_stops_the_client_after_its_deadline) {
    ASSERT_TRUE(client->start());
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(listener->events.wait_for("deadline", 1, 4s));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 990ms);
    EXPECT_TRUE(test::has_line(log, severity::info, "WZG client on serial port(" + port() + ") timeout"));
    EXPECT_FALSE(client->is_started());
    const auto events = listener->events.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], "stopped");
    EXPECT_EQ(events[2], "deadline");
}

// An expiry already on its way when another thread runs stop()+start() belongs to the old
// start: no timeout line, no stop of the new start (whose own deadline runs) and no report.
TEST_F(wzg_client_fixture, an_expiry_overtaken_by_a_restart_leaves_the_new_start_alone) {
    client->set_timeout(30);  // idle: stored for the start
    // The probe's callback runs once the 30 ms expiry has begun, so the stop and the restart land
    // while that expiry is in progress.
    test::deadline_entry_probe probe([&] {
        client->stop();
        client->set_timeout(60'000);  // the new start's deadline stays away during the test
        EXPECT_TRUE(client->start());
    });
    ASSERT_TRUE(client->start());
    // Waits on the io context until the expiry the probe caught has finished.
    ASSERT_TRUE(probe.wait_expiry_over(io.io));
    EXPECT_TRUE(client->is_started());
    EXPECT_EQ(listener->events.count("deadline"), 0u);
    // The only stop is the probe's own, logged once as "stopping", and the old expiry reports
    // nothing.
    EXPECT_EQ(listener->events.count("stopped"), 1u);
    EXPECT_EQ(test::count_containing(log, "WZG client on serial port(" + port() + ") timeout"), 0u);
    EXPECT_EQ(log.count("WZG client on serial port(" + port() + ") stopping"), 1u);
}

// The deadline measures silence on the link: a frame that is on the line when the expiry begins
// came in time, so the link takes one more deadline, reads it and stays.
TEST_F(wzg_client_fixture, a_frame_on_the_line_as_the_silence_deadline_expires_is_read_and_the_link_kept) {
    transceiver_simulator::handle h;
    h.id = 0x5A5A;
    h.battery = 77;
    sim.set_handle(h);
    client->set_timeout(300);  // idle: stored for the start
    // When the expiry begins, the probe puts one encoded status on the line, so the frame is there
    // before the expiry decides.
    test::deadline_entry_probe probe(
        [&] { EXPECT_TRUE(sim.put_on_line(transceiver_simulator::encode(sim.status_frame(false)))); });
    ASSERT_TRUE(client->start());  // the transceiver streams nothing and is asked nothing
    ASSERT_TRUE(probe.wait_expiry_over(io.io));
    ASSERT_TRUE(listener->events.wait_for("status"));
    const auto statuses = listener->statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].handle_id, 0x5A5A);
    EXPECT_EQ(statuses[0].battery, 77);
    EXPECT_TRUE(client->is_started());
    EXPECT_EQ(listener->events.count("deadline"), 0u);
    EXPECT_EQ(listener->events.count("stopped"), 0u);
    // The 300 ms deadline was extended exactly once, and no timeout line was logged.
    EXPECT_EQ(extensions(300), 1u);
    EXPECT_EQ(test::count_containing(log, "WZG client on serial port(" + port() + ") timeout"), 0u);

    // A later request and its reply leave the count at one: the bytes read re-arm the deadline, so
    // no further extension is needed.
    client->query_transceiver_info();
    ASSERT_TRUE(listener->events.wait_for("transceiver_info"));
    EXPECT_TRUE(client->is_started());
    EXPECT_EQ(listener->events.count("deadline"), 0u);
    EXPECT_EQ(extensions(300), 1u);
}

// The io thread stalls while a request goes out and the transceiver answers at once, and stays
// stalled well past the deadline: whichever of the expiry and the read runs first, the reply is read.
TEST_F(wzg_client_fixture, a_reply_that_waited_behind_a_stalled_io_thread_is_read_and_the_link_kept) {
    client->set_timeout(200);  // idle: stored for the start
    ASSERT_TRUE(client->start());
    client->query_transceiver_info();
    ASSERT_TRUE(listener->events.wait_for("transceiver_info"));  // the read loop runs
    {
        // hold() blocks the io thread until release is set. The reply arrives while the thread is
        // blocked, and the block lasts 500 ms, more than twice the 200 ms deadline.
        auto release = io.hold();
        client->query_handle_info(0x1234);  // written at once; the reply waits behind the hold
        ASSERT_TRUE(sim.wait_for_request(0xD0, 1, 2s));
        std::this_thread::sleep_for(500ms);
        release.set_value();
    }
    ASSERT_TRUE(listener->events.wait_for("handle_info"));
    {
        std::lock_guard lock(listener->mutex);
        EXPECT_EQ(listener->handle_info.handle_id, 0x1234);
    }
    EXPECT_TRUE(client->is_started());
    EXPECT_EQ(listener->events.count("deadline"), 0u);
    EXPECT_EQ(listener->events.count("stopped"), 0u);
    // After the release, either the expiry or the read may run first, so at most one extension is
    // allowed.
    EXPECT_LE(extensions(200), 1u);

    // A second transceiver reply shows that the read loop still runs after the stall.
    client->query_transceiver_info();
    ASSERT_TRUE(listener->events.wait_for("transceiver_info", 2));
    EXPECT_TRUE(client->is_started());
}

// Bytes read re-arm the deadline, so what ends the link is silence since the last byte, half a
// frame or none: dropped at that expiry, with no further deadline, unless the expiry ran late
// behind a stalled io thread; then at the next.
TEST_F(wzg_client_fixture, a_silent_link_is_dropped_at_its_first_expiry_or_at_the_second_when_the_first_ran_late) {
    constexpr auto DEADLINE = 200ms;  // a silent link's expiry is on time also on a busy machine
    const bytes status = transceiver_simulator::encode(sim.status_frame(true));
    struct row {
        const char* name;
        bytes sent;
        bool io_stalled_past_the_deadline;
        std::size_t extensions;
    };
    // The rows differ in what arrives before the silence: nothing, half an encoded status with no
    // END, or nothing while the io thread is held for 500 ms. Only the held row expects one
    // extension.
    const row rows[] = {
        {"nothing", {}, false, 0},
        {"half a frame", bytes(status.begin(), status.begin() + static_cast<std::ptrdiff_t>(status.size() / 2)), false,
         0},
        {"nothing, behind a stalled io thread", {}, true, 1},
    };
    client->set_timeout(DEADLINE.count());  // idle: stored for the start
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from an empty event list and log, and restarts the client that the
        // previous row's deadline stopped.
        listener->events.clear();
        log.clear();
        auto running = std::chrono::steady_clock::now();
        ASSERT_TRUE(client->start());
        if (!r.sent.empty()) {
            sim.send_raw(r.sent);
        }
        if (r.io_stalled_past_the_deadline) {
            auto release = io.hold();
            std::this_thread::sleep_for(DEADLINE * 5 / 2);
            // running is reset after the hold, so the lower bound below counts a full deadline
            // from when the io thread resumes.
            running = std::chrono::steady_clock::now();
            release.set_value();
        }
        ASSERT_TRUE(listener->events.wait_for("deadline", 1, 4s));
        EXPECT_GE(std::chrono::steady_clock::now() - running, DEADLINE);
        EXPECT_FALSE(client->is_started());
        // Each row gives exactly one start, one stop and one deadline report, with a single
        // timeout line.
        EXPECT_EQ(listener->events.events(), (std::vector<std::string>{"started", "stopped", "deadline"}));
        EXPECT_EQ(log.count("WZG client on serial port(" + port() + ") timeout"), 1u);
        EXPECT_EQ(extensions(DEADLINE.count()), r.extensions);
    }
}

TEST_F(wzg_client_fixture, incoming_bytes_keep_the_deadline_away) {
    // Statuses 20 ms apart against a 400 ms deadline: room for a busy machine's gaps, watched over
    // three deadlines.
    client->set_timeout(400);  // idle: stays idle
    ASSERT_TRUE(client->start());
    sim.stream_status(20ms, false);
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(client->is_started());
    EXPECT_EQ(listener->events.count("deadline"), 0u);
    // The deadline expected next shows that a 0 ms interval ends the stream.
    sim.stream_status(0ms, false);
    EXPECT_TRUE(listener->events.wait_for("deadline"));
}

TEST_F(wzg_client_fixture, set_timeout_on_an_idle_deadline_keeps_it_idle) {
    // An idle client keeps the new length without starting a countdown: 80 ms pass, more than the
    // 30 ms set, with no report.
    client->set_timeout(30);
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(listener->events.count("deadline"), 0u);
    EXPECT_EQ(client->timeout_ms(), 30);
    // Running: the new length restarts the countdown.
    ASSERT_TRUE(client->start());
    client->set_timeout(60);
    EXPECT_TRUE(listener->events.wait_for("deadline", 1, 2s));
}

TEST_F(wzg_client_fixture, requests_made_while_stopped_coalesce_and_wait_for_a_write_turn) {
    // Before the start both requests wait, and the second only replaces the staged id. One frame
    // therefore carries id 2: D0 00 02 02 00, with checksum D0 + 02 + 02 = D4.
    client->query_handle_info(1);
    client->query_handle_info(2);  // same type pending: only the staged id changes
    ASSERT_TRUE(client->start());
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(sim.requests().empty());  // start writes nothing
    // The staged request goes out only when this next request takes a write turn, and it is
    // written ahead of it.
    client->query_transceiver_info();
    ASSERT_TRUE(sim.wait_for_request(0xC2, 1, 2s));
    const auto requests = sim.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], (bytes{0xD0, 0x00, 0x02, 0x02, 0x00, 0xD4}));
    EXPECT_EQ(requests[1][0], 0xC2);
}

// A second start returns false and logs a skip, while a second stop is silent, so each notice and
// the "stopping" line appear once.
TEST_F(wzg_client_fixture, start_and_stop_rules) {
    ASSERT_TRUE(client->start());
    EXPECT_FALSE(client->start());
    EXPECT_EQ(log.count("start called when client is already started on serial port(" + port() + "): skipping..."), 1u);
    client->stop();
    client->stop();
    EXPECT_EQ(listener->events.count("started"), 1u);
    EXPECT_EQ(listener->events.count("stopped"), 1u);
    EXPECT_EQ(log.count("WZG client on serial port(" + port() + ") stopping"), 1u);

    // Restart reopens the port and reads again.
    ASSERT_TRUE(client->start());
    sim.send_status(true);
    EXPECT_TRUE(listener->events.wait_for("extended_status"));
}

// Four threads each query and stop at the same time, twenty times over, and each round must
// produce exactly one "stopped" notice.
TEST_F(wzg_client_fixture, concurrent_stops_run_once) {
    for (int round = 0; round < 20; ++round) {
        listener->events.clear();
        ASSERT_TRUE(client->start());
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                client->query_transceiver_info();
                client->stop();
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(listener->events.count("stopped"), 1u) << round;
    }
}

// Twenty rounds of start, query and stop run while statuses stream every millisecond, with the
// pause before each stop cycling through 0, 300, 600 and 900 microseconds.
TEST_F(wzg_client_fixture, rapid_restarts_leave_a_single_read_loop) {
    sim.stream_status(1ms, true);
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(client->start());
        client->query_transceiver_info();
        std::this_thread::sleep_for(std::chrono::microseconds(300 * (round % 4)));
        client->stop();
    }
    sim.stream_status(0ms, true);
    ASSERT_TRUE(client->start());
    // Bytes queued while stopped are read first; a marked frame tells when they are through.
    auto count_id = [&](std::uint16_t id) {
        const auto statuses = listener->statuses();
        return std::count_if(statuses.begin(), statuses.end(), [&](const auto& p) { return p.handle_id == id; });
    };
    transceiver_simulator::handle h;
    h.id = 0x4141;
    sim.set_handle(h);
    // A lone END closes off any partial frame left in the queued bytes, so the marked status is
    // decoded as a chunk of its own.
    sim.send_lone_end();
    sim.send_status(false);
    ASSERT_TRUE(test::eventually([&] { return count_id(0x4141) == 1; }));
    // The counters are taken after the queued bytes are through, so the fifty frames below must
    // add no bad checksum and no decode failure.
    const auto ko = client->statistics().checksum_ko();
    const auto failures = client->statistics().decode_failures();

    // Two loops reading one line would each see parts of the frames: bad checksums or lost frames.
    h.id = 0x4242;
    sim.set_handle(h);
    for (int i = 0; i < 50; ++i) {
        sim.send_status(i % 2 == 0);
    }
    ASSERT_TRUE(test::eventually([&] { return count_id(0x4242) == 50; }));
    EXPECT_EQ(client->statistics().checksum_ko(), ko);
    EXPECT_EQ(client->statistics().decode_failures(), failures);
}

// Neither a port that cannot be opened nor a configurator that throws sends a notice: after both
// failures and one success there is only one "started" notice and no "stopped".
TEST_F(wzg_client_fixture, failed_open_sends_no_notice) {
    wireless_zelvo_grip_firmware_client missing("/dev/does-not-exist-wzg", 1000, io.io);
    missing.add_listener(std::weak_ptr<device_client_listener>(listener));
    EXPECT_FALSE(missing.start());
    EXPECT_EQ(test::count_containing(log, "unable to open device serial port (/dev/does-not-exist-wzg) with error: ("),
              1u);
    client->set_port_configurator([](asio::serial_port&) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "settings refused");
    });
    EXPECT_FALSE(client->start());
    client->set_port_configurator(configure_serial_port);
    EXPECT_TRUE(client->start());  // the port was closed after the failed settings
    EXPECT_EQ(listener->events.count("started"), 1u);
    EXPECT_EQ(listener->events.count("stopped"), 0u);
}

TEST_F(wzg_client_fixture, hang_up_is_a_read_error) {
    ASSERT_TRUE(client->start());
    // Closing the line on the simulator side makes the read fail, which stops the client and logs
    // the error once.
    sim.hang_up();
    ASSERT_TRUE(listener->events.wait_for("stopped"));
    EXPECT_EQ(test::count_containing(log, "Received error during read on serial port(" + port() +
                                              ") triggered error code("),
              1u);
}

// Three threads send 200 mixed requests each while statuses stream. No malformed request at the
// simulator shows that frames from different threads did not interleave.
TEST_F(wzg_client_fixture, requests_from_many_threads_while_streaming) {
    ASSERT_TRUE(client->start());
    sim.stream_status(1ms, true);
    std::vector<std::thread> threads;
    std::atomic<bool> go{true};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            std::array<std::uint8_t, 20> data{};
            for (int i = 0; i < 200 && go; ++i) {
                data[0] = static_cast<std::uint8_t>(i);
                switch ((i + t) % 3) {
                case 0:
                    client->query_transceiver_info();
                    break;
                case 1:
                    client->query_handle_info(static_cast<std::uint16_t>(i));
                    break;
                default:
                    client->set_extension_data(data);
                    break;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Five extended statuses show the stream is still being read after the burst of requests.
    ASSERT_TRUE(listener->events.wait_for("extended_status", 5));
    client->stop();
    EXPECT_EQ(sim.bad_requests(), 0u);
    EXPECT_EQ(listener->events.count("stopped"), 1u);
}

// Twenty clients are destroyed while reading a stream, after 0 to 4 ms each. There are no
// expectations: the test passes when every reset returns.
TEST_F(wzg_client_fixture, destroying_a_streaming_client_is_safe) {
    sim.stream_status(1ms, false);
    for (int round = 0; round < 20; ++round) {
        auto busy = std::make_unique<wireless_zelvo_grip_firmware_client>(sim.port_name(), 1000, io.io);
        busy->add_listener(std::weak_ptr<device_client_listener>(listener));
        busy->add_listener(std::weak_ptr<wireless_zelvo_grip_protocol_listener>(listener));
        ASSERT_TRUE(busy->start());
        busy->query_transceiver_info();
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        busy.reset();
    }
}

}  // namespace
}  // namespace corvane::protocol

namespace corvane::protocol {
namespace {

// Destroys the client from inside its own read completion, as an owner dropping its device would.
class wzg_self_destroying_listener : public wireless_zelvo_grip_protocol_listener, public device_client_listener {
public:
    // Destroys the client from inside its status callback, while the read that delivered the
    // status is still running.
    void on_status_received(const wireless_zelvo_grip_status_payload&) override { owned.reset(); }
    // Counts every "received" notice; the test expects none.
    void on_message_received() override { ++received_after; }
    std::unique_ptr<wireless_zelvo_grip_firmware_client> owned;
    std::atomic<int> received_after{0};
};

TEST(wzg_client, destroyed_from_its_own_listener_touches_nothing_after) {
    test::log_capture quiet;
    transceiver_simulator sim;
    test::io_thread io;
    auto listener = std::make_shared<wzg_self_destroying_listener>();
    // The listener holds the only owning pointer to the client, and the client holds the listener
    // only through weak_ptr.
    listener->owned = std::make_unique<wireless_zelvo_grip_firmware_client>(sim.port_name(), 1000, io.io);
    listener->owned->add_listener(std::weak_ptr<wireless_zelvo_grip_protocol_listener>(listener));
    listener->owned->add_listener(std::weak_ptr<device_client_listener>(listener));
    ASSERT_TRUE(listener->owned->start());
    // One write: the status ends inside a read that goes on with more bytes after its END.
    bytes stream = {0x05, 0xC0};
    const bytes status = transceiver_simulator::encode(sim.status_frame(false));
    stream.insert(stream.end(), status.begin(), status.end());
    stream.insert(stream.end(), status.begin(), status.end());
    // 0x05 followed by END forms a one-byte chunk ahead of the two statuses, and all of it goes in
    // one write.
    sim.send_raw(stream);
    const std::string stopped = "WZG client on serial port(" + sim.port_name() + ") stopped";
    // Waits for the single "stopped" line, then 20 ms more for any callback still pending.
    ASSERT_TRUE(test::eventually([&] { return quiet.count(stopped) == 1; }));
    std::this_thread::sleep_for(20ms);
    // Zero means no notice came for the status whose callback destroyed the client, nor for the
    // second status behind it.
    EXPECT_EQ(listener->received_after.load(), 0);
}

}  // namespace
}  // namespace corvane::protocol
