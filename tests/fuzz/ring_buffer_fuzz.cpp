// The ring's index rules under a script of writes, takes and discards,
// against a model that numbers every record written.
//
// Script bytes, by the top two bits: 00 writes 1..64 records; 01 writes
// about one or two whole rings (15001 or 30002, give or take 16), the
// overrun cases; 10 takes up to 1..64 records; 11 discards (odd) or takes one.

#include "fuzz_check.hpp"

#include "capture/ring_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

constexpr std::uint64_t entries = capture::RingBuffer::entries;
constexpr std::uint64_t max_writes = 400000;  // per input, to keep runs fast

// The record written n-th carries n's low 15 bits as its duration and bit 15
// as its level, so every record's origin can be told within a ring's span.
std::uint16_t record_of(std::uint64_t n) { return static_cast<std::uint16_t>(n); }

struct Model {
    std::uint64_t written = 0;  // records written
    std::uint64_t next = 0;     // number of the record the reader takes next
    std::uint64_t lost = 0;     // dropped by overrun, accounted by the reader

    // What the overrun rule leaves the reader: the newest (w mod 15001).
    void catch_up()
    {
        const std::uint64_t w = written - next;
        if (w > capture::RingBuffer::buflen) {
            lost += w - w % entries;
            next = written - w % entries;
        }
    }
    std::uint64_t pending_loss() const
    {
        const std::uint64_t w = written - next;
        return w > capture::RingBuffer::buflen ? w - w % entries : 0;
    }
};

void check_indices(const capture::RingBuffer& ring, const Model& m)
{
    FUZZ_CHECK(ring.cpstn() <= capture::RingBuffer::buflen, "cpstn %u", ring.cpstn());
    FUZZ_CHECK(ring.read_index() <= capture::RingBuffer::buflen, "read index %u", ring.read_index());
    FUZZ_CHECK(ring.cpstn() == m.written % entries, "cpstn %u after %llu writes", ring.cpstn(),
               static_cast<unsigned long long>(m.written));
    FUZZ_CHECK(ring.written() == m.written, "written %llu, model %llu",
               static_cast<unsigned long long>(ring.written()), static_cast<unsigned long long>(m.written));
    FUZZ_CHECK(ring.lost() == m.lost + m.pending_loss(), "lost %llu, model %llu",
               static_cast<unsigned long long>(ring.lost()),
               static_cast<unsigned long long>(m.lost + m.pending_loss()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto ring = std::make_unique<capture::RingBuffer>();
    Model m;

    auto write = [&](std::uint64_t n) {
        for (std::uint64_t k = 0; k < n && m.written < max_writes; ++k) ring->write(record_of(m.written++));
    };
    auto take = [&](int n) {
        for (int k = 0; k < n; ++k) {
            m.catch_up();
            const bool expect = m.next != m.written;
            FUZZ_CHECK(ring->has_unread() == expect, "has_unread %d with %llu of %llu taken", ring->has_unread(),
                       static_cast<unsigned long long>(m.next), static_cast<unsigned long long>(m.written));
            if (!expect) return;
            const std::uint16_t r = ring->take();
            FUZZ_CHECK(r == record_of(m.next), "took 0x%04X, expected 0x%04X", r, record_of(m.next));
            ++m.next;
            FUZZ_CHECK(ring->read_index() == m.next % entries, "read index %u", ring->read_index());
        }
    };

    for (std::size_t p = 0; p < size; ++p) {
        const std::uint8_t b = data[p];
        const int arg = b & 63;
        switch (b >> 6) {
        case 0: write(static_cast<std::uint64_t>(arg) + 1); break;
        case 1: write(entries * (1 + (arg >> 5)) + (arg & 31) - 16); break;
        case 2: take(arg + 1); break;
        default:
            if (b & 1) {
                ring->discard();
                m.catch_up();
                m.next = m.written;
                FUZZ_CHECK(!ring->has_unread(), "records left after a discard");
                FUZZ_CHECK(ring->read_index() == ring->cpstn(), "discard left i %u, cpstn %u", ring->read_index(),
                           ring->cpstn());
            } else {
                take(1);
            }
        }
        check_indices(*ring, m);
    }
    return 0;
}
