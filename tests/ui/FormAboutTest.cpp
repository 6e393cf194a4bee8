// The about box: its registration with the host bridge, its components and static settings, the
// texts it takes from the bundle's version information, and Return closing it with OK.
#include "platform/vcl/Automation.h"
#include "ui/FormAbout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/CommonUtils.h"
#include "platform/os/BundleInfo.h"
#include "platform/os/OsTestSupport.h"
#include "plugin/Manager.h"
#include "settings/VerInfo.h"

namespace varnix {
namespace {

using ::testing::ElementsAre;

// A bundle whose information dictionary names the product, its version and copyright.
class FormAboutTest : public ::testing::Test {
 protected:
  // Selects the headless backend so forms can be built without a display, then writes the bundle's
  // Info.plist before the bundle path is set and the version information is read.
  void SetUp() override {
    Application->SetBackend(bkHeadless);
    // The plist has to exist before SetBundlePath and FinalizeVerInfo below, so that the next read
    // of the version information finds these three keys.
    testing::WriteFile(Bundle / "Contents/Info.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                       "<key>CFBundleName</key><string>Varnix</string>\n"
                       "<key>CFBundleShortVersionString</key><string>2.34</string>\n"
                       "<key>NSHumanReadableCopyright</key><string>Copyright \xC2\xA9 the makers</string>\n"
                       "</dict>\n</plist>\n");
    SetBundlePath(Bundle.Path());
    FinalizeVerInfo();  // read again from this bundle
  }
  // Drops the cached version information before clearing the bundle path, so no later test sees
  // this bundle's product name or version.
  void TearDown() override {
    FinalizeVerInfo();
    SetBundlePath("");
  }

  // Temporary directory that serves as the bundle for one test; it lives as long as the fixture.
  testing::TTempDir Bundle;
};

// The manager is initialized before the about form registers with it, and finalized only after the
// form has unregistered.
TEST_F(FormAboutTest, RegistersWithTheBridgeAndUnregistersAgain) {
  InitializeManager();
  InitializeFormAbout();
  EXPECT_TRUE(PluginManager()->AboutFormClass == AboutFormClass());
  FinalizeFormAbout();
  // After FinalizeFormAbout the manager's class slot is empty, so it converts to false.
  EXPECT_FALSE(static_cast<bool>(PluginManager()->AboutFormClass));
  FinalizeManager();
}

TEST_F(FormAboutTest, ComponentsAndStaticSettings) {
  // Two forms are created so the second one's name can be checked against the first.
  TCustomForm* Form = AboutFormClass().Create(Application.Get());
  TCustomForm* Second = AboutFormClass().Create(Application.Get());
  auto* Box = dynamic_cast<TAboutForm*>(Form);
  ASSERT_NE(Box, nullptr);
  EXPECT_EQ(Box->Name(), "AboutForm");
  EXPECT_NE(Second->Name(), Box->Name());  // made unique
  std::vector<std::string> Names;
  // Collects component names in index order; ElementsAre then checks both the order and that there
  // are exactly five.
  for (int32_t i = 0; i < Box->ComponentCount(); ++i) Names.push_back(Box->Components(i)->Name());
  EXPECT_THAT(Names, ElementsAre("TitleLabel", "CopyrightLabel", "VersionLabel", "BuildLabel", "OkButton"));
  EXPECT_EQ(Box->Color(), clBtnFace);
  EXPECT_EQ(Box->Font().Name(), "MS Sans Serif");
  EXPECT_EQ(Box->Font().Height(), -11);
  EXPECT_EQ(Box->Font().Charset(), 1);
  EXPECT_EQ(Box->Font().Color(), clWindowText);
  EXPECT_FALSE(Box->Font().Style().Contains(fsBold));
  EXPECT_EQ(Box->Position, poScreenCenter);
  EXPECT_EQ(Box->PixelsPerInch, 96);
  // None of the four labels sizes itself; a failure names the offending label.
  for (TLabel* L : {Box->TitleLabel, Box->CopyrightLabel, Box->VersionLabel, Box->BuildLabel})
    EXPECT_FALSE(L->AutoSize()) << L->Name();
  // The title label has its own font, which is bold but keeps the form font's name and height.
  EXPECT_FALSE(Box->TitleLabel->ParentFont());
  EXPECT_TRUE(Box->TitleLabel->Font().Style().Contains(fsBold));
  EXPECT_EQ(Box->TitleLabel->Font().Name(), "MS Sans Serif");
  EXPECT_EQ(Box->TitleLabel->Font().Height(), -11);
  // A default button with mrOk is what lets Return close the box with OK in the next test.
  EXPECT_TRUE(Box->OkButton->Default());
  EXPECT_EQ(Box->OkButton->ModalResult, mrOk);
  EXPECT_EQ(Box->OkButton->TabOrder(), 0);
  FreeAndNil(Second);
  FreeAndNil(Form);
}

TEST_F(FormAboutTest, LabelsComeFromTheVersionInformationAndReturnClosesWithOk) {
  TCustomForm* Form = AboutFormClass().Create(Application.Get());
  // A plain static_cast is enough here, since the previous test checked the dynamic type.
  auto* Box = static_cast<TAboutForm*>(Form);
  EXPECT_EQ(Box->TitleLabel->Caption(), "About Varnix");
  EXPECT_EQ(Box->VersionLabel->Caption(), "Version 2.34");
  // The expected text follows whatever build date the version information reports, formatted by
  // DateToString.
  EXPECT_EQ(Box->BuildLabel->Caption(), "Built on " + DateToString(VersionInfo()->BuildDate));
  EXPECT_EQ(Box->CopyrightLabel->Caption(), "Copyright \xA9 the makers");  // 8-bit text
  // The key is queued before ShowModal so that the modal loop receives it and presses the default
  // button.
  Application->Automation().QueueKey(VK_RETURN);
  EXPECT_EQ(Form->ShowModal(), mrOk);
  FreeAndNil(Form);
}

}  // namespace
}  // namespace varnix
