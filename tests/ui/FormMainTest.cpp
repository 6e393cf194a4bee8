// The editor window against the in-process fake host: its layout, short-cuts and status texts,
// fitting to the screen, the calculation runs (pending, cancelled, failed), OK and Cancel, the
// settings and the gradient view. The form is created directly (as the host bridge would) and its
// handlers are driven by hand; the calculation threads are real, and fake selectors with gates
// make the order of events deterministic where it matters.
#include "ui/FormMain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/Algorithms.h"
#include "platform/os/BundleInfo.h"
#include "plugin/FakeHost.h"
#include "plugin/Manager.h"
#include "settings/RegistrySerializers.h"
#include "settings/VerInfo.h"
#include "ui/MarkerGlyphs.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using test::TFakeHost;

// ---- Fakes ----

// A gate a fake selector waits at until the test opens it (or the run is cancelled).
struct TGate {
  // Set by the test thread and polled by the selector's calculation thread, so it has to be
  // atomic.
  std::atomic<bool> Open{false};
  // Polls once a millisecond and returns when the gate opens or when the run is cancelled, so a
  // cancelled run never stays stuck here.
  void Wait(const std::atomic<bool>& Cancelled) const {
    while (!Open && !Cancelled) std::this_thread::sleep_for(1ms);
  }
};

// Writes a given mask (and one edge pixel); waits at its gate first, or throws.
class TFakeSelector : public TInterfacedObject, public ICalculateSelection, public IProgressReporter {
 public:
  // The mask is copied here, so later edits to the manager's Values do not change this selector; a
  // null gate means no waiting.
  TFakeSelector(const TGrayscaleBitmap& AMask, TGate* AGate, bool AThrow) : Gate(AGate), Throw(AThrow) {
    Mask.Assign(&AMask);
  }
  // The order is wait, then throw or write. A throwing selector leaves Out and the edge list
  // untouched, and writing relies on SetEdgePointList having been called first.
  void CalculateSelection(TGrayscaleBitmap* Out) override {
    if (Gate) Gate->Wait(CancelRequested);
    if (Throw) throw Exception("the engine failed");
    Out->Assign(&Mask);
    // A single edge point at the origin gives every completed run a non-empty outline, so tests
    // can tell whose edges are shown by their count.
    Edges->Add({0, 0}, {psLeft});
  }
  void DefineMarker(TPoint, uint8_t) override {}
  void SetEdgePointList(TPointList* List) override { Edges = List; }
  // Sets the flag that Gate::Wait watches, which ends any wait at the gate.
  void Cancel() override { CancelRequested = true; }
  // Fixed progress, since no test checks its value.
  float GetProgress() override { return 0.5f; }

  TGrayscaleBitmap Mask;
  TGate* Gate;
  bool Throw;
  TPointList* Edges = nullptr;
  std::atomic<bool> CancelRequested{false};

 protected:
  // Answers for both interfaces this class implements and leaves every other one to the base
  // class.
  bool GetInterface(const TGUID& IID, void** Obj) override {
    return FindInterface<ICalculateSelection, IProgressReporter>(this, IID, Obj) ||
           TInterfacedObject::GetInterface(IID, Obj);
  }
};

// The masks the fake selectors write: everything, nothing, the left half or the top half. Pixels
// far from the halves' edges keep these values through the edge refinement.
enum TMaskKind { mkNone = 0, mkLeft = 1, mkTop = 2, mkAll = 255 };

// Hands out fake selectors whose masks are of the kinds in Values; the n-th waits at Gates[n].
class TFakeManager : public TInterfacedObject, public ISelectionManager, public IProgressReporter {
 public:
  // Size of the masks to produce, taken from the document.
  TFakeManager(int32_t W, int32_t H) : Width(W), Height(H) {}
  InterfacePtr<ICalculateSelection> CreateSelector() override {
    TGrayscaleBitmap M;
    M.Resize(Width, Height);
    // Kind is chosen by creation index; selectors beyond the end of Values get mkNone.
    const int32_t Kind = Values.size() > Created ? Values[Created] : mkNone;
    // Clears the mask first, then fills the kind's region. For a 96-pixel-wide document, mkLeft
    // fills X from 0 to 47.
    M.FillRect(Rect(0, 0, Width, Height), 0);
    if (Kind == mkAll) M.FillRect(Rect(0, 0, Width, Height), 255);
    if (Kind == mkLeft) M.FillRect(Rect(0, 0, Width / 2, Height), 255);
    if (Kind == mkTop) M.FillRect(Rect(0, 0, Width, Height / 2), 255);
    // Only the first four selectors get a gate; any later one runs without waiting.
    TGate* G = Created < std::size(Gates) ? &Gates[Created] : nullptr;
    ++Created;
    // Throw is copied at creation, so setting it affects only selectors created afterwards.
    return InterfacePtr<ICalculateSelection>(NewObject<TFakeSelector>(M, G, Throw));
  }
  void Initialize(TColorBitmap*) override {}
  InterfacePtr<ISelectionGradient> GetGradient() override { return Gradient; }
  void Preprocess() override {}
  void Cancel() override {}
  float GetProgress() override { return 0; }

  int32_t Width, Height;
  InterfacePtr<ISelectionGradient> Gradient;  // the real document's, for the edge refinement
  std::vector<int32_t> Values;  // mask value of each selector in creation order
  // Indexed by creation order, like Values.
  TGate Gates[4];
  // Number of selectors handed out so far; tests read it to see whether a pending run has started.
  size_t Created = 0;
  bool Throw = false;

 protected:
  bool GetInterface(const TGUID& IID, void** Obj) override {
    return FindInterface<ISelectionManager, IProgressReporter>(this, IID, Obj) ||
           TInterfacedObject::GetInterface(IID, Obj);
  }
};

// ---- Fixture ----

std::string MakeTempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, which needs the writable buffer that data()
  // gives.
  std::string Templ = (std::filesystem::temp_directory_path() / "varnix-form-XXXXXX").string();
  // A failure throws, which makes the test's SetUp fail.
  if (!mkdtemp(Templ.data())) throw std::runtime_error("mkdtemp failed");
  return Templ;
}

// Exception hook that does nothing, keeping the runs that the tests make fail quiet.
void SilentTrace(Exception&) {}

