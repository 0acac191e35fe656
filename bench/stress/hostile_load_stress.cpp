// make stress: the built program under hostile loads, in a network namespace of its own (loopback
// only, default ports). Each load is bounded in count and time; per load it prints the program's
// peak and settled resident memory and descriptors, and whether a canary was served throughout:
// every 200 ms an HTTP request on a kept-alive connection and a WebSocket ping, both opened before
// the loads on the port under attack (a new connection may meet the connection cap, by design).
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/private_network.hpp"
#include "support/ws_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::test::ws_client;
using corvane::test::ws_opcode;

// Served in every build: the canary pings here, and every load goes here when the session ports
// are closed.
constexpr std::uint16_t EVENTS_PORT = 10020;
// The session ports when their servers run, else the events port (the one every build serves).
std::uint16_t PORT_3_0 = 10000;
// Not const: main points both session ports at EVENTS_PORT when its probe finds no session server.
std::uint16_t PORT_3_1 = 10001;
constexpr std::size_t MEGABYTE = 1024 * 1024;
// Longer than the server's own timeouts (HTTP request 10 s, WebSocket message 5 s).
constexpr auto SETTLE_LIMIT = 20s;

// An unset name gives the fallback; a value with no leading digits gives 0, since strtoull returns
// 0 when nothing converts.
std::size_t env_count(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? static_cast<std::size_t>(std::strtoull(value, nullptr, 10)) : fallback;
}

// Reads /proc/<pid>/status key by key, skipping the rest of each other line (up to 4096
// characters); returns VmRSS in KiB, or 0 when the file or the key is missing.
std::size_t resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::size_t kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// Counts the entries of /proc/<pid>/fd; any error opening or stepping the directory ends the
// count, so a gone process reads 0.
std::size_t descriptors(pid_t pid) {
    std::error_code ec;
    std::size_t count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        ++count;
    }
    return count;
}


// send may take only part of the buffer, hence the loop; MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE, and any error or send timeout drops the rest.
void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Samples the program's memory and descriptors while a load runs.
class sampler {
public:
    // _thread is declared last, so _pid and the atomics are initialized before the thread starts
    // run().
    explicit sampler(pid_t pid) : _pid(pid), _thread([this] { run(); }) {}
    ~sampler() {
        // The loop sees _stop within one 20 ms sleep, and the join ends the thread before any
        // member it reads is destroyed.
        _stop = true;
        _thread.join();
    }
    std::size_t peak_rss() const { return _peak_rss; }
    std::size_t peak_fds() const { return _peak_fds; }

private:
    void run() {
        while (!_stop) {
            // A load followed by a store rather than one atomic step, which holds because only
            // this thread writes the peaks; a spike between two samples goes unseen.
            _peak_rss = std::max(_peak_rss.load(), resident_kib(_pid));
            _peak_fds = std::max(_peak_fds.load(), descriptors(_pid));
            std::this_thread::sleep_for(20ms);
        }
    }
    pid_t _pid;
    std::atomic<bool> _stop{false};
    std::atomic<std::size_t> _peak_rss{0};
    std::atomic<std::size_t> _peak_fds{0};
    std::thread _thread;
};

// A well-behaved client: an HTTP request on a session port and a ping on the events port, every
// 200 ms; counts the rounds that were not served.
class canary {
public:
    canary() : _thread([this] { run(); }) {}
    ~canary() {
        _stop = true;
        _thread.join();
    }
    // main calls this before each load so the counts cover that load; a round already under way
    // may still land in the new counts.
    void reset() { _failures = 0, _rounds = 0; }
    std::size_t failures() const { return _failures; }
    std::size_t rounds() const { return _rounds; }

private:
    // One request on the kept-alive connection; false when it went unanswered.
    static bool http_round(std::unique_ptr<corvane::test::tcp_test_connection>& http) {
        // A dropped connection is reopened on PORT_3_1 at the next round; a failed connect counts
        // as an unserved round.
        if (!http) {
            http = std::make_unique<corvane::test::tcp_test_connection>();
            if (!http->connect(PORT_3_1)) {
                http.reset();
                return false;
            }
        }
        // Sends a keep-alive GET and waits up to 2 s for the response head; a failed write gives
        // no head.
        const auto head = http->write("GET / HTTP/1.1\r\nHost: canary\r\n\r\n") ? http->read_until("\r\n\r\n", 2s)
                                                                                   : std::nullopt;
        const auto at = head ? head->find("Content-Length: ") : std::string::npos;
        // The body length follows the 16 characters of "Content-Length: ", e.g. "Content-Length:
        // 42" reads 42 bytes; a missing header or a short body drops the connection so the next
        // round starts fresh.
        if (at == std::string::npos || !http->read_exactly(std::stoul(head->substr(at + 16)), 2s)) {
            http.reset();
            return false;
        }
        return true;
    }

