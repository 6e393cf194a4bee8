// TIFF through libtiff. libtiff reports errors through a handler and a failed return value, not
// through longjmp, so this file is plain C++: each file gets its own handler context (libtiff's
// per-handle handlers), which keeps concurrent reads in different threads apart.
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "common/LogFile.h"
#include "imageio/ImageFileUtils.h"

namespace varnix {

namespace {

using imageio::Fail;

// The first error libtiff reported for one file.
struct TTiffContext {
  char Message[512] = {};
  bool HasError = false;
};

extern "C" int TiffErrorHandler(TIFF*, void* UserData, const char* Module, const char* Fmt, va_list Args) {
  TTiffContext* Context = static_cast<TTiffContext*>(UserData);
  if (!Context->HasError) {
    char Text[400];
    std::vsnprintf(Text, sizeof Text, Fmt, Args);
    if (Module && *Module)
      std::snprintf(Context->Message, sizeof Context->Message, "%s: %s", Module, Text);
    else
      std::snprintf(Context->Message, sizeof Context->Message, "%s", Text);
    Context->HasError = true;
  }
  return 1;  // handled: libtiff's global handler does not print it
}

extern "C" int TiffWarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Owns libtiff's open options. Empty state: null (only after a failed allocation).
class TTiffOptions {
 public:
  TTiffOptions(TTiffContext& Context, int64_t MaxAllocation) : FOptions(TIFFOpenOptionsAlloc()) {
    if (!FOptions) throw EOutOfMemory();
    TIFFOpenOptionsSetErrorHandlerExtR(FOptions, TiffErrorHandler, &Context);
    TIFFOpenOptionsSetWarningHandlerExtR(FOptions, TiffWarningHandler, &Context);
    TIFFOpenOptionsSetMaxSingleMemAlloc(FOptions, static_cast<tmsize_t>(MaxAllocation));
  }
  ~TTiffOptions() { TIFFOpenOptionsFree(FOptions); }
  TTiffOptions(const TTiffOptions&) = delete;
  TTiffOptions& operator=(const TTiffOptions&) = delete;
  TIFFOpenOptions* Get() const { return FOptions; }

 private:
  TIFFOpenOptions* FOptions;
};

// Owns an open TIFF (and through it the file descriptor). Empty state: null.
class TTiffHandle {
 public:
  explicit TTiffHandle(TIFF* Tiff) noexcept : FTiff(Tiff) {}
  ~TTiffHandle() { Close(); }
  TTiffHandle(const TTiffHandle&) = delete;
  TTiffHandle& operator=(const TTiffHandle&) = delete;
  TIFF* Get() const noexcept { return FTiff; }
  void Close() noexcept {
    if (FTiff) TIFFClose(FTiff);
    FTiff = nullptr;
  }

