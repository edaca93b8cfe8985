#pragma once
#include <string>
#include <vector>

namespace Zavora {

// The XML import's messages in the current language, "%s" filled in order.
std::string XMLImportText(const std::string& AKey, const std::vector<std::string>& AArgs = {});

} // namespace Zavora
