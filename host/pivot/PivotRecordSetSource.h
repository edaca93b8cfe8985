#pragma once
#include "pivot/PivotEngine.h"

namespace Zavora {
class TQXCustomRecordSet;
}

namespace Zavora::Pivot {

// A record set as the rows of a pivot: every field but the id and binary ones,
// captioned as the schema captions them, references shown by their display text.
class TQXRecordSetPivotSource : public IPivotDataSource {
public:
  // The record set must stay open and unchanged while the source is in use.
  explicit TQXRecordSetPivotSource(TQXCustomRecordSet& ARecordSet);

  int GetRowCount() const override;
  const std::vector<TPivotSourceField>& GetFields() const override { return FFields; }
  double GetNumber(int ARow, int AField) const override;
  std::string GetText(int ARow, int AField) const override;
  std::string GetReferenceText(int ARow, int AField) const override;

private:
  TQXCustomRecordSet& FRecordSet;
  std::vector<TPivotSourceField> FFields;
  std::vector<int> FIndexes; // record set field per source field
};

} // namespace Zavora::Pivot