    // A round is served only when the HTTP request is answered and the ping gets a pong; the first
    // events connect allows 5 s, later reconnects 2 s.
    void run() {
        auto events = std::make_unique<ws_client>();
        bool connected = events->connect(EVENTS_PORT, "/", 5s);
        std::unique_ptr<corvane::test::tcp_test_connection> http;
        while (!_stop) {
            bool served = http_round(http);
            if (!connected) {
                events = std::make_unique<ws_client>();
                connected = events->connect(EVENTS_PORT, "/", 2s);
            }
            if (connected && events->send_frame(ws_opcode::ping, "canary")) {
                auto frame = events->receive_frame(2s);
                while (frame && frame->opcode != ws_opcode::pong) frame = events->receive_frame(2s);
                if (!frame) {
                    connected = false;
                    served = false;
                }
            } else {
                connected = false;
                served = false;
            }
            ++_rounds;
            if (!served) ++_failures;
            std::this_thread::sleep_for(200ms);
        }
    }
    std::atomic<bool> _stop{false};
    std::atomic<std::size_t> _failures{0};
    std::atomic<std::size_t> _rounds{0};
    std::thread _thread;
};

// main calls start once and keeps the returned handle until the server has shed its connections or
// the settle limit passes, then resets it.
struct load {
    const char* name;
    // Starts the load; returns what must stay alive until the server has dealt with it.
    std::function<std::shared_ptr<void>()> start;
};

// A shared_ptr built with a deleter calls it even for a null pointer, so dropping the last copy
// closes every descriptor.
std::shared_ptr<void> hold_fds(std::vector<int> fds) {
    return std::shared_ptr<void>(nullptr, [fds = std::move(fds)](void*) {
        for (const int fd : fds) ::close(fd);
    });
}

// Destroying the returned handle destroys every client.
std::shared_ptr<void> hold_clients(std::vector<std::unique_ptr<ws_client>> clients) {
    auto held = std::make_shared<std::vector<std::unique_ptr<ws_client>>>(std::move(clients));
    return held;
}

// `count` POSTs to the schema 3.0 port, each announcing `announced` body bytes and sending `sent`;
// the connections stay open.
std::shared_ptr<void> post_bodies(std::size_t count, std::size_t announced, std::size_t sent) {
    std::vector<int> fds;
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n";
    const std::string body(sent, 'b');
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = corvane::test::connect_loopback_fd(PORT_3_0);
        // A refused connect is skipped, so fewer than count connections may be held.
        if (fd < 0) continue;
        // A 2 s send timeout lets send_all give up on a server that stopped reading, and the
        // connection is kept anyway.
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        send_all(fd, head);
        send_all(fd, body);
        fds.push_back(fd);
    }
    return hold_fds(std::move(fds));
}

