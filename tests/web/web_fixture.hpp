// The real program on a generated site, serving its page on a free port.
#pragma once

#include "e2e/e2e_support.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace webtest {

using Json = nlohmann::json;

struct LivePage : e2e::LiveTest {
    std::unique_ptr<test_support::BackgroundProgram> program;
    std::string following = "--id 1A3";   // or a follow list

    // Generates the scenario's edges.
    void generate(const std::string& scenario, const std::string& synth_options = "")
    {
        e2e::generate(scratch, scenario, "--edges " + scratch / "edges.bin " + synth_options);
    }
    void generate_busy(int channels, double minutes)
    {
        const std::string synth = std::string(EDACS_SYNTH_BIN) + " --busy " + std::to_string(channels) + " --minutes " +
                                  std::to_string(minutes) + " --edges " + scratch / "edges.bin";
        test_support::write_file(scratch / "Edacs.dat", e2e::frequency_table(25));
        ASSERT_EQ(test_support::run_shell(synth), 0) << synth;
    }
    std::string follow_command(const std::string& options) const { return follow_command(options, "127.0.0.1:" + std::to_string(port)); }
    std::string follow_command(const std::string& options, const std::string& http) const
    {
        return std::string(EDACS_FOLLOW_BIN) + " --headless " + following + " --freqs " + scratch / "Edacs.dat" + " --scanner " +
               scratch / "scanner.bin" + " --log " + scratch / "Edacs.txt" + " --events " + scratch / "events.jsonl" +
               " --http " + http + " " + options + " 2>" + scratch / "stderr.txt";
    }
    // Real time: the site plays out while the test looks.
    void run_live(const std::string& options = "")
    {
        program = std::make_unique<test_support::BackgroundProgram>(follow_command("--replay " + scratch / "edges.bin --speed 1 " + options));
        wait_for_page();
    }
    // The whole site decoded at once, and the program kept running on an input that stays open.
    void run_held(const std::string& options = "")
    {
        program = std::make_unique<test_support::BackgroundProgram>("(cat " + scratch / "edges.bin; sleep 120) | " +
                                                     follow_command("--replay - --speed 0 " + options));
        wait_for_page();
        // The page's model runs behind the events file: wait until it has every call the file ended.
        ASSERT_TRUE(wait_until(
            [&] {
                const int ended = lines_with("\"ev\":\"inactive\"");
                if (ended == 0 || ended != lines_with("\"ev\":\"active\"")) return false;
                const auto r = client().Get("/api/calls");
                if (!r) return false;
                int done = 0;
                for (const auto& c : Json::parse(r->body)) done += c["end"].is_null() ? 0 : 1;
                return done == ended;
            },
            std::chrono::seconds(10)));
    }
    void wait_for_page()
    {
        ASSERT_TRUE(wait_until([&] { return client().Get("/api/state") != nullptr; }, std::chrono::seconds(10)))
            << test_support::read_file(scratch / "stderr.txt");
    }
    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(2, 0);
        c.set_read_timeout(5, 0);
        return c;
    }
    Json get(const std::string& path)
    {
        auto r = client().Get(path.c_str());
        EXPECT_TRUE(r) << path;
        if (!r) return {};
        EXPECT_EQ(r->status, 200) << path << ": " << r->body;
        return Json::parse(r->body, nullptr, false);
    }
    int lines_with(const std::string& text)
    {
        int n = 0;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "events.jsonl")))
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
};

} // namespace webtest