 private:
  TIFF* FTiff;
};

std::string TiffReason(const TTiffContext& Context, const char* Fallback) {
  return Context.HasError ? std::string(Context.Message) : std::string(Fallback);
}

// The reason of a failed write, with the system's error when there is one.
std::string TiffWriteReason(const TTiffContext& Context) {
  const int Error = errno;
  std::string Reason = TiffReason(Context, "write error");
  if (Error != 0) Reason += std::string(": ") + std::strerror(Error);
  return Reason;
}

// Whether the stored data of strip or tile Index lies in the file: the memory for its rows is
// taken only then.
bool StrileInFile(TIFF* Tiff, uint32_t Index, uint64_t FileSize) {
  const uint64_t Offset = TIFFGetStrileOffset(Tiff, Index);
  const uint64_t Bytes = TIFFGetStrileByteCount(Tiff, Index);
  return Bytes > 0 && Offset < FileSize && Bytes <= FileSize - Offset;
}

// Reads one plane of the image row by row: the whole interleaved pixels for contiguous files
// (Plane 0), one sample of every pixel for planar ones; PixelBytes is the size of a pixel in the
// plane. Before(RowsEnd) is called before rows up to RowsEnd are delivered (the caller takes
// their memory there), Store(Y, Source) with each row. Strips are decoded a row at a time, tiles
// a row of tiles at a time, so the memory follows the data actually decoded. Returns an empty
// string on success, otherwise the reason.
template <typename TBefore, typename TStore>
std::string ReadPlane(TIFF* Tiff, const TTiffContext& Context, uint16_t Plane, size_t PixelBytes, uint32_t Width,
                      uint32_t Height, uint64_t FileSize, TBefore&& Before, TStore&& Store) {
  const size_t RowBytes = PixelBytes * Width;
  if (TIFFIsTiled(Tiff)) {
    uint32_t TileWidth = 0, TileHeight = 0;
    if (!TIFFGetField(Tiff, TIFFTAG_TILEWIDTH, &TileWidth) || !TIFFGetField(Tiff, TIFFTAG_TILELENGTH, &TileHeight) ||
        TileWidth == 0 || TileHeight == 0)
      return "invalid tile size";
    const size_t TileRowBytes = PixelBytes * TileWidth;
    const size_t TileBytes = TileRowBytes * TileHeight;
    if (TileBytes / TileHeight != TileRowBytes || TileBytes > (size_t(1) << 31) ||
        TIFFTileSize64(Tiff) < static_cast<uint64_t>(TileBytes))
      return "invalid tile size";
    std::vector<uint8_t> Tile, Band;
    for (uint32_t TY = 0; TY < Height; TY += TileHeight) {
      const uint32_t Rows = TileHeight < Height - TY ? TileHeight : Height - TY;
      const uint32_t First = TIFFComputeTile(Tiff, 0, TY, 0, Plane);
      if (!StrileInFile(Tiff, First, FileSize)) return Format("tile %u is missing", First);
      Before(TY + Rows);
      if (Tile.empty()) Tile = GuardAllocation([&] { return std::vector<uint8_t>(TileBytes); });
      GuardAllocation([&] { Band.resize(static_cast<size_t>(Rows) * RowBytes); });
      for (uint32_t TX = 0; TX < Width; TX += TileWidth) {
        const uint32_t Index = TIFFComputeTile(Tiff, TX, TY, 0, Plane);
        const tmsize_t Read = TIFFReadEncodedTile(Tiff, Index, Tile.data(), static_cast<tmsize_t>(TileBytes));
        if (Read < 0) return TiffReason(Context, "cannot read a tile");
        if (static_cast<size_t>(Read) < TileBytes) return Format("tile %u is incomplete", Index);
        const uint32_t Columns = TileWidth < Width - TX ? TileWidth : Width - TX;
        for (uint32_t R = 0; R < Rows; ++R)
          std::memcpy(Band.data() + R * RowBytes + static_cast<size_t>(TX) * PixelBytes, Tile.data() + R * TileRowBytes,
                      Columns * PixelBytes);
      }
      for (uint32_t R = 0; R < Rows; ++R) Store(TY + R, Band.data() + R * RowBytes);
    }
    return {};
  }
  if (static_cast<uint64_t>(TIFFScanlineSize64(Tiff)) < RowBytes) return "invalid row size";
  std::vector<uint8_t> Row = GuardAllocation([&] { return std::vector<uint8_t>(static_cast<size_t>(TIFFScanlineSize64(Tiff))); });
  uint32_t RowsPerStrip = 0;
  TIFFGetFieldDefaulted(Tiff, TIFFTAG_ROWSPERSTRIP, &RowsPerStrip);
  if (RowsPerStrip == 0 || RowsPerStrip > Height) RowsPerStrip = Height;
  for (uint32_t Y = 0; Y < Height; ++Y) {
    if (Y % RowsPerStrip == 0) {
      const uint32_t Strip = TIFFComputeStrip(Tiff, Y, Plane);
      if (!StrileInFile(Tiff, Strip, FileSize)) return Format("strip %u is missing", Strip);
    }
    Before(Y + 1);
    if (TIFFReadScanline(Tiff, Row.data(), Y, Plane) < 0) return TiffReason(Context, "cannot read a row");
    Store(Y, Row.data());
  }
  return {};
}

// libtiff's RGBA reader of one file. Empty state: not begun.
class TTiffRgbaReader {
 public:
  TTiffRgbaReader() = default;
  ~TTiffRgbaReader() {
    if (Begun) TIFFRGBAImageEnd(&Image);
  }
  TTiffRgbaReader(const TTiffRgbaReader&) = delete;
  TTiffRgbaReader& operator=(const TTiffRgbaReader&) = delete;
  TIFFRGBAImage Image{};
  bool Begun = false;
};

// Layouts that only libtiff's RGBA interface understands (palette, subsampled YCbCr, bilevel):
// 8-bit RGB or RGBA (associated alpha), or 8-bit gray for gray photometrics. Read a strip (or a
// row of tiles) at a time, so the memory follows the data actually decoded.
TImage ReadThroughRgba(const std::string& FileName, TIFF* Tiff, const TTiffContext& Context, uint32_t Width,
                       uint32_t Height, uint16_t Photometric, uint16_t ExtraSamples, uint64_t FileSize,
                       const TImageLimits& Limits) {
  char Reason[1024] = {};
  if (!TIFFRGBAImageOK(Tiff, Reason)) Fail(FileName, Format("unsupported TIFF layout (%s)", Reason));
  imageio::CheckImageSize(FileName, Width, Height, 4, 1, Limits);
  const bool Gray = Photometric == PHOTOMETRIC_MINISBLACK || Photometric == PHOTOMETRIC_MINISWHITE;
  const bool Alpha = !Gray && ExtraSamples > 0;
  TImage Image;
  Image.AllocateRows(static_cast<int32_t>(Width), static_cast<int32_t>(Height), Gray ? icGray : icRGB, id8Bits,
                     Alpha ? iaAssociated : iaNone, Limits);
  const auto Damaged = [&](const char* Fallback) {
    Fail(FileName, Format("corrupt or truncated TIFF file (%s)", TiffReason(Context, Fallback).c_str()));
  };
  TTiffRgbaReader Reader;
  if (!TIFFRGBAImageBegin(&Reader.Image, Tiff, 1, Reason))
    Fail(FileName, Format("unsupported TIFF layout (%s)", Reason));
  Reader.Begun = true;
  Reader.Image.req_orientation = ORIENTATION_TOPLEFT;
  const bool Tiled = TIFFIsTiled(Tiff);
  uint32_t Band = 0;
  if (Tiled)
    TIFFGetField(Tiff, TIFFTAG_TILELENGTH, &Band);
  else
    TIFFGetFieldDefaulted(Tiff, TIFFTAG_ROWSPERSTRIP, &Band);
  if (Band == 0 || Band > Height) Band = Height;
  std::vector<uint32_t> Raster;
  for (uint32_t Row = 0; Row < Height; Row += Band) {
    const uint32_t Rows = Band < Height - Row ? Band : Height - Row;
    const uint32_t First = Tiled ? TIFFComputeTile(Tiff, 0, Row, 0, 0) : TIFFComputeStrip(Tiff, Row, 0);
    if (!StrileInFile(Tiff, First, FileSize))
      Fail(FileName, Format("corrupt or truncated TIFF file (%s %u is missing)", Tiled ? "tile" : "strip", First));
    Image.GrowRows(static_cast<int32_t>(Row + Rows));
    GuardAllocation([&] { Raster.resize(static_cast<size_t>(Width) * Rows); });
    Reader.Image.row_offset = static_cast<int>(Row);
    Reader.Image.col_offset = 0;
    if (!TIFFRGBAImageGet(&Reader.Image, Raster.data(), Width, Rows)) Damaged("cannot read the image");
    // libtiff reports some damaged strips and still answers success when asked to go on; its
    // error handler has seen them.
    if (Context.HasError) Damaged("cannot read the image");
    const uint32_t* P = Raster.data();
    for (uint32_t Y = Row; Y < Row + Rows; ++Y) {
      uint8_t* D = Image.Row(static_cast<int32_t>(Y));
      for (uint32_t X = 0; X < Width; ++X, ++P) {
        *D++ = static_cast<uint8_t>(TIFFGetR(*P));
        if (Gray) continue;
        *D++ = static_cast<uint8_t>(TIFFGetG(*P));
        *D++ = static_cast<uint8_t>(TIFFGetB(*P));
        if (Alpha) *D++ = static_cast<uint8_t>(TIFFGetA(*P));
      }
    }
  }
  return Image;
}

// Flips the colour samples of every pixel in place: Value → Max − Value for min-is-white gray,
// and the sign bit of a* and b* for CIELab (signed in the file, offset in the image).
void FixSamples(TImage& Image, bool InvertGray, bool SignedLab) {
  const int32_t Channels = Image.Channels();
  const size_t Pixels = static_cast<size_t>(Image.Width()) * Image.Height();
  if (InvertGray) {
    switch (Image.Depth()) {
      case id8Bits: {
        uint8_t* P = Image.Bits();
        for (size_t i = 0; i < Pixels; ++i, P += Channels) *P = static_cast<uint8_t>(255 - *P);
        break;
      }
      case id16Bits: {
        uint16_t* P = Image.Row16(0);
        for (size_t i = 0; i < Pixels; ++i, P += Channels) *P = static_cast<uint16_t>(65535 - *P);
        break;
      }
      case id32BitsFloat: {
        float* P = Image.RowFloat(0);
        for (size_t i = 0; i < Pixels; ++i, P += Channels) *P = 1.0f - *P;
        break;
      }
    }
  }
  if (SignedLab) {
    if (Image.Depth() == id8Bits) {
      uint8_t* P = Image.Bits();
      for (size_t i = 0; i < Pixels; ++i, P += Channels) {
        P[1] ^= 0x80;
        P[2] ^= 0x80;
      }
    } else if (Image.Depth() == id16Bits) {
      uint16_t* P = Image.Row16(0);
      for (size_t i = 0; i < Pixels; ++i, P += Channels) {
        P[1] ^= 0x8000;
        P[2] ^= 0x8000;
      }
    }
  }
}

}  // namespace

TImage ReadTiffFile(const std::string& FileName, const TImageLimits& Limits) {
  // Opening through our own descriptor gives the usual "cannot open" message; "m" keeps libtiff
  // from mapping the file, so a file truncated while it is read cannot fault the process.
  imageio::TFileCloser Probe(imageio::OpenForReading(FileName));
  const int Fd = dup(fileno(Probe.Get()));
  if (Fd < 0) Fail(FileName, Format("cannot open file (%s)", std::strerror(errno)));
  TTiffContext Context;
  // libtiff's own allocations (directories, compressed strips) are bounded too, at the image
  // limit but never so low that ordinary directories fail.
  TTiffOptions Options(Context, Limits.MaxBytes > (int64_t(64) << 20) ? Limits.MaxBytes : int64_t(64) << 20);
  TTiffHandle Tiff(TIFFFdOpenExt(Fd, FileName.c_str(), "rm", Options.Get()));
  if (!Tiff.Get()) {
    close(Fd);
    Fail(FileName, Format("corrupt or unsupported TIFF file (%s)", TiffReason(Context, "cannot open").c_str()));
  }
  TIFF* T = Tiff.Get();
  struct stat St;
  const uint64_t FileSize = fstat(fileno(Probe.Get()), &St) == 0 ? static_cast<uint64_t>(St.st_size) : 0;

  uint32_t Width = 0, Height = 0;
  uint16_t SamplesPerPixel = 1, BitsPerSample = 1, SampleFormat = SAMPLEFORMAT_UINT, Planar = PLANARCONFIG_CONTIG;
  uint16_t Photometric = 0, InkSet = INKSET_CMYK, ExtraCount = 0;
  uint16_t* ExtraTypes = nullptr;
  if (!TIFFGetField(T, TIFFTAG_IMAGEWIDTH, &Width) || !TIFFGetField(T, TIFFTAG_IMAGELENGTH, &Height))
    Fail(FileName, "corrupt TIFF file (no image size)");
  TIFFGetFieldDefaulted(T, TIFFTAG_SAMPLESPERPIXEL, &SamplesPerPixel);
  TIFFGetFieldDefaulted(T, TIFFTAG_BITSPERSAMPLE, &BitsPerSample);
  TIFFGetFieldDefaulted(T, TIFFTAG_SAMPLEFORMAT, &SampleFormat);
  TIFFGetFieldDefaulted(T, TIFFTAG_PLANARCONFIG, &Planar);
  TIFFGetFieldDefaulted(T, TIFFTAG_INKSET, &InkSet);
  TIFFGetFieldDefaulted(T, TIFFTAG_EXTRASAMPLES, &ExtraCount, &ExtraTypes);
  if (!TIFFGetField(T, TIFFTAG_PHOTOMETRIC, &Photometric))
    Fail(FileName, "corrupt TIFF file (no photometric interpretation)");
  imageio::CheckImageSize(FileName, Width, Height, 1, 1, Limits);

  std::vector<uint8_t> Icc;
  uint32_t IccLength = 0;
  void* IccData = nullptr;
  if (TIFFGetField(T, TIFFTAG_ICCPROFILE, &IccLength, &IccData) && IccData && IccLength > 0)
    Icc.assign(static_cast<uint8_t*>(IccData), static_cast<uint8_t*>(IccData) + IccLength);

  TImageColorSpace ColorSpace = icGray;
  bool InvertGray = false, SignedLab = false, ViaRgba = false;
  switch (Photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      ColorSpace = icGray;
      InvertGray = Photometric == PHOTOMETRIC_MINISWHITE;
      ViaRgba = BitsPerSample < 8;
      break;
    case PHOTOMETRIC_RGB:
      ColorSpace = icRGB;
      break;
    case PHOTOMETRIC_SEPARATED:
      if (InkSet != INKSET_CMYK || SamplesPerPixel < 4)
        Fail(FileName, "unsupported TIFF separation (only CMYK ink sets are read)");
      ColorSpace = icCMYK;
      break;
    case PHOTOMETRIC_CIELAB:
      ColorSpace = icLab;
      SignedLab = true;
      break;
    case PHOTOMETRIC_ICCLAB:
      ColorSpace = icLab;
      break;
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_YCBCR:
      ViaRgba = true;
      break;
    default:
      Fail(FileName, Format("unsupported TIFF photometric interpretation %u", static_cast<unsigned>(Photometric)));
  }
  if (ViaRgba) {
    const uint16_t ColorSamples = Photometric == PHOTOMETRIC_YCBCR ? 3 : 1;
    TImage Image = ReadThroughRgba(FileName, T, Context, Width, Height, Photometric,
                                   SamplesPerPixel > ColorSamples ? SamplesPerPixel - ColorSamples : 0, FileSize,
                                   Limits);
    Image.Format = ffTIFF;
    Image.Indexed = Photometric == PHOTOMETRIC_PALETTE;
    Image.IccProfile = std::move(Icc);
    return Image;
  }

  TImageDepth Depth;
  // CIELab's a* and b* are signed whatever the file says; some writers mark them so.
  const bool Integer = SampleFormat == SAMPLEFORMAT_UINT || SampleFormat == SAMPLEFORMAT_VOID ||
                       (SampleFormat == SAMPLEFORMAT_INT && Photometric == PHOTOMETRIC_CIELAB);
  if (BitsPerSample == 8 && Integer)
    Depth = id8Bits;
  else if (BitsPerSample == 16 && Integer)
    Depth = id16Bits;
  else if (BitsPerSample == 32 && SampleFormat == SAMPLEFORMAT_IEEEFP)
    Depth = id32BitsFloat;
  else
    Fail(FileName, Format("unsupported TIFF sample type (%u bits, %s)", static_cast<unsigned>(BitsPerSample),
                          SampleFormat == SAMPLEFORMAT_IEEEFP ? "float"
                          : SampleFormat == SAMPLEFORMAT_INT  ? "signed integer"
                                                              : "unsigned integer"));
  const int32_t ColorSamples = ColorChannelCount(ColorSpace);
  if (SamplesPerPixel < ColorSamples)
    Fail(FileName, Format("corrupt TIFF file (%u samples per pixel for %s)", static_cast<unsigned>(SamplesPerPixel),
                          ColorSpaceName(ColorSpace)));
  const int32_t Extra = SamplesPerPixel - ColorSamples;
  TImageAlpha Alpha = iaNone;
  if (Extra > 0) {
    // An unspecified first extra sample is taken as transparency, as image editors write it.
    const uint16_t Type = ExtraCount > 0 && ExtraTypes ? ExtraTypes[0] : EXTRASAMPLE_UNSPECIFIED;
    Alpha = Type == EXTRASAMPLE_ASSOCALPHA ? iaAssociated : iaUnassociated;
  }
  const int32_t SampleBytes = BytesPerSample(Depth);
  imageio::CheckImageSize(FileName, Width, Height, SamplesPerPixel, SampleBytes, Limits);

  TImage Image;
  Image.AllocateRows(static_cast<int32_t>(Width), static_cast<int32_t>(Height), ColorSpace, Depth, Alpha, Limits);
  Image.Format = ffTIFF;
  Image.IccProfile = std::move(Icc);
  const int32_t Kept = Image.Channels();

  std::string Problem;
  const size_t TargetPixel = static_cast<size_t>(Kept) * SampleBytes;
  const auto Grow = [&Image](uint32_t Rows) { Image.GrowRows(static_cast<int32_t>(Rows)); };
  if (Planar == PLANARCONFIG_CONTIG) {
    // Extra samples beyond the alpha are dropped while copying.
    const size_t SourcePixel = static_cast<size_t>(SamplesPerPixel) * SampleBytes;
    Problem = ReadPlane(T, Context, 0, SourcePixel, Width, Height, FileSize, Grow, [&](uint32_t Y, const uint8_t* S) {
      uint8_t* D = Image.Row(static_cast<int32_t>(Y));
      if (SourcePixel == TargetPixel) {
        std::memcpy(D, S, Image.RowSize());
        return;
      }
      for (uint32_t X = 0; X < Width; ++X, D += TargetPixel, S += SourcePixel) std::memcpy(D, S, TargetPixel);
    });
  } else {
    // The rows exist once the first plane is read; the other planes fill them in.
    const auto Exist = [](uint32_t) {};
    for (int32_t C = 0; C < Kept && Problem.empty(); ++C) {
      const auto Store = [&](uint32_t Y, const uint8_t* S) {
        uint8_t* D = Image.Row(static_cast<int32_t>(Y)) + static_cast<size_t>(C) * SampleBytes;
        for (uint32_t X = 0; X < Width; ++X, D += TargetPixel, S += SampleBytes) std::memcpy(D, S, SampleBytes);
      };
      Problem = C == 0 ? ReadPlane(T, Context, 0, SampleBytes, Width, Height, FileSize, Grow, Store)
                       : ReadPlane(T, Context, static_cast<uint16_t>(C), SampleBytes, Width, Height, FileSize, Exist, Store);
    }
  }
  if (!Problem.empty()) Fail(FileName, "corrupt or truncated TIFF file (" + Problem + ")");
  FixSamples(Image, InvertGray, SignedLab);
  return Image;
}

namespace imageio {

void CheckTiffLayout(const std::string& FileName, const TImage& Image) {
  if (Image.Width() <= 0 || Image.Height() <= 0) Fail(FileName, "cannot write an empty image");
}

void EncodeTiff(TAtomicFile& Out, const std::string& FileName, const TImage& Image) {
  uint16_t Photometric = PHOTOMETRIC_MINISBLACK;
  switch (Image.ColorSpace()) {
    case icGray:
      Photometric = PHOTOMETRIC_MINISBLACK;
      break;
    case icRGB:
      Photometric = PHOTOMETRIC_RGB;
      break;
    case icCMYK:
      Photometric = PHOTOMETRIC_SEPARATED;
      break;
    case icLab:
      Photometric = PHOTOMETRIC_CIELAB;
      break;
  }
  const int32_t SampleBytes = Image.BytesPerSample();

  const int Fd = dup(Out.Descriptor());
  if (Fd < 0) Fail(FileName, Format("cannot create file (%s)", std::strerror(errno)));
  TTiffContext Context;
  TTiffOptions Options(Context, int64_t(1) << 31);
  // Classic TIFF addresses 4 GB; larger images go out as BigTIFF.
  const bool Big = Image.ByteSize() > (size_t(3) << 30);
  TTiffHandle Tiff(TIFFFdOpenExt(Fd, FileName.c_str(), Big ? "w8" : "w", Options.Get()));
  if (!Tiff.Get()) {
    close(Fd);
    Fail(FileName, Format("cannot write TIFF file (%s)", TiffReason(Context, "cannot open").c_str()));
  }
  TIFF* T = Tiff.Get();
  TIFFSetField(T, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(Image.Width()));
  TIFFSetField(T, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(Image.Height()));
  TIFFSetField(T, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(Image.Channels()));
  TIFFSetField(T, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(SampleBytes * 8));
  TIFFSetField(T, TIFFTAG_SAMPLEFORMAT, Image.Depth() == id32BitsFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(T, TIFFTAG_PHOTOMETRIC, Photometric);
  if (Image.ColorSpace() == icCMYK) TIFFSetField(T, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(T, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(T, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(T, TIFFTAG_PREDICTOR, Image.Depth() == id32BitsFloat ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
  if (Image.HasAlpha()) {
    const uint16_t Type = Image.Alpha() == iaAssociated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(T, TIFFTAG_EXTRASAMPLES, 1, &Type);
  }
  if (!Image.IccProfile.empty())
    TIFFSetField(T, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(Image.IccProfile.size()), Image.IccProfile.data());
  TIFFSetField(T, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(T, 0));

  // libtiff's predictor works in the buffer it is given, so every row goes through a copy; the
  // copy is also where CIELab's a* and b* become signed again.
  const bool SignedLab = Image.ColorSpace() == icLab && Image.Depth() != id32BitsFloat;
  const int32_t Channels = Image.Channels();
  std::vector<uint8_t> Row(Image.RowSize());
  errno = 0;
  for (int32_t Y = 0; Y < Image.Height(); ++Y) {
    std::memcpy(Row.data(), Image.Row(Y), Row.size());
    if (SignedLab) {
      for (int32_t X = 0; X < Image.Width(); ++X) {
        if (Image.Depth() == id8Bits) {
          Row[static_cast<size_t>(X) * Channels + 1] ^= 0x80;
          Row[static_cast<size_t>(X) * Channels + 2] ^= 0x80;
        } else {
          uint16_t* P = reinterpret_cast<uint16_t*>(Row.data()) + static_cast<size_t>(X) * Channels;
          P[1] ^= 0x8000;
          P[2] ^= 0x8000;
        }
      }
    }
    if (TIFFWriteScanline(T, Row.data(), static_cast<uint32_t>(Y), 0) < 0)
      Fail(FileName, "cannot write TIFF file (" + TiffWriteReason(Context) + ")");
  }
  if (!TIFFFlush(T) || Context.HasError) Fail(FileName, "cannot write TIFF file (" + TiffWriteReason(Context) + ")");
  Tiff.Close();
}

}  // namespace imageio

void WriteTiffFile(const std::string& FileName, const TImage& Image) {
  imageio::CheckTiffLayout(FileName, Image);
  TAtomicFile Out;
  imageio::OpenOutput(Out, FileName);
  imageio::EncodeTiff(Out, FileName, Image);
  imageio::CommitOutput(Out, FileName);
}

}  // namespace varnix
