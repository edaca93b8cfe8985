/*
 * Implements TfsZAVScript: the text is held as lines, compiled into a TScriptEngine built from the
 * script's type library and limits, and calls are passed to that engine. Compile first drops the
 * previous engine through Clear. On a parse error it turns Lua's message into a line, a column
 * found by parsing prefixes again, and the bare message. Limits come from the global settings
 * store unless SetLimits was called, and ResetRegistrations rebuilds the type library. GetSymbols
 * flattens the type library and the global variables into the entries the editor lists.
 */
#include "core/script/Script.h"

#include "core/db/Database.h"
#include "core/script/ScriptEngine.h"
#include "core/script/ScriptGlobals.h"
#include "core/settings/Settings.h"

#include <lua.hpp>

#include <cctype>

namespace Zavora {

// ---------------------------------------------------------------------------
// Limits

TScriptLimits TScriptLimits::FromGlobalSettings() {
  // Negative stored values are ignored and keep the default, while zero is accepted and means no
  // limit. Without a default database the settings store is not touched.
  TScriptLimits L;
  if (!DB::TDatabase::GetDefault()) return L;
  auto& S = TSettingsStore::Global();
  std::int64_t Budget = S.ReadInt64("Script", "InstructionBudget", L.InstructionBudget);
  std::int64_t Memory = S.ReadInt64("Script", "MemoryLimitKB", L.MemoryLimitKB);
  if (Budget >= 0) L.InstructionBudget = Budget;
  if (Memory >= 0) L.MemoryLimitKB = Memory;
  return L;
}

// ---------------------------------------------------------------------------
// Where a syntax error is

namespace {

bool SplitLuaMessage(const std::string& AMessage, int& ALine, std::string& AText) {
  const std::string Prefix = TScriptEngine::ChunkPrefix;
  if (AMessage.rfind(Prefix, 0) != 0) return false;
  size_t I = Prefix.size(), J = I;
  while (J < AMessage.size() && std::isdigit(static_cast<unsigned char>(AMessage[J]))) ++J;
  if (J == I || J - I > 9 || AMessage.compare(J, 2, ": ") != 0) return false;
  ALine = std::stoi(AMessage.substr(I, J - I));
  AText = AMessage.substr(J + 2);
  return true;
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes, so the two-byte 'ä' followed
// by 'b' is 2 columns.
int Utf8Columns(std::string_view AText) {
  int N = 0;
  for (char C : AText)
    if ((static_cast<unsigned char>(C) & 0xC0) != 0x80) ++N;
  return N;
}

// Loads only the first ALength bytes, in text mode and under the engine's chunk name, so the
// messages compare equal. The stack is emptied so the state can be reused for the next prefix.
std::string ParseMessage(lua_State* L, const std::string& AText, size_t ALength) {
  int Status = luaL_loadbufferx(L, AText.data(), ALength, TScriptEngine::ChunkName, "t");
  std::string M = Status != LUA_OK && lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
  lua_settop(L, 0);
  return M;
}

// Lua names the line and the token it stopped at, not the column. The
// column is found by parsing ever shorter prefixes of the text: the shortest
// one that fails with the same message ends with the offending token.
void LocateSyntaxError(const std::string& AText, const std::string& ARaw, int& ALine, int& ACol, std::string& AMessage) {
  ALine = 0;
  ACol = 0;
  AMessage = ARaw;
  if (!SplitLuaMessage(ARaw, ALine, AMessage)) return;
  ACol = 1;
  size_t Start = 0;
  // Moves Start to the first byte of line ALine.
  for (int L = 1; L < ALine; ++L) {
    Start = AText.find('\n', Start);
    if (Start == std::string::npos) return;
    ++Start;
  }
  size_t End = AText.find('\n', Start);
  if (End == std::string::npos) End = AText.size();
  size_t NearPos = AMessage.rfind(" near ");
  if (NearPos == std::string::npos) return;
  std::string Near = AMessage.substr(NearPos + 6);
  // At end of input the column points just past the last visible character of that line, a
  // trailing CR excluded.
  if (Near == "<eof>") {
    size_t Visible = End > Start && AText[End - 1] == '\r' ? End - 1 : End;
    ACol = Utf8Columns(std::string_view(AText).substr(Start, Visible - Start)) + 1;
    return;
  }
  // Lua quotes the token, so the quotes are stripped to make its length match the source text.
  std::string Token = Near.size() >= 2 && Near.front() == '\'' && Near.back() == '\'' ? Near.substr(1, Near.size() - 2) : Near;
  lua_State* L = luaL_newstate();
  if (!L) return;
  auto Same = [&](size_t ALength) { return ParseMessage(L, AText, ALength) == ARaw; };
  // Binary search for the shortest prefix that still gives exactly the same message; the whole
  // line must reproduce it first, or the column stays 1. Example: if the shortest prefix is 7
  // bytes from line start and the token is '=', the token starts at byte 6, which is column 7.
  if (Same(End)) {
    size_t Lo = Start, Hi = End;
    while (Lo < Hi) {
      size_t Mid = Lo + (Hi - Lo) / 2;
      if (Same(Mid))
        Hi = Mid;
      else
        Lo = Mid + 1;
    }
    // Clamped to the line start, so a token longer than the prefix cannot push the position before
    // the line.
    size_t TokenStart = Lo >= Start + Token.size() ? Lo - Token.size() : Start;
    ACol = Utf8Columns(std::string_view(AText).substr(Start, TokenStart - Start)) + 1;
  }
  lua_close(L);
}

} // namespace

// ---------------------------------------------------------------------------
// Script object

TfsZAVScript::TfsZAVScript(std::string AScriptName) : FScriptName(std::move(AScriptName)) {
  FLimits = TScriptLimits::FromGlobalSettings();
  ResetRegistrations();
}

TfsZAVScript::~TfsZAVScript() = default;

void TfsZAVScript::SetScriptName(std::string AName) {
  FScriptName = std::move(AName);
  // A live engine keeps its own copy of the name for its messages, so that copy is updated too.
  if (FEngine) FEngine->FScriptName = FScriptName;
}

void TfsZAVScript::SetLines(std::vector<std::string> ALines) {
  CheckNotRunning();
  // CRs at line ends are dropped so CRLF text compiles and column counts match.
  for (auto& L : ALines)
    if (!L.empty() && L.back() == '\r') L.pop_back();
  FLines = std::move(ALines);
  Clear();
}

std::string TfsZAVScript::GetText() const {
  std::string T;
  for (size_t I = 0; I < FLines.size(); ++I) {
    if (I) T += '\n';
    T += FLines[I];
  }
  return T;
}

// A final newline adds no empty line: 'a\nb\n' and 'a\nb' both give two lines, and an empty text
// gives none.
void TfsZAVScript::SetText(const std::string& AText) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < AText.size()) {
    size_t End = AText.find('\n', Start);
    if (End == std::string::npos) End = AText.size();
    Lines.push_back(AText.substr(Start, End - Start));
    Start = End + 1;
  }
  SetLines(std::move(Lines));
}

