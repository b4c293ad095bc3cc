// A fresh tracking chain over a scratch directory, a memory scanner port and
// an event file, for the tracking tests.
#pragma once

#include "console/screen.hpp"
#include "scanner/byte_channel.hpp"
#include "tracking/event_stream.hpp"
#include "tracking/tracking.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

class TrackingChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_.log_path = dir_ + "/Edacs.txt";
        settings_.freqs_path = dir_ + "/Edacs.dat";
        events_.open(dir_ + "/events.jsonl");
    }

    // 30 lines: LCN n at 851.0000 + n * 0.0125 MHz.
    void write_freqs()
    {
        std::ofstream out(settings_.freqs_path, std::ios::binary);
        for (int n = 1; n <= 30; ++n) {
            char line[16];
            std::snprintf(line, sizeof line, "%.4f\r\n", 851.0 + n * 0.0125);
            out << line;
        }
    }
    static std::string freq_of(int lcn)
    {
        char s[16];
        std::snprintf(s, sizeof s, "%.4f", 851.0 + lcn * 0.0125);
        return s;
    }

    tracking::Tracking& chain()
    {
        if (!tracking_) tracking_ = std::make_unique<tracking::Tracking>(screen_, events_, port_, settings_);
        return *tracking_;
    }
    void msg(int cmd, int lcn, int stat, int id)
    {
        decode::ccdat m;
        m.cmd = static_cast<std::int16_t>(cmd);
        m.lcn = static_cast<std::int16_t>(lcn);
        m.stat = static_cast<std::int16_t>(stat);
        m.id = static_cast<std::int16_t>(id);
        chain().tracker().show(m);
    }
    void voice(int lcn, int id) { msg(0xEE, lcn, 2, id); }
    void idle(int n) { for (int i = 0; i < n; ++i) msg(0x10, 0, 0, 0); }

    // Event lines whose "ev" is ev, with the time stamp cut off; what is
    // buffered goes out first, as the program does whenever it runs dry.
    std::vector<std::string> events(const std::string& ev)
    {
        events_.flush();
        std::vector<std::string> out;
        std::ifstream in(dir_ + "/events.jsonl");
        for (std::string line; std::getline(in, line);) {
            if (line.find("\"ev\":\"" + ev + "\"") == std::string::npos) continue;
            out.push_back(line.substr(line.find(",\"ev\"") + 1));
        }
        return out;
    }

    test_support::Scratch scratch_;
    const std::string dir_ = scratch_.dir.string();
    tracking::TrackingSettings settings_;
    console::Screen screen_;
    tracking::StreamClock clock_;
    tracking::EventStream events_{clock_};
    scanner::MemoryChannel port_;
    std::unique_ptr<tracking::Tracking> tracking_;
};
