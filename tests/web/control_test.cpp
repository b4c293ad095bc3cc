// Changing what is followed from the page: only with the token, and only the follower changes.
#include "web_fixture.hpp"

namespace {

using webtest::Json;
using webtest::LivePage;

// An empty token sends no Authorization header at all. The result is false when no answer came, so
// callers assert it before reading the status.
httplib::Result post(httplib::Client c, const std::string& path, const std::string& body, const std::string& token)
{
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return c.Post(path.c_str(), h, body, "application/json");
}

// The program starts without a token file, so even a well-formed request with a bearer token gets
// 403, and the followed ID must stay as it was.
TEST_F(LivePage, ControlIsRefusedWithoutAToken)
{
    generate(e2e::small_site);
    run_held();
    for (const char* path : {"/api/follow", "/api/lockout"}) {
        auto r = post(client(), path, R"({"id":"2C1"})", "anything");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << path;
    }
    EXPECT_EQ(get("/api/state")["sites"]["local"]["followed"], "1A3");
}

TEST_F(LivePage, TheTokenFromItsFileAllowsFollowAndNothingElseDoes)
{
    // The line break is not part of the token: the requests below send the text without it and are
    // accepted.
    test_support::write_file(scratch / "token", "s3cret-token\n");
    generate(e2e::small_site);
    run_held("--http-token " + scratch / "token");

    struct Case {
        const char* what;
        std::string token, body;
        int status;
    };
    // Each 403 case carries a valid body, so only the token can be the reason; each 400 case has
    // the right token, so only the body can. "800" is hex, and 419 is the decimal value of 1A3
    // given as a number. The 409 case names 0F0 while 1A3 is being followed.
    const std::vector<Case> refused{
        {"no token", "", R"({"id":"2C1"})", 403},
        {"wrong token", "s3cret-tokeN", R"({"id":"2C1"})", 403},
        {"token prefix", "s3cret", R"({"id":"2C1"})", 403},
        {"token and more", "s3cret-token2", R"({"id":"2C1"})", 403},
        {"no ID", "s3cret-token", R"({})", 400},
        {"ID too large", "s3cret-token", R"({"id":"800"})", 400},
        {"not hex", "s3cret-token", R"({"id":"xyz"})", 400},
        {"signed", "s3cret-token", R"({"id":"-0"})", 400},
        {"a number, not the text", "s3cret-token", R"({"id":419})", 400},
        {"not JSON", "s3cret-token", "id=2C1", 400},
        {"lockout of another ID", "s3cret-token", R"({"id":"0F0"})", 409},
    };
    for (const auto& c : refused) {
        // The expected status also picks the path: only the conflict case goes to the lockout.
        auto r = post(client(), c.status == 409 ? "/api/lockout" : "/api/follow", c.body, c.token);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        EXPECT_TRUE(Json::parse(r->body, nullptr, false)["error"].is_string()) << c.what;
    }
    EXPECT_EQ(get("/api/state")["sites"]["local"]["followed"], "1A3");

    auto r = post(client(), "/api/follow", R"({"id":"2C1"})", "s3cret-token");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    // The answer may come before the state shows the change, so the state is polled for up to 2 s.
    ASSERT_TRUE(wait_until([&] { return get("/api/state")["sites"]["local"]["followed"] == "2C1"; }, std::chrono::seconds(2)));
    r = post(client(), "/api/lockout", R"({"id":"2C1"})", "s3cret-token");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    // Only the locked-out ID is ruled out; what is followed next is left open.
    ASSERT_TRUE(wait_until([&] { return get("/api/state")["sites"]["local"]["followed"] != "2C1"; }, std::chrono::seconds(2)));

    // The secret is in no output of the program.
    for (const char* file : {"events.jsonl", "stderr.txt", "Edacs.txt"})
        EXPECT_EQ(test_support::read_file(scratch / file).find("s3cret"), std::string::npos) << file;
}

TEST_F(LivePage, WithAFollowListThePageAddsToItAndToTheLockouts)
{
    test_support::write_file(scratch / "token", "s3cret-token\n");
    following = "--follow 0F0";
    generate(e2e::small_site);
    run_held("--http-token " + scratch / "token");
    // Fetches the state anew at each call, so the checks and waits below never look at an old
    // copy.
    const auto site = [&] { return get("/api/state")["sites"]["local"]; };
    EXPECT_EQ(site()["follow_list"], "0F0");

    // Each request is sent twice: the repeat must also give 200 and must not add a second entry.
    // With a follow list, 1A3 can be locked out although it is not in the list.
    for (const auto& [path, id] : std::vector<std::pair<const char*, const char*>>{
             {"/api/follow", "2C1"}, {"/api/follow", "2C1"}, {"/api/lockout", "1A3"}, {"/api/lockout", "1A3"}}) {
        auto r = post(client(), path, std::string(R"({"id":")") + id + "\"}", "s3cret-token");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << path << " " << id << ": " << r->body;
    }
    // The lockouts were sent last, so the wait is for them; the follow list is read afterwards.
    ASSERT_TRUE(wait_until([&] { return site()["lockout_list"] == "1A3"; }, std::chrono::seconds(2)));
    EXPECT_EQ(site()["follow_list"], "0F0,2C1");   // each once
    // A locked-out ID cannot be followed from the page.
    // A locked-out ID cannot be followed from the page, and asking again leaves the list as it was.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto r = post(client(), "/api/follow", R"({"id":"1A3"})", "s3cret-token");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 409) << r->body;
        EXPECT_EQ(site()["follow_list"], "0F0,2C1") << "after refusal " << attempt + 1;
    }
}

