// Pieces shared by the format readers and writers, and used by the command-line tool for its
// other output files; not part of the image file interface proper.
#pragma once

#include <cstdio>
#include <string>

#include "common/FileUtils.h"
#include "imageio/ImageFiles.h"

namespace varnix::imageio {

// Raises EImageFileError("<FileName>: <Reason>").
[[noreturn]] void Fail(const std::string& FileName, const std::string& Reason);

// Checks an announced image size against the limits before anything is allocated; Channels and
// SampleBytes give the decoded size. Raises EImageFileError naming the file.
void CheckImageSize(const std::string& FileName, int64_t Width, int64_t Height, int32_t Channels,
                    int32_t SampleBytes, const TImageLimits& Limits);

// Opens FileName for binary reading; raises EImageFileError ("cannot open file (reason)",
// "is a directory") when that fails.
FILE* OpenForReading(const std::string& FileName);

// Closes a FILE* on scope exit. Empty state: nullptr.
class TFileCloser {
 public:
  explicit TFileCloser(FILE* File) noexcept : FFile(File) {}
  ~TFileCloser() {
    if (FFile) std::fclose(FFile);
  }
  TFileCloser(const TFileCloser&) = delete;
  TFileCloser& operator=(const TFileCloser&) = delete;
  FILE* Get() const noexcept { return FFile; }

 private:
  FILE* FFile;
};

// Opens Out for FileName (common/FileUtils.h), raising EImageFileError ("cannot create file
// (reason)") when that fails.
void OpenOutput(TAtomicFile& Out, const std::string& FileName);
// Commits Out, raising EImageFileError ("cannot write file (reason)") when that fails.
void CommitOutput(TAtomicFile& Out, const std::string& FileName);

// The writers in two steps: the check of the layout (before anything is opened), then the
// encoding into an opened output, which the caller commits. Both raise EImageFileError.
void CheckPngLayout(const std::string& FileName, const TImage& Image);
void EncodePng(TAtomicFile& Out, const std::string& FileName, const TImage& Image, TPngCompression Compression);
void CheckJpegLayout(const std::string& FileName, const TImage& Image, int Quality);
void EncodeJpeg(TAtomicFile& Out, const std::string& FileName, const TImage& Image, int Quality);
void CheckTiffLayout(const std::string& FileName, const TImage& Image);
void EncodeTiff(TAtomicFile& Out, const std::string& FileName, const TImage& Image);

}  // namespace varnix::imageio
