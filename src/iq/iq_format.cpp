#include "iq/iq_format.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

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

namespace {

// (byte - centre) * scale for every byte, sixteen at a time; the tail the
// same way one by one, so that both give the same bits.
// (byte - centre) * scale for every byte: sixteen at a time where the
// machine has vectors for it, the rest one by one. Both widen exactly and
// then do the same two float operations, so both give the same bits.
template <bool is_signed>
void bytes_to_floats(const unsigned char* b, std::size_t count, float centre, float scale, float* f)
{
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128 c = _mm_set1_ps(centre), s = _mm_set1_ps(scale);
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= count; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
        const __m128i sign = is_signed ? _mm_cmplt_epi8(v, zero) : zero;
        const __m128i lo = _mm_unpacklo_epi8(v, sign), hi = _mm_unpackhi_epi8(v, sign);
        const __m128i sign_lo = is_signed ? _mm_srai_epi16(lo, 15) : zero, sign_hi = is_signed ? _mm_srai_epi16(hi, 15) : zero;
        const __m128i words[4] = {_mm_unpacklo_epi16(lo, sign_lo), _mm_unpackhi_epi16(lo, sign_lo),
                                  _mm_unpacklo_epi16(hi, sign_hi), _mm_unpackhi_epi16(hi, sign_hi)};
        for (int w = 0; w < 4; ++w)
            _mm_storeu_ps(f + k + 4 * w, _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(words[w]), c), s));
    }
#elif defined(__ARM_NEON)
    const float32x4_t c = vdupq_n_f32(centre), s = vdupq_n_f32(scale);
    for (; k + 16 <= count; k += 16) {
        int32x4_t words[4];
        if constexpr (is_signed) {
            const int8x16_t v = vld1q_s8(reinterpret_cast<const std::int8_t*>(b + k));
            const int16x8_t lo = vmovl_s8(vget_low_s8(v)), hi = vmovl_s8(vget_high_s8(v));
            words[0] = vmovl_s16(vget_low_s16(lo));
            words[1] = vmovl_s16(vget_high_s16(lo));
            words[2] = vmovl_s16(vget_low_s16(hi));
            words[3] = vmovl_s16(vget_high_s16(hi));
        } else {
            const uint8x16_t v = vld1q_u8(b + k);
            const uint16x8_t lo = vmovl_u8(vget_low_u8(v)), hi = vmovl_u8(vget_high_u8(v));
            words[0] = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(lo)));
            words[1] = vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(lo)));
            words[2] = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(hi)));
            words[3] = vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(hi)));
        }
        for (int w = 0; w < 4; ++w) vst1q_f32(f + k + 4 * w, vmulq_f32(vsubq_f32(vcvtq_f32_s32(words[w]), c), s));
    }
#endif
    for (; k < count; ++k) {
        const int v = is_signed ? static_cast<signed char>(b[k]) : b[k];
        f[k] = (static_cast<float>(v) - centre) * scale;
    }
}

} // namespace

std::size_t decode_iq(const unsigned char* b, std::size_t n, IqFormat f, std::complex<float>* out)
{
    switch (f) {
    case IqFormat::cu8:
        bytes_to_floats<false>(b, 2 * n, 127.5f, 1 / 127.5f, reinterpret_cast<float*>(out));
        break;
    case IqFormat::cs8:
        bytes_to_floats<true>(b, 2 * n, 0.0f, 1 / 127.0f, reinterpret_cast<float*>(out));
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
