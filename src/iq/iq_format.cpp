#include "iq/iq_format.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace iq {

const FormatInfo& info(IqFormat f)
{
    for (const FormatInfo& i : iq_formats)
        if (i.format == f) return i;
    return iq_formats[0];
}

std::optional<IqFormat> format_named(const std::string& name)
{
    for (const FormatInfo& i : iq_formats)
        if (name == i.name) return i.format;
    return std::nullopt;
}

std::optional<IqFormat> format_of_sigmf(const std::string& datatype)
{
    for (const FormatInfo& i : iq_formats)
        if (datatype == i.sigmf) return i.format;
    return std::nullopt;
}

std::size_t tame_iq(std::complex<float>* s, std::size_t n)
{
    std::size_t changed = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const float i = s[k].real(), q = s[k].imag();
        if (std::abs(i) <= max_level && std::abs(q) <= max_level) continue;   // false for NaN too
        ++changed;
        if (!std::isfinite(i) || !std::isfinite(q))
            s[k] = {};
        else
            s[k] = {std::clamp(i, -max_level, max_level), std::clamp(q, -max_level, max_level)};
    }
    return changed;
}

std::size_t decode_iq(const unsigned char* b, std::size_t n, IqFormat f, std::complex<float>* out)
{
    switch (f) {
    case IqFormat::cu8: {
        // A byte's value looked up, not divided: the same floats, several times faster.
        static const std::array<float, 256> level = [] {
            std::array<float, 256> t{};
            for (int v = 0; v < 256; ++v) t[static_cast<std::size_t>(v)] = (static_cast<float>(v) - 127.5f) / 127.5f;
            return t;
        }();
        auto* f = reinterpret_cast<float*>(out);
        for (std::size_t k = 0; k < 2 * n; ++k) f[k] = level[b[k]];
        break;
    }
    case IqFormat::cs8:
        for (std::size_t k = 0; k < n; ++k)
            out[k] = {static_cast<signed char>(b[2 * k]) / 127.0f, static_cast<signed char>(b[2 * k + 1]) / 127.0f};
        break;
    case IqFormat::cs16:
        for (std::size_t k = 0; k < n; ++k) {
            const auto i = static_cast<std::int16_t>(b[4 * k] | b[4 * k + 1] << 8);
            const auto q = static_cast<std::int16_t>(b[4 * k + 2] | b[4 * k + 3] << 8);
            out[k] = {i / 32767.0f, q / 32767.0f};
        }
        break;
    case IqFormat::cf32:
        // Little-endian floats are this machine's own.
        std::memcpy(out, b, n * sizeof(std::complex<float>));
        return tame_iq(out, n);
    }
    return 0;   // the integer formats hold nothing to tame
}

void encode_iq(const std::complex<float>* in, std::size_t n, IqFormat f, unsigned char* out)
{
    const auto put = [](float x, float scale, float lo, float hi) { return std::clamp(std::nearbyint(x * scale), lo, hi); };
    for (std::size_t k = 0; k < n; ++k) {
        const float v[2] = {in[k].real(), in[k].imag()};
        for (int c = 0; c < 2; ++c) {
            switch (f) {
            case IqFormat::cu8:
                out[2 * k + c] = static_cast<unsigned char>(put(v[c] + 1.0f, 127.5f, 0.0f, 255.0f));
                break;
            case IqFormat::cs8:
                out[2 * k + c] = static_cast<unsigned char>(static_cast<signed char>(put(v[c], 127.0f, -127.0f, 127.0f)));
                break;
            case IqFormat::cs16: {
                const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(put(v[c], 32767.0f, -32767.0f, 32767.0f)));
                out[4 * k + 2 * c] = static_cast<unsigned char>(s & 0xFF);
                out[4 * k + 2 * c + 1] = static_cast<unsigned char>(s >> 8);
                break;
            }
            case IqFormat::cf32:
                std::memcpy(out + 8 * k + 4 * c, &v[c], 4);
                break;
            }
        }
    }
}

} // namespace iq
