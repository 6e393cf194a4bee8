// The gallery program end to end: rendered headless into a PNG whose structure is checked, and
// opened as a real SDL2 window under a private Xvfb server, clicked through real X events and
// photographed with the X server's own tools.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/vcl/Graphics.h"
#include "platform/vcl/Themes.h"
#include "platform/vcl/RealWindowSupport.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using test::Clock;
using test::FreeDisplayNumber;
using test::Shell;
using test::TChild;
using test::TXvfb;
using test::WaitFor;

std::string ReadFile(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

class GalleryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::path(::testing::TempDir()) / ("gallery-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Dir);
  }
  void TearDown() override {
    // The pictures stay beside the test for a person to look at.
    const fs::path Keep = fs::current_path() / "gallery-pictures";
    fs::create_directories(Keep);
    for (const auto& E : fs::directory_iterator(Dir))
      if (E.path().extension() == ".png") fs::copy_file(E.path(), Keep / E.path().filename(), fs::copy_options::overwrite_existing);
    fs::remove_all(Dir);
  }
  fs::path Dir;
};

// A form rectangle from the layout file: {x, y, width, height}.
struct TBox {
  int X, Y, W, H;
};
TBox BoxOf(const nlohmann::json& L, const char* Name, const char* Kind = "form") {
  const auto& A = L.at(Name).at(Kind);
  return {A[0].get<int>(), A[1].get<int>(), A[2].get<int>(), A[3].get<int>()};
}

int DarkPixels(const TBitmap& B, TBox R) {
  int N = 0;
  for (int Y = R.Y; Y < R.Y + R.H; ++Y)
    for (int X = R.X; X < R.X + R.W; ++X) {
      const uint32_t P = B.RawPixel(X, Y);
      if ((P & 0xFF) < 100 && ((P >> 8) & 0xFF) < 100 && ((P >> 16) & 0xFF) < 100) ++N;
    }
  return N;
}

