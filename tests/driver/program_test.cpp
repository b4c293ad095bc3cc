// Start-up and the end steps of the whole program, on the screen model.
#include "driver/program.hpp"

#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <unistd.h>

namespace {

// Keys that become visible only once `ready` says so, as a user types
// while the program runs.
class LateKeyboard : public console::Keyboard {
public:
    LateKeyboard(std::string keys, std::function<bool()> ready) : keys_(std::move(keys)), ready_(std::move(ready)) {}
    // ready_ is asked only while keys are left, so the test's condition is not run again after the
    // last key has been read.
    bool kbhit() override { return !keys_.empty() && ready_(); }
    // Does not look at ready_: a prompt that reads straight from getch() gets its keys at once,
    // while the keys for the running program stay hidden from kbhit() until the condition holds.
    int getch() override
    {
        if (keys_.empty()) return no_key;
        const int c = static_cast<unsigned char>(keys_.front());
        keys_.erase(0, 1);
        return c;
    }

private:
    std::string keys_;
    std::function<bool()> ready_;
};

struct ProgramRun : ::testing::Test {
    test_support::Scratch scratch;
    const std::filesystem::path dir = scratch.dir;
    ProgramRun() { test_support::write_file(dir / "Edacs.dat", "851.0125\n851.0375\n851.0625\n"); }

    std::string path(const char* name) const { return (dir / name).string(); }
    // Writes n records of two bytes, low byte first: 0x007C for even k and 0x807C for odd k, the
    // same values FloodSource writes straight into the ring.
    void records(const char* name, int n)
    {
        std::ofstream out(dir / name, std::ios::binary);
        for (int k = 0; k < n; ++k) out.put(static_cast<char>(0x7C)).put(static_cast<char>(k % 2 ? 0x80 : 0x00));
    }
    // The paths set here all lie in the scratch directory, the scanner's among them, so the bytes
    // sent to it can be read back after the run. Speed 0 replays as fast as possible.
    driver::Options options(const char* replay)
    {
        driver::Options o;
        o.replay = path(replay);
        o.freqs = path("Edacs.dat");
        o.log = path("Edacs.txt");
        o.scanner = path("scanner.bin");
        o.speed = 0;
        return o;
    }
};

} // namespace

TEST_F(ProgramRun, NoDataGivesBackMaskAndVectorAndEndsWithStatus1)
{
    // Two records are too few for the start-up check, so the run ends there with status 1.
    records("two.bin", 2);
    console::Screen screen;
    console::ScriptedKeyboard keys;
    auto o = options("two.bin");
    o.id = 0x1A5;
    driver::Program program(o, screen, keys, nullptr, nullptr);
    const std::uint8_t mask_before = program.ports().pic().mask();
    EXPECT_EQ(program.run(), 1);
    auto starts = [&](int row, const std::string& text) { return screen.row(row).substr(0, text.size()) == text; };
    EXPECT_TRUE(starts(1, "Checking for data coming in on COM1... ")) << screen.row(1);
    EXPECT_TRUE(starts(2, "If program just sits here press any key to exit...")) << screen.row(2);
    EXPECT_TRUE(starts(3, "HEY - no data seems to be coming in over your interface.")) << screen.row(3);
    // The early way out also has to give back the interrupt mask and leave no handler on the
    // vector.
    EXPECT_EQ(program.ports().pic().mask(), mask_before);
    EXPECT_EQ(program.vectors().handler(program.irqv()), nullptr);
    EXPECT_EQ(program.fatal_message(), "HEY - no data seems to be coming in over your interface.");
}

TEST_F(ProgramRun, PromptTakesTheIdAndCtrlXGivesEverythingBack)
{
    records("many.bin", 5000);
    console::Screen screen;
    std::uint8_t mask_while_running = 0;
    // The condition below needs the program, and the program needs the keyboard, so a pointer
    // breaks the circle; it has to be set before run().
    driver::Program* running = nullptr;
    // The prompt reads "1a5\r" itself; Ctrl-X comes once the status screen shows the ID.
    LateKeyboard keys("1a5\r\x18", [&] {
        if (screen.text(60, 7, 15) != "Entered Id: 1A5") return false;
        mask_while_running = running->ports().pic().mask();
        return true;
    });
    auto o = options("many.bin");
    o.sport = 2;
    driver::Program program(o, screen, keys, nullptr, nullptr);
    running = &program;
    const std::uint8_t mask_before = program.ports().pic().mask();
    EXPECT_EQ(program.irqv(), 0x0B);
    EXPECT_EQ(program.run(), 0);
    // COM2 uses IRQ 3, which is vector 0x08 + 3 = 0x0B. 0xF7 clears bit 3 of the mask, and a
    // cleared bit lets the interrupt through.
    EXPECT_EQ(mask_while_running, mask_before & 0xF7);
    EXPECT_EQ(program.ports().pic().mask(), mask_before);
    EXPECT_EQ(program.vectors().handler(0x0B), nullptr);
    EXPECT_EQ(screen.row(1), std::string(80, ' '));   // Ctrl-X cleared the screen

    // Two messages of seven bytes that differ in the sixth: 02 goes out first and 01 at the end.
    EXPECT_EQ(test_support::read_file(path("scanner.bin")), std::string("\xFE\xFE\x80\xE0\x7F\x02\xFD" "\xFE\xFE\x80\xE0\x7F\x01\xFD", 14));
}

