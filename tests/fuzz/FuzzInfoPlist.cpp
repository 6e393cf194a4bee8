// The bundle's information dictionary. Whatever Contents/Info.plist holds, the bundle's texts are
// those of the dictionary read from it; and a dictionary written back as a property list reads
// back the same (for texts that survive XML unchanged: no carriage returns, not only blanks).
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/os/BundleInfo.h"

using namespace varnix;

namespace {

std::string Escaped(const std::string& Text) {
  std::string Out;
  for (char C : Text) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      default: Out += C;
    }
  }
  return Out;
}

// Texts that an XML reader gives back as they were written.
bool Plain(const std::string& Text) {
  if (Text.find_first_not_of(" \t\n") == std::string::npos) return false;
  for (unsigned char C : Text)
    if (C == '\r' || C == 0 || (C < 0x20 && C != '\t' && C != '\n') || C >= 0x80) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const std::string Bundle = [] {
    const std::string B = fuzz::ScratchDir() + "/Fuzz.plugin";
    mkdir(B.c_str(), 0700);
    mkdir((B + "/Contents").c_str(), 0700);
    SetBundlePath(B);
    return B;
  }();
  const std::string Plist = Bundle + "/Contents/Info.plist";
  fuzz::WriteWholeFile(Plist, Data, Size);

  const std::map<std::string, std::string> Values = ReadInfoDictionary(Plist);
  for (const char* Key : {"CFBundleName", "CFBundleShortVersionString", "NSHumanReadableCopyright",
                          "CFBundleHelpBookName"}) {
    std::string Value;
    const bool Found = BundleInfoString(Key, Value);
    const auto It = Values.find(Key);
    FUZZ_CHECK(Found == (It != Values.end()), std::string("the bundle and its dictionary disagree on ") + Key);
    FUZZ_CHECK(!Found || Value == It->second, std::string("the bundle's ") + Key + " is not the dictionary's");
    FUZZ_CHECK(Found || Value.empty(), std::string("a missing ") + Key + " left a value");
  }

  std::map<std::string, std::string> Kept;
  std::ostringstream Out;
  Out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [Key, Value] : Values) {
    if (!Plain(Key) || !Plain(Value)) continue;
    Kept.emplace(Key, Value);
    Out << "\t<key>" << Escaped(Key) << "</key>\n\t<string>" << Escaped(Value) << "</string>\n";
  }
  Out << "</dict>\n</plist>\n";
  const std::string Text = Out.str();
  const std::string Copy = fuzz::ScratchDir() + "/Copy.plist";
  fuzz::WriteWholeFile(Copy, reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
  const std::map<std::string, std::string> Again = ReadInfoDictionary(Copy);
  FUZZ_CHECK(Again == Kept, "a dictionary written as a property list read back differently");
  return 0;
}