TEST_F(GalleryTest, HeadlessRunDrawsEveryControlWhereTheLayoutSays) {
  // The timer, a click, a menu item, the open dialog (cancelled while shown, then answered before
  // it appears), and OK.
  std::ofstream(Dir / "old.vnx") << "x";
  std::ofstream(Dir / "run.script") << "wait 150\n"
                                    << "wait-text StatusBar.2 \" Timer ran\"\n"
                                    << "click ClickButton\nwait-text CounterLabel \"Clicked 1\"\n"
                                    << "menu OpenItem\nwait-text StatusBar.2 \" Open Markers File...\"\n"
                                    << "click OpenButton\nwait-text FileDialog \"Open Markers\"\n"
                                    << "screenshot " << (Dir / "gallery-dialog.png").string() << "\n"
                                    << "dialog-cancel\nwait-text StatusBar.2 \" Not opened\"\n"
                                    << "dialog-file " << (Dir / "old").string() << "\nclick OpenButton\n"
                                    << "wait-text StatusBar.2 \" Opened\"\n"
                                    << "click OkButton\n";
  TChild G({VARNIX_GALLERY, "--ui", "headless", "--script", (Dir / "run.script").string(), "--screenshot",
            (Dir / "gallery-headless.png").string(), "--layout", (Dir / "layout.json").string()},
           {}, Dir / "out.txt", Dir);
  ASSERT_NE(G.Pid(), 0);
  ASSERT_EQ(G.Wait(std::chrono::seconds(60)), 0) << ReadFile(Dir / "out.txt");
  const std::string Out = ReadFile(Dir / "out.txt");
  EXPECT_NE(Out.find("gallery: clicked 1\ngallery: menu OpenItem\ngallery: open cancelled\ngallery: opened " +
                     (Dir / "old.vnx").string() + "\ngallery: closed with 1"),
            std::string::npos)
      << Out;

  // The open dialog was a form of the library with the title, the file list and the buttons.
  TBitmap Dialog;
  LoadPngFile(Dialog, (Dir / "gallery-dialog.png").string());
  EXPECT_EQ(Dialog.Width(), 460);
  EXPECT_EQ(Dialog.Height(), 340);
  const int FirstRows = DarkPixels(Dialog, {10, 28, 200, 32}), Below = DarkPixels(Dialog, {10, 60, 200, 170});
  EXPECT_GT(FirstRows, 30) << "the entries of the working directory: [..] and old.vnx";
  EXPECT_EQ(Below, 0) << "and nothing else (the script and the layout do not match *.vnx)";

  const nlohmann::json L = nlohmann::json::parse(ReadFile(Dir / "layout.json"));
  TBitmap B;
  LoadPngFile(B, (Dir / "gallery-headless.png").string());
  const TBox F = BoxOf(L, "GalleryForm");
  ASSERT_EQ(B.Width(), F.W);
  ASSERT_EQ(B.Height(), F.H);
  const uint32_t Face = ColorToPixel(clBtnFace), White = ColorToPixel(clWhite);

  // The status bar lies along the bottom; its progress bar is half filled.
  const TBox S = BoxOf(L, "StatusBar");
  EXPECT_EQ(S.Y + S.H, F.H);
  EXPECT_EQ(S.W, F.W);
  const TBox P = BoxOf(L, "ProgressBar");
  EXPECT_GE(P.X, S.X);
  EXPECT_GE(P.Y, S.Y);
  EXPECT_EQ(B.RawPixel(P.X + P.W / 4, P.Y + P.H / 2), ColorToPixel(TThemeColors::ProgressFill));
  EXPECT_EQ(B.RawPixel(P.X + 3 * P.W / 4, P.Y + P.H / 2), White);
  EXPECT_GT(DarkPixels(B, BoxOf(L, "StatusBar")), 30) << "panel texts";

  // The tool panel runs along the top with the theme's button states side by side.
  const TBox T = BoxOf(L, "ThemeSampler");
  const TColor Faces[6] = {clBtnFace, TThemeColors::ButtonHotFace, TThemeColors::ButtonPressedFace,
                           TThemeColors::ButtonCheckedFace, TThemeColors::ButtonCheckedHotFace, clBtnFace};
  for (int I = 0; I < 6; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(B.RawPixel(T.X + I * 28 + 2, T.Y + 2), ColorToPixel(Faces[I]));
  }
  EXPECT_EQ(B.RawPixel(T.X + 12, T.Y + 12), ColorToPixel(clRed)) << "an image of the list, enabled";
  const uint32_t Disabled = B.RawPixel(T.X + 5 * 28 + 12, T.Y + 12);
  // Grey over the tinted face: red and green stay within a few levels of each other.
  EXPECT_LE(std::abs(static_cast<int>(Disabled & 0xFF) - static_cast<int>((Disabled >> 8) & 0xFF)), 8)
      << "the disabled image is grey, not red";
  const TBox Bevel = BoxOf(L, "Bevel1");
  EXPECT_EQ(B.RawPixel(Bevel.X, Bevel.Y + 5), ColorToPixel(clBtnShadow));
  EXPECT_EQ(B.RawPixel(Bevel.X + 1, Bevel.Y + 5), ColorToPixel(clBtnHighlight));

  // The label shows the click; the check box is ticked; the list shows its selected row.
  EXPECT_GT(DarkPixels(B, BoxOf(L, "CounterLabel")), 20);
  const TBox C = BoxOf(L, "SampleCheck");
  TBox Box{C.X + 2, C.Y + 3, 9, 11};
  EXPECT_GT(DarkPixels(B, Box), 8) << "the tick";
  const TBox List = BoxOf(L, "FileList");
  EXPECT_EQ(B.RawPixel(List.X + List.W - 10, List.Y + 2 + 2 * 16 + 8), ColorToPixel(clHighlight));
  const TBox Q = BoxOf(L, "Quality");
  EXPECT_EQ(B.RawPixel(Q.X + Q.W - 30, Q.Y + 4), White) << "the combo box field";
  EXPECT_GT(DarkPixels(B, Q), 20) << "with its text";

  // The scrolling checkerboard with both bars.
  const TBox K = BoxOf(L, "Checker");
  EXPECT_EQ(B.RawPixel(K.X + 4, K.Y + 4), White);
  EXPECT_EQ(B.RawPixel(K.X + 20, K.Y + 4), ColorToPixel(clSilver));
  EXPECT_NE(B.RawPixel(K.X + K.W - 8, K.Y + K.H / 2), White) << "vertical scroll bar";
  EXPECT_NE(B.RawPixel(K.X + K.W / 2, K.Y + K.H - 8), White) << "horizontal scroll bar";
  // The default button has a dark frame; the form's face elsewhere.
  const TBox Ok = BoxOf(L, "OkButton");
  EXPECT_EQ(B.RawPixel(Ok.X, Ok.Y + Ok.H / 2), ColorToPixel(clBlack));
  EXPECT_EQ(B.RawPixel(F.W - 20, F.H / 2), Face);
}

