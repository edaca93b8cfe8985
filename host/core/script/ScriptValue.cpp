#include "core/script/ScriptValue.h"

#include "core/script/ScriptError.h"
#include "core/script/ScriptRegistry.h"

namespace Zavora {

const TVariant& TScriptValue::GetVariant() const {
  if (FObject) {
    std::string Name = FClassName.empty() && FClass ? FClass->GetName() : FClassName;
    throw EScriptError("an object" + (Name.empty() ? std::string() : " of class " + Name) + " is no plain value");
  }
  return FValue;
}

void* TScriptValue::CastObject(const std::type_info& AType) const {
  if (!FObject || !IsAlive()) return nullptr;
  if (FType && *FType == AType) return FObject;
  if (FClass) return FClass->CastToType(FObject, AType);
  return nullptr;
}

TScriptValue TScriptValue::FromScript(void* AObject, std::shared_ptr<const TScriptClass> AClass, std::shared_ptr<void> AKeep,
                                      std::shared_ptr<std::atomic<bool>> AAlive) {
  TScriptValue V;
  if (!AObject) return V;
  V.FObject = AObject;
  V.FType = AClass ? AClass->GetCppType() : nullptr;
  V.FKeep = std::move(AKeep);
  V.FAlive = std::move(AAlive);
  V.FClass = std::move(AClass);
  return V;
}

} // namespace Zavora
