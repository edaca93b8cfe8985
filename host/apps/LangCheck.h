#pragma once
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace Zavora {

class TPluginLoader;
class TDBFieldSchema;

// A text of the host or a module that lacks a language.
struct TLangGap {
  std::string Source; // where it is declared: a key table, a table or field caption, a menu entry
  std::string Text;   // the key, or the German text
  std::vector<std::string> Missing; // language codes
};

// Every key table listed for the check, the captions of every table and field of the
// registry, the menu entries of the loaded modules and further captions (source, German text).
std::vector<TLangGap> FindLangGaps(const TPluginLoader& ALoader, const TDBFieldSchema& ARegistry,
                                   const std::vector<std::pair<std::string, std::string>>& ACaptions);
// `zavora lang check`: lists the gaps; 1 when there is one, else 0.
int RunLangCheck(const TPluginLoader& ALoader, const TDBFieldSchema& ARegistry, const std::vector<std::pair<std::string, std::string>>& ACaptions,
                 std::ostream& AOut);

} // namespace Zavora
