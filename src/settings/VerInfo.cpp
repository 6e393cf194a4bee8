/*
 * Implements version numbers, the bundle-backed version information and the help launcher.
 * TProgramVersion converts between its text form and a fixed 25-byte little-endian record, and
 * orders versions. TVersionInfo fills its texts through CommonUtils::GetVersionInfo, which maps
 * enum values to bundle keys, and parses the version text with SetText. The single instance sits
 * in a pointer that VersionInfo or InitializeVerInfo create on demand and FinalizeVerInfo frees.
 * ShowHelp checks the folder and page with SafeRelativePath and confirms that the file exists
 * before opening it.
 */
#include "settings/VerInfo.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>

#include "common/CommonUtils.h"
#include "common/LogFile.h"
#include "common/StreamErrors.h"
#include "common/TextEncoding.h"
#include "platform/os/BundleInfo.h"
#include "platform/os/HelpViewer.h"
#include "settings/BuildDate.h"

namespace varnix {

namespace {

// A single decimal digit at Index, or Default when Index is past the end or the character is not a
// digit; for example, "1." at index 2 gives Default.
int32_t DigitAt(const std::string& Text, size_t Index, int32_t Default) {
  if (Index >= Text.size() || Text[Index] < '0' || Text[Index] > '9') return Default;
  return Text[Index] - '0';
}

// Every record starts with this marker and layout number; the size is 4 + 4 + 4 x 4 + 1 = 25
// bytes.
constexpr int32_t StreamMarker = -100;
constexpr int32_t StreamLayout = 1;
constexpr size_t StreamSize = 25;

// Least significant byte first, whatever the host byte order; shifting the unsigned copy keeps
// negative values like -100 well defined.
void PutInt32(unsigned char* P, int32_t Value) {
  const auto U = static_cast<uint32_t>(Value);
  for (int I = 0; I < 4; ++I) P[I] = static_cast<unsigned char>(U >> (8 * I));
}

// The inverse of PutInt32, so the bytes 9C FF FF FF read back as -100.
int32_t GetInt32(const unsigned char* P) {
  uint32_t U = 0;
  for (int I = 0; I < 4; ++I) U |= static_cast<uint32_t>(P[I]) << (8 * I);
  return static_cast<int32_t>(U);
}

// Reads exactly Size bytes or raises EReadError.
void ReadExactly(std::istream& Stream, unsigned char* Buffer, size_t Size) {
  Stream.read(reinterpret_cast<char*>(Buffer), static_cast<std::streamsize>(Size));
  if (static_cast<size_t>(Stream.gcount()) != Size) throw EReadError("Stream read error");
}

// Prints only when HelpVerbose() is true, so help failures stay silent otherwise.
void Trace(const std::string& Message) {
  if (HelpVerbose()) std::fprintf(stderr, "help: %s\n", Message.c_str());
}

// A page path must stay inside its book: relative, without "." or ".." components.
bool SafeRelativePath(const std::string& Path) {
  // Empty and absolute paths fail before any component is looked at.
  if (Path.empty() || Path[0] == '/') return false;
  size_t Start = 0;
  // Using <= also visits the empty component after a trailing '/'. The empty-part rule rejects
  // "a//b", and the final check rejects a trailing slash: "a/" passes the loop but fails there.
  while (Start <= Path.size()) {
    size_t End = Path.find('/', Start);
    if (End == std::string::npos) End = Path.size();
    const std::string Part = Path.substr(Start, End - Start);
    if (Part == "." || Part == ".." || (Part.empty() && End != Path.size())) return false;
    Start = End + 1;
  }
  return Path.back() != '/';
}

// Owned here from creation until FinalizeVerInfo.
TVersionInfo* TheVersionInfo = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TProgramVersion

std::string TProgramVersion::GetText() const {
  // Minor and Release are printed as adjacent digits, so 1, 2, 0 with Beta 2 gives "1.20 beta 2".
  std::string Text = Format("%d.%d%d", Major, Minor, Release);
  if (GetIsBeta()) Text = Format("%s beta %d", Text.c_str(), Beta);
  if (PressPreview) Text = Format("%s (press preview)", Text.c_str());
  return Text;
}

void TProgramVersion::SetText(const std::string& Text) {
  int32_t NewMajor, NewMinor, NewRelease;
  // Trace of "1.20 beta 2": Dot is 1, Major is 1, Minor DigitAt(2) is 2, Release DigitAt(3) is 0,
  // and Beta is read from "2". A missing minor digit gives -1 and the throw below.
  const size_t Dot = Text.find('.');
  if (Dot != std::string::npos) {
    NewMajor = StrToIntDef(Text.substr(0, Dot), -1);
    NewMinor = DigitAt(Text, Dot + 1, -1);
    NewRelease = DigitAt(Text, Dot + 2, 0);
  } else {
    NewMajor = StrToIntDef(Text, -1);
    NewMinor = 0;
    NewRelease = 0;
  }
  int32_t NewBeta = 0;
  if (const size_t B = Text.find("beta "); B != std::string::npos) NewBeta = StrToIntDef(Text.substr(B + 5, 2), 0);

  // Fields are assigned only after this check, so a failed parse leaves the object unchanged.
  if (NewMajor < 0 || NewMinor < 0)
    throw EProgramVersionError(Format("'%s' is not a valid version number", Text.c_str()));
  Major = NewMajor;
  Minor = NewMinor;
  Release = NewRelease;
  Beta = NewBeta;
  PressPreview = Text.find("press") != std::string::npos;
}

int32_t TProgramVersion::Compare(const TProgramVersion& Other) const {
  // 64-bit differences: numbers loaded from a stream may span the whole 32-bit range.
  int64_t D = int64_t{Major} - Other.Major;
  if (D == 0) D = int64_t{Minor} - Other.Minor;
  if (D == 0) D = int64_t{Release} - Other.Release;
  if (D == 0) {
    // With equal numbers, a release is newer than a beta: 1.20 against 1.20 beta 2 gives 1.
    if (!GetIsBeta() && Other.GetIsBeta())
      D = 1;
    else if (GetIsBeta() && !Other.GetIsBeta())
      D = -1;
    else
      D = int64_t{Beta} - Other.Beta;
  }
  return D < 0 ? -1 : (D > 0 ? 1 : 0);
}

void TProgramVersion::LoadFromStream(std::istream& Stream) {
  unsigned char Buffer[StreamSize];
  // Only the 8-byte header is read first, so a record with the wrong marker or layout number stops
  // there, before the fields are read.
  ReadExactly(Stream, Buffer, 8);
  if (GetInt32(Buffer) != StreamMarker || GetInt32(Buffer + 4) != StreamLayout)
    throw EProgramVersionError("Invalid version number on stream");
  // The fields are taken over only once all of them have arrived.
  ReadExactly(Stream, Buffer + 8, StreamSize - 8);
  Major = GetInt32(Buffer + 8);
  Minor = GetInt32(Buffer + 12);
  Release = GetInt32(Buffer + 16);
  Beta = GetInt32(Buffer + 20);
  PressPreview = Buffer[24] != 0;
}

void TProgramVersion::SaveToStream(std::ostream& Stream) const {
  unsigned char Buffer[StreamSize];
  PutInt32(Buffer, StreamMarker);
  PutInt32(Buffer + 4, StreamLayout);
  PutInt32(Buffer + 8, Major);
  PutInt32(Buffer + 12, Minor);
  PutInt32(Buffer + 16, Release);
  PutInt32(Buffer + 20, Beta);
  Buffer[24] = PressPreview ? 1 : 0;
  Stream.write(reinterpret_cast<const char*>(Buffer), StreamSize);
  // Failure is judged from the stream state after the single write.
  if (!Stream) throw EWriteError("Stream write error");
}

// ---------------------------------------------------------------------------------------------
// Version information

std::string CommonUtils::GetVersionInfo(TVersionInfo Info) {
  const char* Key = nullptr;
  // Only three enum values have a key; the others return empty without consulting the bundle.
  switch (Info) {
    case viLegalCopyright:
      Key = "NSHumanReadableCopyright";
      break;
    case viProductName:
      Key = "CFBundleName";
      break;
    case viProductVersion:
      Key = "CFBundleShortVersionString";
      break;
    default:
      return {};
  }
  std::string Utf8, Text;
  // Text stays empty when the bundle has no entry for Key.
  if (BundleInfoString(Key, Utf8)) Utf8ToLatin1(Utf8, Text);
  return Text;
}

TDateTime ProgramBuildDate() {
  return EncodeDate(BuildDateParts::Year, BuildDateParts::Month, BuildDateParts::Day);
}

// Version must exist before SetText runs. An unparseable text throws out of the constructor, while
// an empty one leaves 0.00.
TVersionInfo::TVersionInfo() : BuildDate(0), Version(NewObject<TProgramVersion>()) {
  const std::string VersionText = CommonUtils::GetVersionInfo(CommonUtils::viProductVersion);
  if (!VersionText.empty()) Version->SetText(VersionText);
  BuildDate = ProgramBuildDate();
  Copyright = CommonUtils::GetVersionInfo(CommonUtils::viLegalCopyright);
  ProductName = CommonUtils::GetVersionInfo(CommonUtils::viProductName);
  // A browser needs no help book registration, so there is nothing more to prepare here.
}

std::string TVersionInfo::GetNameAndVersion() const {
  return Format("%s %s", GetName().c_str(), Version->GetText().c_str());
}

int32_t TVersionInfo::GetBuildNumber() const {
  // viFileVersion has no key, so FileVersion is empty and the result is 0; a text like "1.2.345"
  // would give 345.
  const std::string FileVersion = CommonUtils::GetVersionInfo(CommonUtils::viFileVersion);
  const size_t Dot = FileVersion.rfind('.');
  return StrToIntDef(Dot == std::string::npos ? FileVersion : FileVersion.substr(Dot + 1), 0);
}

void TVersionInfo::ShowHelp(const std::string& Page) {
  std::string Book, Folder;
  if (!BundleInfoString("CFBundleHelpBookName", Book) || Book.empty()) {
    Trace("the bundle names no help book");
    return;
  }
  // Without a folder entry, the book name doubles as the folder.
  if (!BundleInfoString("CFBundleHelpBookFolder", Folder) || Folder.empty()) Folder = Book;
  std::string PagePath = Latin1ToUtf8(Page);
  // Backslashes become slashes, so a page like "Html\welcome.html" is checked and opened as
  // "Html/welcome.html".
  for (char& C : PagePath)
    if (C == '\\') C = '/';
  if (!SafeRelativePath(Folder) || !SafeRelativePath(PagePath)) {
    Trace("help page '" + PagePath + "' of book folder '" + Folder + "' is not a path inside the book");
    return;
  }
  const std::string File = BundleResourcesPath() + "/" + Folder + "/" + PagePath;
  struct stat St;
  // Directories and missing files are both rejected before a URL is built.
  if (::stat(File.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) {
    Trace("no help page " + File);
    return;
  }
  OpenURL(FileURL(File));
}

std::string VersionLine(const std::string& Program) {
  const TVersionInfo* Info = VersionInfo();
  const std::string Name = Info->GetName().empty() ? std::string("Varnix") : Info->GetName();
  // The bundle text is checked here because a missing version leaves Version at 0.00, which would
  // otherwise print as "0.00".
  const std::string Version = CommonUtils::GetVersionInfo(CommonUtils::viProductVersion).empty()
                                  ? Name + ", version unknown"
                                  : Name + " " + Info->Version->GetText();
  return Format("%s (%s), built %s", Program.c_str(), Latin1ToUtf8(Version).c_str(),
                DateToString(Info->BuildDate).c_str());
}

TVersionInfo* VersionInfo() {
  // Creates the instance on first use when startup did not.
  if (!TheVersionInfo) InitializeVerInfo();
  return TheVersionInfo;
}

void InitializeVerInfo() {
  if (!TheVersionInfo) TheVersionInfo = NewObject<TVersionInfo>();
}

// FreeAndNil resets the pointer, so a later VersionInfo call creates a fresh instance.
void FinalizeVerInfo() { FreeAndNil(TheVersionInfo); }

}  // namespace varnix
