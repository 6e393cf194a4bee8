// The round trip of "varnix-cli serve" on a 12-megapixel photo (a 4000 x 3000 enlargement of the
// bundled sample), as a script sees it: from writing a request line until the answer line has
// arrived, by which time the mask file is complete on disk. The program is started once and
// preprocesses once; each iteration is one request with all the sample's markers (scaled), for
// the anti-aliasing method and mask format the arguments name.
//
//   bench_cli [benchmark options]
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/BenchImage.h"
#include "common/Numbers.h"
#include "imageio/ImageFiles.h"

namespace varnix::bench {
namespace {

constexpr int32_t Width = 4000, Height = 3000;

// One varnix-cli serve process with pipes to its standard input and output.
class TServeSession {
 public:
  TServeSession() {
    FDir = std::filesystem::temp_directory_path() / ("varnix-serve-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(FDir);
    WritePhoto(FDir + "/photo.png");
    FMarkers = MarkersJson();

    int In[2], Out[2];
    if (pipe(In) != 0 || pipe(Out) != 0) throw std::runtime_error("pipe failed");
    FChild = fork();
    if (FChild == 0) {
      dup2(In[0], 0);
      dup2(Out[1], 1);
      close(In[1]);
      close(Out[0]);
      const std::string Photo = FDir + "/photo.png";
      execl(VARNIX_CLI_PATH, "varnix-cli", "serve", Photo.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(In[0]);
    close(Out[1]);
    FRequests = fdopen(In[1], "w");
    FAnswers = fdopen(Out[0], "r");
    const std::string Ready = ReadLine();
    if (Ready.rfind("{\"ready\":true", 0) != 0) throw std::runtime_error("serve did not start: " + Ready);
    std::fprintf(stderr, "serve: %s\n", Ready.c_str());
  }

  ~TServeSession() {
    std::fclose(FRequests);  // end of input ends the session
    std::fclose(FAnswers);
    waitpid(FChild, nullptr, 0);
    std::filesystem::remove_all(FDir);
  }

  // One request; answers the answer line.
  std::string Request(const std::string& Method, const std::string& MaskName) {
    const std::string Line =
        "{\"markers\": " + FMarkers + ", \"aa\": \"" + Method + "\", \"out\": \"" + FDir + "/" + MaskName + "\"}\n";
    std::fputs(Line.c_str(), FRequests);
    std::fflush(FRequests);
    return ReadLine();
  }

 private:
  static void WritePhoto(const std::string& FileName) {
    TOwned<TColorBitmap> Large = ScaleBilinear(*LoadRgbPng(std::string(VARNIX_SAMPLE_DIR) + "/coffee.png"), Width, Height);
    TImage Image;
    Image.Allocate(Width, Height, icRGB, id8Bits, iaNone);
    for (int32_t Y = 0; Y < Height; ++Y)
      for (int32_t X = 0; X < Width; ++X) {
        const TColorPixel P = Large->GetPixel(X, Y);
        uint8_t* D = Image.Row(Y) + 3 * X;
        D[0] = P.R;
        D[1] = P.G;
        D[2] = P.B;
      }
    WritePngFile(FileName, Image, pcFast);
  }

  static std::string MarkersJson() {
    std::string Json = "[";
    for (const TBenchMarker& M : LoadMarkers(std::string(VARNIX_SAMPLE_DIR) + "/coffee.vnx")) {
      if (Json.size() > 1) Json += ", ";
      Json += "[" + std::to_string(MulDiv(M.Point.X, Width, 600)) + ", " + std::to_string(MulDiv(M.Point.Y, Height, 400)) +
              ", " + (M.Label == 255 ? "0" : "1") + "]";
    }
    return Json + "]";
  }

  std::string ReadLine() {
    char Buffer[4096];
    if (!std::fgets(Buffer, sizeof Buffer, FAnswers)) throw std::runtime_error("serve ended");
    std::string Line = Buffer;
    while (!Line.empty() && Line.back() == '\n') Line.pop_back();
    return Line;
  }

  std::string FDir;
  std::string FMarkers;
  pid_t FChild = -1;
  FILE* FRequests = nullptr;
  FILE* FAnswers = nullptr;
};

TServeSession& Session() {
  static std::unique_ptr<TServeSession> S = std::make_unique<TServeSession>();
  return *S;
}

void ServeRoundTrip(benchmark::State& State, const std::string& Method, const std::string& MaskName) {
  TServeSession& S = Session();
  double RunMs = 0;
  for (auto _ : State) {
    const std::string Answer = S.Request(Method, MaskName);
    if (Answer.rfind("{\"ok\":true", 0) != 0) {
      State.SkipWithError(Answer.c_str());
      break;
    }
    // The answer's "ms" is the selection run alone; the rest of the round trip is the protocol
    // and writing the file.
    const size_t At = Answer.rfind("\"ms\":");
    if (At != std::string::npos) RunMs += std::atof(Answer.c_str() + At + 5);
  }
  State.counters["megapixels"] = Width * Height / 1e6;
  State.counters["run_ms"] = benchmark::Counter(RunMs, benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(ServeRoundTrip, none_png, std::string("none"), std::string("mask.png"))
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(ServeRoundTrip, none_pgm, std::string("none"), std::string("mask.pgm"))
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(ServeRoundTrip, soft_png, std::string("soft"), std::string("mask.png"))
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace varnix::bench

BENCHMARK_MAIN();