TEST_F(GalleryTest, ABrokenScriptMakesTheGalleryFailAndNamesTheLine) {
  struct Case {
    const char* Name;
    const char* Script;  // null: no such file
    const char* Error;
    const char* Closed;
  };
  const Case Cases[] = {
      {"unknown control", "wait 10\nclick NoSuchButton\nclick OkButton\n",
       "line 2: no visible control named NoSuchButton", "gallery: closed with 2"},
      {"wait-text time-out", "wait-text CounterLabel \"Clicked 9\" 50\n",
       "line 1: \"CounterLabel\" did not become \"Clicked 9\" (it is \"Not clicked\")", "gallery: closed with 2"},
      {"ends with the form open", "click ClickButton\n# nothing closes the form\n",
       "line 1: the script ended without closing \"GalleryForm\"", "gallery: closed with 2"},
      {"commands left", "click OkButton\nclick ClickButton\n", "line 2: the forms closed before this command ran",
       "gallery: closed with 1"},
      {"missing script file", nullptr, "cannot open event script ", "gallery: closed with 2"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const fs::path Script = Dir / "run.script";
    fs::remove(Script);
    if (C.Script) std::ofstream(Script) << C.Script;
    TChild G({VARNIX_GALLERY, "--ui", "headless", "--script", Script.string()}, {}, Dir / "out.txt");
    EXPECT_EQ(G.Wait(std::chrono::seconds(60)), 1);
    const std::string Out = ReadFile(Dir / "out.txt");
    EXPECT_NE(Out.find(C.Closed), std::string::npos) << Out;
    // The error is the last thing the program says.
    EXPECT_NE(Out.find(std::string("varnix-gallery: ") + (C.Script ? "event script " + Script.string() + " " : "") + C.Error),
              std::string::npos)
        << Out;
  }
}

TEST_F(GalleryTest, HelpPrintsTheUsageAndSucceeds) {
  TChild G({VARNIX_GALLERY, "--help"}, {}, Dir / "out.txt");
  EXPECT_EQ(G.Wait(std::chrono::seconds(30)), 0);
  const std::string Out = ReadFile(Dir / "out.txt");
  EXPECT_EQ(Out.rfind("usage: varnix-gallery ", 0), 0u) << Out;
  EXPECT_NE(Out.find("exit status: 0 success, 1 the event script failed, 2 bad usage"), std::string::npos) << Out;
  TChild Bad({VARNIX_GALLERY, "--frobnicate"}, {}, Dir / "bad.txt");
  EXPECT_EQ(Bad.Wait(std::chrono::seconds(30)), 2);
  EXPECT_NE(ReadFile(Dir / "bad.txt").find("varnix-gallery: unknown argument \"--frobnicate\""), std::string::npos);
}

TEST_F(GalleryTest, EnvironmentChoosesTheBackEndTheScriptAndTheScreenshot) {
  std::ofstream(Dir / "env.script") << "click ClickButton\nkey escape\n";
  TChild G({VARNIX_GALLERY},
           {"VARNIX_UI=headless", "VARNIX_UI_SCRIPT=" + (Dir / "env.script").string(),
            "VARNIX_UI_SCREENSHOT=" + (Dir / "gallery-env.png").string()},
           Dir / "out.txt");
  EXPECT_EQ(G.Wait(std::chrono::seconds(60)), 0);
  const std::string Out = ReadFile(Dir / "out.txt");
  EXPECT_NE(Out.find("gallery: clicked 1"), std::string::npos) << Out;
  EXPECT_NE(Out.find("gallery: closed with 2"), std::string::npos) << "Escape is the cancel button";
  TBitmap B;
  LoadPngFile(B, (Dir / "gallery-env.png").string());
  EXPECT_EQ(B.Width(), 640);
}

// A display number no X server uses here: no socket and no lock file.

TEST_F(GalleryTest, WithoutADisplayTheWindowBackEndFallsBackToHeadlessAtOnceAndSaysSo) {
  // A display that nobody serves: the window back end must give up at once (not settle for an
  // SDL driver that shows nothing and wait there for ever) and the run goes on headless.
  const int Display = FreeDisplayNumber();
  ASSERT_GE(Display, 0);
  const std::vector<std::string> NoDisplay = {"DISPLAY=:" + std::to_string(Display), "WAYLAND_DISPLAY=",
                                              "XDG_RUNTIME_DIR=" + Dir.string()};
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Env;
    const char* Reason;
  };
  const Case Cases[] = {
      {"--ui window", {"--ui", "window"}, {}, "cannot open display :"},
      {"VARNIX_UI=window", {}, {"VARNIX_UI=window"}, "cannot open display :"},
      {"SDL's offscreen driver", {"--ui", "window"}, {"SDL_VIDEODRIVER=offscreen"}, "\"offscreen\" video driver shows no windows"},
      // A shell without a desktop session: Wayland's client library is not asked, so its own
      // error about the missing runtime folder does not appear.
      {"no display, no runtime folder", {"--ui", "window"}, {"DISPLAY=", "XDG_RUNTIME_DIR="}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
  };
  std::ofstream(Dir / "ok.script") << "click OkButton\n";
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Argv = {VARNIX_GALLERY};
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    Argv.insert(Argv.end(), {"--script", (Dir / "ok.script").string()});
    // The case's variables replace those of the same name.
    std::vector<std::string> Env = C.Env;
    for (const std::string& V : NoDisplay)
      if (std::none_of(C.Env.begin(), C.Env.end(),
                       [&](const std::string& E) { return E.substr(0, E.find('=')) == V.substr(0, V.find('=')); }))
        Env.push_back(V);
    const auto Start = Clock::now();
    TChild G(Argv, Env, Dir / "out.txt");
    ASSERT_NE(G.Pid(), 0);
    EXPECT_EQ(G.Wait(std::chrono::seconds(30)), 0) << ReadFile(Dir / "out.txt");
    EXPECT_LT(Clock::now() - Start, std::chrono::seconds(15)) << "it gave up on the display at once";
    const std::string Out = ReadFile(Dir / "out.txt");
    EXPECT_NE(Out.find("varnix: no window system ("), std::string::npos) << Out;
    EXPECT_NE(Out.find(C.Reason), std::string::npos) << Out;
    EXPECT_NE(Out.find("); running headless"), std::string::npos) << Out;
    EXPECT_EQ(Out.find("XDG_RUNTIME_DIR"), std::string::npos) << Out;
    EXPECT_NE(Out.find("gallery: closed with 1"), std::string::npos) << "the script ran on the headless back end\n" << Out;
  }
}

