#pragma once
#include "core/base/DateTime.h"
#include "core/script/ScriptDeclaration.h"
#include "core/script/ScriptError.h"
#include "core/script/ScriptValue.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace Zavora {

class TfsZAVScript;

namespace Detail {
// Names in scripts compare without regard to ASCII case.
struct TCIHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view A) const noexcept;
};
struct TCIEqual {
  using is_transparent = void;
  bool operator()(std::string_view A, std::string_view B) const noexcept;
};
template <class V>
using TCIMap = std::unordered_map<std::string, V, TCIHash, TCIEqual>;
} // namespace Detail

// Arguments of a method or script function as the script passed them, with the
// declared defaults filled in. The conversions raise EScriptError naming the
// routine and the parameter, which the script sees as its error.
class TScriptArgs {
public:
  TScriptArgs(const TScriptDeclaration& ADeclaration, const std::vector<TScriptValue>& AValues)
      : FDeclaration(ADeclaration), FValues(AValues) {}

  int Count() const { return static_cast<int>(FValues.size()); }
  const TScriptValue& operator[](int AIndex) const;
  const std::string& GetRoutineName() const { return FDeclaration.Name; }

  std::int64_t AsInt64(int AIndex) const;
  int AsInteger(int AIndex) const;
  double AsFloat(int AIndex) const;
  // Numbers are day numbers; texts "YYYY-MM-DD[ hh:mm[:ss]]" are read as dates.
  TDateTime AsDateTime(int AIndex) const;
  bool TryAsDateTime(int AIndex, TDateTime& AValue) const;
  bool AsBoolean(int AIndex) const;
  std::string AsString(int AIndex) const;
  TVariant AsVariant(int AIndex) const;
  // Nil gives null; anything but an object of a class working on T raises.
  template <class T>
  T* AsObject(int AIndex) const {
    const TScriptValue& V = (*this)[AIndex];
    if (V.IsNull()) return nullptr;
    T* P = V.GetObject<T>();
    if (!P) BadArgument(AIndex, "an object of another class was given");
    return P;
  }

  [[noreturn]] void BadArgument(int AIndex, const std::string& AWhy) const;

private:
  const TScriptDeclaration& FDeclaration;
  const std::vector<TScriptValue>& FValues;
};

enum class TScriptMemberKind { mkProperty, mkIndexedProperty, mkMethod };

class TScriptClass;

// One member of a script class. Handlers get the object as a pointer to the
// C++ type of the class that declared the member.
struct TScriptMember {
  TScriptMemberKind Kind = TScriptMemberKind::mkProperty;
  std::string Name;
  std::string TypeName;   // property type, or the method's result type
  std::string IndexType;  // indexed properties
  bool ReadOnly = true;
  std::string Description;
  TScriptDeclaration Declaration; // methods
  const TScriptClass* Owner = nullptr;
  int ID = -1; // number within its type library
  std::shared_ptr<const std::atomic<bool>> ModuleAlive;

  std::function<TScriptValue(void*)> Getter;
  std::function<void(void*, const TScriptValue&)> Setter;
  std::function<TScriptValue(void*, const TScriptValue&)> IndexGetter;
  std::function<void(void*, const TScriptValue&, const TScriptValue&)> IndexSetter;
  std::function<TScriptValue(void*, const TScriptArgs&)> Method;

  // How the member reads in a script, for the editor.
  std::string GetSyntax() const;
};

// A class as scripts see it: a name, an ancestor, members. Its objects are
// C++ objects of one type (GetCppType; null for the abstract bases such as
// TObject), reached from descendants through an upcast per level.
class TScriptClass : public std::enable_shared_from_this<TScriptClass> {
public:
  using TUpcast = void* (*)(void*);

