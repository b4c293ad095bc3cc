// A whole program run with the world around it scripted: the replay input
// is a FIFO the test feeds part by part, and the keyboard the program polls
// between passes lets the script take its next step there, in the
// program's own thread, so each fault strikes at a known point of the run
// and the test reads the screen exactly as the user would see it.
#pragma once

#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "decode/frame_builder.hpp"
#include "driver/options.hpp"
#include "driver/program.hpp"
#include "e2e/e2e_support.hpp"
#include "tracking/status_screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace faults {

using Bytes = std::vector<unsigned char>;
using Records = std::vector<std::uint16_t>;

constexpr int site_id = 0x2B7;

// A control channel built frame by frame and cut into parts. Cuts fall
// between edge records, so the parts joined are one continuous signal.
class Site {
public:
    Site() { quiet(2); }   // lets the bit clock settle before anything counts

    // frames of (grant, system ID); the channel stays busy for about six
    // frames after the last grant.
    Site& call(int lcn, int id, int frames = 3)
    {
        for (int k = 0; k < frames; ++k) frame(frames::message(0xEE, lcn, 2, id), filler());
        return *this;
    }
    // System ID messages only: eight frames let a call fall idle and bring
    // every message before them out of the decoder.
    Site& quiet(int frames)
    {
        for (int k = 0; k < frames; ++k) frame(filler(), filler());
        return *this;
    }
    Site& frame(std::uint64_t m1, std::uint64_t m2)
    {
        frame_starts.push_back(bits.size());
        const auto f = frames::frame(m1, m2);
        bits.insert(bits.end(), f.begin(), f.end());
        return *this;
    }
    Site& cut()
    {
        cuts_.push_back(bits.size());
        return *this;
    }

    // The edge records of each part; what follows the last cut is a part too.
    std::vector<Records> parts() const
    {
        const Records all = frames::records(bits);
        const auto starts = run_starts();
        std::vector<Records> out;
        std::size_t from = 0;
        auto bounds = cuts_;
        bounds.push_back(bits.size());
        for (std::size_t cut : bounds) {
            std::size_t to = from;
            while (to < starts.size() && starts[to] < cut) ++to;
            if (to > from) out.emplace_back(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to));
            from = to;
        }
        return out;
    }
    // Bit at which each edge record's run starts.
    std::vector<std::size_t> run_starts() const
    {
        std::vector<std::size_t> out;
        for (std::size_t k = 0; k < bits.size(); ++k)
            if (k == 0 || bits[k] != bits[k - 1]) out.push_back(k);
        return out;
    }

    frames::Bits bits;
    std::vector<std::size_t> frame_starts;

private:
    static std::uint64_t filler() { return frames::message(0xFD, 0, 0, site_id); }
    std::vector<std::size_t> cuts_;
};

// The keyboard of the run and the script of the world around it.
class Script : public console::Keyboard {
public:
    static constexpr auto step_timeout = std::chrono::seconds(5);

    // act runs at the first poll at which ready() holds, after the steps before it.
    void then(std::string what, std::function<bool()> ready, std::function<void()> act)
    {
        steps_.push_back({std::move(what), std::move(ready), std::move(act)});
    }
    void type(const std::string& keys) { keys_ += keys; }
    bool keys_taken() const { return keys_.empty(); }
    bool done() const { return next_ == steps_.size(); }
    // Said along with a step that never became ready.
    std::function<std::string()> context = [] { return std::string(); };
    // A termination signal arriving now.
    void terminate() { stop_ = 1; }
    // Ends the run as a termination signal would when the script is stuck.
    const std::atomic<int>* stop_flag() const { return &stop_; }

    bool kbhit() override
    {
        advance();
        return !keys_.empty();
    }
    int getch() override
    {
        while (keys_.empty() && stop_ == 0 && !done()) advance();
        if (keys_.empty()) return no_key;
        const int c = static_cast<unsigned char>(keys_.front());
        keys_.erase(0, 1);
        return c;
    }

private:
    struct Step {
        std::string what;
        std::function<bool()> ready;
        std::function<void()> act;
    };

    void advance()
    {
        if (stop_ != 0 || done()) return;
        const auto now = std::chrono::steady_clock::now();
        if (!step_started_) step_started_ = now;
        Step& s = steps_[next_];
        if (s.ready()) {
            ++next_;
            step_started_.reset();
            s.act();
        } else if (now - *step_started_ > step_timeout) {
            ADD_FAILURE() << "the run never got to: " << s.what << "\n" << context();
            stop_ = 1;
        }
    }

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::optional<std::chrono::steady_clock::time_point> step_started_;
    std::string keys_;
    std::atomic<int> stop_{0};
};

