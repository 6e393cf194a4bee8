// Event scripts, run by a modal form as a scripted session would. Whatever the script says, the
// form's modal loop ends; a failed script names a line of the script. The word splitter gives
// back the same words from a line written with every word in quotes.
//
// Scripts are kept short in time (waits of at most 20 ms in all), and screenshots go only to
// plain file names in the target's scratch folder, its working folder.
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzForm.h"
#include "fuzz/FuzzSupport.h"
#include "platform/vcl/EventScript.h"

using namespace varnix;

namespace {

bool Int(const std::string& S, int32_t& V) {
  const auto R = std::from_chars(S.data(), S.data() + S.size(), V);
  return !S.empty() && R.ec == std::errc() && R.ptr == S.data() + S.size();
}

std::string Lower(std::string S) {
  for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return S;
}

bool PlainFileName(const std::string& S) {
  if (S.empty() || S[0] == '.' || S.size() > 40) return false;
  for (char C : S)
    if (!std::isalnum(static_cast<unsigned char>(C)) && C != '.' && C != '-' && C != '_') return false;
  return true;
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Result;
  size_t Start = 0;
  while (Start <= Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Result.push_back(Line);
    Start = End + 1;
  }
  return Result;
}

// False for scripts that would wait longer than the run may take or write outside the scratch folder.
bool Acceptable(const std::vector<std::string>& Script) {
  int64_t Waits = 0;
  for (const std::string& Line : Script) {
    const std::vector<std::string> W = SplitScriptWords(Line);
    if (W.empty()) continue;
    const std::string Cmd = Lower(W[0]);
    int32_t Ms = 0;
    if (Cmd == "wait" && W.size() > 1 && Int(W[1], Ms)) Waits += Ms < 0 ? 0 : Ms;
    if (Cmd == "wait-text" && W.size() > 2) {
      if (W.size() < 4 || !Int(W[3], Ms)) return false;  // the default is five seconds
      Waits += Ms < 0 ? 0 : Ms;
    }
    if ((Cmd == "screenshot" || Cmd == "dialog-file") && W.size() > 1 && !PlainFileName(W[1])) return false;
  }
  return Waits <= 20;
}

std::string Quoted(const std::string& Word) {
  std::string Q = "\"";
  for (char C : Word) Q += C == '"' ? std::string("\"\"") : std::string(1, C);
  return Q + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool Ready = [] {
    if (chdir(fuzz::ScratchDir().c_str()) != 0) std::abort();
    fuzz::StartHeadlessUi();
    return true;
  }();
  (void)Ready;
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const std::vector<std::string> Script = Lines(Text);

  for (const std::string& Line : Script) {
    const std::vector<std::string> Words = SplitScriptWords(Line);
    std::string Again;
    for (const std::string& W : Words) Again += Quoted(W) + " ";
    FUZZ_CHECK(SplitScriptWords(Again) == Words, "the words of a line written in quotes split differently: " + Line);
  }
  if (!Acceptable(Script)) return 0;

  fuzz::TFuzzForm F(320, 240);  // small: every event repaints it
  TAutomation& A = Application->Automation();
  A.ClearEvents();
  A.RunScript(Text, "fuzz");
  F.Form->ShowModal();
  if (A.ScriptFailed()) {
    const std::string& Error = A.ScriptError();
    const std::string Prefix = "event script fuzz";
    FUZZ_CHECK(Error.rfind(Prefix, 0) == 0, "the failure does not name the script: " + Error);
    if (Error.rfind(Prefix + " line ", 0) == 0) {
      int32_t Line = 0;
      const size_t From = Prefix.size() + 6;
      std::from_chars(Error.data() + From, Error.data() + Error.size(), Line);
      FUZZ_CHECK(Line >= 1 && static_cast<size_t>(Line) <= Script.size(), "the failure names no line of it: " + Error);
    }
  }
  A.ClearEvents();
  A.RunScript("", "none");
  return 0;
}
