// The parts of varnix-cli that do not need the engine: the command line, the serve protocol and
// the batch machinery.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "cli/BatchRunner.h"
#include "cli/CliArguments.h"
#include "cli/ServeProtocol.h"
#include "support/TestFiles.h"

namespace varnix {
namespace {

// ---- command line ----

TEST(CliArguments, SegmentTakesEveryOptionInEitherSpelling) {
  // The options arrive in both spellings, "--name=value" and "--name value", and the image comes
  // after an option, so the position of a bare argument does not matter. "Very-Soft" is matched
  // without regard to case and lands on index 4, the same index MethodNames gives "very-soft".
  const TCliArguments A = ParseArguments({"segment", "--markers=m.vnx", "photo.png", "--out", "mask.png", "--aa",
                                          "Very-Soft", "--cutout", "cut.png", "--gradient", "g.png", "--xgradient=gx.png",
                                          "--ygradient", "gy.png", "--regions", "r.bin", "--graph", "graph.txt",
                                          "--hard", "hard.png", "--boundary", "b.txt", "--edgemask", "e.png",
                                          "--edges", "edges.txt"});
  // ASSERT rather than EXPECT, because every check below reads A.Segment, which means nothing if
  // another command was parsed.
  ASSERT_EQ(A.Command, ccSegment);
  const TSegmentOptions& S = A.Segment;
  EXPECT_EQ(S.Image, "photo.png");
  EXPECT_EQ(S.Markers, "m.vnx");
  EXPECT_EQ(S.Out, "mask.png");
  EXPECT_EQ(S.AntiAliasing, 4);
  EXPECT_EQ(S.Cutout, "cut.png");
  EXPECT_EQ(S.XGradient, "gx.png");
  EXPECT_EQ(S.Edges, "edges.txt");
  // At least one of the intermediate outputs given here (gradients, regions, graph, hard mask,
  // boundary, edge mask, edges) makes this true; D below asks only for --out and gets false.
  EXPECT_TRUE(S.NeedsIntermediates());
  // Eleven outputs, one for each file-writing option on the line above: out, cutout, gradient,
  // xgradient, ygradient, regions, graph, hard, boundary, edgemask and edges. The markers file and
  // the image are inputs and are not counted.
  EXPECT_EQ(S.Outputs().size(), 11u);

  // The smallest valid segment line: one image, a markers file, --out and no --aa, so the default
  // method applies.
  const TCliArguments D = ParseArguments({"segment", "p.png", "--markers", "m.vnx", "--out", "o.png"});
  EXPECT_EQ(D.Segment.AntiAliasing, DefaultAntiAliasing);
  // The default is named "soft", which MethodNames maps to index 3.
  EXPECT_EQ(std::string(AntiAliasingName(D.Segment.AntiAliasing)), "soft");
  EXPECT_FALSE(D.Segment.NeedsIntermediates());
  // "--" lets an image name start with a dash.
  EXPECT_EQ(ParseArguments({"segment", "--markers", "m.vnx", "--out", "o.png", "--", "-odd.png"}).Segment.Image,
            "-odd.png");
}

TEST(CliArguments, ServeBatchAndHelp) {
  // serve takes one image and an --aa method; "none" is index 0.
  const TCliArguments S = ParseArguments({"serve", "photo.tif", "--aa", "none"});
  ASSERT_EQ(S.Command, ccServe);
  EXPECT_EQ(S.Serve.Image, "photo.tif");
  EXPECT_EQ(S.Serve.AntiAliasing, 0);

  // batch keeps every bare argument, folder or file, in the order given. --jobs is read as a whole
  // number.
  const TCliArguments B = ParseArguments({"batch", "a", "b.jpg", "--out-dir", "out", "--jobs", "3"});
  ASSERT_EQ(B.Command, ccBatch);
  EXPECT_EQ(B.Batch.Inputs, (std::vector<std::string>{"a", "b.jpg"}));
  EXPECT_EQ(B.Batch.OutDir, "out");
  EXPECT_EQ(B.Batch.Jobs, 3);
  // An empty CutoutDir means no cut-outs are asked for; the "=" spelling below sets it like any
  // other option.
  EXPECT_EQ(B.Batch.CutoutDir, "");
  const TCliArguments BC = ParseArguments({"batch", "a", "--out-dir", "o", "--cutout-dir=c", "--overlay-dir", "v"});
  EXPECT_EQ(BC.Batch.CutoutDir, "c");
  EXPECT_EQ(BC.Batch.OverlayDir, "v");

  const TCliArguments M = ParseArguments({"markers", "m.vnx"});
  ASSERT_EQ(M.Command, ccMarkers);
  EXPECT_EQ(M.Markers.File, "m.vnx");
  // FromJson stays empty unless --from-json is given; "-" is taken as its value, not as an option,
  // even though the file name comes after it.
  EXPECT_EQ(M.Markers.FromJson, "");
  EXPECT_EQ(ParseArguments({"markers", "--from-json", "-", "m.vnx"}).Markers.FromJson, "-");

  const TCliArguments BA = ParseArguments({"before-after", "p.png", "c.png", "--out", "ba.png", "--height", "200"});
  ASSERT_EQ(BA.Command, ccBeforeAfter);
  EXPECT_EQ(BA.BeforeAfter.Image, "p.png");
  EXPECT_EQ(BA.BeforeAfter.Cutout, "c.png");
  EXPECT_EQ(BA.BeforeAfter.Out, "ba.png");
  EXPECT_EQ(BA.BeforeAfter.Height, 200);
  EXPECT_EQ(ParseArguments({"--version"}).Command, ccVersion);

  struct THelpCase {
    std::vector<std::string> Args;
    std::string Topic;
  };
  // Every way of asking for help: a bare --help, -h or help gives the general topic (empty). "help
  // CMD", or CMD followed by --help or -h anywhere on the line, gives that command's topic. The
  // last line would otherwise be the "--jobs ... not '0'" usage error listed further down.
  const THelpCase Helps[] = {{{"--help"}, ""},
                             {{"-h"}, ""},
                             {{"help"}, ""},
                             {{"help", "batch"}, "batch"},
                             {{"help", "before-after"}, "before-after"},
                             {{"markers", "--help"}, "markers"},
                             {{"segment", "--help"}, "segment"},
                             {{"serve", "x.png", "-h"}, "serve"},
                             // help wins over the errors of the rest of the line
                             {{"batch", "--jobs", "0", "--help"}, "batch"}};
  for (const THelpCase& C : Helps) {
    // Labels a failure with the first argument and the expected topic, so it is clear which row
    // failed.
    SCOPED_TRACE(C.Args[0] + " " + C.Topic);
    const TCliArguments H = ParseArguments(C.Args);
    EXPECT_EQ(H.Command, ccHelp);
    EXPECT_EQ(H.HelpTopic, C.Topic);
  }
  // Each topic's help must mention the options particular to that command; the serve help must
  // name the "markers" request member.
  EXPECT_NE(HelpText("segment").find("--edges EDGES.txt"), std::string::npos);
  EXPECT_NE(HelpText("serve").find("\"markers\""), std::string::npos);
  EXPECT_NE(HelpText("batch").find("--jobs N"), std::string::npos);
  EXPECT_NE(HelpText("markers").find("--from-json"), std::string::npos);
  EXPECT_NE(HelpText("before-after").find("--height N"), std::string::npos);
  // Every help names the exit status.
  for (const char* Topic : {"", "segment", "serve", "batch", "markers", "before-after"})
    EXPECT_NE(HelpText(Topic).find("Exit status: 0 "), std::string::npos) << Topic;
}

// Each usage error carries its message and the command it belongs to. Command is empty when no
// known command was reached, and that includes "help paint".
TEST(CliArguments, BadCommandLinesAreUsageErrorsNamingTheProblem) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Message;
    std::string Command;
  };
  // Options are checked per command: --jobs is valid for batch but unknown to segment, and --out
  // is unknown to serve. "--markers=" with nothing after the "=" counts as a missing value. Two
  // outputs naming one file are refused whichever options they come from.
  const TCase Cases[] = {
      {{}, "no command given", ""},
      {{"paint"}, "unknown command 'paint'", ""},
      {{"help", "paint"}, "unknown command 'paint'", ""},
      {{"segment", "--markers", "m.vnx", "--out", "o.png"}, "no image given", "segment"},
      {{"segment", "a.png", "b.png", "--markers", "m.vnx", "--out", "o.png"},
       "only one image can be segmented, got 'b.png' too", "segment"},
      {{"segment", "a.png", "--out", "o.png"}, "no markers given (use --markers FILE.vnx or --marker X,Y,TYPE)",
       "segment"},
      {{"segment", "a.png", "--marker", "1,2", "--out", "o.png"},
       "--marker needs X,Y,object or X,Y,background, not '1,2'", "segment"},
      {{"segment", "a.png", "--marker", "1,2,fg", "--out", "o.png"},
       "--marker needs X,Y,object or X,Y,background, not '1,2,fg'", "segment"},
      {{"segment", "a.png", "--marker", "1,2,object", "--out", "o.png", "--overlay", "o.png"},
       "--out and --overlay name the same file 'o.png'", "segment"},
      {{"segment", "a.png", "--markers", "m.vnx"}, "option --out is required", "segment"},
      {{"segment", "a.png", "--markers", "m.vnx", "--out"}, "option --out needs a value", "segment"},
      {{"segment", "a.png", "--markers=", "--out", "o.png"}, "option --markers needs a value", "segment"},
      {{"segment", "a.png", "--markers", "m.vnx", "--out", "o.png", "--colour", "x"}, "unknown option '--colour'",
       "segment"},
      {{"segment", "a.png", "--markers", "m.vnx", "--out", "o.png", "--aa", "blurry"},
       "unknown anti-aliasing method 'blurry' (use none, sharp, medium, soft or very-soft)", "segment"},
      {{"segment", "a.png", "--markers", "m.vnx", "--out", "o.png", "--out", "p.png"}, "option --out is given twice",
       "segment"},
      {{"segment", "a.png", "--markers", "m.vnx", "--out", "o.png", "--hard", "o.png"},
       "--out and --hard name the same file 'o.png'", "segment"},
      {{"segment", "a.png", "--markers", "m.vnx", "--out", "o.png", "--jobs", "2"}, "unknown option '--jobs'", "segment"},
      {{"serve"}, "no image given", "serve"},
      {{"serve", "a.png", "--out", "x"}, "unknown option '--out'", "serve"},
      {{"batch", "--out-dir", "o"}, "no images or folders given", "batch"},
      {{"batch", "a"}, "option --out-dir is required", "batch"},
      {{"batch", "a", "--out-dir", "o", "--jobs", "0"}, "--jobs needs a whole number from 1 to 1024, not '0'", "batch"},
      {{"batch", "a", "--out-dir", "o", "--jobs", "2x"}, "--jobs needs a whole number from 1 to 1024, not '2x'", "batch"},
      {{"markers"}, "markers needs one markers file, got 0 file names", "markers"},
      {{"markers", "a.vnx", "b.vnx"}, "unexpected argument 'b.vnx'", "markers"},
      {{"before-after", "p.png", "--out", "x.png"}, "before-after needs an image and its cut-out, got 1 file name",
       "before-after"},
      {{"before-after", "p.png", "c.png"}, "option --out is required", "before-after"},
      {{"before-after", "p.png", "c.png", "--out", "x.png", "--height", "0"},
       "--height needs a whole number from 1 to 30000, not '0'", "before-after"},
      {{"--version", "x"}, "--version takes no arguments", ""},
  };
  // Each case must throw EUsageError. Another exception type is not caught here and escapes to
  // gtest, which fails the test.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Message);
    try {
      ParseArguments(C.Args);
      // ADD_FAILURE does not stop the test, so the remaining cases still run after a line that
      // parsed.
      ADD_FAILURE() << "no usage error";
    } catch (const EUsageError& E) {
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_EQ(E.Command, C.Command);
    }
  }
}

