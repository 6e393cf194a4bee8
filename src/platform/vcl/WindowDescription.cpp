/*
 * Reads a JSON window description and applies its values to an existing form and to the components
 * it already owns, found by name. ApplyWindowDescription parses the text and marks the whole
 * component tree as loading. It then runs TApplier over the "Form" object and each "Components"
 * entry, calls Loaded on every component with children before their owner, and realigns the form.
 * A malformed or unknown entry throws EWindowDescription naming the file; the loading flags are
 * then cleared without calling Loaded, and values applied before the error remain.
 * ReadWindowDescription reads the text from a file, and LoadWindowDescription returns false when
 * "<Name>.form.json" under ResourcePath is not a regular file.
 */
#include "platform/vcl/WindowDescription.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"

namespace varnix {

namespace {

using json = nlohmann::json;

// Depth-first search, testing the root before its children in index order; the first match wins,
// so a later component with the same name is never found.
TComponent* FindDeep(TComponent* Root, const std::string& Name) {
  if (SameName(Root->Name(), Name)) return Root;
  for (int32_t I = 0; I < Root->ComponentCount(); ++I)
    if (TComponent* C = FindDeep(Root->Components(I), Name)) return C;
  return nullptr;
}

// Sets the flag on the root before its children, reaching every descendant.
void SetLoadingAll(TComponent* Root, bool Value) {
  Root->SetLoading(Value);
  for (int32_t I = 0; I < Root->ComponentCount(); ++I) SetLoadingAll(Root->Components(I), Value);
}

// Children get Loaded before their owner, so an owner's Loaded sees children that have already
// finished loading.
void LoadedAll(TComponent* Root) {
  for (int32_t I = 0; I < Root->ComponentCount(); ++I) LoadedAll(Root->Components(I));
  Root->Loaded();
}

// Applies one parsed description to FForm; every check that fails throws through Fail, which stops
// applying at the first error.
class TApplier {
 public:
  TApplier(TCustomForm* Form, std::string FileName) : FForm(Form), FFile(std::move(FileName)) {}

  [[noreturn]] void Fail(const std::string& What) const {
    throw EWindowDescription("Window description " + FFile + ": " + What);
  }

  int32_t Int(const json& V, const std::string& Where) const {
    if (!V.is_number_integer()) Fail(Where + " must be an integer");
    // Checks the range on the 64-bit value before narrowing, because JSON integers are held as
    // signed or unsigned; 3000000000 is unsigned and above INT32_MAX, so it fails.
    const bool Fits = V.is_number_unsigned() ? V.get<uint64_t>() <= uint64_t(INT32_MAX)
                                             : V.get<int64_t>() >= INT32_MIN && V.get<int64_t>() <= INT32_MAX;
    if (!Fits) Fail(Where + " is out of range");
    return V.get<int32_t>();
  }
  // A position, size or size constraint: far beyond any screen is an error in the description,
  // and it keeps the sums of positions and sizes in the layout within 32 bits.
  int32_t Coord(const json& V, const std::string& Where) const {
    constexpr int32_t Far = 1000000;
    const int32_t Value = Int(V, Where);
    if (Value < -Far || Value > Far) Fail(Where + " is out of range");
    return Value;
  }
  std::string Str(const json& V, const std::string& Where) const {
    if (!V.is_string()) Fail(Where + " must be a string");
    return V.get<std::string>();
  }
  bool Bool(const json& V, const std::string& Where) const {
    if (!V.is_boolean()) Fail(Where + " must be true or false");
    return V.get<bool>();
  }

