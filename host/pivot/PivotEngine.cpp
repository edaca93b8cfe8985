/*
 * Computes pivot tables from a data source according to a layout. TPivotLayout orders, moves and
 * hides fields by area and position. The engine maps each source row to a group number per field,
 * caching groupings by field, interval and range, and numeric columns by source field. SetSource
 * clears both caches; SetToday clears the groupings. Calculate sends each unfiltered row once to a
 * leaf cell keyed by a row-tree node and a column-tree node, merges leaf accumulators into every
 * ancestor pair for totals, walks the trees into sorted headers, and fills Values with summaries
 * and variations.
 */
#include "pivot/PivotEngine.h"

#include "core/base/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_map>

namespace Zavora::Pivot {

// ---- layout ----

std::vector<const TPivotField*> TPivotLayout::AreaFields(TPivotArea AArea) const {
  // Returns pointers into Fields, so they go stale when Fields reallocates. The stable sort keeps
  // list order among equal AreaIndex values.
  std::vector<const TPivotField*> R;
  for (const auto& F : Fields)
    if (F.Visible && F.Area == AArea) R.push_back(&F);
  std::stable_sort(R.begin(), R.end(), [](const TPivotField* A, const TPivotField* B) { return A->AreaIndex < B->AreaIndex; });
  return R;
}

TPivotField* TPivotLayout::Find(const std::string& AName) {
  for (auto& F : Fields)
    if (F.Name == AName) return &F;
  return nullptr;
}

// The const overload reuses the mutable search, which only reads.
const TPivotField* TPivotLayout::Find(const std::string& AName) const { return const_cast<TPivotLayout*>(this)->Find(AName); }

// Example: base Amount with fldAmount and fldAmount1 taken yields fldAmount2.
std::string TPivotLayout::UniqueName(const std::string& ABase) const {
  std::string Name = "fld" + ABase;
  for (int I = 1; Find(Name); ++I) Name = "fld" + ABase + std::to_string(I);
  return Name;
}

void TPivotLayout::Renumber(TPivotArea AArea) {
  int I = 0;
  // Closes gaps so that the visible fields of the area are numbered 0, 1, 2 in their current
  // order.
  for (const auto* F : AreaFields(AArea)) const_cast<TPivotField*>(F)->AreaIndex = I++;
}

// Example: row fields A0 B1 C2, and C is moved to row position 0. C is hidden, the row area
// renumbers to A0 B1, both shift to A1 B2, and C takes 0. An index below 0 or past the end
// appends.
void TPivotLayout::MoveField(const std::string& AName, TPivotArea AArea, int AIndex) {
  auto* F = Find(AName);
  if (!F) throw EZAVException("pivot field '" + AName + "' not found");
  const TPivotArea Old = F->Area;
  F->Visible = false; // out of both lists while the others are renumbered
  Renumber(Old);
  auto Others = AreaFields(AArea);
  if (AIndex < 0 || AIndex > static_cast<int>(Others.size())) AIndex = static_cast<int>(Others.size());
  for (const auto* O : Others)
    if (O->AreaIndex >= AIndex) ++const_cast<TPivotField*>(O)->AreaIndex;
  F->Area = AArea;
  F->AreaIndex = AIndex;
  F->Visible = true;
}

void TPivotLayout::HideField(const std::string& AName) {
  auto* F = Find(AName);
  // Unlike MoveField, this ignores an unknown name instead of throwing.
  if (!F) return;
  const TPivotArea Old = F->Area;
  F->Visible = false;
  F->Area = TPivotArea::faFilter;
  Renumber(Old);
}

std::string TPivotLayout::DuplicateField(const std::string& AName) {
  const auto* F = Find(AName);
  if (!F) throw EZAVException("pivot field '" + AName + "' not found");
  // Only the source field and the caption are copied, so sort, grouping, summary and exclusions
  // start at their defaults. The copy is appended, visible, to the end of the filter area.
  TPivotField Copy;
  Copy.FieldName = F->FieldName;
  Copy.Caption = F->Caption;
  Copy.Name = UniqueName(F->FieldName);
  Copy.Area = TPivotArea::faFilter;
  Copy.AreaIndex = static_cast<int>(AreaFields(TPivotArea::faFilter).size());
  Copy.Visible = true;
  Fields.push_back(std::move(Copy));
  return Fields.back().Name;
}

TPivotLayout TPivotLayout::FromSource(const std::vector<TPivotSourceField>& AFields) {
  TPivotLayout L;
  for (const auto& S : AFields) {
    // A source field named id is never offered. A missing caption falls back to the name.
    if (S.Name == "id") continue;
    TPivotField F;
    F.FieldName = S.Name;
    F.Caption = S.Caption.empty() ? S.Name : S.Caption;
    F.Name = L.UniqueName(S.Name);
    F.CreatedAutomatically = true;
    L.Fields.push_back(std::move(F));
  }
  return L;
}

// ---- grouping ----

struct TPivotEngine::TGroupColumn {
  // Text is the shown and filter text, and Sort is the numeric key. ByText selects
  // case-insensitive text ordering instead of Sort.
  struct TGroup {
    std::string Text;
    double Sort = 0;
    bool ByText = false;
  };
  // Each entry indexes Groups. Groups are numbered in order of first appearance, not in sort
  // order.
  std::vector<std::uint32_t> RowGroup; // per source row
  std::vector<TGroup> Groups;
};

namespace {

std::string FormatNumber(double AValue) {
  char Buf[64];
  // Whole values below 1e15 in magnitude print without decimals, others with two: 3 gives "3" and
  // 2.5 gives "2.50".
  if (std::floor(AValue) == AValue && std::fabs(AValue) < 1e15) std::snprintf(Buf, sizeof(Buf), "%.0f", AValue);
  else std::snprintf(Buf, sizeof(Buf), "%.2f", AValue);
  return Buf;
}

std::string TwoDigits(int AValue) {
  char Buf[16];
  std::snprintf(Buf, sizeof(Buf), "%02d", AValue);
  return Buf;
}

int IsoWeek(double ADay) {
  // Shifts the day by 4 minus its DayOfTheWeek, then counts whole weeks from 1 January of the
  // shifted day's year, starting at 1. Because the shifted day's year is used, days near a year
  // boundary can fall into the neighbouring year's weeks.
  const double Thursday = ADay - DayOfTheWeek(ADay) + 4;
  int Y, M, D;
  DecodeDate(Thursday, Y, M, D);
  return static_cast<int>((Thursday - EncodeDate(Y, 1, 1)) / 7) + 1;
}

// A date's group for an interval: its key and text (sorted by the key).
std::pair<std::int64_t, std::string> DateGroup(double AValue, TPivotGroupInterval AInterval, int ARange, double AToday) {
  // An empty date gets the smallest key and an empty text, so its group sorts first by Sort.
  if (IsEmptyDate(AValue)) return {std::numeric_limits<std::int64_t>::min(), ""};
  const double Day = std::floor(AValue);
  int Y, M, D;
  DecodeDate(Day, Y, M, D);
  auto Age = [&](double AUnits) {
    const auto A = static_cast<std::int64_t>(std::floor(AUnits));
    // Floors the age to a multiple of ARange, rounding toward negative infinity. A = 7 with range
    // 5 gives 5, A = -3 gives -5, and range 1 keeps A.
    const std::int64_t G = ARange > 1 ? (A >= 0 ? A / ARange : -((-A + ARange - 1) / ARange)) * ARange : A;
    return std::pair{G, std::to_string(G)};
  };
  switch (AInterval) {
    case TPivotGroupInterval::giDate: return {static_cast<std::int64_t>(Day), FormatDate(Day)};
    case TPivotGroupInterval::giDateDay: return {D, std::to_string(D)};
    case TPivotGroupInterval::giDateDayOfWeek: {
      const int W = DayOfTheWeek(Day);
      return {W, std::to_string(W)};
    }
    case TPivotGroupInterval::giDateDayOfYear: {
      const int N = static_cast<int>(Day - EncodeDate(Y, 1, 1)) + 1;
      return {N, std::to_string(N)};
    }
    case TPivotGroupInterval::giDateWeekOfMonth: {
      // Adds DayOfTheWeek of the month's first day minus 1 to the zero-based day and counts full
      // sevens from 1. If that offset is 2, day 6 gives (5 + 2) / 7 + 1 = 2.
      const int N = (D - 1 + DayOfTheWeek(EncodeDate(Y, M, 1)) - 1) / 7 + 1;
      return {N, std::to_string(N)};
    }
    case TPivotGroupInterval::giDateWeekOfYear: {
      const int N = IsoWeek(Day);
      return {N, std::to_string(N)};
    }
    case TPivotGroupInterval::giDateMonth: return {M, TwoDigits(M)};
    case TPivotGroupInterval::giDateQuarter: return {(M - 1) / 3 + 1, "Q" + std::to_string((M - 1) / 3 + 1)};
    case TPivotGroupInterval::giDateYear: return {Y, std::to_string(Y)};
    // Age intervals divide the days before AToday by an average unit length: 365.25 days a year,
    // and a twelfth of that a month.
    case TPivotGroupInterval::giYearAge: return Age((AToday - Day) / 365.25);
    case TPivotGroupInterval::giMonthAge: return Age((AToday - Day) / 30.4375);
    case TPivotGroupInterval::giWeekAge: return Age((AToday - Day) / 7);
    case TPivotGroupInterval::giDayAge: return Age(AToday - Day);
    default: break;
  }
  // The exact interval keys on the double's bit pattern, so distinct date-times never share a
  // group. The text omits the time when there is none.
  std::int64_t Bits;
  std::memcpy(&Bits, &AValue, sizeof Bits);
  return {Bits, AValue == Day ? FormatDate(AValue) : FormatDateTime(AValue)};
}

// The first ACount characters (code points), upper-cased where ASCII.
std::string Leading(const std::string& AText, int ACount) {
  // Counts code points by skipping UTF-8 continuation bytes. An ACount below 1 is taken as 1, and
  // only ASCII letters are upper-cased.
  size_t End = 0;
  for (int N = 0; End < AText.size() && N < std::max(1, ACount); ++N) {
    ++End;
    while (End < AText.size() && (static_cast<unsigned char>(AText[End]) & 0xC0) == 0x80) ++End;
  }
  std::string R = AText.substr(0, End);
  for (auto& C : R)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return R;
}

int CompareNoCase(const std::string& A, const std::string& B) {
  const size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    auto CA = static_cast<unsigned char>(A[I]), CB = static_cast<unsigned char>(B[I]);
    if (CA >= 'A' && CA <= 'Z') CA = static_cast<unsigned char>(CA + 32);
    if (CB >= 'A' && CB <= 'Z') CB = static_cast<unsigned char>(CB + 32);
    if (CA != CB) return CA < CB ? -1 : 1;
  }
  if (A.size() != B.size()) return A.size() < B.size() ? -1 : 1;
  // Ties under case folding fall back to the exact byte comparison, so "A" and "a" remain distinct
  // and keep a fixed order.
  return A.compare(B);
}

bool GroupLess(const TPivotEngine::TGroupColumn::TGroup& A, const TPivotEngine::TGroupColumn::TGroup& B) {
  // If either side is sorted by text, empty texts come first and the rest follow case-insensitive
  // order. Otherwise the numeric Sort keys decide.
  if (A.ByText || B.ByText) {
    if (A.Text.empty() != B.Text.empty()) return A.Text.empty();
    return CompareNoCase(A.Text, B.Text) < 0;
  }
  return A.Sort < B.Sort;
}

// Interns keys into group numbers; the last key is remembered, as neighbouring rows often share it.
template <class TKey>
class TInterner {
public:
  template <class TMake>
  std::uint32_t Get(const TKey& AKey, TMake&& AMake, std::vector<TPivotEngine::TGroupColumn::TGroup>& AGroups) {
    // AMake runs only for a key not yet seen; it appends a new group, whose index becomes the
    // key's number.
    if (FHasLast && AKey == FLastKey) return FLast;
    auto It = FMap.find(AKey);
    std::uint32_t G;
    if (It != FMap.end()) G = It->second;
    else {
      G = static_cast<std::uint32_t>(AGroups.size());
      AGroups.push_back(AMake());
      FMap.emplace(AKey, G);
    }
    FHasLast = true;
    FLastKey = AKey;
    FLast = G;
    return G;
  }

private:
  std::unordered_map<TKey, std::uint32_t> FMap;
  bool FHasLast = false;
  TKey FLastKey{};
  std::uint32_t FLast = 0;
};

// ---- summaries ----

struct TAcc {
  // Count, sum and extremes are kept for every value. Mean and M2, the running sum of squared
  // deviations, are kept only when AVariance is set; otherwise both stay 0, and Merge keeps them
  // 0.
  double Count = 0, Sum = 0, Min = 0, Max = 0, Mean = 0, M2 = 0;
  void Add(double V, bool AVariance) {
    if (Count == 0) Min = Max = V;
    else {
      Min = std::min(Min, V);
      Max = std::max(Max, V);
    }
    Count += 1;
    Sum += V;
    if (AVariance) {
      const double Delta = V - Mean;
      Mean += Delta / Count;
      M2 += Delta * (V - Mean);
    }
  }
  void Merge(const TAcc& O) {
    if (O.Count == 0) return;
    if (Count == 0) {
      *this = O;
      return;
    }
    // Combines two partial variances. {1, 3} (mean 2, M2 2) merged with {5} (mean 5, M2 0) gives
    // Delta 3, M2 = 2 + 9 × 2 × 1 / 3 = 8 and mean 3, the same as for {1, 3, 5} directly.
    const double N = Count + O.Count, Delta = O.Mean - Mean;
    M2 += O.M2 + Delta * Delta * Count * O.Count / N;
    Mean += Delta * O.Count / N;
    Min = std::min(Min, O.Min);
    Max = std::max(Max, O.Max);
    Count = N;
    Sum += O.Sum;
  }
};

// Takes a copy so that it can partition it. For an even count, the lower middle is the largest of
// the first half: {4, 1, 3, 2} gives H 2, upper 3, lower 2 and median 2.5.
double Median(std::vector<double> AValues) {
  if (AValues.empty()) return PivotNoValue;
  const size_t H = AValues.size() / 2;
  std::nth_element(AValues.begin(), AValues.begin() + static_cast<std::ptrdiff_t>(H), AValues.end());
  const double Upper = AValues[H];
  if (AValues.size() % 2) return Upper;
  return (*std::max_element(AValues.begin(), AValues.begin() + static_cast<std::ptrdiff_t>(H)) + Upper) / 2;
}

double Summary(const TAcc& A, TPivotSummaryType AType, const std::vector<double>* AValues) {
  // No rows means no value. Sample deviation and variance also need two values, and the median
  // needs the kept values.
  if (A.Count == 0) return PivotNoValue;
  switch (AType) {
    case TPivotSummaryType::stCount: return A.Count;
    case TPivotSummaryType::stMin: return A.Min;
    case TPivotSummaryType::stMax: return A.Max;
    case TPivotSummaryType::stAverage: return A.Sum / A.Count;
    case TPivotSummaryType::stStdDev: return A.Count > 1 ? std::sqrt(A.M2 / (A.Count - 1)) : PivotNoValue;
    case TPivotSummaryType::stStdDevP: return std::sqrt(A.M2 / A.Count);
    case TPivotSummaryType::stVariance: return A.Count > 1 ? A.M2 / (A.Count - 1) : PivotNoValue;
    case TPivotSummaryType::stVarianceP: return A.M2 / A.Count;
    case TPivotSummaryType::stMedian: return AValues ? Median(*AValues) : PivotNoValue;
    // Sum and any type not listed fall back to the plain sum.
    default: return A.Sum;
  }
}

bool NeedsVariance(TPivotSummaryType T) {
  return T == TPivotSummaryType::stStdDev || T == TPivotSummaryType::stStdDevP || T == TPivotSummaryType::stVariance ||
         T == TPivotSummaryType::stVarianceP;
}

// A tree of header groups: node 0 is the grand total, each level one field.
struct TTree {
  struct TNode {
    int Parent = -1, Level = -1;
    std::uint32_t Group = 0;
    std::vector<int> Children;
  };
  // Node 0 is the root, with Level -1. Children are created on demand, in order of first
  // appearance.
  std::vector<TNode> Nodes{TNode{}};
  std::vector<std::unordered_map<std::uint64_t, int>> Maps; // per level: parent and group to node
  std::vector<std::vector<int>> Dense;                     // per level: parent × groups + group, when small
  std::vector<size_t> GroupCounts;

