/*
 * Builds the modal dialogs from ordinary forms. Message boxes and MessageDlg both go through
 * RunMessageForm. It lays out a TMessageForm with a painted icon and a centred row of buttons,
 * then returns the modal result of the button chosen. File dialogs turn the Filter string into
 * description and mask entries. TOpenDialog::Execute then either takes an answer queued by
 * automation or shows a TFileDialogForm that browses the file system. Either way the chosen name
 * passes through TOpenDialog::Validate before FileName is set, and Validate may warn or ask the
 * user through MessageDlg.
 */
#include "platform/vcl/Dialogs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "platform/vcl/Automation.h"
#include "platform/vcl/Backend.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Themes.h"

namespace varnix {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Message form

namespace {

// Icon kinds drawn by TMessageForm. With miNone the text moves to the left margin and no icon box
// is painted.
enum TMessageIcon { miNone, miStop, miQuestion, miWarning, miInformation };

class TMessageForm : public TForm {
 public:
  // Only border style and placement are set here. RunMessageForm sizes the form later from the
  // measured text and button row.
  TMessageForm(TMessageIcon Icon, const std::string& Text) : TForm(nullptr), FIcon(Icon), FText(Text) {
    BorderStyle = bsDialog;
    Position = poScreenCenter;
  }
  const char* ClassName() const override { return "TMessageForm"; }

 protected:
  // The text is drawn at y 16, starting at x 56 when an icon sits in the 32x32 box at (12,12), or
  // at x 12 without one. A warning is a yellow triangle with a black outline and a black glyph.
  // Every other icon is a disc in its colour with a white glyph.
  void PaintWindow(HDC DC) override {
    PaintOnCanvas(DC, *this, [this](TCanvas& C) {
      const int32_t X = FIcon == miNone ? 12 : 56;
      C.Brush().SetStyle(bsClear);
      C.TextOut(X, 16, FText);
      C.Brush().SetStyle(bsSolid);
      if (FIcon == miNone) return;
      const TRect R = Bounds(12, 12, 32, 32);
      TColor Fill = clBlue;
      std::string Glyph = "i";
      // The comma operator sets both the colour and the glyph in one statement.
      if (FIcon == miStop) Fill = clRed, Glyph = "X";
      if (FIcon == miQuestion) Fill = clBlue, Glyph = "?";
      if (FIcon == miWarning) {
        C.Brush().SetColor(clYellow);
        C.Pen().SetColor(clBlack);
        // The apex is at the top centre of the box (Left+16), and the base runs along the box's
        // last pixel row.
        C.Polygon({{R.Left + 16, R.Top}, {R.Right - 1, R.Bottom - 1}, {R.Left, R.Bottom - 1}});
        Glyph = "!";
      } else {
        // A filled disc.
        C.Brush().SetColor(Fill);
        C.Pen().SetColor(Fill);
        std::vector<TPoint> Disc;
        // 32 points at steps of pi/16 make one full turn, with radius 15.5 around the box centre
        // (Left+16, Top+16).
        for (int32_t A = 0; A < 32; ++A) {
          const double T = A * 3.14159265358979 / 16;
          Disc.push_back({R.Left + 16 + static_cast<int32_t>(15.5 * std::cos(T)), R.Top + 16 + static_cast<int32_t>(15.5 * std::sin(T))});
        }
        C.Polygon(Disc);
      }
      C.Font().SetStyle({fsBold});
      C.Font().SetHeight(-16);
      C.Font().SetColor(FIcon == miWarning ? clBlack : clWhite);
      C.Brush().SetStyle(bsClear);
      const TSize S = C.TextExtent(Glyph);
      // Centres the glyph in the 32-pixel box, then moves it 2 pixels down. For example, a 10x19
      // glyph lands at offset (11, 8) from the box corner.
      C.TextOut(R.Left + (32 - S.cx) / 2, R.Top + (32 - S.cy) / 2 + 2, Glyph);
    });
  }