// Counts can be set through CORVANE_STRESS_FLOOD, CORVANE_STRESS_PARKED and CORVANE_STRESS_FRAMES.
std::vector<load> loads() {
    const std::size_t flood = env_count("CORVANE_STRESS_FLOOD", 1100);
    const std::size_t parked = env_count("CORVANE_STRESS_PARKED", 1000);
    const std::size_t frames = env_count("CORVANE_STRESS_FRAMES", 300);
    return {
        {"descriptor flood: plain TCP connections to the events port",
         [flood] {
             std::vector<int> fds;
             for (std::size_t i = 0; i < flood; ++i) {
                 const int fd = corvane::test::connect_loopback_fd(EVENTS_PORT);
                 if (fd >= 0) fds.push_back(fd);
             }
             // All connections stay open for 1 s before the handle is returned.
             std::this_thread::sleep_for(1s);
             return hold_fds(std::move(fds));
         }},
        {"events channel flood: 1 MB control-character frames and 4 KiB ones",
         [] {
             std::vector<std::unique_ptr<ws_client>> clients;
             const std::string big(MEGABYTE, '\x01');
             const std::string small(4000, '\x01');
             // Six clients send one 1 MiB text each; a client that failed to connect is kept all
             // the same.
             for (int i = 0; i < 6; ++i) {
                 auto client = std::make_unique<ws_client>();
                 if (client->connect(EVENTS_PORT)) client->send_text(big);
                 clients.push_back(std::move(client));
             }
             auto chatty = std::make_unique<ws_client>();
             if (chatty->connect(EVENTS_PORT)) {
                 const auto until = std::chrono::steady_clock::now() + 2s;
                 // Sends 4000-byte texts back to back for 2 s or until a send fails.
                 while (std::chrono::steady_clock::now() < until && chatty->send_text(small)) {
                 }
             }
             clients.push_back(std::move(chatty));
             return hold_clients(std::move(clients));
         }},
        {"parked HTTP bodies: 1 MB announced, one byte short",
         [parked] { return post_bodies(parked, MEGABYTE, MEGABYTE - 1); }},
        {"refused HTTP bodies: 2 MB posts, answered 413 while they are sent",
         [parked] { return post_bodies(parked, 2 * MEGABYTE, 2 * MEGABYTE); }},
        {"half-sent WebSocket frames: 1 MB but the last byte",
         [frames] {
             std::vector<std::unique_ptr<ws_client>> clients;
             // The frame is encoded once; each client sends all of it but its last byte.
             const std::string frame = corvane::test::encode_client_frame(ws_opcode::binary, std::string(MEGABYTE, 'w'));
             for (std::size_t i = 0; i < frames; ++i) {
                 auto client = std::make_unique<ws_client>();
                 if (client->connect(PORT_3_1)) client->send_raw(std::string_view(frame).substr(0, frame.size() - 1));
                 clients.push_back(std::move(client));
             }
             return hold_clients(std::move(clients));
         }},
        {"fragmented WebSocket messages that never end",
         [frames] {
             std::vector<std::unique_ptr<ws_client>> clients;
             const std::string fragment(64 * 1024, 'f');
             for (std::size_t i = 0; i < frames; ++i) {
                 auto client = std::make_unique<ws_client>();
                 // Stops at the first refused write: a closed connection needs no more.
                 if (client->connect(PORT_3_0) && client->send_frame(ws_opcode::text, fragment, false)) {
                     // Up to 14 continuations after the first fragment, none final: at most 15 ×
                     // 64 KiB = 960 KiB per message.
                     for (int f = 0; f < 14 && client->send_frame(ws_opcode::continuation, fragment, false); ++f) {
                     }
                 }
                 clients.push_back(std::move(client));
             }
             return hold_clients(std::move(clients));
         }},
        {"pipelined HTTP requests: 20 connections of 64 each (the depth served)",
         [] {
             std::size_t answered = 0;
             std::string requests;
             // 63 keep-alive requests and a closing one make 64 per connection; 20 connections
             // give the 1280 printed below.
             for (int i = 0; i < 63; ++i) requests += "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
             requests += "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
             for (int c = 0; c < 20; ++c) {
                 corvane::test::tcp_test_connection tcp;
                 if (!tcp.connect(PORT_3_1) || !tcp.write(requests)) continue;
                 // Each head counts as answered and its body is skipped; a 2 s read that finds no
                 // head, e.g. once the server has closed, ends the connection.
                 while (auto head = tcp.read_until("\r\n\r\n", 2s)) {
                     ++answered;
                     const auto at = head->find("Content-Length: ");
                     if (at != std::string::npos) tcp.read_exactly(std::stoul(head->substr(at + 16)), 2s);
                 }
             }
             std::printf("    %zu of 1280 pipelined requests answered\n", answered);
             // Nothing to keep, so the settle waits follow at once.
             return std::shared_ptr<void>();
         }},
    };
}

}  // namespace