  void Init(const std::vector<size_t>& AGroupCounts) {
    GroupCounts = AGroupCounts;
    Maps.assign(AGroupCounts.size(), {});
    Dense.assign(AGroupCounts.size(), {});
  }
  int Child(int AParent, int ALevel, std::uint32_t AGroup) {
    const auto L = static_cast<size_t>(ALevel);
    auto Make = [&] {
      Nodes.push_back(TNode{AParent, ALevel, AGroup, {}});
      const int N = static_cast<int>(Nodes.size()) - 1;
      Nodes[static_cast<size_t>(AParent)].Children.push_back(N);
      return N;
    };
    // Parents of level L are numbered below the node count; a dense table while it stays small.
    const size_t Slot = static_cast<size_t>(AParent) * GroupCounts[L] + AGroup;
    // Slot is unique within a level because AGroup is below GroupCounts[L]; with 12 groups, parent
    // 5 and group 3 give 63. Tables grow by doubling and are filled with -1 for absent children,
    // up to 2^20 slots. Larger slots go to the hash map.
    if (Slot < (1u << 20)) {
      auto& D = Dense[L];
      if (Slot >= D.size()) D.resize(std::max(Slot + 1, D.size() * 2), -1);
      int& N = D[Slot];
      if (N < 0) N = Make();
      return N;
    }
    // The parent goes in the high 32 bits and the group in the low ones.
    const std::uint64_t Key = (static_cast<std::uint64_t>(AParent) << 32) | AGroup;
    auto It = Maps[L].find(Key);
    if (It != Maps[L].end()) return It->second;
    const int N = Make();
    Maps[L].emplace(Key, N);
    return N;
  }
  std::vector<int> Chain(int ANode) const {
    std::vector<int> R;
    // The node comes first, then each ancestor up to the root.
    for (int N = ANode; N >= 0; N = Nodes[static_cast<size_t>(N)].Parent) R.push_back(N);
    return R;
  }
};

} // namespace

