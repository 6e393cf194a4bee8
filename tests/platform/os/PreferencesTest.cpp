/*
 * Tests the settings store for one domain. Values set through PreferencesSetAppValue live in a
 * process-wide cache until PreferencesAppSynchronize writes them to <folder>/<identifier>.json,
 * with the folder taken from VARNIX_PREFS_DIR in these tests. The tests check what a sync must
 * guarantee. A sync reloads the file and merges only this process's own changes into it. Readers
 * only ever see a whole file, never a partial one. A symbolic link stays in place, and a failed
 * write keeps the old file. A corrupt file is renamed aside instead of being overwritten. The
 * tests also check that identifiers which cannot name a file are refused.
 */
#include "platform/os/Preferences.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <nlohmann/json.hpp>

#include "platform/os/OsTestSupport.h"

namespace varnix {
namespace {

using nlohmann::json;
using testing::FileExists;
using testing::ListFolder;
using testing::ReadFile;
using testing::TEnvOverride;
using testing::TTempDir;
using testing::WriteFile;

// The domain every fixture test uses; File() maps it to com.varnix.test.json in the scratch
// folder.
constexpr const char* ID = "com.varnix.test";

// Every test works in a folder of its own, so the process-wide cache starts empty for it.
class PreferencesTest : public ::testing::Test {
 protected:
  std::string File() const { return FDir / (std::string(ID) + ".json"); }
  // json::parse throws on an incomplete or malformed file, so a file that is not whole fails the
  // calling test.
  json ReadJson() const { return json::parse(ReadFile(File())); }
  // Names in the folder other than the domain's file.
  std::vector<std::string> Others() const {
    std::vector<std::string> Names;
    for (const auto& Name : ListFolder(FDir.Path()))
      if (Name != std::string(ID) + ".json") Names.push_back(Name);
    return Names;
  }

