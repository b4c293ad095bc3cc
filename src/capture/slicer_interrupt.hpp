// The start-up steps that hand the slicer's interrupts to comint, written
// once for the program and for every test or benchmark that runs a PC: the
// old handler and the controller's mask byte are kept, comint goes on the
// slicer's vector, that input is opened in the mask, and the timer and the
// UART are programmed. Going out of scope puts the mask byte and the old
// handler back, on every road out.
#pragma once

#include "capture/edge_capture.hpp"
#include "platform/port_space.hpp"
#include "platform/vector_table.hpp"

#include <cstdint>

namespace capture {

class SlicerInterrupt {
public:
    static constexpr std::uint16_t pic_mask_port = 0x21;
    static constexpr double baudrate = 1200.0;   // handed to set8250; capture never uses the UART's data path

    SlicerInterrupt(platform::PortSpace& ports, platform::VectorTable& vectors, EdgeCapture& capture,
                    const SlicerPort& port);
    ~SlicerInterrupt() { give_back(); }
    SlicerInterrupt(const SlicerInterrupt&) = delete;
    SlicerInterrupt& operator=(const SlicerInterrupt&) = delete;

    // The end steps, at most once: the mask byte and the old handler go back.
    void give_back();

private:
    platform::PortSpace& ports_;
    platform::VectorTable& vectors_;
    const int irqv_;
    std::uint16_t n_ = 0;                               // the mask byte as start-up found it
    platform::InterruptHandler* oldfuncc_ = nullptr;    // the handler the vector held before
    bool held_ = true;
};

} // namespace capture