  // Left, Top, Width and Height start from the current bounds and are applied in one SetBounds
  // after the loop, so giving only Width keeps the position and height. Other keys take effect in
  // the order nlohmann::json iterates the object.
  void ApplyControl(TControl* C, const json& Props, const std::string& Name) {
    int32_t L = C->Left(), T = C->Top(), W = C->Width(), H = C->Height();
    bool Geometry = false;
    for (auto It = Props.begin(); It != Props.end(); ++It) {
      const std::string& K = It.key();
      const json& V = It.value();
      const std::string Where = Name + "." + K;
      if (K == "Name") continue;
      if (K == "Left") L = Coord(V, Where), Geometry = true;
      else if (K == "Top") T = Coord(V, Where), Geometry = true;
      else if (K == "Width") W = Coord(V, Where), Geometry = true;
      else if (K == "Height") H = Coord(V, Where), Geometry = true;
      else if (K == "ClientWidth" || K == "ClientHeight") continue;  // after the bounds
      else if (K == "Parent") {
        // The parent is searched in the whole form tree and must be windowed; a Parent given for
        // the form itself is checked but not applied.
        auto* P = dynamic_cast<TWinControl*>(FindDeep(FForm, Str(V, Where)));
        if (!P) Fail(Where + ": no windowed control named " + V.get<std::string>());
        if (C == FForm) continue;
        // A parent that lies inside C would close a loop in the parent chain, so it is refused.
        if (auto* W = dynamic_cast<TWinControl*>(C); W && W->ContainsControl(P))
          Fail(Where + ": " + V.get<std::string>() + " lies inside " + Name);
        C->SetParent(P);
      } else if (K == "Align") {
        // The index found in Names is cast to TAlign, so this list must follow the order of
        // TAlign's values.
        static const char* const Names[] = {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient", "alCustom"};
        const std::string S = Str(V, Where);
        int32_t Found = -1;
        for (int32_t I = 0; I < 7; ++I)
          if (S == Names[I]) Found = I;
        if (Found < 0) Fail(Where + ": unknown alignment " + S);
        C->SetAlign(static_cast<TAlign>(Found));
      } else if (K == "Anchors") {
        if (!V.is_array()) Fail(Where + " must be a list");
        // Anchors are built only from the listed values and replace the control's anchors as a
        // whole.
        TAnchors A;
        for (const json& E : V) {
          const std::string S = Str(E, Where);
          if (S == "akLeft") A.Include(akLeft);
          else if (S == "akTop") A.Include(akTop);
          else if (S == "akRight") A.Include(akRight);
          else if (S == "akBottom") A.Include(akBottom);
          else Fail(Where + ": unknown anchor " + S);
        }
        C->SetAnchors(A);
      } else if (K == "MinWidth") C->Constraints().SetMinWidth(Coord(V, Where));
      else if (K == "MinHeight") C->Constraints().SetMinHeight(Coord(V, Where));
      else if (K == "MaxWidth") C->Constraints().SetMaxWidth(Coord(V, Where));
      else if (K == "MaxHeight") C->Constraints().SetMaxHeight(Coord(V, Where));
      else if (K == "Caption" || K == "Text") C->SetText(Str(V, Where));
      else if (K == "Hint") C->SetHint(Str(V, Where));
      else if (K == "Visible") C->SetVisible(Bool(V, Where));
      else if (K == "Enabled") C->SetEnabled(Bool(V, Where));
      else if (K == "TabOrder") {
        // Only windowed controls have a tab order.
        auto* WC = dynamic_cast<TWinControl*>(C);
        if (!WC) Fail(Where + ": " + Name + " has no tab order");
        WC->SetTabOrder(Int(V, Where));
      } else if (K == "Font") {
        if (!V.is_object()) Fail(Where + " must be an object");
        for (auto F = V.begin(); F != V.end(); ++F) {
          if (F.key() == "Name") C->Font().SetName(Str(F.value(), Where + ".Name"));
          else if (F.key() == "Height") C->Font().SetHeight(Int(F.value(), Where + ".Height"));
          else if (F.key() == "Style") {
            if (!F.value().is_array()) Fail(Where + ".Style must be a list");
            TFontStyles S;
            for (const json& E : F.value()) {
              const std::string X = Str(E, Where + ".Style");
              if (X == "fsBold") S.Include(fsBold);
              else if (X == "fsItalic") S.Include(fsItalic);
              else if (X == "fsUnderline") S.Include(fsUnderline);
              else if (X == "fsStrikeOut") S.Include(fsStrikeOut);
              else Fail(Where + ".Style: unknown style " + X);
            }
            C->Font().SetStyle(S);
          } else Fail(Where + ": unknown font property " + F.key());
        }
      } else Fail(Where + ": unknown property");
    }
    if (Geometry) C->SetBounds(L, T, W, H);
    // Client sizes are applied after SetBounds so they override Width and Height whatever the key
    // order.
    if (Props.contains("ClientWidth")) C->SetClientWidth(Coord(Props["ClientWidth"], Name + ".ClientWidth"));
    if (Props.contains("ClientHeight")) C->SetClientHeight(Coord(Props["ClientHeight"], Name + ".ClientHeight"));
  }

  // The form's own properties are applied before any component's, and only "Form" and "Components"
  // are allowed at the top level.
  void Apply(const json& Root) {
    if (!Root.is_object()) Fail("the top level must be an object");
    for (auto It = Root.begin(); It != Root.end(); ++It)
      if (It.key() != "Form" && It.key() != "Components") Fail("unknown section " + It.key());
    if (Root.contains("Form")) {
      if (!Root["Form"].is_object()) Fail("Form must be an object");
      ApplyControl(FForm, Root["Form"], FForm->Name());
    }
    if (!Root.contains("Components")) return;
    if (!Root["Components"].is_array()) Fail("Components must be a list");
    for (const json& E : Root["Components"]) {
      if (!E.is_object() || !E.contains("Name")) Fail("every component entry needs a Name");
      const std::string Name = Str(E["Name"], "Name");
      TComponent* C = FindDeep(FForm, Name);
      if (!C) Fail("no component named " + Name);
      // Controls accept the full property set, menu items only Caption; any other component kind
      // is an error.
      if (auto* Ctl = dynamic_cast<TControl*>(C)) {
        ApplyControl(Ctl, E, Name);
      } else if (auto* Item = dynamic_cast<TMenuItem*>(C)) {
        for (auto It = E.begin(); It != E.end(); ++It) {
          if (It.key() == "Name") continue;
          if (It.key() == "Caption") Item->SetCaption(Str(It.value(), Name + ".Caption"));
          else Fail(Name + "." + It.key() + ": unknown property");
        }
      } else {
        Fail(Name + " is neither a control nor a menu item");
      }
    }
  }

 private:
  TCustomForm* FForm;
  std::string FFile;
};

}  // namespace

void ApplyWindowDescription(TCustomForm* Form, const std::string& Text, const std::string& FileName) {
  json Root;
  try {
    Root = json::parse(Text);
  } catch (const json::exception& E) {
    // JSON parse errors are rethrown as EWindowDescription carrying the file name.
    throw EWindowDescription("Window description " + FileName + ": " + E.what());
  }
  SetLoadingAll(Form, true);
  try {
    TApplier(Form, FileName).Apply(Root);
  } catch (...) {
    SetLoadingAll(Form, false);
    throw;
  }
  // Loaded and Realign run only after every value is applied, so the layout uses the final bounds,
  // alignments and anchors.
  LoadedAll(Form);
  Form->Realign();
}

void ReadWindowDescription(TCustomForm* Form, const std::string& FileName) {
  // Binary mode reads the bytes unchanged for the JSON parser.
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw EWindowDescription("Cannot read window description " + FileName);
  std::ostringstream S;
  S << In.rdbuf();
  ApplyWindowDescription(Form, S.str(), FileName);
}

bool LoadWindowDescription(TCustomForm* Form, const std::string& Name) {
  const std::string Path = ResourcePath(Name + ".form.json");
  std::error_code Ec;
  // The error-code form of is_regular_file reports failure through Ec instead of throwing, so a
  // missing or unreadable path returns false; read and parse errors still throw.
  if (!std::filesystem::is_regular_file(Path, Ec)) return false;
  ReadWindowDescription(Form, Path);
  return true;
}

}  // namespace varnix
