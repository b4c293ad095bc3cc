// A software data slicer: discriminator audio in, level crossings out, each
// stamped in timer ticks as the hardware slicer's edges would be. Pure DSP:
// no I/O, no threads, nothing allocated after construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>

namespace capture {

class AudioSlicer {
public:
    static constexpr std::uint32_t min_rate_hz = 22050;
    static constexpr std::uint32_t max_rate_hz = 192000;
    static constexpr std::uint64_t ticks_per_second = 1193182;
    static constexpr double bit_rate = 9600.0;

    // Receives every crossing, in time order. time_ticks counts from the
    // first sample; level is the new level, 0 or 1 (polarity is left to the
    // frame synchroniser).
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void crossing(std::uint64_t time_ticks, int level) = 0;
    };

    // Throws std::invalid_argument, with a sentence naming the rate and the
    // range, for a rate outside min_rate_hz..max_rate_hz.
    explicit AudioSlicer(long rate_hz);

    // Any block size, any split of the stream into blocks: the crossings
    // come out the same.
    void process(const float* samples, std::size_t n, Sink& sink);
    void reset();

    std::uint32_t rate_hz() const { return rate_hz_; }
    std::uint64_t samples() const { return samples_; }
    std::span<const float> taps() const { return {taps_.data(), taps_n_}; }
    void print(std::ostream& out) const;

private:
    static constexpr std::size_t max_taps = 63;   // enough for 192 kHz
    static constexpr std::size_t block = 256;     // samples filtered at a time
    static constexpr std::size_t group = 8;       // outputs between updates of the mid level

    // One row for each set of a group's outputs on one side of the mid
    // level (bit j: output j): the weights those outputs' updates of that
    // side's mean carry at the end of the group, and what is left of the
    // mean from before it.
    struct GroupUpdate {
        std::array<double, group> weight{};
        double total = 0;   // of the weights
        double keep = 1;
    };
    // A level change found in a block, stamped and handed on after it.
    struct Change {
        std::uint64_t index;     // output before the crossing
        const double* around;    // the four outputs about it, less the mid level; null: no fit
        int level;
    };
    // Bit i set: output i of the block (a word to spare for bits placed past the end).
    using BlockBits = std::array<std::uint64_t, block / 64 + 1>;

    void slice(const float* ys, std::size_t m, Sink& sink);
    std::uint64_t stamp(std::uint64_t index, double fraction) const;

    std::uint32_t rate_hz_;
    std::size_t taps_n_ = 0;                       // odd; delay is (taps_n_ - 1) / 2 samples
    std::array<float, max_taps> taps_{};
    std::array<GroupUpdate, 1u << group> updates_{};   // the level tracker, by side mask
    // Filter input: the last taps_n_ - 1 samples, then the block in hand
    // (the tail past it only feeds outputs that are thrown away).
    std::array<float, max_taps - 1 + block> window_{};

    std::uint64_t samples_ = 0;   // samples taken in, also the index of the next one
    std::uint64_t outputs_ = 0;   // filter outputs sliced
    // Weighted mean of the filtered outputs of one level, full scale.
    struct Level {
        // Weight that stands for no sample yet, and the least a weight falls
        // to: through a long constant level the weights would run down to
        // denormals, whose quotients wander and give edges out of silence.
        static constexpr double empty = 1e-12;
        double sum = 0;
        double weight = empty;
    };
    std::array<Level, 2> means_{};   // of level 0, of level 1
    std::array<float, group> pending_{};   // outputs of the group in hand, by place in it
    double mid_ = 0;              // between the two means
    double band_ = 0;             // hysteresis either side of mid_
    std::array<double, 3> d_{};   // last three outputs less the mid level, oldest first
    int level_ = 0;               // sliced level, 0 or 1
    bool crossed_ = false;        // mid crossed since the level last changed
    std::uint64_t cross_index_ = 0;   // output before that crossing
    std::array<double, 4> cross_d_{}; // the outputs about it, for the fit
};

} // namespace capture
