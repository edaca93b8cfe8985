/*
 * Builds and inspects the object part of TScriptValue. MakeRef and FromScript create a TObjectRef
 * that copies then share, and WithClassName clones it with a name rather than editing it.
 * GetClassName prefers that name over the script class. CastObject resolves the pointer to a C++
 * type, and a tracked object whose alive flag went false yields null.
 */
#include "core/script/ScriptValue.h"

#include "core/script/ScriptError.h"
#include "core/script/ScriptRegistry.h"

namespace Zavora {

std::shared_ptr<const TScriptValue::TObjectRef> TScriptValue::MakeRef(void* AObject, const std::type_info& AType,
                                                                      std::shared_ptr<void> AKeep,
                                                                      std::shared_ptr<std::atomic<bool>> AAlive) {
  auto R = std::make_shared<TObjectRef>();
  R->Ptr = AObject;
  R->Type = &AType;
  R->Keep = std::move(AKeep);
  R->Alive = std::move(AAlive);
  return R;
}

// The shared TObjectRef is const, so naming copies it; a plain value comes back unchanged and
// without a name.
TScriptValue TScriptValue::WithClassName(std::string AClassName) const {
  TScriptValue V(*this);
  if (FObject) {
    auto R = std::make_shared<TObjectRef>(*FObject);
    R->ClassName = std::move(AClassName);
    V.FObject = std::move(R);
  }
  return V;
}

std::string TScriptValue::GetClassName() const {
  if (!FObject) return {};
  if (!FObject->ClassName.empty()) return FObject->ClassName;
  return FObject->Class ? FObject->Class->GetName() : std::string();
}

void TScriptValue::NoPlainValue() const {
  std::string Name = GetClassName();
  throw EScriptError("an object" + (Name.empty() ? std::string() : " of class " + Name) + " is no plain value");
}

// An exact type match returns the pointer directly. Otherwise only an object that came with a
// script class can be converted, through that class's CastToType.
void* TScriptValue::CastObject(const std::type_info& AType) const {
  if (!FObject || !IsAlive()) return nullptr;
  if (FObject->Type && *FObject->Type == AType) return FObject->Ptr;
  if (FObject->Class) return FObject->Class->CastToType(FObject->Ptr, AType);
  return nullptr;
}

// A null pointer gives a nil value. The C++ type is taken from AClass so that an exact-type
// GetObject matches without a cast.
TScriptValue TScriptValue::FromScript(void* AObject, std::shared_ptr<const TScriptClass> AClass, std::shared_ptr<void> AKeep,
                                      std::shared_ptr<std::atomic<bool>> AAlive) {
  TScriptValue V;
  if (!AObject) return V;
  auto R = std::make_shared<TObjectRef>();
  R->Ptr = AObject;
  R->Type = AClass ? AClass->GetCppType() : nullptr;
  R->Keep = std::move(AKeep);
  R->Alive = std::move(AAlive);
  R->Class = std::move(AClass);
  V.FObject = std::move(R);
  return V;
}

} // namespace Zavora
