// A real Mosquitto broker on a free loopback port, and mosquitto_sub
// writing what it receives, one "topic payload" a line.
#pragma once

#include "e2e/e2e_support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <string>

namespace mqtttest {

using Json = nlohmann::json;

struct Broker : e2e::LiveTest {
    std::unique_ptr<test_support::BackgroundProgram> broker;
    std::string extra_config;   // appended to the listener's configuration

    // Started once its own log says it listens: a port that another test took
    // between free_port and the broker's bind is replaced by a new one, until
    // a client has been given the port.
    void start_broker()
    {
        for (int tries = 0;; ++tries) {
            test_support::write_file(scratch / "mosquitto.conf",
                            "listener " + std::to_string(port) + " 127.0.0.1\n" +
                                (extra_config.empty() ? "allow_anonymous true\n" : extra_config) + "log_type all\n" +
                                "persistence true\npersistence_location " + scratch.dir.string() + "/\n");
            const auto runs = occurrences("mosquitto.log", " running\n");
            broker = std::make_unique<test_support::BackgroundProgram>("mosquitto -c " + scratch / "mosquitto.conf" + " 2>>" +
                                                        scratch / "mosquitto.log");
            ASSERT_TRUE(wait_until([&] { return occurrences("mosquitto.log", " running\n") > runs || !broker->running(); },
                                         std::chrono::seconds(10)))
                << test_support::read_file(scratch / "mosquitto.log");
            if (broker->running()) break;
            ASSERT_TRUE(!port_given_ && tries < 5) << "the broker did not start:\n" << test_support::read_file(scratch / "mosquitto.log");
            port = test_support::free_port();
        }
    }
    // The broker goes away for `gone`; meanwhile the port stays ours,
    // closing every connection at once as a port nobody serves would refuse
    // it, so no other test's broker can take it.
    void broker_away_for(std::chrono::milliseconds gone)
    {
        broker->stop(SIGTERM);
        int bound = -1, holder = -1;
        // The broker's own socket closes a moment after its shell has gone.
        wait_until([&] { return (holder = test_support::listen_loopback(bound, 64, port)) >= 0; },
                         std::chrono::seconds(3));
        ASSERT_GE(holder, 0) << "port " << port << " could not be held while the broker was away";
        const auto until = std::chrono::steady_clock::now() + gone;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{holder, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                if (const int fd = ::accept(holder, nullptr, nullptr); fd >= 0) ::close(fd);
        }
        ::close(holder);
        start_broker();
    }
    // A subscriber with a session the broker keeps across its restarts,
    // returned once the broker has its subscription.
    std::unique_ptr<test_support::BackgroundProgram> subscribe(const std::string& file, const std::string& options = "",
                                                const std::string& topics = "edacs/#")
    {
        const std::string said = "Received SUBSCRIBE from sub-" + file + "\n";
        const auto before = occurrences("mosquitto.log", said);
        auto sub = std::make_unique<test_support::BackgroundProgram>("mosquitto_sub -h 127.0.0.1 -p " + std::to_string(port) +
                                                      " -q 1 -c -i sub-" + file + " -v -t '" + topics + "' " + options + " >>" +
                                                      scratch / file + " 2>>" + scratch / (file + ".err"));
        EXPECT_TRUE(wait_until([&] { return occurrences("mosquitto.log", said) > before; }, std::chrono::seconds(10)))
            << test_support::read_file(scratch / (file + ".err"));
        return sub;
    }
    std::size_t occurrences(const std::string& file, const std::string& text) const
    {
        const std::string all = test_support::read_file(scratch / file);
        std::size_t n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
        return n;
    }
    std::vector<std::pair<std::string, std::string>> received(const std::string& file, const std::string& topic_end)
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / file))) {
            const auto space = l.find(' ');
            if (space == std::string::npos) continue;
            const std::string topic = l.substr(0, space);
            if (topic.size() >= topic_end.size() && topic.compare(topic.size() - topic_end.size(), topic_end.size(), topic_end) == 0)
                out.emplace_back(topic, l.substr(space + 1));
        }
        return out;
    }
    std::vector<Json> calls(const std::string& file)
    {
        std::vector<Json> out;
        for (const auto& [topic, payload] : received(file, "/call")) out.push_back(Json::parse(payload, nullptr, false));
        return out;
    }

    std::string generate(const std::string& scenario)
    {
        e2e::generate(scratch, scenario, "--edges " + scratch / "edges.bin");
        return scratch / "edges.bin";
    }
    std::string follow_command(const std::string& options) const
    {
        return std::string(EDACS_FOLLOW_BIN) + " --headless --id 1A3 --freqs " + scratch / "Edacs.dat" + " --scanner none --log " +
               scratch / "Edacs.txt" + " --events " + scratch / "events.jsonl " + options + " 2>>" + scratch / "stderr.txt";
    }
    std::string url()
    {
        port_given_ = true;   // a restarted broker must come back on this port
        return "mqtt://127.0.0.1:" + std::to_string(port);
    }
    bool port_given_ = false;
};

} // namespace mqtttest