TEST_F(ProgramRun, PromptAsksAgainForAnIdThatCanNeverBeHeardAndCtrlXThereEndsTheRun)
{
    records("many.bin", 5000);
    struct Case { const char* keys; std::string scanner; };
    const std::string remote("\xFE\xFE\x80\xE0\x7F\x02\xFD", 7), local("\xFE\xFE\x80\xE0\x7F\x01\xFD", 7);
    const Case cases[] = {
        // Ctrl-X at the start-up prompt: nothing was set up, nothing is sent.
        {"zz\r800\r\x18", ""},
        // Refused twice, then taken; Ctrl-X at the M prompt ends as Ctrl-X does elsewhere.
        {"zz\r800\r1a5\rM\x18", remote + local},
    };
    for (const auto& c : cases) {
        // The cases share one scratch directory, so the bytes of the case before have to go first.
        std::filesystem::remove(path("scanner.bin"));
        console::Screen screen;
        // The M is seen by kbhit() only once the status screen shows the ID; the Ctrl-X after it
        // is read by the M prompt.
        LateKeyboard keys(c.keys, [&] { return screen.text(60, 7, 15) == "Entered Id: 1A5"; });
        driver::Program program(options("many.bin"), screen, keys, nullptr, nullptr);
        EXPECT_EQ(program.run(), 0) << c.keys;
        EXPECT_EQ(test_support::read_file(path("scanner.bin")), c.scanner) << c.keys;
        if (c.scanner.empty()) {
            EXPECT_EQ(screen.text(15, 15, 16), "Enter an id :   ");   // asked again, blank
            EXPECT_EQ(screen.text(15, 17, 45), "An ID is one to three hex digits, 000 to 7FF.");
        }
    }
}

TEST_F(ProgramRun, ConnectPortsScreenTexts)
{
    records("many.bin", 5000);
    console::Screen screen;
    std::string shown[3];
    // Ctrl-X once the status screen shows ID 007; the prompt's texts are
    // read as it takes the first key.
    class PromptKeyboard : public LateKeyboard {
    public:
        using LateKeyboard::LateKeyboard;
        std::function<void()> on_first_getch;
        int getch() override
        {
            // exchange empties the member before the old function is called, so the callback runs
            // once, at the first key, while the prompt's texts are still on the screen.
            if (on_first_getch) std::exchange(on_first_getch, nullptr)();
            return LateKeyboard::getch();
        }
    } keys("7\r\x18", [&] { return screen.text(60, 7, 15) == "Entered Id: 007"; });
    keys.on_first_getch = [&] {
        shown[0] = screen.text(15, 6, 14);
        shown[1] = screen.text(24, 8, 30);
        shown[2] = screen.text(24, 9, 18);
    };
    driver::Program program(options("many.bin"), screen, keys, nullptr, nullptr);
    EXPECT_EQ(program.run(), 0);
    EXPECT_EQ(shown[0], "Connect Ports:");
    EXPECT_EQ(shown[1], "Com1:  Pro 2006 / Optoscan 456");
    EXPECT_EQ(shown[2], "Com2:  Data Slicer");
}

namespace {

// A live source far faster than the reader: it writes without waiting, as
// an interrupt would, and the ring overruns.
class FloodSource : public capture::EdgeSource {
public:
    explicit FloodSource(capture::RingBuffer& ring) : ring_(ring) {}
    // Stops the source while this part of the object still exists; in the base destructor the
    // overrides here could no longer be reached.
    ~FloodSource() override { stop(); }
    std::string describe() const override { return "flood"; }
    // More than the ring can hold unread; the test relies on that to have records lost.
    static constexpr int records = 40000;

private:
    // All of it before the reader starts, so the overrun does not depend on timing.
    bool prepare() override
    {
        for (int k = 0; k < records; ++k) ring_.write(k % 2 ? 0x807C : 0x007C);
        return true;
    }
    // Nothing is left to write, so the source reports its end at once and the program only has to
    // read what the ring still holds.
    void run(std::stop_token) override { finish(); }
    capture::RingBuffer& ring_;
};

} // namespace

TEST_F(ProgramRun, RecordsLostToAFasterSourceAreCountedAndShown)
{
    console::Screen screen;
    console::ScriptedKeyboard keys;
    // No such file is created: the source handed to the program below takes the place of the
    // replay file.
    auto o = options("unused.bin");
    o.id = 0x1A5;
    o.headless = true;
    o.events = path("events.jsonl");
    driver::Program program(o, screen, keys, nullptr, nullptr,
                            [](capture::RingBuffer& ring) { return std::make_unique<FloodSource>(ring); });
    ASSERT_EQ(program.run(), 0);

    std::ifstream in(path("events.jsonl"));
    std::string line, end;
    while (std::getline(in, line))
        if (line.find("\"ev\":\"end\"") != std::string::npos) end = line;
    unsigned long long records = 0, lost = 0;
    ASSERT_EQ(std::sscanf(end.c_str() + end.find("\"records\":"), "\"records\":%llu", &records), 1) << end;
    ASSERT_EQ(std::sscanf(end.c_str() + end.find("\"lost\":"), "\"lost\":%llu", &lost), 1) << end;
    EXPECT_GT(lost, 0u);
    // Each record written is either read or counted as lost, so the two numbers have to add up to
    // 40000.
    EXPECT_EQ(records + lost, static_cast<unsigned long long>(FloodSource::records)) << end;
    EXPECT_NE(screen.row(25).find(std::to_string(lost) + " lost"), std::string::npos) << screen.row(25);
}
