/*
 * Keeps a data module's form menu entries in insertion order, one entry per form class.
 */
#include "core/plugin/FormManager.h"

#include <algorithm>

namespace Zavora {

TPluginFormMenuEntry& TQXPluginFormManager::AddForm(TPluginFormMenuEntry AEntry) {
  if (AEntry.FormClassName.empty()) throw EPluginError("a menu entry needs a form class");
  if (std::any_of(FEntries.begin(), FEntries.end(), [&](const auto& E) { return E.FormClassName == AEntry.FormClassName; }))
    throw EPluginError("the form " + AEntry.FormClassName + " has a menu entry already");
  FEntries.push_back(std::move(AEntry));
  // The returned reference lasts only until the next AddForm, whose push_back may move the
  // entries.
  return FEntries.back();
}

} // namespace Zavora
