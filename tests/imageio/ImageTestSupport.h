// Shared helpers of the image file tests: a scratch folder and patterned images.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "imageio/ImageFiles.h"
#include "support/TestFiles.h"

namespace varnix::testing {

// A scratch folder for each test, with whole-file helpers.
class TScratchDir : public ::testing::Test {
 protected:
  std::string Path(const std::string& Name) const { return Scratch / Name; }
  static std::string ReadAll(const std::string& File) { return ReadFile(File); }
  static void WriteAll(const std::string& File, const std::string& Data) { WriteFile(File, Data); }
  // The names in the folder, sorted, each followed by a space.
  std::string Listing() const {
    std::string Result;
    for (const std::string& Name : ListFolder(Dir)) Result += Name + " ";
    return Result;
  }
  TTempDir Scratch;
  const std::string Dir = Scratch.Path();
};

// An image whose every sample differs from its neighbours in a way that catches swapped channels,
// rows or bytes. Float samples lie in 0..1.
inline TImage PatternImage(int32_t Width, int32_t Height, TImageColorSpace Space, TImageDepth Depth, TImageAlpha Alpha) {
  TImage Image;
  Image.Allocate(Width, Height, Space, Depth, Alpha);
  const size_t Samples = Image.ByteSize() / Image.BytesPerSample();
  for (size_t i = 0; i < Samples; ++i) {
    const uint32_t H = static_cast<uint32_t>(i * 2654435761u) ^ static_cast<uint32_t>(i >> 3);
    switch (Depth) {
      case id8Bits:
        Image.Bits()[i] = static_cast<uint8_t>(H >> 13);
        break;
      case id16Bits:
        Image.Row16(0)[i] = static_cast<uint16_t>(H >> 7);
        break;
      case id32BitsFloat:
        Image.RowFloat(0)[i] = static_cast<float>(H % 100003) / 100003.0f;
        break;
    }
  }
  return Image;
}

inline std::string Bytes(const TImage& Image) {
  return std::string(reinterpret_cast<const char*>(Image.Bits()), Image.ByteSize());
}

}  // namespace varnix::testing