class FormMainTest : public ::testing::Test {
 protected:
  // Builds a temporary directory holding a bundle and the preferences folder, so each test starts
  // with no stored settings and leaves none behind.
  void SetUp() override {
    Application->SetBackend(bkHeadless);
    Dir = MakeTempDir();
    std::filesystem::create_directories(Dir + "/Bundle/Contents");
    // The bundle identifier here is the key that the settings tests read and write through the
    // registry serializers.
    std::ofstream(Dir + "/Bundle/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleName</key><string>Varnix</string>\n"
           "<key>CFBundleIdentifier</key><string>com.varnix.formtest</string>\n"
           "<key>CFBundleShortVersionString</key><string>1.00</string>\n</dict>\n</plist>\n";
    SetBundlePath(Dir + "/Bundle");
    // Points the preferences at the temporary directory; the test for a window whose document
    // cannot be read checks that this folder stays absent.
    setenv("VARNIX_PREFS_DIR", (Dir + "/prefs").c_str(), 1);
    SetResourceDirectory(VARNIX_RESOURCES);
    // Drops any cached version information so it is read from this bundle.
    FinalizeVerInfo();
    InitializeManager();
    InitializeAdvButtons();
    InitializeDisplay();
    InitializeMarkerGlyphs();
    // Installed after the subsystems are up and removed in TearDown before they go down; TearDown
    // reverses the whole order of SetUp.
    SetCalculateExceptionHook(SilentTrace);
  }
  void TearDown() override {
    // The form goes first, while the subsystems it uses still exist; destroying it stores its
    // settings, so the preferences variable must still be set.
    Form.reset();
    SetCalculateExceptionHook(nullptr);
    FinalizeMarkerGlyphs();
    FinalizeDisplay();
    FinalizeAdvButtons();
    FinalizeManager();
    FinalizeVerInfo();
    SetBundlePath("");
    unsetenv("VARNIX_PREFS_DIR");
    // Deletes the bundle and the preferences written during the test.
    std::filesystem::remove_all(Dir);
  }

  // A light document with a dark square in the middle.
  void MakeHost(int32_t W = 96, int32_t H = 64, int16_t Mode = plugInModeRGBColor) {
    // Replaces any earlier host; the form reads from whichever one is current when Open runs.
    Host = std::make_unique<TFakeHost>(Mode, W, H);
    for (int32_t Y = 0; Y < H; ++Y)
      for (int32_t X = 0; X < W; ++X) {
        // For 96 × 64 the dark square covers X 32 to 63 and Y 21 to 41, since 64 / 3 is 21 and 128
        // / 3 is 42.
        const bool Inside = X >= W / 3 && X < 2 * W / 3 && Y >= H / 3 && Y < 2 * H / 3;
        for (int32_t P = 0; P < static_cast<int32_t>(Host->Target.Color.size()); ++P) {
          // The target is 40 inside the square and 220 outside, while the merged composite is a
          // flat 128, so a test can tell which of the two was read.
          Host->Set8(Host->Target, P, X, Y, Inside ? 40 : 220);
          Host->Set8(Host->Merged, P, X, Y, 128);
        }
        // Plane -1 is the alpha plane; when it is present it is made fully opaque.
        if (!Host->Target.Alpha.empty()) Host->Set8(Host->Target, -1, X, Y, 255);
        if (!Host->Merged.Alpha.empty()) Host->Set8(Host->Merged, -1, X, Y, 255);
      }
  }

  // What the bridge does for a Selection call, then the window's creation.
  void Open() {
    if (!Host) MakeHost();
    // Preset to cancelled as the bridge does; only an OK close sets the code to 0.
    PluginManager()->ResultCode = userCanceledErr;
    PluginManager()->SelectionParams = Host->Selection();
    // NewObject runs the creation handler, which loads the document, fits the window and starts
    // preprocessing.
    Form.reset(NewObject<TMainForm>(nullptr));
  }

  // Runs the timer until no calculation is left.
  void Settle() {
    // The timer handler is driven by hand every 2 ms; it is where finished runs are collected and
    // pending runs are started. The loop gives up after 60 s.
    const auto Deadline = std::chrono::steady_clock::now() + 60s;
    while (Form->Thread && std::chrono::steady_clock::now() < Deadline) {
      std::this_thread::sleep_for(2ms);
      Form->TimerTimer(Form->Timer);
    }
    // Fails the test when the deadline passed with a run still alive.
    ASSERT_EQ(Form->Thread, nullptr) << "the calculation did not end";
  }

  // Replaces the manager (after preprocessing) by a fake one; the runs use "None", which keeps
  // the fake masks as they are.
  TFakeManager* UseFakeManager() {
    // Waits for preprocessing first, so the real manager has a gradient to hand over.
    Settle();
    auto* M = NewObject<TFakeManager>(Form->Display->Document().Width(), Form->Display->Document().Height());
    M->Gradient = Form->Manager->GetGradient();
    Form->Manager = InterfacePtr<ISelectionManager>(M);
    Form->AntiAliasingInput->SetItemIndex(0);
    return M;
  }

  // Returns on the status, on failure or after 30 s, without asserting; callers check the result
  // themselves.
  void WaitForStatus(TCalculateStatus S) {
    const auto Deadline = std::chrono::steady_clock::now() + 30s;
    while (Form->Thread->GetStatus() != S && !Form->Thread->Failed() && std::chrono::steady_clock::now() < Deadline)
      std::this_thread::sleep_for(1ms);
  }

  // The kind of a mask of the 96 × 64 document, from pixels far from the halves' edges.
  static int32_t KindOf(const TGrayscaleBitmap& M) { return KindOf(M.GetPixel(90, 2), M.GetPixel(2, 60), M.GetPixel(2, 2)); }
  static int32_t KindOf(uint8_t TopRight, uint8_t BottomLeft, uint8_t TopLeft) {
    if (TopRight == 255 && BottomLeft == 255) return mkAll;
    if (TopRight == 255 && BottomLeft == 0) return mkTop;
    if (TopRight == 0 && BottomLeft == 255) return mkLeft;
    // Both corners 0 with the top left at 255 matches none of the kinds, so the result is -1.
    return TopLeft == 0 ? mkNone : -1;
  }
  int32_t WrittenKind() const {
    // Returns -2 when nothing of the document's size was written.
    if (Host->NewSelection.size() != 96u * 64u) return -2;
    // The written selection is row-major with a row length of 96.
    auto At = [this](int32_t X, int32_t Y) { return Host->NewSelection[static_cast<size_t>(Y) * 96 + X]; };
    return KindOf(At(90, 2), At(2, 60), At(2, 2));
  }

  // A key through the window's short-cut handling; whether it was a short-cut.
  bool Press(uint16_t Key, TShiftState Shift) {
    // Builds the message from the key and shift state; Handled is the handler's answer on whether
    // the key was a short-cut.
    TWMKey Msg{Key, Shift, 0};
    bool Handled = false;
    Form->FormShortCut(Msg, Handled);
    return Handled;
  }

  bool MaskIsAll(const TGrayscaleBitmap& M, uint8_t V) const {
    for (int32_t Y = 0; Y < M.Height(); ++Y)
      for (int32_t X = 0; X < M.Width(); ++X)
        if (M.GetPixel(X, Y) != V) return false;
    // An empty mask counts as not uniform.
    return M.Width() > 0;
  }

  std::string Dir;
  std::unique_ptr<TFakeHost> Host;
  TOwned<TMainForm> Form;
};

// ---- Layout ----

TEST_F(FormMainTest, LayoutBeforeCreationHandlersRun) {
  MakeHost();
  PluginManager()->SelectionParams = Host->Selection();
  // The form is left in its raw state, so this test sees only what the constructor and window
  // description set.
  Form.reset(new TMainForm(nullptr));  // no AfterConstruction: the creation handler has not run
  TMainForm& F = *Form;
  EXPECT_EQ(F.Name(), "MainForm");
  EXPECT_TRUE(F.KeyPreview);
  struct Row {
    TAdvSpeedButton* Button;
    const char* Hint;
    int32_t Image, Group;
    bool Down;
  } Rows[] = {
      {F.ObjectButton, "Add Object Marker (O)", 0, 1, true},
      {F.BackgroundButton, "Add Background Marker (B)", 1, 1, false},
      {F.DeleteButton, "Delete Marker (Del)", 2, 0, false},
      {F.ShowMarkersButton, "Show Markers (Ctrl+M)", 3, 2, true},
      {F.HideSelectionButton, "Hide Selection (F5)", 4, 3, false},
      {F.ShowSelectionEdgeButton, "Show Selection Edge (F6)", 5, 3, true},
      {F.ShowMaskedImageButton, "Show Masked Image (F7)", 6, 3, false},
      {F.ZoomInButton, "Zoom In (Ctrl++)", 7, 0, false},
      {F.ZoomOutButton, "Zoom Out (Ctrl+-)", 8, 0, false},
  };
  // SCOPED_TRACE names the button in any failure inside this loop.
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Button->Name());
    EXPECT_EQ(R.Button->Hint(), R.Hint);
    EXPECT_EQ(R.Button->ImageIndex(), R.Image);
    EXPECT_EQ(R.Button->GroupIndex(), R.Group);
    EXPECT_EQ(R.Button->Down(), R.Down);
    EXPECT_EQ(R.Button->Images(), F.Images);
    EXPECT_TRUE(R.Button->OnClick);
  }
  EXPECT_TRUE(F.ShowMarkersButton->AllowAllUp());
  EXPECT_EQ(F.OptionsButton->Menu(), F.OptionsMenu);
  EXPECT_EQ(F.HelpButton->Menu(), F.HelpMenu);
  EXPECT_EQ(F.Images->Count(), 12);
  // The default strength is index 3.
  EXPECT_EQ(F.AntiAliasingInput->ItemIndex(), 3);
  EXPECT_EQ(F.AntiAliasingInput->Text(), "Soft");
  EXPECT_FALSE(F.Timer->Enabled());
  EXPECT_EQ(F.Timer->Interval(), 100u);
  ASSERT_EQ(F.StatusBar->Panels().Count(), 5);
  const int32_t Widths[] = {60, 350, 120, 300, 50};
  // Panel widths in order; panel 3 is also drawn without a bevel.
  for (int32_t I = 0; I < 5; ++I) EXPECT_EQ(F.StatusBar->Panels()[I]->Width(), Widths[I]);
  EXPECT_EQ(F.StatusBar->Panels()[3]->Bevel(), pbNone);
  struct Item {
    TMenuItem* Item;
    const char* Caption;
    TShortCut Key;
  } Items[] = {{F.NewItem, "Clear All Markers", 16462},        {F.OpenItem, "&Open Markers File...", 16463},
               {F.SaveItem, "&Save Markers File...", 16467},    {F.FitOnScreenItem, "Fit on Screen", 16432},
               {F.ActualPixelsItem, "Actual Pixels", 49200},    {F.HelpItem, "&Help Topics", 112},
               {F.AboutItem, "&About %s", 0}};
  // The About caption still holds its %s, since the creation handler that puts in the product name
  // has not run.
  for (const Item& I : Items) {
    EXPECT_EQ(I.Item->Caption(), I.Caption);
    EXPECT_EQ(I.Item->ShortCut(), I.Key) << I.Caption;
  }
  EXPECT_EQ(F.OpenDialog->Title, "Open Markers");
  EXPECT_EQ(F.SaveDialog->Title, "Save Markers");
  EXPECT_EQ(F.SaveDialog->Filter, "Varnix markers (*.vnx)|*.vnx|All files (*.*)|*.*");
  EXPECT_TRUE(F.SaveDialog->Options.Contains(ofOverwritePrompt));
  EXPECT_TRUE(F.OpenDialog->Options.Contains(ofFileMustExist));
  // From the window description.
  EXPECT_EQ(F.OkButton->Caption(), "OK");
  EXPECT_EQ(F.SampleAllLayersCheck->Caption(), "Sample all layers");
  // The minimum size comes from the window description, not from the constructor.
  EXPECT_GT(F.Constraints().MinWidth(), 0);
}