// ---- engine ----

TPivotEngine::TPivotEngine() : FToday(TClock::Today()) {}
TPivotEngine::~TPivotEngine() = default;

// Cached groups and numbers belong to the old source, so both are dropped. Only the pointer is
// stored, so the source must outlive its use here.
void TPivotEngine::SetSource(const IPivotDataSource* ASource) {
  FSource = ASource;
  FGroups.clear();
  FNumbers.clear();
}

// Only the groupings depend on today, through the age intervals, so numbers stay cached.
void TPivotEngine::SetToday(TDateTime AToday) {
  FToday = DateOf(AToday);
  FGroups.clear();
}

int TPivotEngine::SourceFieldIndex(const std::string& AName) const {
  if (!FSource) return -1;
  const auto& F = FSource->GetFields();
  for (size_t I = 0; I < F.size(); ++I)
    if (F[I].Name == AName) return static_cast<int>(I);
  return -1;
}

// Reads a whole source column once. References stay valid across later insertions because
// unordered_map is node-based; Calculate relies on this when it keeps pointers.
const std::vector<double>& TPivotEngine::Numbers(int ASourceField) {
  auto It = FNumbers.find(ASourceField);
  if (It != FNumbers.end()) return It->second;
  std::vector<double> V(static_cast<size_t>(FSource->GetRowCount()));
  for (size_t R = 0; R < V.size(); ++R) V[R] = FSource->GetNumber(static_cast<int>(R), ASourceField);
  FSourceReads += static_cast<std::int64_t>(V.size());
  return FNumbers.emplace(ASourceField, std::move(V)).first->second;
}

