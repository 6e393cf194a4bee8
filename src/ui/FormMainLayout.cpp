// The editor window's components: created in one place, in a fixed order, with their static
// settings and event handlers. Positions, sizes and the parent of each control come from the
// window description "MainForm.form.json"; the defaults here only make the window usable without
// one (every control in the tool panel).
#include <string>

#include "platform/vcl/WindowDescription.h"
#include "ui/FormMain.h"

namespace varnix {

namespace {

// The speed buttons with an image (name, hint, image index, group, initially down, click
// handler) and the dividers between them (Bevel set instead of Button), in creation order.
struct TButtonRow {
  // Form field that a button row fills; null in divider rows, which set Bevel instead.
  TAdvSpeedButton* TMainForm::*Button;
  TAdvBevel* TMainForm::*Bevel;
  const char* Name;
  const char* Hint;
  int32_t Image;
  int32_t Group;
  bool Down;
  // Member function that Handler wraps into a TNotifyEvent; null in divider rows, which never read
  // it.
  void (TMainForm::*OnClick)(TObject*);
};

// Every component is owned by the form, so the form frees it; only TControl descendants get a
// parent, so timers, dialogs and menus, passed a null parent, are never parented.
template <class T>
T* Make(TMainForm* Form, TWinControl* Parent, const char* Name) {
  T* C = new T(Form);
  C->SetName(Name);
  if constexpr (std::is_base_of_v<TControl, T>) C->SetParent(Parent);
  return C;
}

// Items are owned by the menu's owner and appended in call order, so the order of the AddItem
// calls is the order of the menu.
TMenuItem* AddItem(TPopupMenu* Menu, const char* Name, const char* Caption, int32_t Image, TShortCut Key,
                   TNotifyEvent OnClick) {
  TMenuItem* Item = new TMenuItem(Menu->Owner());
  Item->SetName(Name);
  Item->SetCaption(Caption);
  Item->SetImageIndex(Image);
  Item->SetShortCut(Key);
  Item->OnClick = std::move(OnClick);
  Menu->Items()->Add(Item);
  return Item;
}

TAdvBevel* Divider(TMainForm* Form, TWinControl* Parent, const char* Name) {
  auto* B = Make<TAdvBevel>(Form, Parent, Name);
  B->SetShape(bsLeftLine);
  B->SetBounds(0, 4, 2, 24);
  return B;
}

}  // namespace

// Handlers are set before CreateComponents, and the window description is applied last, after
// every component exists with its defaults, so anything it sets replaces those defaults.
TMainForm::TMainForm(TComponent* AOwner) : TForm(AOwner) {
  SetUniqueName("MainForm");
  AutoScroll = false;
  SetBorderWidth(1);
  SetColor(clBtnFace);
  Font().SetCharset(1);  // the default character set
  Font().SetColor(clWindowText);
  Font().SetHeight(-11);
  Font().SetName("MS Sans Serif");
  Font().SetStyle({});
  // KeyPreview lets FormKeyDown and FormKeyUp see keys before the focused control does.
  KeyPreview = true;
  PixelsPerInch = 96;
  SetBounds(0, 0, 800, 600);
  OnActivate = [this](TObject* S) { FormActivate(S); };
  OnClose = [this](TObject* S, TCloseAction& A) { FormClose(S, A); };
  OnCreate = [this](TObject* S) { FormCreate(S); };
  OnDestroy = [this](TObject* S) { FormDestroy(S); };
  OnKeyDown = [this](TObject* S, uint16_t& K, TShiftState Sh) { FormKeyDown(S, K, Sh); };
  OnKeyUp = [this](TObject* S, uint16_t& K, TShiftState Sh) { FormKeyUp(S, K, Sh); };
  OnShortCut = [this](TWMKey& M, bool& H) { FormShortCut(M, H); };
  CreateComponents();
  LoadWindowDescription(this, "MainForm");
}

// Every button made here is parented to ToolPanel; Group 0 makes a plain push button, while
// buttons sharing a nonzero group are exclusive, so only one of them is down at a time.
TAdvSpeedButton* TMainForm::MakeSpeedButton(const char* Name, const char* Hint, int32_t Image, int32_t Group,
                                            bool Down, TNotifyEvent OnClick) {
  auto* B = Make<TAdvSpeedButton>(this, ToolPanel, Name);
  B->SetHint(Hint);
  B->SetShowHint(true);  // shows its hint itself, not after the parent's setting
  B->SetImageIndex(Image);
  B->SetGroupIndex(Group);
  B->SetDown(Down);
  B->OnClick = std::move(OnClick);
  return B;
}

void TMainForm::CreateComponents() {
  StatusBar = Make<TAdvStatusBar>(this, this, "StatusBar");
  StatusBar->SetAlign(alBottom);
  StatusBar->SetHeight(19);
  TStatusPanels& Panels = StatusBar->Panels();
  Panels.BeginUpdate();
  Panels.Clear();
  // Five panels, indices 0 to 4; the last two are drawn without a bevel.
  for (int32_t Width : {60, 350, 120, 300, 50}) Panels.Add()->SetWidth(Width);
  Panels[3]->SetBevel(pbNone);
  Panels[4]->SetBevel(pbNone);
  Panels.EndUpdate();
  StatusBar->OnDrawPanel = [this](TStatusBar* Bar, TStatusPanel* Panel, const TRect& R) {
    StatusBarDrawPanel(Bar, Panel, R);
  };

  MainPanel = Make<TAdvPanel>(this, this, "MainPanel");
  ToolPanel = Make<TAdvPanel>(this, this, "ToolPanel");
  // Both panels have no outer bevel and no caption, so nothing is painted over the tool controls
  // or the display.
  for (TAdvPanel* P : {MainPanel, ToolPanel}) {
    P->SetBevelOuter(bvNone);
    P->FullRepaint = false;
    P->SetCaption("");
  }
  // The status bar takes the bottom, ToolPanel the top 32 pixels, and MainPanel fills what is
  // left, whatever the order in which they were created.
  MainPanel->SetAlign(alClient);
  MainPanel->SetTabOrder(1);
  ToolPanel->SetAlign(alTop);
  ToolPanel->SetHeight(32);
  ToolPanel->SetTabOrder(0);

  // Binds a member function to this form, so the table can hold plain member pointers.
  auto Handler = [this](void (TMainForm::*Method)(TObject*)) -> TNotifyEvent {
    return [this, Method](TObject* S) { (this->*Method)(S); };
  };
  // Built once; Bevel2 and OptionsDivider are created here, although the fallback arrangement
  // places them among the option controls further right.
  static const TButtonRow Rows[] = {
      {&TMainForm::ObjectButton, nullptr, "ObjectButton", "Add Object Marker (O)", 0, 1, true, &TMainForm::ModeButtonClick},
      {&TMainForm::BackgroundButton, nullptr, "BackgroundButton", "Add Background Marker (B)", 1, 1, false,
       &TMainForm::ModeButtonClick},
      {&TMainForm::DeleteButton, nullptr, "DeleteButton", "Delete Marker (Del)", 2, 0, false, &TMainForm::DeleteButtonClick},
      {nullptr, &TMainForm::Bevel1, "Bevel1", nullptr, 0, 0, false, nullptr},
      {&TMainForm::ShowMarkersButton, nullptr, "ShowMarkersButton", "Show Markers (Ctrl+M)", 3, 2, true,
       &TMainForm::ViewButtonClick},
      {nullptr, &TMainForm::Bevel3, "Bevel3", nullptr, 0, 0, false, nullptr},
      {&TMainForm::HideSelectionButton, nullptr, "HideSelectionButton", "Hide Selection (F5)", 4, 3, false,
       &TMainForm::ViewButtonClick},
      {&TMainForm::ShowSelectionEdgeButton, nullptr, "ShowSelectionEdgeButton", "Show Selection Edge (F6)", 5, 3, true,
       &TMainForm::ViewButtonClick},
      {nullptr, &TMainForm::Bevel4, "Bevel4", nullptr, 0, 0, false, nullptr},
      {nullptr, &TMainForm::Bevel2, "Bevel2", nullptr, 0, 0, false, nullptr},
      {nullptr, &TMainForm::OptionsDivider, "OptionsDivider", nullptr, 0, 0, false, nullptr},
      {&TMainForm::ZoomInButton, nullptr, "ZoomInButton", "Zoom In (Ctrl++)", 7, 0, false, &TMainForm::ZoomButtonClick},
      {&TMainForm::ZoomOutButton, nullptr, "ZoomOutButton", "Zoom Out (Ctrl+-)", 8, 0, false, &TMainForm::ZoomButtonClick},
      {nullptr, &TMainForm::Bevel6, "Bevel6", nullptr, 0, 0, false, nullptr},
  };
  // Each row fills exactly one field through its member pointer: divider rows call Divider, the
  // others MakeSpeedButton.
  for (const TButtonRow& R : Rows) {
    if (R.Bevel)
      this->*R.Bevel = Divider(this, ToolPanel, R.Name);
    else
      this->*R.Button = MakeSpeedButton(R.Name, R.Hint, R.Image, R.Group, R.Down, Handler(R.OnClick));
  }
  // ShowMarkersButton is alone in group 2, so AllowAllUp lets a second click raise it, making it
  // an on/off toggle; the group-1 and group-3 buttons lack it, so clicking the one that is down
  // leaves it down.
  ShowMarkersButton->SetAllowAllUp(true);

  AntiAliasingLabel = Make<TAdvLabel>(this, ToolPanel, "AntiAliasingLabel");
  AntiAliasingLabel->SetCaption("Anti-aliasing:");

  // Caption buttons that open their menu; without an OnClick any press opens it.
  OptionsButton = Make<TAdvSpeedButton>(this, ToolPanel, "OptionsButton");
  OptionsButton->SetCaption("Options");
  HelpButton = Make<TAdvSpeedButton>(this, ToolPanel, "HelpButton");
  HelpButton->SetCaption("Help");

  // Joins group 3 with HideSelectionButton and ShowSelectionEdgeButton, so the three view buttons
  // are exclusive; its mouse-down handler runs besides the click handler.
  ShowMaskedImageButton = MakeSpeedButton("ShowMaskedImageButton", "Show Masked Image (F7)", 6, 3, false,
                                          Handler(&TMainForm::ViewButtonClick));
  ShowMaskedImageButton->OnMouseDown = [this](TObject* S, TMouseButton B, TShiftState Sh, int32_t X, int32_t Y) {
    ShowMaskedImageButtonMouseDown(S, B, Sh, X, Y);
  };

  OkButton = Make<TButton>(this, ToolPanel, "OkButton");
  OkButton->SetCaption("OK");
  // Default lets Enter press OK and Cancel lets Escape press Cancel; their ModalResult closes the
  // modal form with mrOk or mrCancel.
  OkButton->SetDefault(true);
  OkButton->ModalResult = mrOk;
  // Tab order within ToolPanel: OK 0, Cancel 1, the combo box 2, the check box 3.
  OkButton->SetTabOrder(0);
  CancelButton = Make<TButton>(this, ToolPanel, "CancelButton");
  CancelButton->SetCaption("Cancel");
  CancelButton->Cancel = true;
  CancelButton->ModalResult = mrCancel;
  CancelButton->SetTabOrder(1);

  AntiAliasingInput = Make<TAdvComboBox>(this, ToolPanel, "AntiAliasingInput");
  // Five levels, index 0 None to 4 Very Soft; the drop-down list style allows only these, and
  // index 3, Soft, is the default.
  AntiAliasingInput->Items().Assign({"None", "Sharp", "Medium", "Soft", "Very Soft"});
  AntiAliasingInput->AutoComplete = false;
  AntiAliasingInput->Style = csDropDownList;
  AntiAliasingInput->SetItemHeight(13);
  AntiAliasingInput->SetItemIndex(3);
  AntiAliasingInput->SetTabOrder(2);
  AntiAliasingInput->OnClick = Handler(&TMainForm::AntiAliasingInputClick);

  SampleAllLayersCheck = Make<TAdvCheckBox>(this, ToolPanel, "SampleAllLayersCheck");
  SampleAllLayersCheck->SetCaption("Sample all layers");
  SampleAllLayersCheck->SetTabOrder(3);
  SampleAllLayersCheck->OnClick = Handler(&TMainForm::SampleAllLayersCheckClick);

  // Created disabled, so TimerTimer never runs until it is enabled; 100 ms is the polling
  // interval.
  Timer = Make<TTimer>(this, nullptr, "Timer");
  Timer->SetEnabled(false);
  Timer->SetInterval(100);
  Timer->OnTimer = Handler(&TMainForm::TimerTimer);

  OpenDialog = Make<TOpenDialog>(this, nullptr, "OpenDialog");
  OpenDialog->DefaultExt = "vnx";
  OpenDialog->Filter = MarkersFilter;
  // Open requires an existing path and file; Save asks before overwriting; both append "vnx" to a
  // name typed without an extension.
  OpenDialog->Options = {ofHideReadOnly, ofPathMustExist, ofFileMustExist, ofEnableSizing};
  OpenDialog->Title = "Open Markers";
  SaveDialog = Make<TSaveDialog>(this, nullptr, "SaveDialog");
  SaveDialog->DefaultExt = "vnx";
  SaveDialog->Filter = MarkersFilter;
  SaveDialog->Options = {ofOverwritePrompt, ofHideReadOnly, ofPathMustExist, ofEnableSizing};
  SaveDialog->Title = "Save Markers";

  // The twelve icons: a strip with its own transparency.
  Images = TAdvImageList::CreateRes(this, 16, 16, 0, "EditorImages", clNone);
  Images->SetName("Images");

  OptionsMenu = Make<TPopupMenu>(this, nullptr, "OptionsMenu");
  // Both start disabled because a new window has no history yet.
  UndoItem = AddItem(OptionsMenu, "UndoItem", "Undo", -1, scCtrl | 'Z', Handler(&TMainForm::UndoItemClick));
  RedoItem = AddItem(OptionsMenu, "RedoItem", "Redo", -1, scCtrl | scShift | 'Z', Handler(&TMainForm::RedoItemClick));
  UndoItem->SetEnabled(false);
  RedoItem->SetEnabled(false);
  // A "-" caption makes the item a separator line, so separators get no handler and no image.
  N3 = AddItem(OptionsMenu, "N3", "-", -1, scNone, nullptr);
  // Indices 9 to 11 share the strip with the buttons' 0 to 8; -1 means no image.
  NewItem = AddItem(OptionsMenu, "NewItem", "Clear All Markers", 9, scCtrl | 'N', Handler(&TMainForm::NewItemClick));
  OpenItem = AddItem(OptionsMenu, "OpenItem", "&Open Markers File...", 10, scCtrl | 'O',
                     Handler(&TMainForm::OpenItemClick));
  SaveItem = AddItem(OptionsMenu, "SaveItem", "&Save Markers File...", 11, scCtrl | 'S',
                     Handler(&TMainForm::SaveItemClick));
  N1 = AddItem(OptionsMenu, "N1", "-", -1, scNone, nullptr);
  FitOnScreenItem = AddItem(OptionsMenu, "FitOnScreenItem", "Fit on Screen", -1, scCtrl | '0',
                            Handler(&TMainForm::FitOnScreenItemClick));
  ActualPixelsItem = AddItem(OptionsMenu, "ActualPixelsItem", "Actual Pixels", -1, scCtrl | scAlt | '0',
                             Handler(&TMainForm::ActualPixelsItemClick));
  HelpMenu = Make<TPopupMenu>(this, nullptr, "HelpMenu");
  HelpItem = AddItem(HelpMenu, "HelpItem", "&Help Topics", -1, VK_F1, Handler(&TMainForm::HelpItemClick));
  N2 = AddItem(HelpMenu, "N2", "-", -1, scNone, nullptr);
  AboutItem = AddItem(HelpMenu, "AboutItem", "&About %s", -1, scNone, Handler(&TMainForm::AboutItemClick));

  // Every image button shares the one list; OptionsButton and HelpButton show captions instead.
  for (TAdvSpeedButton* B : {ObjectButton, BackgroundButton, DeleteButton, ShowMarkersButton, HideSelectionButton,
                             ShowSelectionEdgeButton, ShowMaskedImageButton, ZoomInButton, ZoomOutButton})
    B->SetImages(Images);
  OptionsMenu->SetImages(Images);
  HelpMenu->SetImages(Images);
  // With no OnClick set, pressing either caption button opens its popup.
  OptionsButton->SetMenu(OptionsMenu);
  HelpButton->SetMenu(HelpMenu);

  // A usable arrangement without a window description: the tool controls side by side.
  int32_t X = 4;
  // The fallback order differs from the creation order: ShowMaskedImageButton follows the other
  // view buttons, and Bevel2 and OptionsDivider sit among the option controls.
  for (TControl* C : std::initializer_list<TControl*>{
           ObjectButton, BackgroundButton, DeleteButton, Bevel1, ShowMarkersButton, Bevel3, HideSelectionButton,
           ShowSelectionEdgeButton, ShowMaskedImageButton, Bevel4, ZoomInButton, ZoomOutButton, Bevel6,
           AntiAliasingLabel, AntiAliasingInput, Bevel2, SampleAllLayersCheck, OptionsDivider, OptionsButton,
           HelpButton, OkButton, CancelButton}) {
    // Fixed widths for the controls whose text needs room; the others keep their own width, 2 for
    // a divider.
    const int32_t W = C == AntiAliasingInput ? 90 : C == SampleAllLayersCheck ? 120 : C == AntiAliasingLabel ? 70
                    : (C == OkButton || C == CancelButton || C == OptionsButton || C == HelpButton) ? 60
                    : C->Width();
    // Combo box and check box 21 high, everything else 24, all at y 4, so a 24-high control ends
    // at 28 in the 32-high tool panel.
    C->SetBounds(X, 4, W, C == AntiAliasingInput || C == SampleAllLayersCheck ? 21 : 24);
    // A 4-pixel gap: from x 4, a 2-wide divider moves the next control to x 10.
    X += W + 4;
  }
}

}  // namespace varnix