// Markers from --marker are kept in Extra in the order given, whether they come before or after
// --markers. The type name is matched without regard to case (object is 0, background is 1), and
// negative coordinates are accepted.
TEST(CliArguments, MarkersOnTheCommandLineFollowTheMarkersFile) {
  const TCliArguments A = ParseArguments({"segment", "p.png", "--marker", "3,-4,object", "--markers", "m.vnx",
                                          "--marker=10,20,Background", "--out", "o.png"});
  const TSegmentOptions& S = A.Segment;
  EXPECT_EQ(S.Markers, "m.vnx");
  ASSERT_EQ(S.Extra.size(), 2u);
  EXPECT_EQ(S.Extra[0].Position, Point(3, -4));
  EXPECT_EQ(S.Extra[0].Type, 0);
  EXPECT_EQ(S.Extra[1].Position, Point(10, 20));
  EXPECT_EQ(S.Extra[1].Type, 1);
  // With only --marker given, no markers file is needed; compare the "no markers given" usage
  // error, raised when neither is present.
  EXPECT_TRUE(ParseArguments({"segment", "p.png", "--marker", "1,1,object", "--out", "o.png"}).Segment.Markers.empty());

  struct TCase {
    const char* Text;
    bool Valid;
  };
  // The edges of a 32-bit int are accepted; 2147483648 is one past the maximum and is refused. The
  // type must be a name, not a number. No spaces, no fourth field, no empty field and no fraction
  // are allowed.
  const TCase Cases[] = {{"0,0,OBJECT", true},        {"-2147483648,2147483647,background", true},
                         {"2147483648,0,object", false}, {"1,2,3", false},
                         {"1, 2,object", false},       {"1,2,object,x", false},
                         {",2,object", false},         {"1.5,2,object", false}};
  for (const TCase& C : Cases) {
    // A fresh M for each case; only the return value is checked, not what is left in M.
    TMarkerSpec M;
    EXPECT_EQ(ParseMarkerSpec(C.Text, M), C.Valid) << C.Text;
  }
}