  const std::string& GetName() const { return FName; }
  const std::string& GetAncestorName() const { return FAncestorName; }
  const TScriptClass* GetAncestor() const { return FAncestor.get(); }
  const std::type_info* GetCppType() const { return FCppType; }
  const std::string& GetScriptedInterface() const { return FInterfaceID; }
  const std::string& GetDescription() const { return FDescription; }
  const std::vector<std::unique_ptr<TScriptMember>>& GetOwnMembers() const { return FMembers; }
  // sizeof the C++ type: what an object a script keeps alive is counted as against its memory cap.
  std::size_t GetInstanceSize() const { return FInstanceSize; }

  // Own or inherited, without regard to case; null when absent.
  const TScriptMember* FindMember(std::string_view AName) const;
  bool InheritsFrom(const TScriptClass* AClass) const;
  // AObject (of this class's C++ type) as an object of AClass's C++ type; null
  // when AClass is no ancestor or the chain has no C++ link to it.
  void* CastTo(void* AObject, const TScriptClass* AClass) const;
  // The same for a C++ type anywhere up the chain.
  void* CastToType(void* AObject, const std::type_info& AType) const;

private:
  friend class TScriptRegistrar;
  std::string FName, FAncestorName, FInterfaceID, FDescription;
  std::shared_ptr<const TScriptClass> FAncestor;
  const std::type_info* FCppType = nullptr;
  std::size_t FInstanceSize = 0;
  TUpcast FUpcast = nullptr; // to the ancestor's C++ type
  std::vector<std::unique_ptr<TScriptMember>> FMembers;
  Detail::TCIMap<const TScriptMember*> FMemberIndex;
};

struct TScriptConstant {
  std::string Name;
  std::string TypeName;
  TVariant Value;
  std::string Description;
};

struct TScriptFunction {
  TScriptDeclaration Declaration;
  std::string Description;
  std::string Category;
  int ID = -1;
  std::shared_ptr<const std::atomic<bool>> ModuleAlive;
  std::function<void(const TScriptArgs&, std::vector<TScriptValue>&)> Handler;
};

struct TScriptEnum {
  std::string TypeName;
  std::vector<std::string> Names;
};

// What the registration modules gave one script object: classes, constants,
// functions. Read-only once built.
class TScriptTypeLib {
public:
  const std::vector<std::shared_ptr<TScriptClass>>& GetClasses() const { return FClasses; }
  const std::vector<TScriptConstant>& GetConstants() const { return FConstants; }
  const std::vector<std::unique_ptr<TScriptFunction>>& GetFunctions() const { return FFunctions; }
  const std::vector<TScriptEnum>& GetEnums() const { return FEnums; }
  int GetMemberCount() const { return FMemberCount; }

  const TScriptClass* FindClass(std::string_view AName) const;
  std::shared_ptr<const TScriptClass> FindClassShared(std::string_view AName) const;
  // The first class registered for exactly this C++ type.
  const TScriptClass* FindClassByType(const std::type_info& AType) const;
  const TScriptConstant* FindConstant(std::string_view AName) const;
  const TScriptFunction* FindFunction(std::string_view AName) const;

private:
  friend class TScriptRegistrar;
  std::vector<std::shared_ptr<TScriptClass>> FClasses;
  Detail::TCIMap<std::shared_ptr<TScriptClass>> FClassIndex;
  std::vector<TScriptConstant> FConstants;
  Detail::TCIMap<size_t> FConstantIndex;
  std::vector<std::unique_ptr<TScriptFunction>> FFunctions;
  Detail::TCIMap<size_t> FFunctionIndex;
  std::vector<TScriptEnum> FEnums;
  int FMemberCount = 0;
};

template <class T>
class TScriptClassBuilder;

// Handed to every registration module when a script object is built: the
// module adds its constants, classes and functions to that script.
class TScriptRegistrar {
public:
  TScriptRegistrar(TScriptTypeLib& ALib, TfsZAVScript* AScript) : FLib(ALib), FScript(AScript) {}

  // The script object being built; null when a type library is built alone.
  TfsZAVScript* GetScript() const { return FScript; }

