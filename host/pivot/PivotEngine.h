#pragma once
// The pivot's calculation, free of widgets: a layout of fields in areas is laid over
// the rows of a source in one pass with hash maps. Group keys and values of the
// source are kept per field and interval, so a new layout reads no row again.
#include "core/base/DateTime.h"
#include "pivot/PivotTypes.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Zavora::Pivot {

struct TPivotSourceField {
  std::string Name;
  std::string Caption;
  TPivotFieldKind Kind = TPivotFieldKind::Number;
};

// The rows a pivot is laid over. Values are read once per field and interval.
class IPivotDataSource {
public:
  virtual ~IPivotDataSource() = default;
  virtual int GetRowCount() const = 0;
  virtual const std::vector<TPivotSourceField>& GetFields() const = 0;
  // Numbers, whole numbers, day numbers and reference ids.
  virtual double GetNumber(int ARow, int AField) const = 0;
  virtual std::string GetText(int ARow, int AField) const = 0;
  // The display text of the row's reference (asked once per distinct id).
  virtual std::string GetReferenceText(int ARow, int AField) const = 0;
};

struct TPivotField {
  std::string Name;      // unique within the layout
  std::string FieldName; // the source field
  std::string Caption;
  TPivotArea Area = TPivotArea::faFilter;
  int AreaIndex = 0;
  bool Visible = false;
  TPivotSortOrder SortOrder = TPivotSortOrder::soNone;
  TPivotGroupInterval GroupInterval = TPivotGroupInterval::giDefault;
  int GroupIntervalRange = 1;
  TPivotSummaryType SummaryType = TPivotSummaryType::stSum;
  TPivotSummaryVariation SummaryVariation = TPivotSummaryVariation::svNone;
  bool CreatedAutomatically = false;
  std::set<std::string> ExcludedValues; // the filter drop-down: group texts left out
};

struct TPivotTotals {
  bool RowTotals = false, RowGrandTotals = true, ColumnTotals = false, ColumnGrandTotals = true;
  bool operator==(const TPivotTotals&) const = default;
};

struct TPivotLayout {
  std::vector<TPivotField> Fields;
  TPivotTotals Totals;

  // The visible fields of an area in their order.
  std::vector<const TPivotField*> AreaFields(TPivotArea AArea) const;
  TPivotField* Find(const std::string& AName);
  const TPivotField* Find(const std::string& AName) const;
  std::string UniqueName(const std::string& ABase) const;
  // Puts the field visible into the area at the position (−1: at the end) and renumbers the area.
  void MoveField(const std::string& AName, TPivotArea AArea, int AIndex);
  // Hides the field (back to the filter area, out of sight).
  void HideField(const std::string& AName);
  // A new visible field bound to the same source field, in the filter area; its name.
  std::string DuplicateField(const std::string& AName);
  // One automatic, hidden field per source field but "id".
  static TPivotLayout FromSource(const std::vector<TPivotSourceField>& AFields);

private:
  void Renumber(TPivotArea AArea);
};

enum class TPivotHeaderKind : std::uint8_t { Value, Total, GrandTotal };

struct TPivotHeader {
  std::vector<std::string> Texts; // the group text of each level down to this header's
  TPivotHeaderKind Kind = TPivotHeaderKind::Value;
  int Node = 0;
  bool IsLeaf() const { return Kind == TPivotHeaderKind::Value; }
};

inline constexpr double PivotNoValue = std::numeric_limits<double>::quiet_NaN();
inline bool PivotHasValue(double AValue) { return AValue == AValue; }

struct TPivotResult {
  std::vector<TPivotHeader> Rows, Columns;
  std::vector<std::string> RowFieldCaptions, ColumnFieldCaptions, DataFieldCaptions;
  int RowLevels = 0, ColumnLevels = 0;
  // The summary of each data field: [row][column][data]; NaN where no row falls.
  std::vector<double> Values;
  // Per column and row the grand total of the first data field, whatever totals are shown.
  std::vector<double> ColumnGrandTotals, RowGrandTotals;

  int DataCount() const { return static_cast<int>(DataFieldCaptions.size()); }
  double Value(int ARow, int AColumn, int AData) const {
    return Values[(static_cast<size_t>(ARow) * Columns.size() + static_cast<size_t>(AColumn)) * static_cast<size_t>(DataCount()) +
                  static_cast<size_t>(AData)];
  }
};

class TPivotEngine {
public:
  TPivotEngine();
  ~TPivotEngine();

  // A new source forgets every value read from the old one. It must outlive its use.
  void SetSource(const IPivotDataSource* ASource);
  const IPivotDataSource* GetSource() const { return FSource; }
  // The day the age intervals count from (today by default).
  void SetToday(TDateTime AToday);

  TPivotResult Calculate(const TPivotLayout& ALayout);
  // The group texts of a field in its sort order (the filter drop-down).
  std::vector<std::string> GetFieldValues(const TPivotField& AField);

  // Rows read from the source so far (each field and interval once).
  std::int64_t GetSourceReads() const { return FSourceReads; }

  struct TGroupColumn;

private:
  const TGroupColumn& Grouped(const TPivotField& AField);
  const std::vector<double>& Numbers(int ASourceField);
  int SourceFieldIndex(const std::string& AName) const;

  const IPivotDataSource* FSource = nullptr;
  TDateTime FToday;
  std::map<std::string, std::unique_ptr<TGroupColumn>> FGroups;
  std::map<int, std::vector<double>> FNumbers;
  std::int64_t FSourceReads = 0;
};

} // namespace Zavora::Pivot