TEST_F(FormMainTest, CreationLoadsFitsAndStartsPreprocessing) {
  Open();
  EXPECT_EQ(Form->Caption(), "Varnix");
  EXPECT_EQ(Form->AboutItem->Caption(), "&About Varnix");
  EXPECT_EQ(Form->Display->Document().Width(), 96);
  // Right after creation preprocessing runs on its own thread and the timer is on to collect it;
  // once it is settled the timer is off again.
  ASSERT_NE(Form->Thread, nullptr);
  EXPECT_TRUE(Form->Timer->Enabled());
  EXPECT_EQ(Form->ActivityPanel->Text(), " Preprocessing...");
  // A 96 × 64 document fits at 100 %.
  EXPECT_EQ(Form->ZoomPanel->Text(), " 100.0%");
  EXPECT_TRUE(Form->Initialized);
  Settle();
  EXPECT_FALSE(Form->Timer->Enabled());
  EXPECT_EQ(Form->ActivityPanel->Text(), " Ready");
}

// ---- Short-cuts and status texts ----

TEST_F(FormMainTest, ShortCutTable) {
  Open();
  Settle();
  TMainForm& F = *Form;
  // Two markers give Delete and Clear something to remove; Settle lets the run they start finish.
  F.Display->Markers().Add({5, 5}, mtObject);
  F.Display->Markers().Add({50, 30}, mtBackground);
  Settle();

  // Ctrl+minus steps out one level and two Ctrl+plus presses end one level in.
  EXPECT_TRUE(Press(VK_OEM_MINUS, {ssCtrl}));
  EXPECT_EQ(F.Display->ZoomLevel(), -1);
  EXPECT_TRUE(Press(VK_OEM_PLUS, {ssCtrl}));
  EXPECT_TRUE(Press(VK_OEM_PLUS, {ssCtrl}));
  EXPECT_EQ(F.Display->ZoomLevel(), 1);
  // Ctrl+Alt+0 returns to level 0, and Ctrl+0 fits the document, which for this size is also level
  // 0.
  EXPECT_TRUE(Press('0', {ssCtrl, ssAlt}));
  EXPECT_EQ(F.Display->ZoomLevel(), 0);
  EXPECT_TRUE(Press('0', {ssCtrl}));
  EXPECT_EQ(F.Display->ZoomLevel(), 0) << "a small document fits at 100 %";

  EXPECT_TRUE(Press('M', {ssCtrl}));
  EXPECT_FALSE(F.ShowMarkersButton->Down());
  EXPECT_FALSE(F.Display->ShowMarkers());
  EXPECT_TRUE(Press('M', {ssCtrl}));
  EXPECT_TRUE(F.Display->ShowMarkers());

  EXPECT_TRUE(Press('B', {}));
  EXPECT_TRUE(F.BackgroundButton->Down());
  EXPECT_EQ(F.Display->SelectionMode, smBackground);
  int32_t Clicks = 0;
  // A counting handler shows whether pressing B again clicks the button that is already down.
  F.BackgroundButton->OnClick = [&Clicks](TObject*) { ++Clicks; };
  EXPECT_TRUE(Press('B', {}));
  EXPECT_EQ(Clicks, 0) << "the active mode's key does nothing";
  EXPECT_TRUE(Press('O', {}));
  EXPECT_EQ(F.Display->SelectionMode, smObject);

  // F5, F7 and F6 switch the view to hidden, masked and edges in turn.
  EXPECT_TRUE(Press(VK_F1 + 4, {}));
  EXPECT_EQ(F.Display->ShowSelection(), ssHideSelection);
  EXPECT_TRUE(Press(VK_F1 + 6, {}));
  EXPECT_EQ(F.Display->ShowSelection(), ssMaskDocument);
  EXPECT_TRUE(Press(VK_F1 + 5, {}));
  EXPECT_EQ(F.Display->ShowSelection(), ssShowEdges);

  // Delete removes the selected marker (the last one added).
  EXPECT_TRUE(Press(VK_DELETE, {}));
  EXPECT_EQ(F.Display->Markers().Count(), 1);
  // Ctrl+N clears all markers.
  EXPECT_TRUE(Press('N', {ssCtrl}));
  EXPECT_EQ(F.Display->Markers().Count(), 0);

  // The same keys with the other modifier state are not short-cuts.
  for (auto [Key, Shift] : {std::pair<uint16_t, TShiftState>{'N', {}}, {'M', {}}, {'0', {}}, {VK_OEM_PLUS, {}},
                            {'B', {ssCtrl}}, {VK_DELETE, {ssCtrl}}, {VK_F1 + 4, {ssCtrl}}, {'X', {}}, {'X', {ssCtrl}}})
    EXPECT_FALSE(Press(Key, Shift)) << Key;
  // None of those keys changed the view.
  EXPECT_EQ(F.Display->ShowSelection(), ssShowEdges);
}

