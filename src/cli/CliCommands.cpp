// The commands of varnix-cli and the program's entry point.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "cli/BatchRunner.h"
#include "cli/CliArguments.h"
#include "cli/CliDocument.h"
#include "cli/CliSegmenter.h"
#include "cli/ServeProtocol.h"
#include "common/FileUtils.h"
#include "common/LogFile.h"
#include "engine/MemoryHints.h"
#include "imageio/ImageConversion.h"
#include "platform/os/BundleInfo.h"
#include "settings/VerInfo.h"

namespace varnix {

namespace {

// Passed to WarnAboutMarkers as its warning sink in segment and serve, so warnings go to standard
// error and stay out of the "wrote" lines and JSON replies on standard output.
void WarnOnStderr(const std::string& Message) { std::fprintf(stderr, "varnix-cli: warning: %s\n", Message.c_str()); }

// The steady clock is not moved by changes to the wall clock, so the difference is a true
// duration, returned as fractional milliseconds.
double MillisecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}

// An output with the name the user gave it by ("--cutout", "\"out\"").
using TOutputs = std::vector<std::pair<std::string, std::string>>;
// An input with the words for it in a message ("the input file", "the served image").
using TInputs = std::vector<std::pair<std::string, std::string>>;

// Checks before a run starts that no output names an input or another output (EUsageError) and
// that every output can be written (Exception with the reason the writer would meet).
void CheckOutputs(const TOutputs& Outputs, const TInputs& Inputs, const std::string& Command) {
  // An empty input name is skipped, as when segment has only --marker options or markers reads
  // JSON from standard input; a name counts as an input if it is literally equal or
  // SameExistingFile says it is the same file.
  for (const auto& [Option, File] : Outputs)
    for (const auto& [Input, Words] : Inputs)
      if (!Input.empty() && (File == Input || SameExistingFile(File, Input)))
        throw EUsageError(Option + " would overwrite " + Words + " '" + File + "'", Command);
  // Each pair of outputs is compared once (i < j), so for outputs A, B, C the pairs are AB, AC and
  // BC; the message shows the first output's file name.
  for (size_t i = 0; i < Outputs.size(); ++i)
    for (size_t j = i + 1; j < Outputs.size(); ++j)
      if (SameOutputFile(Outputs[i].second, Outputs[j].second))
        throw EUsageError(Outputs[i].first + " and " + Outputs[j].first + " name the same file '" + Outputs[i].second +
                              "'",
                          Command);
  // Runs only after both naming checks, so a clash is reported as a usage error before any
  // file-system reason.
  for (const auto& [Option, File] : Outputs)
    if (const int Error = CheckOutputPath(File))
      throw Exception(Format("%s: cannot create file (%s)", File.c_str(), std::strerror(Error)));
}

// Creates Dir and its missing parents.
void CreateFolders(const std::string& Dir) {
  // MakeFolders puts into Failed the path it could not create, so the message names that folder,
  // not necessarily Dir itself.
  std::string Failed;
  if (const int Error = MakeFolders(Dir, 0777, &Failed)) {
    // ENOTDIR is reported separately, with its own message, instead of through strerror.
    if (Error == ENOTDIR) throw Exception(Failed + ": is not a folder");
    throw Exception(Format("%s: cannot create the folder (%s)", Failed.c_str(), std::strerror(Error)));
  }
}

// The markers of a markers file (if any) followed by those of the command line.
std::vector<TCliMarker> CollectMarkers(const std::string& File, const std::vector<TMarkerSpec>& Extra) {
  std::vector<TCliMarker> Markers;
  if (!File.empty()) {
    for (const TMarkerSpec& M : ReadMarkersFile(File)) Markers.push_back(ToCliMarker(M));
    // An empty markers file is an error only when no --marker options add markers.
    if (Markers.empty() && Extra.empty()) throw Exception(File + ": the markers file holds no markers");
  }
  for (const TMarkerSpec& M : Extra) Markers.push_back(ToCliMarker(M));
  return Markers;
}

int RunSegment(const TSegmentOptions& O) {
  // Both the image and the markers file are given as "the input file"; an empty Markers name is
  // skipped by CheckOutputs.
  CheckOutputs(O.Outputs(), {{O.Image, "the input file"}, {O.Markers, "the input file"}}, "segment");

  TCliDocument Document;
  LoadDocument(O.Image, Document);
  const std::vector<TCliMarker> Markers = CollectMarkers(O.Markers, O.Extra);
  WarnAboutMarkers(Markers, Document.Bitmap.Width(), Document.Bitmap.Height(), WarnOnStderr);
  // Relies on the parser keeping AntiAliasing between 0 and AntiAliasingMethodCount - 1, which
  // matches the engine's enumeration order.
  const TGaussianAntiAliasingMethod Method = static_cast<TGaussianAntiAliasingMethod>(O.AntiAliasing);

  TCliSegmenter Segmenter(&Document.Bitmap);
  // Preprocess comes before Select; Select returns the time of the selection run, which the
  // summary line prints.
  Segmenter.Preprocess();
  TGrayscaleBitmap Selection;
  TPointList Edges;
  const double Milliseconds = Segmenter.Select(Markers, Method, Selection, Edges);

  // Each output is announced only after its writer returns, so a failed write leaves no "wrote"
  // line for that file.
  auto Wrote = [](const std::string& File) { std::printf("wrote %s\n", File.c_str()); };
  WriteMask(O.Out, Selection);
  Wrote(O.Out);
  if (!O.Cutout.empty()) {
    WriteCutout(O.Cutout, Document.Rgba, Selection);
    Wrote(O.Cutout);
  }
  if (!O.Overlay.empty()) {
    WriteOverlay(O.Overlay, Document.Rgba, Selection, Markers);
    Wrote(O.Overlay);
  }
  // The gradient is taken from the segmenter's manager after Preprocess and Select, and each dump
  // reads one of its bitmaps.
  InterfacePtr<ISelectionGradient> Gradient = Segmenter.Manager()->GetGradient();
  if (!O.Gradient.empty()) {
    WriteWordBitmap(O.Gradient, *Gradient->GetGradient());
    Wrote(O.Gradient);
  }
  if (!O.XGradient.empty()) {
    WriteWordBitmap(O.XGradient, *Gradient->GetXGradient());
    Wrote(O.XGradient);
  }
  if (!O.YGradient.empty()) {
    WriteWordBitmap(O.YGradient, *Gradient->GetYGradient());
    Wrote(O.YGradient);
  }
  if (!O.Regions.empty()) {
    WriteRegions(O.Regions, Segmenter.RegionBitmap());
    Wrote(O.Regions);
  }
  if (!O.Graph.empty()) {
    WriteGraph(O.Graph, Segmenter.Regions());
    Wrote(O.Graph);
  }
  // The hard mask, boundary and edge mask come from a separate Intermediates call with the same
  // markers and method, made only when one of these three dumps is asked for.
  if (O.NeedsIntermediates()) {
    TGrayscaleBitmap Hard, EdgeMask;
    TPointList Boundary;
    Segmenter.Intermediates(Markers, Method, Hard, Boundary, EdgeMask);
    if (!O.Hard.empty()) {
      WriteMask(O.Hard, Hard);
      Wrote(O.Hard);
    }
    if (!O.Boundary.empty()) {
      WriteBoundary(O.Boundary, Boundary);
      Wrote(O.Boundary);
    }
    if (!O.EdgeMask.empty()) {
      WriteMask(O.EdgeMask, EdgeMask);
      Wrote(O.EdgeMask);
    }
  }
  if (!O.Edges.empty()) {
    WriteEdges(O.Edges, Edges);
    Wrote(O.Edges);
  }
  // Sizes and counts are cast to int to match the %d conversions.
  std::printf("%s: %d x %d, %d markers, %d regions, selection run %.1f ms (%s)\n", O.Image.c_str(),
              static_cast<int>(Selection.Width()), static_cast<int>(Selection.Height()),
              static_cast<int>(Markers.size()), static_cast<int>(Segmenter.Regions().RegionCount()), Milliseconds,
              AntiAliasingName(O.AntiAliasing));
  return 0;
}

// Writes one answer line; false when standard output is gone (the script went away).
bool Answer(const std::string& Line) {
  std::fputs(Line.c_str(), stdout);
  std::fputc('\n', stdout);
  // With SIGPIPE ignored, a reader that has closed the pipe shows up here as a failed flush or a
  // set error flag instead of ending the process.
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

// The image is loaded and preprocessed once; after that, every request line reuses the same
// segmenter.
int RunServe(const TServeOptions& O) {
  TCliDocument Document;
  LoadDocument(O.Image, Document);
  TCliSegmenter Segmenter(&Document.Bitmap);
  const auto Start = std::chrono::steady_clock::now();
  Segmenter.Preprocess();
  const double Preprocessing = MillisecondsSince(Start);
  const int32_t Width = Document.Bitmap.Width(), Height = Document.Bitmap.Height();
  std::fprintf(stderr, "varnix-cli: serving %s (%d x %d); one JSON request per line\n", O.Image.c_str(),
               static_cast<int>(Width), static_cast<int>(Height));
  // The ready line is sent before any request is read; if it cannot be written, the session ends
  // with an exception.
  if (!Answer(ServeReady(Width, Height, Preprocessing))) throw Exception("cannot write to standard output");

  std::string Line;
  while (std::getline(std::cin, Line)) {
    // Lines made only of spaces, tabs and carriage returns get no reply at all.
    if (Line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string Reply;
    TServeRequest Request;
    std::string Error;
    // The failure reply carries Request.Id, taken from the request object after the parse attempt.
    if (!ParseServeRequest(Line, Request, Error)) {
      Reply = ServeFailure(Error, Request.Id);
    } else {
      // A failure in one request becomes a failure reply for that request, and the loop goes on to
      // the next line.
      try {
        // The options are named as JSON keys in quotes, because that is how a serve request names
        // its outputs.
        TOutputs Outputs = {{"\"out\"", Request.Out}};
        if (!Request.Cutout.empty()) Outputs.emplace_back("\"cutout\"", Request.Cutout);
        if (!Request.Overlay.empty()) Outputs.emplace_back("\"overlay\"", Request.Overlay);
        // The session keeps the image in memory, so nothing else would stop a request from
        // replacing the photo on disk.
        CheckOutputs(Outputs, {{O.Image, "the served image"}}, "serve");
        std::vector<TCliMarker> Markers;
        for (const TMarkerSpec& M : Request.Markers) Markers.push_back(ToCliMarker(M));
        WarnAboutMarkers(Markers, Width, Height, WarnOnStderr);
        // A negative AntiAliasing in the request means the command-line method is used.
        const int Method = Request.AntiAliasing >= 0 ? Request.AntiAliasing : O.AntiAliasing;
        TGrayscaleBitmap Selection;
        TPointList Edges;
        const double Milliseconds =
            Segmenter.Select(Markers, static_cast<TGaussianAntiAliasingMethod>(Method), Selection, Edges);
        WriteMask(Request.Out, Selection);
        if (!Request.Cutout.empty()) WriteCutout(Request.Cutout, Document.Rgba, Selection);
        if (!Request.Overlay.empty()) WriteOverlay(Request.Overlay, Document.Rgba, Selection, Markers);
        Reply = ServeSuccess(Request, Milliseconds);
      } catch (const std::exception& E) {
        Reply = ServeFailure(E.what(), Request.Id);
      }
    }
    // Only a failed answer ends the session early; otherwise it runs until standard input ends.
    if (!Answer(Reply)) throw Exception("cannot write to standard output");
  }
  return 0;
}

int RunBatchCommand(const TBatchOptions& O) {
  TOutputs Folders = {{"--out-dir", O.OutDir}};
  if (!O.CutoutDir.empty()) Folders.emplace_back("--cutout-dir", O.CutoutDir);
  if (!O.OverlayDir.empty()) Folders.emplace_back("--overlay-dir", O.OverlayDir);
  // Folder names are checked pair by pair, as CheckOutputs does for files, before anything is
  // planned.
  for (size_t i = 0; i < Folders.size(); ++i)
    for (size_t j = i + 1; j < Folders.size(); ++j)
      if (SameOutputFile(Folders[i].second, Folders[j].second))
        throw EUsageError(Folders[i].first + " and " + Folders[j].first + " name the same folder '" +
                              Folders[i].second + "'",
                          "batch");
  // The folders are made only once there is something to write, but whether they can be is
  // known now.
  for (const auto& [Option, Dir] : Folders)
    if (const int Error = CheckOutputFolder(Dir))
      throw Exception(Format("%s: cannot write files into this folder (%s)", Dir.c_str(), std::strerror(Error)));

  // The plan splits the inputs into jobs, skipped entries and problems, and each job carries its
  // own output paths in the given folders.
  const TBatchPlan Plan = PlanBatch(O.Inputs, {O.OutDir, O.CutoutDir, O.OverlayDir});
  TLineReporter Lines(stdout, stderr);
  TProgressBarReporter Bar(stdout, stderr);
  // The progress bar is used only when standard output is a terminal; piped or redirected output
  // gets plain lines.
  TBatchReporter& Reporter = isatty(fileno(stdout)) ? static_cast<TBatchReporter&>(Bar) : Lines;
  for (const std::string& Skipped : Plan.Skipped) Reporter.Note(Skipped);
  // Exits with 1 only when there are neither jobs nor problems; when there are problems but no
  // jobs, RunBatch still runs so it can report them.
  if (Plan.Jobs.empty() && Plan.Problems.empty()) {
    std::fprintf(stderr, "varnix-cli: batch: no images with a markers file beside them were found\n");
    return 1;
  }
  for (const std::string& Problem : Plan.Problems) Reporter.Note(Problem);

  // hardware_concurrency may return 0, so the thread count is at least 1; for example, --jobs 0 on
  // a machine that reports 8 gives 8 threads.
  const int Threads = O.Jobs > 0 ? O.Jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const TGaussianAntiAliasingMethod Method = static_cast<TGaussianAntiAliasingMethod>(O.AntiAliasing);
  // Called for each job, with every call building its own document and segmenter; the folders are
  // created only after the selection has succeeded, so a job that fails before writing creates no
  // folder.
  auto Work = [&O, Method](const TBatchJob& Job, const std::function<void(const std::string&)>& Warn) {
    TCliDocument Document;
    LoadDocument(Job.Image, Document);
    const std::vector<TCliMarker> Markers = LoadMarkers(Job.Markers);
    WarnAboutMarkers(Markers, Document.Bitmap.Width(), Document.Bitmap.Height(), Warn);
    TCliSegmenter Segmenter(&Document.Bitmap);
    Segmenter.Preprocess();
    TGrayscaleBitmap Selection;
    TPointList Edges;
    Segmenter.Select(Markers, Method, Selection, Edges);
    CreateFolders(O.OutDir);
    WriteMask(Job.Output, Selection);
    if (!Job.Cutout.empty()) {
      CreateFolders(O.CutoutDir);
      WriteCutout(Job.Cutout, Document.Rgba, Selection);
    }
    if (!Job.Overlay.empty()) {
      CreateFolders(O.OverlayDir);
      WriteOverlay(Job.Overlay, Document.Rgba, Selection, Markers);
    }
  };
  // The plan's problem count is passed in with the jobs; the exit code is 1 as soon as the result
  // reports any failed job.
  const TBatchResult Result =
      RunBatch(Plan.Jobs, Threads, Work, Reporter, static_cast<int>(Plan.Problems.size()));
  return Result.Failed == 0 ? 0 : 1;
}

std::string ReadWholeStream(std::istream& In) {
  // Reads up to end of stream without skipping whitespace, so the text reaches the JSON parser
  // unchanged.
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

int RunMarkers(const TMarkersOptions& O) {
  // Without --from-json, the markers file is printed as one JSON object per marker.
  if (O.FromJson.empty()) {
    for (const TMarkerSpec& M : ReadMarkersFile(O.File)) std::printf("%s\n", MarkerJson(M).c_str());
    return 0;
  }
  const bool FromStdin = O.FromJson == "-";
  // For standard input the input name is empty, so CheckOutputs skips it and only checks that the
  // markers file can be written.
  CheckOutputs({{"the markers file", O.File}}, {{FromStdin ? std::string() : O.FromJson, "the JSON file"}}, "markers");
  std::string Text;
  if (FromStdin) {
    Text = ReadWholeStream(std::cin);
  } else {
    // Opened in binary mode so the bytes reach the parser without newline translation.
    std::ifstream In(O.FromJson, std::ios::binary);
    if (!In) throw Exception(Format("%s: cannot open file (%s)", O.FromJson.c_str(), std::strerror(errno)));
    Text = ReadWholeStream(In);
  }
  std::vector<TMarkerSpec> Markers;
  std::string Error;
  if (!ParseMarkersJson(Text, Markers, Error))
    throw Exception((FromStdin ? std::string("standard input") : O.FromJson) + ": " + Error);
  WriteMarkersFile(O.File, Markers);
  std::printf("wrote %s (%d markers)\n", O.File.c_str(), static_cast<int>(Markers.size()));
  return 0;
}

int RunBeforeAfter(const TBeforeAfterOptions& O) {
  CheckOutputs({{"--out", O.Out}}, {{O.Image, "the input file"}, {O.Cutout, "the input file"}}, "before-after");
  // Both pictures are converted to 8-bit RGBA before BeforeAfter combines them; Height 0 is passed
  // through unchanged.
  const TImage Photo = ConvertToRGBA8(ReadImageFile(O.Image));
  const TImage Cutout = ConvertToRGBA8(ReadImageFile(O.Cutout));
  WritePngFile(O.Out, BeforeAfter(Photo, Cutout, O.Height));
  std::printf("wrote %s\n", O.Out.c_str());
  return 0;
}

int ShowVersion() {
  // The version lives in the plug-in bundle built beside the program, unless VARNIX_BUNDLE names
  // another.
  const char* Bundle = std::getenv("VARNIX_BUNDLE");
  // An empty VARNIX_BUNDLE counts as unset.
  if (!Bundle || !*Bundle) SetBundlePath(ProgramFolder() + "/Varnix.plugin");
  std::printf("%s\n", VersionLine("varnix-cli").c_str());
  return 0;
}

}  // namespace

int RunCli(const std::vector<std::string>& Args) {
  try {
    const TCliArguments A = ParseArguments(Args);
    // Installed only after parsing succeeds, so a usage error is reported before it takes effect.
    InstallQuietExceptionTrace();
    // Starts at 1, so a command value that matches no case gives a failure exit code.
    int Code = 1;
    switch (A.Command) {
      case ccHelp:
        std::fputs(HelpText(A.HelpTopic).c_str(), stdout);
        Code = 0;
        break;
      case ccVersion:
        Code = ShowVersion();
        break;
      case ccSegment:
        Code = RunSegment(A.Segment);
        break;
      case ccServe:
        Code = RunServe(A.Serve);
        break;
      case ccBatch:
        Code = RunBatchCommand(A.Batch);
        break;
      case ccMarkers:
        Code = RunMarkers(A.Markers);
        break;
      case ccBeforeAfter:
        Code = RunBeforeAfter(A.BeforeAfter);
        break;
    }
    // What was printed must have arrived: a full disk or a closed pipe is a failure too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      // The check applies to every command, help and version included, and a failed write turns an
      // exit code of 0 into 1.
      std::fprintf(stderr, "varnix-cli: error: cannot write to standard output (%s)\n", std::strerror(errno));
      return 1;
    }
    return Code;
  } catch (const EUsageError& E) {
    // Flushes standard output first, so anything already printed comes before the message on
    // standard error.
    std::fflush(stdout);
    std::fprintf(stderr, "varnix-cli: %s\n", E.Message().c_str());
    // With a command, the hint is "Try 'varnix-cli segment --help'."; without one, it is "Try
    // 'varnix-cli --help'.".
    std::fprintf(stderr, "Try 'varnix-cli %s--help'.\n", E.Command.empty() ? "" : (E.Command + " ").c_str());
    // Usage errors exit with 2, while errors caught by the std::exception handler exit with 1.
    return 2;
  } catch (const std::exception& E) {
    std::fflush(stdout);
    std::fprintf(stderr, "varnix-cli: error: %s\n", E.what());
    return 1;
  }
}

}  // namespace varnix

int main(int argc, char** argv) {
  // A reader that goes away (a closed pipe) is reported as a failed write, not a silent death.
  signal(SIGPIPE, SIG_IGN);
  // Every selection run allocates and frees document-sized bitmaps; keep them for reuse.
  varnix::RetainFreedMemory();
  // argv[0], the program name, is left out, because ParseArguments expects only the arguments that
  // follow it.
  const std::vector<std::string> Args(argv + 1, argv + argc);
  return varnix::RunCli(Args);
}
