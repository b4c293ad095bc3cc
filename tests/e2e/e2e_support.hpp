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
