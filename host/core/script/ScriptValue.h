#pragma once
#include "core/base/Variant.h"

#include <atomic>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace Zavora {

class TScriptClass;

// Host objects that may be destroyed while a script still holds a reference
// derive from this; the reference then fails with a clear error instead of
// reaching freed memory. Copies get a flag of their own.
class TScriptTracked {
public:
  TScriptTracked() : FScriptAlive(std::make_shared<std::atomic<bool>>(true)) {}
  TScriptTracked(const TScriptTracked&) : TScriptTracked() {}
  TScriptTracked& operator=(const TScriptTracked&) { return *this; }
  ~TScriptTracked() { FScriptAlive->store(false, std::memory_order_release); }
  const std::shared_ptr<std::atomic<bool>>& GetScriptAliveFlag() const { return FScriptAlive; }

private:
  std::shared_ptr<std::atomic<bool>> FScriptAlive;
};

// The C++ side of the script class "TObjectList": a host list that scripts
// can count. Classes registered with the ancestor "TObjectList" implement it.
class IScriptObjectList {
public:
  virtual ~IScriptObjectList() = default;
  virtual int GetCount() const = 0;
};

namespace Detail {
template <class V>
concept TPlainScriptValue =
    std::is_constructible_v<TVariant, V> && !std::is_same_v<std::remove_cvref_t<V>, TVariant> &&
    (!std::is_pointer_v<std::remove_cvref_t<V>> || std::is_same_v<std::remove_cvref_t<V>, const char*> ||
     std::is_same_v<std::remove_cvref_t<V>, char*>);
template <class T>
concept TScriptObjectType = std::is_class_v<T> && !std::is_const_v<T>;
} // namespace Detail

// A value crossing between host and script: a variant, or a host object.
//
// A host object is either borrowed (a raw pointer: the host keeps it alive;
// the script may use it while the call that handed it over runs) or shared (a
// std::shared_ptr: the script keeps it alive as long as it holds it). Which
// script class an object gets is found from the static C++ type of the
// pointer (hand over an interface as a pointer to the interface), or named
// explicitly. Copies share the object part, which never changes.
class TScriptValue {
public:
  TScriptValue() = default;
  TScriptValue(const TVariant& AValue) : FValue(AValue) {}
  TScriptValue(TVariant&& AValue) : FValue(std::move(AValue)) {}
  template <Detail::TPlainScriptValue V>
  TScriptValue(V&& AValue) : FValue(std::forward<V>(AValue)) {}

  template <Detail::TScriptObjectType T>
  TScriptValue(T* AObject) {
    if (AObject) FObject = MakeRef(AObject, typeid(T), nullptr, AliveFlagOf(AObject));
  }
  template <Detail::TScriptObjectType T>
  TScriptValue(const std::shared_ptr<T>& AObject) {
    if (AObject) FObject = MakeRef(AObject.get(), typeid(T), AObject, AliveFlagOf(AObject.get()));
  }
  // An object that the script sees as the named class, whose C++ type must
  // be T.
  template <Detail::TScriptObjectType T>
  static TScriptValue Object(T* AObject, std::string AClassName) {
    return TScriptValue(AObject).WithClassName(std::move(AClassName));
  }
  template <Detail::TScriptObjectType T>
  static TScriptValue Object(const std::shared_ptr<T>& AObject, std::string AClassName) {
    return TScriptValue(AObject).WithClassName(std::move(AClassName));
  }
  // The same value, seen by scripts as the named class.
  TScriptValue WithClassName(std::string AClassName) const;

  // Nil in the script: a null variant or a null object.
  bool IsNull() const { return !FObject && FValue.IsNull(); }
  bool IsObject() const { return FObject != nullptr; }
  bool IsShared() const { return FObject && FObject->Keep; }

  // The plain value; an object has none (EScriptError).
  const TVariant& GetVariant() const {
    if (FObject) NoPlainValue();
    return FValue;
  }
  std::int64_t AsInteger() const { return GetVariant().AsInteger(); }
  double AsFloat() const { return GetVariant().AsFloat(); }
  bool AsBoolean() const { return GetVariant().AsBoolean(); }
  std::string AsString() const { return GetVariant().AsString(); }

  // The object as a T, or null when this is no object of a class whose C++
  // type is T (or derives from a registered class whose C++ type is T).
  template <class T>
  T* GetObject() const {
    return static_cast<T*>(CastObject(typeid(T)));
  }
  void* CastObject(const std::type_info& AType) const;

  // The object part, for the engine.
  struct TObjectRef {
    void* Ptr = nullptr;
    const std::type_info* Type = nullptr;
    std::shared_ptr<void> Keep;
    std::shared_ptr<std::atomic<bool>> Alive;
    std::shared_ptr<const TScriptClass> Class; // when the object came from a script
    std::string ClassName;                      // when named explicitly
  };
  const TObjectRef* GetObjectRef() const { return FObject.get(); }
  void* GetObjectPointer() const { return FObject ? FObject->Ptr : nullptr; }
  // The class name given, or the script class the object came with.
  std::string GetClassName() const;
  bool IsAlive() const { return !FObject || !FObject->Alive || FObject->Alive->load(std::memory_order_acquire); }

  // An object as a script handed it back: AObject has the C++ type of AClass.
  static TScriptValue FromScript(void* AObject, std::shared_ptr<const TScriptClass> AClass, std::shared_ptr<void> AKeep,
                                 std::shared_ptr<std::atomic<bool>> AAlive);

private:
  template <class T>
  static std::shared_ptr<std::atomic<bool>> AliveFlagOf(T* AObject) {
    if constexpr (std::is_base_of_v<TScriptTracked, T>)
      return static_cast<const TScriptTracked*>(AObject)->GetScriptAliveFlag();
    else
      return nullptr;
  }
  static std::shared_ptr<const TObjectRef> MakeRef(void* AObject, const std::type_info& AType, std::shared_ptr<void> AKeep,
                                                   std::shared_ptr<std::atomic<bool>> AAlive);
  [[noreturn]] void NoPlainValue() const;

  TVariant FValue;
  std::shared_ptr<const TObjectRef> FObject;
};

} // namespace Zavora
