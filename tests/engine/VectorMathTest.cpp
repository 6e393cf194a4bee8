/*
 * Checks the vector math helpers against the scalar standard library. RoundHalfEven and its
 * four-lane form must equal nearbyint, the rounded byte and word stores must keep the low 8 or 16
 * bits of the rounded value, byte loads must convert exactly, and Sqrt4 must equal std::sqrt.
 * RoundingCases gives the first two tests the same inputs.
 */
#include "engine/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace varnix {
namespace {

// The values the convolution passes round: weighted sums of bytes (0 ... 256) and the scaled
// gradient magnitudes (0 ... 65535). Every integer and every half in that range, the floats
// right beside each half, and random values.
std::vector<float> RoundingCases() {
  std::vector<float> Values;
  for (int32_t I = 0; I <= 70000; ++I) {
    const float Half = static_cast<float>(I) + 0.5f;
    // The floats just below and just above each half separate a true tie rule from a cut-off that
    // is one float off.
    Values.insert(Values.end(), {static_cast<float>(I), Half, std::nextafter(Half, 0.0f), std::nextafter(Half, 1e9f)});
  }
  // The fixed seed gives the same random values on every run, so a failure can be reproduced.
  std::mt19937 Random(17);
  std::uniform_real_distribution<float> Any(0.0f, 70000.0f);
  for (int32_t I = 0; I < 200000; ++I) Values.push_back(Any(Random));
  return Values;
}

TEST(VectorMathTest, InlineRoundingIsNearbyintWithHalvesToEven) {
  const std::vector<float> Values = RoundingCases();
  for (const float V : Values) {
    const float Expected = std::nearbyint(V);
    ASSERT_EQ(RoundHalfEven(V), Expected) << V;
    float Lanes[4];
    Store4(Lanes, RoundHalfEven4(Broadcast4(V)));
    ASSERT_EQ(Lanes[3], Expected) << V;
  }
  // These pin halves to even directly: 2.5 goes down to 2 and 3.5 goes up to 4.
  EXPECT_EQ(RoundHalfEven(2.5f), 2.0f);
  EXPECT_EQ(RoundHalfEven(3.5f), 4.0f);
}

TEST(VectorMathTest, RoundedStoresKeepTheLowBitsOfTheRoundedValues) {
  const std::vector<float> Values = RoundingCases();
  // There are 70001 * 4 + 200000 = 480004 values, a multiple of 4, so every value is loaded.
  for (size_t I = 0; I + 4 <= Values.size(); I += 4) {
    const TFloat4 V = Load4(Values.data() + I);
    uint8_t Bytes[4];
    uint16_t Words[4];
    StoreRoundedBytes4(Bytes, V);
    StoreRoundedWords4(Words, V);
    for (size_t K = 0; K < 4; ++K) {
      // For example, 300.4 rounds to 300, so the byte must hold 44 (300 - 256) and the word 300.
      const int64_t Rounded = static_cast<int64_t>(std::nearbyint(Values[I + K]));
      ASSERT_EQ(Bytes[K], static_cast<uint8_t>(Rounded)) << Values[I + K];
      ASSERT_EQ(Words[K], static_cast<uint16_t>(Rounded)) << Values[I + K];
    }
  }
}

TEST(VectorMathTest, LoadsAndSquareRootsMatchTheScalarOperations) {
  uint8_t Bytes[260];
  for (int32_t I = 0; I < 260; ++I) Bytes[I] = static_cast<uint8_t>(I);
  // Loads start at every offset, and 260 bytes give every byte value 0 ... 255 at least once.
  for (int32_t I = 0; I + 4 <= 260; ++I) {
    float Lanes[4];
    Store4(Lanes, LoadBytes4(Bytes + I));
    for (int32_t K = 0; K < 4; ++K) ASSERT_EQ(Lanes[K], static_cast<float>(Bytes[I + K]));
  }
  std::mt19937 Random(5);
  std::uniform_real_distribution<float> Any(0.0f, 1e12f);
  for (int32_t I = 0; I < 100000; ++I) {
    const float V = I < 1000 ? static_cast<float>(I) : Any(Random);
    float Lanes[4];
    Store4(Lanes, Sqrt4(Broadcast4(V)));
    ASSERT_EQ(Lanes[0], std::sqrt(V)) << V;
  }
}

}  // namespace
}  // namespace varnix
