/*
 * Checks a run's output list for clashes and unwritable paths, then writes each image completely
 * into its own opened atomic file and holds it until Commit makes all of them visible in the order
 * written.
 */
#include "host/HostOutputs.h"

#include <cstring>

namespace varnix {

// Every pair is compared before any path is tried, so a clash wins over a path error and only the
// first clashing pair is reported.
std::string CheckHostOutputs(const std::vector<THostOutput>& Outputs, bool* Clash) {
  if (Clash) *Clash = false;
  for (size_t i = 0; i < Outputs.size(); ++i)
    for (size_t j = i + 1; j < Outputs.size(); ++j)
      if (SameOutputFile(Outputs[i].second, Outputs[j].second)) {
        if (Clash) *Clash = true;
        return Outputs[i].first + " and " + Outputs[j].first + " name the same file \"" + Outputs[i].second + "\"";
      }
  for (const auto& [Option, File] : Outputs)
    if (const int Error = CheckOutputPath(File)) return File + ": cannot create file (" + std::strerror(Error) + ")";
  return {};
}

void THostOutputs::Write(const std::string& FileName, const TImage& Image) {
  auto Out = std::make_unique<TAtomicFile>();
  if (const int Error = Out->Open(FileName))
    throw EImageFileError(FileName + ": cannot create file (" + std::strerror(Error) + ")");
  WriteImageFileTo(*Out, FileName, Image);
  // The output is kept only once fully encoded; if encoding throws, Out is dropped here without
  // being committed.
  FFiles.emplace_back(FileName, std::move(Out));
}

void THostOutputs::Commit() {
  for (auto& [FileName, Out] : FFiles)
    if (const int Error = Out->Commit())
      throw EImageFileError(FileName + ": cannot write the file (" + std::strerror(Error) + ")");
  // Emptied only after every commit has succeeded.
  FFiles.clear();
}

}  // namespace varnix
