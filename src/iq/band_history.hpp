// The band's last moments, kept where the capture reads them, so that no
// listener copies the band: stream sample s lies at data()[s % size()] while
// it is among the last size() read. Written and read in the IQ source's thread.
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <vector>

namespace iq {

class BandHistory {
public:
    explicit BandHistory(std::size_t block) : block_(block), samples_(block) {}
    // At least n samples kept, in whole blocks, so that a block never wraps; before the capture starts.
    void keep(std::size_t n) { samples_.resize(std::max(samples_.size(), (n + block_ - 1) / block_ * block_)); }
    std::size_t size() const { return samples_.size(); }
    const std::complex<float>* data() const { return samples_.data(); }
    std::complex<float>* data() { return samples_.data(); }

private:
    std::size_t block_;
    std::vector<std::complex<float>> samples_;
};

} // namespace iq
