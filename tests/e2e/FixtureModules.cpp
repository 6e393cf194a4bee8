// The modules of the test bundle: the shipped bundle's, with the fixture main form in place of the
// editor.
#include "plugin/ProductModules.h"

namespace varnix {

void InitializeFixtureMainForm();
void FinalizeFixtureMainForm();

namespace {
constexpr auto Table = WithMainForm({"fixture main form", InitializeFixtureMainForm, FinalizeFixtureMainForm});
}  // namespace

const TPluginModule* const PluginModules = Table.data();
const int32_t PluginModuleCount = static_cast<int32_t>(Table.size());

}  // namespace varnix
