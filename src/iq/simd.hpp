// Vector lanes the compiler maps onto the target's SIMD registers, and a
// second build of a hot function for AVX2 where the processor has it. The
// lanes do the same operations in the same order on every target, so every
// machine gets the same bits.
#pragma once

namespace iq::simd {

using Floats = float __attribute__((vector_size(8 * sizeof(float))));
constexpr unsigned lanes = 8;

} // namespace iq::simd

#if defined(__x86_64__) || defined(__i386__)
#define IQ_ALSO_FOR_AVX2 [[gnu::target_clones("avx2", "default")]]
#else
#define IQ_ALSO_FOR_AVX2
#endif