 private:
  TMessageIcon FIcon;
  std::string FText;
};

struct TButtonSpec {
  const char* Caption;
  TModalResult Result;
};

// Lays out and runs one message form. The button whose result equals DefaultResult becomes the
// default button. The one equal to CancelResult gets Cancel set. The return value is whatever
// ShowModal returns.
TModalResult RunMessageForm(const std::string& Text, const std::string& Caption, TMessageIcon Icon,
                            const std::vector<TButtonSpec>& Buttons, TModalResult DefaultResult, TModalResult CancelResult) {
  // In headless mode the message is also written to stderr, with '\r' line breaks turned into
  // '\n'. The form is still built and shown modally afterwards.
  if (Application->BackendKind() == bkHeadless) {
    std::string Flat = Text;
    std::replace(Flat.begin(), Flat.end(), '\r', '\n');
    std::cerr << "varnix: message \"" << Caption << "\": " << Flat << "\n";
  }
  TOwned<TMessageForm> F(new TMessageForm(Icon, Text));
  F->SetName("MessageForm");
  F->SetCaption(Caption);
  // The text is measured on the paint buffer's canvas with the form's font, so the layout matches
  // what PaintWindow later draws.
  TCanvas& C = F->PaintBuffer().Canvas();
  C.Font().Assign(F->Font());
  const TSize S = C.TextExtent(Text);
  const int32_t TextLeft = Icon == miNone ? 12 : 56;
  const int32_t BW = 75, BH = 25, Gap = 8;
  // Width of the button row without a trailing gap. For example, 3 buttons give 3*83-8 = 241.
  const int32_t RowW = static_cast<int32_t>(Buttons.size()) * (BW + Gap) - Gap;
  // The form is as wide as the largest of: the text plus margins, the button row plus 12 on each
  // side, or 200. With an icon and 300-pixel text, 56+300+16 = 372 beats 241+24 = 265.
  const int32_t W = std::max({TextLeft + S.cx + 16, RowW + 24, 200});
  // With an icon, the buttons start no higher than y 44, so they clear the icon box that ends
  // there.
  const int32_t TextBottom = std::max(16 + S.cy, Icon == miNone ? 0 : 44);
  // Height adds a 16-pixel gap above the buttons, the 25-pixel button height and a 12-pixel bottom
  // margin.
  const int32_t H = TextBottom + 16 + BH + 12;
  F->SetBounds(0, 0, W, H);
  // Centres the row. In the example above, (372-241)/2 = 65.
  int32_t X = (W - RowW) / 2;
  for (const TButtonSpec& B : Buttons) {
    // Each button is owned by and parented to the form.
    auto* Btn = new TButton(F.get());
    // The button name is the caption passed through StripHotkey, followed by "Button".
    Btn->SetName(std::string(StripHotkey(B.Caption)) + "Button");
    Btn->SetParent(F.get());
    Btn->SetCaption(B.Caption);
    Btn->ModalResult = B.Result;
    Btn->SetDefault(B.Result == DefaultResult);
    Btn->Cancel = B.Result == CancelResult;
    Btn->SetBounds(X, TextBottom + 16, BW, BH);
    X += BW + Gap;
  }
  return F->ShowModal();
}

// The icon comes from the 0xF0 bits of Flags. Any value there other than the four listed gives no
// icon.
TMessageIcon IconOf(int32_t Flags) {
  switch (Flags & 0xF0) {
    case MB_ICONSTOP: return miStop;
    case MB_ICONQUESTION: return miQuestion;
    case MB_ICONWARNING: return miWarning;
    case MB_ICONINFORMATION: return miInformation;
    default: return miNone;
  }
}

}  // namespace

// The low four bits of Flags pick the button set, and the next four pick the icon. Unknown button
// codes fall back to a single OK button, which also acts as Cancel. Abort/Retry/Ignore has no
// Cancel button, because mrNone matches none of its results.
int32_t ShowMessageBoxForm(const std::string& Text, const std::string& Caption, int32_t Flags) {
  std::vector<TButtonSpec> B;
  TModalResult Def = mrOk, Cancel = mrCancel;
  switch (Flags & 0xF) {
    case MB_OKCANCEL: B = {{"OK", mrOk}, {"Cancel", mrCancel}}; break;
    case MB_ABORTRETRYIGNORE: B = {{"&Abort", mrAbort}, {"&Retry", mrRetry}, {"&Ignore", mrIgnore}}; Def = mrAbort; Cancel = mrNone; break;
    case MB_YESNOCANCEL: B = {{"&Yes", mrYes}, {"&No", mrNo}, {"Cancel", mrCancel}}; Def = mrYes; break;
    case MB_YESNO: B = {{"&Yes", mrYes}, {"&No", mrNo}}; Def = mrYes; Cancel = mrNo; break;
    case MB_RETRYCANCEL: B = {{"&Retry", mrRetry}, {"Cancel", mrCancel}}; Def = mrRetry; break;
    default: B = {{"OK", mrOk}}; Cancel = mrOk; break;
  }
  // If the form ends without a button result (mrNone), the caller receives IDCANCEL.
  const TModalResult R = RunMessageForm(Text, Caption, IconOf(Flags), B, Def, Cancel);
  // The modal results and the ID answers share their values.
  return R == mrNone ? IDCANCEL : R;
}

// Captions and Icons are indexed by DlgType, and Specs by TMsgDlgBtn, so their order must follow
// those enums. The Help button yields mrNone, which is returned as mrCancel. The fourth argument
// is ignored.
TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int32_t) {
  static const char* const Captions[] = {"Warning", "Error", "Information", "Confirm", ""};
  static const TMessageIcon Icons[] = {miWarning, miStop, miInformation, miQuestion, miNone};
  static const TButtonSpec Specs[] = {{"&Yes", mrYes},         {"&No", mrNo},          {"OK", mrOk},
                                      {"Cancel", mrCancel},    {"&Abort", mrAbort},     {"&Retry", mrRetry},
                                      {"&Ignore", mrIgnore},   {"&All", mrAll},         {"N&o to All", mrNoToAll},
                                      {"Yes to &All", mrYesToAll}, {"&Help", mrNone}};
  std::vector<TButtonSpec> B;
  // Buttons appear in enum order, not in the order the caller listed them.
  for (int32_t I = mbYes; I <= mbHelp; ++I)
    if (Buttons.Contains(static_cast<TMsgDlgBtn>(I))) B.push_back(Specs[I]);
  // An empty set still gets an OK button, so the form can always be closed.
  if (B.empty()) B.push_back(Specs[mbOK]);
  // The first listed button is the default. For {mbYes, mbNo} that is Yes.
  TModalResult Def = B.front().Result;
  // Cancel goes to the Cancel button if there is one, otherwise No, otherwise the only button,
  // otherwise none. For {mbYes, mbNo} this gives mrNo.
  TModalResult Cancel = Buttons.Contains(mbCancel) ? mrCancel : (Buttons.Contains(mbNo) ? mrNo : (B.size() == 1 ? B[0].Result : mrNone));
  // mtCustom has no caption of its own and uses the application title.
  const std::string Title = DlgType == mtCustom ? Application->Title : Captions[DlgType];
  const TModalResult R = RunMessageForm(Msg, Title, Icons[DlgType], B, Def, Cancel);
  return R == mrNone ? mrCancel : R;
}

