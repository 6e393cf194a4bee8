// varnix-gallery [--ui headless|window] [--script FILE] [--screenshot FILE] [--layout FILE]
//
// Shows every control of the UI library on one form. The "Click me" button counts its clicks
// (and prints "gallery: clicked N"), the menu items print "gallery: menu NAME", the "Open..."
// button runs an open dialog (and prints "gallery: opened PATH" or "gallery: open cancelled");
// OK and Cancel close the form. --layout writes, once the form is shown, the screen rectangle of
// every named control as JSON, for tests that check the picture's structure.
//
// Exit status: 0 success (also when the form was cancelled), 1 the run failed (the event script
// failed, ended with the form open or had commands left when the form closed), 2 bad usage.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/vcl/Automation.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Themes.h"

using namespace varnix;

namespace {

// Draws the six tool-bar button states of the theme, 24 × 24 each, 4 pixels apart.
class TThemeSampler : public TCustomControl {
 public:
  explicit TThemeSampler(TComponent* Owner, TCustomImageList* Images) : TCustomControl(Owner), FImages(Images) {}

 protected:
  void Paint() override {
    TCanvas& C = Canvas();
    C.Brush().SetColor(Color());
    C.FillRect(ClientRect());
    const TThemedToolBar States[] = {ttbButtonNormal, ttbButtonHot, ttbButtonPressed, ttbButtonChecked, ttbButtonCheckedHot, ttbButtonDisabled};
    for (int I = 0; I < 6; ++I) {
      const TRect R = Bounds(I * 28, 0, 24, 24);
      ThemeServices()->DrawButton(C, R, States[I]);
      FImages->Draw(C, R.Left + 4, R.Top + 4, I % FImages->Count(), States[I] != ttbButtonDisabled);
    }
  }

 private:
  TCustomImageList* FImages;
};

// A scrolling view of a large checkerboard.
class TChecker : public TScrollingWinControl {
 public:
  using TScrollingWinControl::TScrollingWinControl;

