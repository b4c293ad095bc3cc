// A program run in the background for tests that talk to it while it runs
// (the page, a broker), and the small network helpers they share.
#pragma once

#include "support/network.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

extern char** environ;

namespace live {

// A site for tests that watch it: three talkgroups on four LCNs, all over by 7 s.
inline const char* small_site = R"(site 2B7
duration 9
call id=1A3 lcn=3 start=1 end=3
call id=0F0 lcn=4 start=1.5 end=6
call id=2C1 lcn=12 start=2.5 end=4
call id=1A3 lcn=5 start=4.5 end=6.5
)";

using test_support::free_port;

// A connected loopback socket, -1 when nothing listens.
inline int connect_to(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A shell command run in the background in its own process group; the whole group is
// sent SIGTERM (or the signal given) when the test is done.
class Background {
public:
    explicit Background(const std::string& command)
    {
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (::posix_spawn(&pid_, "/bin/sh", nullptr, &attr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
    }
    ~Background() { stop(SIGTERM); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // The exit status, -1 when it did not exit normally (killed).
    int stop(int signal = SIGTERM)
    {
        if (pid_ <= 0) return status_;
        ::kill(-pid_, signal);
        return wait();
    }
    int wait()
    {
        if (pid_ <= 0) return status_;
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }
    bool running()
    {
        if (pid_ <= 0) return false;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == 0) return true;
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return false;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

} // namespace live