TEST(CliArguments, MethodNames) {
  // Names are matched without regard to case, and "very soft" with a space is a second spelling of
  // very-soft. Unknown names and the empty name give -1.
  const std::pair<const char*, int> Names[] = {{"none", 0},      {"SHARP", 1},     {"medium", 2}, {"Soft", 3},
                                               {"very-soft", 4}, {"very soft", 4}, {"soft2", -1}, {"", -1}};
  for (const auto& [Name, Index] : Names) EXPECT_EQ(AntiAliasingFromName(Name), Index) << Name;
  // Round trip: each index from 0 to AntiAliasingMethodCount - 1 turns into a name that reads back
  // to the same index.
  for (int i = 0; i < AntiAliasingMethodCount; ++i) EXPECT_EQ(AntiAliasingFromName(AntiAliasingName(i)), i);
}

// ---- serve protocol ----

TEST(ServeProtocol, ValidRequests) {
  TServeRequest R;
  std::string Error;
  // The unknown member "x" is ignored. 70000.0 counts as a whole number, unlike 1.5 in the
  // malformed cases, and "aa" is given by name.
  ASSERT_TRUE(ParseServeRequest(R"({"markers": [[3, 4, 0], [-1, 70000.0, 1]], "out": "m.png", "aa": "sharp", "x": 1})",
                                R, Error))
      << Error;
  ASSERT_EQ(R.Markers.size(), 2u);
  EXPECT_EQ(R.Markers[0].Position, Point(3, 4));
  EXPECT_EQ(R.Markers[0].Type, 0);
  EXPECT_EQ(R.Markers[1].Position, Point(-1, 70000));
  EXPECT_EQ(R.Markers[1].Type, 1);
  EXPECT_EQ(R.Out, "m.png");
  EXPECT_EQ(R.AntiAliasing, 1);
  // R still holds the first request; AntiAliasing must come back as -1 and not keep the 1 from
  // before.
  ASSERT_TRUE(ParseServeRequest(R"({"out": "m.png", "markers": [[0, 0, 1]]})", R, Error));
  EXPECT_EQ(R.AntiAliasing, -1) << "no aa: the session's default";
}

