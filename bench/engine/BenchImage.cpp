/*
 * Reads and writes 8-bit RGB PNG files through libpng's simplified png_image interface, resamples
 * a colour bitmap bilinearly, and parses the binary markers file. Each loader reads the whole
 * input before it builds its result and throws Exception, with the file name in the message, on
 * failure. The PNG functions pack pixels as three bytes per pixel, with rows stored tightly one
 * after another.
 */
#include "BenchImage.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace varnix::bench {

TOwned<TColorBitmap> LoadRgbPng(const std::string& FileName) {
  png_image Image;
  std::memset(&Image, 0, sizeof(Image));
  Image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&Image, FileName.c_str())) throw Exception(FileName + ": " + Image.message);
  // The format must be set between begin and finish. libpng then converts grey, palette or alpha
  // input to three bytes per pixel.
  Image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> Pixels(PNG_IMAGE_SIZE(Image));
  if (!png_image_finish_read(&Image, nullptr, Pixels.data(), 0, nullptr)) throw Exception(FileName + ": " + Image.message);
  TOwned<TColorBitmap> B(NewObject<TColorBitmap>());
  B->Resize(static_cast<int32_t>(Image.width), static_cast<int32_t>(Image.height));
  for (int32_t Y = 0; Y < B->Height(); ++Y)
    for (int32_t X = 0; X < B->Width(); ++X) {
      // For example, pixel (2, 1) of a 600-wide image starts at byte (1 * 600 + 2) * 3 = 1806.
      const uint8_t* P = &Pixels[(static_cast<size_t>(Y) * Image.width + X) * 3];
      B->SetPixel(X, Y, TColorPixel{P[0], P[1], P[2], 255});  // opaque: premultiplying changes nothing
    }
  return B;
}

// Alpha is dropped. Only R, G and B reach the file.
void SaveRgbPng(const std::string& FileName, const TColorBitmap& Bitmap) {
  png_image Image;
  std::memset(&Image, 0, sizeof(Image));
  Image.version = PNG_IMAGE_VERSION;
  Image.width = static_cast<png_uint_32>(Bitmap.Width());
  Image.height = static_cast<png_uint_32>(Bitmap.Height());
  Image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> Pixels(PNG_IMAGE_SIZE(Image));
  for (int32_t Y = 0; Y < Bitmap.Height(); ++Y)
    for (int32_t X = 0; X < Bitmap.Width(); ++X) {
      const TColorPixel P = Bitmap.GetPixel(X, Y);
      uint8_t* D = &Pixels[(static_cast<size_t>(Y) * Image.width + X) * 3];
      D[0] = P.R;
      D[1] = P.G;
      D[2] = P.B;
    }
  // A row stride of 0 tells libpng that rows are packed with no padding.
  if (!png_image_write_to_file(&Image, FileName.c_str(), 0, Pixels.data(), 0, nullptr))
    throw Exception(FileName + ": " + Image.message);
}

TOwned<TColorBitmap> ScaleBilinear(const TColorBitmap& Source, int32_t Width, int32_t Height) {
  TOwned<TColorBitmap> B(NewObject<TColorBitmap>());
  B->Resize(Width, Height);
  // For example, enlarging 600 to 4000 gives SX = 0.15 source pixels per output pixel.
  const double SX = static_cast<double>(Source.Width()) / Width, SY = static_cast<double>(Source.Height()) / Height;
  for (int32_t Y = 0; Y < Height; ++Y) {
    // Maps output pixel centres onto source centres. With SY = 0.1333, row 0 gives -0.433, which
    // is clamped to 0, so edge rows never read outside the source.
    const double FY = std::clamp((Y + 0.5) * SY - 0.5, 0.0, Source.Height() - 1.0);
    // On the last source row Y1 equals Y0, so that row is repeated rather than read past.
    const int32_t Y0 = static_cast<int32_t>(FY), Y1 = std::min(Y0 + 1, Source.Height() - 1);
    const double TY = FY - Y0;
    for (int32_t X = 0; X < Width; ++X) {
      const double FX = std::clamp((X + 0.5) * SX - 0.5, 0.0, Source.Width() - 1.0);
      const int32_t X0 = static_cast<int32_t>(FX), X1 = std::min(X0 + 1, Source.Width() - 1);
      const double TX = FX - X0;
      const uint8_t* P00 = reinterpret_cast<const uint8_t*>(Source.Address(X0, Y0));
      const uint8_t* P10 = reinterpret_cast<const uint8_t*>(Source.Address(X1, Y0));
      const uint8_t* P01 = reinterpret_cast<const uint8_t*>(Source.Address(X0, Y1));
      const uint8_t* P11 = reinterpret_cast<const uint8_t*>(Source.Address(X1, Y1));
      uint8_t* D = reinterpret_cast<uint8_t*>(B->Address(X, Y));
      // All four bytes, alpha included, are interpolated. A weighted mean of bytes stays within
      // 0..255.
      for (int32_t C = 0; C < 4; ++C) {
        const double Top = P00[C] + (P10[C] - P00[C]) * TX;
        const double Bottom = P01[C] + (P11[C] - P01[C]) * TX;
        D[C] = static_cast<uint8_t>(std::lround(Top + (Bottom - Top) * TY));
      }
    }
  }
  return B;
}

std::vector<TBenchMarker> LoadMarkers(const std::string& FileName) {
  FILE* F = std::fopen(FileName.c_str(), "rb");
  if (!F) throw Exception(FileName + ": cannot open");
  std::vector<uint8_t> Data;
  uint8_t Buffer[4096];
  for (size_t N; (N = std::fread(Buffer, 1, sizeof(Buffer), F)) > 0;) Data.insert(Data.end(), Buffer, Buffer + N);
  std::fclose(F);
  // Reads a little-endian int32 at byte offset At.
  auto Int = [&](size_t At) {
    return static_cast<int32_t>(uint32_t(Data[At]) | uint32_t(Data[At + 1]) << 8 | uint32_t(Data[At + 2]) << 16 |
                                uint32_t(Data[At + 3]) << 24);
  };
  if (Data.size() < 16 || std::memcmp(Data.data(), "TQWSHMRK", 8) != 0 || Int(8) != 1)
    throw Exception(FileName + ": not a markers file");
  const int32_t Count = Int(12);
  // Each record is 9 bytes, so 10 markers need at least 16 + 90 = 106 bytes. Bytes beyond that are
  // ignored.
  if (Count < 0 || Data.size() < 16 + 9 * static_cast<size_t>(Count)) throw Exception(FileName + ": truncated");
  std::vector<TBenchMarker> Markers;
  for (int32_t I = 0; I < Count; ++I) {
    const size_t At = 16 + 9 * static_cast<size_t>(I);
    if (Data[At + 8] > 1) throw Exception(FileName + ": invalid marker type");
    // File type 0 (object) becomes label 255, and type 1 (background) becomes label 0.
    Markers.push_back({TPoint{Int(At), Int(At + 4)}, static_cast<uint8_t>(Data[At + 8] == 0 ? 255 : 0)});
  }
  return Markers;
}

}  // namespace varnix::bench