 protected:
  // Tiles are laid out in content coordinates shifted by the scroll positions. Each loop starts at
  // minus the offset within a tile, so a partly hidden tile is still drawn. With OY = 20, Y starts
  // at -4 and that row's tile index is (-4 + 20) / 16 = 1. X + OX and Y + OY are always whole
  // multiples of 16, so a tile is dark when its row index plus column index is odd.
  void PaintWindow(HDC DC) override {
    PaintOnCanvas(DC, *this, [this](TCanvas& C) {
      const int32_t OX = HorzScrollBar().Position(), OY = VertScrollBar().Position();
      for (int32_t Y = -(OY % 16); Y < ClientHeight(); Y += 16)
        for (int32_t X = -(OX % 16); X < ClientWidth(); X += 16) {
          const bool Dark = (((X + OX) / 16) + ((Y + OY) / 16)) % 2 != 0;
          C.Brush().SetColor(Dark ? clSilver : clWhite);
          C.FillRect(Bounds(X, Y, 16, 16));
        }
    });
  }
};

// The strip is 96 × 16: six 16-pixel icons side by side on purple, the colour later passed to
// AddMasked as the mask. Even slots get a 12-pixel square inset by 2, odd slots a triangle, each
// filled with its own colour and outlined in black.
void MakeIcons(TBitmap& Strip) {
  Strip.SetSize(6 * 16, 16);
  Strip.Fill(clPurple);
  TCanvas& C = Strip.Canvas();
  const TColor Colors[] = {clRed, clBlue, clGreen, clNavy, clOlive, clTeal};
  for (int I = 0; I < 6; ++I) {
    C.Brush().SetColor(Colors[I]);
    C.Pen().SetColor(clBlack);
    if (I % 2 == 0)
      C.Rectangle(Bounds(I * 16 + 2, 2, 12, 12));
    else
      C.Polygon({{I * 16 + 8, 1}, {I * 16 + 14, 14}, {I * 16 + 1, 14}});
  }
}

// Form owns the new control, so destroying the form also frees it, while Parent can be any window
// inside the form. Parent is set before the bounds, so the rectangle is taken in Parent's client
// coordinates.
template <class T>
T* Make(TForm* Form, TWinControl* Parent, const char* Name, TRect Bounds) {
  T* C = new T(Form);
  C->SetName(Name);
  C->SetParent(Parent);
  C->SetBoundsRect(Bounds);
  return C;
}

// Every named control gets two [x, y, width, height] entries: one in screen coordinates and one
// relative to the form. Both come from the control's Left/Top inside its parent. Unnamed controls
// get no entry, but their children are still visited. The JSON goes to File + ".tmp" first and is
// then renamed, so the name File refers only to complete output.
void WriteLayout(TForm* Form, const std::string& File) {
  nlohmann::json J;
  std::function<void(TWinControl*)> Walk = [&](TWinControl* W) {
    for (int32_t I = 0; I < W->ControlCount(); ++I) {
      TControl* C = W->Controls(I);
      if (!C->Name().empty()) {
        const TPoint P = C->Parent()->ClientToScreen({C->Left(), C->Top()});
        const TPoint F = C->Parent()->ClientToForm({C->Left(), C->Top()});
        J[C->Name()] = {{"screen", {P.X, P.Y, C->Width(), C->Height()}}, {"form", {F.X, F.Y, C->Width(), C->Height()}}};
      }
      // Only windowed controls can hold children, so the walk descends only into them.
      if (auto* CW = dynamic_cast<TWinControl*>(C)) Walk(CW);
    }
  };
  Walk(Form);
  // The form is added last, after the walk, so its form rectangle always starts at 0, 0.
  J["GalleryForm"] = {{"screen", {Form->Left(), Form->Top(), Form->Width(), Form->Height()}},
                      {"form", {0, 0, Form->Width(), Form->Height()}}};
  const std::string Tmp = File + ".tmp";
  {
    std::ofstream Out(Tmp);
    Out << J.dump(1) << "\n";
  }
  std::rename(Tmp.c_str(), File.c_str());
}

}  // namespace

const char* const Usage =
    "usage: varnix-gallery [--ui headless|window] [--script FILE] [--screenshot FILE] [--layout FILE]\n"
    "\n"
    "Shows every control of the UI library on one form.\n"
    "\n"
    "options:\n"
    "  --ui headless|window  the back end (default: as VARNIX_UI says)\n"
    "  --script FILE         an event script that drives the form\n"
    "  --screenshot FILE     a PNG of the form when the script and the form end\n"
    "  --layout FILE         the rectangles of the named controls as JSON\n"
    "  --help                this text\n"
    "\n"
    "exit status: 0 success, 1 the event script failed, 2 bad usage\n";