TEST_F(FormMainTest, StatusBarTexts) {
  Open();
  Settle();
  TMainForm& F = *Form;
  // The hint depends on the active mode and on which kinds of marker exist: with none, object mode
  // asks for a click on the object, and background mode asks for a Ctrl-click on it.
  EXPECT_EQ(F.HintPanel->Text(), " Click on the object you want to select");
  F.ActivateModeButton(F.BackgroundButton);
  EXPECT_EQ(F.HintPanel->Text(), " Ctrl-click on the object you want to select");
  F.Display->Markers().Add({5, 5}, mtObject);
  EXPECT_EQ(F.HintPanel->Text(), " Click on the background");
  F.ActivateModeButton(F.ObjectButton);
  EXPECT_EQ(F.HintPanel->Text(), " Ctrl-click on the background");
  F.Display->Markers().Add({6, 6}, mtBackground);
  // Once both kinds exist, the text no longer depends on the mode.
  EXPECT_EQ(F.HintPanel->Text(), " Click or Ctrl-click to refine the selection");
  // The zoom panel is refreshed by the explicit UpdateStatusBar calls here.
  F.Display->SetZoomLevel(MinZoomLevel);
  F.UpdateStatusBar();
  EXPECT_EQ(F.ZoomPanel->Text(), " 5.0%");
  F.Display->SetZoomLevel(-1);
  F.UpdateStatusBar();
  // Level -1 shows as 66.7 %.
  EXPECT_EQ(F.ZoomPanel->Text(), " 66.7%");
}

// ---- Fit on screen ----