// Shows a message with no icon, the application title and a single OK button.
void ShowMessage(const std::string& Msg) { MessageDlg(Msg, mtCustom, {mbOK}); }

// ---------------------------------------------------------------------------------------------
// Filters

std::vector<TFilterEntry> ParseFilter(const std::string& Filter) {
  // Splits Filter on '|' into alternating description and mask parts. Masks within a part split on
  // ';', with spaces dropped and empty masks skipped. For example, "Text|*.txt; *.log|All|*" gives
  // two entries, with masks {*.txt, *.log} and {*}. A trailing description that has no mask part
  // is dropped.
  std::vector<std::string> Parts;
  std::string Cur;
  for (char C : Filter) {
    if (C == '|') {
      Parts.push_back(Cur);
      Cur.clear();
    } else {
      Cur += C;
    }
  }
  // The last part is added only for a non-empty Filter. So "" yields no entries, while "A|" yields
  // "A" with no masks.
  if (!Filter.empty()) Parts.push_back(Cur);
  std::vector<TFilterEntry> R;
  for (size_t I = 0; I + 1 < Parts.size(); I += 2) {
    TFilterEntry E;
    E.Description = Parts[I];
    std::string M;
    // The appended ';' flushes the last mask.
    for (char C : Parts[I + 1] + ";") {
      if (C == ';') {
        if (!M.empty()) E.Masks.push_back(M);
        M.clear();
      } else if (C != ' ') {
        M += C;
      }
    }
    R.push_back(E);
  }
  return R;
}

