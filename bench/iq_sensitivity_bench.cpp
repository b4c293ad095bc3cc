// Sensitivity of the IQ path through the whole decoding chain: the busy
// site as an SDR records it (cu8, the control channel's GFSK carrier off
// the capture's centre, white noise at a carrier-to-noise ratio in 25 kHz,
// the dongle's frequency error), found, corrected, discriminated, sliced,
// decoded and scored against the messages sent. The first frame of each
// cell begins at the stream's first sample, inside the filters' delay,
// where a receiver may or may not hear its sync: it is left out of the
// score (matched, so that the messages after it find their own places,
// but counted neither way), as the last ones are. Beside it, the rtl_fm-like
// path on the same samples: a plain FM discriminator at the nominal
// frequency to 48 kHz audio, then the audio slicer, as `rtl_fm | --audio` does.
//
//   iq_sensitivity_bench [seconds per cell, default 60] [rate: 240000 or 2400000, default both] [first seed, default 40]
// A cell's noise is its seed's: other seeds show how wide a cell's figures spread.
#include "bench/audio_chain.hpp"
#include "iq/control_receiver.hpp"
#include "iq/iq_format.hpp"
#include "tools/synth/iq_renderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <liquid/liquid.h>
#include <numbers>
#include <volk/volk.h>

namespace {

struct Path {
    explicit Path(std::uint64_t& now) : decoded(now), chain(decoded), feed(chain.clock, now) {}
    audio_bench::DecodedMessages decoded;
    decode::DecoderChain chain;
    audio_bench::RecordFeed feed;
};

// The rtl_fm-like yardstick, kept as it was measured first whatever the IQ
// path's own filters become: mixed down, a short whole-number decimator to
// about four times 48 kHz, liquid's resampler to 48 kHz, FM-discriminated.
class PlainFm {
public:
    PlainFm(double rate, double offset)
        : factor_(std::max(1u, static_cast<unsigned>(rate / (4.0 * 48000)))),
          step_(std::polar(1.0f, static_cast<float>(-2.0 * std::numbers::pi * offset / rate)))
    {
        if (factor_ > 1) {
            decim_ = firdecim_crcf_create_kaiser(factor_, 2, 60.0f);
            firdecim_crcf_set_scale(decim_, 1.0f / static_cast<float>(factor_));
        }
        ratio_ = 48000.0 * factor_ / rate;
        if (ratio_ < 1.0) resamp_ = msresamp_crcf_create(static_cast<float>(ratio_), 60.0f);
        filter_ = firfilt_crcf_create_kaiser(49, 0.5f, 60.0f, 0.0f);
        dem_ = freqdem_create(static_cast<float>(1.0 / 48000));
        // Up to the filters' delay the output is their start-up, not signal: sent as 0 Hz.
        settling_ = 24 + (resamp_ ? static_cast<std::size_t>(msresamp_crcf_get_delay(resamp_)) : 0);
    }
    ~PlainFm()
    {
        if (decim_) firdecim_crcf_destroy(decim_);
        if (resamp_) msresamp_crcf_destroy(resamp_);
        firfilt_crcf_destroy(filter_);
        freqdem_destroy(dem_);
    }
    void process(const std::complex<float>* in, std::size_t n, std::vector<float>& hz)
    {
        mixed_.resize(held_ + n);
        volk_32fc_s32fc_x2_rotator_32fc(mixed_.data() + held_, in, step_, &phase_, static_cast<unsigned>(n));
        std::size_t m = held_ + n;
        const std::complex<float>* stage = mixed_.data();
        if (decim_) {
            const std::size_t steps = m / factor_;
            low_.resize(steps);
            firdecim_crcf_execute_block(decim_, mixed_.data(), static_cast<unsigned>(steps), low_.data());
            held_ = m - steps * factor_;
            std::copy(mixed_.begin() + static_cast<std::ptrdiff_t>(steps * factor_), mixed_.begin() + static_cast<std::ptrdiff_t>(m),
                      mixed_.begin());
            m = steps;
            stage = low_.data();
        }
        if (resamp_) {
            out_.resize(static_cast<std::size_t>(static_cast<double>(m) * ratio_ * 1.01) + 64);
            unsigned got = 0;
            msresamp_crcf_execute(resamp_, const_cast<std::complex<float>*>(stage), static_cast<unsigned>(m), out_.data(), &got);
            m = got;
            stage = out_.data();
        }
        const std::size_t start = hz.size();
        hz.resize(start + m);
        for (std::size_t k = 0; k < m; ++k) {
            std::complex<float> y;
            firfilt_crcf_push(filter_, stage[k]);
            firfilt_crcf_execute(filter_, &y);
            freqdem_demodulate(dem_, y, &hz[start + k]);
            if (settling_ > 0) {
                --settling_;
                hz[start + k] = 0;
            }
        }
    }

private:
    unsigned factor_;
    std::complex<float> step_, phase_{1.0f, 0.0f};
    firdecim_crcf decim_ = nullptr;
    msresamp_crcf resamp_ = nullptr;
    firfilt_crcf filter_;
    freqdem dem_;
    std::size_t settling_;
    double ratio_ = 1;
    std::size_t held_ = 0;
    std::vector<std::complex<float>> mixed_, low_, out_;
};

struct Cell {
    audio_bench::Score iq, fm;
};

Cell run_cell(long rate, double ppm, double cnr_db, double seconds, std::uint64_t seed)
{
    synth::BusySite calls(25, seconds / 60.0, seed);
    synth::CallList voice_calls({});   // the CNR is the control channel's alone: no voice carriers
    synth::LineOptions line;
    line.seed = seed;
    audio_bench::SentMessages sent;
    synth::Generator gen(calls.site(), calls, line, &sent);
    synth::IqOptions o;
    o.rate_hz = rate;
    o.center_mhz = 851.0125 + (rate > 1000000 ? 0.4 : 0.05);   // the control channel well off the centre
    o.control_mhz = 851.0125;
    o.cnr_db = cnr_db;
    o.freq_ppm = ppm;
    o.seed = seed;
    synth::IqRenderer renderer(gen, voice_calls, o);

    iq::ControlSettings settings;
    settings.rate_hz = static_cast<double>(rate);
    settings.center_hz = o.center_mhz * 1e6;
    settings.candidates_hz = {o.control_mhz * 1e6};
    iq::ControlReceiver receiver(settings);
    // Each path keeps its own clock of the newest edge: the messages it decodes are stamped with it.
    std::uint64_t iq_now = 0, fm_now = 0;
    Path iq_path(iq_now), fm_path(fm_now);

    PlainFm fm(static_cast<double>(rate), (o.control_mhz - o.center_mhz) * 1e6);
    capture::AudioSlicer fm_slicer(48000);

    std::vector<std::complex<float>> block(16384), band(block.size());
    std::vector<unsigned char> bytes(2 * block.size());
    std::vector<float> hz;
    while (const std::size_t n = renderer.render(block.data(), block.size())) {
        iq::encode_iq(block.data(), n, iq::IqFormat::cu8, bytes.data());
        iq::decode_iq(bytes.data(), n, iq::IqFormat::cu8, band.data());
        receiver.process(band.data(), n, iq_path.feed);
        hz.clear();
        fm.process(band.data(), n, hz);
        for (float& v : hz) v /= 12000.0f;
        fm_slicer.process(hz.data(), hz.size(), fm_path.feed);
    }
    receiver.finish(iq_path.feed);
    // The first frame's two messages are not scored.
    return {audio_bench::score(sent.sent, iq_path.decoded.got, 2), audio_bench::score(sent.sent, fm_path.decoded.got, 2)};
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const long only_rate = argc > 2 ? std::atol(argv[2]) : 0;
    const std::array<double, 5> cnrs{12, 10, 8, 7, 6};
    std::printf("Decoded share of sent messages (messages decoded that were never sent)\n");
    std::printf("busy 25-channel site, %.0f s per cell, cu8, CNR in 25 kHz\n\n", seconds);
    std::printf("%-30s", "path, rate, frequency error");
    for (double c : cnrs) std::printf("   %4.0f dB     ", c);
    std::printf("\n");
    std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 40;
    for (long rate : {240000L, 2400000L}) {
        if (only_rate && rate != only_rate) {
            seed += 3 * cnrs.size();   // the other rate's cells keep their seeds
            continue;
        }
        for (double ppm : {0.0, 50.0, -50.0}) {
            std::array<Cell, cnrs.size()> cells;
            for (std::size_t k = 0; k < cnrs.size(); ++k) cells[k] = run_cell(rate, ppm, cnrs[k], seconds, ++seed);
            for (int fm = 0; fm < 2; ++fm) {
                std::printf("%-8s %7ld Hz %+5.0f ppm  ", fm ? "rtl_fm" : "IQ", rate, ppm);
                for (const Cell& c : cells) {
                    const audio_bench::Score& s = fm ? c.fm : c.iq;
                    std::printf("  %7.2f%% (%zu)", 100.0 * s.share(), s.invented);
                }
                std::printf("\n");
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
