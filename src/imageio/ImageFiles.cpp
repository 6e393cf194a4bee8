/*
 * Implements the shared pieces of the image layer: enum counts and names, size checks against
 * TImageLimits, file opening and committing with messages that start with the file name, TImage's
 * move and memory, and the dispatch to the format readers and writers. A reader calls AllocateRows
 * with the announced layout, which checks the size but takes no memory, then GrowRows as decoded
 * rows arrive; Allocate does both at once with zeroed memory. Reading picks the format by the
 * file's first bytes and writing by the extension, with WriteImageFileTo checking the layout
 * before encoding into an output the caller opened.
 */
#include "imageio/ImageFiles.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/FileUtils.h"
#include "common/LogFile.h"
#include "imageio/ImageFileUtils.h"

namespace varnix {

int32_t ColorChannelCount(TImageColorSpace ColorSpace) {
  switch (ColorSpace) {
    case icGray:
      return 1;
    case icRGB:
    case icLab:
      return 3;
    case icCMYK:
      return 4;
  }
  // Reached only for a value outside the enumerators; the result stays defined.
  return 1;
}

int32_t BytesPerSample(TImageDepth Depth) {
  switch (Depth) {
    case id8Bits:
      return 1;
    case id16Bits:
      return 2;
    case id32BitsFloat:
      return 4;
  }
  return 1;
}

const char* ColorSpaceName(TImageColorSpace ColorSpace) {
  switch (ColorSpace) {
    case icGray:
      return "gray";
    case icRGB:
      return "RGB";
    case icCMYK:
      return "CMYK";
    case icLab:
      return "Lab";
  }
  // Same fallback for names: "?" for a value outside the enumerators.
  return "?";
}

const char* DepthName(TImageDepth Depth) {
  switch (Depth) {
    case id8Bits:
      return "8-bit";
    case id16Bits:
      return "16-bit";
    case id32BitsFloat:
      return "32-bit float";
  }
  return "?";
}

namespace imageio {

void Fail(const std::string& FileName, const std::string& Reason) {
  // For example "photo.png: file is empty".
  throw EImageFileError(FileName + ": " + Reason);
}

namespace {

// The reason why a size is refused, empty when it is acceptable.
std::string SizeProblem(int64_t Width, int64_t Height, int32_t Channels, int32_t SampleBytes,
                        const TImageLimits& Limits) {
  // Non-positive sizes are refused before any product is formed.
  if (Width <= 0 || Height <= 0)
    return Format("image size %lld x %lld is empty", static_cast<long long>(Width), static_cast<long long>(Height));
  if (Width > Limits.MaxDimension || Height > Limits.MaxDimension)
    return Format("image size %lld x %lld exceeds the limit of %d pixels per side", static_cast<long long>(Width),
                  static_cast<long long>(Height), static_cast<int>(Limits.MaxDimension));
  // Both factors are at most MaxDimension (< 2^31), so the products below cannot overflow.
  const int64_t Pixels = Width * Height;
  if (Pixels > Limits.MaxPixels)
    return Format("image size %lld x %lld exceeds the limit of %lld pixels", static_cast<long long>(Width),
                  static_cast<long long>(Height), static_cast<long long>(Limits.MaxPixels));
  // Dividing MaxBytes rather than multiplying Pixels keeps the test free of overflow. With the
  // defaults, 30000 x 30000 8-bit RGBA has a divisor of 4, so 900,000,000 pixels is not above
  // 900,000,000 and passes; at 16 bits the divisor is 8, the bound drops to 450,000,000, and the
  // size is refused.
  if (Pixels > Limits.MaxBytes / (static_cast<int64_t>(Channels) * SampleBytes))
    return Format("image size %lld x %lld with %d channels of %d bytes exceeds the limit of %lld bytes",
                  static_cast<long long>(Width), static_cast<long long>(Height), static_cast<int>(Channels),
                  static_cast<int>(SampleBytes), static_cast<long long>(Limits.MaxBytes));
  return {};
}

}  // namespace

void CheckImageSize(const std::string& FileName, int64_t Width, int64_t Height, int32_t Channels,
                    int32_t SampleBytes, const TImageLimits& Limits) {
  const std::string Problem = SizeProblem(Width, Height, Channels, SampleBytes, Limits);
  if (!Problem.empty()) Fail(FileName, Problem);
}

FILE* OpenForReading(const std::string& FileName) {
  struct stat St;
  // A directory gets its own message rather than a later read error; a failing stat is not an
  // error here, since fopen reports it.
  if (stat(FileName.c_str(), &St) == 0 && S_ISDIR(St.st_mode)) Fail(FileName, "is a directory");
  FILE* File = std::fopen(FileName.c_str(), "rb");
  if (!File) Fail(FileName, Format("cannot open file (%s)", std::strerror(errno)));
  return File;
}

void OpenOutput(TAtomicFile& Out, const std::string& FileName) {
  // Open and Commit give zero on success, otherwise an error number for strerror.
  if (const int Error = Out.Open(FileName)) Fail(FileName, Format("cannot create file (%s)", std::strerror(Error)));
}

void CommitOutput(TAtomicFile& Out, const std::string& FileName) {
  if (const int Error = Out.Commit()) Fail(FileName, Format("cannot write file (%s)", std::strerror(Error)));
}

}  // namespace imageio

void TImage::TFreeBits::operator()(uint8_t* P) const noexcept { std::free(P); }

// The members start at their defaults, so the assignment can fill them in.
TImage::TImage(TImage&& Other) noexcept { *this = std::move(Other); }

TImage& TImage::operator=(TImage&& Other) noexcept {
  // Guards against self-move, which would otherwise empty the image.
  if (this != &Other) {
    IccProfile = std::move(Other.IccProfile);
    Indexed = Other.Indexed;
    Format = Other.Format;
    // exchange leaves the source 0 x 0 with no rows; colour space, depth and alpha are copied and
    // stay in the source.
    FWidth = std::exchange(Other.FWidth, 0);
    FHeight = std::exchange(Other.FHeight, 0);
    FColorSpace = Other.FColorSpace;
    FDepth = Other.FDepth;
    FAlpha = Other.FAlpha;
    FRowsAvailable = std::exchange(Other.FRowsAvailable, 0);
    FBits = std::move(Other.FBits);
  }
  return *this;
}

void TImage::AllocateRows(int32_t Width, int32_t Height, TImageColorSpace ColorSpace, TImageDepth Depth,
                          TImageAlpha Alpha, const TImageLimits& Limits) {
  // The check comes before any member changes, so a refused layout leaves the image as it was.
  const int32_t Channels = ColorChannelCount(ColorSpace) + (Alpha != iaNone ? 1 : 0);
  const std::string Problem = imageio::SizeProblem(Width, Height, Channels, varnix::BytesPerSample(Depth), Limits);
  if (!Problem.empty()) throw EImageFileError(Problem);
  // Any old pixels go; no row is available until GrowRows.
  FBits.reset();
  FRowsAvailable = 0;
  FWidth = Width;
  FHeight = Height;
  FColorSpace = ColorSpace;
  FDepth = Depth;
  FAlpha = Alpha;
}

void TImage::GrowRows(int32_t Rows) {
  // Requests past the height are clamped, and rows already available return early, so the memory
  // never shrinks.
  if (Rows > FHeight) Rows = FHeight;
  if (Rows <= FRowsAvailable) return;
  // At least half as many again, so that a row-by-row reader copies each byte a few times at most
  // (realloc mostly moves pages rather than bytes at these sizes).
  int64_t Target = std::max<int64_t>(Rows, int64_t(FRowsAvailable) + FRowsAvailable / 2);
  Target = std::min<int64_t>(Target, FHeight);
  const size_t Old = RowSize() * static_cast<size_t>(FRowsAvailable);
  const size_t New = RowSize() * static_cast<size_t>(Target);
  // On the first growth FBits is null and realloc acts as malloc; when it fails the old block is
  // untouched and still owned by FBits.
  void* P = std::realloc(FBits.get(), New);
  if (!P) throw EOutOfMemory();
  (void)FBits.release();
  FBits.reset(static_cast<uint8_t*>(P));
  // Only the new tail is zeroed, because realloc keeps the earlier rows' contents.
  std::memset(FBits.get() + Old, 0, New - Old);
  FRowsAvailable = static_cast<int32_t>(Target);
}

void TImage::Allocate(int32_t Width, int32_t Height, TImageColorSpace ColorSpace, TImageDepth Depth,
                      TImageAlpha Alpha, const TImageLimits& Limits) {
  AllocateRows(Width, Height, ColorSpace, Depth, Alpha, Limits);
  void* P = std::calloc(RowSize(), static_cast<size_t>(Height));
  if (!P) {
    // FBits is already null from AllocateRows, so zeroing the size gives back an empty image.
    FWidth = FHeight = 0;
    throw EOutOfMemory();
  }
  FBits.reset(static_cast<uint8_t*>(P));
  FRowsAvailable = Height;
}

std::string TImage::Describe() const {
  std::string Mode = ColorSpaceName(FColorSpace);
  // For example "1200 x 800 RGB + alpha 16-bit".
  if (FAlpha == iaUnassociated) Mode += " + alpha";
  if (FAlpha == iaAssociated) Mode += " + premultiplied alpha";
  return varnix::Format("%d x %d %s %s", static_cast<int>(FWidth), static_cast<int>(FHeight), Mode.c_str(), DepthName(FDepth));
}

TImageFileFormat DetectImageFormat(const std::string& FileName) {
  imageio::TFileCloser File(imageio::OpenForReading(FileName));
  // N counts the bytes actually read, and each test below first checks that enough were read, so
  // short files are compared safely.
  unsigned char Magic[8] = {};
  const size_t N = std::fread(Magic, 1, sizeof Magic, File.Get());
  // ferror tells a read failure apart from a file shorter than eight bytes.
  if (std::ferror(File.Get())) imageio::Fail(FileName, Format("cannot read file (%s)", std::strerror(errno)));
  if (N == 0) imageio::Fail(FileName, "file is empty");
  static const unsigned char Png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The eight-byte PNG signature.
  if (N >= 8 && std::memcmp(Magic, Png, 8) == 0) return ffPNG;
  // The JPEG start-of-image marker followed by the first byte of the next marker.
  if (N >= 3 && Magic[0] == 0xFF && Magic[1] == 0xD8 && Magic[2] == 0xFF) return ffJPEG;
  // Classic TIFF (42) and BigTIFF (43), both byte orders.
  if (N >= 4 && ((Magic[0] == 'I' && Magic[1] == 'I' && (Magic[2] == 42 || Magic[2] == 43) && Magic[3] == 0) ||
                 (Magic[0] == 'M' && Magic[1] == 'M' && Magic[2] == 0 && (Magic[3] == 42 || Magic[3] == 43))))
    return ffTIFF;
  // Fail never returns, so no value is needed after it.
  imageio::Fail(FileName, "not a PNG, JPEG or TIFF file");
}

TImage ReadImageFile(const std::string& FileName, const TImageLimits& Limits) {
  switch (DetectImageFormat(FileName)) {
    case ffPNG:
      return ReadPngFile(FileName, Limits);
    case ffJPEG:
      return ReadJpegFile(FileName, Limits);
    case ffTIFF:
      return ReadTiffFile(FileName, Limits);
  }
  // Reached only if DetectImageFormat gave a value outside the enumerators.
  imageio::Fail(FileName, "not a PNG, JPEG or TIFF file");
}

namespace {

enum TWriteFormat { wfPNG, wfJPEG, wfTIFF };

// The format FileName's extension asks for; raises EImageFileError for any other extension.
TWriteFormat FormatByExtension(const std::string& FileName) {
  const size_t Dot = FileName.find_last_of('.');
  const size_t Slash = FileName.find_last_of('/');
  std::string Ext;
  // The dot counts only after the last slash, so "dir.v2/photo" has no extension and is refused.
  if (Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash)) Ext = FileName.substr(Dot + 1);
  // The unsigned char cast keeps tolower defined for bytes above 127; "Photo.JPG" then gives
  // "jpg".
  for (char& C : Ext) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  if (Ext == "png") return wfPNG;
  if (Ext == "jpg" || Ext == "jpeg") return wfJPEG;
  if (Ext == "tif" || Ext == "tiff") return wfTIFF;
  imageio::Fail(FileName, "unknown image file extension (use .png, .jpg, .jpeg, .tif or .tiff)");
}

constexpr int DefaultJpegQuality = 95;

}  // namespace

void WriteImageFile(const std::string& FileName, const TImage& Image) {
  // No return is needed after the switch: any other extension already raised in FormatByExtension.
  switch (FormatByExtension(FileName)) {
    case wfPNG:
      return WritePngFile(FileName, Image);
    case wfJPEG:
      return WriteJpegFile(FileName, Image, DefaultJpegQuality);
    case wfTIFF:
      return WriteTiffFile(FileName, Image);
  }
}

// Each layout check runs before encoding, so an image the format cannot store raises before any
// bytes go into Out.
void WriteImageFileTo(TAtomicFile& Out, const std::string& FileName, const TImage& Image) {
  switch (FormatByExtension(FileName)) {
    case wfPNG:
      imageio::CheckPngLayout(FileName, Image);
      // PNGs written this way always use the default compression.
      return imageio::EncodePng(Out, FileName, Image, pcDefault);
    case wfJPEG:
      imageio::CheckJpegLayout(FileName, Image, DefaultJpegQuality);
      return imageio::EncodeJpeg(Out, FileName, Image, DefaultJpegQuality);
    case wfTIFF:
      imageio::CheckTiffLayout(FileName, Image);
      return imageio::EncodeTiff(Out, FileName, Image);
  }
}

}  // namespace varnix
