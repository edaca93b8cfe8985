#pragma once
#include <string>
#include <vector>

namespace Zavora {

// The demo data's messages in the current language, "%s" filled in order.
std::string DemoText(const std::string& AKey, const std::vector<std::string>& AArgs = {});

} // namespace Zavora
