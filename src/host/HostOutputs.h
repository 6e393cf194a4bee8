// The files varnix-host writes after a run: checked before the plug-in runs, written in full
// through the product's writer (common/FileUtils.h) and completed together at the end, so that a
// run that fails on the way leaves none of them behind.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/FileUtils.h"
#include "imageio/ImageFiles.h"

namespace varnix {

// An output with the option that names it ("--out-mask", "mask.png").
using THostOutput = std::pair<std::string, std::string>;

// Checks that no two outputs name the same file, then that each can be written. Answers the
// problem of the first that cannot, empty when all are fine; *Clash (when given) tells whether it
// is two outputs naming one file (a wrong command line) rather than a path that cannot be written.
std::string CheckHostOutputs(const std::vector<THostOutput>& Outputs, bool* Clash = nullptr);

// The images of one run. Empty state: nothing written. The destructor discards what was not
// committed. Raises EImageFileError naming the file.
class THostOutputs {
 public:
  // Writes Image completely for FileName, in the format of its extension, without making it
  // visible yet.
  void Write(const std::string& FileName, const TImage& Image);
  // Makes every written file visible, in the order written.
  void Commit();

 private:
  std::vector<std::pair<std::string, std::unique_ptr<TAtomicFile>>> FFiles;
};

}  // namespace varnix
