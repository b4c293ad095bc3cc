#include "scanner/rigctl_client.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <string>
#include <thread>

namespace {

using scanner::RigctlClient;
using Clock = std::chrono::steady_clock;

// Loopback server that plays a radio, driven step by step by the test
// while the client works on its own thread.
class FakeRig {
public:
    explicit FakeRig(int family = AF_INET) : family_(family)
    {
        // Find a free port, then leave it closed so connects are refused.
        int fd = socket(family_, SOCK_STREAM, 0);
        auto addr = address(0);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (fd >= 0) close(fd);
            return;
        }
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin6_port);   // same place in sockaddr_in
        close(fd);
    }
    ~FakeRig()
    {
        drop();
        stop_listening();
    }

    std::string host_port() const
    {
        return (family_ == AF_INET6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
    }

    bool listen()
    {
        listener_ = socket(family_, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        auto addr = address(port);
        return bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
               ::listen(listener_, 4) == 0;
    }
    void stop_listening()
    {
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
    }
    bool accept()
    {
        if (!readable(listener_)) return false;
        conn_ = ::accept(listener_, nullptr, nullptr);
        return conn_ >= 0;
    }
    // One line without its newline; "<none>" when nothing came in time.
    std::string read_line()
    {
        std::string line;
        char c;
        while (readable(conn_) && recv(conn_, &c, 1, 0) == 1) {
            if (c == '\n') return line;
            line += c;
        }
        return "<none>";
    }
    // The next line that is not a frequency query; a query the client makes
    // on connecting with nothing to tune is answered as a radio would.
    std::string read_tune()
    {
        for (;;) {
            std::string line = read_line();
            if (line != "f") return line;
            send("851012500\n");
        }
    }
    void send(const std::string& text) { ::send(conn_, text.data(), text.size(), MSG_NOSIGNAL); }
    int listener_fd() const { return listener_; }
    void drop()
    {
        if (conn_ >= 0) close(conn_);
        conn_ = -1;
    }

    int port = 0;

private:
    sockaddr_in6 address(int p) const
    {
        sockaddr_in6 a{};   // large enough for either family
        if (family_ == AF_INET6) {
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            a.sin6_port = htons(static_cast<uint16_t>(p));
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            v4->sin_port = htons(static_cast<uint16_t>(p));
        }
        return a;
    }
    static bool readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 5000) == 1;
    }

    int family_;
    int listener_ = -1;
    int conn_ = -1;
};

RigctlClient::Timing quick()
{
    RigctlClient::Timing t;
    t.first_retry_ms = 10;
    t.max_retry_ms = 40;
    t.reply_timeout_ms = 2000;
    return t;
}

// Collects warnings as the main loop would, and waits for conditions.
struct Watcher {
    explicit Watcher(RigctlClient& c) : client(c) {}
    RigctlClient& client;
    std::vector<std::string> warnings;

    template <class Cond>
    bool eventually(Cond cond)
    {
        return test_support::wait_until([&] {
            client.drain_warnings(warnings);
            return cond();
        });
    }
    // cond holds all through 100 ms, several retry periods.
    template <class Cond>
    bool stays(Cond cond)
    {
        return test_support::holds_for(cond, std::chrono::milliseconds(100));
    }
    int count(const std::string& part)
    {
        client.drain_warnings(warnings);
        int n = 0;
        for (auto& w : warnings) n += w.find(part) != std::string::npos;
        return n;
    }
    bool warned(const std::string& part, int times)
    {
        return eventually([&] { return count(part) >= times; });
    }
};

std::unique_ptr<RigctlClient> make(const std::string& host_port, RigctlClient::Timing timing = quick())
{
    auto made = RigctlClient::create(host_port, timing);
    EXPECT_TRUE(made.client) << made.error;
    return std::move(made.client);
}

TEST(RigctlAddress, AcceptsHostPortAndBracketedIPv6)
{
    struct Case { const char* given; const char* host; const char* port; };
    for (auto c : {Case{"127.0.0.1:4532", "127.0.0.1", "4532"}, Case{"localhost:7356", "localhost", "7356"},
                   Case{"[::1]:4532", "::1", "4532"}, Case{"[fe80::1%lo]:1", "fe80::1%lo", "1"},
                   Case{"radio.local:65535", "radio.local", "65535"}}) {
        auto r = scanner::parse_rigctl_address(c.given);
        ASSERT_TRUE(r.address) << c.given << ": " << r.error;
        EXPECT_EQ(r.address->host, c.host);
        EXPECT_EQ(r.address->port, c.port);
        EXPECT_EQ(r.address->text, c.given);
    }
}

