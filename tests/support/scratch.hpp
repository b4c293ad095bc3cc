// A fresh folder per test, named after it and removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace test_support {

struct Scratch {
    std::filesystem::path dir;
    Scratch()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              ("edacs-test-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
               std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    // A program ended a moment ago may still be taking its own files away: a
    // file gone under remove_all is no failure, and a destructor must not throw.
    ~Scratch()
    {
        std::error_code ec;
        for (int tries = 0; tries < 3 && std::filesystem::exists(dir, ec); ++tries) std::filesystem::remove_all(dir, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string operator/(const std::string& name) const { return (dir / name).string(); }
};

} // namespace test_support
