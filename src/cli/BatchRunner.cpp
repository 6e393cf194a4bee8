/*
 * Turns the inputs of a batch into jobs and runs them. PlanBatch expands folders, pairs each image
 * with its markers file and output paths, and refuses jobs whose outputs collide with each other
 * or with an input file. RunBatch hands the jobs to several threads, which take the next index
 * from one shared atomic counter. Every reporter call and every result counter update happens
 * under one mutex, so a reporter sees one call at a time. The two reporters print per-job results
 * and a closing summary, either as plain lines or as a progress bar redrawn in place.
 */
#include "cli/BatchRunner.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <system_error>
#include <thread>

namespace varnix {

namespace {

// The lowercased text after the last dot of the last path component. It is empty when there is no
// dot, when the dot lies in a folder part, or when the name starts with it: with no slash, Slash +
// 1 wraps to 0, so ".hidden" gives "". For example, "in/Photo.JPG" gives "jpg".
std::string Extension(const std::string& Path) {
  const size_t Slash = Path.find_last_of('/');
  const size_t Dot = Path.find_last_of('.');
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash) || Dot == Slash + 1) return {};
  std::string Ext = Path.substr(Dot + 1);
  for (char& C : Ext) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Ext;
}

// Uses the same rule as Extension, so "a.b/c" and ".hidden" come back unchanged, and "x.tar.gz"
// gives "x.tar".
std::string WithoutExtension(const std::string& Path) {
  const size_t Slash = Path.find_last_of('/');
  const size_t Dot = Path.find_last_of('.');
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash) || Dot == Slash + 1) return Path;
  return Path.substr(0, Dot);
}

// A path that ends in a slash gives an empty name.
std::string BaseName(const std::string& Path) {
  const size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Judged by the name only; the content is not examined.
bool IsImageName(const std::string& Name) {
  const std::string Ext = Extension(Name);
  return Ext == "png" || Ext == "jpg" || Ext == "jpeg" || Ext == "tif" || Ext == "tiff";
}

// stat follows symbolic links, so a link to a regular file counts as a file.
bool IsFile(const std::string& Path) {
  struct stat St;
  return stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

// An empty Dir gives the bare name. A trailing slash is not doubled.
std::string JoinPath(const std::string& Dir, const std::string& Name) {
  if (Dir.empty()) return Name;
  return Dir.back() == '/' ? Dir + Name : Dir + "/" + Name;
}

// The outputs a job writes, each with the word for its kind.
std::vector<std::pair<std::string, const std::string*>> Outputs(const TBatchJob& Job) {
  // The mask always comes first. The pointers point into Job, so the result must not outlive it or
  // survive its move.
  std::vector<std::pair<std::string, const std::string*>> Result = {{"mask", &Job.Output}};
  if (!Job.Cutout.empty()) Result.emplace_back("cut-out", &Job.Cutout);
  if (!Job.Overlay.empty()) Result.emplace_back("overlay", &Job.Overlay);
  return Result;
}

double MillisecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}

}  // namespace

// For example, "in/a.jpg" gives "in/a.vnx", and "in/a" with no extension also gives "in/a.vnx".
std::string MarkersFileFor(const std::string& Image) { return WithoutExtension(Image) + ".vnx"; }

