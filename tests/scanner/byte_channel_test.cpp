#include "scanner/byte_channel.hpp"
#include "support/files.hpp"
#include "support/pty_pair.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::array<std::uint8_t, 7> remote_frame{0xFE, 0xFE, 0x80, 0xE0, 0x7F, 0x02, 0xFD};
const std::string remote_bytes(remote_frame.begin(), remote_frame.end());

class Port : public ::testing::Test {
protected:

    std::unique_ptr<scanner::ByteChannel> open_channel()
    {
        return scanner::make_byte_channel(path_, [this](const std::string& w) { warnings_.push_back(w); });
    }
    std::string file_bytes() const { return test_support::read_file(path_); }

    test_support::Scratch scratch_;
    const std::string dir_ = scratch_.dir.string();
    std::string path_ = scratch_ / "scanner";
    std::vector<std::string> warnings_;
};

// What arrived at fd within a short wait.
std::string drain(int fd)
{
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// A pty whose far end only the channel opens, by name.
struct Pty : test_support::PtyPair {
    Pty() { close_slave(); }
    void close() { close_master(); }
    std::string slave() const { return path; }
};

} // namespace

// "none" is no file name: nothing is created or written where the program runs.
TEST_F(Port, NoneSendsNothingAndWarnsNothing)
{
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    auto port = scanner::make_byte_channel("none", [this](const std::string& w) { warnings_.push_back(w); });
    port->init_port();
    port->raise_dtr_rts();
    port->send(remote_frame);
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "something was written in the working directory";
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(Port, RegularFileIsEmptiedAtStartThenGetsEveryFrame)
{
    std::ofstream(path_) << "left from an earlier run";
    auto port = open_channel();
    port->init_port();
    port->send(remote_frame);
    port->raise_dtr_rts();
    port->send(remote_frame);
    EXPECT_EQ(file_bytes(), remote_bytes + remote_bytes);
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(Port, MissingDeviceIsWarnedOnceAndNeverCreated)
{
    path_ = "/dev/edacs-no-such-scanner";
    ASSERT_FALSE(std::filesystem::exists(path_));
    auto port = open_channel();
    port->send(remote_frame);
    port->send(remote_frame);
    EXPECT_FALSE(std::filesystem::exists(path_));
    std::filesystem::remove(path_);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find(path_), std::string::npos);
}

TEST_F(Port, FifoWithoutReaderIsAWarningNotAHang)
{
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    auto port = open_channel();
    port->send(remote_frame);
    port->send(remote_frame);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("no reader"), std::string::npos);

    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    port->send(remote_frame);
    EXPECT_EQ(drain(reader), remote_bytes);
    ASSERT_EQ(warnings_.size(), 2u);
    EXPECT_NE(warnings_[1].find("is back"), std::string::npos);

    // The reader leaving must not end the program through SIGPIPE.
    ::close(reader);
    port->send(remote_frame);
    port->send(remote_frame);
    EXPECT_EQ(warnings_.size(), 3u);
}

TEST_F(Port, TtyIsRawAt9600AndComesBackAfterBeingPulled)
{
    Pty first;
    ASSERT_GE(first.master, 0);
    // The channel sees one path; the pty behind it is swapped like a re-plugged adapter.
    std::filesystem::create_symlink(first.slave(), path_);
    auto port = open_channel();
    port->init_port();
    port->send(remote_frame);
    EXPECT_EQ(drain(first.master), remote_bytes);

    termios tio{};
    ASSERT_EQ(::tcgetattr(first.master, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);

    first.close();
    port->raise_dtr_rts();
    port->send(remote_frame);
    port->send(remote_frame);
    ASSERT_EQ(warnings_.size(), 1u) << "one warning per outage";

    Pty second;
    ASSERT_GE(second.master, 0);
    std::filesystem::remove(path_);
    std::filesystem::create_symlink(second.slave(), path_);
    port->send(remote_frame);
    EXPECT_EQ(drain(second.master), remote_bytes);
    ASSERT_EQ(warnings_.size(), 2u);
    EXPECT_NE(warnings_[1].find("is back"), std::string::npos);
}

// /dev/full opens every time and takes nothing: one outage, and never a
// "back" that no written frame showed.
TEST_F(Port, DevFullIsOneOutageAndNeverBack)
{
    path_ = "/dev/full";
    auto port = open_channel();
    for (int k = 0; k < 5; ++k) EXPECT_FALSE(port->send(remote_frame));
    ASSERT_EQ(warnings_.size(), 1u) << warnings_.back();
    EXPECT_NE(warnings_[0].find("No space left on device"), std::string::npos) << warnings_[0];
}
