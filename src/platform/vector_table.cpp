#include "platform/vector_table.hpp"

namespace platform {

namespace {
bool in_range(int vector) { return vector >= 0 && vector < VectorTable::size; }
}

InterruptHandler* VectorTable::handler(int vector) const
{
    return in_range(vector) ? handlers_[vector].load(std::memory_order_acquire) : nullptr;
}

void VectorTable::install(int vector, InterruptHandler* handler)
{
    if (!in_range(vector))
        return;
    InterruptHandler* before = handlers_[vector].exchange(handler, std::memory_order_acq_rel);
    const Watch& watch = watches_[vector];
    if (watch.device == nullptr || before == handler)
        return;
    if (before == watch.original)
        watch.device->handler_installed();
    else if (handler == watch.original)
        watch.device->handler_restored();
}

void VectorTable::attach(int vector, VectorDevice& device)
{
    if (in_range(vector))
        watches_[vector] = {&device, handler(vector)};
}

void VectorTable::detach(int vector, const VectorDevice& device)
{
    if (in_range(vector) && watches_[vector].device == &device)
        watches_[vector] = {};
}

} // namespace platform