TBatchPlan PlanBatch(const std::vector<std::string>& Inputs, const TBatchFolders& Folders) {
  TBatchPlan Plan;
  // Keyed by the path text as built. The value reads like "mask of in/a.jpg" and is quoted in the
  // clash message.
  std::map<std::string, std::string> OutputOwner;  // output file → image that writes it
  // The images and markers files of every job considered, also of those refused below.
  std::map<std::pair<dev_t, ino_t>, std::string> InputFiles;  // file identity → its name
  // Compares files by device and inode, so two spellings or hard links of one file match. It fails
  // for a path that does not exist yet, such as an output not yet written.
  auto Identity = [](const std::string& Path, std::pair<dev_t, ino_t>& Id) {
    struct stat St;
    if (stat(Path.c_str(), &St) != 0) return false;
    Id = {St.st_dev, St.st_ino};
    return true;
  };
  auto AddJob = [&](const std::string& Image) {
    TBatchJob Job;
    Job.Image = Image;
    Job.Markers = MarkersFileFor(Image);
    // "in/a.jpg" and "in/a.png" both give "a.png"; the clash check below refuses whichever comes
    // second.
    const std::string Name = BaseName(WithoutExtension(Image)) + ".png";
    Job.Output = JoinPath(Folders.Masks, Name);
    if (!Folders.Cutouts.empty()) Job.Cutout = JoinPath(Folders.Cutouts, Name);
    if (!Folders.Overlays.empty()) Job.Overlay = JoinPath(Folders.Overlays, Name);
    // Recorded before the clash check, so the inputs of a refused job are still protected from
    // being overwritten by others.
    for (const std::string* Path : {&Job.Image, &Job.Markers}) {
      std::pair<dev_t, ino_t> Id;
      if (Identity(*Path, Id)) InputFiles.emplace(Id, *Path);
    }
    // This pass only checks. A refused job claims none of its outputs; claiming happens on the
    // next line, only once all outputs are free.
    for (const auto& [Kind, Output] : Outputs(Job)) {
      const auto Owner = OutputOwner.find(*Output);
      if (Owner != OutputOwner.end()) {
        // For example: "in/a.png: its mask out/a.png would replace the mask of in/a.jpg".
        Plan.Problems.push_back(Image + ": its " + Kind + " " + *Output + " would replace the " + Owner->second);
        return;
      }
    }
    for (const auto& [Kind, Output] : Outputs(Job)) OutputOwner.emplace(*Output, Kind + " of " + Image);
    Plan.Jobs.push_back(std::move(Job));
  };
  for (const std::string& Input : Inputs) {
    struct stat St;
    // stat follows links; an input that cannot be stat'ed becomes a problem and the loop goes on.
    if (stat(Input.c_str(), &St) != 0) {
      Plan.Problems.push_back(Input + ": no such file or folder");
      continue;
    }
    if (S_ISDIR(St.st_mode)) {
      std::vector<std::string> Names;
      if (DIR* D = opendir(Input.c_str())) {
        // "." and ".." are folders, so IsFile drops them. Markers files are left out here, so they
        // are neither jobs nor skipped entries.
        while (dirent* E = readdir(D)) {
          const std::string Name = E->d_name;
          if (Extension(Name) != "vnx" && IsFile(JoinPath(Input, Name))) Names.push_back(Name);
        }
        closedir(D);
      } else {
        Plan.Problems.push_back(Input + ": cannot read the folder");
        continue;
      }
      // readdir gives no order, so sorting by byte order makes the jobs and skip messages
      // repeatable.
      std::sort(Names.begin(), Names.end());
      for (const std::string& Name : Names) {
        const std::string File = JoinPath(Input, Name);
        // The markers file is looked up beside the file, in the same folder.
        const bool HasMarkers = IsFile(MarkersFileFor(File));
        if (!IsImageName(Name)) {
          // Other files are none of the batch's business, unless markers say they were meant.
          if (HasMarkers)
            Plan.Skipped.push_back(File + ": skipped: not a PNG, JPEG or TIFF image (its markers file is " +
                                   MarkersFileFor(File) + ")");
        } else if (HasMarkers) {
          // An image with a markers file becomes a job; clashes may still refuse it inside AddJob.
          AddJob(File);
        } else {
          // Skipped rather than a problem, so it does not count as a failure.
          Plan.Skipped.push_back(File + ": skipped: no markers file " + MarkersFileFor(File));
        }
      }
    } else if (!IsFile(MarkersFileFor(Input))) {
      // A file named directly needs its markers file; this is a problem, not a skip. Its extension
      // is not checked.
      Plan.Problems.push_back(Input + ": no markers file " + MarkersFileFor(Input));
    } else {
      AddJob(Input);
    }
  }

  // An output must never replace an input: with --out-dir naming the folder of the photos,
  // photo.png would otherwise be overwritten by its own mask (or by the mask of photo.jpg beside
  // it).
  std::vector<TBatchJob> Kept;
  // Runs after every job is known, because an output may coincide with an input of a job added
  // later.
  for (TBatchJob& Job : Plan.Jobs) {
    std::string Problem;
    for (const auto& [Kind, Output] : Outputs(Job)) {
      std::pair<dev_t, ino_t> Id;
      // Only outputs that already exist can match, since Identity fails for the rest.
      const auto Input = Identity(*Output, Id) ? InputFiles.find(Id) : InputFiles.end();
      // Only the first colliding output of a job is reported, but any one of them refuses the job.
      if (Input != InputFiles.end() && Problem.empty())
        Problem = Job.Image + ": its " + Kind + " " + *Output + " would overwrite the input file " + Input->second;
    }
    if (!Problem.empty())
      Plan.Problems.push_back(Problem);
    else
      Kept.push_back(std::move(Job));
  }
  // Refused jobs are dropped, and the kept ones stay in plan order.
  Plan.Jobs = std::move(Kept);
  return Plan;
}

