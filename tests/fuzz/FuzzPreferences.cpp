// The preference store's file. Whatever the file holds, reading the domain and writing one value
// back never fails on the file's account: a file that is a JSON object keeps every value it had
// beside the new one; anything else is moved aside whole (never lost) and the domain starts
// empty. The settings the editor reads come back with the types the file gives them.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/os/Preferences.h"

using namespace varnix;
using nlohmann::json;

namespace {

const char* const Domain = "com.varnix.fuzz";

std::string ReadWholeFile(const std::string& Path) {
  std::string Text;
  if (FILE* F = std::fopen(Path.c_str(), "rb")) {
    char Buffer[65536];
    size_t N;
    while ((N = std::fread(Buffer, 1, sizeof Buffer, F)) > 0) Text.append(Buffer, N);
    std::fclose(F);
  }
  return Text;
}

// The files in the folder that the store moved aside.
std::vector<std::string> Aside(const std::string& Dir) {
  std::vector<std::string> Names;
  if (DIR* D = opendir(Dir.c_str())) {
    while (dirent* E = readdir(D))
      if (std::string(E->d_name).find(".corrupt-") != std::string::npos) Names.push_back(Dir + "/" + E->d_name);
    closedir(D);
  }
  return Names;
}

// The file as the store sees it: a JSON object nested no deeper than it accepts, or discarded.
json Expected(const std::string& Text) {
  bool TooDeep = false;
  const json::parser_callback_t Watch = [&TooDeep](int Depth, json::parse_event_t, json&) {
    if (Depth > 200) TooDeep = true;
    return !TooDeep;
  };
  json J = json::parse(Text, Watch, false);
  if (TooDeep || J.is_discarded() || !J.is_object()) return json(json::value_t::discarded);
  // Values go through the store's own text form (a number too large for a double becomes null
  // there as in any JSON writer), so compare with what a write and a read give.
  return json::parse(J.dump(-1, ' ', false, json::error_handler_t::replace), nullptr, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool Set = [] {
    setenv("VARNIX_PREFS_DIR", fuzz::ScratchDir().c_str(), 1);
    return true;
  }();
  (void)Set;
  const std::string Dir = fuzz::ScratchDir();
  const std::string Path = PreferencesFileName(Domain);
  FUZZ_CHECK(Path == Dir + "/" + Domain + ".json", "the domain's file is " + Path);
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  fuzz::WriteWholeFile(Path, Data, Size);

  // A synchronisation without changes reloads the domain from the file.
  FUZZ_CHECK(PreferencesAppSynchronize(Domain), "a synchronisation without changes failed");
  const json Want = Expected(Text);
  const std::vector<std::string> Moved = Aside(Dir);
  if (Want.is_discarded()) {
    FUZZ_CHECK(Moved.size() == 1, "a file that is no JSON object was not moved aside");
    FUZZ_CHECK(ReadWholeFile(Moved[0]) == Text, "the file moved aside lost its content");
    FUZZ_CHECK(access(Path.c_str(), F_OK) != 0, "a file that is no JSON object is still in place");
  } else {
    FUZZ_CHECK(Moved.empty(), "a JSON object was moved aside");
  }
  for (const std::string& Name : Moved) unlink(Name.c_str());

  // The editor's settings read with the file's types.
  for (const char* Name : {"MainForm_Left", "MainForm_Maximized", "AntiAliasingEx", "ShowMaskedDocument"}) {
    const std::optional<TPrefValue> V = PreferencesCopyAppValue(Name, Domain);
    const bool InFile = !Want.is_discarded() && Want.contains(Name);
    FUZZ_CHECK(V.has_value() == InFile, std::string("value ") + Name + (InFile ? " was lost" : " appeared"));
    if (!V) continue;
    const json& J = Want[Name];
    if (V->Type() == pvInteger) {
      FUZZ_CHECK(J.is_number_integer() && J.get<int64_t>() == V->IntegerValue(), std::string("integer ") + Name);
    } else if (V->Type() == pvString) {
      FUZZ_CHECK(J.is_string() && J.get<std::string>() == V->Utf8Value(), std::string("text ") + Name);
    } else if (V->Type() == pvDictionary) {
      FUZZ_CHECK(J.is_object() && J.size() == V->DictionaryValue().size(), std::string("dictionary ") + Name);
    }
  }

  // One value written: everything else the file held is still there.
  PreferencesSetAppValue("MainForm_Top", TPrefValue::Integer(42), Domain);
  FUZZ_CHECK(PreferencesAppSynchronize(Domain), "writing a value failed");
  json Written = json::parse(ReadWholeFile(Path), nullptr, false);
  FUZZ_CHECK(Written.is_object() && Written.value("MainForm_Top", json()) == json(42), "the value was not written");
  json Rest = Want.is_discarded() ? json::object() : Want;
  Rest.erase("MainForm_Top");
  Written.erase("MainForm_Top");
  FUZZ_CHECK(Written == Rest, "writing one value changed others: " + Rest.dump() + " became " + Written.dump());
  unlink(Path.c_str());
  PreferencesAppSynchronize(Domain);  // the next input starts from an empty cache
  return 0;
}
