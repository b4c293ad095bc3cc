// Clients that send too much, too slowly, too many at once or paths that
// reach for files: each is refused, and decoding keeps its pace meanwhile.
#include "support/sanitizer.hpp"
#include "web_fixture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>

#include <fstream>

namespace {

using webtest::LivePage;
using Clock = std::chrono::steady_clock;

// Sends the bytes and reads until the server closes; "" when it sent nothing.
std::string send_and_read(int port, const std::string& request)
{
    const int fd = test_support::connect_loopback(port);
    if (fd < 0) return "no connection";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

int status_of(const std::string& reply)
{
    return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

// Closed by the server: recv gives 0 or an error.
bool closed_by_peer(int fd, std::chrono::milliseconds within)
{
    const auto until = Clock::now() + within;
    char buf[512];
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
    }
    return false;
}

// The program's peak resident memory in kB, from /proc; 0 when it is not found.
long peak_memory_kb(const std::string& scratch)
{
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    long peak = 0;
    while (const dirent* e = ::readdir(proc)) {
        const std::string dir = std::string("/proc/") + e->d_name;
        std::string cmdline = test_support::read_file(dir + "/cmdline");
        if (cmdline.rfind(EDACS_FOLLOW_BIN, 0) != 0 || cmdline.find(scratch) == std::string::npos) continue;
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) peak = std::atol(line.c_str() + 6);
    }
    ::closedir(proc);
    return peak;
}

// Clients that each send a request head of `head_bytes`, all at once, without waiting on the
// server; what each read back. Bounded: gives up after `within`.
std::vector<std::string> flood(int port, int clients, std::size_t head_bytes, std::chrono::seconds within)
{
    struct Client {
        int fd;
        std::size_t sent = 0;
        std::string reply;
        bool done = false;
    };
    std::string head = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    while (head.size() < head_bytes) head += "X-Flood: " + std::string(90, 'f') + "\r\n";
    std::vector<Client> all;
    for (int k = 0; k < clients; ++k) {
        const int fd = test_support::connect_loopback(port);
        if (fd < 0) continue;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        all.push_back(Client{fd, 0, {}, false});
    }
    const auto until = Clock::now() + within;
    std::vector<pollfd> polls;
    for (;;) {
        polls.clear();
        for (const auto& c : all)
            if (!c.done) polls.push_back({c.fd, static_cast<short>(POLLIN | (c.sent < head.size() ? POLLOUT : 0)), 0});
        if (polls.empty() || Clock::now() > until) break;
        if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
        std::size_t p = 0;
        for (auto& c : all) {
            if (c.done) continue;
            const short got = polls[p++].revents;
            if (got & POLLOUT) {
                const auto n = ::send(c.fd, head.data() + c.sent, head.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0) c.sent += static_cast<std::size_t>(n);
            }
            if (got & (POLLIN | POLLHUP | POLLERR)) {
                char buf[4096];
                const auto n = ::recv(c.fd, buf, sizeof buf, 0);
                if (n > 0) c.reply.append(buf, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EAGAIN) c.done = true;
            }
        }
    }
    std::vector<std::string> replies;
    for (auto& c : all) {
        replies.push_back(c.done ? c.reply : "still open");
        ::close(c.fd);
    }
    return replies;
}

struct Hostile : LivePage {
    // Good messages decoded per second of wall clock over the next `span`.
    double message_rate(std::chrono::milliseconds span, const std::function<void()>& meanwhile = {})
    {
        const int before = lines_with("\"ev\":\"msg\"");
        const auto start = Clock::now();
        if (meanwhile) meanwhile();
        const auto left = span - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (left.count() > 0) std::this_thread::sleep_for(left);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return (lines_with("\"ev\":\"msg\"") - before) / seconds;
    }
};

TEST_F(Hostile, PathsOutsideThePageFindNoFile)
{
    generate(e2e::small_site);
    run_held();
    for (const char* path : {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2fetc%2fpasswd",
                             "/api/../../etc/passwd", "//etc/passwd", "/api/state/../../etc/passwd", "/Edacs.dat",
                             "/events.jsonl", "/%00", "/index.html"}) {
        const std::string reply = send_and_read(port, std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const int status = status_of(reply);
        EXPECT_TRUE(status == 404 || status == 400) << path << ": " << reply.substr(0, 80);
        EXPECT_EQ(reply.find("root:"), std::string::npos) << path;
        EXPECT_EQ(reply.find("851.0125"), std::string::npos) << path;
    }
}

TEST_F(Hostile, OversizedRequestsAreRefused)
{
    generate(e2e::small_site);
    run_held();
    const std::string big(20000, 'a');
    struct Case {
        const char* what;
        std::string request;
    };
    const std::vector<Case> cases{
        {"long address", "GET /api/calls?since=" + big + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {"long header", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + big + "\r\n\r\n"},
        {"large body", "POST /api/follow HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n" + big},
    };
    for (const auto& c : cases) {
        const std::string reply = send_and_read(port, c.request);
        const int status = status_of(reply);
        // Refused with a status, or the connection closed without an answer.
        EXPECT_TRUE(status == 0 || (status >= 400 && status < 500)) << c.what << ": " << reply.substr(0, 80);
        EXPECT_NE(status, 200) << c.what;
    }
    // And the page still answers.
    EXPECT_EQ(get("/api/state")["sites"]["local"]["sysid"], "2B7");
}

TEST_F(Hostile, SlowAndManyClientsAreCutOffWhileDecodingKeepsItsPace)
{
    generate_busy(10, 0.5);
    run_live();
    const double quiet = message_rate(std::chrono::seconds(3));
    ASSERT_GT(quiet, 20.0);

    // A slow-loris client: one byte of its header every 200 ms, forever.
    const int slow = test_support::connect_loopback(port);
    const std::string head = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    ::send(slow, head.data(), head.size(), MSG_NOSIGNAL);
    std::atomic<bool> slow_closed{false};
    std::thread trickle([&] {
        const auto until = Clock::now() + std::chrono::seconds(8);
        while (Clock::now() < until) {
            if (::send(slow, "a", 1, MSG_NOSIGNAL) < 0) break;
            if (closed_by_peer(slow, std::chrono::milliseconds(200))) {
                slow_closed = true;
                break;
            }
        }
    });

    // A thousand connections at once, each with half a request.
    std::vector<int> many;
    const double attacked = message_rate(std::chrono::seconds(6), [&] {
        for (int k = 0; k < 1000; ++k) {
            const int fd = test_support::connect_loopback(port);
            if (fd < 0) continue;
            ::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
            many.push_back(fd);
        }
        // A real page still gets through while they wait to be cut off.
        const auto asked = Clock::now();
        auto c = client();
        c.set_read_timeout(10, 0);
        const auto r = c.Get("/api/state");
        EXPECT_TRUE(r && r->status == 200);
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(8));
    });
    trickle.join();
    EXPECT_TRUE(slow_closed) << "the slow client was never cut off";
    ::close(slow);

    int cut = 0;
    // Each is cut 3 s after it was accepted; a loaded machine may take a while to accept them all.
    const auto until = Clock::now() + std::chrono::seconds(10);
    for (int fd : many) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (closed_by_peer(fd, std::max(left, std::chrono::milliseconds(1)))) ++cut;
        ::close(fd);
    }
    EXPECT_GT(many.size(), 900u);
    EXPECT_EQ(cut, static_cast<int>(many.size())) << "connections left open";
    // Decoding keeps its pace through it.
    EXPECT_GT(attacked, 0.8 * quiet) << "quiet " << quiet << " msg/s, attacked " << attacked << " msg/s";
    EXPECT_TRUE(program->running());
}

TEST_F(Hostile, RequestHeadsAreBoundInLinesBytesAndTime)
{
    generate(e2e::small_site);
    run_held();
    std::string many_lines = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int k = 0; k < 150; ++k) many_lines += "X-" + std::to_string(k) + ": a\r\n";
    std::string many_bytes = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int k = 0; k < 10; ++k) many_bytes += "X-" + std::to_string(k) + ": " + std::string(4000, 'b') + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const std::vector<Case> cases{
        {"150 header lines", many_lines + "\r\n", 431},
        {"40 kB of headers in lines the library takes", many_bytes + "\r\n", 431},
        {"a head that never ends", many_bytes, 431},
        {"a fair request", "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: t\r\n\r\n", 200},
    };
    for (const auto& c : cases) {
        const std::string reply = send_and_read(port, c.request);
        EXPECT_EQ(status_of(reply), c.status) << c.what << ": " << reply.substr(0, 120);
    }

    // A sender that never pauses is cut off by the whole request's deadline, not only one that waits.
    const int fd = test_support::connect_loopback(port);
    const std::string start = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: ";
    ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    const auto began = Clock::now();
    bool cut = false;
    while (!cut && Clock::now() - began < std::chrono::seconds(8)) {
        cut = ::send(fd, "d", 1, MSG_NOSIGNAL) < 0 || closed_by_peer(fd, std::chrono::milliseconds(2));
    }
    ::close(fd);
    EXPECT_TRUE(cut) << "a steady sender was never cut off";
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(get("/api/state")["sites"]["local"]["sysid"], "2B7");
}

