// The bundled sample photo and its markers file for tests, read with the PNG library and a
// markers parser of their own, so that no test depends on the code under test for its inputs.
// SampleBitmap.h turns them into the engine's bitmaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Types.h"

namespace varnix::testing {

// The path of a file in the samples folder ("coffee.png", "coffee.vnx").
std::string SamplePath(const std::string& Name);

// 8-bit RGBA pixels, rows top to bottom without padding, alpha as stored (255 for an opaque file).
struct TSamplePhoto {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Rgba;
};

struct TSampleMarker {
  TPoint Point;
  uint8_t Label;  // 255 object, 0 background, as the selector takes them
};

// Raise Exception naming the file when it cannot be read.
TSamplePhoto LoadPngPhoto(const std::string& FileName);
// The 16-byte header "TQWSHMRK", int32 version 1, int32 count, then 9-byte records (int32 X,
// int32 Y, type byte 0 object or 1 background), little-endian.
std::vector<TSampleMarker> LoadMarkersFile(const std::string& FileName);
// An 8-bit gray PNG, for looking at masks.
void WriteGrayPng(const std::string& FileName, int32_t Width, int32_t Height, const uint8_t* Bits, size_t RowSize);

}  // namespace varnix::testing