TEST_F(FormMainTest, FitOnScreenPicksTheLargestFittingZoomAndKeepsTheWindowInside) {
  // A document too large for the screen at 100 %.
  MakeHost(2600, 1900);
  Open();
  TMainForm& F = *Form;
  const TRect Work = F.Monitor()->WorkareaRect;
  // The work area shrunk by 40 pixels on every side; the window has to lie within it.
  const TRect Inside = Rect(Work.Left + 40, Work.Top + 40, Work.Right - 40, Work.Bottom - 40);
  EXPECT_EQ(F.Display->ZoomLevel(), -3) << "1/2 is too large for a 1000-pixel-high screen, 1/3 fits";
  EXPECT_LE(F.Display->ScaledHeight(), F.Display->ClientHeight());
  EXPECT_LE(F.Display->ScaledWidth(), F.Display->ClientWidth());
  EXPECT_GE(F.Left(), Inside.Left);
  EXPECT_GE(F.Top(), Inside.Top);
  EXPECT_LE(F.Left() + F.Width(), Inside.Right);
  EXPECT_LE(F.Top() + F.Height(), Inside.Bottom);
  // Actual Pixels goes back to 100 %, which the panel shows right away.
  F.ActualPixelsItem->Click();
  EXPECT_EQ(F.ZoomPanel->Text(), " 100.0%");
  // Places a 900 × 700 window so it sticks out past the right and bottom of Inside, and then fits
  // again.
  F.SetBounds(Inside.Right - 300, Inside.Bottom - 200, 900, 700);
  F.FitOnScreenItem->Click();
  EXPECT_EQ(F.Display->ZoomLevel(), -3);
  EXPECT_LE(F.Left() + F.Width(), Inside.Right) << "moved back inside";
  EXPECT_LE(F.Top() + F.Height(), Inside.Bottom);
}

// A small document stays at 100 %, and the window shrinks no further than its minimum constraints.
TEST_F(FormMainTest, FitOnScreenOfASmallDocumentStaysAt100PercentWithTheMinimumSize) {
  MakeHost(40, 30);
  Open();
  EXPECT_EQ(Form->Display->ZoomLevel(), 0);
  EXPECT_EQ(Form->Width(), Form->Constraints().MinWidth());
  EXPECT_EQ(Form->Height(), Form->Constraints().MinHeight());
}

// ---- Calculation runs ----

TEST_F(FormMainTest, AMarkerWhilePreprocessingWaitsForItAndThenCalculates) {
  Open();
  // Preprocessing is still running right after creation.
  ASSERT_EQ(Form->CalculationStatus, csPreprocessing);
  TCalculateThread* Preprocessing = Form->Thread;
  Form->Display->Markers().Add({48, 32}, mtObject);  // the dark square
  Form->Display->Markers().Add({5, 5}, mtBackground);
  // Markers added during preprocessing do not cancel it; they only mark a run as pending, which
  // starts once preprocessing ends.
  EXPECT_TRUE(Form->RecalculatePending);
  EXPECT_EQ(Form->Thread, Preprocessing);
  EXPECT_FALSE(Preprocessing->Cancelled());
  Settle();
  EXPECT_EQ(Form->ActivityPanel->Text(), " Ready");
  // The engine's answer for the same markers.
  const TGrayscaleBitmap& M = Form->Display->Mask();
  // The real engine puts the dark square's object marker at 255 and the light ground's background
  // marker at 0.
  EXPECT_EQ(M.GetPixel(48, 32), 255);
  EXPECT_EQ(M.GetPixel(5, 5), 0);
  EXPECT_GT(Form->Display->Edges().Count(), 0);
}

TEST_F(FormMainTest, AMarkerWhileSelectingCancelsTheRunAndNeverShowsItsResults) {
  Open();
  TFakeManager* M = UseFakeManager();
  // Run 0 gives mkLeft through its open gate; run A is selector 1 with mkTop, and run B is
  // selector 2 with mkNone.
  M->Values = {mkLeft, mkTop, mkNone};
  M->Gates[0].Open = true;
  Form->Display->Markers().Add({5, 5}, mtObject);
  Settle();
  ASSERT_EQ(KindOf(Form->Display->Mask()), mkLeft);
  const int32_t EdgesBefore = Form->Display->Edges().Count();

  Form->Display->Markers().Add({6, 6}, mtObject);  // run A waits at its gate
  ASSERT_NE(Form->Thread, nullptr);
  TCalculateThread* A = Form->Thread;
  EXPECT_EQ(Form->ActivityPanel->Text(), " Calculating...");
  Form->Display->Markers().Add({7, 7}, mtObject);  // A is cancelled, B pending
  EXPECT_TRUE(Form->RecalculatePending);
  EXPECT_TRUE(A->Cancelled());
  // Cancelling A makes its gate wait return, so A still writes its mkTop mask and reaches csReady;
  // the next timer tick has to throw that mask away.
  WaitForStatus(csReady);  // A ends, cancelled, with a complete mask of its own
  // A single tick collects the cancelled run and starts the pending one.
  Form->TimerTimer(Form->Timer);
  EXPECT_EQ(KindOf(Form->Display->Mask()), mkLeft) << "the abandoned run's mask is not shown";
  EXPECT_EQ(Form->Display->Edges().Count(), EdgesBefore) << "nor its outline";
  ASSERT_NE(Form->Thread, nullptr);
  // Three selectors: run 0, A and B.
  EXPECT_EQ(M->Created, 3u) << "the pending run started";
  EXPECT_FALSE(Form->RecalculatePending);
  // Lets B through its gate; its mkNone mask is then shown.
  M->Gates[2].Open = true;
  Settle();
  EXPECT_EQ(KindOf(Form->Display->Mask()), mkNone);
}

TEST_F(FormMainTest, RemovingTheLastMarkerSelectsEverythingAndIsReady) {
  Open();
  TFakeManager* M = UseFakeManager();
  M->Values = {mkNone};
  M->Gates[0].Open = true;
  Form->Display->Markers().Add({5, 5}, mtBackground);
  Settle();
  ASSERT_EQ(KindOf(Form->Display->Mask()), mkNone);
  // Deletes the only marker. With no marker left nothing runs: the mask becomes all 255, with no
  // edges.
  Form->DeleteButton->Click();
  EXPECT_EQ(Form->Thread, nullptr);
  EXPECT_TRUE(MaskIsAll(Form->Display->Mask(), 255));
  EXPECT_EQ(Form->Display->Edges().Count(), 0);
  EXPECT_EQ(Form->ActivityPanel->Text(), " Ready");
}

