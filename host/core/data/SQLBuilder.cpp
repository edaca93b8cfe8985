/*
 * Turns client filter lists into SQL condition text with bound values, and converts values to the
 * storage class of the field they are compared with. AppendFilters walks the list, writing
 * parentheses and AND/OR links, and hands each plain item to AppendCondition, which checks the
 * field against the schema and writes a comparison, a LIKE, an id list or a sub-select.
 * Sub-selects recurse into AppendFilters on the same TSQLText, so every bind lands in the order of
 * its '?' in the text.
 */
#include "core/data/SQLBuilder.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/schema/DBSchema.h"

#include <charconv>

namespace Zavora {

std::string QuoteIdentifier(const std::string& AName) { return "\"" + AName + "\""; }

TVariant ToFieldValue(const TDBSchema& ASchema, int AFieldIndex, const TVariant& AValue) {
  const auto& F = ASchema.GetField(AFieldIndex);
  try {
    switch (F.GetStorageClass()) {
      case TStorageClass::Integer: return AValue.AsInteger();
      case TStorageClass::Float:
        // No date is the empty date, not day 0.
        if (F.GetFieldType() == TFieldType::ftDateTime && (AValue.IsNull() || (AValue.GetType() == TVarType::vtString && AValue.AsString().find_first_not_of(" \t") == std::string::npos)))
          return MinDateTime;
        return AValue.AsFloat();
      case TStorageClass::Text: return AValue.AsString();
      case TStorageClass::Blob: return AValue.AsBytes();
    }
  } catch (const EConvertError& E) {
    // Rethrows with the field's type name and its "table.field" name appended, so the message says
    // which field refused the value.
    throw EConvertError(std::string(E.what()) + " for the " + FieldTypeName(F.GetFieldType()) + " field \"" + ASchema.GetName() + "." +
                        F.GetName() + "\"");
  }
  return AValue;
}

// Splits at commas and trims spaces and tabs, skipping empty parts: "" and " , " give no ids, "1,
// 2,3" gives 1, 2 and 3. The loop runs while P <= size so the text after the last comma is read
// too; for "4," P reaches 2 and one empty part follows.
std::vector<std::int64_t> ParseIdList(const std::string& AText) {
  std::vector<std::int64_t> Out;
  size_t P = 0;
  while (P <= AText.size()) {
    size_t E = AText.find(',', P);
    if (E == std::string::npos) E = AText.size();
    std::string_view Part(AText.data() + P, E - P);
    while (!Part.empty() && (Part.front() == ' ' || Part.front() == '\t')) Part.remove_prefix(1);
    while (!Part.empty() && (Part.back() == ' ' || Part.back() == '\t')) Part.remove_suffix(1);
    if (!Part.empty()) {
      std::int64_t V = 0;
      if (!TryStrToInt64(Part, V)) throw EConvertError("\"" + std::string(Part) + "\" in a list of ids is not a number");
      Out.push_back(V);
    }
    P = E + 1;
  }
  return Out;
}

void BindAll(DB::IStatement& AStatement, const std::vector<TVariant>& ABinds) {
  // Places are numbered from 0 in the order the binds were collected, which is the order of the
  // '?' marks.
  for (size_t I = 0; I < ABinds.size(); ++I) AStatement.Bind(static_cast<int>(I), ABinds[I]);
}

namespace {
// nullptr for every filter kind that is not a plain comparison sends AppendCondition on to its
// switch.
const char* Operator(TFilterType AType) {
  switch (AType) {
    case TFilterType::ftEqual: return " = ";
    case TFilterType::ftGreater: return " > ";
    case TFilterType::ftLess: return " < ";
    case TFilterType::ftGreaterEqual: return " >= ";
    case TFilterType::ftLessEqual: return " <= ";
    case TFilterType::ftNotEqual: return " <> ";
    default: return nullptr;
  }
}

void AppendCondition(TSQLText& AOut, const TDBSchema& ASchema, const TClientSQLFilter& AFilter, DB::TBackend ABackend,
                     const TDBFieldSchema& ARegistry) {
  // An unknown field throws before this condition adds any text.
  int FI = ASchema.FindField(AFilter.GetFieldName());
  if (FI < 0) throw EDatabaseError("the table \"" + ASchema.GetName() + "\" has no field \"" + AFilter.GetFieldName() + "\" to filter on");
  const std::string Col = QuoteIdentifier(ASchema.GetField(FI).GetName());
  auto Type = AFilter.GetFilterType();
  if (const char* Op = Operator(Type)) {
    AOut.Append(Col + Op);
    AOut.Bind(ToFieldValue(ASchema, FI, AFilter.GetValue()));
    return;
  }
  switch (Type) {
    case TFilterType::ftLike: {
      std::string Pattern = AFilter.GetValue().AsString();
      // Only a full search escapes the value and wraps it in %; otherwise it is bound as given, so
      // its own % and _ act as wildcards.
      if (AFilter.GetFullSearch()) Pattern = "%" + LikeEscape(Pattern) + "%";
      // Same case rules on both engines: SQLite's LIKE ignores ASCII case.
      AOut.Append(Col + (ABackend == DB::TBackend::PostgreSQL ? "::text ILIKE " : " LIKE "));
      AOut.Bind(Pattern);
      AOut.Append(" ESCAPE '\\'");
      return;
    }
    case TFilterType::ftOneOf:
    case TFilterType::ftNotInSubSelect: {
      bool Not = Type == TFilterType::ftNotInSubSelect;
      if (const auto* Sub = AFilter.GetSubSelect()) {
        const auto& SubSchema = ARegistry.SchemaByName(Sub->SchemaName);
        const auto& SubField = SubSchema.FieldByName(Sub->FieldName);
        // The sub-select's own filters are written by a recursive AppendFilters, so their binds
        // follow in place.
        AOut.Append(Col + (Not ? " NOT IN (SELECT " : " IN (SELECT ") + QuoteIdentifier(SubField.GetName()) + " FROM " +
                    QuoteIdentifier(SubSchema.GetName()));
        if (Sub->Filters && !Sub->Filters->IsEmpty()) {
          AOut.Append(" WHERE ");
          AppendFilters(AOut, SubSchema, *Sub->Filters, ABackend, ARegistry);
        }
        AOut.Append(")");
        return;
      }
      if (Not) throw EDatabaseError("a \"not in\" filter on \"" + AFilter.GetFieldName() + "\" needs a sub-select");
      auto Ids = ParseIdList(AFilter.GetValue().AsString());
      // An empty list becomes a condition that is never true, so the filter matches no row instead
      // of writing an empty IN list.
      if (Ids.empty()) {
        AOut.Append("1 = 0");
        return;
      }
      // Parsed integers are safe to write as literals and keep the parameter count small.
      std::string List;
      List.reserve(Ids.size() * 8);
      for (size_t I = 0; I < Ids.size(); ++I) {
        if (I) List += ',';
        List += std::to_string(Ids[I]);
      }
      // For "3, 7" on field f this writes "f" IN (3,7) with no bound value.
      AOut.Append(Col + " IN (" + List + ")");
      return;
    }
    default: throw EDatabaseError("the filter on \"" + AFilter.GetFieldName() + "\" has no kind");
  }
}
} // namespace

void AppendFilters(TSQLText& AOut, const TDBSchema& ASchema, const TClientSQLFilters& AFilters, DB::TBackend ABackend,
                   const TDBFieldSchema& ARegistry) {
  // An empty list writes nothing; any other list is wrapped in one outer pair of parentheses.
  if (AFilters.IsEmpty()) return;
  int Depth = 0;
  bool NeedLink = false;      // something stands before that a link must join
  bool EmptyGroup = false;    // just opened a parenthesis
  AOut.Append("(");
  for (int I = 0; I < AFilters.Count(); ++I) {
    const auto& F = AFilters.GetItems(I);
    // Each item's own link (OR, otherwise AND) goes before it, and only when a condition or closed
    // group already stands in the current group.
    auto Link = [&] {
      if (NeedLink) AOut.Append(F.GetFilterLink() == TFilterLink::flOr ? " OR " : " AND ");
    };
    if (F.IsGroupMarker()) {
      if (F.GetParenthesis() == TFilterParenthesis::fpOpen) {
        Link();
        AOut.Append("(");
        ++Depth;
        NeedLink = false;
        EmptyGroup = true;
      } else if (F.GetParenthesis() == TFilterParenthesis::fpClose) {
        if (Depth == 0) throw EDatabaseError("a filter closes a parenthesis that was never opened");
        // A group closed right after it opened becomes (1 = 1), so an empty pair of parentheses
        // never reaches the SQL.
        if (EmptyGroup) AOut.Append("1 = 1");
        AOut.Append(")");
        --Depth;
        NeedLink = true;
        EmptyGroup = false;
      }
      continue;
    }
    // Trace: A, an open marker linked OR, B, a close marker, then C linked OR give (A OR (B) OR
    // C).
    Link();
    bool Open = F.GetParenthesis() == TFilterParenthesis::fpOpen;
    bool Close = F.GetParenthesis() == TFilterParenthesis::fpClose;
    if (Open) {
      AOut.Append("(");
      ++Depth;
    }
    AppendCondition(AOut, ASchema, F, ABackend, ARegistry);
    if (Close) {
      if (Depth == 0) throw EDatabaseError("a filter closes a parenthesis that was never opened");
      AOut.Append(")");
      --Depth;
    }
    NeedLink = true;
    EmptyGroup = false;
  }
  if (Depth != 0) throw EDatabaseError("a filter opens a parenthesis that is never closed");
  // When no condition was written, for example only markers that neither open nor close, the text
  // is still the valid (1 = 1).
  if (!NeedLink) AOut.Append("1 = 1");
  AOut.Append(")");
}

} // namespace Zavora
