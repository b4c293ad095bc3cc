// Runs one of the project's programs (or any shell command line) with a
// deadline: a program that hangs is killed and fails the test instead of
// holding up the whole run.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace test_support {

constexpr std::chrono::seconds program_deadline{120};

// /bin/sh running `command` in a process group of its own, so that a kill
// takes its children too; -1 when it could not be started.
inline pid_t spawn_shell(const std::string& command)
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) ADD_FAILURE() << "could not start /bin/sh for: " << command;
    return rc == 0 ? pid : -1;
}

// Waits for pid: its exit status, 128 + the signal that ended it, or -1 when
// it was still running at the deadline, was killed and the test failed.
inline int wait_exit(pid_t pid, std::chrono::milliseconds deadline, const std::string& what)
{
    // Under an emulator (scripts/test-arm64.sh) programs run several times slower.
    if (const char* slower = std::getenv("EDACS_TEST_SLOWDOWN"); slower && std::atoi(slower) > 1)
        deadline *= std::atoi(slower);
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (got < 0) return -1;
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "still running after " << deadline.count() << " ms, killed: " << what;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Exit status of `command`, run to its end.
inline int run_shell(const std::string& command, std::chrono::milliseconds deadline = program_deadline)
{
    const pid_t pid = spawn_shell(command);
    return pid < 0 ? -1 : wait_exit(pid, deadline, command);
}

// A shell command line started in the background, in a process group of its
// own, for tests that talk to it or act on it while it runs. Begin it with
// `exec` when it is one program: the signals then reach that program, and its
// status is the one waited for. Whatever is left of the group is killed when
// the object goes.
class BackgroundProgram {
public:
    explicit BackgroundProgram(std::string command) : command_(std::move(command)), pid_(spawn_shell(command_)) {}
    ~BackgroundProgram()
    {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Sends sig to the whole group and waits for the end, as wait_exit.
    int stop(int sig = SIGTERM, std::chrono::milliseconds deadline = std::chrono::seconds(5))
    {
        if (pid_ > 0) ::kill(-pid_, sig);
        return wait(deadline);
    }
    // Waits for the command to end by itself, as wait_exit.
    int wait(std::chrono::milliseconds deadline = program_deadline)
    {
        if (pid_ <= 0) return status_;
        status_ = wait_exit(pid_, deadline, command_);
        pid_ = -1;
        return status_;
    }
    bool running()
    {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }

private:
    std::string command_;
    pid_t pid_;
    int status_ = -1;
};

} // namespace test_support
