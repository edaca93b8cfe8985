#pragma once
#include "core/script/ScriptError.h"
#include "core/script/ScriptRegistry.h"
#include "core/script/ScriptValue.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class TScriptEngine;

// What the script editor shows in its tree.
enum class TScriptSymbolKind { skClass, skProperty, skIndexedProperty, skMethod, skFunction, skConstant, skVariable };

struct TScriptSymbol {
  TScriptSymbolKind Kind;
  std::string Parent;   // the class of a member; the category of a function
  std::string Name;
  std::string Syntax;
  std::string Description;
};

// Limits of one script object. Zero means "no limit".
struct TScriptLimits {
  std::int64_t InstructionBudget = 100'000'000; // per outermost call
  std::int64_t MemoryLimitKB = 64 * 1024;       // all memory of the script object

  // Section "Script", keys "InstructionBudget" and "MemoryLimitKB" of the
  // global settings; the defaults when no database is open.
  static TScriptLimits FromGlobalSettings();
};

// A user script in Lua 5.4, with the host's classes, constants, functions and
// global variables installed (TScriptRTTIModules, TZAVFrameworkScriptGlobalFunctions).
//
// Compile only parses; the script's top level runs once, before the first
// function call. Scripts run sandboxed (base, string, table, math and utf8
// libraries; text chunks only) within an instruction budget and a memory cap.
// One object belongs to one thread at a time. While a call runs, the text,
// the registrations and the compiled program cannot be changed (a host
// routine called by the script gets an error when it tries).
class TfsZAVScript {
public:
  explicit TfsZAVScript(std::string AScriptName = "script");
  ~TfsZAVScript();
  TfsZAVScript(const TfsZAVScript&) = delete;
  TfsZAVScript& operator=(const TfsZAVScript&) = delete;

  // The name in error messages.
  const std::string& GetScriptName() const { return FScriptName; }
  void SetScriptName(std::string AName);
  // The language name; the editor picks its highlighting from it.
  static std::string GetSyntaxType() { return "Lua"; }

  // The text. Setting it drops the compiled program.
  const std::vector<std::string>& GetLines() const { return FLines; }
  void SetLines(std::vector<std::string> ALines);
  std::string GetText() const;
  void SetText(const std::string& AText);
  int GetLineCount() const { return static_cast<int>(FLines.size()); }

  // Drops the compiled program and the error; the text stays.
  void Clear();
  // Parses the text (the top level does not run). On failure GetErrorPos is
  // "line:col" and GetErrorMsg the parser's message.
  bool Compile();
  bool GetCompiled() const { return FCompiled; }
  const std::string& GetErrorPos() const { return FErrorPos; }
  const std::string& GetErrorMsg() const { return FErrorMsg; }
  int GetErrorLine() const { return FErrorLine; }
  int GetErrorCol() const { return FErrorCol; }

  // Runs every registration module again (new constants, classes) and drops
  // the compiled program.
  void ResetRegistrations();
  const TScriptTypeLib& GetTypeLib() const { return *FTypeLib; }
  std::vector<TScriptSymbol> GetSymbols() const;

  // Calls a global function of the compiled script (name without regard to
  // case). Runtime errors and limits raise EScriptError with the line.
  TScriptValue CallFunction(const std::string& AName, const std::vector<TScriptValue>& AParams);
  TScriptValue CallFunction(const std::string& AName, std::initializer_list<TScriptValue> AParams);
  TScriptValue CallFunction(const std::string& AName, const std::vector<TVariant>& AParams);
  // Whether the compiled script defines a global function of that name
  // (runs the top level when it has not run yet).
  bool HasFunction(const std::string& AName);

  // Limits are read from the global settings when the object is built;
  // setting them here overrides that for this object.
  const TScriptLimits& GetLimits() const { return FLimits; }
  void SetLimits(const TScriptLimits& ALimits);

  // An identifier made of a text: letters (umlauts spelled out), digits and
  // underscores; empty when the text has no letter or digit.
  static std::string CreateScriptConstName(const std::string& AText);

private:
  void CheckNotRunning() const;

  std::string FScriptName;
  std::vector<std::string> FLines;
  bool FCompiled = false;
  std::string FErrorPos, FErrorMsg;
  int FErrorLine = 0, FErrorCol = 0;
  TScriptLimits FLimits;
  bool FLimitsSet = false;
  std::shared_ptr<const TScriptTypeLib> FTypeLib;
  std::unique_ptr<TScriptEngine> FEngine;
};

} // namespace Zavora
