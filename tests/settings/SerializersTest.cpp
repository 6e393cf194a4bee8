/*
 * Tests the settings serializers: how texts turn into numbers and when the default is used
 * instead, float texts that ignore the locale, the default reader, object and list serialization,
 * form placement storage and the reference-counted TAutoSerializer wrapper. Most tests drive
 * TMemorySerializer, which keeps every value as text in a std::map, so every typed value goes
 * through the conversions of the base class. A reader and a writer can share one map to check that
 * values survive a round trip. TFakeForm shows which placement values are read and written, and
 * TCommaLocale switches both the C++ and the C locale for one test.
 */
#include "settings/Serializers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <locale>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "common/CommonUtils.h"
#include "platform/os/OsTestSupport.h"

namespace varnix {
namespace {

// An in-memory serializer that stores texts only, so every integer, float and Boolean goes
// through the conversions of TSettingSerializer. List element I of list N is stored under the
// prefix "N[I]/", with the marker entry "N[I]" telling that the element exists.
class TMemorySerializer : public TStructuredSerializer {
 public:
  using TSettingSerializer::SerializeString;

  // Store is held by reference, so it must outlive this serializer and every child it creates.
  // Prefix is put in front of every key.
  TMemorySerializer(bool Writing, std::map<std::string, std::string>& Store, std::string Prefix = "")
      : FWriting(Writing), FStore(Store), FPrefix(std::move(Prefix)) {}

  // Each key is recorded in Accessed in both modes. A reader returns Default only when the key is
  // absent; an empty stored text is returned as it is.
  std::string SerializeString(const std::string& Name, const std::string& Value,
                              const std::string& Default) override {
    const std::string Key = FPrefix + Name;
    Accessed.push_back(Key);
    if (FWriting) {
      FStore[Key] = Value;
      return Value;
    }
    const auto It = FStore.find(Key);
    return It == FStore.end() ? Default : It->second;
  }

  void SerializeList(const std::string& Name, const TSerializeListCallback& Callback) override {
    int32_t Count = 0;
    const std::string Base = FPrefix + Name;
    if (FWriting) {
      // The callback reports the element count through Count. Each element then gets its marker
      // "Name[I]" and a child writer, so two elements of "L" give "L[0]", "L[0]/...", "L[1]" and
      // "L[1]/...".
      Callback(slGetCount, nullptr, 0, Count);
      for (int32_t I = 0; I < Count; ++I) {
        const std::string Element = Base + "[" + std::to_string(I) + "]";
        FStore[Element] = "";
        TMemorySerializer Child(true, FStore, Element + "/");
        Callback(slWrite, &Child, I, Count);
      }
    } else {
      // Reads elements while their markers follow one another from 0. With "L[0]" and "L[2]" but
      // no "L[1]", only one element is read. Scratch stands in for the count argument, which
      // readers do not use.
      Callback(slClear, nullptr, 0, Count);
      for (int32_t I = 0; FStore.count(Base + "[" + std::to_string(I) + "]"); ++I) {
        TMemorySerializer Child(false, FStore, Base + "[" + std::to_string(I) + "]/");
        int32_t Scratch = 0;
        Callback(slRead, &Child, I, Scratch);
      }
    }
  }

  // Holds the keys in the order they were asked for, repeats included.
  std::vector<std::string> Accessed;

 private:
  bool FWriting;
  std::map<std::string, std::string>& FStore;
  std::string FPrefix;
};

TEST(Serializers, ReaderConversionsFallBackToTheDefault) {
  std::map<std::string, std::string> Store{{"Two", "2"},       {"Zero", "0"},         {"Minus", "-7"},
                                           {"Blanks", " 12 "}, {"Suffix", "12a"},     {"Huge", "2147483648"},
                                           {"Empty", ""},      {"Half", "0.5"},       {"Comma", "0,5"},
                                           {"Exp", "1e+20"},   {"Word", "abc"},       {"Hex", "$1F"}};
  TMemorySerializer R(false, Store);

  // "2" reads as true and "0" as false. A missing key gives the third argument.
  EXPECT_TRUE(R.SerializeBool("Two", false, false));
  EXPECT_FALSE(R.SerializeBool("Zero", true, true));
  EXPECT_TRUE(R.SerializeBool("Missing", false, true));
  EXPECT_FALSE(R.SerializeBool("Missing", true, false));
  EXPECT_TRUE(R.SerializeBool("Missing", true)) << "the two-argument form defaults to the value";

  // Blanks around a number are accepted. A suffix, 2147483648 (one above the int32_t maximum), an
  // empty text, a decimal and "$1F" all give the default 99. A reader ignores the value argument,
  // 5.
  struct IntCase {
    const char* Name;
    int32_t Expected;
  } Ints[] = {{"Minus", -7}, {"Blanks", 12}, {"Suffix", 99}, {"Huge", 99},
              {"Empty", 99}, {"Half", 99},   {"Hex", 99},    {"Missing", 99}};
  for (const IntCase& C : Ints) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(R.SerializeInteger(C.Name, 5, 99), C.Expected);
  }
  EXPECT_EQ(R.SerializeInteger("Missing", 5), 5);

