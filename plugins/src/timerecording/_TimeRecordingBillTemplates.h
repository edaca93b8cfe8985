#pragma once
#include "core/text/MacroProcessor.h"

#include <string>

namespace Zavora {

class TQXCustomRecordSet;

// A text template of a booking type (titles and texts of billed positions), parsed
// once and filled per time record: "%field%" and "[field]" take the record's values,
// "[FROMTO]" its start and finish. Unknown macros stay as written.
class TBillTextTemplate {
public:
  TBillTextTemplate() = default;
  explicit TBillTextTemplate(const std::string& ATemplate);

  bool IsEmpty() const { return FTemplate.empty(); }
  // The filled text without leading and trailing blanks; a template without macros as it is.
  std::string Expand(TQXCustomRecordSet& ARecordSet, int ARecNo) const;

private:
  std::string FTemplate;
  bool FHasMacros = false;
  Tools::Macroprocessor::TMacroProcessor FParsed;
};

// The record's start, and " - " and its finish when it has one; each by the format the
// template gives for "[start]" or "[finish]" (date and time, or date at midnight).
std::string FromToText(const Tools::Macroprocessor::TMacroProcessor& AProcessor, TQXCustomRecordSet& ARecordSet, int ARecNo);

} // namespace Zavora
