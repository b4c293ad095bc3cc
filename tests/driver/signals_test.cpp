#include "driver/signals.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

using driver::TerminationSignals;

TEST(TerminationSignals, EachSignalIsNotedNotActedOn)
{
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TerminationSignals signals;
        EXPECT_FALSE(signals.requested());
        std::raise(sig);  // the default action would end the test program
        EXPECT_TRUE(signals.requested());
        EXPECT_EQ(signals.signal_number(), sig);
        EXPECT_EQ(TerminationSignals::flag()->load(), sig);
    }
}

namespace {
void earlier_handler(int) {}
}

TEST(TerminationSignals, PutsTheEarlierHandlersBack)
{
    struct sigaction mine {};
    mine.sa_handler = earlier_handler;
    struct sigaction saved[3];
    const int sigs[] = {SIGINT, SIGTERM, SIGHUP};
    for (int k = 0; k < 3; ++k) sigaction(sigs[k], &mine, &saved[k]);
    {
        TerminationSignals signals;
        struct sigaction now {};
        sigaction(SIGTERM, nullptr, &now);
        EXPECT_NE(now.sa_handler, earlier_handler);
    }
    for (int k = 0; k < 3; ++k) {
        struct sigaction now {};
        sigaction(sigs[k], nullptr, &now);
        EXPECT_EQ(now.sa_handler, earlier_handler) << "signal " << sigs[k];
        sigaction(sigs[k], &saved[k], nullptr);
    }
}

// A read that blocks (a serial line, a pipe) must come back when a
// termination signal arrives, or the program would never see the request.
TEST(TerminationSignals, InterruptsABlockingRead)
{
    TerminationSignals signals;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<bool> done{false};
    const pthread_t reader = pthread_self();
    std::thread sender([&] {
        // If the signal never breaks the read, a byte does after 5 s, and the test fails instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            pthread_kill(reader, SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!done) (void)!write(fds[1], "x", 1);
    });
    char c;
    const ssize_t n = read(fds[0], &c, 1);
    const int err = errno;
    done = true;
    sender.join();
    EXPECT_EQ(n, -1);
    EXPECT_EQ(err, EINTR);
    EXPECT_TRUE(signals.requested());
    close(fds[0]);
    close(fds[1]);
}

TEST(TerminationSignals, OwnBrokenPipeIsAWriteErrorAndAPipeSentWithKillEnds)
{
    TerminationSignals signals;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    EXPECT_EQ(write(fds[1], "x", 1), -1);   // the default action would end the test program here
    EXPECT_EQ(errno, EPIPE);
    EXPECT_FALSE(signals.requested());
    close(fds[1]);

    const pid_t child = fork();
    if (child == 0) {
        kill(getppid(), SIGPIPE);
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!signals.requested() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(signals.signal_number(), SIGPIPE);
}