// Case-insensitive glob match where '?' matches one character and '*' matches any run. On a
// mismatch it backtracks to the most recent '*'.
bool MatchesMask(const std::string& Name, const std::string& Mask) {
  // "*.*" matches every name, also one without a dot, as users expect.
  if (Mask == "*.*" || Mask == "*") return true;
  // StarM is the position of the last '*' seen in Mask. StarN is the position in Name from which
  // that star currently matches.
  size_t N = 0, M = 0, StarM = std::string::npos, StarN = 0;
  auto Lower = [](char C) { return static_cast<char>(std::tolower(static_cast<unsigned char>(C))); };
  while (N < Name.size()) {
    if (M < Mask.size() && (Mask[M] == '?' || Lower(Mask[M]) == Lower(Name[N]))) {
      ++N;
      ++M;
    } else if (M < Mask.size() && Mask[M] == '*') {
      StarM = M++;
      StarN = N;
    } else if (StarM != std::string::npos) {
      M = StarM + 1;
      N = ++StarN;
    } else {
      return false;
    }
  }
  while (M < Mask.size() && Mask[M] == '*') ++M;
  return M == Mask.size();
}

// ---------------------------------------------------------------------------------------------
// File dialog form

namespace {

// A file-browsing form. FValidate decides whether a name is accepted. An accepted name goes into
// Result, and the modal result becomes mrOk.
class TFileDialogForm : public TForm {
 public:
  TFileDialogForm(TOpenDialog* Dialog, bool Save, std::function<bool(std::string&)> Validate)
      : TForm(nullptr), FDialog(Dialog), FSave(Save), FValidate(std::move(Validate)) {
    SetName("FileDialog");
    // Uses "Save As" or "Open" when the dialog has no Title.
    SetCaption(Dialog->Title.empty() ? (Save ? "Save As" : "Open") : Dialog->Title);
    Position = poScreenCenter;
    BorderStyle = Dialog->Options.Contains(ofEnableSizing) ? bsSizeable : bsDialog;
    SetBounds(0, 0, 460, 340);
    Constraints().SetMinWidth(360);
    Constraints().SetMinHeight(260);

    FDirLabel = new TLabel(this);
    FDirLabel->SetName("DirectoryLabel");
    FDirLabel->SetParent(this);
    FDirLabel->SetBounds(8, 8, 440, 13);
    FList = new TListBox(this);
    FList->SetName("FileList");
    FList->SetParent(this);
    FList->SetBounds(8, 26, 444, 210);
    FList->SetAnchors({akLeft, akTop, akRight, akBottom});
    // A click on a file copies its name into the edit field. A left mouse down does the same. A
    // double click opens the entry: a directory is entered, a file is confirmed.
    FList->OnClick = [this](TObject*) { ListClick(); };
    FList->OnMouseDown = [this](TObject*, TMouseButton B, TShiftState S, int32_t, int32_t) {
      if (B == mbLeft) ListClick();
      if (B == mbLeft && S.Contains(ssDouble)) Open(FList->ItemIndex());
    };
    auto* NameLabel = new TLabel(this);
    NameLabel->SetName("FileNameLabel");
    NameLabel->SetParent(this);
    NameLabel->SetCaption("File &name:");
    NameLabel->SetBounds(8, 248, 70, 13);
    NameLabel->SetAnchors({akLeft, akBottom});
    FEdit = new TEdit(this);
    FEdit->SetName("FileNameEdit");
    FEdit->SetParent(this);
    FEdit->SetBounds(84, 244, 280, 21);
    FEdit->SetAnchors({akLeft, akRight, akBottom});
    FFilter = new TComboBox(this);
    FFilter->SetName("FilterCombo");
    FFilter->SetParent(this);
    FFilter->Style = csDropDownList;
    FFilter->SetBounds(84, 274, 280, 21);
    FFilter->SetAnchors({akLeft, akRight, akBottom});
    FFilters = ParseFilter(Dialog->Filter);
    for (const TFilterEntry& E : FFilters) FFilter->Items().Add(E.Description);
    // FilterIndex counts from 1 and is clamped. With 3 filters, FilterIndex 0 selects the first
    // filter and 5 selects the last.
    if (!FFilters.empty()) FFilter->SetItemIndex(std::clamp(Dialog->FilterIndex - 1, 0, static_cast<int32_t>(FFilters.size()) - 1));
    FFilter->OnChange = [this](TObject*) { Fill(); };
    auto* Ok = new TButton(this);
    Ok->SetName("OkButton");
    Ok->SetParent(this);
    Ok->SetCaption(Save ? "&Save" : "&Open");
    Ok->SetDefault(true);
    Ok->SetBounds(376, 243, 75, 23);
    Ok->SetAnchors({akRight, akBottom});
    // OK only confirms, and the form closes only if FValidate accepts the name. Cancel closes
    // through its ModalResult.
    Ok->OnClick = [this](TObject*) { Confirm(); };
    auto* Cancel = new TButton(this);
    Cancel->SetName("CancelButton");
    Cancel->SetParent(this);
    Cancel->SetCaption("Cancel");
    Cancel->Cancel = true;
    Cancel->ModalResult = mrCancel;
    Cancel->SetBounds(376, 273, 75, 23);
    Cancel->SetAnchors({akRight, akBottom});

    // Starts in InitialDir, or the current directory when it is empty. If FileName has an existing
    // parent directory, that directory wins, and its file-name part goes into the edit field.
    std::error_code Ec;
    fs::path Start = Dialog->InitialDir.empty() ? fs::current_path(Ec) : fs::path(Dialog->InitialDir);
    if (!Dialog->FileName.empty()) {
      const fs::path P(Dialog->FileName);
      if (P.has_parent_path() && fs::is_directory(P.parent_path(), Ec)) Start = P.parent_path();
      FEdit->SetText(P.filename().string());
    }
    // Must come after the filter combo is filled, because SetDirectory calls Fill, which reads the
    // selected filter.
    SetDirectory(Start);
  }
  const char* ClassName() const override { return "TFileDialogForm"; }

