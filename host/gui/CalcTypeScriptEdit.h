#pragma once
#include <functional>

namespace Zavora {

class TCalcTypeScript;
class TCalcTypeScriptCache;
class TClientPluginBaseGUI;
class TQXCustomRecordSet;

// Edits the script of the active calculation type row in the script editor, shown modally.
// The row is followed by its id across the refresh before the editor opens and the modal
// wait, so the text lands in the row it was read from. On OK the text is stored as UTF-16
// in the row's "calcscriptdata" (the editor only lets a text through that compiles) and every
// thread's cache reloads it; in any case the cached script is compiled again afterwards
// (a text of fewer than two lines stays not compiled). AGetScript answers the cached script
// of a row (the module's lookup without error checks). Answers whether a text was stored.
bool EditCalcTypeScript(TClientPluginBaseGUI& APlugin, TQXCustomRecordSet& ACalcTypes,
                        const std::function<TCalcTypeScript&(int ARecNo)>& AGetScript);

} // namespace Zavora
