/*
 * Parses the varnix-cli command line into a TCliArguments and holds each command's help text.
 * ParseArguments picks the command from the first argument and builds an option table that maps
 * each option name to the field it fills. ParseCommand then walks the rest of the arguments, after
 * which each command checks its operands and required options. Any wrong input throws EUsageError
 * with a message and the command name. Anti-aliasing names are converted to method numbers and
 * back, and single --marker texts are parsed into markers.
 */
#include "cli/CliArguments.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

namespace varnix {

namespace {

// The position in this array is the method number: "none" is 0 and "very-soft" is 4.
const char* const MethodNames[AntiAliasingMethodCount] = {"none", "sharp", "medium", "soft", "very-soft"};

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string S) {
  for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return S;
}

// HelpText also returns this text for any name it does not know; the help command relies on that
// to spot unknown topics.
const char* const OverviewHelp =
    "Usage: varnix-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Turns a few marker points into a soft-edged selection mask, without any window.\n"
    "\n"
    "Commands:\n"
    "  segment       segment one image from its markers, write the mask (and a cut-out, an\n"
    "                overlay, stage dumps)\n"
    "  serve         keep one image loaded and answer selection requests, one JSON line each\n"
    "  batch         segment every image that has a markers file beside it\n"
    "  markers       print a markers file as JSON lines, or write one from JSON\n"
    "  before-after  put an image and its cut-out side by side, the cut-out on a checkerboard\n"
    "  help          show the help of a command\n"
    "\n"
    "Run 'varnix-cli COMMAND --help' for the options of a command, 'varnix-cli --version' for\n"
    "the version and build date.\n"
    "Images: PNG, JPEG and TIFF (8 or 16 bits, 32-bit float TIFF; gray, RGB, CMYK, Lab; with or\n"
    "without alpha), up to 30,000 pixels a side. Markers files (.vnx) are those the editor\n"
    "saves.\n"
    "Masks are 8-bit gray: 255 selected, 0 not selected, values between along the soft edge.\n"
    "Exit status: 0 success, 1 the run failed or was cancelled, 2 the command line is wrong.\n";

// The options listed here are the ones the segment table in ParseArguments accepts; a new option
// needs an entry in both places.
const char* const SegmentHelp =
    "Usage: varnix-cli segment IMAGE --markers FILE.vnx --out MASK.png [options]\n"
    "       varnix-cli segment IMAGE --marker X,Y,object --marker X,Y,background ... --out MASK.png\n"
    "\n"
    "Computes the selection of IMAGE from its markers (object markers select, background\n"
    "markers deselect) and writes it as an 8-bit gray mask: 255 selected, 0 not selected,\n"
    "values between along the soft edge. The mask is a PNG file, or a binary PGM file when its\n"
    "name ends in .pgm.\n"
    "\n"
    "Every output is checked before the work starts: its folder must exist and be writable,\n"
    "and no two outputs may name the same file or an input. A file is replaced only once its\n"
    "new content is complete; a symbolic link is followed, a device or FIFO is written to.\n"
    "\n"
    "Options:\n"
    "  --markers FILE.vnx   the markers file (as the editor saves it)\n"
    "  --marker X,Y,TYPE    one marker at pixel column X, row Y (0,0 is the top-left pixel);\n"
    "                       TYPE is object or background. Repeatable; alone, or added after\n"
    "                       the markers of --markers\n"
    "  --out MASK.png       the mask to write (required)\n"
    "  --aa METHOD          edge anti-aliasing: none, sharp, medium, soft (default), very-soft\n"
    "  --cutout CUT.png     also write the image as 8-bit RGBA with the mask as its alpha\n"
    "                       (multiplied into the image's own alpha, if it has one)\n"
    "  --overlay OUT.png    also write the image with the selection's outline (dashed black\n"
    "                       and white) and the markers drawn on it: object markers as green\n"
    "                       discs, background markers as red squares; to see where to click next\n"
    "  -h, --help           show this help\n"
    "\n"
    "Stage dumps, each written only when asked for:\n"
    "  --gradient G.png     gradient magnitude, 16-bit gray PNG\n"
    "  --xgradient GX.png   horizontal gradient component, 16-bit gray PNG\n"
    "  --ygradient GY.png   vertical gradient component, 16-bit gray PNG\n"
    "  --regions R.bin      over-segmentation: int32 LE width, int32 LE height, then\n"
    "                       width x height int32 LE region numbers in raster order\n"
    "  --graph GRAPH.txt    region graph: 'regions N connections M' (M counts directed\n"
    "                       connections), then one line per region r: 'r:' followed by\n"
    "                       ' n@level' for each connection in list order\n"
    "  --hard HARD.png      the region watershed's hard 0/255 mask, 8-bit gray (.png or .pgm)\n"
    "  --boundary B.txt     one 'x y' line per boundary point, in list order\n"
    "  --edgemask E.png     the anti-aliasing's corrected edge mask, 8-bit gray (.png or .pgm)\n"
    "  --edges EDGES.txt    one 'x y SIDES' line per outline entry, in list order; SIDES are\n"
    "                       the letters of L R T B that apply, or '-' for none\n"
    "\n"
    "Images are read as 8-bit RGB premultiplied by their alpha: 16-bit samples become 8 bits\n"
    "by (v * 255 + 32767) div 65535, gray gives R = G = B, CMYK and Lab are converted to sRGB\n"
    "with fixed formulas (no colour management; embedded profiles are ignored).\n"
    "Warnings on standard error: a marker outside the image (it acts on the nearest border\n"
    "pixel), only object markers (everything gets selected), only background markers (nothing\n"
    "does).\n"
    "Exit status: 0 success, 1 the run failed, 2 the command line is wrong.\n";

// Serve's table holds only --aa, so any other option is refused as unknown.
const char* const ServeHelp =
    "Usage: varnix-cli serve IMAGE [--aa METHOD]\n"
    "\n"
    "Loads IMAGE and preprocesses it once, then reads one JSON object per line on standard\n"
    "input and answers each with one JSON line on standard output.\n"
    "\n"
    "  first line  {\"ready\": true, \"width\": W, \"height\": H, \"ms\": N} once the image is\n"
    "              preprocessed (N: milliseconds the preprocessing took)\n"
    "  request     {\"markers\": [[x, y, type], ...], \"out\": \"MASK.png\"}, optionally with\n"
    "              \"aa\": \"soft\" (default: the --aa of the command line), \"id\": any JSON\n"
    "              value, \"cutout\": \"CUT.png\" and \"overlay\": \"OUT.png\"; type 0 is an\n"
    "              object marker, 1 a background marker\n"
    "  answer      {\"ok\": true, \"id\": ..., \"out\": \"MASK.png\", \"ms\": <milliseconds of the\n"
    "              selection run>} (\"id\", \"cutout\" and \"overlay\" as the request gave them)\n"
    "              {\"ok\": false, \"id\": ..., \"error\": \"...\"}\n"
    "\n"
    "The answer comes once every file of the request is complete on disk. Masks are written\n"
    "with fast PNG compression; a name ending in .pgm gives a binary PGM, faster still.\n"
    "Outputs are checked before the selection runs, and never replace the served image.\n"
    "A malformed line gets an error answer and the session goes on; blank lines are ignored.\n"
    "The session ends at the end of standard input. Warnings go to standard error.\n"
    "\n"
    "Options:\n"
    "  --aa METHOD          default anti-aliasing: none, sharp, medium, soft (default), very-soft\n"
    "  -h, --help           show this help\n"
    "\n"
    "Exit status: 0 the session ended normally (whatever the answers said), 1 the image could\n"
    "not be loaded or preprocessed or the answers could not be written, 2 the command line is\n"
    "wrong.\n";

// The range 1 to 1024 for --jobs is enforced in ParseArguments, not stated here.
const char* const BatchHelp =
    "Usage: varnix-cli batch DIR_OR_FILES... --out-dir DIR [options]\n"
    "\n"
    "Segments every image that has a markers file beside it (same name, extension .vnx) and\n"
    "writes its mask as DIR/NAME.png. A folder stands for the PNG, JPEG and TIFF files in it\n"
    "(not in its subfolders). Every file of a folder that is skipped is named with the reason:\n"
    "an image without markers file, or a file with a markers file beside it that is not a PNG,\n"
    "JPEG or TIFF image. A file named on the command line without markers file is an error.\n"
    "Several files are segmented at once; a failed file is reported and the others go on.\n"
    "The output folders are created when missing, once there is something to write.\n"
    "\n"
    "On a terminal a progress bar shows the work; otherwise every finished file gets one line\n"
    "(standard output when it succeeded, standard error when it failed).\n"
    "\n"
    "Options:\n"
    "  --out-dir DIR        where the masks go (required)\n"
    "  --cutout-dir DIR     also write each cut-out (RGBA, the mask as alpha) as DIR/NAME.png\n"
    "  --overlay-dir DIR    also write each overlay (outline and markers drawn on the image)\n"
    "                       as DIR/NAME.png\n"
    "  --aa METHOD          edge anti-aliasing: none, sharp, medium, soft (default), very-soft\n"
    "  --jobs N             files segmented at the same time (default: one per processor)\n"
    "  -h, --help           show this help\n"
    "\n"
    "Exit status: 0 every file succeeded, 1 a file failed, 2 the command line is wrong.\n";

// Its table holds only --from-json, and it takes exactly one operand, as TakeOperands checks.
const char* const MarkersHelp =
    "Usage: varnix-cli markers FILE.vnx\n"
    "       varnix-cli markers FILE.vnx --from-json JSON\n"
    "\n"
    "Without --from-json: prints the markers of FILE.vnx on standard output, one JSON line\n"
    "each, [x, y, type] with type 0 for an object and 1 for a background marker, in file order.\n"
    "\n"
    "With --from-json: writes FILE.vnx from the JSON in the file JSON ('-': standard input),\n"
    "either an object with a \"markers\" array as a serve request has it\n"
    "({\"markers\": [[x, y, type], ...]}, other members ignored), or one [x, y, type] line per\n"
    "marker as printed above.\n"
    "\n"
    "Options:\n"
    "  --from-json JSON     the JSON to write FILE.vnx from\n"
    "  -h, --help           show this help\n"
    "\n"
    "Exit status: 0 success, 1 the file could not be read or written, 2 the command line is\n"
    "wrong.\n";

// The range 1 to 30000 for --height is set in ParseArguments.
const char* const BeforeAfterHelp =
    "Usage: varnix-cli before-after IMAGE CUTOUT.png --out PICTURE.png [--height N]\n"
    "\n"
    "Writes IMAGE and its cut-out side by side as one RGB PNG picture, both over a light\n"
    "checkerboard so that transparent parts show. CUTOUT.png is a cut-out of IMAGE as\n"
    "'segment --cutout' or 'varnix-host select --out-cutout' writes it (same size).\n"
    "\n"
    "Options:\n"
    "  --out PICTURE.png    the picture to write (required)\n"
    "  --height N           scale the picture to N pixels high (default: the image's height)\n"
    "  -h, --help           show this help\n"
    "\n"
    "Exit status: 0 success, 1 the run failed, 2 the command line is wrong.\n";

// The options a command takes, each with the field it fills.
struct TNumberOption {
  // Written only when the value parses and lies in range.
  int* Field;
  // Both bounds are inclusive.
  int Minimum, Maximum;
};
// Each command fills only the maps it needs. A name found in none of them, and not an accepted
// --aa, is an unknown option.
struct TOptionTable {
  std::map<std::string, std::string*> Strings;
  // Options that may be given more than once.
  std::map<std::string, std::vector<std::string>*> Lists;
  std::map<std::string, TNumberOption> Numbers;
  // Null when the command takes no --aa.
  int* AntiAliasing = nullptr;
};

// strtol skips leading blanks and takes a sign, so " 4" and "+4" pass. Empty text, trailing text
// such as "4x", overflow (errno is set) and values out of bounds all throw. For example, "--jobs
// 0" gives "--jobs needs a whole number from 1 to 1024, not '0'".
int ParseNumber(const std::string& Name, const std::string& Text, const TNumberOption& Option,
                const std::string& Command) {
  errno = 0;
  char* End = nullptr;
  const long Value = std::strtol(Text.c_str(), &End, 10);
  if (Text.empty() || *End != '\0' || errno != 0 || Value < Option.Minimum || Value > Option.Maximum)
    throw EUsageError(Name + " needs a whole number from " + std::to_string(Option.Minimum) + " to " +
                          std::to_string(Option.Maximum) + ", not '" + Text + "'",
                      Command);
  return static_cast<int>(Value);
}

// Walks the arguments of one command, filling the table's fields and collecting the operands.
// Answers true when help was asked for.
bool ParseCommand(const std::vector<std::string>& Args, size_t First, const std::string& Command,
                  TOptionTable& Table, std::vector<std::string>& Operands) {
  // Help wins over anything else on the line, so that a broken command line can still ask for it.
  for (size_t i = First; i < Args.size() && Args[i] != "--"; ++i)
    if (Args[i] == "-h" || Args[i] == "--help") return true;
  // Counts an option once however it is written: "--out=a" and "--out a" both mark --out.
  std::map<std::string, bool> Seen;
  bool OptionsEnded = false;
  for (size_t i = First; i < Args.size(); ++i) {
    const std::string& Arg = Args[i];
    // A lone "-" counts as an operand, as does everything after "--", even text that starts with a
    // dash.
    if (OptionsEnded || Arg.size() < 2 || Arg[0] != '-') {
      Operands.push_back(Arg);
      continue;
    }
    if (Arg == "--") {
      OptionsEnded = true;
      continue;
    }
    std::string Name = Arg, Value;
    bool HasValue = false;
    // Only long options are split at "=". A short option containing "=" keeps its whole text as
    // its name and is then unknown.
    const size_t Equals = Arg.find('=');
    if (Arg.rfind("--", 0) == 0 && Equals != std::string::npos) {
      Name = Arg.substr(0, Equals);
      Value = Arg.substr(Equals + 1);
      HasValue = true;
    }
    // --aa is known only to commands whose table has a target for it.
    const bool Known = Table.Strings.count(Name) || Table.Lists.count(Name) || Table.Numbers.count(Name) ||
                       (Name == "--aa" && Table.AntiAliasing);
    if (!Known) throw EUsageError("unknown option '" + Name + "'", Command);
    // List options are exempt, which lets --marker repeat.
    if (Seen[Name] && !Table.Lists.count(Name)) throw EUsageError("option " + Name + " is given twice", Command);
    Seen[Name] = true;
    if (!HasValue) {
      // The next argument is taken even if it starts with a dash, so "--out -x" names the file
      // "-x".
      if (i + 1 >= Args.size()) throw EUsageError("option " + Name + " needs a value", Command);
      Value = Args[++i];
    }
    // Refuses both "--out=" and "--out ''". Since no field is ever set to empty, Require can treat
    // empty as not given.
    if (Value.empty()) throw EUsageError("option " + Name + " needs a value", Command);
    if (Name == "--aa") {
      const int Method = AntiAliasingFromName(Value);
      if (Method < 0)
        throw EUsageError("unknown anti-aliasing method '" + Value + "' (use none, sharp, medium, soft or very-soft)",
                          Command);
      *Table.AntiAliasing = Method;
    } else if (const auto Number = Table.Numbers.find(Name); Number != Table.Numbers.end()) {
      *Number->second.Field = ParseNumber(Name, Value, Number->second, Command);
    } else if (const auto List = Table.Lists.find(Name); List != Table.Lists.end()) {
      // Keeps command-line order, so markers are added in the order they were given.
      List->second->push_back(Value);
    } else {
      *Table.Strings[Name] = Value;
    }
  }
  // False means the arguments parsed completely and no help was asked for.
  return false;
}

// Relies on ParseCommand never storing an empty value.
void Require(const std::string& Value, const char* Option, const std::string& Command) {
  if (Value.empty()) throw EUsageError(std::string("option ") + Option + " is required", Command);
}

// One operand exactly, or a message that says what is missing or too much.
void TakeOperands(const std::vector<std::string>& Operands, const std::vector<std::string*>& Fields,
                  const std::string& Names, const std::string& Command) {
  // For example, markers with no operands gives "markers needs one markers file, got 0 file
  // names".
  if (Operands.size() < Fields.size())
    throw EUsageError(Command + " needs " + Names + ", got " + std::to_string(Operands.size()) + " file name" +
                          (Operands.size() == 1 ? "" : "s"),
                      Command);
  if (Operands.size() > Fields.size())
    throw EUsageError("unexpected argument '" + Operands[Fields.size()] + "'", Command);
  for (size_t i = 0; i < Fields.size(); ++i) *Fields[i] = Operands[i];
}

}  // namespace