// The X server's picture of its whole screen, through xwd and netpbm; false when none came.
bool XShot(const std::string& Display, const fs::path& Png, TBitmap& B) {
  if (Shell("xwd -root -silent -display " + Display + " | xwdtopnm 2>/dev/null | pnmtopng > " + Png.string()) != 0)
    return false;
  LoadPngFile(B, Png.string());
  return B.Width() == 1024 && B.Height() == 768;
}

bool SameArea(const TBitmap& A, const TBitmap& B, TBox R) {
  for (int Y = R.Y; Y < R.Y + R.H; ++Y)
    for (int X = R.X; X < R.X + R.W; ++X)
      if (A.RawPixel(X, Y) != B.RawPixel(X, Y)) return false;
  return true;
}


TEST_F(GalleryTest, AFailingScriptEndsARealWindowAtOnce) {
  // With windows a user could still act, but a failed script must not leave the form waiting for one.
  ASSERT_EQ(Shell("command -v Xvfb >/dev/null"), 0) << "Xvfb is needed (scripts/bootstrap installs it)";
  TXvfb X(Dir);
  ASSERT_FALSE(X.Name.empty()) << ReadFile(Dir / "xvfb.txt");
  struct Case {
    const char* Name;
    const char* Script;
    const char* Error;
  };
  const Case Cases[] = {
      {"unknown control", "click NoSuchButton\n", "line 1: no visible control named NoSuchButton"},
      {"ends with the form open", "click ClickButton\n", "line 1: the script ended without closing \"GalleryForm\""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::ofstream(Dir / "run.script") << C.Script;
    TChild G({VARNIX_GALLERY, "--ui", "window", "--script", (Dir / "run.script").string()}, {"DISPLAY=" + X.Name},
             Dir / "out.txt");
    EXPECT_EQ(G.Wait(std::chrono::seconds(30)), 1) << ReadFile(Dir / "out.txt");
    const std::string Out = ReadFile(Dir / "out.txt");
    EXPECT_EQ(Out.find("running headless"), std::string::npos) << "a real window\n" << Out;
    EXPECT_NE(Out.find(C.Error), std::string::npos) << Out;
    EXPECT_NE(Out.find("gallery: closed with 2"), std::string::npos) << Out;
  }
}

TEST_F(GalleryTest, RealWindowUnderXvfbTakesRealClicksAndShowsOnTheXServer) {
  // scripts/bootstrap installs these; without them the real-window check would not run at all.
  ASSERT_EQ(Shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v xwd >/dev/null && "
                  "command -v xwdtopnm >/dev/null && command -v pnmtopng >/dev/null"),
            0)
      << "Xvfb, xdotool, xwd and netpbm are needed (scripts/bootstrap installs them)";
  TXvfb X(Dir);
  ASSERT_FALSE(X.Name.empty()) << ReadFile(Dir / "xvfb.txt");
  const std::string D = X.Name;

  TChild G({VARNIX_GALLERY, "--ui", "window", "--layout", (Dir / "layout.json").string()}, {"DISPLAY=" + D},
           Dir / "out.txt");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Dir / "layout.json"); }, std::chrono::seconds(20))) << ReadFile(Dir / "out.txt");
  const nlohmann::json L = nlohmann::json::parse(ReadFile(Dir / "layout.json"));
  ASSERT_EQ(Shell("DISPLAY=" + D + " timeout 20 xdotool search --sync --name 'Varnix Gallery' >/dev/null"), 0)
      << ReadFile(Dir / "out.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string Xdo = "DISPLAY=" + D + " xdotool ";
  auto ClickAt = [&](int X, int Y) {
    return Shell(Xdo + "mousemove " + std::to_string(X) + " " + std::to_string(Y) + " click 1");
  };
  auto OutHas = [&](const std::string& Text) {
    return WaitFor([&] { return ReadFile(Dir / "out.txt").find(Text) != std::string::npos; }, std::chrono::seconds(10));
  };

  // Photographs the screen until Done holds (the window's pixels reach the server a little after
  // the event that changed them); false after ten seconds.
  auto ShotUntil = [&](const char* Name, TBitmap& B, const std::function<bool(const TBitmap&)>& Done) {
    return WaitFor([&] { return XShot(D, Dir / Name, B) && Done(B); }, std::chrono::seconds(10));
  };

  const TBox W = BoxOf(L, "GalleryForm", "screen");
  TBitmap Before;
  EXPECT_TRUE(ShotUntil("gallery-xvfb-before.png", Before, [&](const TBitmap& B) {
    return B.RawPixel(W.X + W.W - 20, W.Y + W.H / 2) == ColorToPixel(clBtnFace);
  })) << "the form's face on the X server";
  ASSERT_EQ(Before.Width(), 1024);
  EXPECT_EQ(Before.RawPixel(2, 2), 0xFF000000u) << "the bare root window around";
  const TBox P = BoxOf(L, "ProgressBar", "screen");
  EXPECT_EQ(Before.RawPixel(P.X + P.W / 4, P.Y + P.H / 2), ColorToPixel(TThemeColors::ProgressFill));

  // A real click on the button: the program hears it and the window on the X server changes.
  const TBox Button = BoxOf(L, "ClickButton", "screen");
  ASSERT_EQ(ClickAt(Button.X + Button.W / 2, Button.Y + Button.H / 2), 0);
  ASSERT_TRUE(OutHas("gallery: clicked 1")) << ReadFile(Dir / "out.txt");
  const TBox Label = BoxOf(L, "CounterLabel", "screen");
  TBitmap Clicked;
  EXPECT_TRUE(ShotUntil("gallery-xvfb.png", Clicked, [&](const TBitmap& B) { return !SameArea(Before, B, Label); }))
      << "the label now says \"Clicked 1\" on the X server";
  EXPECT_GT(DarkPixels(Clicked, Label), 20);

  // The menu button opens the pop-up menu as a window of its own below the button; a click on its
  // second row chooses that item.
  const TBox MenuButton = BoxOf(L, "MenuButton", "screen");
  ASSERT_EQ(ClickAt(MenuButton.X + MenuButton.W / 2, MenuButton.Y + MenuButton.H / 2), 0);
  const int MenuTop = MenuButton.Y + MenuButton.H;
  const TBox Separator{MenuButton.X + 8, MenuTop + 2 + 2 * 22 + 1, 12, 1};  // left of the separator line
  auto MenuShown = [&](const TBitmap& B) {
    for (int I = 0; I < Separator.W; ++I)
      if (B.RawPixel(Separator.X + I, Separator.Y) != ColorToPixel(clMenu)) return false;
    return true;
  };
  EXPECT_FALSE(MenuShown(Before)) << "no menu there before";
  TBitmap Menu;
  ASSERT_TRUE(ShotUntil("gallery-xvfb-menu.png", Menu, MenuShown)) << "the menu's window below the button";
  ASSERT_EQ(ClickAt(MenuButton.X + 60, MenuTop + 2 + 22 + 11), 0);
  ASSERT_TRUE(OutHas("gallery: menu OpenItem")) << ReadFile(Dir / "out.txt");

  // The keyboard still reaches the form after the pop-up has gone: Escape is the cancel button.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(Shell(Xdo + "key Escape"), 0);
  EXPECT_EQ(G.Wait(std::chrono::seconds(15)), 0) << ReadFile(Dir / "out.txt");
  EXPECT_NE(ReadFile(Dir / "out.txt").find("gallery: closed with 2"), std::string::npos) << ReadFile(Dir / "out.txt");
}

}  // namespace
}  // namespace varnix