TEST_F(LivePage, PageSettingsThatCannotWorkStopTheStartWithASentence)
{
    // A file with nothing but a line break holds no token and must be refused like a missing file.
    test_support::write_file(scratch / "empty", "\n");
    generate(e2e::small_site);
    const int taken = test_support::free_port();
    // Holds the port without any sharing option, so another bind to it fails outright.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(taken));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    // A listener that allows port sharing, as a second copy of a program would be if it asked for it:
    // the kernel would split the requests between the two.
    const int shared = test_support::free_port();
    // SO_REUSEPORT has to be set before bind. If the program set it too, its own bind could
    // succeed here, so a failing bind alone is not enough to notice this listener.
    const int sharer = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(sharer, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sharer, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    a.sin_port = htons(static_cast<std::uint16_t>(shared));
    ASSERT_EQ(::bind(sharer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(sharer, 1), 0);
    // The address to serve on, further options, and the text that the error must contain.
    struct Case {
        std::string http, options, named;
    };
    // The fixture's own port, so that in the token cases the token file is what stops the start.
    const std::string here = "127.0.0.1:" + std::to_string(port);
    const std::vector<Case> cases{
        {here, "--http-token " + scratch / "empty", "--http-token"},
        {here, "--http-token " + scratch / "missing", "--http-token"},
        {"127.0.0.1:" + std::to_string(taken), "", "another program uses the port"},
        {"127.0.0.1:" + std::to_string(shared), "", "another program uses the port"},
        {"127.0.0.1:http", "", "--http"},
        {"127.0.0.1:70000", "", "--http"},
    };
    for (const auto& c : cases) {
        // Both listeners stay open until the loop ends, or the two port cases would find their
        // ports free.
        const int rc = test_support::run_shell(follow_command("--replay " + scratch / "edges.bin " + c.options, c.http));
        EXPECT_EQ(rc, 2) << c.http << " " << c.options;
        const std::string err = test_support::read_file(scratch / "stderr.txt");
        EXPECT_NE(err.find(c.named), std::string::npos) << c.options << ": " << err;
        // Exactly one line: the sentence stands alone, with no second message after it.
        EXPECT_EQ(test_support::lines_of(err).size(), 1u) << err;
    }
    ::close(holder);
    ::close(sharer);
}

} // namespace
