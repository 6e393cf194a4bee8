// The editor window: the modal form in which the user places object and background markers on
// the document, sees the selection after every change, switches views and zoom, saves and opens
// markers files, and on OK hands the soft mask to the host.
//
// Life of a window. The host bridge creates it (RegisterMainForm, InitializeFormMain) for a
// Selection or Filter call. While it is created it restores its settings, reads the document
// through the bridge, fits itself to the screen and starts preprocessing (gradient, sort,
// over-segmentation) on a calculation thread. Every change of the markers or options starts a
// selection run (a run in progress is cancelled first; preprocessing is waited for); a 100 ms
// timer polls the run, hands the outline and then the soft mask to the display, and starts a
// pending run. On OK the window waits for the last run and writes the mask; on Cancel nothing is
// written. When it is freed it stores its settings.
//
// A run that fails is reported in the status bar and discarded; the editor stays usable, OK
// writes the last complete selection (everything when there is none) and never waits for ever.
//
// Components are created in code from one table (FormMainLayout.cpp); their geometry and the
// captions of OK, Cancel, the anti-aliasing label and the sample-all-layers check box come from
// the window description "MainForm.form.json" of the bundle's resources.
#pragma once

#include <cstdint>
#include <string>

#include "core/CoreBitmaps.h"
#include "engine/CoreGeneral.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "refine/Calculate.h"
#include "settings/Serializers.h"
#include "ui/AdvButtons.h"
#include "ui/AdvCtrls.h"
#include "ui/Display.h"

namespace varnix {

// The marker type's watershed label: object 255, background 0.
inline constexpr uint8_t TypeToLabel[2] = {255, 0};

// The primary modifier's name in the editor's texts: Cmd on macOS, Ctrl elsewhere.
#ifdef __APPLE__
inline constexpr const char* PrimaryModifierName = "Cmd";
#else
inline constexpr const char* PrimaryModifierName = "Ctrl";
#endif

// The activity panel's texts.
inline constexpr const char* ActivityPreprocessing = " Preprocessing...";
inline constexpr const char* ActivityCalculating = " Calculating...";
inline constexpr const char* ActivityAntiAliasing = " Soft anti-aliasing...";
inline constexpr const char* ActivityReady = " Ready";
inline constexpr const char* ActivityFailed = " Calculation failed";

// The filter of the markers file dialogs.
inline constexpr const char* MarkersFilter = "Varnix markers (*.vnx)|*.vnx|All files (*.*)|*.*";

// The preference domain of the editor's settings: the bundle's identifier, or the product's own
// when the bundle does not name one.
std::string ApplicationIdentifier();

class TMainForm : public TForm {
 public:
  explicit TMainForm(TComponent* AOwner);
  ~TMainForm() override;
  const char* ClassName() const override { return "TMainForm"; }

  // ---- Components (Part of the layout; names are the component names) ----
  TAdvStatusBar* StatusBar = nullptr;
  TAdvPanel* MainPanel = nullptr;
  TAdvPanel* ToolPanel = nullptr;
  TAdvSpeedButton* ObjectButton = nullptr;
  TAdvSpeedButton* BackgroundButton = nullptr;
  TAdvSpeedButton* DeleteButton = nullptr;
  TAdvBevel* Bevel1 = nullptr;
  TAdvSpeedButton* ShowMarkersButton = nullptr;
  TAdvBevel* Bevel3 = nullptr;
  TAdvSpeedButton* HideSelectionButton = nullptr;
  TAdvSpeedButton* ShowSelectionEdgeButton = nullptr;
  TAdvBevel* Bevel4 = nullptr;
  TAdvBevel* Bevel2 = nullptr;
  TAdvBevel* OptionsDivider = nullptr;
  TAdvSpeedButton* ZoomInButton = nullptr;
  TAdvSpeedButton* ZoomOutButton = nullptr;
  TAdvBevel* Bevel6 = nullptr;
  TAdvLabel* AntiAliasingLabel = nullptr;
  TAdvSpeedButton* OptionsButton = nullptr;
  TAdvSpeedButton* HelpButton = nullptr;
  TAdvSpeedButton* ShowMaskedImageButton = nullptr;
  TButton* OkButton = nullptr;
  TButton* CancelButton = nullptr;
  TAdvComboBox* AntiAliasingInput = nullptr;
  TAdvCheckBox* SampleAllLayersCheck = nullptr;
  TTimer* Timer = nullptr;
  TOpenDialog* OpenDialog = nullptr;
  TSaveDialog* SaveDialog = nullptr;
  TAdvImageList* Images = nullptr;
  TPopupMenu* OptionsMenu = nullptr;
  TMenuItem* UndoItem = nullptr;
  TMenuItem* RedoItem = nullptr;
  TMenuItem* N3 = nullptr;
  TMenuItem* NewItem = nullptr;
  TMenuItem* OpenItem = nullptr;
  TMenuItem* SaveItem = nullptr;
  TMenuItem* N1 = nullptr;
  TMenuItem* FitOnScreenItem = nullptr;
  TMenuItem* ActualPixelsItem = nullptr;
  TPopupMenu* HelpMenu = nullptr;
  TMenuItem* HelpItem = nullptr;
  TMenuItem* N2 = nullptr;
  TMenuItem* AboutItem = nullptr;