TEST(RigctlAddress, RejectsMalformedWithOneSentence)
{
    for (const char* bad : {"", "127.0.0.1", ":4532", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536",
                            "127.0.0.1:45a2", "127.0.0.1:-1", "::1:4532", "[::1]4532", "[::1", "[]:4532",
                            "[radio]:4532", "[127.0.0.1]:4532"}) {
        auto r = scanner::parse_rigctl_address(bad);
        EXPECT_FALSE(r.address) << bad;
        EXPECT_NE(r.error.find("HOST:PORT"), std::string::npos) << r.error;
        EXPECT_EQ(r.error.back(), '.') << r.error;
        EXPECT_FALSE(RigctlClient::create(bad).client) << bad;
    }
}

TEST(RigctlFrequency, WholeFrequencyInExactHertz)
{
    struct Case { const char* freq; std::uint64_t hz; };
    for (auto c : {Case{"851.0125", 851012500}, Case{"451.0125", 451012500}, Case{"810.0000", 810000000},
                   Case{"935.0125", 935012500}, Case{"999.9999", 999999900}, Case{"000.0001", 100},
                   Case{"866.9875", 866987500}})
        EXPECT_EQ(scanner::freq_to_hertz(c.freq), c.hz) << c.freq;
    for (const char* bad : {"", "851.012", "851.01250", "85.01250", "851,0125", "8A1.0000", "851.0l25",
                            " 851.012", "-51.0125", "+51.0125"})
        EXPECT_FALSE(scanner::freq_to_hertz(bad)) << bad;
}

// The reply as it may arrive: split, with CR LF, padded, or never ending.
TEST(RigctlReply, FirstLineDecidesAndTrailingBlanksGo)
{
    using Kind = scanner::RigctlReply::Kind;
    struct Case {
        const char* received;
        std::size_t capacity;
        Kind kind;
        const char* answer;
    };
    const Case cases[] = {
        {"RPRT 0\n", 128, Kind::accepted, "RPRT 0"},
        {"RPRT 0 \r\nRPRT -1\n", 128, Kind::accepted, "RPRT 0"},
        {"RPRT -11\n", 128, Kind::refused, "RPRT -11"},
        {"RPRT 01\n", 128, Kind::refused, "RPRT 01"},
        {"\n", 128, Kind::unexpected, ""},
        {"F 851012500\n", 128, Kind::unexpected, "F 851012500"},
        {"RPRT 0", 128, Kind::incomplete, ""},
        {"RPRT 0", 6, Kind::overlong, ""},
    };
    for (const Case& c : cases) {
        const auto r = scanner::parse_rigctl_reply(c.received, c.capacity);
        EXPECT_EQ(r.kind, c.kind) << '"' << c.received << '"';
        EXPECT_EQ(r.answer, c.answer) << '"' << c.received << '"';
    }
}

TEST(RigctlClient, MalformedFrequencyIsWarnedAndNotSent)
{
    FakeRig rig;
    ASSERT_TRUE(rig.listen());
    auto client = make(rig.host_port());
    Watcher w(*client);
    client->tuned("8A1.0000");
    EXPECT_TRUE(w.warned("cannot tune \"8A1.0000\"", 1));
    client->tuned("851.0125");
    ASSERT_TRUE(rig.accept());
    EXPECT_EQ(rig.read_tune(), "F 851012500");   // the bad one never went out
}

