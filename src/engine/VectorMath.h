// Four- and eight-lane single-precision vectors for the engine's convolution loops (GCC vector
// extensions: one SSE register on x86-64 for four lanes; eight lanes are one AVX register in code
// built for AVX2 and two SSE registers elsewhere). Every lane performs ordinary IEEE
// single-precision operations, one rounding per operation, so a vector loop over pixels gives
// exactly the values of the scalar loop it replaces, whatever the vector width. The loads, square
// roots, rounding and stores below use SSE2 where it is there and plain per-lane code elsewhere,
// with the same results.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnix {

using TFloat4 = float __attribute__((vector_size(16)));
using TFloat8 = float __attribute__((vector_size(32)));

// Marks a loop kernel to be built twice, for AVX2 and for the baseline, the one to run chosen
// once when the program loads. The AVX2 build has no fused multiply-add (a separate extension),
// and the project's floating-point rules forbid contracting anyway, so both give the same values.
// Elsewhere (other processors, other compilers) the baseline build alone; also under
// ThreadSanitizer, whose instrumented choosing function would run before its runtime is set up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define VARNIX_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VARNIX_AVX2_CLONES
#endif

// Eight lanes are loaded and stored through references: a function that took or returned them by
// value would have a different calling convention in the AVX2 build than in the baseline one.
inline void Load8(TFloat8& V, const float* P) { std::memcpy(&V, P, sizeof(V)); }
inline void Store8(float* P, const TFloat8& V) { std::memcpy(P, &V, sizeof(V)); }
inline void Broadcast8(TFloat8& V, float F) { V = TFloat8{F, F, F, F, F, F, F, F}; }

inline TFloat4 Load4(const float* P) {
  TFloat4 V;
  std::memcpy(&V, P, sizeof(V));
  return V;
}

inline void Store4(float* P, TFloat4 V) { std::memcpy(P, &V, sizeof(V)); }

inline TFloat4 Broadcast4(float F) { return TFloat4{F, F, F, F}; }

// Four bytes as floats (each converted exactly), read with one load and widened in registers.
inline TFloat4 LoadBytes4(const uint8_t* P) {
#if defined(__SSE2__)
  int32_t Word;
  std::memcpy(&Word, P, sizeof(Word));
  const __m128i Zero = _mm_setzero_si128();
  const __m128i Wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(Word), Zero), Zero);
  return reinterpret_cast<TFloat4>(_mm_cvtepi32_ps(Wide));
#else
  return TFloat4{static_cast<float>(P[0]), static_cast<float>(P[1]), static_cast<float>(P[2]), static_cast<float>(P[3])};
#endif
}

// The correctly rounded square root of each lane, as std::sqrt gives for a float.
inline TFloat4 Sqrt4(TFloat4 Value) {
#if defined(__SSE2__)
  return reinterpret_cast<TFloat4>(_mm_sqrt_ps(reinterpret_cast<__m128>(Value)));
#else
  return TFloat4{std::sqrt(Value[0]), std::sqrt(Value[1]), std::sqrt(Value[2]), std::sqrt(Value[3])};
#endif
}

// Rounding to the nearest integer, halves to the even neighbour, as std::nearbyint does in the
// default rounding mode, for |Value| < 2^22: adding 1.5 x 2^23 leaves no bits below the units,
// so the addition itself rounds (to even on a tie, 1.5 x 2^23 being even), and subtracting it
// again is exact. The result is the same float nearbyint would return, without a library call.
inline constexpr float RoundingShift = 12582912.0f;  // 1.5 x 2^23

inline float RoundHalfEven(float Value) { return (Value + RoundingShift) - RoundingShift; }

inline TFloat4 RoundHalfEven4(TFloat4 Value) { return (Value + Broadcast4(RoundingShift)) - Broadcast4(RoundingShift); }

// The low bytes of four rounded values, 0 <= Value < 2^22 (the value a byte pixel stores).
inline void StoreRoundedBytes4(uint8_t* P, TFloat4 Value) {
#if defined(__SSE2__)
  // The rounded values are integers, so truncating them to integers is exact; the low bytes
  // survive both packing steps unchanged.
  __m128i I = _mm_cvttps_epi32(reinterpret_cast<__m128>(RoundHalfEven4(Value)));
  I = _mm_and_si128(I, _mm_set1_epi32(0xFF));
  I = _mm_packus_epi16(_mm_packs_epi32(I, I), I);
  const int32_t Word = _mm_cvtsi128_si32(I);
  std::memcpy(P, &Word, sizeof(Word));
#else
  using TInt4 = int32_t __attribute__((vector_size(16)));
  const TInt4 I = __builtin_convertvector(RoundHalfEven4(Value), TInt4);
  for (int32_t K = 0; K < 4; ++K) P[K] = static_cast<uint8_t>(I[K]);
#endif
}

// The low 16 bits of four rounded values, 0 <= Value < 2^22 (the value a word pixel stores).
inline void StoreRoundedWords4(uint16_t* P, TFloat4 Value) {
#if defined(__SSE2__)
  // Signed packing saturates, so the low 16 bits are shifted into the signed range for it and
  // back afterwards.
  __m128i I = _mm_cvttps_epi32(reinterpret_cast<__m128>(RoundHalfEven4(Value)));
  I = _mm_sub_epi32(_mm_and_si128(I, _mm_set1_epi32(0xFFFF)), _mm_set1_epi32(0x8000));
  I = _mm_xor_si128(_mm_packs_epi32(I, I), _mm_set1_epi16(static_cast<int16_t>(0x8000)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(P), I);
#else
  using TInt4 = int32_t __attribute__((vector_size(16)));
  const TInt4 I = __builtin_convertvector(RoundHalfEven4(Value), TInt4);
  for (int32_t K = 0; K < 4; ++K) P[K] = static_cast<uint16_t>(I[K]);
#endif
}

}  // namespace varnix
