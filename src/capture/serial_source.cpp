/*
 * Turns changes on a serial port's modem-status lines into timed edges. prepare() opens the port,
 * takes the starting lines and counters and fixes tick 0; run() then loops, waiting for a change,
 * stamping it and passing the ticks and status byte to deliver_edge. Trouble during preparation
 * goes to fail(), a port lost inside the loop to finish().
 */
#include "capture/serial_source.hpp"

#include <cerrno>
#include <sys/ioctl.h>
#include <system_error>
#include <utility>

namespace capture {

SerialInput::SerialInput(ModemLines& lines, std::string device, int sport,
                           platform::PortSpace& ports, platform::VectorTable& vectors)
    : HardwareSource(ports, vectors), lines_(lines), device_(std::move(device)), sport_(sport)
{
}

SerialInput::~SerialInput()
{
    if (open_)
        lines_.close();
}

bool SerialInput::open()
{
    if (open_)
        return true;
    std::string problem = lines_.open(device_);
    // An empty string means success. Otherwise it is the sentence to report, and open_ stays false
    // so the destructor leaves the port alone.
    if (!problem.empty()) {
        fail(std::move(problem));
        return false;
    }
    open_ = true;
    return true;
}

std::string SerialInput::describe() const
{
    return "COM" + std::to_string(sport_) + " " + device_;
}

std::uint8_t SerialInput::modem_status_of(int tiocm)
{
    std::uint8_t status = 0;
    if (tiocm & TIOCM_CTS) status |= 0x10;
    if (tiocm & TIOCM_DSR) status |= 0x20;
    if (tiocm & TIOCM_RNG) status |= 0x40;
    if (tiocm & TIOCM_CD) status |= 0x80;
    return status;
}

std::uint64_t SerialInput::ticks_of(std::int64_t ns)
{
    if (ns <= 0)
        return 0;
    const auto u = static_cast<std::uint64_t>(ns);
    constexpr std::uint64_t ns_per_s = 1'000'000'000;
    // Splitting off whole seconds keeps both products within 64 bits, where multiplying all of u
    // first would overflow after some four hours. At 1,193,182 ticks a second, 1,500,000,000 ns
    // gives 1,193,182 + 596,591 = 1,789,773.
    return u / ns_per_s * ticks_per_second + u % ns_per_s * ticks_per_second / ns_per_s;
}

namespace {

std::uint64_t changes_between(const ModemCounts& a, const ModemCounts& b)
{
    // Unsigned differences stay right across a counter wrap.
    return std::uint64_t{static_cast<std::uint32_t>(b.cts - a.cts)} +
           static_cast<std::uint32_t>(b.dsr - a.dsr) +
           static_cast<std::uint32_t>(b.rng - a.rng) +
           static_cast<std::uint32_t>(b.dcd - a.dcd);
}

std::string lost_port(const std::string& device, int err)
{
    return "Lost the slicer port " + device + ": " + std::generic_category().message(err) +
           "; check the port and start again.";
}

} // namespace

bool SerialInput::prepare()
{
    if (!open())
        return false;
    int tiocm = 0;
    if (const int err = lines_.get_lines(tiocm); err != 0) {
        fail(lost_port(device_, err));
        return false;
    }
    last_status_ = modem_status_of(tiocm);
    // A driver without counters is no error; run() then skips the check for lost changes.
    have_counts_ = lines_.get_counts(counts_) == 0;
    start_ns_ = lines_.now_ns();
    // The UART has always seen the lines; only changes from here on are edges.
    prime_lines(last_status_);
    return true;
}

void SerialInput::run(std::stop_token stop)
{
    if (std::string refused = lines_.raise_priority(); !refused.empty()) warn(std::move(refused));
    while (!stop.stop_requested()) {
        const int err = lines_.wait_change();
        // Tested again after the wait because wake() breaks it to end the loop, and that return
        // must not pass for an edge.
        if (stop.stop_requested())
            break;
        // Some other signal ended the wait, so there is no change to record.
        if (err == EINTR)
            continue;
        // Stamp first: the time of the change is what the record measures.
        const std::int64_t now = lines_.now_ns();
        int tiocm = 0;
        if (const int e = err != 0 ? err : lines_.get_lines(tiocm); e != 0) {
            finish(lost_port(device_, e));
            return;
        }
        const std::uint8_t status = modem_status_of(tiocm);
        ModemCounts counts;
        if (have_counts_ && lines_.get_counts(counts) == 0) {
            const std::uint64_t changes = changes_between(counts_, counts);
            counts_ = counts;
            // One wake-up shows one change; when the lines look as before,
            // every change the kernel counted was missed.
            const std::uint64_t shown = status != last_status_ && changes > 0 ? 1 : 0;
            // With the counters up by 3 and the lines different, 1 change is shown and 2 are lost;
            // with the lines as before, all 3 are lost.
            if (changes > shown)
                count_lost(changes - shown);
        }
        last_status_ = status;
        deliver_edge(ticks_of(now - start_ns_), status);
    }
}

} // namespace capture