  // The full path accepted by Confirm or ScriptAnswer.
  std::string Result;

  // Handles a scripted answer while this form is modal. The name is validated as given, without
  // joining it to FDir. It returns true even when validation rejects the name, and in that case
  // the form stays open.
  bool ScriptAnswer(bool Confirmed, const std::string& FileName) override {
    if (!Confirmed) {
      SetModalResult(mrCancel);
      return true;
    }
    std::string Name = FileName;
    if (FValidate(Name)) {
      Result = Name;
      SetModalResult(mrOk);
    }
    return true;
  }

 private:
  // weakly_canonical resolves ".." and similar parts. If it fails, the path is kept as given.
  void SetDirectory(const fs::path& Dir) {
    std::error_code Ec;
    FDir = fs::weakly_canonical(Dir, Ec);
    if (Ec) FDir = Dir;
    FDirLabel->SetCaption(FDir.string());
    Fill();
  }

  // Rebuilds FEntries and the list box together, so a list index selects the same entry in both.
  // Names starting with '.' are skipped. Directories are listed regardless of the filter. A file
  // is listed if any mask of the selected filter matches. Both groups are sorted, with directories
  // first and shown in brackets.
  void Fill() {
    FEntries.clear();
    FList->Items().BeginUpdate();
    FList->Items().Clear();
    std::vector<std::string> Dirs, Files;
    std::error_code Ec;
    // Iteration stops at the first error. An unreadable directory therefore shows a partial or
    // empty list rather than failing.
    for (fs::directory_iterator It(FDir, Ec), End; !Ec && It != End; It.increment(Ec)) {
      const std::string N = It->path().filename().string();
      if (!N.empty() && N[0] == '.') continue;
      std::error_code E2;
      if (It->is_directory(E2)) {
        Dirs.push_back(N);
      } else {
        const int32_t FI = FFilter->ItemIndex();
        // With no filters, or no filter selected, every file is listed.
        bool Match = FFilters.empty() || FI < 0;
        if (!Match)
          for (const std::string& M : FFilters[static_cast<size_t>(FI)].Masks) Match = Match || MatchesMask(N, M);
        if (Match) Files.push_back(N);
      }
    }
    std::sort(Dirs.begin(), Dirs.end());
    std::sort(Files.begin(), Files.end());
    // ".." is offered everywhere except at the root, where the parent path equals the root path.
    if (FDir.has_parent_path() && FDir != FDir.root_path()) {
      FEntries.push_back({"..", true});
      FList->Items().Add("[..]");
    }
    for (const std::string& D : Dirs) {
      FEntries.push_back({D, true});
      FList->Items().Add("[" + D + "]");
    }
    for (const std::string& F : Files) {
      FEntries.push_back({F, false});
      FList->Items().Add(F);
    }
    FList->Items().EndUpdate();
  }

