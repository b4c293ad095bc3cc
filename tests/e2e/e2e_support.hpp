// Runs the real programs in a scratch folder and reads what they wrote.
#pragma once

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

inline std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A fresh folder per test, removed afterwards.
struct Scratch {
    std::filesystem::path dir;
    Scratch()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              ("edacs-e2e-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
               std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    std::string operator/(const std::string& name) const { return (dir / name).string(); }
};

// A site for tests that watch it: three talkgroups on four LCNs, all over by 7 s.
inline const char* const small_site = R"(site 2B7
duration 9
call id=1A3 lcn=3 start=1 end=3
call id=0F0 lcn=4 start=1.5 end=6
call id=2C1 lcn=12 start=2.5 end=4
call id=1A3 lcn=5 start=4.5 end=6.5
)";

// A busy site for the follow tests: the followed ID 1A3 gets LCN 3, then LCN
// 7 while still on LCN 3, then LCN 5 after both have gone idle.
inline const char* const busy_site = R"(site 2B7
duration 16
call id=1A3 lcn=3 start=1 end=3
call id=0F0 lcn=4 start=1.5 end=9
call id=1A3 lcn=7 start=2 end=5
call id=2C1 lcn=12 start=2.5 end=4 cmd=EC
call id=1A3 lcn=5 start=8 end=10
call id=0F0 lcn=24 start=11 end=12 cmd=A0
call id=3FF lcn=3 start=12 end=13
)";

// A table of n LCNs from 851.0125 MHz up in 25 kHz steps.
inline std::string frequency_table(int n)
{
    std::string out;
    for (int k = 0; k < n; ++k) {
        const int hz100 = 8510125 + k * 250;   // in units of 100 Hz
        char buf[16];
        std::snprintf(buf, sizeof buf, "%03d.%04d\n", hz100 / 10000, hz100 % 10000);
        out += buf;
    }
    return out;
}

} // namespace e2e