TEST(ServeProtocol, MalformedRequestsGetAReason) {
  // An unclosed object is not JSON. Marker positions are counted from 0 ("marker 1" is the second
  // entry). 3000000000 is outside int range and a string coordinate is not a number, so both get
  // the whole-number message. "aa" must be a name, even though marker types are numbers.
  const std::pair<const char*, const char*> Cases[] = {
      {R"({"markers": [[1, 2, 0]], "out": "m.png")", "the line is not valid JSON"},
      {R"([1, 2, 3])", "the request must be a JSON object"},
      {R"({"out": "m.png"})", "\"markers\" must be an array of [x, y, type] entries"},
      {R"({"markers": [], "out": "m.png"})", "\"markers\" is empty; at least one marker is needed"},
      {R"({"markers": [[1, 2]], "out": "m.png"})", "marker 0 must be [x, y, type] with whole numbers"},
      {R"({"markers": [[1, 2, 0], [1.5, 2, 0]], "out": "m.png"})", "marker 1 must be [x, y, type] with whole numbers"},
      {R"({"markers": [[1, 3000000000, 0]], "out": "m.png"})", "marker 0 must be [x, y, type] with whole numbers"},
      {R"({"markers": [["1", 2, 0]], "out": "m.png"})", "marker 0 must be [x, y, type] with whole numbers"},
      {R"({"markers": [[1, 2, 2]], "out": "m.png"})", "marker 0 has type 2; use 0 for object, 1 for background"},
      {R"({"markers": [[1, 2, 0]]})", "\"out\" must be the name of the mask file to write"},
      {R"({"markers": [[1, 2, 0]], "out": ""})", "\"out\" must be the name of the mask file to write"},
      {R"({"markers": [[1, 2, 0]], "out": "m.png", "aa": 3})", "\"aa\" must be one of none, sharp, medium, soft, very-soft"},
  };
  for (const auto& [Line, Message] : Cases) {
    SCOPED_TRACE(Line);
    TServeRequest R;
    std::string Error;
    EXPECT_FALSE(ParseServeRequest(Line, R, Error));
    EXPECT_EQ(Error, Message);
  }
}

// ServeSuccess writes compact JSON in the order ok, id, out, cutout, overlay, ms. The id is copied
// as the JSON value it was, object or number. ms keeps at most three decimals, so 12.3456 becomes
// 12.346, and a whole value still shows a fraction (1 becomes 1.0).
TEST(ServeProtocol, AnswersEchoTheIdAndTheFiles) {
  TServeRequest R;
  std::string Error;
  ASSERT_TRUE(ParseServeRequest(R"({"id": {"n": [1, "a"]}, "markers": [[1, 2, 0]], "out": "m.png"})", R, Error));
  EXPECT_EQ(ServeSuccess(R, 12.3456), R"({"ok":true,"id":{"n":[1,"a"]},"out":"m.png","ms":12.346})");
  ASSERT_TRUE(ParseServeRequest(
      R"({"markers": [[1, 2, 0]], "out": "m.pgm", "cutout": "c.png", "overlay": "o.png", "id": 7})", R, Error));
  EXPECT_EQ(R.Cutout, "c.png");
  EXPECT_EQ(R.Overlay, "o.png");
  EXPECT_EQ(ServeSuccess(R, 0.5), R"({"ok":true,"id":7,"out":"m.pgm","cutout":"c.png","overlay":"o.png","ms":0.5})");
  ASSERT_TRUE(ParseServeRequest(R"({"markers": [[1, 2, 0]], "out": "m.png"})", R, Error));
  // A request without an id gets an answer with no id member at all, not a null one.
  EXPECT_EQ(ServeSuccess(R, 1), R"({"ok":true,"out":"m.png","ms":1.0})") << "no id, no id member";

  // The id of a request that is refused is still echoed.
  EXPECT_FALSE(ParseServeRequest(R"({"id": "r1", "markers": [], "out": "m.png"})", R, Error));
  EXPECT_EQ(ServeFailure(Error, R.Id), R"({"ok":false,"id":"r1","error":"\"markers\" is empty; at least one marker is needed"})");
  // An empty "cutout" is refused just as an empty "out" is.
  EXPECT_FALSE(ParseServeRequest(R"({"id": 3, "markers": [[1, 2, 0]], "out": "m.png", "cutout": ""})", R, Error));
  EXPECT_EQ(ServeFailure(Error, R.Id), R"({"ok":false,"id":3,"error":"\"cutout\" must be the name of a file to write"})");

  // Without an id the answer has no id member. The quotes and the newline in the message are
  // escaped as \" and \n, so the answer stays on one line.
  EXPECT_EQ(ServeFailure("x.png: cannot \"open\"\n"), R"({"ok":false,"error":"x.png: cannot \"open\"\n"})");
  // Latin-1 bytes that are not UTF-8 must not break the answer.
  EXPECT_EQ(ServeFailure("caf\xe9"), "{\"ok\":false,\"error\":\"caf\xEF\xBF\xBD\"}");
  // The ready line reports the image size and the load time, rounded as in ServeSuccess: 1234.5678
  // becomes 1234.568.
  EXPECT_EQ(ServeReady(4000, 3000, 1234.5678), R"({"ready":true,"width":4000,"height":3000,"ms":1234.568})");
}

