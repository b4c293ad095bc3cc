// Clients that send too much, too slowly, too many at once or paths that
// reach for files: each is refused, and decoding keeps its pace meanwhile.
#include "web_fixture.hpp"

#include <poll.h>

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
        const std::string reply = send_and_read(port, std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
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
        {"long address", "GET /api/calls?since=" + big + " HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"long header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n"},
        {"large body", "POST /api/follow HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n" + big},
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
    const std::string head = "GET /api/state HTTP/1.1\r\nHost: x\r\nX-Slow: ";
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

} // namespace
