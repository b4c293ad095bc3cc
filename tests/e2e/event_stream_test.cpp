// The event stream is buffered, yet a reader of the pipe sees events while
// the run goes on, and a signal loses none of them.
#include "e2e_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// posix_spawn takes the child's environment as an argument, and POSIX leaves the declaration of
// this variable to the program.
extern char** environ;

namespace {

// Owns a child process and the read end of its output pipe; pid and out are -1 when there is
// nothing to reap or close.
struct Running {
    pid_t pid = -1;
    int out = -1;   // the program's standard output
    std::string got;

    explicit Running(const std::vector<std::string>& argv)
    {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent's write end is closed by now: while it stayed open, read would never report
        // the end of output after the child exits.
        out = fds[0];
    }
    // The test on pid matters, since kill with -1 would signal every process the user may reach. A
    // child already reaped by wait() is skipped the same way.
    ~Running()
    {
        if (pid > 0) { ::kill(pid, SIGKILL); ::waitpid(pid, nullptr, 0); }
        if (out >= 0) ::close(out);
    }
    // Reads until the output holds `lines` lines or the deadline passes; false at end of output.
    bool read_lines(std::size_t lines, std::chrono::milliseconds deadline)
    {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) < lines) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{out, POLLIN, 0};
            // Running out of time also returns true, so a caller that needs the lines must count
            // them itself.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return true;
            char buf[4096];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) return false;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    int wait()
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        // A child killed by a signal gives -1, which keeps a death by SIGTERM apart from a normal
        // exit with status 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

} // namespace

TEST(EventStream, PipeReaderSeesEventsDuringTheRunAndASignalLosesNone)
{
    test_support::Scratch scratch;
    const std::string samples = std::string(EDACS_BINARY_DIR) + "/samples/";
    Running run({EDACS_FOLLOW_BIN, "--replay", samples + "busy-site.edge", "--headless", "--speed", "1", "--id", "1A3",
                 "--freqs", samples + "Edacs.dat", "--log", scratch / "ids.txt", "--scanner", "none", "--events", "-"});
    ASSERT_GT(run.pid, 0);
    // A second of a three-minute replay: the messages of its first frames are out.
    ASSERT_TRUE(run.read_lines(20, std::chrono::seconds(5)));
    ASSERT_GE(std::count(run.got.begin(), run.got.end(), '\n'), 20) << run.got;

    ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
    // No run prints 2^30 lines, so this reads on to the end of output, across timeouts. Draining
    // comes before wait(), because a child blocked on a full pipe could not exit.
    while (run.read_lines(1u << 30, std::chrono::seconds(10))) {}
    EXPECT_EQ(run.wait(), 0);
    const auto lines = test_support::lines_of(run.got);
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines) ASSERT_TRUE(l.starts_with("{\"t\":") && l.ends_with("}")) << l;
    EXPECT_NE(lines.back().find("\"ev\":\"end\""), std::string::npos) << lines.back();
    EXPECT_EQ(run.got.back(), '\n');
}

// A reader that takes a few lines and then stops reading: the pipe fills,
// and a signal still ends the run within two seconds, the events that could
// not go counted in the end's loss (status 3).
TEST(EventStream, ASignalEndsTheRunWhenThePipesReaderHasStoppedReading)
{
    test_support::Scratch scratch;
    const std::string samples = std::string(EDACS_BINARY_DIR) + "/samples/";
    const std::string err = scratch / "stderr.txt";
    Running run({"/bin/sh", "-c",
                 std::string("exec ") + EDACS_FOLLOW_BIN + " --replay " + samples + "busy-site.edge --headless --speed 0 --id 1A3 --freqs " +
                     samples + "Edacs.dat --log " + scratch / "ids.txt --scanner none --events - 2>" + err});
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.read_lines(20, std::chrono::seconds(5)));
    // Three minutes of a busy site at full speed are far more than a pipe holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
    EXPECT_EQ(test_support::wait_exit(run.pid, std::chrono::milliseconds(2000), "edacs-follow after SIGTERM"), 3)
        << test_support::read_file(err);
    run.pid = -1;
    const std::string said = test_support::read_file(err);
    EXPECT_NE(said.find("Cannot write the events to standard output (its reader stopped reading as the run ended)"),
              std::string::npos) << said;
    EXPECT_NE(said.find("lost"), std::string::npos) << said;
}