TEST(ServeProtocol, MarkersJsonInBothFormsAndBack) {
  const std::vector<TMarkerSpec> Expected = {{Point(3, 4), 0}, {Point(-1, 70000), 1}};
  std::vector<TMarkerSpec> Markers;
  std::string Error;
  // The object form reads only "markers" and ignores "out".
  ASSERT_TRUE(ParseMarkersJson(R"({"markers": [[3, 4, 0], [-1, 70000, 1]], "out": "ignored.png"})", Markers, Error))
      << Error;
  ASSERT_EQ(Markers.size(), 2u);
  std::string Lines;
  // MarkerJson prints one "[x, y, type]" per marker with spaces after the commas, unlike the
  // compact serve answers.
  for (const TMarkerSpec& M : Markers) Lines += MarkerJson(M) + "\n";
  EXPECT_EQ(Lines, "[3, 4, 0]\n[-1, 70000, 1]\n");
  // The printed lines read back to the same markers; blank lines are fine.
  ASSERT_TRUE(ParseMarkersJson(Lines + "\n  \n", Markers, Error)) << Error;
  ASSERT_EQ(Markers.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Markers[i].Position, Expected[i].Position);
    EXPECT_EQ(Markers[i].Type, Expected[i].Type);
  }
  // Empty text is valid and yields no markers, unlike a serve request, where an empty list is an
  // error.
  EXPECT_TRUE(ParseMarkersJson("", Markers, Error));
  EXPECT_TRUE(Markers.empty());

  const std::pair<const char*, const char*> Bad[] = {
      {"[1, 2, 0]\n[1, 2", "line 2 is not valid JSON"},
      {"[1, 2, 0]\n\n[1, 2, 7]", "line 3 has type 7; use 0 for object, 1 for background"},
      {R"({"markers": [[1, 2]]})", "marker 0 must be [x, y, type] with whole numbers"},
      {R"({"points": []})", "\"markers\" must be an array of [x, y, type] entries"},
  };
  for (const auto& [Text, Message] : Bad) {
    SCOPED_TRACE(Text);
    EXPECT_FALSE(ParseMarkersJson(Text, Markers, Error));
    EXPECT_EQ(Error, Message);
  }
}

// ---- batch ----

TBatchFolders Folders(const std::string& Masks, const std::string& Cutouts = "", const std::string& Overlays = "") {
  // Cut-out and overlay folders default to empty, which the plans below treat as not asked for:
  // Jobs[2].Cutout stays empty.
  TBatchFolders F;
  F.Masks = Masks;
  F.Cutouts = Cutouts;
  F.Overlays = Overlays;
  return F;
}

class BatchPlanning : public ::testing::Test {
 protected:
  void SetUp() override {
    // in/ holds two images with markers (b.png, a.JPG), an image without markers (c.tif), a
    // non-image with markers (notes.txt) and a subfolder. The top level holds an image without
    // markers (lone.png), x.tiff with markers, and b.jpg, whose mask name clashes with that of
    // in/b.png.
    for (const char* Name : {"in/b.png", "in/b.vnx", "in/a.JPG", "in/a.vnx", "in/c.tif", "in/notes.txt",
                             "in/notes.vnx", "in/sub/d.png", "in/sub/d.vnx", "lone.png", "x.tiff", "x.vnx", "b.jpg",
                             "b.vnx"})
      testing::WriteFile(Dir + "/" + Name, "x");
  }
  // Scratch is declared before Dir, so it is built first; Dir's initializer calls Scratch.Path()
  // and depends on that order.
  testing::TTempDir Scratch;
  const std::string Dir = Scratch.Path();
};

