#pragma once

namespace Zavora {

class TScriptRegistrar;

// The engine's own classes (TObject, TObjectList, DIInterface,
// DIExtFuncPlugin), the constant MinDateTime and the helper functions
// described in README.md ("Library"). Every script object gets them first.
void RegisterScriptBaseLibrary(TScriptRegistrar& ARegistrar);

} // namespace Zavora
