#pragma once
#include "core/text/MacroProcessor.h"

#include <string>

namespace Zavora {

class TQXCustomRecordSet;

// Fills macros of a template with the values of one record. Templates only read
// fields of the record set: no expressions, no queries beyond the display text
// of a reference.
class TQXMacros {
public:
  // Every macro of the bracket kind that names a field of the record set ("field"
  // or "schema.field" with ASchemaName) gets the record's value as text: dates by
  // the macro's format, numbers by a format such as "0.00", references by their
  // display text when AUseDisplayText. Other macros stay as they are.
  static void ReplaceRecordSetMacros(Tools::Macroprocessor::TMacroProcessor& AProcessor, TQXCustomRecordSet& ARecordSet, int ARecNo,
                                     Tools::Macroprocessor::TMacroBracketKind AKind, const std::string& ASchemaName = {},
                                     bool AUseDisplayText = true);
  // One field's value as a macro shows it.
  static std::string FieldText(TQXCustomRecordSet& ARecordSet, int ARecNo, int AFieldIndex, const std::string& AFormat, bool AUseDisplayText);
};

} // namespace Zavora
