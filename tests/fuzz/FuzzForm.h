// A form with the kinds of component the product's windows are made of, under the names the
// product's window descriptions use (the editor's and the about box's), for the targets that
// drive the UI library headless.
#pragma once

#include <string>

#include "platform/vcl/Automation.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

namespace varnix::fuzz {

// The headless back end and the test font, once per process.
inline void StartHeadlessUi() {
  // The lambda runs only on the first call, so the font and back end are set up once however many
  // forms are built.
  static const bool Started = [] {
    // The font is pinned before the back end is chosen.
    PinFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    Application->SetBackend(bkHeadless);
    return true;
  }();
  (void)Started;
}

// Gives a fuzz target one form with named components that event scripts can address.
struct TFuzzForm {
  TOwned<TForm> Form{new TForm(nullptr)};
  TStatusBar* Status = nullptr;

  // The defaults are 860 x 600; a target can ask for a smaller form.
  explicit TFuzzForm(int32_t Width = 860, int32_t Height = 600) {
    Form->SetName("MainForm");
    Form->SetBounds(0, 0, Width, Height);
    Form->KeyPreview = true;
    TPanel* Tool = Add<TPanel>("ToolPanel", Form.get());
    Status = Add<TStatusBar>("StatusBar", Form.get());
    // Two panels, 120 and 200 wide, give the status bar several panels to address.
    Status->Panels().Add()->SetWidth(120);
    Status->Panels().Add()->SetWidth(200);
    TPanel* Main = Add<TPanel>("MainPanel", Form.get());
    for (const char* Name : {"ObjectButton", "BackgroundButton", "DeleteButton", "ShowMarkersButton",
                             "HideSelectionButton", "ShowSelectionEdgeButton", "ShowMaskedImageButton",
                             "ZoomInButton", "ZoomOutButton", "OptionsButton", "HelpButton"})
      Add<TButton>(Name, Tool);
    for (const char* Name : {"Bevel1", "Bevel2", "Bevel3", "Bevel4", "Bevel6", "OptionsDivider"}) Add<TBevel>(Name, Tool);
    Add<TLabel>("AntiAliasingLabel", Tool);
    TComboBox* Combo = Add<TComboBox>("AntiAliasingInput", Tool);
    for (const char* Item : {"None", "Sharp", "Medium", "Soft", "Very Soft"}) Combo->Items().Add(Item);
    Add<TCheckBox>("SampleAllLayersCheck", Tool);
    // The two buttons carry mrOk and mrCancel as their ModalResult, so a script has buttons that
    // hold a modal result.
    Add<TButton>("OkButton", Tool)->ModalResult = mrOk;
    Add<TButton>("CancelButton", Tool)->ModalResult = mrCancel;
    for (const char* Name : {"TitleLabel", "CopyrightLabel", "VersionLabel", "BuildLabel"}) Add<TLabel>(Name, Main);
    Add<TEdit>("NameEdit", Main);
    // The menu and its items are created with the form as their owner, like the components made
    // through Add.
    auto* Menu = new TPopupMenu(Form.get());
    Menu->SetName("OptionsMenu");
    for (const char* Name : {"HelpItem", "AboutItem", "ClearItem"}) {
      auto* Item = new TMenuItem(Form.get());
      Item->SetName(Name);
      Item->SetCaption(Name);
      Menu->Items()->Add(Item);
    }
    // The popup menu is attached only to MainPanel.
    Main->SetPopupMenu(Menu);
  }

  // Creates a component owned by the form, names it and puts it on Parent. The typed pointer it
  // returns lets the caller set it up further.
  template <typename T>
  T* Add(const char* Name, TWinControl* Parent) {
    T* C = new T(Form.get());
    C->SetName(Name);
    C->SetParent(Parent);
    return C;
  }
};

}  // namespace varnix::fuzz
