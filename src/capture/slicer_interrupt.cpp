/*
 * Saves the interrupt mask and the vector's handler, puts the capture in their place, and restores
 * both once.
 */
#include "capture/slicer_interrupt.hpp"

namespace capture {

SlicerInterrupt::SlicerInterrupt(platform::PortSpace& ports, platform::VectorTable& vectors, EdgeCapture& capture,
                                 const SlicerPort& port)
    : ports_(ports), vectors_(vectors), irqv_(port.irqv)
{
    n_ = ports_.inportb(pic_mask_port);
    oldfuncc_ = vectors_.handler(irqv_);
    // The handler goes in before the mask opens, so the first interrupt let through already finds
    // it.
    vectors_.install(irqv_, &capture);
    ports_.outportb(pic_mask_port, static_cast<std::uint8_t>(n_ & port.mask_and));
    capture.set8253();
    capture.set8250(baudrate);
}

void SlicerInterrupt::give_back()
{
    if (!held_) return;
    // Cleared first, so the destructor does nothing after an explicit call.
    held_ = false;
    ports_.outportb(pic_mask_port, static_cast<std::uint8_t>(n_ & 0xFF));
    vectors_.install(irqv_, oldfuncc_);
}

} // namespace capture