  // A decimal comma is not accepted and gives 9, while exponent notation is read.
  struct FloatCase {
    const char* Name;
    long double Expected;
  } Floats[] = {{"Half", 0.5L}, {"Exp", 1e20L}, {"Minus", -7.0L}, {"Comma", 9.0L}, {"Word", 9.0L}, {"Empty", 9.0L}};
  for (const FloatCase& C : Floats) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(R.SerializeFloat(C.Name, 1.0L, 9.0L), C.Expected);
  }
  EXPECT_EQ(R.SerializeFloat("Missing", 2.25L), 2.25L);
}

// A C++ locale whose decimal separator is a comma, installed globally for one test, together with
// a C library locale with a decimal comma. Few machines have such a locale installed, so when
// none is, one is compiled into a scratch folder with localedef (glibc reads LOCPATH on every
// setlocale call). CommaInC() tells whether printf-style formatting now writes a comma.
struct TCommaNumbers : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

class TCommaLocale {
 public:
  // The locale built with a facet has no name, so installing it globally leaves the C locale
  // alone, and the C locale is switched separately. std::locale::global returns the previous
  // locale, which is kept in FOld.
  TCommaLocale() : FOld(std::locale::global(std::locale(std::locale::classic(), new TCommaNumbers))) {
    // The name is copied because a later setlocale call may overwrite the returned text.
    FOldC = std::setlocale(LC_ALL, nullptr);
    FCommaInC = SetCommaCLocale();
  }
  // Restores the C locale first, then the C++ one. The members are destroyed afterwards in reverse
  // order, so the LOCPATH override ends before the scratch folder goes.
  ~TCommaLocale() {
    std::setlocale(LC_ALL, FOldC.c_str());
    std::locale::global(FOld);
  }
  bool CommaInC() const { return FCommaInC; }

 private:
  static bool CHasComma() { return std::string(std::localeconv()->decimal_point) == ","; }