int main() {
    if (!corvane::test::enter_private_network()) {
        return 1;
    }
    // Raises the soft descriptor limit to the hard one, so this process can hold the flood's
    // connections.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::signal(SIGPIPE, SIG_IGN);

    // A data directory per process id, passed as PROGRAMDATA and removed at the end.
    const fs::path data = fs::temp_directory_path() / ("corvane-stress-" + std::to_string(::getpid()));
    fs::create_directories(data);
    corvane::test::child_process program(CORVANE_PROGRAM_PATH, {"--dev"}, {{"PROGRAMDATA", data.string()}});
    // Waits up to 30 s for the startup line, and prints the output so far if it never comes.
    if (!program.wait_for_output("service started gracefully", 30s)) {
        std::fprintf(stderr, "the program did not start:\n%s\n", program.output().c_str());
        return 1;
    }
    const pid_t pid = program.pid();
    // The program logs a line per connection it drops: an unread pipe would fill and stall the
    // worker that logs, the port with it. From here on only this thread reads the output.
    std::atomic<bool> stop_draining{false};
    std::thread drainer([&program, &stop_draining] {
        while (!stop_draining && program.drain_for(200ms)) {
        }
    });
    {
        // A WebSocket connect on the 3.0 port tells whether session servers run in this build.
        ws_client probe;
        if (!probe.connect(PORT_3_0)) {
            std::printf("session ports closed in this build: every load goes to the events port\n");
            PORT_3_0 = PORT_3_1 = EVENTS_PORT;
        }
    }
    std::this_thread::sleep_for(500ms);
    const std::size_t idle_rss = resident_kib(pid);
    const std::size_t idle_fds = descriptors(pid);
    std::printf("program idle: %zu KiB resident, %zu descriptors\n\n", idle_rss, idle_fds);
    std::printf("%-70s %10s %10s %8s %8s %8s  %s\n", "load", "peak KiB", "settled", "peak fd", "settled",
                "settle s", "canary");

    // One canary for all loads, its connections opened before the first load.
    canary watcher;
    std::this_thread::sleep_for(500ms);  // connected before the first load
    bool all_served = true;
    for (const auto& l : loads()) {
        watcher.reset();
        std::size_t peak_rss = 0;
        std::size_t peak_fds = 0;
        std::size_t settled_rss = 0;
        std::size_t settled_fds = 0;
        double closed_after = 0;
        {
            // Scoped to this load: its destructor stops and joins the sampler thread at the end of
            // the block, after the peaks are read.
            sampler sample(pid);
            auto held = l.start();
            // The server closes what it must on its own timeouts; then the clients let go too.
            const auto loaded = std::chrono::steady_clock::now();
            const auto deadline = loaded + SETTLE_LIMIT;
            // First wait: until the program is back within 8 descriptors of idle, or the 20 s
            // limit passes.
            while (std::chrono::steady_clock::now() < deadline && descriptors(pid) > idle_fds + 8) {
                std::this_thread::sleep_for(100ms);
            }
            // Then this side lets go, closing what the server kept open.
            held.reset();
            // Second wait, same deadline: within 4 descriptors of idle and under twice the idle
            // memory, e.g. below 40000 KiB for 20000 KiB idle.
            while (std::chrono::steady_clock::now() < deadline &&
                   (descriptors(pid) > idle_fds + 4 || resident_kib(pid) > 2 * idle_rss)) {
                std::this_thread::sleep_for(100ms);
            }
            // Counted from the load's return, so it covers both waits but not the 1.5 s pause.
            closed_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count();
            std::this_thread::sleep_for(1500ms);  // a sweep or two to give memory back
            peak_rss = sample.peak_rss();
            peak_fds = sample.peak_fds();
            settled_rss = resident_kib(pid);
            settled_fds = descriptors(pid);
        }
        // Served means at least one round and no failed one.
        const bool served = watcher.failures() == 0 && watcher.rounds() > 0;
        all_served = all_served && served;
        std::printf("%-70s %10zu %10zu %8zu %8zu %8.1f  %s (%zu/%zu rounds)\n", l.name, peak_rss, settled_rss,
                    peak_fds, settled_fds, closed_after, served ? "served" : "NOT SERVED",
                    watcher.rounds() - watcher.failures(), watcher.rounds());
        std::fflush(stdout);
    }
    stop_draining = true;
    // Joined before the signal, so from here this thread alone uses program.
    drainer.join();
    program.send_signal(SIGTERM);
    // Empty when the program has not exited within 30 s, printed below as none.
    const auto exit_code = program.wait_exit(30s);
    if (std::getenv("CORVANE_STRESS_LOG") != nullptr) std::printf("%s\n", program.output().c_str());
    std::printf("\nprogram exit code: %s\n", exit_code ? std::to_string(*exit_code).c_str() : "none");
    std::error_code ignored;
    fs::remove_all(data, ignored);
    // Exit status 0 only when every load was served and the program exited with 0.
    return all_served && exit_code == 0 ? 0 : 1;
}
