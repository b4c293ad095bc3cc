// The live data slicer on a serial port's modem-status lines. The thread
// stands for the UART's interrupt: it waits for a line to change, stamps the
// change with the monotonic clock, reads the lines and delivers the edge to
// the PC stand-ins, where `comint` makes the record.
#pragma once

#include "capture/hardware_source.hpp"
#include "capture/modem_lines.hpp"

#include <cstdint>
#include <string>

namespace capture {

class SerialInput : public HardwareSource {
public:
    // `sport` is the /COM: number, shown in describe(); `device` the tty.
    SerialInput(ModemLines& lines, std::string device, int sport,
                platform::PortSpace& ports, platform::VectorTable& vectors);
    ~SerialInput() override;

    // Opens the device; start() does it too if needed. False with error() set.
    // Call it before start-up takes the vector to report a bad device early.
    bool open();
    std::string describe() const override;

    // TIOCM_* line bits as an 8250 modem-status byte: CTS bit 4, DSR bit 5,
    // RI bit 6, DCD bit 7, change flags 0.
    static std::uint8_t modem_status_of(int tiocm);
    // Nanoseconds to ticks of 1 193 182 Hz, exact for any 64-bit span.
    static std::uint64_t ticks_of(std::int64_t ns);

private:
    bool prepare() override;
    void run(std::stop_token stop) override;
    void wake() override { lines_.interrupt_wait(); }

    ModemLines& lines_;
    const std::string device_;
    const int sport_;
    bool open_ = false;
    std::int64_t start_ns_ = 0;     // monotonic time of tick 0
    std::uint8_t last_status_ = 0;  // lines delivered last
    bool have_counts_ = false;      // the driver keeps change counters
    ModemCounts counts_;            // counters at the last wake-up
};

using SerialSource = JoinedSource<SerialInput>;

} // namespace capture