// Matching ignores case, and "very soft", "verysoft" and "very_soft" are folded into "very-soft".
// For example, "Very_Soft" gives 4, and an unknown name gives -1.
int AntiAliasingFromName(const std::string& Name) {
  std::string Key = Lower(Name);
  if (Key == "very soft" || Key == "verysoft" || Key == "very_soft") Key = "very-soft";
  for (int i = 0; i < AntiAliasingMethodCount; ++i)
    if (Key == MethodNames[i]) return i;
  return -1;
}

// Index must be a method number from 0 to AntiAliasingMethodCount - 1, as AntiAliasingFromName
// returns.
const char* AntiAliasingName(int Index) { return MethodNames[Index]; }

// Splits at the first two commas, and the type is everything after the second one. So
// "1,2,object,x" fails, because its type reads "object,x".
bool ParseMarkerSpec(const std::string& Text, TMarkerSpec& Marker) {
  const size_t First = Text.find(',');
  const size_t Second = First == std::string::npos ? std::string::npos : Text.find(',', First + 1);
  if (Second == std::string::npos) return false;
  // Blanks are refused anywhere in a number, including leading ones that strtoll would skip. A
  // sign is allowed, and the value must fit in int32, checked through long long.
  auto Whole = [](const std::string& Part, int32_t& Value) {
    if (Part.empty() || Part.find_first_of(" \t") != std::string::npos) return false;
    errno = 0;
    char* End = nullptr;
    const long long V = std::strtoll(Part.c_str(), &End, 10);
    if (*End != '\0' || errno != 0 || V < INT32_MIN || V > INT32_MAX) return false;
    Value = static_cast<int32_t>(V);
    return true;
  };
  // Built locally, so Marker is left unchanged when parsing fails.
  TMarkerSpec Result;
  if (!Whole(Text.substr(0, First), Result.Position.X) ||
      !Whole(Text.substr(First + 1, Second - First - 1), Result.Position.Y))
    return false;
  // The type ignores case: "10,20,Object" is an object marker.
  const std::string Type = Lower(Text.substr(Second + 1));
  if (Type == "object")
    Result.Type = 0;
  else if (Type == "background")
    Result.Type = 1;
  else
    return false;
  Marker = Result;
  return true;
}