TEST_F(FormMainTest, AFailedRunIsReportedAndOkWritesTheLastCompleteSelection) {
  Open();
  TFakeManager* M = UseFakeManager();
  // Every gate is open, so each run finishes at once: selector 0 gives mkLeft, selector 1 throws,
  // and selector 2 gives mkTop.
  M->Values = {mkLeft, mkNone, mkTop};
  for (TGate& G : M->Gates) G.Open = true;
  Form->Display->Markers().Add({5, 5}, mtObject);
  Settle();
  ASSERT_EQ(KindOf(Form->Display->Mask()), mkLeft);
  // Only selectors created from now on throw.
  M->Throw = true;
  Form->Display->Markers().Add({6, 6}, mtObject);
  Settle();
  // The failure is reported, the timer stops and the last complete mask stays on show.
  EXPECT_EQ(Form->ActivityPanel->Text(), " Calculation failed");
  EXPECT_FALSE(Form->Timer->Enabled());
  EXPECT_EQ(KindOf(Form->Display->Mask()), mkLeft);
  // The editor stays usable: a later change runs again.
  M->Throw = false;
  Form->Display->Markers().Add({7, 7}, mtObject);
  Settle();
  EXPECT_EQ(KindOf(Form->Display->Mask()), mkTop);
  // A failure while OK waits ends the wait; the last complete selection is written.
  M->Throw = true;
  // Selector 3 throws while the close below is waiting for it.
  Form->Display->Markers().Add({8, 8}, mtObject);
  Form->SetModalResult(mrOk);
  TCloseAction Action = caHide;
  // FormClose with mrOk waits for the run, stops waiting when it fails, writes the last complete
  // mask and sets the result code to 0.
  Form->FormClose(Form.get(), Action);
  EXPECT_EQ(Form->Thread, nullptr);
  EXPECT_EQ(WrittenKind(), mkTop);
  EXPECT_EQ(PluginManager()->ResultCode, 0);
}

// ---- OK and Cancel ----

TEST_F(FormMainTest, OkWithoutMarkersWritesEverythingSelectedAtOnce) {
  Open();
  // Without markers OK writes a full selection even while preprocessing is still running.
  ASSERT_NE(Form->Thread, nullptr);  // preprocessing still runs: no waiting without markers
  Form->SetModalResult(mrOk);
  TCloseAction Action = caHide;
  Form->FormClose(Form.get(), Action);
  ASSERT_EQ(Host->NewSelection.size(), 96u * 64u);
  for (uint8_t V : Host->NewSelection) ASSERT_EQ(V, 255);
  EXPECT_EQ(PluginManager()->ResultCode, 0);
}