// Inputs are handled in the order given. The files of a folder are sorted by name (a.JPG before
// b.png), and the subfolder is not entered.
TEST_F(BatchPlanning, FoldersAndFilesBecomeJobsInNameOrder) {
  const TBatchPlan Plan = PlanBatch({Dir + "/in", Dir + "/x.tiff", Dir + "/lone.png", Dir + "/missing.png",
                                     Dir + "/b.jpg"},
                                    Folders(Dir + "/out"));
  // Three jobs: in/a.JPG, in/b.png and x.tiff. Each mask is the image's stem plus ".png" in the
  // mask folder, whatever the extension's case, so a.JPG gives out/a.png.
  ASSERT_EQ(Plan.Jobs.size(), 3u);
  EXPECT_EQ(Plan.Jobs[0].Image, Dir + "/in/a.JPG");
  EXPECT_EQ(Plan.Jobs[0].Markers, Dir + "/in/a.vnx");
  EXPECT_EQ(Plan.Jobs[0].Output, Dir + "/out/a.png");
  EXPECT_EQ(Plan.Jobs[1].Image, Dir + "/in/b.png");
  EXPECT_EQ(Plan.Jobs[2].Image, Dir + "/x.tiff");
  EXPECT_EQ(Plan.Jobs[2].Output, Dir + "/out/x.png");
  EXPECT_EQ(Plan.Jobs[2].Cutout, "") << "no cut-outs asked for";
  // Every file of a folder that looks meant for the batch but is left out is named; sub/ and
  // files without markers that are no images are none of its business.
  EXPECT_EQ(Plan.Skipped, (std::vector<std::string>{
                              Dir + "/in/c.tif: skipped: no markers file " + Dir + "/in/c.vnx",
                              Dir + "/in/notes.txt: skipped: not a PNG, JPEG or TIFF image (its markers file is " +
                                  Dir + "/in/notes.vnx)",
                          }));
  // Problems follow the order of the inputs. b.jpg comes after the folder, so in/b.png already
  // owns out/b.png; b.jpg is the one refused, and in/b.png keeps its job.
  EXPECT_EQ(Plan.Problems, (std::vector<std::string>{
                               Dir + "/lone.png: no markers file " + Dir + "/lone.vnx",
                               Dir + "/missing.png: no such file or folder",
                               Dir + "/b.jpg: its mask " + Dir + "/out/b.png would replace the mask of " + Dir +
                                   "/in/b.png",
                           }));
  // ".vnx" is appended when the last component has no extension: the dot in "dir.v2" belongs to a
  // folder, and a leading dot does not start an extension. For in/a.JPG the extension is replaced,
  // giving in/a.vnx.
  EXPECT_EQ(MarkersFileFor("dir.v2/photo"), "dir.v2/photo.vnx");
  EXPECT_EQ(MarkersFileFor(".hidden"), ".hidden.vnx");
}

TEST_F(BatchPlanning, MasksNeverOverwriteAnInput) {
  // Masks into the photos' own folder (spelled differently): b.png would become its own mask, and
  // d.jpg's mask d.png would replace the photo d.png beside it, which shares its markers file.
  for (const char* Name : {"in/d.png", "in/d.jpg", "in/d.vnx"}) testing::WriteFile(Dir + "/" + Name, "x");
  // The mask folder is spelled through "..", so the clash checks must compare the places files
  // resolve to, not the strings; the messages keep the spelling given.
  const std::string Out = Dir + "/in/../in";
  const TBatchPlan Plan = PlanBatch({Dir + "/in"}, Folders(Out));
  // Only a.JPG survives: its mask a.png matches no file in in/. b.png would be its own mask, and
  // both d files are refused.
  ASSERT_EQ(Plan.Jobs.size(), 1u);
  EXPECT_EQ(Plan.Jobs[0].Image, Dir + "/in/a.JPG");
  EXPECT_EQ(Plan.Problems,
            (std::vector<std::string>{
                Dir + "/in/d.png: its mask " + Out + "/d.png would replace the mask of " + Dir + "/in/d.jpg",
                Dir + "/in/b.png: its mask " + Out + "/b.png would overwrite the input file " + Dir + "/in/b.png",
                Dir + "/in/d.jpg: its mask " + Out + "/d.png would overwrite the input file " + Dir + "/in/d.png",
            }));
}