// Refused at first, then an error reply, then dropped mid-run: one warning per
// outage and one per recovery, and after each reconnect only the newest tune.
TEST(RigctlClient, SurvivesRefusalErrorReplyAndDrop)
{
    FakeRig rig;
    auto client = make(rig.host_port());
    Watcher w(*client);

    client->tuned("851.0125");
    client->tuned("852.0000");
    ASSERT_TRUE(w.warned("cannot be reached", 1)) << rig.host_port();
    EXPECT_TRUE(w.stays([&] { return w.count("cannot be reached") == 1; })) << "a retry warned again";   // several retries

    ASSERT_TRUE(rig.listen());
    ASSERT_TRUE(rig.accept());
    EXPECT_EQ(rig.read_tune(), "F 852000000");
    rig.send("RPRT 0\n");
    EXPECT_TRUE(w.eventually([&] { return client->last_acknowledged_hz() == 852000000; }));
    EXPECT_TRUE(w.warned("rigctl " + rig.host_port() + " answers again after ", 1));

    client->tuned("853.0000");
    EXPECT_EQ(rig.read_tune(), "F 853000000");
    rig.send("RPRT -1\n");
    EXPECT_TRUE(w.warned("refused 853.0000 MHz (RPRT -1)", 1));
    EXPECT_EQ(client->last_acknowledged_hz(), 852000000u);

    client->tuned("854.0000");
    EXPECT_EQ(rig.read_tune(), "F 854000000");
    rig.stop_listening();   // first, so the reconnect is refused
    rig.drop();             // no answer: the radio went away mid-tune
    ASSERT_TRUE(w.warned("connection lost", 1));

    for (const char* f : {"855.0000", "856.0000", "857.0125"}) {
        auto before = Clock::now();
        client->tuned(f);
        EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(200)) << "tuned() waited";
    }
    EXPECT_TRUE(w.stays([&] { return w.count("cannot be reached") == 1; })) << "a retry warned again";

    ASSERT_TRUE(rig.listen());
    ASSERT_TRUE(rig.accept());
    EXPECT_EQ(rig.read_tune(), "F 857012500");
    rig.send("RPRT 0\n");
    EXPECT_TRUE(w.eventually([&] { return client->last_acknowledged_hz() == 857012500; }));
    EXPECT_TRUE(w.warned("answers again", 2));
    EXPECT_EQ(w.count("connection lost"), 1);
    EXPECT_EQ(w.count("cannot be reached"), 1);
}

TEST(RigctlClient, UnansweredTuneReconnectsAndResends)
{
    FakeRig rig;
    ASSERT_TRUE(rig.listen());
    auto timing = quick();
    timing.reply_timeout_ms = 100;
    auto client = make(rig.host_port(), timing);
    Watcher w(*client);

    client->tuned("451.0125");
    ASSERT_TRUE(rig.accept());
    EXPECT_EQ(rig.read_tune(), "F 451012500");
    EXPECT_TRUE(w.warned("did not answer", 1));
    rig.drop();
    ASSERT_TRUE(rig.accept());
    EXPECT_EQ(rig.read_tune(), "F 451012500");
    rig.send("RPRT 0\n");
    EXPECT_TRUE(w.eventually([&] { return client->last_acknowledged_hz() == 451012500; }));
}

TEST(RigctlClient, StopsPromptlyWhileWaiting)
{
    RigctlClient::Timing slow;
    slow.first_retry_ms = slow.max_retry_ms = 60000;
    slow.reply_timeout_ms = 60000;

    {   // in the pause between connect attempts
        FakeRig absent;
        auto client = make(absent.host_port(), slow);
        Watcher w(*client);
        ASSERT_TRUE(w.warned("cannot be reached", 1));
        auto before = Clock::now();
        client.reset();
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    }
    {   // waiting for an answer that never comes
        FakeRig silent;
        ASSERT_TRUE(silent.listen());
        auto client = make(silent.host_port(), slow);
        client->tuned("851.0125");
        ASSERT_TRUE(silent.accept());
        EXPECT_EQ(silent.read_tune(), "F 851012500");
        auto before = Clock::now();
        client.reset();
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    }
}

// A peer run by its own thread: it hangs up at once or floods without a line
// end until told to behave, then answers every line as rigctld would.
class MisbehavingPeer {
public:
    enum class Mode { hang_up, flood, answer };

