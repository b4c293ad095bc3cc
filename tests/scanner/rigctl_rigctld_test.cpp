// Against hamlib's own rigctld with its dummy rig, when it is installed.
#include "scanner/rigctl_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string full = dir + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return {};
}

int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

int connect_to(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
}

// rigctld on a loopback port, killed when the test ends.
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
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool accepting()
    {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && Clock::now() < deadline) {
            int fd = connect_to(port);
            if (fd >= 0) {
                close(fd);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The rig's frequency as rigctld reports it to "f".
    std::string frequency()
    {
        int fd = connect_to(port);
        if (fd < 0) return "<no connection>";
        ::send(fd, "f\n", 2, MSG_NOSIGNAL);
        std::string line;
        char c;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 5000) == 1 && recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
        close(fd);
        return line;
    }

    int port;

private:
    pid_t pid_ = -1;
};

TEST(RigctlRigctld, TunesAndParksTheDummyRig)
{
    std::string exe = on_path("rigctld");
    if (exe.empty()) GTEST_SKIP() << "rigctld is not on PATH; install libhamlib-utils to run this test.";
    Rigctld rigctld(exe);
    ASSERT_TRUE(rigctld.accepting()) << "rigctld did not listen on port " << rigctld.port;

    auto made = scanner::RigctlClient::create("127.0.0.1:" + std::to_string(rigctld.port));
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