  bool SetCommaCLocale() {
    // An installed locale is accepted only if it really writes a comma.
    for (const char* Name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"})
      if (std::setlocale(LC_ALL, Name) && CHasComma()) return true;
    FLocales.emplace();
    // Compiles de_DE with the ISO-8859-1 character map into the scratch folder and discards its
    // output.
    const std::string Command =
        "localedef -i de_DE -f ISO-8859-1 '" + FLocales->Path() + "/de_DE' >/dev/null 2>&1";
    // localedef answers 1 for mere warnings, so only the result below counts.
    [[maybe_unused]] const int Rc = std::system(Command.c_str());
    // LOCPATH is set only after compiling, and whether de_DE then loads with a comma decides the
    // result.
    FLocPath.emplace("LOCPATH", FLocales->Path());
    return std::setlocale(LC_ALL, "de_DE") && CHasComma();
  }

  std::locale FOld;
  std::string FOldC;
  std::optional<testing::TTempDir> FLocales;
  std::optional<testing::TEnvOverride> FLocPath;
  bool FCommaInC = false;
};

TEST(Serializers, WriterTextsUseAPointWhateverTheLocale) {
  TCommaLocale Comma;
  if (!Comma.CommaInC())
    std::cout << "[   NOTE   ] no C locale with a decimal comma (Debian package \"locales\"): only the C++ "
                 "locale is switched\n";
  // snprintf follows the C locale, so this probe shows whether the fixture took effect.
  char Probe[16];
  std::snprintf(Probe, sizeof Probe, "%.1f", 0.5);
  EXPECT_EQ(std::string(Probe), Comma.CommaInC() ? "0,5" : "0.5") << "the fixture switched the C locale";
  std::map<std::string, std::string> Store;
  TMemorySerializer W(true, Store);

  // The expected texts use at most 15 significant digits, no thousands separators and exponent
  // form for 1e20.
  struct Case {
    const char* Name;
    long double Value;
    const char* Text;
  } Cases[] = {{"Half", 0.5L, "0.5"},
               {"TwoAndAHalf", 2.5L, "2.5"},
               {"Third", 1.0L / 3.0L, "0.333333333333333"},
               {"Large", 1234567.25L, "1234567.25"},
               {"Exponent", 1e20L, "1e+20"},
               {"Negative", -0.125L, "-0.125"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The result is what the stored text denotes, so a saved setting equals the reloaded one.
    EXPECT_EQ(W.SerializeFloat(C.Name, C.Value, 0.0L), StrToFloatDef(C.Text, 9.0L));
    EXPECT_EQ(Store[C.Name], C.Text);
  }
  // Integers are written without grouping, and true is written as "1".
  W.SerializeInteger("Int", 1234567, 0);
  EXPECT_EQ(Store["Int"], "1234567");
  W.SerializeBool("Flag", true, false);
  EXPECT_EQ(Store["Flag"], "1");

  // Reading back on the same map, with the comma locale still active, must give exactly 0.5.
  TMemorySerializer R(false, Store);
  EXPECT_EQ(R.SerializeFloat("Half", 0.0L, 9.0L), 0.5L);
}

TEST(Serializers, DefaultReaderYieldsDefaultsAndOnlyClearsLists) {
  TDefaultReader* D = DefaultReader();
  // DefaultReader returns the same object on every call.
  EXPECT_EQ(D, DefaultReader());
  EXPECT_EQ(D->SerializeInteger("X", 1, 2), 2);
  EXPECT_EQ(D->SerializeFloat("X", 1.5L, 2.5L), 2.5L);
  EXPECT_EQ(D->SerializeString("X", "value", "default"), "default");
  EXPECT_TRUE(D->SerializeBool("X", false, true));
  EXPECT_EQ(D->SerializeInteger("X", 7), 7);

  std::vector<std::tuple<TSerializeListAction, TStructuredSerializer*, int32_t>> Calls;
  // The list callback runs once, with slClear, a null serializer and index 0.
  D->SerializeList("L", [&](TSerializeListAction A, TStructuredSerializer* S, int32_t Index, int32_t&) {
    Calls.emplace_back(A, S, Index);
  });
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0], std::make_tuple(slClear, nullptr, 0));
}

TEST(Serializers, SerializeObjectCallsTheCallbackOnceWithTheRightSerializer) {
  // SerializeObject keeps the object as list element 0, under "Obj[0]". A reader with that element
  // hands its element reader to the callback, which reads 4. Without it, the default reader is
  // passed and Size gets the default 1. The writer passes a child writer and stores 3.
  std::map<std::string, std::string> WithElement{{"Obj[0]", ""}, {"Obj[0]/Size", "4"}};
  std::map<std::string, std::string> Empty;
  TMemorySerializer HasIt(false, WithElement), LacksIt(false, Empty), Writer(true, Empty);
  struct Case {
    const char* Name;
    TStructuredSerializer* Serializer;
    bool ExpectDefaultReader;
    int32_t ExpectedSize;
  } Cases[] = {{"default reader", DefaultReader(), true, 1},
               {"reader with the element", &HasIt, false, 4},
               {"reader without it", &LacksIt, true, 1},
               {"writer", &Writer, false, 3}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<TStructuredSerializer*> Calls;
    // Starts at 3, the value the writer stores.
    int32_t Size = 3;
    C.Serializer->SerializeObject("Obj", [&](TStructuredSerializer* S) {
      Calls.push_back(S);
      Size = S->SerializeInteger("Size", Size, 1);
    });
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0] == DefaultReader(), C.ExpectDefaultReader);
    EXPECT_NE(Calls[0], nullptr);
    EXPECT_EQ(Size, C.ExpectedSize);
  }
  EXPECT_EQ(Empty["Obj[0]/Size"], "3") << "the writer stored the object as element 0";
}