TEST_F(BatchPlanning, CutoutsAndOverlaysHaveTheirOwnFoldersAndClashesAreProblems) {
  // Cut-outs and overlays take the same stem-plus-".png" name as the mask, each in its own folder.
  const TBatchPlan Plan = PlanBatch({Dir + "/x.tiff"}, Folders(Dir + "/m", Dir + "/c", Dir + "/o"));
  ASSERT_EQ(Plan.Jobs.size(), 1u);
  EXPECT_EQ(Plan.Jobs[0].Output, Dir + "/m/x.png");
  EXPECT_EQ(Plan.Jobs[0].Cutout, Dir + "/c/x.png");
  EXPECT_EQ(Plan.Jobs[0].Overlay, Dir + "/o/x.png");

  // The same name in two folders: the second would replace the outputs of the first.
  testing::WriteFile(Dir + "/in/x.tiff", "x");
  testing::WriteFile(Dir + "/in/x.vnx", "x");
  // Given first, the top-level x.tiff keeps its job; in/x.tiff is refused. Its mask and its
  // cut-out would both clash, but one problem, naming the mask, is reported.
  const TBatchPlan Twice = PlanBatch({Dir + "/x.tiff", Dir + "/in/x.tiff"}, Folders(Dir + "/m", Dir + "/c"));
  ASSERT_EQ(Twice.Jobs.size(), 1u);
  EXPECT_EQ(Twice.Problems, std::vector<std::string>{Dir + "/in/x.tiff: its mask " + Dir +
                                                     "/m/x.png would replace the mask of " + Dir + "/x.tiff"});

  // Cut-outs into the photos' folder: b.png would be replaced by its own cut-out.
  const TBatchPlan Into = PlanBatch({Dir + "/in"}, Folders(Dir + "/m", Dir + "/in"));
  // The two jobs are a.JPG, whose cut-out in/a.png is not an input, and the in/x.tiff written
  // above. b.png is left out because its cut-out would be b.png itself.
  ASSERT_EQ(Into.Jobs.size(), 2u);
  EXPECT_EQ(Into.Jobs[0].Image, Dir + "/in/a.JPG");
  EXPECT_EQ(Into.Jobs[1].Image, Dir + "/in/x.tiff");
  EXPECT_EQ(Into.Problems, std::vector<std::string>{Dir + "/in/b.png: its cut-out " + Dir +
                                                    "/in/b.png would overwrite the input file " + Dir + "/in/b.png"});
}

// Records what the runner reports.
struct TRecordingReporter : TBatchReporter {
  void Begin(int Total) override { Log.push_back("begin " + std::to_string(Total)); }
  void Started(const TBatchJob& Job) override {
    // Running and MaxRunning are updated here but no check below reads them; the concurrency
    // checks use the atomics inside Work.
    ++Running;
    MaxRunning = std::max(MaxRunning, Running);
    Started_.insert(Job.Image);
  }
  void Finished(const TBatchJob& Job, bool Succeeded, const std::string& Message, double) override {
    --Running;
    // Sets are used because several workers may finish in any order. The key joins the image with
    // the outcome, so a single lookup checks both.
    Finished_.insert(Job.Image + (Succeeded ? " ok" : " failed: " + Message));
  }
  void Note(const std::string& Message) override { Notes.push_back(Message); }
  // Only Begin and End append to Log, so Log shows the order of those two calls and nothing from
  // the jobs.
  void End(int Succeeded, int Failed, double) override {
    Log.push_back("end " + std::to_string(Succeeded) + " " + std::to_string(Failed));
  }
  std::vector<std::string> Log, Notes;
  std::set<std::string> Started_, Finished_;
  int Running = 0, MaxRunning = 0;
};

TEST(BatchRunner, EveryJobRunsAndFailuresDoNotStopTheOthers) {
  std::vector<TBatchJob> Jobs;
  // Only Image is set; Work looks at nothing else.
  for (int i = 0; i < 9; ++i) Jobs.push_back({"img" + std::to_string(i), "", "", "", ""});
  std::atomic<int> Concurrent{0}, MaxConcurrent{0};
  auto Work = [&](const TBatchJob& Job, const std::function<void(const std::string&)>& Warn) {
    // Concurrent counts the jobs inside Work at this moment. The loop raises MaxConcurrent to Now
    // unless a larger value is already stored. On failure compare_exchange_weak reloads Seen, so
    // the loop ends once Seen is at least Now.
    const int Now = ++Concurrent;
    for (int Seen = MaxConcurrent; Now > Seen && !MaxConcurrent.compare_exchange_weak(Seen, Now);) {
    }
    // The sleep keeps the jobs overlapping long enough that three workers push MaxConcurrent above
    // 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --Concurrent;
    // The job throws after the decrement, so the count stays balanced even for the failing job.
    if (Job.Image == "img4") throw std::runtime_error("img4: broken");
    // The runner turns this into the note "img7: warning: marker outside", placing "warning: "
    // after the image prefix. The job still counts as a success.
    if (Job.Image == "img7") Warn("img7: marker outside");
  };
  TRecordingReporter Reporter;
  const TBatchResult Result = RunBatch(Jobs, 3, Work, Reporter);
  EXPECT_EQ(Result.Succeeded, 8);
  EXPECT_EQ(Result.Failed, 1);
  EXPECT_EQ(Reporter.Log, (std::vector<std::string>{"begin 9", "end 8 1"}));
  EXPECT_EQ(Reporter.Finished_.size(), 9u);
  EXPECT_TRUE(Reporter.Finished_.count("img4 failed: img4: broken"));
  EXPECT_EQ(Reporter.Notes, (std::vector<std::string>{"img7: warning: marker outside"}));
  // Between 2 and 3 jobs at once: the work ran in parallel, but never beyond the three workers
  // asked for.
  EXPECT_GT(MaxConcurrent.load(), 1) << "jobs ran at the same time";
  EXPECT_LE(MaxConcurrent.load(), 3);

  TRecordingReporter Single;
  // An empty job list still gets a begin and an end, with zero counts.
  EXPECT_EQ(RunBatch({}, 4, Work, Single).Succeeded, 0);
  EXPECT_EQ(Single.Log, (std::vector<std::string>{"begin 0", "end 0 0"}));
}

