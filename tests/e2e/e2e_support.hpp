// Runs the real programs in a scratch folder and reads what they wrote.
#pragma once

#include "support/files.hpp"
#include "support/network.hpp"
#include "support/run_program.hpp"
#include "support/scratch.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace e2e {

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

// The scenario in site.scenario and a table of `lcns` LCNs in Edacs.dat.
inline void write_site(const test_support::Scratch& scratch, const std::string& scenario, int lcns = 25)
{
    test_support::write_file(scratch / "site.scenario", scenario);
    test_support::write_file(scratch / "Edacs.dat", frequency_table(lcns));
}

// The site written and the generator run on it with `outputs` ("--edges
// FILE ..."): a failed run fails the test, with its command.
inline void generate(const test_support::Scratch& scratch, const std::string& scenario, const std::string& outputs)
{
    write_site(scratch, scenario);
    const std::string cmd = std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario " + outputs;
    EXPECT_EQ(test_support::run_shell(cmd), 0) << cmd;
}

// A test that talks to programs while they run, one of them a server on `port`.
struct LiveTest : ::testing::Test {
    test_support::Scratch scratch;
    int port = test_support::free_port();
    // Polls every 10 ms: each look is a request to a program or a read of its files.
    template <class Done>
    static bool wait_until(Done done, std::chrono::milliseconds deadline)
    {
        return test_support::wait_until(done, deadline, std::chrono::milliseconds(10));
    }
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

} // namespace e2e
