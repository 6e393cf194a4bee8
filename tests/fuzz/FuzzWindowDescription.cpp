// Window descriptions. A description either applies or is refused with EWindowDescription (which
// leaves no component in the loading state); one that applies gives a form that paints, and
// applying it to a second, fresh form gives every control the same bounds.
#include <cstdint>
#include <string>

#include "fuzz/FuzzForm.h"
#include "fuzz/FuzzSupport.h"
#include "platform/vcl/WindowDescription.h"

using namespace varnix;

namespace {

std::string Geometry(TComponent* Root) {
  std::string Text;
  if (auto* C = dynamic_cast<TControl*>(Root)) {
    Text += C->Name() + ":" + std::to_string(C->Left()) + "," + std::to_string(C->Top()) + "," +
            std::to_string(C->Width()) + "x" + std::to_string(C->Height()) + (C->Visible() ? "" : "h") + " ";
  }
  for (int32_t I = 0; I < Root->ComponentCount(); ++I) Text += Geometry(Root->Components(I));
  return Text;
}

bool AnyLoading(TComponent* Root) {
  if (Root->ComponentState().Contains(csLoading)) return true;
  for (int32_t I = 0; I < Root->ComponentCount(); ++I)
    if (AnyLoading(Root->Components(I))) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::StartHeadlessUi();
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  fuzz::TFuzzForm A;
  try {
    ApplyWindowDescription(A.Form.get(), Text, "fuzz.form.json");
  } catch (const EWindowDescription& E) {
    FUZZ_CHECK(E.Message().rfind("Window description fuzz.form.json: ", 0) == 0, "message: " + E.Message());
    FUZZ_CHECK(!AnyLoading(A.Form.get()), "a refused description left components loading");
    return 0;
  }
  FUZZ_CHECK(!AnyLoading(A.Form.get()), "an applied description left components loading");
  A.Form->PaintBuffer();
  fuzz::TFuzzForm B;
  ApplyWindowDescription(B.Form.get(), Text, "fuzz.form.json");
  FUZZ_CHECK(Geometry(A.Form.get()) == Geometry(B.Form.get()),
             "the same description gave " + Geometry(A.Form.get()) + "and " + Geometry(B.Form.get()));
  return 0;
}