// Pairs each option name with its path, only for the options given and always in this fixed order.
// ParseArguments uses it to find two outputs that name one file.
std::vector<std::pair<std::string, std::string>> TSegmentOptions::Outputs() const {
  std::vector<std::pair<std::string, std::string>> Result;
  const std::pair<const char*, const std::string*> All[] = {
      {"--out", &Out},           {"--cutout", &Cutout},       {"--overlay", &Overlay},   {"--gradient", &Gradient},
      {"--xgradient", &XGradient}, {"--ygradient", &YGradient}, {"--regions", &Regions},   {"--graph", &Graph},
      {"--hard", &Hard},         {"--boundary", &Boundary},   {"--edgemask", &EdgeMask}, {"--edges", &Edges}};
  for (const auto& [Option, Value] : All)
    if (!Value->empty()) Result.emplace_back(Option, *Value);
  return Result;
}

TCliArguments ParseArguments(const std::vector<std::string>& Args) {
  TCliArguments Result;
  // An empty command line is refused with no command, so no command's help applies.
  if (Args.empty()) throw EUsageError("no command given", "");
  const std::string& Command = Args[0];
  // Returns Result as constructed, with no help topic set.
  if (Command == "-h" || Command == "--help") return Result;
  if (Command == "--version") {
    if (Args.size() > 1) throw EUsageError("--version takes no arguments", "");
    Result.Command = ccVersion;
    return Result;
  }
  if (Command == "help") {
    if (Args.size() > 2) throw EUsageError("help takes at most one command", "");
    if (Args.size() == 2) {
      // HelpText returns the overview text for names it does not know, so getting that text back
      // means the topic is unknown.
      if (HelpText(Args[1]) == OverviewHelp) throw EUsageError("unknown command '" + Args[1] + "'", "");
      Result.HelpTopic = Args[1];
    }
    return Result;
  }

  TOptionTable Table;
  std::vector<std::string> Operands;
  // Help is detected before any option is stored, so the result carries only the command and the
  // topic.
  auto AskedForHelp = [&] {
    Result.Command = ccHelp;
    Result.HelpTopic = Command;
    return Result;
  };
  if (Command == "segment") {
    TSegmentOptions& S = Result.Segment;
    // Collected as raw text and parsed after all options, so an error can quote the text that was
    // given.
    std::vector<std::string> MarkerTexts;
    Table.Strings = {{"--markers", &S.Markers},   {"--out", &S.Out},           {"--cutout", &S.Cutout},
                     {"--overlay", &S.Overlay},   {"--gradient", &S.Gradient}, {"--xgradient", &S.XGradient},
                     {"--ygradient", &S.YGradient}, {"--regions", &S.Regions}, {"--graph", &S.Graph},
                     {"--hard", &S.Hard},         {"--boundary", &S.Boundary}, {"--edgemask", &S.EdgeMask},
                     {"--edges", &S.Edges}};
    Table.Lists = {{"--marker", &MarkerTexts}};
    Table.AntiAliasing = &S.AntiAliasing;
    if (ParseCommand(Args, 1, Command, Table, Operands)) return AskedForHelp();
    if (Operands.empty()) throw EUsageError("no image given", Command);
    // The message names the first extra operand.
    if (Operands.size() > 1) throw EUsageError("only one image can be segmented, got '" + Operands[1] + "' too", Command);
    S.Image = Operands[0];
    for (const std::string& Text : MarkerTexts) {
      TMarkerSpec Marker;
      if (!ParseMarkerSpec(Text, Marker))
        throw EUsageError("--marker needs X,Y,object or X,Y,background, not '" + Text + "'", Command);
      S.Extra.push_back(Marker);
    }
    // Either source is enough; when both are given, the --marker markers are added after those of
    // the file.
    if (S.Markers.empty() && S.Extra.empty())
      throw EUsageError("no markers given (use --markers FILE.vnx or --marker X,Y,TYPE)", Command);
    Require(S.Out, "--out", Command);
    // Two outputs in one file would leave only the last one written.
    const auto Outputs = S.Outputs();
    // Compares every pair by path text and reports the first equal pair in Outputs order. For
    // example, "--out m.png --hard m.png" gives "--out and --hard name the same file 'm.png'".
    for (size_t i = 0; i < Outputs.size(); ++i)
      for (size_t j = i + 1; j < Outputs.size(); ++j)
        if (Outputs[i].second == Outputs[j].second)
          throw EUsageError(Outputs[i].first + " and " + Outputs[j].first + " name the same file '" +
                                Outputs[i].second + "'",
                            Command);
    Result.Command = ccSegment;
  } else if (Command == "serve") {
    Table.AntiAliasing = &Result.Serve.AntiAliasing;
    if (ParseCommand(Args, 1, Command, Table, Operands)) return AskedForHelp();
    if (Operands.empty()) throw EUsageError("no image given", Command);
    if (Operands.size() > 1) throw EUsageError("serve takes one image, got '" + Operands[1] + "' too", Command);
    Result.Serve.Image = Operands[0];
    Result.Command = ccServe;
  } else if (Command == "batch") {
    TBatchOptions& B = Result.Batch;
    Table.Strings = {{"--out-dir", &B.OutDir}, {"--cutout-dir", &B.CutoutDir}, {"--overlay-dir", &B.OverlayDir}};
    Table.AntiAliasing = &B.AntiAliasing;
    // --jobs accepts 1 to 1024; when it is absent, B.Jobs keeps its default.
    Table.Numbers = {{"--jobs", {&B.Jobs, 1, 1024}}};
    if (ParseCommand(Args, 1, Command, Table, Operands)) return AskedForHelp();
    if (Operands.empty()) throw EUsageError("no images or folders given", Command);
    Require(B.OutDir, "--out-dir", Command);
    // The inputs keep command-line order, which is the order PlanBatch expands them in.
    B.Inputs = Operands;
    Result.Command = ccBatch;
  } else if (Command == "markers") {
    Table.Strings = {{"--from-json", &Result.Markers.FromJson}};
    if (ParseCommand(Args, 1, Command, Table, Operands)) return AskedForHelp();
    TakeOperands(Operands, {&Result.Markers.File}, "one markers file", Command);
    Result.Command = ccMarkers;
  } else if (Command == "before-after") {
    TBeforeAfterOptions& B = Result.BeforeAfter;
    Table.Strings = {{"--out", &B.Out}};
    // --height accepts 1 to 30000.
    Table.Numbers = {{"--height", {&B.Height, 1, 30000}}};
    if (ParseCommand(Args, 1, Command, Table, Operands)) return AskedForHelp();
    TakeOperands(Operands, {&B.Image, &B.Cutout}, "an image and its cut-out", Command);
    Require(B.Out, "--out", Command);
    Result.Command = ccBeforeAfter;
  } else {
    // Thrown with an empty command name, so no command's help is tied to the error.
    throw EUsageError("unknown command '" + Command + "'", "");
  }
  return Result;
}

// Any name that is not a command, including an empty one, gets the overview.
std::string HelpText(const std::string& Command) {
  if (Command == "segment") return SegmentHelp;
  if (Command == "serve") return ServeHelp;
  if (Command == "batch") return BatchHelp;
  if (Command == "markers") return MarkersHelp;
  if (Command == "before-after") return BeforeAfterHelp;
  return OverviewHelp;
}

}  // namespace varnix
