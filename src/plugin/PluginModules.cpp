// The modules of the shipped bundle, in start-up order (shutdown runs in reverse): the product's,
// and last the editor window.
#include "plugin/ProductModules.h"
#include "ui/FormMain.h"

namespace varnix {

namespace {
constexpr auto Table = WithMainForm({"editor", InitializeFormMain, FinalizeFormMain});
}  // namespace

const TPluginModule* const PluginModules = Table.data();
const int32_t PluginModuleCount = static_cast<int32_t>(Table.size());

}  // namespace varnix