TEST(BatchRunner, LineReporterWritesOneLinePerFile) {
  char OutBuffer[1024] = {}, ErrBuffer[1024] = {};
  // fmemopen writes into a fixed, zeroed buffer. Closing it flushes, and the text read back ends
  // at the first zero byte.
  FILE* Out = fmemopen(OutBuffer, sizeof OutBuffer, "w");
  FILE* Err = fmemopen(ErrBuffer, sizeof ErrBuffer, "w");
  TLineReporter Reporter(Out, Err);
  std::vector<TBatchJob> Jobs = {{"in/a.png", "in/a.vnx", "out/a.png", "", ""}, {"in/b.png", "in/b.vnx", "out/b.png", "", ""}};
  // One worker, so the jobs run and report in the order given.
  RunBatch(Jobs, 1,
           [](const TBatchJob& Job, const std::function<void(const std::string&)>&) {
             if (Job.Image == "in/b.png") throw std::runtime_error("in/b.png: corrupt or truncated PNG file (Read Error)");
           },
           Reporter);
  std::fclose(Out);
  std::fclose(Err);
  const std::string OutText = OutBuffer, ErrText = ErrBuffer;
  // A success line is "IMAGE -> MASK" followed by a parenthesized part; only the part before " ("
  // is compared.
  EXPECT_EQ(OutText.substr(0, OutText.find(" (")), "in/a.png -> out/a.png");
  EXPECT_NE(OutText.find("\nbatch: 1 of 2 images segmented, 1 failed ("), std::string::npos) << OutText;
  // Failures go to Err alone. The runner puts "failed: " after the image prefix of the exception's
  // message instead of repeating the image name.
  EXPECT_EQ(ErrText, "in/b.png: failed: corrupt or truncated PNG file (Read Error)\n");
}

TEST(BatchRunner, ProgressBarRedrawsInPlaceAndPrintsFailuresAboveIt) {
  char TermBuffer[2048] = {}, ErrBuffer[512] = {};
  FILE* Term = fmemopen(TermBuffer, sizeof TermBuffer, "w");
  FILE* Err = fmemopen(ErrBuffer, sizeof ErrBuffer, "w");
  TProgressBarReporter Reporter(Term, Err);
  std::vector<TBatchJob> Jobs = {{"in/a.png", "", "out/a.png", "", ""}, {"in/b.png", "", "out/b.png", "", ""}};
  // Notes before the count is known draw no bar (an empty total once drew a full one).
  Reporter.Note("in/c.tif: skipped: no markers file in/c.vnx");
  std::fflush(Term);
  EXPECT_EQ(std::string(TermBuffer), "") << "nothing on the terminal before the work starts";
  RunBatch(Jobs, 1,
           [](const TBatchJob& Job, const std::function<void(const std::string&)>&) {
             if (Job.Image == "in/a.png") throw std::runtime_error("in/a.png: bad");
           },
           Reporter);
  std::fclose(Term);
  std::fclose(Err);
  const std::string Text = TermBuffer;
  // Each redraw starts with "\r\033[K" (carriage return, then erase to the end of the line). It
  // shows a 30-cell bar, the count and the base name of the job just started. After one of two
  // jobs, 30 * 1 / 2 = 15 cells are filled.
  EXPECT_NE(Text.find("\r\033[K[..............................] 0/2  a.png"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\r\033[K[###############...............] 1/2, 1 failed  b.png"), std::string::npos) << Text;
  EXPECT_NE(Text.find("[##############################] 2/2, 1 failed\nbatch: 1 of 2 images segmented, 1 failed ("),
            std::string::npos)
      << Text;
  // The first newline is the one before the summary, so every redraw before it stayed on one line.
  EXPECT_EQ(Text.find('\n'), Text.rfind("\nbatch")) << "the bar stays on one line until the end";
  // Err gets the early note and then the failure, in order, with "failed: " after the image
  // prefix.
  EXPECT_EQ(std::string(ErrBuffer), "in/c.tif: skipped: no markers file in/c.vnx\nin/a.png: failed: bad\n");

  char EmptyBuffer[256] = {};
  FILE* Empty = fmemopen(EmptyBuffer, sizeof EmptyBuffer, "w");
  TProgressBarReporter Nothing(Empty, Empty);
  // Begin(0) draws an empty bar reading 0/0, not a full one.
  Nothing.Begin(0);
  // Closing the stream flushes the bar into EmptyBuffer before it is read.
  std::fclose(Empty);
  EXPECT_EQ(std::string(EmptyBuffer), "\r\033[K[..............................] 0/0");
}

}  // namespace
}  // namespace varnix