void TfsZAVScript::CheckNotRunning() const {
  // A host routine called by this script must not pull the program from under it.
  if (FEngine && FEngine->FDepth > 0) throw EScriptError(FScriptName, 0, "the script is running and cannot be changed now");
}

void TfsZAVScript::Clear() {
  CheckNotRunning();
  FEngine.reset();
  FCompiled = false;
  FErrorPos.clear();
  FErrorMsg.clear();
  FErrorLine = FErrorCol = 0;
}

// The new engine replaces the old one only on success. On failure FEngine stays empty, because
// Clear ran first, so calls throw 'not compiled' until a compile succeeds.
bool TfsZAVScript::Compile() {
  Clear();
  // Settings are read again at each compile so changed global limits apply, except for an object
  // whose limits were set explicitly.
  if (!FLimitsSet) FLimits = TScriptLimits::FromGlobalSettings();
  auto Engine = std::make_unique<TScriptEngine>(FScriptName, FTypeLib, FLimits);
  std::string Text = GetText(), Raw;
  if (!Engine->Load(Text, Raw)) {
    LocateSyntaxError(Text, Raw, FErrorLine, FErrorCol, FErrorMsg);
    FErrorPos = std::to_string(FErrorLine) + ":" + std::to_string(FErrorCol);
    return false;
  }
  FEngine = std::move(Engine);
  FCompiled = true;
  return true;
}

