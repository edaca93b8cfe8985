#pragma once
#include "core/base/DateTime.h"

#include <string>
#include <vector>

namespace Zavora::Tools::Macroprocessor {

// Kinds of macro brackets: "%name%" and "[name]".
enum TMacroBracketKind : int { mbkPercent = 0, mbkSquare = 1 };

// One macro of a template. "[name:FORMAT]" gives a format: for dates "DATETIME|DATE"
// (either part may be empty), such as "[start:dd.MM.yyyy hh:mm|dd.MM.yyyy]".
struct TMacroPart {
  bool IsMacro = false;
  TMacroBracketKind Kind = mbkPercent;
  std::string Text;   // literal text, or the macro as written
  std::string Name;   // macro name without brackets and format
  std::string Format; // empty when none is given
  bool Replaced = false;
  std::string Value;
};

// A text template with macros. The template is parsed once; a copy carries the
// parsed parts, so a template used for many records is parsed only once.
// Macros that nobody replaces stay as written.
class TMacroProcessor {
public:
  TMacroProcessor() = default;
  explicit TMacroProcessor(const std::string& ATemplate);

  bool HasPercentMacros() const { return FHasPercent; }
  bool HasBracketMacros() const { return FHasSquare; }
  // A macro of that name (without case) occurs in square brackets.
  bool HasMacro(const std::string& AName) const;
  // Replaces every square-bracket macro of that name.
  void ReplaceMacro(const std::string& AName, const std::string& AValue);
  // Macros of the kind not replaced yet.
  bool HasMacroFields(TMacroBracketKind AKind) const;
  std::vector<TMacroPart>& GetParts() { return FParts; }
  // The format the template gives for a square-bracket macro; empty when none.
  std::string GetMacroFormat(const std::string& AName) const;
  std::string GetText() const;

private:
  std::vector<TMacroPart> FParts;
  bool FHasPercent = false, FHasSquare = false;
};

// The formats used when a template gives none.
inline constexpr const char* StandardDateFormat = "dd.MM.yyyy";
inline constexpr const char* StandardDateTimeFormat = "dd.MM.yyyy hh:mm";

// Formats a day number: yyyy yy MM M dd d hh h mm m ss s; text in single quotes is literal.
std::string FormatDateTimeText(const std::string& AFormat, TDateTime AValue);
// A date macro's value: midnight by the date part of AMacroFormat ("DATETIME|DATE"),
// any other time by its date-time part; standard formats where the template gives none.
std::string FormatDateMacro(const std::string& AMacroFormat, TDateTime AValue);

} // namespace Zavora::Tools::Macroprocessor