// The memory bound the README states for the page server under a header flood.
TEST_F(Hostile, AThousandHeaderFloodsKeepThePageServerSmall)
{
    generate(e2e::small_site);
    run_held();
    const long before = peak_memory_kb(scratch.dir.string());
    ASSERT_GT(before, 0);
    const auto replies = flood(port, 1000, 1 << 20, std::chrono::seconds(60));
    const long after = peak_memory_kb(scratch.dir.string());
    int refused = 0, open = 0;
    for (const auto& r : replies) {
        if (r == "still open") ++open;
        else if (status_of(r) == 431 || r.empty()) ++refused;   // an answer may be lost to a reset
    }
    EXPECT_EQ(replies.size(), 1000u);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(refused, static_cast<int>(replies.size()));
    std::printf("page server peak memory: %ld kB before, %ld kB after 1000 header floods\n", before, after);
    // AddressSanitizer's shadow and quarantine are not the program's memory.
    if (!test_support::address_sanitized) {
        EXPECT_LT(after, 96 * 1024) << "kB";
    }
    EXPECT_EQ(get("/api/state")["sites"]["local"]["sysid"], "2B7");
}

TEST_F(Hostile, OnlyHostsNamingTheProgramAreAnswered)
{
    generate(e2e::small_site);
    run_held("--http-host radio.lan,Scanner.Home.");
    struct Case {
        const char* host;   // nullptr: no Host header
        int status;
    };
    const std::string here = "127.0.0.1:" + std::to_string(port);
    const std::vector<Case> cases{
        {"127.0.0.1", 200},       {here.c_str(), 200},   {"localhost", 200},      {"LOCALHOST:1", 200},
        {"radio.lan", 200},       {"scanner.home", 200}, {"radio.lan:8080", 200}, {"evil.example", 421},
        {"radio.lan.evil.example", 421}, {"127.0.0.2", 421}, {"", 400},            {nullptr, 400},
        {"[::1]", 421},
    };
    for (const auto& c : cases) {
        const std::string request = std::string("GET /api/state HTTP/1.1\r\n") + (c.host ? std::string("Host: ") + c.host + "\r\n" : "") + "\r\n";
        const std::string reply = send_and_read(port, request);
        EXPECT_EQ(status_of(reply), c.status) << (c.host ? c.host : "no Host") << ": " << reply.substr(0, 120);
        if (c.status != 200) {
            EXPECT_EQ(reply.find("\"sysid\""), std::string::npos) << (c.host ? c.host : "no Host");
        }
    }
    // Nor the call audio or the stream, whatever the path.
    for (const char* path : {"/api/events", "/api/voice", "/", "/api/calls"})
        EXPECT_EQ(status_of(send_and_read(port, std::string("GET ") + path + " HTTP/1.1\r\nHost: evil.example\r\n\r\n")), 421) << path;
}