// The frame a tune to freq ("ddd.dddd") sends.
inline Bytes tune_frame(const std::string& freq)
{
    auto bcd = [&](int at) { return static_cast<unsigned char>((freq[at] - '0') << 4 | (freq[at + 1] - '0')); };
    return {0xFE, 0xFE, 0x80, 0xE0, 0x05, 0x00, bcd(6), bcd(4), bcd(1), 0x08, 0xFD};
}
// LCN n of e2e::frequency_table.
inline std::string table_freq(int lcn)
{
    const int f = 8510125 + (lcn - 1) * 250;
    char s[16];
    std::snprintf(s, sizeof s, "%03d.%04d", f / 10000, f % 10000);
    return s;
}
const Bytes remote_frame{0xFE, 0xFE, 0x80, 0xE0, 0x7F, 0x02, 0xFD};
const Bytes local_frame{0xFE, 0xFE, 0x80, 0xE0, 0x7F, 0x01, 0xFD};
const Bytes park_frame = tune_frame("810.0000");

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline bool starts_with(const Bytes& got, const Bytes& part)
{
    return got.size() >= part.size() && std::equal(part.begin(), part.end(), got.begin());
}
inline bool ends_with(const Bytes& got, const Bytes& part)
{
    return got.size() >= part.size() && std::equal(part.begin(), part.end(), got.end() - static_cast<long>(part.size()));
}

// Everything readable now on a non-blocking fd, appended to got.
inline void drain(int fd, Bytes& got)
{
    unsigned char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
}

// A fresh folder per test with a short name: row 25 has 80 columns, and the
// counts follow the input's path there.
struct Scratch {
    std::filesystem::path dir;
    Scratch()
    {
        char name[] = "/tmp/fault-XXXXXX";
        dir = ::mkdtemp(name);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string operator/(const std::string& name) const { return (dir / name).string(); }
};

class FaultRun : public ::testing::Test {
protected:
    FaultRun()
    {
        EXPECT_EQ(::mkfifo(input_path().c_str(), 0600), 0);
        // Held open for writing by the test, so the program's open does not
        // wait and the input ends only when the test says so.
        feed_fd_ = ::open(input_path().c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(feed_fd_, 0);
        test_support::write_file(scratch / "Edacs.dat", e2e::frequency_table(25));
        options.replay = input_path();
        options.speed = 0;
        options.id = 0x1A3;
        options.freqs = scratch / "Edacs.dat";
        options.log = scratch / "Edacs.txt";
        options.scanner = scratch / "scanner.bin";
        options.events = scratch / "events.jsonl";
        keys.context = [this] { return "status line: " + status_line(); };
    }
    ~FaultRun() override
    {
        if (feed_fd_ >= 0) ::close(feed_fd_);
    }

    std::string input_path() const { return scratch / "in"; }

    // Hands edge records to the program's input, as a recording piped in would.
    void feed(const Records& records)
    {
        std::string bytes;
        for (auto r : records) {
            bytes.push_back(static_cast<char>(r & 0xFF));
            bytes.push_back(static_cast<char>(r >> 8));
        }
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(feed_fd_, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
        fed_ += records.size();
        last_feed_ = std::chrono::steady_clock::now();
    }

    int run()
    {
        driver::Program program(options, screen, keys, nullptr, keys.stop_flag());
        const int status = program.run();
        fatal = program.fatal_message();
        EXPECT_TRUE(keys.done()) << "the script did not run to its end";
        return status;
    }

    // What row 25 says.
    std::string status_line() const { return screen.row(25); }
    bool status_says(const std::string& what) const { return status_line().find(what) != std::string::npos; }
    // Row 25 counts n warnings and shows the start of text, as much as fits.
    bool status_warns(int n, const std::string& text) const
    {
        const std::string head = "| " + std::to_string(n) + " warnings: ";
        const std::string row = status_line();
        const auto at = row.find(head);
        if (at == std::string::npos) return false;
        std::string shown = row.substr(at + head.size());
        shown.erase(shown.find_last_not_of(' ') + 1);
        if (const auto source = shown.rfind(" | "); source != std::string::npos) shown.erase(source);
        // The row shows as much as fits; the test may name only the warning's start.
        return !shown.empty() && (text.rfind(shown, 0) == 0 || shown.rfind(text, 0) == 0);
    }
    // The status line counts every record fed so far as taken.
    bool all_taken() const { return status_line().rfind(std::to_string(fed_) + " records |", 0) == 0; }
    // The channel line of lcn as drawn for id, up to its command code.
    bool line_shows(int lcn, int id) const
    {
        const auto p = tracking::line_position(lcn);
        char want[32];
        std::snprintf(want, sizeof want, "%2d:  %03X  2   EE ", lcn, id);
        return screen.text(p.column, p.row, 17) == want;
    }
    std::vector<std::string> events(const std::string& kind) const
    {
        std::vector<std::string> out;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "events.jsonl")))
            if (l.find("\"ev\":\"" + kind + "\"") != std::string::npos) out.push_back(l);
        return out;
    }
    Bytes scanner_bytes() const
    {
        const auto s = test_support::read_file(options.scanner);
        return Bytes(s.begin(), s.end());
    }

    Scratch scratch;
    console::Screen screen;
    Script keys;
    driver::Options options;
    std::string fatal;
    std::chrono::steady_clock::time_point last_feed_{};

private:
    int feed_fd_ = -1;
    std::size_t fed_ = 0;
};

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace faults
