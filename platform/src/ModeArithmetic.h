// Arithmetic that every backend shares and that needs no server: a mode's
// refresh rate from its timings, and a ramp entry between the fractions the
// core keeps and the 16-bit entries display servers take.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qjv::platform {

// Refresh rate in hertz of a mode: dot clock / (horizontal total × vertical
// total), the vertical total doubled for double scan and halved for
// interlace; 0 when either total is 0. Not rounded: 59.94 stays 59.94.
double RefreshRate(uint64_t dotClock, uint32_t hTotal, uint32_t vTotal, bool doubleScan, bool interlace);

// A fraction of full scale as a 16-bit ramp entry, clamped, rounded half
// away from zero; NaN is 0.
inline uint16_t RampEntry(float fraction) {
  if (!(fraction > 0.0f)) return 0;  // also NaN
  if (fraction >= 1.0f) return 65535;
  // A float times 65535 is exact in a double (24 + 16 significant bits), and
  // so is that product plus one half below 65536: truncating the sum rounds
  // half away from zero, as lround does, without the library call.
  return static_cast<uint16_t>(static_cast<double>(fraction) * 65535.0 + 0.5);
}

// A channel of fractions as 16-bit ramp entries, each as RampEntry gives
// it. A fade installs a whole table on every step, so with SSE2 (every
// x86_64 and the i386 build) four entries are made at once, by the same
// arithmetic: clamped to [0, 1] (NaN to 0), times 65535 in double, plus one
// half, truncated.
inline void RampEntries(const float* fractions, uint16_t* entries, size_t count) {
  size_t k = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128d scale = _mm_set1_pd(65535.0);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128i bias32 = _mm_set1_epi32(32768);
  const __m128i bias16 = _mm_set1_epi16(static_cast<short>(0x8000));
  for (; k + 4 <= count; k += 4) {
    __m128 f = _mm_loadu_ps(fractions + k);
    f = _mm_max_ps(f, zero);  // a NaN in the first operand gives the second
    f = _mm_min_ps(f, one);
    const __m128d low = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(f), scale), half);
    const __m128d high = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(f, f)), scale), half);
    // Four entries in 0..65535 as 32-bit integers, narrowed to 16 bits
    // through the signed range (the only narrowing SSE2 has) and back.
    const __m128i whole = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
    const __m128i narrow = _mm_packs_epi32(_mm_sub_epi32(whole, bias32), _mm_sub_epi32(whole, bias32));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(entries + k), _mm_xor_si128(narrow, bias16));
  }
#endif
  for (; k < count; ++k) entries[k] = RampEntry(fractions[k]);
}

// A 16-bit ramp entry as a fraction of full scale; RampEntry gives the
// entry back exactly.
inline float EntryFraction(uint16_t entry) { return static_cast<float>(entry / 65535.0); }

}  // namespace qjv::platform
