// What the fuzz targets share: a check that stops the run with a message (so that libFuzzer keeps
// the input that broke a property, not only the ones that crash), a scratch folder on a memory
// file system where there is one, and a reader of the fuzzer's bytes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace varnix::fuzz {

[[noreturn]] inline void CheckFailed(const char* File, int Line, const char* Condition, const std::string& Detail) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n  %s\n", File, Line, Condition, Detail.c_str());
  std::abort();
}

#define FUZZ_CHECK(Condition, Detail)                                                   \
  do {                                                                                  \
    if (!(Condition)) ::varnix::fuzz::CheckFailed(__FILE__, __LINE__, #Condition, (Detail)); \
  } while (0)

// A private folder for the files a target writes, made once per process and removed at exit:
// under /dev/shm when it exists (no disk traffic for a million writes), else under $TMPDIR.
inline const std::string& ScratchDir() {
  static const std::string Dir = [] {
    std::string Base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string Template = Base + "/varnix-fuzz-XXXXXX";
    if (!mkdtemp(Template.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    static std::string Made = Template;
    std::atexit([] {
      const std::string Command = "rm -rf '" + Made + "'";
      if (std::system(Command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", Made.c_str());
    });
    return Template;
  }();
  return Dir;
}

// Writes Size bytes as the whole file; aborts when that fails (the machine, not the target).
inline void WriteWholeFile(const std::string& Path, const uint8_t* Data, size_t Size) {
  FILE* F = std::fopen(Path.c_str(), "wb");
  if (!F || (Size > 0 && std::fwrite(Data, 1, Size, F) != Size) || std::fclose(F) != 0) {
    std::perror(Path.c_str());
    std::abort();
  }
}

// Takes fixed-size values from the front of the fuzzer's bytes; zeros once they run out.
class TFuzzBytes {
 public:
  TFuzzBytes(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  template <typename T>
  T Take() {
    T Value{};
    const size_t N = sizeof(T) < FSize ? sizeof(T) : FSize;
    std::memcpy(&Value, FData, N);
    FData += N;
    FSize -= N;
    return Value;
  }
  bool Empty() const { return FSize == 0; }
  size_t Left() const { return FSize; }
  const uint8_t* Rest() const { return FData; }

 private:
  const uint8_t* FData;
  size_t FSize;
};

}  // namespace varnix::fuzz
