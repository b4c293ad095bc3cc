// hamlib's rigctld with its dummy rig on a free loopback port, for tests
// that tune a real rigctl server.
//
// rigctld 4.5 closes a finished connection's descriptor more than once; when
// another connection is accepted in between it gets that number and is cut
// off. So the test keeps one query connection open from the moment rigctld
// listens until the test is over, and opens no other.
#pragma once

#include "support/network.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace test_support {

inline std::string on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string full = dir + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return {};
}

class Rigctld {
public:
    explicit Rigctld(const std::string& exe) : port(free_port())
    {
        std::string port_text = std::to_string(port);
        const char* argv[] = {exe.c_str(), "-m", "1", "-T", "127.0.0.1", "-t", port_text.c_str(), nullptr};
        if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    }
    ~Rigctld()
    {
        if (query_ >= 0) close(query_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Rigctld(const Rigctld&) = delete;
    Rigctld& operator=(const Rigctld&) = delete;

    // Waits up to 10 s for rigctld to listen and opens the query connection.
    bool accepting()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (query_ < 0 && pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            query_ = connect_loopback(port);
            if (query_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return query_ >= 0;
    }

    // The rig's frequency in hertz as rigctld reports it to "f".
    std::string frequency()
    {
        if (query_ < 0) return "<no connection>";
        ::send(query_, "f\n", 2, MSG_NOSIGNAL);
        std::string line;
        char c;
        pollfd p{query_, POLLIN, 0};
        while (poll(&p, 1, 5000) == 1 && recv(query_, &c, 1, 0) == 1 && c != '\n') line += c;
        return line;
    }

    std::string host_port() const { return "127.0.0.1:" + std::to_string(port); }

    int port;

private:
    pid_t pid_ = -1;
    int query_ = -1;
};

} // namespace test_support