  TTempDir FDir;
  // Declared after FDir, so the folder exists before the variable points at it; members are
  // destroyed in reverse, so the variable is restored before the folder goes.
  TEnvOverride FPrefsDir{"VARNIX_PREFS_DIR", FDir.Path()};
};

TEST_F(PreferencesTest, ValuesKeepTheirTypesInTheFile) {
  TPrefDictionary Inner{{"Depth", TPrefValue::Integer(2)}};
  PreferencesSetAppValue("Count", TPrefValue::Integer(-7), ID);
  // The cached string holds the single byte \xE9; the check below expects the file to hold the
  // two-byte UTF-8 sequence \xC3\xA9, so strings are converted on write.
  PreferencesSetAppValue("Name", TPrefValue::String("caf\xE9"), ID);
  PreferencesSetAppValue("Nested", TPrefValue::Dictionary({{"Inner", TPrefValue::Dictionary(Inner)}}), ID);
  ASSERT_TRUE(PreferencesAppSynchronize(ID));

  const json J = ReadJson();
  EXPECT_TRUE(J["Count"].is_number_integer());
  EXPECT_EQ(J["Count"], -7);
  EXPECT_EQ(J["Name"], "caf\xC3\xA9");
  EXPECT_EQ(J["Nested"]["Inner"]["Depth"], 2);
  EXPECT_TRUE(Others().empty()) << "no temporary file is left behind";
}

TEST_F(PreferencesTest, ALinkedSettingsFileStaysALinkAndThePrivateTargetIsReplaced) {
  // Settings kept elsewhere (a dotfiles folder) and linked into place.
  WriteFile(FDir / "dotfiles/settings.json", R"({"Kept": 1})");
  // File() becomes a link into dotfiles. The sync must write through it: the link itself survives
  // (lstat), the target keeps Kept and gains Count, the target ends up with mode 0600, and no
  // temporary file is left beside it.
  ASSERT_EQ(::symlink((FDir / "dotfiles/settings.json").c_str(), File().c_str()), 0);
  PreferencesSetAppValue("Count", TPrefValue::Integer(3), ID);
  ASSERT_TRUE(PreferencesAppSynchronize(ID));
  struct stat St;
  ASSERT_EQ(::lstat(File().c_str(), &St), 0);
  EXPECT_TRUE(S_ISLNK(St.st_mode)) << "the link was not replaced by a file";
  const json J = json::parse(ReadFile(FDir / "dotfiles/settings.json"));
  EXPECT_EQ(J["Kept"], 1);
  EXPECT_EQ(J["Count"], 3);
  ASSERT_EQ(::stat(File().c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u) << "settings stay private";
  EXPECT_EQ(ListFolder(FDir / "dotfiles"), std::vector<std::string>{"settings.json"});
}

TEST_F(PreferencesTest, AReleasedCacheReadsTheFileAgainAndDropsWhatWasNotSynchronised) {
  PreferencesSetAppValue("Kept", TPrefValue::Integer(1), ID);
  ASSERT_TRUE(PreferencesAppSynchronize(ID));
  PreferencesSetAppValue("Dropped", TPrefValue::Integer(2), ID);
  // Drops the in-memory domain, including the unsynchronised Dropped change, so the next read
  // loads the file again.
  PreferencesReleaseCache();
  EXPECT_EQ(PreferencesCopyAppValue("Kept", ID), TPrefValue::Integer(1));
  EXPECT_FALSE(PreferencesCopyAppValue("Dropped", ID));
  ASSERT_TRUE(PreferencesAppSynchronize(ID));
  EXPECT_FALSE(ReadJson().contains("Dropped"));
}

TEST_F(PreferencesTest, ReadsAFileWrittenElsewhere) {
  // Hand-edited values of other JSON types are kept through a write, and read as pvOther.
  WriteFile(File(), R"({"I": 42, "S": "\u00e9t\u00e9", "D": {"X": 1}, "F": 2.5, "B": true,
                       "Big": 4294967296, "A": [1, 2]})");
  ASSERT_TRUE(PreferencesAppSynchronize(ID));  // refreshes the cache

  EXPECT_EQ(PreferencesCopyAppValue("I", ID), TPrefValue::Integer(42));
  const auto S = PreferencesCopyAppValue("S", ID);
  ASSERT_TRUE(S);
  ASSERT_EQ(S->Type(), pvString);
  EXPECT_EQ(S->StringValue(), "\xE9t\xE9");
  const auto D = PreferencesCopyAppValue("D", ID);
  ASSERT_TRUE(D);
  ASSERT_EQ(D->Type(), pvDictionary);
  EXPECT_EQ(D->DictionaryValue().at("X"), TPrefValue::Integer(1));
  // A real, a boolean, 4294967296 (too large for the Integer kind, as this expectation shows) and
  // an array each read as pvOther.
  for (const char* Name : {"F", "B", "Big", "A"}) {
    SCOPED_TRACE(Name);
    const auto V = PreferencesCopyAppValue(Name, ID);
    ASSERT_TRUE(V);
    EXPECT_EQ(V->Type(), pvOther);
  }
  EXPECT_FALSE(PreferencesCopyAppValue("Missing", ID));

  // Rewriting the file must carry every pvOther value through with its original JSON type, as the
  // checks below compare.
  PreferencesSetAppValue("I", TPrefValue::Integer(43), ID);
  ASSERT_TRUE(PreferencesAppSynchronize(ID));
  const json J = ReadJson();
  EXPECT_EQ(J["I"], 43);
  EXPECT_EQ(J["F"], 2.5);
  EXPECT_EQ(J["B"], true);
  EXPECT_EQ(J["Big"], 4294967296LL);
  EXPECT_EQ(J["A"], json({1, 2}));
}

// A character the code page cannot hold leaves the value a pvString, but an empty one rather than
// a partly converted one.
TEST_F(PreferencesTest, AStringOutsideTheCodePageReadsEmpty) {
  WriteFile(File(), R"({"S": "\u03a9mega"})");
  ASSERT_TRUE(PreferencesAppSynchronize(ID));
  const auto S = PreferencesCopyAppValue("S", ID);
  ASSERT_TRUE(S);
  EXPECT_EQ(S->Type(), pvString);
  EXPECT_EQ(S->StringValue(), "");
}

TEST_F(PreferencesTest, SynchronisingMergesOnlyThisProcessesChanges) {
  PreferencesSetAppValue("Mine", TPrefValue::Integer(1), ID);
  PreferencesSetAppValue("Gone", TPrefValue::Integer(2), ID);
  ASSERT_TRUE(PreferencesAppSynchronize(ID));

  // Another process adds a value and changes one of ours after we loaded the file.
  WriteFile(File(), R"({"Mine": 1, "Gone": 2, "Theirs": 3})");
  // Both changes are this process's own. The sync reloads the file and applies only these changes,
  // so Theirs survives and the removal of Gone overrides the file's Gone.
  PreferencesSetAppValue("Mine", TPrefValue::Integer(10), ID);
  PreferencesSetAppValue("Gone", std::nullopt, ID);
  EXPECT_FALSE(PreferencesCopyAppValue("Gone", ID)) << "a removal is visible at once";
  ASSERT_TRUE(PreferencesAppSynchronize(ID));

  EXPECT_EQ(ReadJson(), json({{"Mine", 10}, {"Theirs", 3}}));
  EXPECT_EQ(PreferencesCopyAppValue("Theirs", ID), TPrefValue::Integer(3)) << "the cache was refreshed";
}

TEST_F(PreferencesTest, AFailedWriteLeavesTheOldFileIntact) {
  PreferencesSetAppValue("Old", TPrefValue::Integer(1), ID);
  ASSERT_TRUE(PreferencesAppSynchronize(ID));
  const std::string Before = ReadFile(File());

  // A file-size limit makes the write of the temporary file fail part way, as a full disk would.
  PreferencesSetAppValue("Big", TPrefValue::String(std::string(100000, 'x')), ID);
  struct sigaction Ignore {}, OldAction {};
  Ignore.sa_handler = SIG_IGN;
  // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignoring it
  // makes the over-limit write fail with an error instead, which the sync must report.
  sigaction(SIGXFSZ, &Ignore, &OldAction);
  rlimit OldLimit{};
  getrlimit(RLIMIT_FSIZE, &OldLimit);
  rlimit Small = OldLimit;
  // The 100000-character Big value alone is far past 4096 bytes, so writing the temporary copy
  // fails part way through.
  Small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &Small);
  const bool Written = PreferencesAppSynchronize(ID);
  // The limit and the handler are restored before any assertion, because a failing ASSERT returns
  // at once and would leave them in force for later tests.
  setrlimit(RLIMIT_FSIZE, &OldLimit);
  sigaction(SIGXFSZ, &OldAction, nullptr);