TEST_F(FormMainTest, OkWhileARunIsInProgressWaitsForItAndAnyPendingRun) {
  Open();
  TFakeManager* M = UseFakeManager();
  // All gates stay closed. Run 0, cancelled by the second marker, leaves its gate through the
  // cancel flag; the pending run 1 waits until the thread below opens gate 1.
  M->Values = {mkLeft, mkTop};
  Form->Display->Markers().Add({5, 5}, mtObject);
  Form->Display->Markers().Add({6, 6}, mtObject);  // the first run is cancelled; the second pending
  // Opens gate 1 after 300 ms, so FormClose has to keep waiting through the pending run rather
  // than return after the cancelled one.
  std::thread Opener([M] {
    std::this_thread::sleep_for(300ms);
    M->Gates[1].Open = true;
  });
  Form->SetModalResult(mrOk);
  TCloseAction Action = caHide;
  Form->FormClose(Form.get(), Action);
  // Joined only after FormClose returns, since FormClose cannot return before the gate is open.
  Opener.join();
  EXPECT_EQ(Form->Thread, nullptr);
  EXPECT_EQ(WrittenKind(), mkTop);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST_F(FormMainTest, CancelWritesNothing) {
  Open();
  // Cancel leaves the host's selection empty and keeps the preset cancelled code.
  Form->SetModalResult(mrCancel);
  TCloseAction Action = caHide;
  Form->FormClose(Form.get(), Action);
  EXPECT_TRUE(Host->NewSelection.empty());
  EXPECT_EQ(PluginManager()->ResultCode, userCanceledErr);
}

// ---- Settings ----

TEST_F(FormMainTest, SettingsAreRestoredAndStored) {
  {
    // The writer lives in its own block, so it is released before the window reads the values; a
    // strength of 1 shows as "Sharp".
    InterfacePtr<IStructuredSerializer> W = AutoRegistryWriter("com.varnix.formtest", HKEY_CURRENT_USER);
    W->Serializer()->SerializeInteger("AntiAliasingEx", 1, 3);
    W->Serializer()->SerializeBool("ShowMaskedDocument", true, false);
    W->Serializer()->SerializeBool("SampleAllLayers", true, false);
  }
  Open();
  EXPECT_EQ(Form->AntiAliasingInput->Text(), "Sharp");
  EXPECT_TRUE(Form->ShowMaskedImageButton->Down());
  EXPECT_FALSE(Form->ShowSelectionEdgeButton->Down());
  EXPECT_EQ(Form->Display->ShowSelection(), ssMaskDocument);
  EXPECT_TRUE(Form->SampleAllLayersCheck->Checked());
  // Sampling all layers reads the merged composite, where every pixel is 128.
  EXPECT_TRUE(PluginManager()->SampleAllLayers);
  // The merged composite (all 128), read once.
  EXPECT_EQ(Form->Display->Document().GetPixel(0, 0).R, 128);
  // One LoadBitmapFromDocument call on its own makes as many reads as the whole window creation
  // made, so the window read the document exactly once.
  const int32_t Calls = Host->ReadPixelsCalls;
  Host->ReadPixelsCalls = 0;
  TColorBitmap Once;
  PluginManager()->LoadBitmapFromDocument(Once);
  EXPECT_EQ(Calls, Host->ReadPixelsCalls) << "the document was read once";

  // Changes the strength and the view, then checks both after they are stored.
  Form->AntiAliasingInput->SetItemIndex(4);
  Form->ActivateModeButton(Form->HideSelectionButton);
  const int32_t Width = Form->Width();
  Form.reset();  // destroying the window stores its settings
  InterfacePtr<IStructuredSerializer> R = AutoRegistryReader("com.varnix.formtest", HKEY_CURRENT_USER);
  EXPECT_EQ(R->Serializer()->SerializeInteger("AntiAliasingEx", 0, 3), 4);
  EXPECT_FALSE(R->Serializer()->SerializeBool("ShowMaskedDocument", true, false));
  // The window's width is stored under MainForm_Width.
  EXPECT_EQ(R->Serializer()->SerializeInteger("MainForm_Width", 0, -1), Width);
}

TEST_F(FormMainTest, MissingSettingsGiveTheDefaults) {
  Open();
  EXPECT_EQ(Form->AntiAliasingInput->Text(), "Soft");
  Form.reset();
  // A stored strength outside the list reads as the default too (and is stored as such).
  for (int32_t Stored : {7, -2}) {
    SCOPED_TRACE(Stored);
    {
      InterfacePtr<IStructuredSerializer> W = AutoRegistryWriter("com.varnix.formtest", HKEY_CURRENT_USER);
      W->Serializer()->SerializeInteger("AntiAliasingEx", Stored, 3);
    }
    Open();
    EXPECT_EQ(Form->AntiAliasingInput->ItemIndex(), 3);
    Form.reset();
    InterfacePtr<IStructuredSerializer> R = AutoRegistryReader("com.varnix.formtest", HKEY_CURRENT_USER);
    EXPECT_EQ(R->Serializer()->SerializeInteger("AntiAliasingEx", 0, 3), 3);
  }
  // With nothing stored, the edge view and single-layer sampling are the defaults.
  Open();
  EXPECT_TRUE(Form->ShowSelectionEdgeButton->Down());
  EXPECT_FALSE(Form->SampleAllLayersCheck->Checked());
}

TEST_F(FormMainTest, AWindowWhoseDocumentCannotBeReadWritesNoSettings) {
  // An indexed-colour document makes the window's creation throw EPluginException, and no settings
  // are written.
  MakeHost(20, 20, plugInModeIndexedColor);
  EXPECT_THROW(Open(), EPluginException);
  EXPECT_FALSE(std::filesystem::exists(Dir + "/prefs")) << "nothing stored";
}

// ---- Gradient view ----

TEST_F(FormMainTest, GradientViewOfABlackDocumentIsAllZeroAndOkStillWritesTheSelection) {
  // A uniform black document has a gradient of exactly 0 (other uniform colours leave a float
  // residue, which the normalisation scales up).
  MakeHost();
  // Sets all three colour planes to 0, making the document uniformly black.
  for (int32_t Y = 0; Y < 64; ++Y)
    for (int32_t X = 0; X < 96; ++X)
      for (int32_t P = 0; P < 3; ++P) Host->Set8(Host->Target, P, X, Y, 0);
  Open();
  Settle();
  // A Ctrl+left press on the masked-image button puts the gradient view into the displayed mask.
  Form->ShowMaskedImageButtonMouseDown(Form->ShowMaskedImageButton, mbLeft, {ssCtrl, ssLeft}, 2, 2);
  EXPECT_TRUE(MaskIsAll(Form->Display->Mask(), 0));
  Form->SetModalResult(mrOk);
  TCloseAction Action = caHide;
  Form->FormClose(Form.get(), Action);
  ASSERT_EQ(Host->NewSelection.size(), 96u * 64u);
  // With no markers the written selection is still fully selected, not the gradient.
  EXPECT_EQ(Host->NewSelection[0], 255) << "the diagnostic view is not the selection";
}

// ---- Undo and redo ----

TEST_F(FormMainTest, UndoAndRedoThroughTheMenuAndTheirShortCuts) {
  Open();
  Settle();
  TMainForm& F = *Form;
  EXPECT_EQ(F.UndoItem->Caption(), "Undo");
  // Undo is Ctrl+Z and redo is Ctrl+Shift+Z; with nothing done yet, both are off.
  EXPECT_EQ(F.UndoItem->ShortCut(), scCtrl | 'Z');
  EXPECT_EQ(F.RedoItem->ShortCut(), scCtrl | scShift | 'Z');
  EXPECT_FALSE(F.UndoItem->Enabled());
  EXPECT_FALSE(F.RedoItem->Enabled());

  TSelectionDisplay& D = *F.Display;
  // Clicks are given in document coordinates and shifted by the document origin's client position.
  const TPoint O = D.DocumentToClient({0, 0});
  auto Click = [&](int32_t X, int32_t Y, TShiftState Shift) {
    // The left button is held on the press only; the release passes just the modifiers.
    D.MouseDown(mbLeft, Shift + TShiftState{ssLeft}, O.X + X, O.Y + Y);
    D.MouseUp(mbLeft, Shift, O.X + X, O.Y + Y);
  };
  Click(48, 32, {});         // the dark square: object
  Click(5, 5, {ssCtrl});     // the light ground: background
  Settle();
  TGrayscaleBitmap TwoMarkers;
  TwoMarkers.Assign(&D.Mask());
  EXPECT_TRUE(F.UndoItem->Enabled());
  Click(80, 10, {});         // a third marker: an object marker on the ground
  Settle();
  // The third marker changes the mask at its own position, so an undo can be seen in the mask.
  EXPECT_NE(D.Mask().GetPixel(80, 10), TwoMarkers.GetPixel(80, 10));

  // Undo removes the third marker and enables redo; once the new run has finished, the mask equals
  // the two-marker mask pixel for pixel.
  EXPECT_TRUE(Press('Z', {ssCtrl}));
  EXPECT_EQ(D.Markers().Count(), 2);
  EXPECT_TRUE(F.RedoItem->Enabled());
  Settle();
  for (int32_t Y = 0; Y < 64; ++Y)
    for (int32_t X = 0; X < 96; ++X) ASSERT_EQ(D.Mask().GetPixel(X, Y), TwoMarkers.GetPixel(X, Y)) << X << "," << Y;
  // Ctrl+Shift+Z redoes, Ctrl+Z undoes again and Ctrl+Y also redoes, after which there is nothing
  // left to redo.
  EXPECT_TRUE(Press('Z', {ssCtrl, ssShift}));
  EXPECT_EQ(D.Markers().Count(), 3);
  EXPECT_TRUE(Press('Z', {ssCtrl}));
  EXPECT_TRUE(Press('Y', {ssCtrl}));
  EXPECT_EQ(D.Markers().Count(), 3);
  EXPECT_FALSE(F.RedoItem->Enabled());

  // Clear and open are steps too.
  F.NewItem->Click();
  EXPECT_EQ(D.Markers().Count(), 0);
  // Undoing the clear brings back all three markers, each of them selected.
  F.UndoItem->Click();
  EXPECT_EQ(D.Markers().Count(), 3);
  for (int32_t I = 0; I < 3; ++I) EXPECT_TRUE(D.Markers().Markers(I)->Selected()) << "the markers that came back";
  while (F.UndoItem->Enabled()) F.UndoItem->Click();
  // Undoing every step leaves no markers, and Z without Ctrl is no short-cut.
  EXPECT_EQ(D.Markers().Count(), 0);
  EXPECT_FALSE(F.UndoItem->Enabled());
  EXPECT_FALSE(Press('Z', {}));
}

// ---- Soak ----

// The engine's soft mask for the markers, computed on its own.
void EngineMask(TColorBitmap& Document, const TSelectionMarkerList& Markers, TGaussianAntiAliasingMethod Method,
                TGrayscaleBitmap& Out) {
  // A real region manager, separate from the form's, so its mask is an independent reference.
  InterfacePtr<ISelectionManager> M(NewObject<TSoilleRegionManager>());
  M->Initialize(&Document);
  // Polls the thread until it is ready or has failed. A failed ASSERT here returns only from the
  // lambda, but it still marks the test as failed.
  auto Run = [](TCalculateThread& T) {
    while (T.GetStatus() != csReady && !T.Failed()) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(T.Failed()) << T.ErrorMessage();
  };
  {
    // Preprocessing runs first, with no selector and no anti-aliasing; its thread is destroyed at
    // the end of the block, before the selector is created.
    TOwned<TCalculateThread> T(NewObject<TCalculateThread>(M, nullptr, gaNone));
    Run(*T);
  }
  InterfacePtr<ICalculateSelection> S = M->CreateSelector();
  for (int32_t I = 0; I < Markers.Count(); ++I)
    S->DefineMarker(Markers.Markers(I)->Position(), TypeToLabel[Markers.Markers(I)->MarkerType() == mtObject ? 0 : 1]);
  // The selection run uses the same anti-aliasing method as the form.
  TOwned<TCalculateThread> T(NewObject<TCalculateThread>(M, S, Method));
  Run(*T);
  Out.Assign(T->Selection());
}

TEST_F(FormMainTest, SoakOfAThousandRandomEditsEndsWithTheEnginesMaskForTheFinalMarkers) {
  Open();
  TMainForm& F = *Form;
  TSelectionDisplay& D = *F.Display;
  const std::string Saved = Dir + "/soak.vnx";
  // A fixed seed makes the thousand edits the same on every run.
  uint32_t Seed = 2026;
  // Linear congruential step; the low eight bits, whose period is short in this kind of generator,
  // are dropped before taking the remainder.
  auto Next = [&Seed](uint32_t N) { return ((Seed = Seed * 1664525u + 1013904223u) >> 8) % N; };
  const TPoint Origin = D.DocumentToClient({0, 0});
  auto ClientOf = [&](TPoint P) { return TPoint{Origin.X + P.X, Origin.Y + P.Y}; };
  int32_t Cancelled = 0;
  for (int32_t Step = 0; Step < 1000; ++Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    // Counts the steps that begin while a calculation other than preprocessing exists; the final
    // check expects more than 20 of them.
    if (F.Thread && F.CalculationStatus != csPreprocessing) ++Cancelled;
    // Out of 12 values, four click, one drags, one deletes, one switches mode, one changes the
    // strength, one may clear, one saves or loads, and two let the runs go on.
    switch (Next(12)) {
      case 0: case 1: case 2: case 3: {  // a click on the document (adds, or selects a marker)
        const TPoint C = ClientOf({static_cast<int32_t>(Next(96)), static_cast<int32_t>(Next(64))});
        // One click in four holds Ctrl.
        D.MouseDown(mbLeft, Next(4) == 0 ? TShiftState{ssLeft, ssCtrl} : TShiftState{ssLeft}, C.X, C.Y);
        D.MouseUp(mbLeft, {}, C.X, C.Y);
        break;
      }
      case 4: {  // a drag of a marker
        if (D.Markers().Count() == 0) break;
        const TPoint P = D.Markers().Markers(static_cast<int32_t>(Next(D.Markers().Count())))->Position();
        const TPoint C = ClientOf(P);
        D.MouseDown(mbLeft, {ssLeft}, C.X, C.Y);
        // One to four moves, each within 10 pixels of the marker, then a release 3 pixels right
        // and 2 up from it.
        for (int32_t K = 0, N = 1 + Next(4); K < N; ++K)
          D.MouseMove({ssLeft}, C.X + static_cast<int32_t>(Next(21)) - 10, C.Y + static_cast<int32_t>(Next(21)) - 10);
        D.MouseUp(mbLeft, {}, C.X + 3, C.Y - 2);
        break;
      }
      case 5: F.DeleteButton->Click(); break;
      case 6: F.ActivateModeButton(Next(2) ? F.ObjectButton : F.BackgroundButton); break;
      case 7: F.AntiAliasingInput->SelectByUser(static_cast<int32_t>(Next(5))); break;
      case 8:
        if (Next(4) == 0) F.NewItem->Click();
        break;
      case 9:
        // Saves one time in three when markers exist. Otherwise it loads one time in three if a
        // file was saved; that second draw is made only when the first condition fails.
        if (D.Markers().Count() > 0 && Next(3) == 0) D.Markers().SaveToFile(Saved);
        else if (std::filesystem::exists(Saved) && Next(3) == 0) D.Markers().LoadFromFile(Saved);
        break;
      default:  // let the runs go on
        // Up to two timer ticks, each after a sleep of up to 2 ms.
        for (int32_t K = 0, N = Next(3); K < N; ++K) {
          std::this_thread::sleep_for(std::chrono::microseconds(Next(2000)));
          F.TimerTimer(F.Timer);
        }
        break;
    }
    // Whatever happens, at most one run exists, and a pending one only while a run exists.
    ASSERT_TRUE(!F.RecalculatePending || F.Thread);
  }
  // After the last edit every run is finished, and the form's mask has to match, pixel for pixel,
  // the engine's mask computed afresh for the final markers.
  Settle();
  EXPECT_GT(Cancelled, 20) << "many edits came while a run was in progress";
  ASSERT_GT(D.Markers().Count(), 0);
  TGrayscaleBitmap Expected;
  // The strength list's index is used directly as the anti-aliasing method.
  EngineMask(D.Document(), D.Markers(), static_cast<TGaussianAntiAliasingMethod>(F.AntiAliasingInput->ItemIndex()),
             Expected);
  // The widths are checked before the pixel loop, which walks the expected mask's size.
  ASSERT_EQ(D.Mask().Width(), Expected.Width());
  for (int32_t Y = 0; Y < Expected.Height(); ++Y)
    for (int32_t X = 0; X < Expected.Width(); ++X)
      ASSERT_EQ(D.Mask().GetPixel(X, Y), Expected.GetPixel(X, Y)) << "at (" << X << ", " << Y << ")";
}

}  // namespace
}  // namespace varnix