TEST(Serializers, SerializeObjectAppliesDefaultsWhenReadingFails) {
  // The element's callback raises: the exception propagates and the object gets its defaults.
  std::map<std::string, std::string> Store{{"Obj[0]", ""}};
  TMemorySerializer R(false, Store);
  std::vector<TStructuredSerializer*> Calls;
  EXPECT_THROW(R.SerializeObject("Obj",
                                 [&](TStructuredSerializer* S) {
                                   Calls.push_back(S);
                                   if (S != DefaultReader()) throw std::runtime_error("unreadable");
                                 }),
               std::runtime_error);
  // The callback first gets the element reader, which throws, and then the default reader. The
  // exception still reaches the caller.
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[1], DefaultReader());

  // A list serializer that raises after clearing: the defaults still arrive.
  struct TFailingReader : TDefaultReader {
    void SerializeList(const std::string&, const TSerializeListCallback& Callback) override {
      int32_t Count = 0;
      Callback(slClear, nullptr, 0, Count);
      throw std::runtime_error("store gone");
    }
  } Failing;
  Calls.clear();
  EXPECT_THROW(Failing.SerializeObject("Obj", [&](TStructuredSerializer* S) { Calls.push_back(S); }),
               std::runtime_error);
  EXPECT_EQ(Calls, std::vector<TStructuredSerializer*>{DefaultReader()});
}

// A form stand-in: its placement as the window system would report it.
class TFakeForm : public IFormPlacement {
 public:
  // The component name becomes the key prefix "MainForm_".
  std::string ComponentName() const override { return "MainForm"; }
  bool GetPlacement(TFormPlacement& P) override {
    // With QueryWorks false the placement counts as unknown.
    if (!QueryWorks) return false;
    P = Placement;
    return true;
  }
  void SetPlacement(const TFormPlacement& P) override {
    Placement = P;
    ++SetCount;
  }

  // Rect takes left, top, right and bottom, so these bounds are stored as width 800 and height
  // 600.
  TFormPlacement Placement{Rect(100, 50, 900, 650), plNormal};
  bool QueryWorks = true;
  int SetCount = 0;
};