  EXPECT_FALSE(Written);
  EXPECT_EQ(ReadFile(File()), Before);
  EXPECT_TRUE(Others().empty()) << "the partial temporary file was removed";
  ASSERT_TRUE(PreferencesCopyAppValue("Big", ID)) << "the change is still in the cache";

  // The change stayed pending and is written once writing works again.
  ASSERT_TRUE(PreferencesAppSynchronize(ID));
  const json J = ReadJson();
  EXPECT_EQ(J["Old"], 1);
  EXPECT_EQ(J["Big"].get<std::string>().size(), 100000u);
}

TEST_F(PreferencesTest, ACorruptFileIsKeptAsideAndReadsEmpty) {
  struct Case {
    const char* Name;
    std::string Content;
  } Cases[] = {
      {"not JSON", R"({"Left": 10, "Top")"},
      {"not an object", "[1, 2, 3]"},
      {"empty", ""},
      {"invalid UTF-8", "{\"S\": \"\xFF\"}"},
      {"nested too deep", "{\"A\": " + std::string(1000, '[') + std::string(1000, ']') + "}"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case gets its own folder and override, so the first read of the domain is the one that
    // meets the corrupt file.
    TTempDir Dir;
    TEnvOverride Prefs("VARNIX_PREFS_DIR", Dir.Path());
    const std::string Path = Dir / (std::string(ID) + ".json");
    WriteFile(Path, C.Content);

    // That first read finds the file unreadable, renames it aside and yields no value.
    EXPECT_FALSE(PreferencesCopyAppValue("Left", ID));
    ASSERT_FALSE(FileExists(Path));
    auto Names = ListFolder(Dir.Path());
    ASSERT_EQ(Names.size(), 1u);
    // rfind(prefix, 0) == 0 checks that the kept name starts with the prefix; the rest of the name
    // is not fixed here.
    EXPECT_EQ(Names[0].rfind(std::string(ID) + ".json.corrupt-", 0), 0u) << Names[0];
    EXPECT_EQ(ReadFile(Dir / Names[0]), C.Content);

    // The next write starts a fresh file and leaves the kept copy alone.
    PreferencesSetAppValue("Left", TPrefValue::Integer(5), ID);
    ASSERT_TRUE(PreferencesAppSynchronize(ID));
    EXPECT_EQ(json::parse(ReadFile(Path)), json({{"Left", 5}}));
    EXPECT_EQ(ReadFile(Dir / Names[0]), C.Content);
  }
}

TEST_F(PreferencesTest, ASecondCorruptFileDoesNotReplaceTheFirstKeptCopy) {
  WriteFile(File(), "first");
  // Each sync rereads the file, so each corrupt content is renamed aside in turn. The two kept
  // copies need distinct names, which the sorted comparison of their contents confirms.
  ASSERT_TRUE(PreferencesAppSynchronize(ID));
  WriteFile(File(), "second");
  ASSERT_TRUE(PreferencesAppSynchronize(ID));

  std::vector<std::string> Kept;
  for (const auto& Name : Others()) Kept.push_back(ReadFile(FDir / Name));
  std::sort(Kept.begin(), Kept.end());
  EXPECT_EQ(Kept, (std::vector<std::string>{"first", "second"}));
}

// Two writers (processes or threads) that each set a counter of their own and a shared text of a
// size of their own, synchronising after every change.
void HammerTheDomain(int Writer, int Rounds, bool& Ok) {
  const std::string Mine = "Counter" + std::to_string(Writer);
  for (int I = 1; I <= Rounds; ++I) {
    PreferencesSetAppValue(Mine, TPrefValue::Integer(I), ID);
    // Writer 0 writes 2000 copies of 'a' and writer 1 writes 2001 copies of 'b', so the final
    // Shared shows whose whole value won and a mixture is detectable.
    PreferencesSetAppValue("Shared", TPrefValue::String(std::string(2000 + Writer, 'a' + Writer)), ID);
    // The sync runs first in the expression, so every round still synchronises after Ok has gone
    // false.
    Ok = PreferencesAppSynchronize(ID) && Ok;
  }
}

// The file after both writers are done: whole, with both counters at their last value and the
// shared text of one writer, not a mixture.
void ExpectBothWritersKept(const json& J, int Rounds) {
  EXPECT_EQ(J["Counter0"], Rounds);
  EXPECT_EQ(J["Counter1"], Rounds);
  const std::string Shared = J["Shared"];
  EXPECT_TRUE(Shared == std::string(2000, 'a') || Shared == std::string(2001, 'b'));
}

TEST_F(PreferencesTest, ConcurrentProcessesNeitherCorruptNorLoseEachOthersValues) {
  constexpr int Rounds = 40;
  std::vector<pid_t> Children;
  for (int Child = 0; Child < 2; ++Child) {
    // Each child starts from the fixture's empty cache and shares only the file with the other
    // writer.
    const pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      bool Ok = true;
      HammerTheDomain(Child, Rounds, Ok);
      // _exit leaves without running atexit handlers or static destructors inherited from the
      // parent, so only the parent reports results.
      _exit(Ok ? 0 : 1);
    }
    Children.push_back(Pid);
  }
  // Meanwhile, whoever reads the file sees a whole one: the old content or the new, never a
  // truncated or half-written file.
  int Reads = 0, Broken = 0;
  std::vector<int> Status(Children.size(), -1);
  for (size_t Done = 0; Done < Children.size();) {
    for (size_t I = 0; I < Children.size(); ++I) {
      if (Status[I] != -1) continue;
      int S = 0;
      // WNOHANG lets the parent keep reading the file between checks instead of blocking on a
      // child.
      const pid_t R = waitpid(Children[I], &S, WNOHANG);
      ASSERT_GE(R, 0);
      if (R == Children[I]) {
        Status[I] = S;
        ++Done;
      }
    }
    std::ifstream In(File(), std::ios::binary);
    if (In) {  // the file exists once the first writer has renamed its copy into place
      const std::string Text{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
      ++Reads;
      // json::accept validates without throwing; every read of a truncated or half-written copy
      // counts as broken.
      if (!json::accept(Text)) ++Broken;
    }
  }
  for (const int S : Status) EXPECT_TRUE(WIFEXITED(S) && WEXITSTATUS(S) == 0);
  EXPECT_EQ(Broken, 0) << "of " << Reads << " reads while the writers ran";

  ExpectBothWritersKept(ReadJson(), Rounds);  // ReadJson throws when the file is not whole
  EXPECT_TRUE(Others().empty());
}

TEST_F(PreferencesTest, ConcurrentThreadsNeitherCorruptNorLoseEachOthersValues) {
  constexpr int Rounds = 40;
  bool Ok[2] = {true, true};
  std::vector<std::thread> Writers;
  // std::ref hands each writer its own flag by reference; std::thread would otherwise copy the
  // argument.
  for (int Writer = 0; Writer < 2; ++Writer) Writers.emplace_back(HammerTheDomain, Writer, Rounds, std::ref(Ok[Writer]));
  // A third thread reads the domain all the while.
  std::atomic<bool> Stop{false};
  std::thread Reader([&] {
    while (!Stop.load()) {
      const auto V = PreferencesCopyAppValue("Shared", ID);
      if (V) {
        // A reader racing the writers sees Shared either absent or as a whole string value.
        EXPECT_EQ(V->Type(), pvString);
      }
    }
  });
  for (std::thread& T : Writers) T.join();
  Stop = true;
  Reader.join();
  EXPECT_TRUE(Ok[0] && Ok[1]);
  ExpectBothWritersKept(ReadJson(), Rounds);
  EXPECT_TRUE(Others().empty());
}

// Precedence shown by the cases: a non-empty VARNIX_PREFS_DIR, then an absolute XDG_CONFIG_HOME,
// then $HOME/.config.
TEST(PreferencesLocation, FollowsTheEnvironment) {
  struct Case {
    const char* Name;
    std::optional<std::string> PrefsDir, XdgConfigHome, Home;
    std::string Expected;
  } Cases[] = {
      {"test override wins", "/tmp/prefs", "/xdg", "/home/u", "/tmp/prefs"},
      {"XDG_CONFIG_HOME", std::nullopt, "/xdg", "/home/u", "/xdg"},
      {"relative XDG_CONFIG_HOME is ignored", std::nullopt, "xdg", "/home/u", "/home/u/.config"},
      {"empty override is ignored", "", std::nullopt, "/home/u", "/home/u/.config"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The overrides last for one case and are undone at the end of each iteration.
    TEnvOverride A("VARNIX_PREFS_DIR", C.PrefsDir), B("XDG_CONFIG_HOME", C.XdgConfigHome), H("HOME", C.Home);
    EXPECT_EQ(PreferencesDirectory(), C.Expected);
    EXPECT_EQ(PreferencesFileName("com.x"), C.Expected + "/com.x.json");
  }
}

TEST(PreferencesLocation, IdentifiersThatCannotNameAFileAreRefused) {
  TTempDir Dir;
  TEnvOverride Prefs("VARNIX_PREFS_DIR", Dir.Path());
  // Refused identifiers: the empty one, . and .., one whose slash would climb out of the folder,
  // and one with an embedded NUL byte, which the length-7 constructor keeps.
  for (const std::string& Bad : {std::string(), std::string("."), std::string(".."), std::string("com.a/../b"),
                                std::string("com.a\0b", 7)}) {
    SCOPED_TRACE(Bad);
    EXPECT_EQ(PreferencesFileName(Bad), "");
    PreferencesSetAppValue("V", TPrefValue::Integer(1), Bad);
    EXPECT_FALSE(PreferencesCopyAppValue("V", Bad));
    EXPECT_FALSE(PreferencesAppSynchronize(Bad));
  }
  // No refused identifier may create anything in the folder, not even a temporary file.
  EXPECT_TRUE(ListFolder(Dir.Path()).empty());
}

}  // namespace
}  // namespace varnix
