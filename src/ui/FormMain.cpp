// The editor window's behaviour: loading, the calculation runs and their polling, the short-cuts,
// the status bar, zoom and fit, the markers files, OK and Cancel, settings, help and about.
#include "ui/FormMain.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/CommonUtils.h"
#include "common/Numbers.h"
#include "engine/Algorithms.h"
#include "platform/os/BundleInfo.h"
#include "plugin/Manager.h"
#include "settings/RegistrySerializers.h"
#include "settings/VerInfo.h"
#include "ui/FormAbout.h"
#include "ui/FormPlacement.h"

namespace varnix {

std::string ApplicationIdentifier() {
  std::string Id;
  // Uses the bundle identifier only when it can be read and begins with "com.", otherwise the
  // fixed default. FormCreate reads settings under this key and FormDestroy writes them under it.
  if (BundleInfoString("CFBundleIdentifier", Id) && Id.compare(0, 4, "com.") == 0) return Id;
  return "com.varnix.selection";
}

namespace {

// Shows the hourglass while it lives, also when what it guards raises.
struct THourglass {
  // The destructor sets the default cursor, not the one that was showing before. So when a nested
  // guard ends, the cursor is already reset while the outer guard still lives.
  THourglass() { Screen->SetCursor(crHourGlass); }
  ~THourglass() { Screen->SetCursor(crDefault); }
};

}  // namespace

TMainForm::~TMainForm() {
  // FormDestroy has run (BeforeDestruction); a form freed without it must not leave a run behind.
  CancelThread();
}

void TMainForm::CreateParams(TCreateParams& Params) {
  TForm::CreateParams(Params);
  // Assigns rather than adds. Any extended styles the base class set are replaced by these two.
  Params.ExStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;  // $101
}

void TMainForm::CreateWnd() {
  TForm::CreateWnd();
  // Sends WM_SETICON with a null handle, which clears the window's big icon.
  Perform(WM_SETICON, ICON_BIG, 0);
}

// When the button of the wanted kind is down, a plain click adds that kind; otherwise the
// modifier-click, which the display inverts, does.
std::string TMainForm::Actions(bool Down) { return Down ? " Click" : std::string(" ") + PrimaryModifierName + "-click"; }

// ---- Creation and destruction ----

void TMainForm::CenterForm() {
  const TRect Work = Monitor()->WorkareaRect;
  // Integer halves. Example: a work area 0…1920 wide and a form 800 wide give Left (0 + 1920 −
  // 800) / 2 = 560.
  SetBounds((Work.Left + Work.Right - Width()) / 2, (Work.Top + Work.Bottom - Height()) / 2, Width(), Height());
}

void TMainForm::FormCreate(TObject*) {
  CenterForm();
  InitializeForm(this);
  ZoomPanel = StatusBar->Panels()[0];
  HintPanel = StatusBar->Panels()[1];
  ActivityPanel = StatusBar->Panels()[2];
  // Panels 0–2 carry zoom, hint and activity text; panel 3 hosts the progress bar that
  // UpdateProgressBar reads.
  StatusBar->SetProgressPanel(3);

  Display = new TSelectionDisplay(this);
  Display->SetName("Display");
  Display->SetParent(MainPanel);
  Display->SetAlign(alClient);
  Display->OnChange = [this](TObject* S) { DisplayChange(S); };
  Display->OnZoom = [this](TObject* S) { DisplayZoom(S); };
  // Every history change re-enables or disables the Undo and Redo items.
  Display->History().OnChange = [this] { UpdateUndoItems(); };
  // Its window (and so its sunken edge) exists from here on, so its client size is final when the
  // window is fitted to the document.
  Display->HandleNeeded();

  // The small control size of the menu buttons.
  for (TAdvSpeedButton* B : {OptionsButton, HelpButton}) {
    B->SetParentFont(false);
    B->Font().SetHeight(-10);
  }

  // Settings, then the caption. Initialized is false: the events the restored values fire load
  // nothing.
  {
    // The braces release the reader before the caption and document work below.
    InterfacePtr<IStructuredSerializer> Reader = AutoRegistryReader(ApplicationIdentifier(), HKEY_CURRENT_USER);
    Serialize(Reader->Serializer());
  }
  const std::string Name = VersionInfo()->GetName();
  SetCaption(Name);
  std::string About = AboutItem->Caption();
  const size_t At = About.find("%s");
  // Replaces only the first "%s". A caption without one is left unchanged.
  if (At != std::string::npos) About.replace(At, 2, Name);
  AboutItem->SetCaption(About);

  // LoadDocument must come first: FitOnScreen sizes the window from the document, and Preprocess
  // uses the Manager that LoadDocument creates.
  LoadDocument();
  SampleAllLayersCheck->SetEnabled(PluginManager()->CanSampleAllLayers);
  FitOnScreen();
  UpdateControls();
  UpdateStatusBar();
  Preprocess();
  // Set last. If FormCreate raises before here, FormDestroy writes no settings, and
  // SampleAllLayersCheckClick ignores the changes Serialize made.
  Initialized = true;
}

void TMainForm::FormDestroy(TObject*) {
  VersionInfo()->CloseHelp();
  if (Initialized) {
    InterfacePtr<IStructuredSerializer> Writer = AutoRegistryWriter(ApplicationIdentifier(), HKEY_CURRENT_USER);
    Serialize(Writer->Serializer());
  }
  CancelThread();
}

void TMainForm::Serialize(TStructuredSerializer* Serializer) {
  TFormPlacementAdapter Placement(*this);
  Serializer->SerializeForm(Placement);
  // When the result is true, the masked-document button is pressed and clicked through
  // ActivateModeButton, which does nothing when it is already down.
  if (Serializer->SerializeBool("ShowMaskedDocument", ShowMaskedImageButton->Down(), false))
    ActivateModeButton(ShowMaskedImageButton);
  // A stored index that names no strength reads as the default, like any setting that cannot be read.
  const int32_t Method = Serializer->SerializeInteger("AntiAliasingEx", AntiAliasingInput->ItemIndex(), 3);
  // A stored index outside the list falls back to 3. Example: 7 with five items reads as 3.
  AntiAliasingInput->SetItemIndex(Method >= 0 && Method < AntiAliasingInput->Items().Count() ? Method : 3);
  SampleAllLayersCheck->SetChecked(
      Serializer->SerializeBool("SampleAllLayers", SampleAllLayersCheck->Checked(), false));
}

void TMainForm::LoadDocument() {
  // The old run is stopped before the document and Manager it works on are replaced.
  CancelThread();
  TPluginManager* Bridge = PluginManager();
  Bridge->SampleAllLayers = SampleAllLayersCheck->Checked();
  Bridge->LoadBitmapFromDocument(Display->Document());
  // UpdateDocument resets the mask to all selected, so any gradient view is gone and
  // SelectionToWrite must read the mask again.
  FGradientShown = false;
  Display->UpdateDocument();
  // Each loaded document gets a new manager, initialised with a pointer to the display's document.
  Manager = InterfacePtr<ISelectionManager>(NewObject<TSoilleRegionManager>());
  Manager->Initialize(&Display->Document());
}

// ---- Calculation runs ----

void TMainForm::Preprocess() {
  // A run with no selector and no anti-aliasing is the preprocessing step. Its start status is
  // recorded so TimerTimer can detect changes.
  Thread = NewObject<TCalculateThread>(Manager, nullptr, gaNone);
  CalculationStatus = Thread->StartStatus();
  Timer->SetEnabled(true);
  ActivityPanel->SetText(ActivityPreprocessing);
}

void TMainForm::Recalculate() {
  // Never two threads at once. RecalculatePending makes TimerTimer or DiscardFailedThread call
  // Recalculate again once this thread is gone.
  if (Thread) {
    // A selection run is abandoned; preprocessing is waited for.
    if (CalculationStatus != csPreprocessing) Thread->Cancel();
    RecalculatePending = true;
    return;
  }
  TSelectionMarkerList& Markers = Display->Markers();
  if (Markers.Count() > 0) {
    InterfacePtr<ICalculateSelection> Selector = Manager->CreateSelector();
    for (int32_t I = 0; I < Markers.Count(); ++I) {
      const TSelectionMarker* M = Markers.Markers(I);
      // Object markers take label 0, every other type takes label 1.
      Selector->DefineMarker(M->Position(), TypeToLabel[M->MarkerType() == mtObject ? 0 : 1]);
    }
    Thread = NewObject<TCalculateThread>(Manager, Selector,
                                         static_cast<TGaussianAntiAliasingMethod>(AntiAliasingInput->ItemIndex()));
    CalculationStatus = Thread->StartStatus();
    Timer->SetEnabled(true);
    ActivityPanel->SetText(ActivityCalculating);
    UpdateProgressBar();
  } else {
    // Without markers no run starts: the whole document counts as selected and the outline is
    // cleared.
    FGradientShown = false;
    Display->ClearSelection();
    ActivityPanel->SetText(ActivityReady);
  }
  // Cleared on both paths, since the request has now been served.
  RecalculatePending = false;
}

void TMainForm::DiscardFailedThread() {
  // The run has ended (it reported its exception before saying so): freeing does not wait long.
  FreeAndNil(Thread);
  CalculationStatus = csReady;
  Timer->SetEnabled(false);
  ActivityPanel->SetText(ActivityFailed);
  // Runs before UpdateProgressBar, so the bar reflects the new run if one starts.
  if (RecalculatePending) Recalculate();
  UpdateProgressBar();
}

void TMainForm::TimerTimer(TObject*) {
  if (!Thread) return;
  // Checked first, so a failed run's status and results are never read.
  if (Thread->Failed()) {
    DiscardFailedThread();
    return;
  }
  const TCalculateStatus S = Thread->GetStatus();
  // While a recalculation is pending, results belong to outdated markers and are not shown, but
  // the status is still tracked below.
  if (!RecalculatePending && S != CalculationStatus) {
    ActivityPanel->SetText(S == csAntiAliasing ? ActivityAntiAliasing : ActivityReady);
    // The outline is taken on the poll where the status leaves csSelecting.
    if (CalculationStatus == csSelecting) Display->Edges().Assign(Thread->Edges());
    // An empty result bitmap keeps the current mask.
    if (S == csReady && Thread->Selection()->Width() > 0) {
      Display->Mask().Assign(Thread->Selection());
      FGradientShown = false;
    }
    Display->UpdateSelection();
  }
  CalculationStatus = S;
  // Once ready, polling stops and the thread is freed before any pending run starts, so
  // Recalculate finds Thread null.
  if (S == csReady) {
    Timer->SetEnabled(false);
    FreeAndNil(Thread);
    if (RecalculatePending) Recalculate();
  }
  UpdateProgressBar();
}

void TMainForm::UpdateProgressBar() {
  TProgressBar* Bar = StatusBar->ProgressBar();
  if (!Bar) return;
  // The fraction becomes a percentage: 0.42 gives 42.
  if (Thread) Bar->SetPosition(Round(Thread->GetProgress() * 100.0));
  // The bar shows only while a run is in progress.
  Bar->SetVisible(CalculationStatus != csReady);
}

void TMainForm::CancelThread() {
  if (!Thread) return;
  Thread->Cancel();
  FreeAndNil(Thread);
}

// ---- Display, controls and status bar ----

void TMainForm::DisplayChange(TObject*) {
  // The button is synced first; the hint depends on the marker count, and every marker change
  // starts a new calculation.
  ShowMarkersButton->SetDown(Display->ShowMarkers());
  UpdateStatusBar();
  Recalculate();
}

void TMainForm::DisplayZoom(TObject*) { UpdateStatusBar(); }

void TMainForm::UpdateUndoItems() {
  UndoItem->SetEnabled(Display->History().CanUndo());
  RedoItem->SetEnabled(Display->History().CanRedo());
}

void TMainForm::UndoItemClick(TObject*) { Display->Undo(); }

void TMainForm::RedoItemClick(TObject*) { Display->Redo(); }

void TMainForm::UpdateControls() {
  Display->SetShowMarkers(ShowMarkersButton->Down());
  // When neither hide nor edges is down, the masked document is shown.
  if (HideSelectionButton->Down())
    Display->SetShowSelection(ssHideSelection);
  else if (ShowSelectionEdgeButton->Down())
    Display->SetShowSelection(ssShowEdges);
  else
    Display->SetShowSelection(ssMaskDocument);
}

void TMainForm::ViewButtonClick(TObject*) { UpdateControls(); }

void TMainForm::ModeButtonClick(TObject*) {
  Display->SelectionMode = ObjectButton->Down() ? smObject : smBackground;
  UpdateStatusBar();
}

void TMainForm::UpdateStatusBar() {
  char Zoom[32];
  // Example: level −1, factor 2/3, shows " 66.7%".
  std::snprintf(Zoom, sizeof(Zoom), " %.1f%%", Display->ZoomFactor() * 100);
  ZoomPanel->SetText(Zoom);
  const int32_t Count = Display->Markers().Count();
  // The hint follows the count: 0 asks for an object marker, 1 for a background marker, more
  // invites refinement.
  if (Count == 0)
    HintPanel->SetText(Actions(ObjectButton->Down()) + " on the object you want to select");
  else if (Count == 1)
    HintPanel->SetText(Actions(BackgroundButton->Down()) + " on the background");
  else
    HintPanel->SetText(std::string(" Click or ") + PrimaryModifierName + "-click to refine the selection");
}

void TMainForm::StatusBarDrawPanel(TStatusBar*, TStatusPanel*, const TRect&) {}

void TMainForm::ZoomButtonClick(TObject* Sender) {
  const TZoomLevel Level = Display->ZoomLevel() + (Sender == ZoomInButton ? 1 : -1);
  // Clamped, so Zoom In at level 9 stays at 9.
  Display->SetZoomLevel(std::clamp(Level, MinZoomLevel, MaxZoomLevel));
  UpdateStatusBar();
}

void TMainForm::ActualPixelsItemClick(TObject*) {
  Display->SetZoomLevel(0);
  UpdateStatusBar();
}

void TMainForm::FitOnScreenItemClick(TObject*) {
  FitOnScreen();
  UpdateStatusBar();
}

void TMainForm::FitOnScreen() {
  TRect W = Monitor()->WorkareaRect;
  // Keeps a 40-pixel margin on every side of the work area.
  W = Rect(W.Left + 40, W.Top + 40, W.Right - 40, W.Bottom - 40);
  int32_t ExtraW = Width() - Display->ClientWidth();
  int32_t ExtraH = Height() - Display->ClientHeight();
  // A visible scroll bar is not counted as chrome, since a fitted document needs none.
  if (Display->VertScrollBar().IsScrollBarVisible()) ExtraW -= Display->VertScrollBar().Size();
  if (Display->HorzScrollBar().IsScrollBarVisible()) ExtraH -= Display->HorzScrollBar().Size();
  const int32_t AvailW = W.Width() - ExtraW, AvailH = W.Height() - ExtraH;
  const TColorBitmap& Doc = Display->Document();
  double Scale = std::min(static_cast<double>(AvailW) / Doc.Width(), static_cast<double>(AvailH) / Doc.Height());
  TZoomLevel Level = 0;
  while (Level > MinZoomLevel && ZoomFactorOf(Level) > Scale) --Level;
  Display->SetZoomLevel(Level);
  Scale = ZoomFactorOf(Level);
  const int32_t NewW = std::max(ExtraW + Round(Doc.Width() * Scale), Constraints().MinWidth());
  const int32_t NewH = std::max(ExtraH + Round(Doc.Height() * Scale), Constraints().MinHeight());
  // Keep the window centred where it was, inside the work area less the margin.
  const int32_t NewLeft = std::clamp(Left() + (Width() - NewW) / 2, W.Left, std::max(W.Left, W.Right - NewW));
  const int32_t NewTop = std::clamp(Top() + (Height() - NewH) / 2, W.Top, std::max(W.Top, W.Bottom - NewH));
  SetBounds(NewLeft, NewTop, NewW, NewH);
}

void TMainForm::ActivateModeButton(TAdvSpeedButton* Button) {
  // An already pressed button is left alone, so its click handler does not run again.
  if (Button->Down()) return;
  Button->SetDown(true);
  Button->Click();
}

// ---- Keyboard ----

void TMainForm::FormShortCut(TWMKey& Msg, bool& Handled) {
  // Handled stays true on every case that returns; keys that fall through reach the last line and
  // are passed on.
  Handled = true;
  const bool Ctrl = Msg.Shift.Contains(ssCtrl);
  const uint16_t Key = Msg.CharCode;
  if (Ctrl) {
    switch (Key) {
      case '0':
        // Ctrl+Alt+0 gives actual pixels; Ctrl+0 fits the window.
        if (Msg.Shift.Contains(ssAlt))
          ActualPixelsItem->Click();
        else
          FitOnScreenItem->Click();
        return;
      case 'M':
        // Toggled before Click, so the handler reads the new state.
        ShowMarkersButton->SetDown(!ShowMarkersButton->Down());
        ShowMarkersButton->Click();
        return;
      case 'N': NewItem->Click(); return;
      case 'Z':
        if (Msg.Shift.Contains(ssShift))
          RedoItem->Click();
        else
          UndoItem->Click();
        return;
      case 'Y': RedoItem->Click(); return;
      case 'O': OpenItem->Click(); return;
      case 'S': SaveItem->Click(); return;
      case VK_OEM_PLUS: ZoomInButton->Click(); return;
      case VK_OEM_MINUS: ZoomOutButton->Click(); return;
      default: break;
    }
  } else {
    switch (Key) {
      // Without Ctrl, O selects object mode; with Ctrl it opens a file.
      case VK_DELETE: DeleteButton->Click(); return;
      case 'B': ActivateModeButton(BackgroundButton); return;
      case 'O': ActivateModeButton(ObjectButton); return;
      case VK_F1: HelpItem->Click(); return;
      case VK_F1 + 4: ActivateModeButton(HideSelectionButton); return;      // F5
      case VK_F1 + 5: ActivateModeButton(ShowSelectionEdgeButton); return;  // F6
      case VK_F1 + 6: ActivateModeButton(ShowMaskedImageButton); return;    // F7
      default: break;
    }
  }
  Handled = false;
}

void TMainForm::FormKeyDown(TObject*, uint16_t& Key, TShiftState Shift) { Display->HandleKeyDown(Key, Shift); }

void TMainForm::FormKeyUp(TObject*, uint16_t& Key, TShiftState Shift) { Display->HandleKeyUp(Key, Shift); }

void TMainForm::FormActivate(TObject*) {
  // Focus goes to the display so that its key handling, such as the space bar, works at once.
  if (Display && Display->CanFocus()) Display->SetFocus();
}

// ---- Markers ----

namespace {

// An edit of the markers bracketed as one history step, also when it raises (a file that cannot
// be read may still have changed the list).
template <class F>
void AsOneStep(TSelectionDisplay& Display, F Edit) {
  Display.BeginEdit();
  try {
    Edit();
  } catch (...) {
    // EndEdit also runs when the edit raises, so the bracket always closes and any partial change
    // becomes a step.
    Display.EndEdit();
    throw;
  }
  Display.EndEdit();
}

}  // namespace

void TMainForm::DeleteButtonClick(TObject*) {
  AsOneStep(*Display, [this] { Display->Markers().DeleteSelected(); });
}

void TMainForm::NewItemClick(TObject*) {
  AsOneStep(*Display, [this] { Display->Markers().Clear(); });
}

void TMainForm::OpenItemClick(TObject*) {
  // Cleared so the dialog never offers the previous name.
  OpenDialog->FileName.clear();
  if (!OpenDialog->Execute()) return;
  AsOneStep(*Display, [this] { Display->Markers().LoadFromFile(OpenDialog->FileName); });
}

void TMainForm::SaveItemClick(TObject*) {
  SaveDialog->FileName.clear();
  // Saving does not change the markers, so it is not a history step.
  if (SaveDialog->Execute()) Display->Markers().SaveToFile(SaveDialog->FileName);
}

// ---- Options ----

void TMainForm::AntiAliasingInputClick(TObject*) { Recalculate(); }

void TMainForm::SampleAllLayersCheckClick(TObject*) {
  // During FormCreate, restoring the check must not reload the document.
  if (!Initialized) return;
  THourglass Wait;
  LoadDocument();
  Preprocess();
  // The selection run waits: when the new preprocessing finishes, TimerTimer calls Recalculate,
  // which checks the marker count again.
  RecalculatePending = Display->Markers().Count() > 0;
}

void TMainForm::ShowMaskedImageButtonMouseDown(TObject*, TMouseButton Button, TShiftState Shift, int32_t, int32_t) {
  // Only a left press with Ctrl shows the gradient view.
  if (Button == mbLeft && Shift.Contains(ssCtrl)) ShowGradient();
}

void TMainForm::ShowGradient() {
  const TWordGrayscaleBitmap* Gradient = Manager->GetGradient()->GetGradient();
  // The maximum scales values to 0…255. Example: with Max 1000, a value of 200 becomes 51; an
  // all-zero gradient gives an all-zero mask.
  uint32_t Max = 0;
  for (int32_t Y = 0; Y < Gradient->Height(); ++Y)
    for (int32_t X = 0; X < Gradient->Width(); ++X) Max = std::max<uint32_t>(Max, Gradient->GetPixel(X, Y));
  // The diagnostic view replaces the mask on screen; the selection OK writes is kept aside.
  if (!FGradientShown) FSavedSelection.Assign(&Display->Mask());
  FGradientShown = true;
  TGrayscaleBitmap& Mask = Display->Mask();
  Mask.Resize(Gradient->Width(), Gradient->Height());
  for (int32_t Y = 0; Y < Gradient->Height(); ++Y)
    for (int32_t X = 0; X < Gradient->Width(); ++X)
      Mask.SetPixel(X, Y, Max == 0 ? 0 : static_cast<uint8_t>(Round(Gradient->GetPixel(X, Y) * 255.0 / Max)));
  Display->UpdateSelection();
}

TGrayscaleBitmap& TMainForm::SelectionToWrite() { return FGradientShown ? FSavedSelection : Display->Mask(); }

// ---- Closing ----

void TMainForm::FormClose(TObject*, TCloseAction&) {
  // Only closing with OK writes a selection.
  if (ModalResult() != mrOk) return;
  // Each poll frees a finished or failed thread, and may start a pending run, which the loop then
  // also waits for. Without markers the current mask is written at once.
  if (Thread && Display->Markers().Count() > 0) {
    THourglass Wait;
    while (Thread) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      TimerTimer(Timer);
      Repaint();
    }
  }
  PluginManager()->SaveSelection(Display->Document(), SelectionToWrite());
}

// ---- Help ----

void TMainForm::HelpItemClick(TObject*) { VersionInfo()->ShowHelp("Html/welcome/welcome.html"); }

void TMainForm::AboutItemClick(TObject*) {
  // TOwned frees the form once ShowModal returns.
  TOwned<TAboutForm> About(NewObject<TAboutForm>(this));
  About->ShowModal();
}

// ---- Registration ----

TFormClass MainFormClass() { return FormClassOf<TMainForm>("TMainForm"); }

void InitializeFormMain() { PluginManager()->RegisterMainForm(MainFormClass()); }

void FinalizeFormMain() {
  // Registering an empty class clears the registration; this is skipped when there is no manager.
  if (TPluginManager* M = PluginManager()) M->RegisterMainForm(TFormClass());
}

}  // namespace varnix
