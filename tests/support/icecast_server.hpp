// A real icecast2 on a free loopback port with a configuration of its own,
// and a listener that records a mount's stream as a player gets it.
#pragma once

#include "support/files.hpp"
#include "support/network.hpp"
#include "support/scratch.hpp"

#include <httplib.h>

#include <poll.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

inline const char* icecast_program = "/usr/bin/icecast2";

class IcecastServer {
public:
    static constexpr const char* password = "s0urce-pw";

    // `port` 0: a free one.
    IcecastServer(const Scratch& scratch, int want_port = 0) : port(want_port ? want_port : free_port())
    {
        dir = scratch / "icecast";
        std::filesystem::create_directories(dir);
        // icecast2 will not run as root: it changes to nobody, who writes the logs.
        ::chmod(dir.c_str(), 0777);
        const std::string config = dir + "/icecast.xml";
        write_file(config, R"(<icecast>
  <limits><sources>4</sources><source-timeout>10</source-timeout><queue-size>1048576</queue-size><burst-size>0</burst-size></limits>
  <authentication><source-password>)" + std::string(password) + R"(</source-password><admin-user>admin</admin-user><admin-password>admin-pw</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>)" + std::to_string(port) + R"(</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <paths><basedir>/usr/share/icecast2</basedir><logdir>)" + dir + R"(</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>
  <security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner></security>
</icecast>
)");
        const char* argv[] = {icecast_program, "-c", config.c_str(), nullptr};
        // Its own words go to its log, not into the test's output.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, icecast_program, &quiet, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&quiet);
    }
    ~IcecastServer() { stop(); }
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    void stop()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Waits up to 10 s for its status page.
    bool answering() const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            httplib::Client c("127.0.0.1", port);
            if (auto r = c.Get("/status-json.xsl"); r && r->status == 200) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The status page's JSON, "" when it does not answer.
    std::string status() const
    {
        httplib::Client c("127.0.0.1", port);
        auto r = c.Get("/status-json.xsl");
        return r && r->status == 200 ? r->body : std::string();
    }
    std::string log() const { return read_file(dir + "/error.log"); }
    // The title the server gives a mount now, "" when none.
    std::string title(const std::string& mount) const
    {
        const std::string s = status();
        const auto at = s.find("\"listenurl\":\"http://127.0.0.1:" + std::to_string(port) + mount + "\"");
        if (at == std::string::npos) return {};
        // The source's object: its title, if any, is among its members.
        const auto from = s.rfind('{', at), to = s.find('}', at);
        const auto t = s.find("\"title\":\"", from);
        if (t == std::string::npos || t > to) return {};
        const auto begin = t + 9;
        return s.substr(begin, s.find('"', begin) - begin);
    }

    int port;
    std::string dir;

private:
    pid_t pid_ = -1;
};

// Plays a mount from the moment it is there until stopped, keeping its bytes.
class StreamListener {
public:
    StreamListener(int port, std::string mount) : thread_([this, port, mount] { run(port, mount); }) {}
    ~StreamListener() { stop(); }
    void stop()
    {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::string audio() const
    {
        std::lock_guard lock(mutex_);
        return audio_;
    }
    bool heard() const { return connected_; }

private:
    // A plain socket: the server answers HTTP/1.0 with no length and streams until it closes.
    void run(int port, const std::string& mount)
    {
        while (!stopping_) {
            const int fd = connect_loopback(port);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            const std::string ask = "GET " + mount + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
            ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
            std::string head;
            bool body = false;
            char buf[4096];
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 100) == 0) {
                    if (stopping_) break;
                    continue;
                }
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                if (!body) {
                    head.append(buf, static_cast<std::size_t>(n));
                    const auto end = head.find("\r\n\r\n");
                    if (end == std::string::npos) continue;
                    if (head.find(" 200 ") == std::string::npos) break;
                    body = true;
                    connected_ = true;
                    std::lock_guard lock(mutex_);
                    audio_ += head.substr(end + 4);
                    continue;
                }
                std::lock_guard lock(mutex_);
                audio_.append(buf, static_cast<std::size_t>(n));
            }
            ::close(fd);
            if (connected_) return;   // one stream, as a player keeps it
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    mutable std::mutex mutex_;
    std::string audio_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> connected_{false};
    std::thread thread_;   // last
};

} // namespace test_support