  // ---- State ----
  TStatusPanel* ActivityPanel = nullptr;
  TCalculateStatus CalculationStatus = csReady;
  TSelectionDisplay* Display = nullptr;
  TStatusPanel* HintPanel = nullptr;
  bool Initialized = false;
  InterfacePtr<ISelectionManager> Manager;
  bool RecalculatePending = false;
  TCalculateThread* Thread = nullptr;
  TStatusPanel* ZoomPanel = nullptr;

  // ---- Event handlers ----
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void FormActivate(TObject* Sender);
  void FormShortCut(TWMKey& Msg, bool& Handled);
  void FormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void FormKeyUp(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void ModeButtonClick(TObject* Sender);
  void ViewButtonClick(TObject* Sender);
  void ZoomButtonClick(TObject* Sender);
  void DeleteButtonClick(TObject* Sender);
  void NewItemClick(TObject* Sender);
  void OpenItemClick(TObject* Sender);
  void SaveItemClick(TObject* Sender);
  void FitOnScreenItemClick(TObject* Sender);
  void ActualPixelsItemClick(TObject* Sender);
  void SampleAllLayersCheckClick(TObject* Sender);
  void AntiAliasingInputClick(TObject* Sender);
  void ShowMaskedImageButtonMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  void StatusBarDrawPanel(TStatusBar* Bar, TStatusPanel* Panel, const TRect& Rect);
  void TimerTimer(TObject* Sender);
  void DisplayChange(TObject* Sender);
  void HelpItemClick(TObject* Sender);
  void AboutItemClick(TObject* Sender);
  void UndoItemClick(TObject* Sender);
  void RedoItemClick(TObject* Sender);
  void DisplayZoom(TObject* Sender);

  // ---- Operations ----
  void CenterForm();
  void LoadDocument();
  void Preprocess();
  void Recalculate();
  void CancelThread();
  void FitOnScreen();
  void UpdateControls();
  void UpdateStatusBar();
  void UpdateProgressBar();
  void ActivateModeButton(TAdvSpeedButton* Button);
  void ShowGradient();
  // Undo and Redo enabled exactly when there is something to undo or redo.
  void UpdateUndoItems();
  // Loads (reader) or stores (writer) the editor's settings.
  void Serialize(TStructuredSerializer* Serializer);

  // The instruction verb for a mode button's state: " Click" when down, " Ctrl-click" (the
  // primary modifier) otherwise.
  static std::string Actions(bool Down);

 protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;

 private:
  void CreateComponents();
  TAdvSpeedButton* MakeSpeedButton(const char* Name, const char* Hint, int32_t Image, int32_t Group, bool Down,
                                   TNotifyEvent OnClick);
  // Discards a run that ended in an exception; the display keeps the last complete selection.
  void DiscardFailedThread();
  // The mask OK writes: the display's, unless the gradient view has replaced it.
  TGrayscaleBitmap& SelectionToWrite();

  // The last complete selection while the gradient view shows in the display's mask.
  TGrayscaleBitmap FSavedSelection;
  bool FGradientShown = false;
};

// The editor's form class, and its registration with the host bridge (module start-up).
TFormClass MainFormClass();
void InitializeFormMain();
void FinalizeFormMain();

}  // namespace varnix