    explicit MisbehavingPeer(Mode mode) : mode_(mode)
    {
        rig_.listen();
        thread_ = std::thread([this] { serve(); });
    }
    ~MisbehavingPeer()
    {
        stop_ = true;
        thread_.join();
    }
    std::string host_port() const { return rig_.host_port(); }
    int accepts() const { return accepts_.load(); }
    void behave() { mode_ = Mode::answer; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{listener(), POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            int conn = ::accept(listener(), nullptr, nullptr);
            if (conn < 0) continue;
            ++accepts_;
            if (mode_ == Mode::flood) {
                const std::string junk(64 * 1024, 'x');
                for (int k = 0; k < 16 && ::send(conn, junk.data(), junk.size(), MSG_NOSIGNAL) > 0; ++k) {}
            }
            while (mode_ == Mode::answer && !stop_) {
                pollfd c{conn, POLLIN, 0};
                if (poll(&c, 1, 20) != 1) continue;
                char buf[64];
                const ssize_t n = recv(conn, buf, sizeof buf, 0);
                if (n <= 0) break;
                const std::string line(buf, static_cast<std::size_t>(n));
                const std::string reply = line.rfind("f", 0) == 0 ? "851012500\n" : "RPRT 0\n";
                ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            close(conn);
        }
    }
    int listener() { return rig_.listener_fd(); }

    FakeRig rig_;
    std::atomic<Mode> mode_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepts_{0};
    std::thread thread_;
};

// Without a growing pause these peers got thousands of connects a second and
// a warning each; now the pause doubles (20, 40, 80, 160 ms here) and an
// outage is one warning when it begins and one, with the count, at its end.
TEST(RigctlClient, PeerThatHangsUpOrFloodsIsRetriedEverMoreSlowly)
{
    for (auto mode : {MisbehavingPeer::Mode::hang_up, MisbehavingPeer::Mode::flood}) {
        SCOPED_TRACE(mode == MisbehavingPeer::Mode::flood ? "flood" : "hang up");
        MisbehavingPeer peer(mode);
        auto timing = quick();
        timing.first_retry_ms = 20;
        timing.max_retry_ms = 160;
        auto client = make(peer.host_port(), timing);
        Watcher w(*client);
        client->tuned("851.0125");
        ASSERT_TRUE(w.warned("did not answer", 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        // 20+40+80+160+160+... ms: about nine attempts in the second.
        EXPECT_LE(peer.accepts(), 14);
        EXPECT_GE(peer.accepts(), 4);
        EXPECT_EQ(w.count("rigctl"), 1) << w.warnings.back();

        peer.behave();
        ASSERT_TRUE(w.eventually([&] { return client->last_acknowledged_hz() == 851012500; }));
        ASSERT_TRUE(w.warned("answers again after ", 1));
        EXPECT_EQ(w.warnings.size(), 2u) << w.warnings.back();
        const auto& back = w.warnings.back();
        const int attempts = std::stoi(back.substr(back.find("after ") + 6));
        EXPECT_GE(attempts, peer.accepts() - 1) << back;
    }
}

// The end of a run waits for the newest frequency to be answered, and says
// so when it was not.
TEST(RigctlClient, DeliverLastWaitsForTheAnswerOrSaysWhy)
{
    {
        FakeRig rig;
        ASSERT_TRUE(rig.listen());
        auto client = make(rig.host_port());
        EXPECT_EQ(client->deliver_last(std::chrono::milliseconds(100)), "") << "nothing was tuned";
        client->tuned("810.0000");
        std::thread radio([&] {
            if (rig.accept() && rig.read_tune() == "F 810000000") {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                rig.send("RPRT 0\n");
            }
        });
        EXPECT_EQ(client->deliver_last(std::chrono::seconds(2)), "");
        EXPECT_EQ(client->last_acknowledged_hz(), 810000000u);
        radio.join();
    }
    {
        FakeRig absent;
        auto client = make(absent.host_port());
        client->tuned("810.0000");
        const auto before = Clock::now();
        const std::string why = client->deliver_last(std::chrono::milliseconds(300));
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
        EXPECT_NE(why.find("may not be on the last frequency"), std::string::npos) << why;
        EXPECT_NE(why.find("refused"), std::string::npos) << why;   // the connect's reason
    }
}

// A name server that never answers must not hold up the end of the program.
TEST(RigctlClient, StopsPromptlyWhileANameIsLookedUp)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto looking = std::make_shared<std::atomic<bool>>(false);
    auto hanging = [release, looking](const char*, const char*, const addrinfo*, addrinfo** found) {
        *looking = true;
        while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        *found = nullptr;
        return EAI_AGAIN;
    };
    auto made = RigctlClient::create("radio.invalid:4532", quick(), hanging);
    ASSERT_TRUE(made.client) << made.error;
    made.client->tuned("810.0000");
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!*looking && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(*looking);
    const auto before = Clock::now();
    EXPECT_NE(made.client->deliver_last(std::chrono::milliseconds(100)), "");
    made.client.reset();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
    *release = true;
}

TEST(RigctlClient, TunesOverIPv6)
{
    FakeRig rig(AF_INET6);
    if (rig.port == 0 || !rig.listen()) GTEST_SKIP() << "no IPv6 loopback here";
    auto client = make(rig.host_port());
    Watcher w(*client);
    client->tuned("810.0000");
    ASSERT_TRUE(rig.accept());
    EXPECT_EQ(rig.read_tune(), "F 810000000");
    rig.send("RPRT 0\n");
    EXPECT_TRUE(w.eventually([&] { return client->last_acknowledged_hz() == 810000000; }));
    EXPECT_TRUE(w.warnings.empty()) << w.warnings.front();
}

} // namespace
