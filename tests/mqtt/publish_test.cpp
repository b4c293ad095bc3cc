// The real program publishing a generated site to a real broker.
#include "broker_fixture.hpp"

#include "monitor/event_model.hpp"
#include "mqtt/publisher.hpp"
#include "mqtt/subscriber.hpp"

#include <httplib.h>

#include <fstream>
#include <set>

namespace {

using mqtttest::Broker;
using mqtttest::Json;

// Every call's start and end, each once, starts in order, with the call log's fields.
void expect_every_call_once(const std::vector<Json>& calls)
{
    // Starts keep their arrival order, so they go into a vector. Ends are keyed by seq, so an end
    // that came twice would still count once in ended; the set of (seq, state) pairs is what
    // catches the repeat.
    std::vector<std::pair<int, std::string>> starts;
    std::set<std::pair<int, std::string>> seen;
    std::map<int, std::string> ended;
    for (const auto& c : calls) {
        // The ASSERT leaves only this helper: the calling test goes on, though it is marked as
        // failed.
        ASSERT_TRUE(c.is_object());
        EXPECT_TRUE(seen.insert({c["seq"].get<int>(), c["state"]}).second) << "twice: " << c;
        // Only presence is asked for here. A field with nothing to tell may be null, as the alias
        // of an unnamed call is, but it must not be left out.
        for (const char* f : {"start", "end", "duration_s", "site", "lcn", "freq", "id", "afs", "alias", "followed"})
            EXPECT_TRUE(c.contains(f)) << f << " missing in " << c;
        EXPECT_EQ(c["site"], "2B7");
        if (c["state"] == "start") starts.emplace_back(c["lcn"].get<int>(), c["id"].get<std::string>());
        else ended[c["seq"].get<int>()] = c["id"];
    }
    // The four calls of the small site in the order they start. 1A3 speaks twice, on LCN 3 and
    // later on LCN 5, so neither the ID alone nor a sorted list would do as the expectation.
    const std::vector<std::pair<int, std::string>> expected{{3, "1A3"}, {4, "0F0"}, {12, "2C1"}, {5, "1A3"}};
    EXPECT_EQ(starts, expected);
    // Four starts and four ends make the 8 messages the callers wait for before they come here.
    EXPECT_EQ(ended.size(), 4u);
}

TEST_F(Broker, EveryCallArrivesOnceInOrderAndTheTablesAreRetained)
{
    start_broker();
    auto sub = subscribe("live.txt");
    const auto edges = generate(e2e::small_site);
    // run_shell returns once the program has ended, so what follows checks what a finished run
    // left behind.
    ASSERT_EQ(test_support::run_shell(follow_command("--replay " + edges + " --mqtt " + url())), 0) << test_support::read_file(scratch / "stderr.txt");
    ASSERT_TRUE(wait_until([&] { return calls("live.txt").size() >= 8; }, std::chrono::seconds(5)));
    // The wait above stops at the eighth message. A ninth, sent twice by mistake, would arrive
    // just after it, so give it time to show before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    expect_every_call_once(calls("live.txt"));
    const auto online = received("live.txt", "/online");
    ASSERT_FALSE(online.empty());
    EXPECT_EQ(online.front(), (std::pair<std::string, std::string>{"edacs/2B7/online", "online"}));
    EXPECT_EQ(online.back().second, "offline");   // said on the way out

    // A client that comes later finds the channel table, the figures and the presence kept.
    auto late = subscribe("late.txt");
    // The publisher is gone by now, so whatever this client receives comes from the broker's
    // retained messages.
    ASSERT_TRUE(wait_until([&] { return received("late.txt", "/status").size() == 1; }, std::chrono::seconds(3)));
    const Json status = Json::parse(received("late.txt", "/status")[0].second);
    EXPECT_GT(status["messages"].get<int>(), 500);
    EXPECT_EQ(status["sysid"], "2B7");
    ASSERT_EQ(received("late.txt", "/channels").size(), 1u);
    // With the replay over no channel is busy. The table is kept as an empty JSON array, not as an
    // empty payload, which in MQTT would delete the retained message.
    EXPECT_EQ(received("late.txt", "/channels")[0].second, "[]");
    EXPECT_TRUE(calls("late.txt").empty());   // calls are not retained
}

TEST_F(Broker, ACallStartsNamedOnItsFrequencyAndFollowedAndEndsWithTheCallLogsRecord)
{
    start_broker();
    auto sub = subscribe("named.txt");
    const auto edges = generate(e2e::small_site);
    // The file gives talkgroups in decimal while the messages carry hex: 419 = 1 * 256 + 10 * 16 +
    // 3 = 0x1A3.
    test_support::write_file(scratch / "talkgroups.csv", "Decimal,Alpha Tag\n419,Fire Dispatch\n");
    ASSERT_EQ(test_support::run_shell(follow_command("--replay " + edges + " --mqtt " + url() + " --talkgroups " + scratch / "talkgroups.csv")), 0)
        << test_support::read_file(scratch / "stderr.txt");
    ASSERT_TRUE(wait_until([&] { return calls("named.txt").size() >= 8; }, std::chrono::seconds(5)));
    expect_every_call_once(calls("named.txt"));
    // Named, on its frequency and followed from its start on, not only once it has ended.
    for (const auto& c : calls("named.txt")) {
        // The loop runs over starts and ends alike, so a start that lacks the name fails here even
        // if its end has it. IDs the file does not list must carry null.
        EXPECT_EQ(c["alias"], c["id"] == "1A3" ? Json("Fire Dispatch") : Json(nullptr)) << c;
        EXPECT_TRUE(c["freq"].is_string()) << c;
        EXPECT_EQ(c["followed"], c["id"] == "1A3") << c;
    }
}

TEST_F(Broker, SiteAndPrefixNameTheTopics)
{
    start_broker();
    // The third argument is the topic filter. Messages still sent under the default prefix would
    // not reach this client, and the wait below would run out.
    auto sub = subscribe("named.txt", "", "radio/#");
    const auto edges = generate(e2e::small_site);
    ASSERT_EQ(test_support::run_shell(follow_command("--replay " + edges + " --mqtt " + url() + " --site north --mqtt-prefix radio")), 0);
    ASSERT_TRUE(wait_until([&] { return received("named.txt", "/call").size() >= 8; }, std::chrono::seconds(5)));
    // The site given by option takes the place of 2B7, the ID that names the topics in the runs
    // without one.
    for (const auto& [topic, payload] : received("named.txt", "/call")) EXPECT_EQ(topic, "radio/north/call");
}

TEST_F(Broker, TheLastWillArrivesWhenTheProgramIsKilled)
{
    start_broker();
    auto sub = subscribe("will.txt");
    const auto edges = generate(e2e::small_site);
    // The sleep holds the pipe open after the last edge, so the program does not reach the end of
    // its input and say "offline" by itself before it is killed.
    test_support::BackgroundProgram program("(cat " + edges + "; sleep 60) | " + follow_command("--replay - --speed 0 --mqtt " + url()));
    ASSERT_TRUE(wait_until([&] { return received("will.txt", "/online").size() == 1; }, std::chrono::seconds(5)));
    // SIGKILL cannot be caught, so the program has no chance to send anything more. The second
    // message on the topic can only be the will the broker holds for it.
    program.stop(SIGKILL);
    ASSERT_TRUE(wait_until([&] { return received("will.txt", "/online").size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(received("will.txt", "/online").back().second, "offline");
}

TEST_F(Broker, ABrokerKilledAndRestartedMidRunLosesNothing)
{
    start_broker();
    auto sub = subscribe("restart.txt");
    const auto edges = generate(e2e::small_site);
    test_support::BackgroundProgram program(follow_command("--replay " + edges + " --speed 1 --mqtt " + url()));
    // Wait for the first call, so that the connection is known to have worked before the broker
    // goes away. Otherwise this could test a late first connection instead of a lost one.
    ASSERT_TRUE(wait_until([&] { return calls("restart.txt").size() >= 1; }, std::chrono::seconds(5)));
    broker_away_for(std::chrono::seconds(3));   // calls start and end while it is gone
    EXPECT_EQ(program.wait(), 0);
    // What was queued during the outage may still be on its way to the subscriber, which has to
    // reconnect as well; hence a longer limit than in the other tests.
    ASSERT_TRUE(wait_until([&] { return calls("restart.txt").size() >= 8; }, std::chrono::seconds(10)))
        << calls("restart.txt").size() << " calls\n" << test_support::read_file(scratch / "restart.txt.err");
    // A message sent again after the reconnect would come late, so leave it time to arrive and be
    // caught as a repeat.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    expect_every_call_once(calls("restart.txt"));
    const std::string events = test_support::read_file(scratch / "events.jsonl");
    EXPECT_NE(events.find("went away"), std::string::npos);
    EXPECT_NE(events.find("connected again"), std::string::npos);
}

TEST_F(Broker, TlsAndAPasswordWork)
{
    // A throwaway CA and a certificate for 127.0.0.1.
    const std::string d = scratch.dir.string();
    // The steps are joined by &&, so the first that fails gives the whole command a status other
    // than 0. The clients connect to an IP address, which is checked against the certificate's
    // subjectAltName, hence the extension file. The password holds a colon and a space on purpose.
    const std::string make_certs =
        "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=test-ca -keyout ca.key -out ca.pem 2>/dev/null"
        " && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr 2>/dev/null"
        " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile san.ext -out server.pem 2>/dev/null"
        " && mosquitto_passwd -c -b passwd tracker 'pa:ss word' && chmod 644 passwd server.key";
    ASSERT_EQ(test_support::run_shell(make_certs), 0);
    // Set before start_broker(), because the broker reads its listener's certificates and password
    // rules when it starts.
    extra_config = "allow_anonymous false\npassword_file " + d + "/passwd\ncafile " + d + "/ca.pem\ncertfile " + d +
                   "/server.pem\nkeyfile " + d + "/server.key\n";
    start_broker();
    auto sub = subscribe("tls.txt", "--cafile " + d + "/ca.pem -u tracker -P 'pa:ss word'");
    const auto edges = generate(e2e::small_site);
    const std::string mqtts = "mqtts://127.0.0.1:" + std::to_string(port);

    // Only the first colon separates: the user is "tracker" and the password "pa:ss word". A split
    // at the last colon would give the user "tracker:pa" and be refused.
    test_support::write_file(scratch / "auth", "tracker:pa:ss word\n");
    ASSERT_EQ(test_support::run_shell(follow_command("--replay " + edges + " --mqtt " + mqtts + " --mqtt-auth " + scratch / "auth" +
                                      " --mqtt-ca " + d + "/ca.pem")), 0);
    ASSERT_TRUE(wait_until([&] { return calls("tls.txt").size() >= 8; }, std::chrono::seconds(5)))
        << test_support::read_file(scratch / "mosquitto.log");
    expect_every_call_once(calls("tls.txt"));
    // The event log must not hold the password. Searching for its first part also finds it where
    // the rest was cut off or written differently.
    EXPECT_EQ(test_support::read_file(scratch / "events.jsonl").find("pa:ss"), std::string::npos);

    // A wrong password is refused, and said so.
    test_support::write_file(scratch / "wrong", "tracker:nope\n");
    ASSERT_EQ(test_support::run_shell(follow_command("--replay " + edges + " --speed 3 --mqtt " + mqtts + " --mqtt-auth " + scratch / "wrong" +
                                      " --mqtt-ca " + d + "/ca.pem")), 3);   // nothing published
    const std::string events = test_support::read_file(scratch / "events.jsonl");
    EXPECT_NE(events.find("refused the connection (Connection Refused: not authorised); trying again."), std::string::npos) << events;
    // Still the 8 of the first run: the refused client added nothing.
    EXPECT_EQ(calls("tls.txt").size(), 8u);
}

TEST(MqttQueue, ABrokerThatIsNeverThereFillsTheBoundAndTheDropIsCountedAndWarnedOnce)
{
    monitor::Hub hub;
    mqtt::PublisherSettings s;
    std::string error;
    // A port that was free a moment ago, with no broker started on it, so the publisher has no one
    // to hand its messages to and the queue can only grow.
    s.broker = mqtt::parse_broker_url("mqtt://127.0.0.1:" + std::to_string(test_support::free_port()), error);
    s.site = "test";
    s.queue_bound = 10;
    mqtt::Publisher publisher(s, hub);
    publisher.start();
    for (int k = 0; k < 30; ++k)
        hub.change(monitor::EventModel::key, [&](monitor::SiteState& site, std::vector<monitor::Update>& out) {
            // The ID alternates between 0x1A3 and 0x1A4 on the same LCN, so each start after the
            // first also ends the call before it. start_call() then yields two calls, and each
            // becomes a message: 1 + 29 * 2 = 59.
            for (const auto* c : site.start_call(3, 0x1A3 + k % 2, 1000.0 + k)) out.push_back({"call", {}, c->to_json("test")});
        });
    // 30 starts and 29 ends: 59 messages, 10 kept.
    EXPECT_EQ(publisher.dropped(), 49u);
    std::vector<std::string> warnings;
    // The result is left unchecked on purpose: a second warning need not come. The wait gives a
    // repeated one up to a second to appear, and the count below decides.
    test_support::wait_until([&] {
        for (auto& w : publisher.take_warnings()) warnings.push_back(w);
        return warnings.size() >= 2;
    }, std::chrono::seconds(1));
    int full = 0;
    // The comparison is made before the addition, so each matching warning adds 1.
    for (const auto& w : warnings) full += w.find("queue is full") != std::string::npos;
    EXPECT_EQ(full, 1);
}

TEST(MqttView, ASiteNameThatIsNotUtf8StillReachesThePage)
{
    // Topics are the publishers' own bytes: "S\xFCd" from a Latin-1 configuration.
    monitor::Hub hub;
    // The subscriber is never connected here. apply() takes topic and payload as if they had come
    // from a broker, which lets the tests feed it bytes directly.
    mqtt::Subscriber view({}, "edacs", hub);
    // The literal is split after \xFC because d is a hex digit too and would be read as part of
    // the escape.
    view.apply("edacs/S\xFC" "d/online", "online");
    view.apply("edacs/S\xFC" "d/status", R"({"messages":10,"sync":"locked","sysid":"2B7"})");
    const std::string text = monitor::to_text(hub.state_json());
    EXPECT_NE(text.find("\"name\":\"S\xEF\xBF\xBD" "d\""), std::string::npos) << text;   // U+FFFD in place of the byte
}

TEST(MqttView, FieldsOfTheWrongTypeFromAnyPublisherReadAsMissing)
{
    // Anyone on the broker may publish under the prefix: no field may end the viewer.
    monitor::Hub hub;
    mqtt::Subscriber view({}, "edacs", hub);
    // A sound message first, so that the bad ones after it have values they could spoil.
    view.apply("edacs/north/status", R"({"messages":10,"rate":2.5,"sysid":"2B7","ppm":1.5})");
    // Wrong types, and in 1e300 a number that no integer holds. Read as missing, such a field
    // leaves the earlier value standing, so messages stays 10 and does not become 0.
    for (const char* payload : {R"({"messages":"x","rate":"locked","bad":true,"lost":[1],"records":-4,"ppm":"3"})",
                                R"({"messages":1e300,"records":{"a":1},"sysid":[7]})"})
        view.apply("edacs/north/status", payload);
    // Only the second becomes a call. The first has its LCN as a string and the third an ID far
    // too large, and a call cannot do without either. In the second only followed and alias are
    // wrong, which fall back to false and null.
    for (const char* payload : {R"({"start":"2026-12-24T01:00:00.000Z","lcn":"3","id":"1A3"})",
                                R"({"start":"2026-12-24T01:00:00.000Z","lcn":3,"id":"1A3","followed":"yes","alias":5})",
                                R"({"start":"2026-12-24T01:00:00.000Z","lcn":4,"id":"FFFFFFFFFFFF"})"})
        view.apply("edacs/north/call", payload);
    view.apply("edacs/north/channels", R"([{"lcn":2.5,"id":"1A3"},{"lcn":3,"id":true},{"lcn":"4"}])");
    const auto site = hub.state_json()["sites"]["north"];
    EXPECT_EQ(site["figures"]["messages"], 10);
    EXPECT_EQ(site["figures"]["rate"], 2.5);
    EXPECT_EQ(site["figures"]["ppm"], 1.5);
    EXPECT_EQ(site["sysid"], "2B7");
    ASSERT_EQ(site["calls"].size(), 1u) << site["calls"];
    EXPECT_EQ(site["calls"][0]["lcn"], 3);
    EXPECT_EQ(site["calls"][0]["followed"], false);
    EXPECT_EQ(site["calls"][0]["alias"], nullptr);
}

TEST(MqttOptions, BadBrokerAddressesAreRefusedWithASentence)
{
    // In turn: an unknown scheme, no host, a port below and one above the range 1 to 65535, a user
    // and password inside the address, and a port that is no number.
    for (const char* url : {"tcp://host:1883", "mqtt://", "mqtt://host:0", "mqtt://host:99999", "mqtt://user:pw@host:1883", "mqtt://host:x"}) {
        std::string error;
        mqtt::parse_broker_url(url, error);
        EXPECT_FALSE(error.empty()) << url;
        EXPECT_EQ(error.back(), '.') << error;
    }
    std::string error;
    const auto ok = mqtt::parse_broker_url("mqtts://broker.example:8884", error);
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(ok.tls);
    EXPECT_EQ(ok.port, 8884);
    // Without a port, mqtts takes 8883, the port registered for MQTT over TLS.
    EXPECT_EQ(mqtt::parse_broker_url("mqtts://b", error).port, 8883);
}

} // namespace

namespace {

TEST_F(Broker, OnePageShowsEverySiteThatPublishes)
{
    start_broker();
    const int http_port = test_support::free_port();
    // With exec the shell becomes the viewer, so stop() signals the viewer itself and the status
    // checked at the end is its own, not a shell's.
    test_support::BackgroundProgram viewer("exec " + std::string(EDACS_FOLLOW_BIN) + " --http 127.0.0.1:" + std::to_string(http_port) +
                            " --mqtt-subscribe " + url() + " 2>" + scratch / "viewer.txt");
    httplib::Client page("127.0.0.1", http_port);
    ASSERT_TRUE(wait_until([&] { return page.Get("/api/state") != nullptr; }, std::chrono::seconds(5)));
    // A page that answers does not mean the viewer has subscribed yet. Calls are not retained, so
    // those published before the subscription would be lost; the broker's log tells when it is in
    // place.
    ASSERT_TRUE(wait_until([&] { return occurrences("mosquitto.log", "Received SUBSCRIBE from ") > 0; },
                                 std::chrono::seconds(10)))
        << test_support::read_file(scratch / "viewer.txt");

    const auto edges = generate(e2e::small_site);
    for (const char* site : {"north", "south"})
        ASSERT_EQ(test_support::run_shell(follow_command("--replay " + edges + " --mqtt " + url() + " --site " + site)), 0);

    Json sites;
    // The south run comes last and "offline" is the last thing it says, so once that shows, the
    // calls and figures sent before it have been applied too. The size is tested first, so that
    // south is looked up only when two sites are there.
    ASSERT_TRUE(wait_until([&] {
        const auto r = page.Get("/api/state");
        if (!r) return false;
        sites = Json::parse(r->body)["sites"];
        return sites.size() == 2 && sites["south"]["online"] == false;
    }, std::chrono::seconds(5))) << sites.dump(1).substr(0, 2000);
    for (const char* site : {"north", "south"}) {
        const Json& s = sites[site];
        EXPECT_EQ(s["sysid"], "2B7") << site;
        // The 8 messages of a site make 4 calls: an end completes the entry its start opened
        // instead of adding another.
        ASSERT_EQ(s["calls"].size(), 4u) << site << " " << s["calls"].dump(1);
        EXPECT_EQ(s["calls"][0]["id"], "1A3");
        EXPECT_EQ(s["calls"][0]["site"], site);
        EXPECT_FALSE(s["calls"][3]["end"].is_null());
        EXPECT_TRUE(s["channels"].empty());
        EXPECT_GT(s["figures"]["messages"].get<int>(), 500);
    }
    // The calls of both, in one list.
    const auto r = page.Get("/api/calls");
    ASSERT_TRUE(r);
    EXPECT_EQ(Json::parse(r->body).size(), 8u);
    // A seq counts in its own site: the cursor names the site, or it is refused.
    const auto mixed = page.Get("/api/calls?since=1");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->status, 400);
    for (const char* site : {"north", "south"}) {
        const auto after = page.Get((std::string("/api/calls?since=1&site=") + site).c_str());
        ASSERT_TRUE(after);
        const Json calls = Json::parse(after->body);
        // since=1 leaves out one of the site's four calls. The other site's calls must not fill
        // the gap, which the loop below checks.
        ASSERT_EQ(calls.size(), 3u) << site << " " << after->body;
        for (const auto& c : calls) EXPECT_EQ(c["site"], site);
    }
    EXPECT_EQ(viewer.stop(), 0);
}

} // namespace

namespace {

TEST(MqttOptions, SiteAndPrefixValuesATopicCannotCarryAreRefusedAtTheStart)
{
    struct Case {
        const char* what;
        std::string option, value;
    };
    // The wildcards belong to subscription filters and may not stand in a topic that is published
    // to. A slash would add a level, so the site and the kind of message would no longer be where
    // a subscriber looks for them.
    const std::vector<Case> refused{
        {"not UTF-8", "--site", "S\xFC" "d"},
        {"a control character", "--site", "north\x1b[2J"},
        {"a wildcard", "--site", "north+"},
        {"the other wildcard", "--mqtt-prefix", "radio/#"},
        {"a level in a site", "--site", "north/east"},
        {"the broker's own topics", "--mqtt-prefix", "$SYS"},
        {"a level in the prefix", "--mqtt-prefix", "radio/edacs"},
        {"an empty prefix", "--mqtt-prefix", ""},
        {"too long", "--site", std::string(2000, 'n')},
    };
    test_support::Scratch scratch;
    for (const auto& c : refused) {
        EXPECT_FALSE(mqtt::topic_part_error(c.value, c.option.c_str()).empty()) << c.what;
        const std::string err = scratch / "err.txt";
        // The whole program is run as well as the function, to show that the check is made at the
        // start. The single quotes hand $SYS, the escape byte and the empty value to it unchanged
        // by the shell.
        const int status = test_support::run_shell(std::string(EDACS_FOLLOW_BIN) + " --replay /dev/null --headless --id 1A3 --scanner none --log " +
                                                   scratch / "ids.txt --mqtt mqtt://127.0.0.1:1 " + c.option + " '" + c.value + "' 2>" + err);
        // Status 2 is the refused option, unlike the 3 of a run that published nothing.
        EXPECT_EQ(status, 2) << c.what;
        const std::string said = test_support::read_file(err);
        EXPECT_NE(said.find(c.option), std::string::npos) << c.what << ": " << said;
    }
    for (const char* fine : {"north", "Süd", "site-2B7_a.b"}) EXPECT_EQ(mqtt::topic_part_error(fine, "--site"), "") << fine;

    // A byte-order mark before the user is the editor's, not the user's.
    test_support::write_file(scratch / "auth", "\xEF\xBB\xBFtracker:pw\r\n");
    mqtt::BrokerSettings s;
    std::string error;
    mqtt::read_auth_file(scratch / "auth", s, error);
    EXPECT_EQ(s.user, "tracker");
    EXPECT_EQ(s.password, "pw");
}

} // namespace

namespace {

// Linux gives the resident size in a line such as "VmRSS:     5120 kB". substr(6) cuts the label,
// and stol skips the blanks and stops before the unit. -1 means there was no such line.
long resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST(MqttView, FiftyThousandTopicsAndHugeFieldsStayWithinTheBounds)
{
    monitor::Hub hub;
    mqtt::Subscriber view({}, "edacs", hub);
    // Taken after the hub and the view are built, so that the difference at the end shows what the
    // messages added.
    const long before = resident_kib();
    const std::string call = R"({"start":"2026-12-24T01:00:00.000Z","lcn":3,"id":"1A3","alias":"Fire"})";
    for (int k = 0; k < 50000; ++k) {
        const std::string site = "site" + std::to_string(k);
        view.apply("edacs/" + site + "/status", R"({"messages":10,"sync":"locked","sysid":"2B7"})");
        view.apply("edacs/" + site + "/call", call);
    }
    view.apply("edacs/site1/call", R"({"start":"2026-12-24T01:00:00.000Z","lcn":4,"id":"0F0","alias":")" + std::string(50 << 20, 'x') + "\"}");
    // Longer than the 65535 bytes MQTT allows a topic, which apply() can still be given directly.
    view.apply("edacs/" + std::string(100000, 's') + "/status", R"({"messages":1})");
    view.apply("edacs/site2/call", R"({"start":"2026-12-24T01:00:00.000Z","lcn":5,"id":"0F0","alias":")" + std::string(300, 'y') + "\"}");
    // This call ends 8 seconds before it starts.
    view.apply("edacs/site2/call", R"({"start":"2026-12-24T01:00:09.000Z","end":"2026-12-24T01:00:01.000Z","lcn":6,"id":"0F0"})");
    // The offset of -14:00 puts the time 14 hours later in UTC, at 13:59:59 on 1 January 10000,
    // though the text itself still says 9999.
    view.apply("edacs/site2/call", R"({"start":"9999-12-31T23:59:59.000-14:00","lcn":7,"id":"0F0"})");

    EXPECT_EQ(hub.sites(), mqtt::Subscriber::max_sites);
    // A site past the bound loses both its status and its call, hence the factor 2. Of the five
    // messages after the loop, three add to the count.
    EXPECT_EQ(view.dropped(), 2u * (50000 - mqtt::Subscriber::max_sites) + 3);
    const auto site2 = hub.state_json()["sites"]["site2"];
    EXPECT_EQ(site2["calls"].size(), 1u) << site2["calls"];   // only the sound call: no negative length, no year 10000
    EXPECT_LT(monitor::to_text(hub.state_json()).size(), 1u << 20);
    // Each kind of drop said once.
    const auto warnings = view.take_warnings();
    // Tens of thousands of drops give four warnings, so the list of warnings does not grow with
    // the number of messages either.
    EXPECT_EQ(warnings.size(), 4u);
    // The viewer's state stays within the README's 64 MB, whatever the broker carries
    // (the 50 MB message itself is the test's, freed again).
    EXPECT_LT(resident_kib() - before, 64 * 1024);
}

} // namespace
