#include "support/TestFiles.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace varnix::testing {

TTempDir::TTempDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "varnix-test-XXXXXX").string();
  if (!::mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = Pattern;
}

TTempDir::~TTempDir() {
  std::error_code Ec;
  std::filesystem::remove_all(FPath, Ec);
}

TEnvOverride::TEnvOverride(std::string Name, const std::optional<std::string>& Value) : FName(std::move(Name)) {
  if (const char* Old = std::getenv(FName.c_str())) FOld = Old;
  if (Value)
    ::setenv(FName.c_str(), Value->c_str(), 1);
  else
    ::unsetenv(FName.c_str());
}

TEnvOverride::~TEnvOverride() {
  if (FOld)
    ::setenv(FName.c_str(), FOld->c_str(), 1);
  else
    ::unsetenv(FName.c_str());
}

void WriteFile(const std::string& Path, const std::string& Content) {
  const std::filesystem::path Parent = std::filesystem::path(Path).parent_path();
  if (!Parent.empty()) std::filesystem::create_directories(Parent);
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Content;
  if (!Out) throw std::runtime_error("cannot write " + Path);
}

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

bool FileExists(const std::string& Path) { return std::filesystem::exists(Path); }

std::vector<std::string> ListFolder(const std::string& Path) {
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::directory_iterator(Path)) Names.push_back(Entry.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

bool WaitForFile(const std::string& Path, std::chrono::seconds Limit) {
  const auto End = std::chrono::steady_clock::now() + Limit;
  while (!FileExists(Path)) {
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace varnix::testing
