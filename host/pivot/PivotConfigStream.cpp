/*
 * Stores a pivot configuration as a versioned byte stream, reads it back, and converts between
 * configurations and layouts. TWriter appends little-endian 32-bit integers, length-prefixed
 * strings and one-byte booleans. TReader consumes the same encodings, with bounds checks that
 * throw EPivotConfigError. Saving and loading must handle items in the same order and gate them on
 * the same version thresholds: limits from versions 2 and 3, the sort flag from 4, summary types
 * from 5, totals from 6. Loading builds a copy, so a failure leaves the caller's configuration
 * untouched.
 */
#include "pivot/PivotConfigStream.h"

#include "pivot/PivotTexts.h"

#include <cstring>

namespace Zavora::Pivot {

namespace {
// Built with an explicit length of 8 so that every byte, zero bytes included, is kept. It is
// written through String, so it carries a length prefix like any text.
const std::string Magic("\0ZAVPVC\1", 8);
constexpr std::uint32_t MaxText = 1u << 20;   // a caption or title longer than this is damage
constexpr std::int32_t MaxFields = 10000;

// Values as the host's stream helper writes them: integers as 4 bytes little-endian,
// texts as their byte length and UTF-8 bytes, booleans as one byte.
class TWriter {
public:
  void Integer(std::int32_t AValue) {
    // The unsigned cast makes the shifts well defined for negative values; -1 is written as four
    // 0xFF bytes.
    const auto U = static_cast<std::uint32_t>(AValue);
    for (int I = 0; I < 4; ++I) FData.push_back(static_cast<std::uint8_t>(U >> (8 * I)));
  }
  void String(const std::string& AValue) {
    // The prefix is the byte length, not a character count.
    Integer(static_cast<std::int32_t>(AValue.size()));
    FData.insert(FData.end(), AValue.begin(), AValue.end());
  }
  void Boolean(bool AValue) { FData.push_back(AValue ? 1 : 0); }
  std::vector<std::uint8_t> FData;
};

class TReader {
public:
  explicit TReader(const std::vector<std::uint8_t>& AData) : FData(AData) {}
  std::int32_t Integer() {
    Need(4);
    std::uint32_t U = 0;
    for (int I = 0; I < 4; ++I) U |= static_cast<std::uint32_t>(FData[FPos++]) << (8 * I);
    return static_cast<std::int32_t>(U);
  }
  std::string String() {
    const std::int32_t N = Integer();
    // The length is checked before Need and before allocating, so a damaged prefix cannot request
    // a huge string.
    if (N < 0 || static_cast<std::uint32_t>(N) > MaxText) Damaged();
    Need(static_cast<size_t>(N));
    std::string S(reinterpret_cast<const char*>(FData.data() + FPos), static_cast<size_t>(N));
    FPos += static_cast<size_t>(N);
    return S;
  }
  bool Boolean() {
    Need(1);
    const auto B = FData[FPos++];
    // Any byte other than 0 or 1 is treated as damage.
    if (B > 1) Damaged();
    return B != 0;
  }
  std::int32_t Enum(std::int32_t ACount) {
    const std::int32_t V = Integer();
    // Only 0 to ACount - 1 is accepted, so an enum field never receives an out-of-range value.
    if (V < 0 || V >= ACount) Damaged();
    return V;
  }
  [[noreturn]] static void Damaged() { throw EPivotConfigError(PivotText("IDS_CFGDAMAGED")); }

private:
  void Need(size_t ABytes) const {
    // Need runs before every advance, so FPos never passes the size and the subtraction cannot
    // wrap.
    if (FData.size() - FPos < ABytes) Damaged();
  }
  // The reader holds a reference, so it must not outlive the byte vector it was given.
  const std::vector<std::uint8_t>& FData;
  size_t FPos = 0;
};
} // namespace

std::vector<std::uint8_t> SavePivotConfigVersion(const TPivotConfig& AConfig, std::int32_t AVersion) {
  TWriter W;
  W.String(Magic);
  W.Integer(AVersion);
  W.Integer(static_cast<std::int32_t>(AConfig.Fields.size()));
  for (const auto& F : AConfig.Fields) {
    W.String(F.FieldName);
    W.String(F.Caption);
    W.Integer(static_cast<std::int32_t>(F.Area));
    W.Integer(F.AreaIndex);
    W.Integer(static_cast<std::int32_t>(F.SortOrder));
    W.Integer(static_cast<std::int32_t>(F.GroupInterval));
    W.Integer(F.GroupIntervalRange);
    if (AVersion > 4) W.Integer(static_cast<std::int32_t>(F.SummaryType));
  }
  const auto& C = AConfig.Chart;
  W.String(C.DiagramID);
  for (auto V : {C.LegendAlignment, C.LegendBorder, C.LegendKeyBorder, C.LegendOrientation, C.LegendPosition, C.TitleAlignment, C.TitlePosition})
    W.Integer(V);
  W.String(C.TitleText);
  W.Integer(C.ToolboxBorder);
  W.Integer(C.ToolboxPosition);
  if (AVersion > 1) W.Integer(AConfig.LimitSerieCount);
  if (AVersion > 2) W.Integer(AConfig.LimitValuesCount);
  if (AVersion > 3) W.Boolean(AConfig.SortByFirstSeries);
  if (AVersion > 5) {
    const auto& T = AConfig.Totals;
    for (bool B : {T.RowTotals, T.RowGrandTotals, T.ColumnTotals, T.ColumnGrandTotals}) W.Boolean(B);
  }
  return std::move(W.FData);
}

std::vector<std::uint8_t> SavePivotConfig(const TPivotConfig& AConfig) { return SavePivotConfigVersion(AConfig, PivotConfigVersion); }

TPivotConfig LoadPivotConfig(const std::vector<std::uint8_t>& AData, const TPivotConfig& ACurrent) {
  TReader R(AData);
  // A stream too short to hold the magic is not ours either.
  std::string M;
  // Any failure while reading the magic becomes the wrong-format error rather than the damage
  // error. This covers a stream too short for a length prefix as well as a bad length.
  try {
    M = R.String();
  } catch (const EPivotConfigError&) {
    M.clear();
  }
  if (M != Magic) throw EPivotConfigError(PivotText("IDS_CFGWRONG"));
  const std::int32_t Version = R.Integer();
  if (Version < 1) TReader::Damaged();
  if (Version > PivotConfigVersion) throw EPivotConfigError(PivotText("IDS_CFGNEWER"));
  // Starting from ACurrent leaves every setting an older stream lacks at its current value. Fields
  // are cleared because every version lists them in full.
  TPivotConfig C = ACurrent;
  C.Fields.clear();
  const std::int32_t N = R.Integer();
  if (N < 0 || N > MaxFields) TReader::Damaged();
  for (std::int32_t I = 0; I < N; ++I) {
    TPivotField F;
    F.FieldName = R.String();
    F.Caption = R.String();
    F.Area = static_cast<TPivotArea>(R.Enum(4));
    F.AreaIndex = R.Integer();
    F.SortOrder = static_cast<TPivotSortOrder>(R.Enum(3));
    F.GroupInterval = static_cast<TPivotGroupInterval>(R.Enum(PivotGroupIntervalCount));
    F.GroupIntervalRange = R.Integer();
    if (Version > 4) F.SummaryType = static_cast<TPivotSummaryType>(R.Enum(PivotSummaryTypeCount));
    // Loaded fields are always visible. Fields from streams before version 5 keep the default
    // summary type.
    F.Visible = true;
    C.Fields.push_back(std::move(F));
  }
  auto& Ch = C.Chart;
  Ch.DiagramID = R.String();
  for (auto* V : {&Ch.LegendAlignment, &Ch.LegendBorder, &Ch.LegendKeyBorder, &Ch.LegendOrientation, &Ch.LegendPosition, &Ch.TitleAlignment,
                  &Ch.TitlePosition})
    *V = R.Integer();
  Ch.TitleText = R.String();
  Ch.ToolboxBorder = R.Integer();
  Ch.ToolboxPosition = R.Integer();
  if (Version > 1) C.LimitSerieCount = R.Integer();
  if (Version > 2) C.LimitValuesCount = R.Integer();
  if (Version > 3) C.SortByFirstSeries = R.Boolean();
  if (Version > 5) {
    auto& T = C.Totals;
    for (bool* B : {&T.RowTotals, &T.RowGrandTotals, &T.ColumnTotals, &T.ColumnGrandTotals}) *B = R.Boolean();
  }
  // Negative limits are rejected only after the whole stream has been read.
  if (C.LimitSerieCount < 0 || C.LimitValuesCount < 0) TReader::Damaged();
  return C;
}

// Collects visible fields area by area in the order column, row, filter, data, each area ordered
// by AreaIndex. Every member of each field is copied.
TPivotConfig ConfigFromLayout(const TPivotLayout& ALayout) {
  TPivotConfig C;
  for (auto Area : {TPivotArea::faColumn, TPivotArea::faRow, TPivotArea::faFilter, TPivotArea::faData})
    for (const auto* F : ALayout.AreaFields(Area)) C.Fields.push_back(*F);
  C.Totals = ALayout.Totals;
  return C;
}

void ApplyConfigToLayout(const TPivotConfig& AConfig, TPivotLayout& ALayout) {
  std::vector<TPivotField> Kept;
  for (auto& F : ALayout.Fields) {
    // Fields the user added are dropped. Automatic ones are kept but parked hidden in the filter
    // area, with sort, position and excluded values reset.
    if (!F.CreatedAutomatically) continue;
    F.Area = TPivotArea::faFilter;
    F.Visible = false;
    F.SortOrder = TPivotSortOrder::soNone;
    F.AreaIndex = 0;
    F.ExcludedValues.clear();
    Kept.push_back(std::move(F));
  }
  ALayout.Fields = std::move(Kept);
  for (const auto& S : AConfig.Fields) {
    TPivotField F = S;
    // Names are made unique against the fields already present. A stored field on source field
    // Amount becomes fldAmount1 when the automatic fldAmount is still there.
    F.Name = ALayout.UniqueName(S.FieldName);
    F.Visible = true;
    F.CreatedAutomatically = false;
    F.ExcludedValues.clear();
    ALayout.Fields.push_back(std::move(F));
  }
  ALayout.Totals = AConfig.Totals;
}

} // namespace Zavora::Pivot
