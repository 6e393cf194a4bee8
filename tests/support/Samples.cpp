/*
 * Reads the bundled test inputs without the engine's own code. A PNG photo is read through
 * libpng's simplified API as packed 8-bit RGBA, and a binary markers file through a small parser
 * of its own. A gray PNG writer lets tests inspect masks. Every failure raises Exception with the
 * file name in front.
 */
#include "support/Samples.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/Objects.h"

#ifndef VARNIX_SAMPLES_DIR
#error VARNIX_SAMPLES_DIR must name the samples folder
#endif

namespace varnix::testing {

std::string SamplePath(const std::string& Name) { return std::string(VARNIX_SAMPLES_DIR) + "/" + Name; }

TSamplePhoto LoadPngPhoto(const std::string& FileName) {
  png_image Image;
  std::memset(&Image, 0, sizeof(Image));
  // The simplified API needs a zeroed structure with its version set before the first call.
  Image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&Image, FileName.c_str())) throw Exception(FileName + ": " + Image.message);
  // Set after the header is read, so libpng converts whatever format is stored to RGBA. The row
  // stride of 0 below means tightly packed rows, matching the buffer sized by PNG_IMAGE_SIZE.
  Image.format = PNG_FORMAT_RGBA;
  TSamplePhoto Photo;
  Photo.Width = static_cast<int32_t>(Image.width);
  Photo.Height = static_cast<int32_t>(Image.height);
  Photo.Rgba.resize(PNG_IMAGE_SIZE(Image));
  if (!png_image_finish_read(&Image, nullptr, Photo.Rgba.data(), 0, nullptr))
    throw Exception(FileName + ": " + Image.message);
  return Photo;
}

std::vector<TSampleMarker> LoadMarkersFile(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw Exception(FileName + ": cannot open");
  const std::vector<uint8_t> Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // Builds a little-endian 32-bit value from four bytes at any offset, whatever the host's byte
  // order.
  auto Int = [&](size_t At) {
    return static_cast<int32_t>(uint32_t(Data[At]) | uint32_t(Data[At + 1]) << 8 | uint32_t(Data[At + 2]) << 16 |
                                uint32_t(Data[At + 3]) << 24);
  };
  if (Data.size() < 16 || std::memcmp(Data.data(), "TQWSHMRK", 8) != 0 || Int(8) != 1)
    throw Exception(FileName + ": not a markers file");
  const int32_t Count = Int(12);
  // Each record is 9 bytes after the 16-byte header, so a count of 3 needs at least 16 + 27 = 43
  // bytes. A negative count is refused before the size_t cast could make it huge.
  if (Count < 0 || Data.size() < 16 + 9 * static_cast<size_t>(Count)) throw Exception(FileName + ": truncated");
  std::vector<TSampleMarker> Markers;
  for (int32_t I = 0; I < Count; ++I) {
    const size_t At = 16 + 9 * static_cast<size_t>(I);
    if (Data[At + 8] > 1) throw Exception(FileName + ": invalid marker type");
    // Type 0 becomes label 255 and type 1 becomes label 0; any type above 1 was refused just
    // before.
    Markers.push_back({TPoint{Int(At), Int(At + 4)}, static_cast<uint8_t>(Data[At + 8] == 0 ? 255 : 0)});
  }
  return Markers;
}

void WriteGrayPng(const std::string& FileName, int32_t Width, int32_t Height, const uint8_t* Bits, size_t RowSize) {
  png_image Image;
  std::memset(&Image, 0, sizeof(Image));
  Image.version = PNG_IMAGE_VERSION;
  Image.width = static_cast<png_uint_32>(Width);
  Image.height = static_cast<png_uint_32>(Height);
  Image.format = PNG_FORMAT_GRAY;
  // RowSize is the source's stride in bytes, so bitmaps with padded rows are written without
  // copying.
  if (!png_image_write_to_file(&Image, FileName.c_str(), 0, Bits, static_cast<png_int_32>(RowSize), nullptr))
    throw Exception(FileName + ": " + Image.message);
}

}  // namespace varnix::testing
