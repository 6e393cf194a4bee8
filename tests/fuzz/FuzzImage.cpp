// The image readers, through the entry the host and the command-line tool use (ReadImageFile on a
// file). An image that reads has a positive size within the limits and a buffer of exactly that
// size (every byte is read, so a shorter buffer is an AddressSanitizer report), and it keeps the
// format the file's first bytes name. A small PNG or TIFF image written back in its own format
// reads back with the same samples.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "imageio/ImageFiles.h"

using namespace varnix;

namespace {

// Lower than the product's limits, so that an image that really decodes to its full size stays
// well inside the fuzzer's memory limit.
TImageLimits FuzzLimits() {
  TImageLimits L;
  L.MaxPixels = int64_t(1) << 24;
  L.MaxBytes = int64_t(1) << 28;
  return L;
}

uint32_t Checksum(const TImage& Image) {
  uint32_t Sum = 0;
  const uint8_t* P = Image.Bits();
  for (size_t I = 0, N = Image.ByteSize(); I < N; ++I) Sum = Sum * 31 + P[I];
  return Sum;
}

std::string Layout(const TImage& Image) {
  return Image.Describe() + (Image.Alpha() == iaAssociated ? " (associated)" : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string File = fuzz::ScratchDir() + "/input";
  fuzz::WriteWholeFile(File, Data, Size);
  const TImageLimits Limits = FuzzLimits();
  TImage Image;
  TImageFileFormat Format;
  try {
    Format = DetectImageFormat(File);
    Image = ReadImageFile(File, Limits);
  } catch (const EImageFileError& E) {
    const std::string Message = E.Message();
    FUZZ_CHECK(Message.rfind(File + ": ", 0) == 0, "the message does not start with the file name: " + Message);
    return 0;
  }
  FUZZ_CHECK(Image.Width() > 0 && Image.Height() > 0 && Image.Width() <= Limits.MaxDimension &&
                 Image.Height() <= Limits.MaxDimension &&
                 int64_t(Image.Width()) * Image.Height() <= Limits.MaxPixels &&
                 int64_t(Image.ByteSize()) <= Limits.MaxBytes,
             "an image of " + Image.Describe() + " read within the limits");
  FUZZ_CHECK(Image.Bits() != nullptr, "an image without pixel memory");
  FUZZ_CHECK(Image.Format == Format, "the image's format is not the one its first bytes name");
  const uint32_t Sum = Checksum(Image);

  // The round trip, for the formats that store every sample exactly.
  if (Format == ffJPEG || int64_t(Image.Width()) * Image.Height() > 65536) return 0;
  const std::string Copy = fuzz::ScratchDir() + (Format == ffPNG ? "/copy.png" : "/copy.tif");
  WriteImageFile(Copy, Image);
  const TImage Again = ReadImageFile(Copy, Limits);
  FUZZ_CHECK(Layout(Again) == Layout(Image), "written as " + Layout(Image) + ", read back as " + Layout(Again));
  FUZZ_CHECK(Checksum(Again) == Sum, "the samples of " + Layout(Image) + " changed when written and read back");
  FUZZ_CHECK(Again.IccProfile == Image.IccProfile, "the ICC profile changed when written and read back");
  return 0;
}
