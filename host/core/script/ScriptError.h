#pragma once
#include "core/base/Exceptions.h"

#include <string>

namespace Zavora {

// An error of a user script: it does not compile, or it failed while it ran.
// Line is 0 when the error has no place in the script text.
class EScriptError : public EZAVException {
public:
  EScriptError(std::string AScriptName, int ALine, std::string AMessage)
      : EZAVException(Format(AScriptName, ALine, AMessage)), FScriptName(std::move(AScriptName)), FLine(ALine),
        FMessage(std::move(AMessage)) {}
  // An error outside any script text (registration, bad use of the engine).
  explicit EScriptError(std::string AMessage) : EScriptError(std::string(), 0, std::move(AMessage)) {}

  const std::string& GetScriptName() const { return FScriptName; }
  int GetLine() const { return FLine; }
  // The message without script name and line.
  const std::string& GetErrorMessage() const { return FMessage; }

private:
  static std::string Format(const std::string& AName, int ALine, const std::string& AMessage) {
    if (AName.empty()) return AMessage;
    if (ALine <= 0) return "script '" + AName + "': " + AMessage;
    return "script '" + AName + "', line " + std::to_string(ALine) + ": " + AMessage;
  }
  std::string FScriptName;
  int FLine;
  std::string FMessage;
};

// A script stopped because it used up its instruction budget or its memory.
class EScriptLimitError : public EScriptError {
public:
  using EScriptError::EScriptError;
};

} // namespace Zavora