// rfind at position 0 is a starts-with test. For example, "a.jpg: corrupt" for image "a.jpg" gives
// "corrupt", while "b.jpg: corrupt" stays as it is.
std::string WithoutImagePrefix(const std::string& Message, const std::string& Image) {
  const std::string Prefix = Image + ": ";
  return Message.rfind(Prefix, 0) == 0 ? Message.substr(Prefix.size()) : Message;
}

// ---- reporters ----

void TLineReporter::Finished(const TBatchJob& Job, bool Succeeded, const std::string& Message, double Milliseconds) {
  // Successes go to FOut with the time rounded to whole milliseconds; failures go to FErr.
  if (Succeeded)
    std::fprintf(FOut, "%s -> %s (%.0f ms)\n", Job.Image.c_str(), Job.Output.c_str(), Milliseconds);
  else
    std::fprintf(FErr, "%s: failed: %s\n", Job.Image.c_str(), WithoutImagePrefix(Message, Job.Image).c_str());
  // Both streams are flushed, so lines keep their order when both lead to the same place.
  std::fflush(FOut);
  std::fflush(FErr);
}

void TLineReporter::Note(const std::string& Message) {
  std::fprintf(FErr, "%s\n", Message.c_str());
  std::fflush(FErr);
}

// The total is Succeeded + Failed, and Failed includes the plan's failures that RunBatch adds.
void TLineReporter::End(int Succeeded, int Failed, double Seconds) {
  std::fprintf(FOut, "batch: %d of %d images segmented, %d failed (%.1f s)\n", Succeeded, Succeeded + Failed, Failed,
               Seconds);
  std::fflush(FOut);
}

void TProgressBarReporter::ClearLine() {
  // A carriage return followed by erase-to-end-of-line wipes the bar. Nothing happens before
  // Begin, since nothing was drawn.
  if (FStarted) std::fputs("\r\033[K", FTerminal);
}

void TProgressBarReporter::Draw() {
  if (!FStarted) return;
  constexpr int Width = 30;
  // Integer division: 7 done of 20 gives 7 * 30 / 20 = 10 '#' and 20 '.'. A total of 0 gives an
  // all-dot bar.
  const int Filled = FTotal > 0 ? FDone * Width / FTotal : 0;
  std::string Bar(static_cast<size_t>(Filled), '#');
  Bar.append(static_cast<size_t>(Width - Filled), '.');
  ClearLine();
  std::fprintf(FTerminal, "[%s] %d/%d", Bar.c_str(), FDone, FTotal);
  if (FFailed > 0) std::fprintf(FTerminal, ", %d failed", FFailed);
  if (!FCurrent.empty()) std::fprintf(FTerminal, "  %s", FCurrent.c_str());
  std::fflush(FTerminal);
}

void TProgressBarReporter::Begin(int Total) {
  FStarted = true;
  FTotal = Total;
  Draw();
}

// The bar shows only the most recently started job.
void TProgressBarReporter::Started(const TBatchJob& Job) {
  FCurrent = BaseName(Job.Image);
  Draw();
}

