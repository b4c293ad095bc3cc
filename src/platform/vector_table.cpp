/*
 * Keeps one atomic handler pointer per vector; install's release store pairs with handler's
 * acquire load, and numbers outside the table are ignored.
 */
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
    if (in_range(vector))
        handlers_[vector].store(handler, std::memory_order_release);
}

} // namespace platform
