#pragma once
#include <string>
#include <vector>

namespace Zavora {

// The programs' own texts (usage, errors, results) in the output language; "%s" filled in order.
std::string ProgramText(const std::string& AKey, const std::vector<std::string>& AArgs = {});

} // namespace Zavora