void TProgressBarReporter::Finished(const TBatchJob& Job, bool Succeeded, const std::string& Message, double) {
  ++FDone;
  if (!Succeeded) {
    ++FFailed;
    // The bar is erased and the terminal stream flushed before writing to FErr, so the failure
    // line starts at column 0 even when both streams reach the same terminal.
    ClearLine();
    std::fflush(FTerminal);
    std::fprintf(FErr, "%s: failed: %s\n", Job.Image.c_str(), WithoutImagePrefix(Message, Job.Image).c_str());
    std::fflush(FErr);
  }
  // The name is cleared only if it is still this job's, so a job started later keeps its name on
  // the bar.
  if (FCurrent == BaseName(Job.Image)) FCurrent.clear();
  Draw();
}

void TProgressBarReporter::Note(const std::string& Message) {
  ClearLine();
  std::fflush(FTerminal);
  std::fprintf(FErr, "%s\n", Message.c_str());
  std::fflush(FErr);
  Draw();
}

// The last Draw leaves the full bar, and the summary goes on a new line below it, on the terminal
// stream.
void TProgressBarReporter::End(int Succeeded, int Failed, double Seconds) {
  FCurrent.clear();
  Draw();
  std::fprintf(FTerminal, "\nbatch: %d of %d images segmented, %d failed (%.1f s)\n", Succeeded, Succeeded + Failed,
               Failed, Seconds);
  std::fflush(FTerminal);
}

// ---- runner ----

TBatchResult RunBatch(const std::vector<TBatchJob>& Jobs, int Threads, const TBatchWork& Work,
                      TBatchReporter& Reporter, int FailedBefore) {
  const auto Start = std::chrono::steady_clock::now();
  std::mutex ReportLock;
  // The shared index of the next job not yet taken.
  std::atomic<size_t> Next{0};
  TBatchResult Result;
  // The plan's problems count as failures, in the result and in End's summary.
  Result.Failed = FailedBefore;
  {
    std::lock_guard<std::mutex> Guard(ReportLock);
    Reporter.Begin(static_cast<int>(Jobs.size()));
  }
  auto Worker = [&] {
    // fetch_add gives each index to exactly one worker. Each worker stops at the first index past
    // the end, so the counter may end above the job count.
    for (size_t i = Next.fetch_add(1); i < Jobs.size(); i = Next.fetch_add(1)) {
      const TBatchJob& Job = Jobs[i];
      {
        std::lock_guard<std::mutex> Guard(ReportLock);
        Reporter.Started(Job);
      }
      const auto JobStart = std::chrono::steady_clock::now();
      std::string Error;
      bool Succeeded = true;
      try {
        // Warnings are reported right away from the worker thread, each under the lock.
        Work(Job, [&](const std::string& Warning) {
          std::lock_guard<std::mutex> Guard(ReportLock);
          Reporter.Note(Job.Image + ": warning: " + WithoutImagePrefix(Warning, Job.Image));
        });
      } catch (const std::exception& E) {
        Succeeded = false;
        Error = E.what();
      } catch (...) {
        Succeeded = false;
        Error = "unknown error";
      }
      // Held until the end of the iteration, covering the counter update and Finished as one step.
      std::lock_guard<std::mutex> Guard(ReportLock);
      (Succeeded ? Result.Succeeded : Result.Failed)++;
      Reporter.Finished(Job, Succeeded, Error, MillisecondsSince(JobStart));
    }
  };
  // Zero or negative Threads, or no jobs, gives 1. For example, 8 threads and 3 jobs give 3: two
  // new threads plus the calling one.
  const int Count = std::max(1, std::min<int>(Threads, static_cast<int>(Jobs.size())));
  std::vector<std::thread> Workers;
  // Starts at 1 because the calling thread is a worker too.
  for (int i = 1; i < Count; ++i) {
    try {
      Workers.emplace_back(Worker);
    } catch (const std::system_error&) {
      break;  // fewer workers than asked for; the ones there share the jobs
    }
  }
  Worker();
  // All workers are joined before End, so every Finished has happened before the summary.
  for (std::thread& T : Workers) T.join();
  std::lock_guard<std::mutex> Guard(ReportLock);
  Reporter.End(Result.Succeeded, Result.Failed, MillisecondsSince(Start) / 1000.0);
  return Result;
}

}  // namespace varnix