  // Directory entries leave the edit field unchanged. Only files copy their name.
  void ListClick() {
    const int32_t I = FList->ItemIndex();
    if (I >= 0 && !FEntries[static_cast<size_t>(I)].second) FEdit->SetText(FEntries[static_cast<size_t>(I)].first);
  }

  // Bounds-checked because a double click may arrive when no item is selected (index -1).
  void Open(int32_t I) {
    if (I < 0 || I >= static_cast<int32_t>(FEntries.size())) return;
    const auto& E = FEntries[static_cast<size_t>(I)];
    if (E.second)
      SetDirectory(E.first == ".." ? FDir.parent_path() : FDir / E.first);
    else {
      FEdit->SetText(E.first);
      Confirm();
    }
  }

  // Empty text is ignored, and a relative name is resolved against FDir. A directory name
  // navigates there and clears the edit field. Anything else goes through FValidate, which may
  // rewrite it (for example, add an extension) before it is stored in Result.
  void Confirm() {
    const std::string T = FEdit->Text();
    if (T.empty()) return;
    fs::path P(T);
    if (P.is_relative()) P = FDir / P;
    std::error_code Ec;
    if (fs::is_directory(P, Ec)) {
      FEdit->SetText("");
      SetDirectory(P);
      return;
    }
    std::string Name = P.string();
    if (FValidate(Name)) {
      Result = Name;
      SetModalResult(mrOk);
    }
  }

  TOpenDialog* FDialog;
  bool FSave;
  std::function<bool(std::string&)> FValidate;
  fs::path FDir;
  // Kept in the same order as FList's items.
  std::vector<std::pair<std::string, bool>> FEntries;  // name, is a directory
  std::vector<TFilterEntry> FFilters;
  TLabel* FDirLabel = nullptr;
  TListBox* FList = nullptr;
  TEdit* FEdit = nullptr;
  TComboBox* FFilter = nullptr;
};

}  // namespace

TOpenDialog::TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}

// Name is changed in place, so the caller stores the extended name. For example, "notes" with
// DefaultExt "txt" becomes "notes.txt". Each failed check shows a warning and returns false. A
// save whose overwrite prompt is answered with anything but Yes also returns false.
bool TOpenDialog::Validate(std::string& Name) {
  fs::path P(Name);
  if (!DefaultExt.empty() && !P.has_extension()) {
    Name += "." + DefaultExt;
    P = fs::path(Name);
  }
  std::error_code Ec;
  // Existence is checked after the extension is added, so the prompts refer to the final name.
  const bool Exists = fs::exists(P, Ec);
  if (Options.Contains(ofPathMustExist)) {
    // A bare name is checked against the current directory ".".
    const fs::path Parent = P.has_parent_path() ? P.parent_path() : fs::path(".");
    if (!fs::is_directory(Parent, Ec)) {
      MessageDlg(Parent.string() + "\rPath does not exist.", mtWarning, {mbOK});
      return false;
    }
  }
  if (Options.Contains(ofFileMustExist) && !Exists) {
    MessageDlg(Name + "\rFile not found.\rCheck the file name and try again.", mtWarning, {mbOK});
    return false;
  }
  if (IsSave() && Options.Contains(ofOverwritePrompt) && Exists) {
    if (MessageDlg(Name + " already exists.\rDo you want to replace it?", mtWarning, {mbYes, mbNo}) != mrYes) return false;
  }
  return true;
}

bool TOpenDialog::Execute() {
  bool Confirmed = false;
  std::string Answer;
  // An answer queued by automation is used without showing any form. If it is a cancel, or
  // Validate rejects it, Execute returns false and FileName is left unchanged.
  if (Application->Automation().TakeDialogAnswer(Confirmed, Answer)) {
    if (!Confirmed || !Validate(Answer)) return false;
    FileName = Answer;
    return true;
  }
  TOwned<TFileDialogForm> F(new TFileDialogForm(this, IsSave(), [this](std::string& N) { return Validate(N); }));
  // FileName changes only when the form ends with mrOk.
  if (F->ShowModal() != mrOk) return false;
  FileName = F->Result;
  return true;
}

}  // namespace varnix
