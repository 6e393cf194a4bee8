// Scratch folders, environment overrides and whole-file helpers for the tests of every folder.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace varnix::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. Raises std::runtime_error when the folder cannot be made.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  // Path() + "/" + Name.
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

 private:
  std::string FPath;
};

// Sets (or, with nullopt, unsets) an environment variable for the lifetime of the object and
// restores the previous state afterwards.
class TEnvOverride {
 public:
  TEnvOverride(std::string Name, const std::optional<std::string>& Value);
  ~TEnvOverride();
  TEnvOverride(const TEnvOverride&) = delete;
  TEnvOverride& operator=(const TEnvOverride&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

// Writes Content as the whole file, creating missing folders. Raises std::runtime_error.
void WriteFile(const std::string& Path, const std::string& Content);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& Path);
bool FileExists(const std::string& Path);
// The names in a folder (also hidden ones), sorted.
std::vector<std::string> ListFolder(const std::string& Path);
// Polls until the file exists; false when it did not appear within the limit. The limit only
// bounds a hang; nothing is measured.
bool WaitForFile(const std::string& Path, std::chrono::seconds Limit = std::chrono::seconds(30));

}  // namespace varnix::testing