  // A named value. Of two constants with the same name the first one counts.
  void AddConst(const std::string& AName, const std::string& ATypeName, const TVariant& AValue, std::string ADescription = {});
  // "a,b,c": constants a = 0, b = 1, c = 2 of the enumeration type.
  void AddEnum(const std::string& ATypeName, const std::string& ANames);

  // A class working on C++ objects of type T. When the ancestor's objects are
  // of a C++ type (TObjectList: IScriptObjectList, or a registered class),
  // name that type as TAncestor so that inherited members reach it.
  template <class T, class TAncestor = void>
  TScriptClassBuilder<T> AddClass(const std::string& AName, const std::string& AAncestor, std::string ADescription = {});

  // A global routine of the scripts, declared in Pascal form.
  void AddFunction(const std::string& ADeclaration, std::function<TScriptValue(const TScriptArgs&)> AHandler,
                   std::string ADescription = {}, std::string ACategory = {});
  // The same for a routine answering several values.
  void AddFunctionResults(const std::string& ADeclaration,
                          std::function<void(const TScriptArgs&, std::vector<TScriptValue>&)> AHandler,
                          std::string ADescription = {}, std::string ACategory = {});

  const TScriptTypeLib& GetTypeLib() const { return FLib; }
  // Set by the module list while a module runs.
  void SetModuleAlive(std::shared_ptr<const std::atomic<bool>> AFlag) { FModuleAlive = std::move(AFlag); }

  // Untyped parts used by the builders.
  TScriptClass& NewClass(const std::string& AName, const std::string& AAncestor, const std::type_info* AType,
                         const std::type_info* AAncestorType, TScriptClass::TUpcast AUpcast, std::string ADescription);
  TScriptMember& NewMember(TScriptClass& AClass, TScriptMemberKind AKind, const std::string& AName);
  void SetInterfaceID(TScriptClass& AClass, std::string AID) { AClass.FInterfaceID = std::move(AID); }

private:
  TScriptTypeLib& FLib;
  TfsZAVScript* FScript;
  std::shared_ptr<const std::atomic<bool>> FModuleAlive;
};

template <class T>
class TScriptClassBuilder {
public:
  TScriptClassBuilder(TScriptRegistrar& ARegistrar, TScriptClass& AClass) : FRegistrar(ARegistrar), FClass(AClass) {}

  // Without a setter the property is read-only.
  TScriptClassBuilder& AddProperty(const std::string& AName, const std::string& ATypeName, std::function<TScriptValue(T&)> AGetter,
                                   std::function<void(T&, const TScriptValue&)> ASetter = nullptr, std::string ADescription = {}) {
    auto& M = FRegistrar.NewMember(FClass, TScriptMemberKind::mkProperty, AName);
    M.TypeName = ATypeName;
    M.Description = std::move(ADescription);
    M.Getter = [G = std::move(AGetter)](void* P) { return G(*static_cast<T*>(P)); };
    M.ReadOnly = !ASetter;
    if (ASetter) M.Setter = [S = std::move(ASetter)](void* P, const TScriptValue& V) { S(*static_cast<T*>(P), V); };
    return *this;
  }

  // Read as Obj.Name[Index]. A property that is not read-only but has no
  // setter accepts writes and ignores them.
  TScriptClassBuilder& AddIndexProperty(const std::string& AName, const std::string& AIndexType, const std::string& ATypeName,
                                        std::function<TScriptValue(T&, const TScriptValue&)> AGetter,
                                        std::function<void(T&, const TScriptValue&, const TScriptValue&)> ASetter = nullptr,
                                        bool AReadOnly = true, std::string ADescription = {}) {
    auto& M = FRegistrar.NewMember(FClass, TScriptMemberKind::mkIndexedProperty, AName);
    M.TypeName = ATypeName;
    M.IndexType = AIndexType;
    M.Description = std::move(ADescription);
    M.ReadOnly = AReadOnly && !ASetter;
    M.IndexGetter = [G = std::move(AGetter)](void* P, const TScriptValue& I) { return G(*static_cast<T*>(P), I); };
    if (ASetter)
      M.IndexSetter = [S = std::move(ASetter)](void* P, const TScriptValue& I, const TScriptValue& V) { S(*static_cast<T*>(P), I, V); };
    return *this;
  }