// Arguments are handled in order, so an unknown argument that comes before --help returns 2 before
// the help is reached. A repeated option keeps its last value.
int main(int argc, char** argv) {
  std::string UI, Script, Shot, Layout;
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    // Next always consumes the following argument, whatever it looks like: "--ui --help" sets UI
    // to "--help", which is later rejected with status 2. A missing value exits with 2 at once.
    auto Next = [&](std::string& V) {
      if (I + 1 >= argc) {
        std::cerr << "varnix-gallery: " << A << " needs a value\n";
        std::exit(2);
      }
      V = argv[++I];
    };
    if (A == "--help" || A == "-h") {
      std::cout << Usage;
      return 0;
    }
    if (A == "--ui") Next(UI);
    else if (A == "--script") Next(Script);
    else if (A == "--screenshot") Next(Shot);
    else if (A == "--layout") Next(Layout);
    else {
      std::cerr << "varnix-gallery: unknown argument \"" << A << "\"\n\n" << Usage;
      return 2;
    }
  }
  try {
    // An empty UI leaves the back end as the application already set it.
    if (UI == "window")
      Application->SetBackend(bkWindow);
    else if (UI == "headless")
      Application->SetBackend(bkHeadless);
    else if (!UI.empty()) {
      std::cerr << "varnix-gallery: --ui takes headless or window\n";
      return 2;
    }
    // The script and the screenshot file are handed to the automation before the form exists, so
    // they are in place when ShowModal starts.
    if (!Script.empty()) Application->Automation().RunScriptFile(Script);
    if (!Shot.empty()) Application->Automation().ScreenshotFile = Shot;
    Application->Title = "Varnix Gallery";

    // Every component created below with F as owner lives exactly as long as this TOwned.
    // Form.reset() after ShowModal destroys all of them together.
    TOwned<TForm> Form(new TForm(Application.Get()));
    TForm* F = Form.get();
    F->SetName("GalleryForm");
    F->SetCaption("Varnix Gallery");
    F->Position = poScreenCenter;
    // The size is fixed here and the position is left to poScreenCenter. The constraints keep the
    // form at least 520 × 360.
    F->SetBounds(0, 0, 640, 420);
    F->Constraints().SetMinWidth(520);
    F->Constraints().SetMinHeight(360);
    F->KeyPreview = true;

    auto* Images = new TImageList(F, 16, 16);
    Images->SetName("Images");
    TBitmap Strip;
    MakeIcons(Strip);
    Images->AddMasked(Strip, clPurple);

    // BeginUpdate/EndUpdate enclose the five additions and the bevel changes, and PanelRect(3) is
    // read only after EndUpdate, once every width is in place. The progress bar is owned by the
    // status bar, not the form. It fills panel 3 except for 2 pixels at the top.
    auto* Status = Make<TStatusBar>(F, F, "StatusBar", Rect(0, 0, 640, 19));
    Status->Panels().BeginUpdate();
    for (int32_t W : {60, 220, 120, 150, 50}) Status->Panels().Add()->SetWidth(W);
    Status->Panels()[3]->SetBevel(pbNone);
    Status->Panels()[4]->SetBevel(pbNone);
    Status->Panels().EndUpdate();
    Status->Panels()[0]->SetText(" 100.0%");
    Status->Panels()[1]->SetText(" Click on the object you want to select");
    Status->Panels()[2]->SetText(" Ready");
    auto* Progress = new TProgressBar(Status);
    Progress->SetName("ProgressBar");
    Progress->SetParent(Status);
    const TRect PR = Status->PanelRect(3);
    Progress->SetBounds(PR.Left, PR.Top + 2, PR.Width(), PR.Height() - 1);
    Progress->SetPosition(50);

    // The tool panel is 36 high and aligned to the top. The sampler is 6 * 28 = 168 wide starting
    // at x = 6, so it ends at 174, before the bevel line at 180.
    auto* Tools = Make<TPanel>(F, F, "ToolPanel", Rect(0, 0, 640, 36));
    Tools->SetAlign(alTop);
    Tools->SetBevelOuter(bvNone);
    auto* Sampler = new TThemeSampler(F, Images);
    Sampler->SetName("ThemeSampler");
    Sampler->SetParent(Tools);
    Sampler->SetBounds(6, 6, 6 * 28, 24);
    Make<TBevel>(F, Tools, "Bevel1", Rect(180, 6, 182, 30))->SetShape(bsLeftLine);
    auto* Counter = Make<TLabel>(F, Tools, "CounterLabel", Rect(190, 11, 250, 24));
    Counter->SetCaption("Not clicked");
    auto* MenuButton = Make<TButton>(F, Tools, "MenuButton", Rect(300, 6, 380, 30));
    MenuButton->SetCaption("&Menu");
    MenuButton->SetHint("Opens the pop-up menu");
    MenuButton->SetShowHint(true);

    // alClient makes this panel take the space left between the top tool panel and the status bar.
    // The rectangle given to Make only applies until alignment runs.
    auto* Main = Make<TPanel>(F, F, "MainPanel", Rect(0, 36, 640, 365));
    Main->SetAlign(alClient);
    Main->SetBevelOuter(bvLowered);
    auto* ClickButton = Make<TButton>(F, Main, "ClickButton", Rect(12, 12, 112, 37));
    ClickButton->SetCaption("Click me");
    auto* Check = Make<TCheckBox>(F, Main, "SampleCheck", Rect(12, 48, 172, 65));
    Check->SetCaption("Sample all layers");
    Check->SetChecked(true);
    Make<TLabel>(F, Main, "ComboLabel", Rect(12, 78, 80, 91))->SetCaption("Anti-aliasing:");
    auto* Combo = Make<TComboBox>(F, Main, "Quality", Rect(90, 74, 210, 95));
    Combo->Style = csDropDownList;
    for (const char* S : {"None", "Sharp", "Medium", "Soft", "Very Soft"}) Combo->Items().Add(S);
    // Index 3 selects "Soft". In the list below, index 2 selects "cat.vnx".
    Combo->SetItemIndex(3);
    auto* Edit = Make<TEdit>(F, Main, "NameEdit", Rect(12, 106, 210, 127));
    Edit->SetText("markers.vnx");
    auto* List = Make<TListBox>(F, Main, "FileList", Rect(12, 138, 210, 240));
    for (const char* S : {"[..]", "[photos]", "cat.vnx", "dog.vnx", "tree.vnx", "sky.vnx"}) List->Items().Add(S);
    List->SetItemIndex(2);
    // Ranges of 800 × 600 exceed the 240 × 228 client, so both scroll bars are active. PaintWindow
    // reads their positions.
    auto* Checker = Make<TChecker>(F, Main, "Checker", Rect(230, 12, 470, 240));
    Checker->HorzScrollBar().SetRange(800);
    Checker->VertScrollBar().SetRange(600);
    Checker->HorzScrollBar().SetTracking(true);
    Checker->VertScrollBar().SetTracking(true);
    // ModalResult ends ShowModal with mrOk or mrCancel. The right anchors keep OK, Cancel and Open
    // at the right edge when the form is widened.
    auto* Ok = Make<TButton>(F, Main, "OkButton", Rect(480, 12, 555, 37));
    Ok->SetCaption("OK");
    Ok->SetDefault(true);
    Ok->ModalResult = mrOk;
    Ok->SetAnchors({akTop, akRight});
    auto* Cancel = Make<TButton>(F, Main, "CancelButton", Rect(480, 44, 555, 69));
    Cancel->SetCaption("Cancel");
    Cancel->Cancel = true;
    Cancel->ModalResult = mrCancel;
    Cancel->SetAnchors({akTop, akRight});
    Make<TBevel>(F, Main, "Frame", Rect(480, 80, 555, 140))->SetShape(bsFrame);
    auto* OpenButton = Make<TButton>(F, Main, "OpenButton", Rect(480, 150, 555, 175));
    OpenButton->SetCaption("&Open...");
    OpenButton->SetAnchors({akTop, akRight});
    auto* Open = new TOpenDialog(F);
    Open->SetName("OpenDialog");
    Open->Title = "Open Markers";
    Open->DefaultExt = "vnx";
    Open->Filter = "Varnix markers (*.vnx)|*.vnx|All files (*.*)|*.*";
    Open->Options = {ofHideReadOnly, ofPathMustExist, ofFileMustExist, ofEnableSizing};
    // FileName is cleared before every Execute, so "opened PATH" always reports the path chosen in
    // this run. Open and Status are raw pointers captured by value; both are owned by F.
    OpenButton->OnClick = [Open, Status](TObject*) {
      Open->FileName.clear();
      const bool Confirmed = Open->Execute();
      std::cout << "gallery: " << (Confirmed ? "opened " + Open->FileName : std::string("open cancelled")) << std::endl;
      Status->Panels()[2]->SetText(Confirmed ? " Opened" : " Not opened");
    };

    auto* Menu = new TPopupMenu(F);
    Menu->SetName("GalleryMenu");
    Menu->SetImages(Images);
    struct TItem {
      const char* Name;
      const char* Caption;
      int Image;
      TShortCut Key;
    };
    // "N1" with caption "-" is a separator. An image of -1 means no icon and a key of 0 means no
    // shortcut. Each name is what the menu handler prints.
    for (const TItem& I : {TItem{"NewItem", "Clear All Markers", 0, ShortCut('N', {ssCtrl})},
                           TItem{"OpenItem", "&Open Markers File...", 1, ShortCut('O', {ssCtrl})},
                           TItem{"N1", "-", -1, 0},
                           TItem{"ActualPixelsItem", "Actual Pixels", -1, ShortCut('0', {ssCtrl, ssAlt})}}) {
      auto* M = new TMenuItem(F);
      M->SetName(I.Name);
      M->SetCaption(I.Caption);
      M->SetImageIndex(I.Image);
      M->SetShortCut(I.Key);
      // Each handler captures its own item M. StripHotkey removes the accelerator, so "&Open
      // Markers File..." puts " Open Markers File..." into panel 2.
      M->OnClick = [Status, M](TObject*) {
        Status->Panels()[2]->SetText(" " + StripHotkey(M->Caption()));
        std::cout << "gallery: menu " << M->Name() << std::endl;
      };
      Menu->Items()->Add(M);
    }
    F->SetPopupMenu(Menu);
    MenuButton->OnClick = [Menu, MenuButton](TObject*) {
      Menu->SetPopupComponent(MenuButton);
      // The point is the button's bottom-left corner in screen coordinates, so the menu opens just
      // below it.
      const TPoint P = MenuButton->ClientToScreen({0, MenuButton->Height()});
      Menu->Popup(P.X, P.Y);
    };

    // Clicks and Counter are captured by reference. This holds because the handler only runs
    // during ShowModal, inside this scope, and the form is destroyed at Form.reset() before they
    // go away.
    int Clicks = 0;
    ClickButton->OnClick = [&](TObject*) {
      ++Clicks;
      Counter->SetCaption("Clicked " + std::to_string(Clicks));
      std::cout << "gallery: clicked " << Clicks << std::endl;
    };
    // The handler disables the timer the first time it runs, so " Timer ran" is written at most
    // once.
    auto* Timer = new TTimer(F);
    Timer->SetInterval(100);
    Timer->OnTimer = [Status, Timer](TObject*) {
      Status->Panels()[2]->SetText(" Timer ran");
      Timer->SetEnabled(false);
    };
    bool LayoutWritten = false;
    // OnActivate can fire every time the form regains focus; LayoutWritten limits the JSON to the
    // first activation, when the form is already shown.
    F->OnActivate = [&](TObject*) {
      if (!Layout.empty() && !LayoutWritten) {
        LayoutWritten = true;
        WriteLayout(F, Layout);
      }
    };

    // The modal result decides nothing about the exit status; a cancelled form still ends with 0
    // unless the script failed.
    const TModalResult R = F->ShowModal();
    std::cout << "gallery: closed with " << R << std::endl;
    Form.reset();
    TAutomation& Auto = Application->Automation();
    // The error text is copied into a local string before FinalizeForms runs, and only this text
    // decides between status 1 and 0.
    const std::string ScriptError = Auto.ScriptFailed() ? Auto.ScriptError() : std::string();
    FinalizeForms();
    if (!ScriptError.empty()) {
      std::cerr << "varnix-gallery: " << ScriptError << "\n";
      return 1;
    }
    return 0;
  } catch (Exception& E) {
    std::cerr << "varnix-gallery: " << E.Message() << "\n";
    return 1;
  }
}