void TfsZAVScript::ResetRegistrations() {
  CheckNotRunning();
  // The library is built into a fresh object and only then swapped in, so a registration that
  // throws leaves the old library in place.
  auto Lib = std::make_shared<TScriptTypeLib>();
  TScriptRTTIModules::Global().Build(*Lib, this);
  FTypeLib = std::move(Lib);
  Clear();
}

void TfsZAVScript::SetLimits(const TScriptLimits& ALimits) {
  FLimits = ALimits;
  FLimitsSet = true;
  Clear();
}

// Every call needs a successful Compile first; the engine takes a pointer and a count, so the
// vector and initializer_list overloads share it.
TScriptValue TfsZAVScript::CallFunction(const std::string& AName, const std::vector<TScriptValue>& AParams) {
  if (!FEngine) throw EScriptError(FScriptName, 0, "the script is not compiled");
  return FEngine->Call(AName, AParams.data(), AParams.size());
}

TScriptValue TfsZAVScript::CallFunction(const std::string& AName, std::initializer_list<TScriptValue> AParams) {
  if (!FEngine) throw EScriptError(FScriptName, 0, "the script is not compiled");
  return FEngine->Call(AName, AParams.begin(), AParams.size());
}

TScriptValue TfsZAVScript::CallFunction(const std::string& AName, const std::vector<TVariant>& AParams) {
  std::vector<TScriptValue> Values(AParams.begin(), AParams.end());
  return CallFunction(AName, Values);
}

bool TfsZAVScript::HasFunction(const std::string& AName) {
  if (!FEngine) throw EScriptError(FScriptName, 0, "the script is not compiled");
  return FEngine->HasFunction(AName);
}

// ---------------------------------------------------------------------------
// Introspection

std::vector<TScriptSymbol> TfsZAVScript::GetSymbols() const {
  // Order: each class followed by its own members, then functions, then constants, then global
  // variables. String constants are shown quoted, as in const Name: string = 'x'.
  std::vector<TScriptSymbol> Out;
  for (const auto& C : FTypeLib->GetClasses()) {
    std::string Syntax = "class " + C->GetName() + (C->GetAncestorName().empty() ? "" : "(" + C->GetAncestorName() + ")");
    std::string Descr = C->GetDescription();
    // The interface name is appended to the description, after a space when the description is not
    // empty.
    if (!C->GetScriptedInterface().empty()) Descr += (Descr.empty() ? "" : " ") + std::string("Interface ") + C->GetScriptedInterface() + ".";
    Out.push_back({TScriptSymbolKind::skClass, "", C->GetName(), Syntax, Descr});
    for (const auto& M : C->GetOwnMembers()) {
      TScriptSymbolKind K = M->Kind == TScriptMemberKind::mkMethod            ? TScriptSymbolKind::skMethod
                            : M->Kind == TScriptMemberKind::mkIndexedProperty ? TScriptSymbolKind::skIndexedProperty
                                                                              : TScriptSymbolKind::skProperty;
      Out.push_back({K, C->GetName(), M->Name, M->GetSyntax(), M->Description});
    }
  }
  for (const auto& F : FTypeLib->GetFunctions())
    Out.push_back({TScriptSymbolKind::skFunction, F->Category, F->Declaration.Name, F->Declaration.Text, F->Description});
  for (const auto& C : FTypeLib->GetConstants()) {
    std::string Value = C.Value.GetType() == TVarType::vtString ? "'" + C.Value.AsString() + "'" : C.Value.AsString();
    Out.push_back({TScriptSymbolKind::skConstant, "", C.Name, "const " + C.Name + ": " + C.TypeName + " = " + Value, C.Description});
  }
  for (const auto& V : TZAVFrameworkScriptGlobalFunctions::GetGlobalScriptVars())
    Out.push_back({TScriptSymbolKind::skVariable, "", V->Name, "var " + V->Name + ": " + V->TypeName, ""});
  return Out;
}

} // namespace Zavora
