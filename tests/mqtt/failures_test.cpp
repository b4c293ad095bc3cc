// Every way the broker can fail is said once, on standard error when
// headless, and the end says what was never published, with status 3.
#include "broker_fixture.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace {

using mqtttest::Broker;

// Accepts each connection and closes it at once, until stopped.
struct ClosingPeer {
    int port = 0;
    int fd = test_support::listen_loopback(port, 16);
    std::atomic<bool> stop{false};
    std::thread thread{[this] {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                if (const int c = ::accept(fd, nullptr, nullptr); c >= 0) ::close(c);
        }
    }};
    ~ClosingPeer()
    {
        stop = true;
        thread.join();
        ::close(fd);
    }
};

struct MqttFailures : Broker {
    // A CA, a broker certificate it signed, and a second CA that signed nothing.
    void make_certificates()
    {
        const std::string d = scratch.dir.string();
        ASSERT_EQ(test_support::run_shell(
                      "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=test-ca -keyout ca.key -out ca.pem 2>/dev/null"
                      " && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=other-ca -keyout other.key -out other.pem 2>/dev/null"
                      " && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr 2>/dev/null"
                      " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
                      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile san.ext -out server.pem 2>/dev/null"
                      " && chmod 644 server.key"),
                  0);
    }
};

TEST_F(MqttFailures, EachFailureIsWarnedOnceAndTheEndCountsWhatWasNeverPublished)
{
    make_certificates();
    const std::string d = scratch.dir.string();
    // A plain broker and a TLS broker of our own, and a peer that closes every connection.
    start_broker();
    const int plain = port;
    auto plain_broker = std::move(broker);
    port = test_support::free_port();
    extra_config = "allow_anonymous true\ncafile " + d + "/ca.pem\ncertfile " + d + "/server.pem\nkeyfile " + d + "/server.key\n";
    start_broker();
    const int tls = port;
    ClosingPeer closing;
    const int nobody = test_support::free_port();
    const auto edges = generate(e2e::small_site);

    struct Case {
        const char* what;
        std::string mqtt, said;
    };
    const auto at = [](const char* scheme, int p) { return std::string(scheme) + "://127.0.0.1:" + std::to_string(p); };
    const std::vector<Case> cases{
        {"no broker there", at("mqtt", nobody), "cannot be reached"},
        {"TLS to a plain broker", at("mqtts", plain) + " --mqtt-ca " + d + "/ca.pem", "TLS handshake"},
        {"plain to a TLS broker", at("mqtt", tls), "closed the connection"},
        {"a CA that did not sign the broker", at("mqtts", tls) + " --mqtt-ca " + d + "/other.pem", "certificate verify failed"},
        {"a peer that closes at once", at("mqtt", closing.port), "closed the connection"},
    };
    for (const auto& c : cases) {
        for (const char* speed : {"0", "4"}) {
            SCOPED_TRACE(std::string(c.what) + ", --speed " + speed);
            std::filesystem::remove(scratch / "stderr.txt");
            const int status = test_support::run_shell(follow_command("--replay " + edges + " --speed " + speed + " --mqtt " + c.mqtt));
            EXPECT_EQ(status, 3);
            const std::string err = test_support::read_file(scratch / "stderr.txt");
            EXPECT_NE(err.find("never published"), std::string::npos) << err;
            // One warning for the failure, however often it is tried again; a file
            // read at full speed may end before it, and the end says it then.
            std::size_t warned = 0;
            for (const auto& line : test_support::lines_of(err)) warned += line.find("MQTT broker") != std::string::npos;
            EXPECT_LE(warned, 1u) << err;
            if (std::string(speed) != "0") {   // at full speed the run may be over before the broker answers
                EXPECT_EQ(warned, 1u) << err;
                EXPECT_NE(err.find(c.said), std::string::npos) << err;
            }
            EXPECT_EQ(err.find(".."), std::string::npos) << err;
            EXPECT_EQ(err.find("System error"), std::string::npos) << err;
        }
    }

    // A CA file that cannot be read stops the start, at any speed.
    for (const std::string& ca : {d + "/missing.pem", d}) {
        std::filesystem::remove(scratch / "stderr.txt");
        EXPECT_EQ(test_support::run_shell(follow_command("--replay " + edges + " --speed 0 --mqtt " + at("mqtts", tls) + " --mqtt-ca " + ca)), 2);
        EXPECT_NE(test_support::read_file(scratch / "stderr.txt").find("--mqtt-ca"), std::string::npos) << ca;
    }
}

} // namespace
