// A real Mosquitto broker on a free loopback port, and mosquitto_sub
// writing what it receives, one "topic payload" a line.
#pragma once

#include "e2e/e2e_support.hpp"
#include "live_run.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mqtttest {

using Json = nlohmann::json;

struct Broker : ::testing::Test {
    e2e::Scratch scratch;
    int port = live::free_port();
    std::unique_ptr<live::Background> broker;
    std::string extra_config;   // appended to the listener's configuration

    void start_broker()
    {
        e2e::write_file(scratch / "mosquitto.conf", "listener " + std::to_string(port) + " 127.0.0.1\n" +
                                                        (extra_config.empty() ? "allow_anonymous true\n" : extra_config) +
                                                        "persistence true\npersistence_location " + scratch.dir.string() + "/\n");
        broker = std::make_unique<live::Background>("mosquitto -c " + scratch / "mosquitto.conf" + " 2>>" + scratch / "mosquitto.log");
        ASSERT_TRUE(live::wait_until([&] {
            const int fd = live::connect_to(port);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        }, std::chrono::seconds(5))) << e2e::read_file(scratch / "mosquitto.log");
    }
    // A subscriber with a session the broker keeps across its restarts.
    std::unique_ptr<live::Background> subscribe(const std::string& file, const std::string& options = "")
    {
        auto sub = std::make_unique<live::Background>("mosquitto_sub -h 127.0.0.1 -p " + std::to_string(port) +
                                                      " -q 1 -c -i sub-" + file + " -v -t 'edacs/#' " + options + " >>" +
                                                      scratch / file + " 2>>" + scratch / (file + ".err"));
        // Subscribed once its first retained message or a moment has passed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return sub;
    }
    std::vector<std::pair<std::string, std::string>> received(const std::string& file, const std::string& topic_end)
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& l : e2e::lines_of(e2e::read_file(scratch / file))) {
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
        e2e::write_file(scratch / "site.scenario", scenario);
        e2e::write_file(scratch / "Edacs.dat", e2e::frequency_table(25));
        const std::string synth = std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" +
                                  " --edges " + scratch / "edges.bin";
        EXPECT_EQ(e2e::run(synth), 0) << synth;
        return scratch / "edges.bin";
    }
    std::string follow_command(const std::string& options) const
    {
        return std::string(EDACS_FOLLOW_BIN) + " --headless --id 1A3 --freqs " + scratch / "Edacs.dat" + " --scanner none --log " +
               scratch / "Edacs.txt" + " --events " + scratch / "events.jsonl " + options + " 2>>" + scratch / "stderr.txt";
    }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port); }
};

} // namespace mqtttest
