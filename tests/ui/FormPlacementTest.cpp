/*
 * Checks that a form's placement survives a round trip through the preference store using
 * TFormPlacementAdapter and a registry-style serializer, and that applying a placement to a form
 * that was never shown keeps it hidden. The fixture forces the headless backend and points
 * VARNIX_PREFS_DIR at a temporary folder, so the tests never touch real preferences.
 */
#include "ui/FormPlacement.h"

#include <gtest/gtest.h>

#include "platform/os/Preferences.h"
#include "settings/RegistrySerializers.h"
#include "support/TestFiles.h"

namespace varnix {
namespace {

// A scratch preference folder for one test.
class FormPlacementTest : public ::testing::Test {
 protected:
  void SetUp() override { Application->SetBackend(bkHeadless); }
  testing::TTempDir FDir;
  // Declared after FDir, so the folder already exists when its path is put into the environment.
  testing::TEnvOverride FPrefsDir{"VARNIX_PREFS_DIR", FDir.Path()};
};

TEST_F(FormPlacementTest, RealFormRoundTripsThroughThePreferenceStore) {
  const std::string Domain = "com.varnix.placement-test";
  {
    TForm Form(Application.Get());
    Form.SetName("MainForm");
    Form.SetBounds(120, 80, 640, 480);
    Form.Show();
    TFormPlacementAdapter Adapter(Form);
    InterfacePtr<IStructuredSerializer> W = AutoRegistryWriter(Domain, HKEY_CURRENT_USER);
    W->Serializer()->SerializeForm(Adapter);
  }
  {
    TForm Form(Application.Get());
    Form.SetName("MainForm");
    // These bounds differ from the saved ones, so the checks below can only pass if the reader
    // restored 120, 80, 640, 480.
    Form.SetBounds(0, 0, 300, 200);
    Form.Show();
    TFormPlacementAdapter Adapter(Form);
    InterfacePtr<IStructuredSerializer> R = AutoRegistryReader(Domain, HKEY_CURRENT_USER);
    R->Serializer()->SerializeForm(Adapter);
    TWindowPlacement P;
    ASSERT_TRUE(Form.GetWindowPlacement(P));
    EXPECT_EQ(P.NormalBounds, Bounds(120, 80, 640, 480));
    EXPECT_EQ(P.ShowCmd, swShowNormal);
  }
  // This runs after both blocks have closed. The writer stored the width under the form name
  // followed by "_Width".
  const auto Width = PreferencesCopyAppValue("MainForm_Width", Domain);
  ASSERT_TRUE(Width.has_value());
  EXPECT_EQ(Width->IntegerValue(), 640);
}

TEST_F(FormPlacementTest, HiddenFormStaysHidden) {
  TForm Form(Application.Get());
  Form.SetName("MainForm");
  TFormPlacementAdapter Adapter(Form);
  TFormPlacement P;
  ASSERT_TRUE(Adapter.GetPlacement(P));
  EXPECT_EQ(P.ShowState, plHidden);
  P.NormalBounds = Bounds(10, 20, 300, 200);
  Adapter.SetPlacement(P);
  EXPECT_FALSE(Form.Visible());
  EXPECT_EQ(Form.Width(), 300);
}

}  // namespace
}  // namespace varnix
