// Against hamlib's own rigctld with its dummy rig, when it is installed.
#include "scanner/rigctl_client.hpp"

#include <gtest/gtest.h>

#include "support/rigctld_process.hpp"

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using test_support::on_path;
using test_support::Rigctld;

TEST(RigctlRigctld, TunesAndParksTheDummyRig)
{
    std::string exe = on_path("rigctld");
    if (exe.empty()) GTEST_SKIP() << "rigctld is not on PATH; install libhamlib-utils to run this test.";
    Rigctld rigctld(exe);
    ASSERT_TRUE(rigctld.accepting()) << "rigctld did not listen on port " << rigctld.port;

    auto made = scanner::RigctlClient::create(rigctld.host_port());
    ASSERT_TRUE(made.client) << made.error;
    auto& client = *made.client;

    auto acknowledged = [&](std::uint64_t hz) {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (client.last_acknowledged_hz() != hz && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return client.last_acknowledged_hz() == hz;
    };

    client.tuned("451.0125");
    ASSERT_TRUE(acknowledged(451012500));
    EXPECT_EQ(rigctld.frequency(), "451012500");

    client.tuned("810.0000");
    ASSERT_TRUE(acknowledged(810000000));
    EXPECT_EQ(rigctld.frequency(), "810000000");

    std::vector<std::string> warnings;
    client.drain_warnings(warnings);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

} // namespace