TEST_F(Hostile, APageOpenToTheNetworkSaysSoOnce)
{
    generate(e2e::small_site);
    struct Case {
        std::string options, control;
    };
    test_support::write_file(scratch / "token", "s3cret-token\n");
    for (const Case& c : std::vector<Case>{{"", "control is off"}, {"--http-token " + scratch / "token", "control needs"}}) {
        const auto said = [&] {
            int n = 0;
            for (const auto& line : test_support::lines_of(test_support::read_file(scratch / "stderr.txt")))
                n += line.find("open to the network") != std::string::npos;
            return n;
        };
        // A port of its own on every address: a program of another test may hold one on loopback alone.
        for (int tries = 0; tries < 5; ++tries) {
            port = test_support::free_port();
            program = std::make_unique<test_support::BackgroundProgram>(
                "(cat " + scratch / "edges.bin; sleep 120) | " +
                follow_command("--replay - --speed 0 " + c.options, "0.0.0.0:" + std::to_string(port)));
            ASSERT_TRUE(wait_until([&] { return said() > 0 || !program->running(); }, std::chrono::seconds(10)));
            if (said() > 0) break;
        }
        ASSERT_EQ(said(), 1) << test_support::read_file(scratch / "stderr.txt");
        wait_for_page();
        // Reached by its loopback address, it answers; a stranger's name, it does not.
        EXPECT_EQ(status_of(send_and_read(port, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), 200);
        EXPECT_EQ(status_of(send_and_read(port, "GET /api/state HTTP/1.1\r\nHost: evil.example\r\n\r\n")), 421);
        program->stop();
        const std::string err = test_support::read_file(scratch / "stderr.txt");
        EXPECT_EQ(said(), 1) << err;
        EXPECT_NE(err.find(c.control), std::string::npos) << err;
    }
}

// Opens the page's stream; with `window` set, the client's receive buffer is that small and it never reads.
int open_stream(int port, int window = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (window > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    return fd;
}

// Reads the stream until its first state comes; what came.
std::string first_state(int fd, std::chrono::milliseconds within)
{
    std::string got;
    char buf[4096];
    const auto until = Clock::now() + within;
    while (got.find("event: state") == std::string::npos && Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

TEST_F(Hostile, StreamsThatStallGiveWayToNewPages)
{
    generate_busy(10, 0.5);
    run_live();
    // Every slot held by a client that reads nothing, with room for little.
    std::vector<int> stalled;
    for (int k = 0; k < 64; ++k) stalled.push_back(open_stream(port, 2048));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // New pages get in at once, each taking a stalled client's slot.
    std::vector<int> pages;
    for (int k = 0; k < 3; ++k) {
        pages.push_back(open_stream(port));
        const std::string got = first_state(pages.back(), std::chrono::seconds(3));
        EXPECT_EQ(status_of(got), 200) << "page " << k << ": " << got.substr(0, 120);
        EXPECT_NE(got.find("event: state"), std::string::npos) << "page " << k;
    }
    // The stalled clients are dropped within moments of their streams filling; looking must not read them
    // while they are still open, so they are looked at once, after a while.
    std::this_thread::sleep_for(std::chrono::seconds(15));
    int dropped = 0;
    for (int fd : stalled) {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {}
        if (n == 0 || errno != EAGAIN) ++dropped;
        ::close(fd);
    }
    EXPECT_EQ(dropped, 64);
    // The pages that read keep their streams.
    for (int fd : pages) {
        EXPECT_FALSE(closed_by_peer(fd, std::chrono::milliseconds(200)));
        ::close(fd);
    }
    EXPECT_TRUE(program->running());
}

TEST_F(Hostile, EveryAnswerSaysCacheControlOnce)
{
    generate(e2e::small_site);
    run_held();
    const auto count = [](const std::string& reply) {
        const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
        int n = 0;
        for (std::size_t at = 0; (at = head.find("Cache-Control:", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    for (const char* path : {"/", "/api/state", "/api/calls", "/nowhere"})
        EXPECT_EQ(count(send_and_read(port, std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), 1) << path;
    const int fd = open_stream(port);
    const std::string stream = first_state(fd, std::chrono::seconds(3));
    ::close(fd);
    EXPECT_EQ(count(stream), 1) << "/api/events";
}

} // namespace