  // Called as Obj:Name(...); the declaration gives parameters and defaults.
  TScriptClassBuilder& AddMethod(const std::string& ADeclaration, std::function<TScriptValue(T&, const TScriptArgs&)> AMethod,
                                 std::string ADescription = {}) {
    auto Decl = ParseScriptDeclaration(ADeclaration);
    auto& M = FRegistrar.NewMember(FClass, TScriptMemberKind::mkMethod, Decl.Name);
    M.TypeName = Decl.ResultType;
    M.Declaration = std::move(Decl);
    M.Description = std::move(ADescription);
    M.Method = [F = std::move(AMethod)](void* P, const TScriptArgs& A) { return F(*static_cast<T*>(P), A); };
    return *this;
  }

  // The identifier of the host interface a DI... class stands for.
  TScriptClassBuilder& SetScriptedInterface(std::string AID) {
    FRegistrar.SetInterfaceID(FClass, std::move(AID));
    return *this;
  }

  const TScriptClass& GetClass() const { return FClass; }

private:
  TScriptRegistrar& FRegistrar;
  TScriptClass& FClass;
};

template <class T, class TAncestor>
TScriptClassBuilder<T> TScriptRegistrar::AddClass(const std::string& AName, const std::string& AAncestor, std::string ADescription) {
  static_assert(std::is_class_v<T>, "script classes work on C++ class types");
  TScriptClass::TUpcast Up = nullptr;
  const std::type_info* AncestorType = nullptr;
  if constexpr (!std::is_void_v<TAncestor>) {
    static_assert(std::is_base_of_v<TAncestor, T> || std::is_same_v<TAncestor, T>, "T must derive from TAncestor");
    Up = [](void* P) -> void* { return static_cast<TAncestor*>(static_cast<T*>(P)); };
    AncestorType = &typeid(TAncestor);
  }
  auto& C = NewClass(AName, AAncestor, &typeid(T), AncestorType, Up, std::move(ADescription));
  C.FInstanceSize = sizeof(T);
  return TScriptClassBuilder<T>(*this, C);
}

using TScriptRTTIProc = std::function<void(TScriptRegistrar&)>;

// The process-wide list of registration modules. Every script object runs
// them all, in the order they were added, when it is built and when its
// registrations are renewed; the engine's own classes and library come first.
class TScriptRTTIModules {
public:
  static TScriptRTTIModules& Global();

  int Add(std::string AName, TScriptRTTIProc AProc);
  // Members registered by a removed module fail cleanly in scripts built before.
  void Remove(int AID);
  std::vector<std::string> GetModuleNames() const;

  // Runs every module into ALib. A module that throws makes the build fail.
  void Build(TScriptTypeLib& ALib, TfsZAVScript* AScript) const;

private:
  struct TEntry {
    int ID;
    std::string Name;
    TScriptRTTIProc Proc;
    std::shared_ptr<std::atomic<bool>> Alive;
  };
  mutable std::shared_mutex FLock;
  std::vector<TEntry> FEntries;
  int FNextID = 1;
};

// Adds a module for the life of this object: a static of a module library
// registers at load and unregisters at unload.
class TScriptRTTIModuleRegistration {
public:
  TScriptRTTIModuleRegistration(std::string AName, TScriptRTTIProc AProc);
  ~TScriptRTTIModuleRegistration();
  TScriptRTTIModuleRegistration(const TScriptRTTIModuleRegistration&) = delete;
  TScriptRTTIModuleRegistration& operator=(const TScriptRTTIModuleRegistration&) = delete;

private:
  int FID;
};

} // namespace Zavora