const TPivotEngine::TGroupColumn& TPivotEngine::Grouped(const TPivotField& AField) {
  const int SF = SourceFieldIndex(AField.FieldName);
  if (SF < 0) throw EZAVException("pivot field '" + AField.Name + "': the data has no field '" + AField.FieldName + "'");
  const auto& Def = FSource->GetFields()[static_cast<size_t>(SF)];
  auto Interval = AField.GroupInterval;
  if (!IsGroupIntervalOffered(Def.Kind, Interval)) Interval = TPivotGroupInterval::giDefault;
  const int Range = std::max(1, AField.GroupIntervalRange);
  // Intervals that the field kind does not offer fall back to the default before the key is
  // formed, so equivalent settings share one cached grouping.
  const std::string Key = AField.FieldName + "|" + std::to_string(static_cast<int>(Interval)) + "|" + std::to_string(Range);
  if (auto It = FGroups.find(Key); It != FGroups.end()) return *It->second;

  auto Col = std::make_unique<TGroupColumn>();
  const size_t N = static_cast<size_t>(FSource->GetRowCount());
  Col->RowGroup.resize(N);
  auto& Groups = Col->Groups;
  switch (Def.Kind) {
    case TPivotFieldKind::Text: {
      TInterner<std::string> I;
      for (size_t R = 0; R < N; ++R) {
        std::string T = FSource->GetText(static_cast<int>(R), SF);
        // The alphabetical interval groups by the first Range code points, upper-cased.
        if (Interval == TPivotGroupInterval::giAlphabetical) T = Leading(T, Range);
        Col->RowGroup[R] = I.Get(T, [&] { return TGroupColumn::TGroup{T, 0, true}; }, Groups);
      }
      FSourceReads += static_cast<std::int64_t>(N);
      break;
    }
    case TPivotFieldKind::Reference: {
      const auto& V = Numbers(SF);
      TInterner<std::int64_t> I;
      for (size_t R = 0; R < N; ++R) {
        auto Id = static_cast<std::int64_t>(V[R]);
        // Integer division truncates toward zero: id 17 with range 5 gives 15.
        if (Interval == TPivotGroupInterval::giNumeric) Id = Id / Range * Range;
        Col->RowGroup[R] = I.Get(Id, [&] {
          // Ids below 1 get an empty text, which sorts first. Otherwise the text comes from the
          // row where the id first appears.
          return TGroupColumn::TGroup{Id < 1 ? std::string() : FSource->GetReferenceText(static_cast<int>(R), SF), static_cast<double>(Id), true};
        }, Groups);
      }
      break;
    }
    case TPivotFieldKind::Date: {
      const auto& V = Numbers(SF);
      TInterner<std::int64_t> I;
      double LastDay = std::numeric_limits<double>::quiet_NaN();
      std::uint32_t LastGroup = 0;
      for (size_t R = 0; R < N; ++R) {
        // Rows of one day share every date group but the exact one.
        if (Interval != TPivotGroupInterval::giDefault && std::floor(V[R]) == LastDay) {
          // Only consecutive rows of one day take this shortcut. The NaN stored after an empty
          // date never compares equal, so the next row is grouped afresh.
          Col->RowGroup[R] = LastGroup;
          continue;
        }
        auto [K, T] = DateGroup(V[R], Interval, Range, FToday);
        Col->RowGroup[R] = LastGroup = I.Get(K, [&] { return TGroupColumn::TGroup{T, static_cast<double>(K), false}; }, Groups);
        LastDay = IsEmptyDate(V[R]) ? std::numeric_limits<double>::quiet_NaN() : std::floor(V[R]);
      }
      break;
    }
    case TPivotFieldKind::Number:
    case TPivotFieldKind::Integer: {
      const auto& V = Numbers(SF);
      TInterner<std::int64_t> I;
      for (size_t R = 0; R < N; ++R) {
        double X = V[R];
        // Floors to a multiple of the range: 17.5 with range 5 gives 15, and -2 gives -5.
        if (Interval == TPivotGroupInterval::giNumeric) X = std::floor(X / Range) * Range;
        std::int64_t Bits;
        std::memcpy(&Bits, &X, sizeof Bits);
        Col->RowGroup[R] = I.Get(Bits, [&] { return TGroupColumn::TGroup{FormatNumber(X), X, false}; }, Groups);
      }
      break;
    }
  }
  return *FGroups.emplace(Key, std::move(Col)).first->second;
}

