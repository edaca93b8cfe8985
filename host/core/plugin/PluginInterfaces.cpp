/*
 * Checks identifier texts against the brace-enclosed GUID layout and compares identifiers without
 * regard to case. The script-function interface uses this comparison to answer its own identifier.
 */
#include "core/plugin/PluginInterfaces.h"

#include "core/base/Lists.h"

#include <cctype>

namespace Zavora {

bool IExtFuncPlugin::SupportsIID(const std::string& AIID) const { return SameGUID(AIID, IID); }

bool IsGUIDText(const std::string& AText) {
  static constexpr const char* Pattern = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  // The length check comes first, which keeps the loop's index inside Pattern.
  if (AText.size() != std::char_traits<char>::length(Pattern)) return false;
  for (size_t I = 0; I < AText.size(); ++I) {
    if (Pattern[I] == 'X') {
      if (!std::isxdigit(static_cast<unsigned char>(AText[I]))) return false;
    } else if (AText[I] != Pattern[I]) {
      return false;
    }
  }
  return true;
}

bool SameGUID(const std::string& A, const std::string& B) { return SameText(A, B); }

} // namespace Zavora
