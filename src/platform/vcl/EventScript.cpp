/*
 * Parses and runs line-based UI test scripts. The constructor splits the text into lines of words,
 * keeping source line numbers. Each Step call runs one line through Execute, which turns commands
 * into input events, waits, dialog answers and menu calls queued on the application's automation
 * object. wait-text puts the script into a polling state: later Step calls compare a control's
 * text until it matches or the deadline passes. Any error records FError and moves FNext to the
 * end, which stops the script.
 */
#include "platform/vcl/EventScript.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>

#include "common/CommonClasses.h"
#include "platform/vcl/Automation.h"
#include "platform/vcl/Backend.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"

namespace varnix {

// Words are separated by whitespace, and a '#' at the start of a word begins a comment. A
// double-quoted word may hold spaces, a doubled quote inside it gives one '"', and an unclosed
// quote runs to the end of the line. For example, say "a ""b""" # x gives [say, a "b"].
std::vector<std::string> SplitScriptWords(const std::string& Line) {
  std::vector<std::string> Words;
  size_t I = 0;
  while (I < Line.size()) {
    while (I < Line.size() && std::isspace(static_cast<unsigned char>(Line[I]))) ++I;
    if (I >= Line.size() || Line[I] == '#') break;
    std::string W;
    if (Line[I] == '"') {
      ++I;
      while (I < Line.size()) {
        if (Line[I] == '"') {
          if (I + 1 < Line.size() && Line[I + 1] == '"') {
            W += '"';
            I += 2;
            continue;
          }
          ++I;
          break;
        }
        W += Line[I++];
      }
    } else {
      while (I < Line.size() && !std::isspace(static_cast<unsigned char>(Line[I]))) W += Line[I++];
    }
    Words.push_back(W);
  }
  return Words;
}

namespace {

// The whole string must be a decimal int32. A leading '-' is accepted, but not '+' or spaces, so
// "12x" and " 5" fail.
bool ParseInt(const std::string& S, int32_t& V) {
  if (S.empty()) return false;
  const char* B = S.data();
  const char* E = B + S.size();
  auto R = std::from_chars(B, E, V);
  return R.ec == std::errc() && R.ptr == E;
}

std::string Lower(std::string S) {
  for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return S;
}

// A single letter or digit maps to its uppercase character code. Named keys come next. "f1" to
// "f12" map to VK_F1+N-1, so "F5" gives VK_F1+4. "f" alone is the letter F, and "f13" is rejected.
bool ParseKey(const std::string& Word, uint16_t& Key) {
  const std::string K = Lower(Word);
  if (K.size() == 1 && std::isalnum(static_cast<unsigned char>(K[0]))) {
    Key = static_cast<uint16_t>(std::toupper(static_cast<unsigned char>(K[0])));
    return true;
  }
  static const std::pair<const char*, uint16_t> Names[] = {
      {"space", VK_SPACE}, {"return", VK_RETURN}, {"enter", VK_RETURN}, {"escape", VK_ESCAPE}, {"delete", VK_DELETE},
      {"plus", VK_OEM_PLUS}, {"minus", VK_OEM_MINUS}, {"tab", VK_TAB}, {"backspace", VK_BACK}, {"left", VK_LEFT},
      {"right", VK_RIGHT}, {"up", VK_UP}, {"down", VK_DOWN}, {"home", VK_HOME}, {"end", VK_END}};
  for (const auto& [N, V] : Names)
    if (K == N) {
      Key = V;
      return true;
    }
  if (K.size() >= 2 && K[0] == 'f') {
    int32_t N;
    if (ParseInt(K.substr(1), N) && N >= 1 && N <= 12) {
      Key = static_cast<uint16_t>(VK_F1 + N - 1);
      return true;
    }
  }
  return false;
}

// Modifier words from position From on; false at an unknown word.
bool ParseMods(const std::vector<std::string>& W, size_t From, TShiftState& Shift, std::string& Bad) {
  // "ctrl" and "cmd" both set ssCtrl, and a repeated word is harmless. Every word from From
  // onwards must be a modifier.
  for (size_t I = From; I < W.size(); ++I) {
    const std::string M = Lower(W[I]);
    if (M == "ctrl" || M == "cmd")
      Shift.Include(ssCtrl);
    else if (M == "alt")
      Shift.Include(ssAlt);
    else if (M == "shift")
      Shift.Include(ssShift);
    else {
      Bad = W[I];
      return false;
    }
  }
  return true;
}

// Checks the root, then searches depth-first through owned components, then through parented
// controls. The first match wins.
TControl* FindIn(TComponent* Root, const std::string& Name) {
  if (auto* C = dynamic_cast<TControl*>(Root); C && SameName(C->Name(), Name)) return C;
  for (int32_t I = 0; I < Root->ComponentCount(); ++I)
    if (TControl* C = FindIn(Root->Components(I), Name)) return C;
  if (auto* W = dynamic_cast<TWinControl*>(Root))
    for (int32_t I = 0; I < W->ControlCount(); ++I)
      if (TControl* C = FindIn(W->Controls(I), Name)) return C;
  return nullptr;
}

// Follows ownership only, so a menu item is found through its owner chain.
TMenuItem* FindItem(TComponent* Root, const std::string& Name) {
  if (auto* M = dynamic_cast<TMenuItem*>(Root); M && SameName(M->Name(), Name)) return M;
  for (int32_t I = 0; I < Root->ComponentCount(); ++I)
    if (TMenuItem* M = FindItem(Root->Components(I), Name)) return M;
  return nullptr;
}

// Search order is the popup form, the modal form, the active form, then visible forms from the
// last index to the first. Nulls and repeats are dropped.
std::vector<TCustomForm*> SearchOrder() {
  std::vector<TCustomForm*> L;
  auto Add = [&L](TCustomForm* F) {
    if (F && std::find(L.begin(), L.end(), F) == L.end()) L.push_back(F);
  };
  Add(Application->PopupForm());
  Add(Application->ModalForm());
  Add(Screen->ActiveForm());
  for (int32_t I = Screen->FormCount() - 1; I >= 0; --I)
    if (Screen->Forms(I)->Visible()) Add(Screen->Forms(I));
  return L;
}

}  // namespace

// The first form in SearchOrder that holds the name wins. So a control in a modal dialog hides a
// same-named control underneath it.
TControl* FindScriptControl(const std::string& Name) {
  for (TCustomForm* F : SearchOrder())
    if (TControl* C = FindIn(F, Name)) return C;
  return nullptr;
}

// Blank and comment-only lines are dropped but still counted, so errors cite the real line. The <=
// bound processes a final line that has no newline.
TEventScript::TEventScript(const std::string& Text, std::string Name) : FName(std::move(Name)) {
  int32_t Number = 0;
  size_t Start = 0;
  while (Start <= Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    ++Number;
    std::vector<std::string> Words = SplitScriptWords(Line);
    if (!Words.empty()) FLines.push_back({Number, std::move(Words)});
    Start = End + 1;
  }
}

// Records the message, echoes it to stderr and ends the script. It also clears any pending
// wait-text.
void TEventScript::Fail(const TLine& Line, const std::string& Message) {
  FError = "event script " + FName + " line " + std::to_string(Line.Number) + ": " + Message;
  std::cerr << "varnix: " << FError << "\n";
  FNext = FLines.size();
  FWaitingText = false;
}

// Reports the wait-text line while waiting. Otherwise it reports the line at FNext, clamped to the
// last line.
std::string TEventScript::LineMessage(const std::string& Message) const {
  if (FLines.empty()) return "event script " + FName + ": " + Message;
  const TLine& Line = FWaitingText ? FWaitLine : FLines[std::min(FNext, FLines.size() - 1)];
  return "event script " + FName + " line " + std::to_string(Line.Number) + ": " + Message;
}

// Like Fail, but the line comes from LineMessage, and nothing is written to stderr.
void TEventScript::FailAt(const std::string& Message) {
  FError = LineMessage(Message);
  FNext = FLines.size();
  FWaitingText = false;
}

// A numeric suffix after the last dot reads a status-bar panel: "Status.1" reads panel 1 of
// control Status. A non-numeric suffix such as "a.b" is kept as part of the name. When the control
// or panel is missing, Actual describes what is missing.
bool TEventScript::CheckText(std::string& Actual) {
  std::string Name = FWaitName;
  int32_t Panel = -1;
  if (size_t Dot = Name.rfind('.'); Dot != std::string::npos) {
    int32_t N;
    if (ParseInt(Name.substr(Dot + 1), N)) {
      Panel = N;
      Name = Name.substr(0, Dot);
    }
  }
  TControl* C = FindScriptControl(Name);
  if (!C) {
    Actual = "(no control " + Name + ")";
    return false;
  }
  if (Panel >= 0) {
    auto* Bar = dynamic_cast<TStatusBar*>(C);
    if (!Bar || Panel >= Bar->Panels().Count()) {
      Actual = "(no panel " + std::to_string(Panel) + ")";
      return false;
    }
    Actual = Bar->Panels()[Panel]->Text();
  } else {
    Actual = C->Text();
  }
  return Actual == FWaitText;
}

// While waiting, each call checks the text once. If it does not match, the call pumps at most one
// backend event, waiting at most min(TimerWait, 10) ms. Otherwise the call runs one line.
// Exceptions, including foreign ones translated to Exception, fail the script at that line.
void TEventScript::Step(TApplication& App, uint32_t TimerWait) {
  if (FWaitingText) {
    std::string Actual;
    if (CheckText(Actual)) {
      FWaitingText = false;
      return;
    }
    // The signed difference keeps the deadline test correct when the millisecond counter wraps.
    if (static_cast<int32_t>(TIntervalTimer::GetTime() - FWaitDeadline) >= 0) {
      Fail(FWaitLine, "\"" + FWaitName + "\" did not become \"" + FWaitText + "\" (it is \"" + Actual + "\")");
      return;
    }
    TInputEvent E;
    if (App.Backend().PollEvent(E, std::min<uint32_t>(TimerWait, 10u))) App.DispatchEvent(E);
    return;
  }
  if (FNext >= FLines.size()) return;
  const TLine& Line = FLines[FNext++];
  try {
    TranslateForeignExceptions([&] { Execute(App, Line); });
  } catch (Exception& E) {
    Fail(Line, E.Message());
  }
}

namespace {

// A coordinate word relative to the centre of the control's client area: "c", "c+N" or "c-N".
bool IsCentreCoordinate(const std::string& Word) {
  // "c" alone is the centre, and upper-case "C" also works. "c+" and "c-" with no number are
  // rejected.
  if (Word.empty() || (Word[0] != 'c' && Word[0] != 'C')) return false;
  if (Word.size() == 1) return true;
  int32_t Offset;
  return (Word[1] == '+' || Word[1] == '-') && ParseInt(Word.substr(2), Offset);
}

bool IsCoordinate(const std::string& Word) {
  int32_t V;
  return ParseInt(Word, V) || IsCentreCoordinate(Word);
}

// The value of a coordinate word along an axis whose client size is Size. Points beyond ±2^30
// are as far outside every window as any, and are held there, so that converting them to form
// or screen coordinates cannot overflow.
int32_t Coordinate(const std::string& Word, int32_t Size) {
  // For example, "c-10" with Size 200 gives 90, and "c+5" with Size 201 gives 105.
  constexpr int64_t Far = int64_t(1) << 30;
  int32_t V = 0;
  int64_t Result = 0;
  if (!IsCentreCoordinate(Word)) {
    ParseInt(Word, V);
    Result = V;
  } else {
    if (Word.size() > 1) ParseInt(Word.substr(2), V);
    Result = int64_t{Size / 2} + (Word.size() > 1 && Word[1] == '-' ? -int64_t{V} : int64_t{V});
  }
  return static_cast<int32_t>(std::clamp(Result, -Far, Far));
}

}  // namespace

// The command word is lowercased, so commands are case-insensitive. Errors are thrown as
// Exception, and Step turns them into a script failure.
void TEventScript::Execute(TApplication& App, const TLine& Line) {
  const std::vector<std::string>& W = Line.Words;
  const std::string Cmd = Lower(W[0]);
  // N counts the command word too.
  auto Need = [&](size_t N, const char* Usage) {
    if (W.size() < N) throw Exception(std::string("usage: ") + Usage);
  };

  if (Cmd == "click" || Cmd == "press" || Cmd == "move" || Cmd == "release" || Cmd == "wheel") {
    // [NAME] [X Y] [DELTA] [left|middle|right] [mods]
    const bool Wheel = Cmd == "wheel";
    size_t I = 1;
    TControl* Target = nullptr;
    int32_t X = 0, Y = 0;
    auto IsWord = [&](const std::string& Word) {
      const std::string L = Lower(Word);
      return L == "ctrl" || L == "cmd" || L == "alt" || L == "shift" || L == "left" || L == "middle" || L == "right";
    };
    // The first word names a control unless it looks like a coordinate, a button or a modifier. So
    // a control whose name is one of those words cannot be named here.
    if (I < W.size() && !IsCoordinate(W[I]) && !IsWord(W[I])) {
      Target = FindScriptControl(W[I]);
      if (!Target) throw Exception("no visible control named " + W[I]);
      ++I;
    }
    // Without a name, the coordinates are relative to the active form's client area.
    if (!Target) {
      Target = Screen->ActiveForm();
      if (!Target) throw Exception("no active form");
    }
    bool HavePos = false;
    if (I + 1 < W.size() && IsCoordinate(W[I]) && IsCoordinate(W[I + 1])) {
      X = Coordinate(W[I], Target->ClientWidth());
      Y = Coordinate(W[I + 1], Target->ClientHeight());
      HavePos = true;
      I += 2;
    }
    // Only click may omit the position, and it then uses the client centre. A 300x200 client gives
    // (150,100).
    if (!HavePos) {
      if (Cmd != "click") throw Exception("usage: " + Cmd + (Wheel ? " [NAME] X Y DELTA" : " [NAME] X Y") +
                                          " [ctrl] [alt] [shift]");
      X = Target->ClientWidth() / 2;
      Y = Target->ClientHeight() / 2;
    }
    int32_t Delta = 0;
    if (Wheel && (I >= W.size() || !ParseInt(W[I++], Delta)))
      throw Exception("usage: wheel [NAME] X Y DELTA [ctrl] [alt] [shift] (DELTA: 120 a notch away from the user)");
    TMouseButton Button = mbLeft;
    // The button word is optional and defaults to left. wheel takes none.
    if (!Wheel && I < W.size()) {
      const std::string B = Lower(W[I]);
      if (B == "left" || B == "middle" || B == "right") {
        Button = B == "middle" ? mbMiddle : (B == "right" ? mbRight : mbLeft);
        ++I;
      }
    }
    TShiftState Shift;
    std::string Bad;
    if (!ParseMods(W, I, Shift, Bad)) throw Exception("unknown word " + Bad);
    // A form may be targeted even when it is not showing. Any other control must be showing.
    if (!Target->Showing() && !dynamic_cast<TCustomForm*>(Target)) throw Exception(Target->Name() + " is not visible");
    TInputEvent E;
    // Input events carry positions in the coordinates of the parent form.
    E.Form = Target->ParentForm();
    E.Pos = Target->ClientToForm({X, Y});
    E.Shift = Shift;
    E.Button = Button;
    // wheel and press queue a move first, so the pointer is over the target before the action.
    // click queues move, down and up.
    if (Wheel) {
      E.Kind = ikMouseMove;
      App.Automation().QueueEvent(E);
      E.Kind = ikMouseWheel;
      E.WheelDelta = Delta;
      App.Automation().QueueEvent(E);
    } else if (Cmd == "click") {
      E.Kind = ikMouseMove;
      App.Automation().QueueEvent(E);
      E.Kind = ikMouseDown;
      App.Automation().QueueEvent(E);
      E.Kind = ikMouseUp;
      App.Automation().QueueEvent(E);
    } else {
      E.Kind = Cmd == "press" ? ikMouseDown : (Cmd == "move" ? ikMouseMove : ikMouseUp);
      if (Cmd == "press") {
        TInputEvent M = E;
        M.Kind = ikMouseMove;
        App.Automation().QueueEvent(M);
      }
      App.Automation().QueueEvent(E);
    }
    return;
  }
  // "key" queues down, a character when printable, then up. "keydown" omits the up, and "keyup"
  // sends only the up.
  if (Cmd == "key" || Cmd == "keydown" || Cmd == "keyup") {
    Need(2, "key KEY [ctrl] [alt] [shift]");
    uint16_t Key;
    if (!ParseKey(W[1], Key)) throw Exception("unknown key " + W[1]);
    TShiftState Shift;
    std::string Bad;
    if (!ParseMods(W, 2, Shift, Bad)) throw Exception("unknown word " + Bad);
    TInputEvent E;
    E.Key = Key;
    E.Shift = Shift;
    if (Cmd != "keyup") {
      E.Kind = ikKeyDown;
      App.Automation().QueueEvent(E);
      // A printable key also types its character (for edit fields).
      if (!Shift.Contains(ssCtrl) && !Shift.Contains(ssAlt) &&
          ((Key >= '0' && Key <= '9') || (Key >= 'A' && Key <= 'Z') || Key == VK_SPACE)) {
        // Space gives ' ', and digits give themselves even with shift. Letters are lowercase
        // unless shift is held: 'A' (65) plus 32 gives 'a' (97).
        TInputEvent C = E;
        C.Kind = ikChar;
        C.Char = Key == VK_SPACE ? ' ' : (Shift.Contains(ssShift) || Key < 'A' ? static_cast<char>(Key) : static_cast<char>(Key + 32));
        App.Automation().QueueEvent(C);
      }
    }
    if (Cmd != "keydown") {
      E.Kind = ikKeyUp;
      App.Automation().QueueEvent(E);
    }
    return;
  }
  if (Cmd == "wait") {
    Need(2, "wait MS");
    int32_t Ms;
    if (!ParseInt(W[1], Ms) || Ms < 0) throw Exception("not a time: " + W[1]);
    // Queued on the automation object. This call returns at once.
    App.Automation().QueueWait(static_cast<uint32_t>(Ms));
    return;
  }
  // Later lines do not run until a later Step sees the text match or the deadline pass. The
  // default timeout is 5000 ms.
  if (Cmd == "wait-text") {
    Need(3, "wait-text NAME \"TEXT\" [TIMEOUT_MS]");
    int32_t Ms = 5000;
    if (W.size() > 3 && (!ParseInt(W[3], Ms) || Ms < 0)) throw Exception("not a time: " + W[3]);
    FWaitName = W[1];
    FWaitText = W[2];
    FWaitLine = Line;
    FWaitDeadline = TIntervalTimer::GetTime() + static_cast<uint32_t>(Ms);
    FWaitingText = true;
    return;
  }
  if (Cmd == "dialog-file" || Cmd == "dialog-cancel") {
    if (Cmd == "dialog-file") Need(2, "dialog-file PATH");
    const bool Confirmed = Cmd == "dialog-file";
    const std::string Path = Confirmed ? W[1] : std::string();
    // A modal form that handles ScriptAnswer takes the answer directly. Otherwise it is stored on
    // the automation object, where a later TOpenDialog::Execute can take it.
    if (TCustomForm* M = App.ModalForm(); M && M->ScriptAnswer(Confirmed, Path)) return;
    App.Automation().SetDialogAnswer(Confirmed, Path);
    return;
  }
  if (Cmd == "menu") {
    Need(2, "menu NAME");
    TMenuItem* Item = nullptr;
    // Forms in SearchOrder are searched first, then all forms from the last index to the first,
    // including hidden ones.
    for (TCustomForm* F : SearchOrder())
      if ((Item = FindItem(F, W[1]))) break;
    if (!Item)
      for (int32_t I = Screen->FormCount() - 1; I >= 0 && !Item; --I) Item = FindItem(Screen->Forms(I), W[1]);
    if (!Item) throw Exception("no menu item named " + W[1]);
    if (!Item->Enabled() || !Item->Visible()) throw Exception("menu item " + W[1] + " is disabled or hidden");
    // An item of a popup menu is chosen through the menu when ChooseItem accepts it.
    if (auto* Menu = dynamic_cast<TPopupMenu*>(Item->GetParentMenu()); Menu && Menu->ChooseItem(Item)) return;
    // From the event loop, like a chosen item: what its handler raises goes to the application's
    // exception event, not to the script.
    TComponentRef Ref(Item);
    // The queued call clicks only if Ref still tests true when it runs.
    App.Automation().QueueCall([Item, Ref] {
      if (Ref) Item->Click();
    });
    return;
  }
  // Queues a close event for the active form, or for the named control, which must be a form.
  if (Cmd == "close") {
    TCustomForm* F = Screen->ActiveForm();
    if (W.size() > 1) {
      F = dynamic_cast<TCustomForm*>(FindScriptControl(W[1]));
      if (!F) throw Exception("no visible form named " + W[1]);
    }
    if (!F) throw Exception("no active form");
    TInputEvent E;
    E.Kind = ikClose;
    E.Form = F;
    App.Automation().QueueEvent(E);
    return;
  }
  if (Cmd == "screenshot") {
    Need(2, "screenshot PATH");
    TCustomForm* F = Screen->ActiveForm();
    if (!F) throw Exception("no active form");
    // The screenshot is taken here directly rather than queued.
    F->SaveScreenshot(W[1]);
    return;
  }
  // The error message quotes the command as written.
  throw Exception("unknown command " + W[0]);
}

}  // namespace varnix
