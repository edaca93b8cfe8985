/*
 * Holds the script type registry. It compares names without regard to ASCII case, converts script
 * arguments for host routines, looks up members and casts C++ objects along a class's ancestor
 * chain, and fills a type library through the registrar. TScriptRTTIModules::Build creates a
 * registrar over a library and runs the base library first, then each registration module in order
 * under a shared lock. Ancestors must already be registered when a class is added, so this order
 * matters. Each member and function records the alive flag of the module that added it. Remove
 * clears that flag, so scripts built earlier can tell that the module is gone.
 */
#include "core/script/ScriptRegistry.h"

#include "core/base/Lists.h"
#include "core/script/ScriptLibrary.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

namespace Zavora {

namespace Detail {
namespace {
// Only a to z are upper-cased. Bytes of 128 and above pass unchanged, so non-ASCII letters still
// differ by case, and the locale has no effect.
inline unsigned char Upper(char C) {
  unsigned char U = static_cast<unsigned char>(C);
  return (U >= 'a' && U <= 'z') ? static_cast<unsigned char>(U - 32) : U;
}
} // namespace

// Hashes the upper-cased bytes, so "Name" and "NAME" hash alike, as TCIEqual requires for the
// maps. The transparent tag lets a string_view be looked up without building a std::string.
std::size_t TCIHash::operator()(std::string_view A) const noexcept {
  std::size_t H = 1469598103934665603ull;
  for (char C : A) {
    H ^= Upper(C);
    H *= 1099511628211ull;
  }
  return H;
}

// Texts of different lengths never match, so the byte loop runs only on equal sizes.
bool TCIEqual::operator()(std::string_view A, std::string_view B) const noexcept {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (Upper(A[I]) != Upper(B[I])) return false;
  return true;
}
} // namespace Detail

// ---------------------------------------------------------------------------
// Arguments

const TScriptValue& TScriptArgs::operator[](int AIndex) const {
  // A non-negative index at or past Count reads as a shared static nil. For example, with two
  // values held, [2] is nil. A negative index throws through BadArgument.
  if (AIndex < 0 || AIndex >= Count()) {
    static const TScriptValue Nil;
    if (AIndex >= 0) return Nil; // an optional parameter without default reads as nil
    BadArgument(AIndex, "no such argument");
  }
  return FValues[static_cast<size_t>(AIndex)];
}

// Positions are shown counting from 1: index 0 gives "bad argument #1 (Name) to 'F': ...". The
// parameter name is added only when the declaration lists that index.
void TScriptArgs::BadArgument(int AIndex, const std::string& AWhy) const {
  std::string Param;
  if (AIndex >= 0 && static_cast<size_t>(AIndex) < FDeclaration.Params.size())
    Param = " (" + FDeclaration.Params[static_cast<size_t>(AIndex)].Name + ")";
  throw EScriptError("bad argument #" + std::to_string(AIndex + 1) + Param + " to '" + FDeclaration.Name + "': " + AWhy);
}

// Objects are refused before any conversion. An EConvertError is rethrown through BadArgument so
// that it names the routine and the parameter; BadArgument never returns, so no return follows the
// catch.
std::int64_t TScriptArgs::AsInt64(int AIndex) const {
  const auto& V = (*this)[AIndex];
  if (V.IsObject()) BadArgument(AIndex, "an object is no number");
  try {
    return V.GetVariant().AsInteger();
  } catch (const EConvertError& E) {
    BadArgument(AIndex, E.what());
  }
}

int TScriptArgs::AsInteger(int AIndex) const {
  std::int64_t V = AsInt64(AIndex);
  // Example: 3000000000 is over INT32_MAX and raises an error instead of wrapping to a negative
  // int.
  if (V < INT32_MIN || V > INT32_MAX) BadArgument(AIndex, "out of the 32-bit integer range");
  return static_cast<int>(V);
}

double TScriptArgs::AsFloat(int AIndex) const {
  const auto& V = (*this)[AIndex];
  if (V.IsObject()) BadArgument(AIndex, "an object is no number");
  try {
    return V.GetVariant().AsFloat();
  } catch (const EConvertError& E) {
    BadArgument(AIndex, E.what());
  }
}

// Integers and floats are taken as day numbers and must be finite, so NaN or infinity gives false.
// A text is first tried as a date, then as a number text. Objects and every other variant type
// give false.
bool TScriptArgs::TryAsDateTime(int AIndex, TDateTime& AValue) const {
  const auto& V = (*this)[AIndex];
  if (V.IsObject()) return false;
  const TVariant& X = V.GetVariant();
  switch (X.GetType()) {
    case TVarType::vtInteger:
    case TVarType::vtFloat:
      AValue = X.AsFloat();
      return std::isfinite(AValue);
    case TVarType::vtString: {
      if (TryParseDateTime(X.AsString(), AValue)) return true;
      double D = 0;
      if (TryStrToFloat(X.AsString(), D) && std::isfinite(D)) {
        AValue = D;
        return true;
      }
      return false;
    }
    default: return false;
  }
}

// The 0 is never returned on failure, because BadArgument throws.
TDateTime TScriptArgs::AsDateTime(int AIndex) const {
  TDateTime D = 0;
  if (!TryAsDateTime(AIndex, D)) BadArgument(AIndex, "not a date");
  return D;
}

bool TScriptArgs::AsBoolean(int AIndex) const {
  const auto& V = (*this)[AIndex];
  if (V.IsObject()) BadArgument(AIndex, "an object is no Boolean");
  try {
    return V.GetVariant().AsBoolean();
  } catch (const EConvertError& E) {
    BadArgument(AIndex, E.what());
  }
}

std::string TScriptArgs::AsString(int AIndex) const {
  const auto& V = (*this)[AIndex];
  if (V.IsObject()) BadArgument(AIndex, "an object is no text");
  return V.GetVariant().AsString();
}

TVariant TScriptArgs::AsVariant(int AIndex) const {
  const auto& V = (*this)[AIndex];
  if (V.IsObject()) BadArgument(AIndex, "an object is no plain value");
  return V.GetVariant();
}

// ---------------------------------------------------------------------------
// Members and classes

std::string TScriptMember::GetSyntax() const {
  // Example forms: "property Count: Integer (read-only)" and "property Items[Index: Integer]:
  // Variant". A method shows its declaration text.
  switch (Kind) {
    case TScriptMemberKind::mkProperty:
      return "property " + Name + ": " + TypeName + (ReadOnly ? " (read-only)" : "");
    case TScriptMemberKind::mkIndexedProperty:
      return "property " + Name + "[Index: " + IndexType + "]: " + TypeName + (ReadOnly ? " (read-only)" : "");
    case TScriptMemberKind::mkMethod: return Declaration.Text;
  }
  // Reached only for a Kind outside the three enumerators.
  return Name;
}

// The search runs from this class up through its ancestors, so a descendant's member hides an
// ancestor's member of the same name.
const TScriptMember* TScriptClass::FindMember(std::string_view AName) const {
  for (const TScriptClass* C = this; C; C = C->FAncestor.get()) {
    auto It = C->FMemberIndex.find(AName);
    if (It != C->FMemberIndex.end()) return It->second;
  }
  return nullptr;
}

// A class counts as inheriting from itself.
bool TScriptClass::InheritsFrom(const TScriptClass* AClass) const {
  for (const TScriptClass* C = this; C; C = C->FAncestor.get())
    if (C == AClass) return true;
  return false;
}

// Each step up applies that level's upcast. At a level without one, the C++ chain ends: the
// pointer reached so far is returned when the target class has no C++ type, as for TObject, and
// null otherwise.
void* TScriptClass::CastTo(void* AObject, const TScriptClass* AClass) const {
  void* P = AObject;
  for (const TScriptClass* C = this; C; C = C->FAncestor.get()) {
    if (C == AClass) return P;
    if (!C->FUpcast) return AClass->FCppType ? nullptr : P;
    P = C->FUpcast(P);
  }
  // The ancestor chain ended without meeting AClass.
  return nullptr;
}

// Unlike CastTo, a level without an upcast always gives null, because only a class with that exact
// C++ type can match.
void* TScriptClass::CastToType(void* AObject, const std::type_info& AType) const {
  void* P = AObject;
  for (const TScriptClass* C = this; C; C = C->FAncestor.get()) {
    if (C->FCppType && *C->FCppType == AType) return P;
    if (!C->FUpcast) return nullptr;
    P = C->FUpcast(P);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Type library

const TScriptClass* TScriptTypeLib::FindClass(std::string_view AName) const {
  // Case-insensitive lookup through the index.
  auto It = FClassIndex.find(AName);
  return It == FClassIndex.end() ? nullptr : It->second.get();
}

// Answers the shared owner, so a new class can keep its ancestor alive through FAncestor.
std::shared_ptr<const TScriptClass> TScriptTypeLib::FindClassShared(std::string_view AName) const {
  auto It = FClassIndex.find(AName);
  return It == FClassIndex.end() ? nullptr : It->second;
}

// A linear scan in registration order, so the earliest class with this type wins. Classes without
// a C++ type are skipped.
const TScriptClass* TScriptTypeLib::FindClassByType(const std::type_info& AType) const {
  for (const auto& C : FClasses)
    if (C->GetCppType() && *C->GetCppType() == AType) return C.get();
  return nullptr;
}

const TScriptConstant* TScriptTypeLib::FindConstant(std::string_view AName) const {
  auto It = FConstantIndex.find(AName);
  // The index stores a position in FConstants. The returned pointer stays valid only until another
  // constant is added, because push_back may reallocate.
  return It == FConstantIndex.end() ? nullptr : &FConstants[It->second];
}

const TScriptFunction* TScriptTypeLib::FindFunction(std::string_view AName) const {
  auto It = FFunctionIndex.find(AName);
  return It == FFunctionIndex.end() ? nullptr : FFunctions[It->second].get();
}

// ---------------------------------------------------------------------------
// Registrar

namespace {
// Accepts "_x1" but rejects "1x", "" and any non-ASCII byte; only ASCII letters, digits and '_'
// pass.
bool IsScriptIdentifier(const std::string& AName) {
  if (AName.empty() || std::isdigit(static_cast<unsigned char>(AName[0]))) return false;
  return std::all_of(AName.begin(), AName.end(), [](char C) {
    unsigned char U = static_cast<unsigned char>(C);
    return (U < 128 && std::isalnum(U)) || C == '_';
  });
}
void CheckName(const std::string& AName, const char* AWhat) {
  if (!IsScriptIdentifier(AName)) throw EScriptError(std::string("invalid ") + AWhat + " name '" + AName + "'");
}
} // namespace

void TScriptRegistrar::AddConst(const std::string& AName, const std::string& ATypeName, const TVariant& AValue, std::string ADescription) {
  CheckName(AName, "constant");
  // A duplicate is ignored silently; for example, an enum name equal to an existing constant keeps
  // the older value.
  if (FLib.FConstantIndex.count(AName)) return; // the first one counts
  // The position is taken before push_back, so it equals the index of the new element.
  FLib.FConstantIndex.emplace(AName, FLib.FConstants.size());
  FLib.FConstants.push_back({AName, ATypeName, AValue, std::move(ADescription)});
}

// The text is split at commas, spaces and tabs are trimmed, and empty pieces are skipped. Values
// follow the position in Names: "a,,b" gives a = 0 and b = 1. A trailing comma yields an empty
// last piece before the break.
void TScriptRegistrar::AddEnum(const std::string& ATypeName, const std::string& ANames) {
  TScriptEnum E;
  E.TypeName = ATypeName;
  size_t Start = 0;
  while (Start <= ANames.size()) {
    size_t Comma = ANames.find(',', Start);
    std::string N = ANames.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
    N.erase(0, N.find_first_not_of(" \t"));
    N.erase(N.find_last_not_of(" \t") + 1);
    if (!N.empty()) {
      AddConst(N, ATypeName, static_cast<std::int64_t>(E.Names.size()));
      E.Names.push_back(N);
    }
    if (Comma == std::string::npos) break;
    Start = Comma + 1;
  }
  FLib.FEnums.push_back(std::move(E));
}

TScriptClass& TScriptRegistrar::NewClass(const std::string& AName, const std::string& AAncestor, const std::type_info* AType,
                                         const std::type_info* AAncestorType, TScriptClass::TUpcast AUpcast, std::string ADescription) {
  CheckName(AName, "class");
  // Unlike constants, duplicate classes throw. Because the comparison ignores case, "Foo" and
  // "FOO" clash.
  if (FLib.FClassIndex.count(AName)) throw EScriptError("class " + AName + " is registered twice");
  auto C = std::make_shared<TScriptClass>();
  C->FName = AName;
  C->FAncestorName = AAncestor;
  C->FCppType = AType;
  C->FDescription = std::move(ADescription);
  // The ancestor must have been registered before this class.
  if (!AAncestor.empty()) {
    auto A = FLib.FindClassShared(AAncestor);
    if (!A) throw EScriptError("class " + AName + ": the ancestor " + AAncestor + " is not registered");
    C->FAncestor = A;
    // When the ancestor has a C++ type, the given upcast is used if the declared ancestor type
    // matches it. If no ancestor type is declared but the class's own type matches, an identity
    // upcast is used; anything else throws. An ancestor without a type leaves FUpcast null, which
    // ends the C++ chain for CastTo.
    const std::type_info* Need = A->GetCppType();
    if (Need) {
      if (AAncestorType && *AAncestorType == *Need)
        C->FUpcast = AUpcast;
      else if (!AAncestorType && AType && *AType == *Need)
        C->FUpcast = [](void* P) { return P; };
      else
        throw EScriptError("class " + AName + ": the ancestor " + AAncestor + " works on the C++ type " + Need->name() +
                           "; register the class with that type as its ancestor type");
    } else if (AAncestorType) {
      throw EScriptError("class " + AName + ": the ancestor " + AAncestor + " has no C++ type");
    }
  }
  // Both the index, for lookups by name, and the ordered list, for FindClassByType and GetClasses,
  // are filled.
  FLib.FClassIndex.emplace(AName, C);
  FLib.FClasses.push_back(C);
  return *C;
}

TScriptMember& TScriptRegistrar::NewMember(TScriptClass& AClass, TScriptMemberKind AKind, const std::string& AName) {
  CheckName(AName, "member");
  auto M = std::make_unique<TScriptMember>();
  M->Kind = AKind;
  M->Name = AName;
  M->Owner = &AClass;
  // IDs come from a counter for the whole library, so a replacing member gets a new number and the
  // count includes replaced members.
  M->ID = FLib.FMemberCount++;
  M->ModuleAlive = FModuleAlive;
  auto* Raw = M.get();
  auto It = AClass.FMemberIndex.find(AName);
  // The replacement takes the old member's place in FMembers and destroys the old member object.
  if (It != AClass.FMemberIndex.end()) {
    // A later registration of the same name replaces the earlier one.
    auto Old = std::find_if(AClass.FMembers.begin(), AClass.FMembers.end(), [&](const auto& X) { return X.get() == It->second; });
    *Old = std::move(M);
    It->second = Raw;
  } else {
    AClass.FMemberIndex.emplace(AName, Raw);
    AClass.FMembers.push_back(std::move(M));
  }
  return *Raw;
}

void TScriptRegistrar::AddFunction(const std::string& ADeclaration, std::function<TScriptValue(const TScriptArgs&)> AHandler,
                                   std::string ADescription, std::string ACategory) {
  // The handler with one result is wrapped so that it pushes its single value into the result
  // list.
  AddFunctionResults(
      ADeclaration,
      [H = std::move(AHandler)](const TScriptArgs& A, std::vector<TScriptValue>& R) { R.push_back(H(A)); },
      std::move(ADescription), std::move(ACategory));
}

void TScriptRegistrar::AddFunctionResults(const std::string& ADeclaration,
                                          std::function<void(const TScriptArgs&, std::vector<TScriptValue>&)> AHandler,
                                          std::string ADescription, std::string ACategory) {
  auto F = std::make_unique<TScriptFunction>();
  F->Declaration = ParseScriptDeclaration(ADeclaration);
  F->Description = std::move(ADescription);
  F->Category = std::move(ACategory);
  F->Handler = std::move(AHandler);
  F->ModuleAlive = FModuleAlive;
  // The ID equals the function's position in FFunctions.
  F->ID = static_cast<int>(FLib.FFunctions.size());
  auto It = FLib.FFunctionIndex.find(F->Declaration.Name);
  // The check comes after parsing and before any insert, so a duplicate or a failing parse leaves
  // the library unchanged.
  if (It != FLib.FFunctionIndex.end()) throw EScriptError("function " + F->Declaration.Name + " is registered twice");
  FLib.FFunctionIndex.emplace(F->Declaration.Name, FLib.FFunctions.size());
  FLib.FFunctions.push_back(std::move(F));
}

// ---------------------------------------------------------------------------
// Module list

TScriptRTTIModules& TScriptRTTIModules::Global() {
  // A function-local static is created on first use, thread-safely, so registrations made by
  // statics of other libraries can reach it whatever the initialisation order.
  static TScriptRTTIModules List;
  return List;
}

int TScriptRTTIModules::Add(std::string AName, TScriptRTTIProc AProc) {
  std::unique_lock Lock(FLock);
  // IDs start at 1 and are never reused; each entry's alive flag starts true.
  int ID = FNextID++;
  FEntries.push_back({ID, std::move(AName), std::move(AProc), std::make_shared<std::atomic<bool>>(true)});
  return ID;
}

void TScriptRTTIModules::Remove(int AID) {
  std::unique_lock Lock(FLock);
  auto It = std::find_if(FEntries.begin(), FEntries.end(), [&](const TEntry& E) { return E.ID == AID; });
  if (It == FEntries.end()) return;
  // The flag is cleared before the entry is erased; members and functions still holding the shared
  // flag then read false.
  It->Alive->store(false);
  FEntries.erase(It);
}

std::vector<std::string> TScriptRTTIModules::GetModuleNames() const {
  // The names are copied under a shared lock, in registration order.
  std::shared_lock Lock(FLock);
  std::vector<std::string> Names;
  for (const auto& E : FEntries) Names.push_back(E.Name);
  return Names;
}

void TScriptRTTIModules::Build(TScriptTypeLib& ALib, TfsZAVScript* AScript) const {
  TScriptRegistrar R(ALib, AScript);
  // The base library is registered before any module, so modules can name its classes, such as
  // TObject, as ancestors.
  RegisterScriptBaseLibrary(R);
  // Shared: builds run in parallel, and a module is not removed (its library
  // not unloaded) while a build is running its code.
  std::shared_lock Lock(FLock);
  for (const auto& E : FEntries) {
    // Members and functions added by this module record its flag.
    R.SetModuleAlive(E.Alive);
    try {
      E.Proc(R);
    } catch (const EScriptError& X) {
      // Only EScriptError gets the module name as a prefix; other exceptions pass through
      // unchanged.
      throw EScriptError("script registration '" + E.Name + "': " + X.what());
    }
  }
}

TScriptRTTIModuleRegistration::TScriptRTTIModuleRegistration(std::string AName, TScriptRTTIProc AProc)
    : FID(TScriptRTTIModules::Global().Add(std::move(AName), std::move(AProc))) {}

// Removing the entry clears its alive flag for every script built while it was registered.
TScriptRTTIModuleRegistration::~TScriptRTTIModuleRegistration() { TScriptRTTIModules::Global().Remove(FID); }

} // namespace Zavora