std::vector<std::string> TPivotEngine::GetFieldValues(const TPivotField& AField) {
  if (!FSource) return {};
  const auto& G = Grouped(AField);
  std::vector<size_t> Order(G.Groups.size());
  for (size_t I = 0; I < Order.size(); ++I) Order[I] = I;
  // Adjacent equal texts are listed once, since different keys can share a text, such as two ids
  // with one reference text.
  std::stable_sort(Order.begin(), Order.end(), [&](size_t A, size_t B) { return GroupLess(G.Groups[A], G.Groups[B]); });
  std::vector<std::string> R;
  for (size_t I : Order)
    if (R.empty() || R.back() != G.Groups[I].Text) R.push_back(G.Groups[I].Text);
  return R;
}

TPivotResult TPivotEngine::Calculate(const TPivotLayout& ALayout) {
  TPivotResult Result;
  // AreaFields supplies only visible fields, ordered by position, so each tree level corresponds
  // to one field in that order.
  const auto RowFields = ALayout.AreaFields(TPivotArea::faRow);
  const auto ColFields = ALayout.AreaFields(TPivotArea::faColumn);
  const auto DataFields = ALayout.AreaFields(TPivotArea::faData);
  for (const auto* F : RowFields) Result.RowFieldCaptions.push_back(F->Caption);
  for (const auto* F : ColFields) Result.ColumnFieldCaptions.push_back(F->Caption);
  for (const auto* F : DataFields) Result.DataFieldCaptions.push_back(F->Caption);
  Result.RowLevels = static_cast<int>(RowFields.size());
  Result.ColumnLevels = static_cast<int>(ColFields.size());
  const size_t D = DataFields.size();
  const size_t RowCount = FSource ? static_cast<size_t>(FSource->GetRowCount()) : 0;

  // Group columns of the axes and every filtered field, and the values of the data fields.
  std::vector<const TGroupColumn*> RowG, ColG;
  // Without a source the group pointers stay null. RowCount is 0 then, so they are never
  // dereferenced.
  for (const auto* F : RowFields) RowG.push_back(FSource ? &Grouped(*F) : nullptr);
  for (const auto* F : ColFields) ColG.push_back(FSource ? &Grouped(*F) : nullptr);
  struct TFilter {
    const TGroupColumn* G;
    std::vector<char> Out;
  };
  std::vector<TFilter> Filters;
  if (FSource)
    for (const auto& F : ALayout.Fields) {
      // Exclusions apply to visible fields and to hidden automatic ones, never to hidden fields
      // the user added.
      if (F.ExcludedValues.empty() || (!F.Visible && !F.CreatedAutomatically)) continue;
      TFilter Fi{&Grouped(F), {}};
      Fi.Out.resize(Fi.G->Groups.size());
      bool Any = false;
      // Out marks each group whose text is excluded. A filter that excludes no existing group is
      // dropped.
      for (size_t I = 0; I < Fi.Out.size(); ++I) Any |= (Fi.Out[I] = F.ExcludedValues.count(Fi.G->Groups[I].Text) ? 1 : 0) != 0;
      if (Any) Filters.push_back(std::move(Fi));
    }
  std::vector<const std::vector<double>*> DataValues;
  std::vector<bool> Variance, Keep;
  for (const auto* F : DataFields) {
    const int SF = SourceFieldIndex(F->FieldName);
    if (FSource && SF < 0) throw EZAVException("pivot field '" + F->Name + "': the data has no field '" + F->FieldName + "'");
    const bool Text = FSource && FSource->GetFields()[static_cast<size_t>(SF)].Kind == TPivotFieldKind::Text;
    // Text fields can only be counted.
    DataValues.push_back(FSource && !Text ? &Numbers(SF) : nullptr);
    Variance.push_back(NeedsVariance(F->SummaryType));
    // Only median fields keep every raw value per cell.
    Keep.push_back(F->SummaryType == TPivotSummaryType::stMedian);
  }
  auto Counts = [](const std::vector<const TGroupColumn*>& AG) {
    std::vector<size_t> C;
    for (const auto* G : AG) C.push_back(G ? G->Groups.size() : 1);
    return C;
  };
  TTree RowTree, ColTree;
  RowTree.Init(Counts(RowG));
  ColTree.Init(Counts(ColG));

  // The one pass: each row to its leaf cell. Cells are a hash map keyed by the two leaves.
  std::unordered_map<std::uint64_t, size_t> CellIndex;
  std::vector<std::pair<int, int>> CellKeys;
  std::vector<TAcc> Acc;
  std::vector<std::vector<double>> Kept; // per cell and data field, for the median
  // The ~0 start value cannot match a real key, because node indices are non-negative ints.
  std::uint64_t LastKey = ~0ull;
  size_t LastCell = 0;
  for (size_t R = 0; R < RowCount; ++R) {
    bool Skip = false;
    for (const auto& F : Filters)
      if (F.Out[F.G->RowGroup[R]]) {
        Skip = true;
        break;
      }
    if (Skip) continue;
    int RN = 0, CN = 0;
    // Walks down one tree level per field. With no fields on an axis, the row stays at the root,
    // node 0.
    for (size_t L = 0; L < RowG.size(); ++L) RN = RowTree.Child(RN, static_cast<int>(L), RowG[L]->RowGroup[R]);
    for (size_t L = 0; L < ColG.size(); ++L) CN = ColTree.Child(CN, static_cast<int>(L), ColG[L]->RowGroup[R]);
    const std::uint64_t Key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(RN)) << 32) | static_cast<std::uint32_t>(CN);
    size_t Cell;
    if (Key == LastKey) Cell = LastCell;
    else {
      auto [It, New] = CellIndex.emplace(Key, CellKeys.size());
      if (New) {
        CellKeys.emplace_back(RN, CN);
        // Each cell owns D consecutive accumulators, from Cell × D to Cell × D + D - 1.
        Acc.resize(Acc.size() + D);
        Kept.resize(Kept.size() + D);
      }
      Cell = It->second;
      LastKey = Key;
      LastCell = Cell;
    }
    TAcc* A = &Acc[Cell * D];
    for (size_t I = 0; I < D; ++I) {
      // Without a value list each row adds 1.0, which is how text data fields are counted.
      const double V = DataValues[I] ? (*DataValues[I])[R] : 1.0;
      A[I].Add(V, Variance[I]);
      if (Keep[I]) Kept[Cell * D + I].push_back(V);
    }
  }

  // Totals: every leaf cell adds into each pair of its ancestors.
  std::unordered_map<std::uint64_t, size_t> TotalIndex = CellIndex;
  // TotalIndex starts as a copy of CellIndex, so total cells are appended after the leaves.
  // Looping only over the LeafCells originals keeps totals from being merged again. Example: row
  // chain {5, 2, 0} and column chain {7, 0} give six pairs. Five of them, all but the leaf itself,
  // receive its values, including the grand total (0, 0).
  const size_t LeafCells = CellKeys.size();
  for (size_t C = 0; C < LeafCells; ++C) {
    const auto [RN, CN] = CellKeys[C];
    for (int RA : RowTree.Chain(RN))
      for (int CA : ColTree.Chain(CN)) {
        if (RA == RN && CA == CN) continue;
        const std::uint64_t Key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(RA)) << 32) | static_cast<std::uint32_t>(CA);
        auto [It, New] = TotalIndex.emplace(Key, CellKeys.size());
        if (New) {
          CellKeys.emplace_back(RA, CA);
          Acc.resize(Acc.size() + D);
          Kept.resize(Kept.size() + D);
        }
        for (size_t I = 0; I < D; ++I) {
          Acc[It->second * D + I].Merge(Acc[C * D + I]);
          if (Keep[I]) {
            auto& To = Kept[It->second * D + I];
            const auto& From = Kept[C * D + I];
            To.insert(To.end(), From.begin(), From.end());
          }
        }
      }
  }

  // Headers in sort order, totals after their groups.
  auto Headers = [&](TTree& ATree, const std::vector<const TGroupColumn*>& AG, const std::vector<const TPivotField*>& AFields, bool ATotals,
                     bool AGrandTotals, std::vector<TPivotHeader>& AOut) {
    // A depth-first walk: leaves become value headers with their path of texts. Children are
    // sorted in their field's order, and descending reverses GroupLess. A subtotal header follows
    // its children when ATotals is set.
    std::vector<std::string> Path;
    std::function<void(int)> Walk = [&](int ANode) {
      const auto& Node = ATree.Nodes[static_cast<size_t>(ANode)];
      if (Node.Level >= 0) Path.push_back(AG[static_cast<size_t>(Node.Level)]->Groups[Node.Group].Text);
      if (Node.Children.empty()) {
        if (ANode != 0) AOut.push_back({Path, TPivotHeaderKind::Value, ANode});
      } else {
        auto Kids = Node.Children;
        const size_t L = static_cast<size_t>(Node.Level + 1);
        const auto& Groups = AG[L]->Groups;
        const bool Desc = AFields[L]->SortOrder == TPivotSortOrder::soDescending;
        std::stable_sort(Kids.begin(), Kids.end(), [&](int A, int B) {
          const auto& GA = Groups[ATree.Nodes[static_cast<size_t>(A)].Group];
          const auto& GB = Groups[ATree.Nodes[static_cast<size_t>(B)].Group];
          return Desc ? GroupLess(GB, GA) : GroupLess(GA, GB);
        });
        for (int K : Kids) Walk(K);
        if (ANode != 0 && ATotals) AOut.push_back({Path, TPivotHeaderKind::Total, ANode});
      }
      if (Node.Level >= 0) Path.pop_back();
    };
    Walk(0);
    // An axis with no headers, as when it has no fields, still gets a grand total, so the table
    // has at least one row and one column.
    if (AOut.empty() || AGrandTotals) AOut.push_back({{}, TPivotHeaderKind::GrandTotal, 0});
  };
  Headers(RowTree, RowG, RowFields, ALayout.Totals.RowTotals, ALayout.Totals.RowGrandTotals, Result.Rows);
  Headers(ColTree, ColG, ColFields, ALayout.Totals.ColumnTotals, ALayout.Totals.ColumnGrandTotals, Result.Columns);

  auto Raw = [&](int RN, int CN, size_t I) {
    const std::uint64_t Key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(RN)) << 32) | static_cast<std::uint32_t>(CN);
    auto It = TotalIndex.find(Key);
    // A cell that no row reached has no value.
    if (It == TotalIndex.end()) return PivotNoValue;
    return Summary(Acc[It->second * D + I], DataFields[I]->SummaryType, Keep[I] ? &Kept[It->second * D + I] : nullptr);
  };
  const size_t NR = Result.Rows.size(), NC = Result.Columns.size();
  // Values are laid out by row, then column, then data field. With 3 columns and 2 data fields,
  // row 1, column 2, field 1 is at (1 × 3 + 2) × 2 + 1 = 11.
  Result.Values.assign(NR * NC * D, PivotNoValue);
  for (size_t I = 0; I < D; ++I) {
    const auto Variation = DataFields[I]->SummaryVariation;
    for (size_t R = 0; R < NR; ++R) {
      const int RN = Result.Rows[R].Node;
      double Prev = PivotNoValue;
      // -2 matches no parent, so the first leaf column of each row has no variation.
      int PrevParent = -2;
      for (size_t C = 0; C < NC; ++C) {
        const auto& CH = Result.Columns[C];
        const double V = Raw(RN, CH.Node, I);
        double Out = V;
        switch (Variation) {
          case TPivotSummaryVariation::svAbsolute:
          case TPivotSummaryVariation::svPercent: {
            // Against the previous column of the same group.
            const int Parent = CH.IsLeaf() ? ColTree.Nodes[static_cast<size_t>(CH.Node)].Parent : -3;
            // A variation compares with the previous leaf column only when both share a parent.
            // Total columns give no value and leave Prev alone. Prev moves on even when V is
            // missing, so a gap breaks the chain. Percent divides by |Prev|: 80 then 100 gives 25,
            // -50 then -25 gives 50, and a zero Prev gives no value.
            const bool HasPrev = CH.IsLeaf() && Parent == PrevParent && PivotHasValue(Prev) && PivotHasValue(V);
            if (!CH.IsLeaf()) Out = PivotNoValue;
            else if (!HasPrev) Out = PivotNoValue;
            else if (Variation == TPivotSummaryVariation::svAbsolute) Out = V - Prev;
            else Out = Prev != 0 ? (V - Prev) / std::fabs(Prev) * 100.0 : PivotNoValue;
            if (CH.IsLeaf()) {
              Prev = V;
              PrevParent = Parent;
            }
            break;
          }
          case TPivotSummaryVariation::svPercentOfColumn: {
            // The share of the column's total over all rows, at row-tree node 0, using the same
            // summary type. A zero total gives no value.
            const double T = Raw(0, CH.Node, I);
            Out = PivotHasValue(V) && T != 0 ? V / T * 100.0 : PivotNoValue;
            break;
          }
          case TPivotSummaryVariation::svPercentOfRow: {
            // The share of the row's total over all columns.
            const double T = Raw(RN, 0, I);
            Out = PivotHasValue(V) && T != 0 ? V / T * 100.0 : PivotNoValue;
            break;
          }
          default: break;
        }
        Result.Values[(R * NC + C) * D + I] = Out;
      }
    }
  }
  // Grand totals use only the first data field's summary, without variation. With no data fields
  // they are missing.
  for (const auto& C : Result.Columns) Result.ColumnGrandTotals.push_back(D ? Raw(0, C.Node, 0) : PivotNoValue);
  for (const auto& R : Result.Rows) Result.RowGrandTotals.push_back(D ? Raw(R.Node, 0, 0) : PivotNoValue);
  return Result;
}

} // namespace Zavora::Pivot