// Width and Height are derived from the bounds. _Maximized is written only for a form that is not
// hidden, and writing leaves the placement unchanged.
TEST(Serializers, SerializeFormWritesThePlacement) {
  struct Case {
    const char* Name;
    TPlacementShowState State;
    std::map<std::string, std::string> Expected;
  } Cases[] = {
      {"normal",
       plNormal,
       {{"MainForm_Left", "100"},
        {"MainForm_Top", "50"},
        {"MainForm_Width", "800"},
        {"MainForm_Height", "600"},
        {"MainForm_Maximized", "0"}}},
      {"maximized",
       plMaximized,
       {{"MainForm_Left", "100"},
        {"MainForm_Top", "50"},
        {"MainForm_Width", "800"},
        {"MainForm_Height", "600"},
        {"MainForm_Maximized", "1"}}},
      {"hidden: no _Maximized entry",
       plHidden,
       {{"MainForm_Left", "100"}, {"MainForm_Top", "50"}, {"MainForm_Width", "800"}, {"MainForm_Height", "600"}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TFakeForm Form;
    Form.Placement.ShowState = C.State;
    std::map<std::string, std::string> Store;
    TMemorySerializer W(true, Store);
    W.SerializeForm(Form);
    EXPECT_EQ(Store, C.Expected);
    EXPECT_EQ(Form.Placement.NormalBounds, Rect(100, 50, 900, 650));
    EXPECT_EQ(Form.Placement.ShowState, C.State);
  }
}

// Entries that are missing keep the current values. Left 300 with the old right edge 900 gives
// width 600. Left 2147483000 plus width 1000 would pass 2147483647, so the right edge stops there,
// and top -2147483000 with height -1000 stops at the int32_t minimum.
TEST(Serializers, SerializeFormRestoresWhatIsStoredAndKeepsTheRest) {
  struct Case {
    const char* Name;
    std::map<std::string, std::string> Stored;
    TPlacementShowState Before;
    TRect ExpectedBounds;
    TPlacementShowState ExpectedState;
  } Cases[] = {
      {"everything",
       {{"MainForm_Left", "10"},
        {"MainForm_Top", "20"},
        {"MainForm_Width", "300"},
        {"MainForm_Height", "200"},
        {"MainForm_Maximized", "1"}},
       plNormal,
       Rect(10, 20, 310, 220),
       plMaximized},
      {"left without width keeps the old right edge",
       {{"MainForm_Left", "300"}},
       plNormal,
       Rect(300, 50, 900, 650),
       plNormal},
      {"nothing stored", {}, plMaximized, Rect(100, 50, 900, 650), plMaximized},
      {"hidden form ignores _Maximized", {{"MainForm_Maximized", "1"}}, plHidden, Rect(100, 50, 900, 650), plHidden},
      {"edited extents saturate instead of overflowing",
       {{"MainForm_Left", "2147483000"}, {"MainForm_Width", "1000"}, {"MainForm_Top", "-2147483000"},
        {"MainForm_Height", "-1000"}},
       plNormal,
       Rect(2147483000, -2147483000, 2147483647, -2147483647 - 1),
       plNormal},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TFakeForm Form;
    Form.Placement.ShowState = C.Before;
    std::map<std::string, std::string> Store = C.Stored;
    TMemorySerializer R(false, Store);
    R.SerializeForm(Form);
    EXPECT_EQ(Form.Placement.NormalBounds, C.ExpectedBounds);
    EXPECT_EQ(Form.Placement.ShowState, C.ExpectedState);
    // _Maximized is asked for only when the form was not hidden.
    const bool AskedForMaximized =
        std::find(R.Accessed.begin(), R.Accessed.end(), "MainForm_Maximized") != R.Accessed.end();
    EXPECT_EQ(AskedForMaximized, C.Before != plHidden);
  }
}

// When the placement cannot be queried, no key is touched in either direction and SetPlacement is
// never called.
TEST(Serializers, SerializeFormDoesNothingWhenThePlacementIsUnknown) {
  TFakeForm Form;
  Form.QueryWorks = false;
  std::map<std::string, std::string> Store{{"MainForm_Left", "1"}};
  TMemorySerializer R(false, Store), W(true, Store);
  R.SerializeForm(Form);
  W.SerializeForm(Form);
  EXPECT_TRUE(R.Accessed.empty());
  EXPECT_TRUE(W.Accessed.empty());
  EXPECT_EQ(Form.SetCount, 0);
}

// An interface identifier from its text form "{D1-D2-D3-D4[0..1]-D4[2..7]}".
TGUID GUIDFromText(const char* Text) {
  unsigned D1 = 0, D2 = 0, D3 = 0, B[8] = {};
  const int Fields = std::sscanf(Text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &D1, &D2, &D3, &B[0], &B[1],
                                 &B[2], &B[3], &B[4], &B[5], &B[6], &B[7]);
  EXPECT_EQ(Fields, 11) << Text;
  TGUID G{D1, static_cast<uint16_t>(D2), static_cast<uint16_t>(D3), {}};
  for (int I = 0; I < 8; ++I) G.D4[I] = static_cast<uint8_t>(B[I]);
  return G;
}

TEST(Serializers, AutoSerializerAnswersTheInterfaceByItsPublishedIdentifier) {
  InterfacePtr<IStructuredSerializer> A(new TAutoSerializer(new TDefaultReader));
  void* Obj = nullptr;
  // The pointer returned already carries its reference, so it is adopted with Attach and not
  // counted again. Both references reach the same inner serializer.
  ASSERT_EQ(A->QueryInterface(GUIDFromText("{94C8706B-2316-4F78-B7F5-AF4F109995C6}"), &Obj), S_OK);
  InterfacePtr<IStructuredSerializer> B = InterfacePtr<IStructuredSerializer>::Attach(
      static_cast<IStructuredSerializer*>(Obj));
  EXPECT_EQ(B->Serializer(), A->Serializer());
  Obj = nullptr;
  // An identifier that differs in its last digit gets E_NOINTERFACE, and Obj is reset to null.
  EXPECT_EQ(A->QueryInterface(GUIDFromText("{94C8706B-2316-4F78-B7F5-AF4F109995C7}"), &Obj), E_NOINTERFACE);
  EXPECT_EQ(Obj, nullptr);
}

TEST(Serializers, AutoSerializerOwnsItsSerializerForTheInterfacesLifetime) {
  // Static, because a destructor of a local class cannot capture locals.
  static bool Freed;
  struct TTracked : TDefaultReader {
    ~TTracked() override { Freed = true; }
  };
  Freed = false;
  auto* Inner = new TTracked;
  InterfacePtr<IStructuredSerializer> A(new TAutoSerializer(Inner));
  EXPECT_EQ(A->Serializer(), Inner);
  {
    InterfacePtr<IStructuredSerializer> B = Supports<IStructuredSerializer>(A);
    ASSERT_TRUE(B);
    // Dropping A releases one reference. The inner serializer lives until B, the last one, goes at
    // the end of the block.
    A = nullptr;
    EXPECT_FALSE(Freed) << "B still holds the wrapper";
    EXPECT_EQ(B->Serializer(), Inner);
  }
  EXPECT_TRUE(Freed);
}

}  // namespace
}  // namespace varnix
