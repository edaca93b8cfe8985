/*
 * Answers the read-only routes db/{schema} and db/{schema}/{key} for tables made readable by
 * AddSchema or InitDetail, writing JSON text straight from the statement. Handle splits the path,
 * refuses bad text, finds the schema's entry and its read plan (the SELECT list and JSON keys,
 * built once per schema and extra field and cached under FPlanLock). It then runs either a
 * single-record lookup or a filtered, paged list. Rows stay open objects until AddDetails has
 * appended one array per requested detail, using one IN query per detail for the whole page.
 */
#include "core/rest/RestDatabaseService.h"

#include "core/base/Variant.h"
#include "core/data/SQLBuilder.h"
#include "core/db/Connection.h"
#include "core/db/CachedStatement.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

namespace Zavora {

// A record as JSON text, written straight from the statement (no document tree: the
// routes answer many rows). The closing brace is left off, so details can follow.
struct TRowText {
  // Holds the opening brace and the fields; the closing brace is added by whoever finishes the
  // row.
  std::string Text;
  // Ints and HasInt run parallel to the plan's fields; AddDetails reads them for master keys and
  // link values without parsing Text again.
  std::vector<std::int64_t> Ints; // per field: its value when it is a whole number
  std::vector<char> HasInt;
};

namespace {
// Detail sources must start with this; InitDetail strips it, so "@table:orders" names the schema
// "orders".
constexpr const char* TablePrefix = "@table:";

// A whole number and nothing else (no blanks, no sign of another kind, no trailing text).
bool StrictInt64(const std::string& AText, std::int64_t& AValue) {
  const char* End = AText.data() + AText.size();
  // from_chars takes an optional '-' but no '+' and no blanks, and fails on overflow: "12" passes,
  // "12a" stops before the end, "+5" fails.
  auto [P, Ec] = std::from_chars(AText.data(), End, AValue);
  return !AText.empty() && Ec == std::errc() && P == End;
}

// Empty items are dropped: "a,,b," gives {"a","b"} and "" gives nothing.
std::vector<std::string> SplitList(const std::string& AText) {
  std::vector<std::string> R;
  size_t Start = 0;
  while (Start <= AText.size()) {
    size_t End = AText.find(',', Start);
    if (End == std::string::npos) End = AText.size();
    if (End > Start) R.push_back(AText.substr(Start, End - Start));
    Start = End + 1;
  }
  return R;
}

std::string Quoted(const std::string& AText) {
  // Echoed input may hold anything; the message shows it escaped and cut short.
  std::string R = nlohmann::json(AText.substr(0, 80)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return R;
}

bool IsValidUTF8(std::string_view AText) {
  size_t I = 0;
  while (I < AText.size()) {
    const auto C = static_cast<unsigned char>(AText[I]);
    // N is the number of continuation bytes the lead byte announces (1 for 110xxxxx, 2 for
    // 1110xxxx, 3 for 11110xxx); 4 marks a byte that starts no sequence, such as a stray
    // continuation byte.
    size_t N = C < 0x80 ? 0 : (C >> 5) == 0x6 ? 1 : (C >> 4) == 0xE ? 2 : (C >> 3) == 0x1E ? 3 : 4;
    if (N == 4 || I + N >= AText.size() + (N ? 0 : 1)) return false;
    for (size_t K = 1; K <= N; ++K)
      if ((static_cast<unsigned char>(AText[I + K]) >> 6) != 0x2) return false;
    I += N + 1;
  }
  return true;
}

// A JSON string; text that is no valid UTF-8 gets replacement characters.
void AppendString(std::string& AOut, std::string_view AText) {
  if (!IsValidUTF8(AText)) {
    AOut += nlohmann::json(std::string(AText)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  AOut += '"';
  for (char Ch : AText) {
    const auto C = static_cast<unsigned char>(Ch);
    if (C == '"' || C == '\\') {
      AOut += '\\';
      AOut += Ch;
    } else if (C < 0x20) {
      char Buf[8];
      std::snprintf(Buf, sizeof Buf, "\\u%04x", C);
      AOut += Buf;
    } else
      AOut += Ch;
  }
  AOut += '"';
}

void ReadRow(DB::IStatement& AStatement, const std::vector<std::string>& AKeys, TRowText& ARow) {
  // Reserves about 48 bytes per field beyond what is already there.
  ARow.Text.reserve(ARow.Text.size() + 48 * AKeys.size());
  ARow.Text += '{';
  // Reset per row, since AddDetails reuses one TRowText for all detail rows.
  ARow.Ints.assign(AKeys.size(), 0);
  ARow.HasInt.assign(AKeys.size(), 0);
  for (size_t I = 0; I < AKeys.size(); ++I) {
    const int Col = static_cast<int>(I);
    if (I) ARow.Text += ',';
    // The keys come from Plan already quoted and with their colon, e.g. "name":.
    ARow.Text += AKeys[I];
    char Buf[64];
    // The kind is asked for each row, so one field can be written as a number in one row and as
    // text or null in another.
    switch (AStatement.ColumnKind(Col)) {
      case DB::TColumnKind::Integer: {
        const auto V = AStatement.GetInt(Col);
        ARow.Ints[I] = V;
        ARow.HasInt[I] = 1;
        ARow.Text.append(Buf, std::to_chars(Buf, Buf + sizeof Buf, V).ptr);
        break;
      }
      case DB::TColumnKind::Float: {
        const double V = AStatement.GetFloat(Col);
        // JSON has no NaN or infinity, so these become null; to_chars writes the shortest text
        // that reads back to the same double.
        if (std::isfinite(V))
          ARow.Text.append(Buf, std::to_chars(Buf, Buf + sizeof Buf, V).ptr);
        else
          ARow.Text += "null";
        break;
      }
      case DB::TColumnKind::Text: AppendString(ARow.Text, AStatement.GetText(Col)); break;
      default: ARow.Text += "null"; break; // no binary data over this route
    }
  }
}


// Binds a filter value typed by its field; text that is no value of the field is refused.
void BindTyped(DB::IStatement& AStatement, int AIndex, const TDBSchemaField& AField, const std::string& AValue) {
  switch (AField.GetStorageClass()) {
    case TStorageClass::Integer: {
      std::int64_t V = 0;
      // A boolean field takes "true" or "false" as well as a whole number.
      if (AField.GetFieldType() == TFieldType::ftBoolean && (AValue == "true" || AValue == "false"))
        V = AValue == "true";
      else if (!StrictInt64(AValue, V))
        throw ERestError(400, "bad_filter", "the filter " + AField.GetName() + " expects a whole number, not " + Quoted(AValue));
      AStatement.BindInt(AIndex, V);
      break;
    }
    case TStorageClass::Float: {
      char* End = nullptr;
      // strtod must consume the whole text and give a finite value: "1.5" passes, "1.5x" and "inf"
      // are refused.
      double V = AValue.empty() ? 0 : std::strtod(AValue.c_str(), &End);
      if (AValue.empty() || End != AValue.c_str() + AValue.size() || !std::isfinite(V))
        throw ERestError(400, "bad_filter", "the filter " + AField.GetName() + " expects a number, not " + Quoted(AValue));
      AStatement.BindFloat(AIndex, V);
      break;
    }
    case TStorageClass::Text: AStatement.BindText(AIndex, AValue); break;
    case TStorageClass::Blob: throw ERestError(400, "bad_filter", "the field " + AField.GetName() + " cannot be filtered");
  }
}

// No stored value holds a zero byte or broken UTF-8; such input is refused before it reaches the database.
void CheckText(const std::string& AText, const char* AWhat) {
  // With the default strict handler, dump throws a json exception on invalid UTF-8, which is what
  // marks the text as broken here.
  bool Clean = AText.find('\0') == std::string::npos;
  if (Clean) try {
      (void)nlohmann::json(AText).dump();
    } catch (const nlohmann::json::exception&) {
      Clean = false;
    }
  if (!Clean) throw ERestError(400, "bad_text", std::string(AWhat) + " holds a zero byte or no valid UTF-8");
}

int PageArgument(const TRestRequest& ARequest, const char* AName, int ADefault, int AMax) {
  auto It = ARequest.Query.find(AName);
  if (It == ARequest.Query.end()) return ADefault;
  std::int64_t V = 0;
  // Negative values and values above AMax are refused with 400 rather than clamped.
  if (!StrictInt64(It->second, V) || V < 0 || V > AMax)
    throw ERestError(400, "bad_paging", std::string(AName) + " expects a number from 0 to " + std::to_string(AMax));
  return static_cast<int>(V);
}

// " AND (condition)" when the schema shows only some rows.
std::string RowsClause(const TRestDatabaseService::TRowCondition& ARows) { return ARows.SQL.empty() ? std::string() : " AND (" + ARows.SQL + ")"; }
void BindRows(DB::IStatement& AStatement, int& AIndex, const TRestDatabaseService::TRowCondition& ARows) {
  for (const auto& V : ARows.Values) AStatement.BindText(AIndex++, V);
}
} // namespace

void TRestDatabaseService::AddSchema(const std::string& ASchema, std::vector<std::string> AFilterFields, std::vector<std::string> AFields,
                                     TRowCondition ARows) {
  // operator[] creates or reuses the entry, so a second call replaces fields and row condition but
  // keeps details already added by InitDetail.
  auto& E = FSchemas[ASchema];
  E.FilterFields = std::move(AFilterFields);
  E.Fields = std::move(AFields);
  E.Rows = std::move(ARows);
}

void TRestDatabaseService::InitDetail(const std::string& AMasterSchema, const std::string& AName, const std::string& ASource, const std::string& ALinkField,
                                      const std::string& ASecondField, const std::string& AMasterField) {
  if (ASource.rfind(TablePrefix, 0) != 0) throw EZAVException("the source of the table detail " + AName + " is no \"@table:\" source");
  auto& E = FSchemas[AMasterSchema];
  E.Details.push_back({AName, ASource.substr(std::char_traits<char>::length(TablePrefix)), ALinkField, ASecondField, AMasterField, {}});
  AppendString(E.Details.back().JsonKey, AName);
  E.Details.back().JsonKey += ':';
  // try_emplace leaves an existing entry alone; a new one has no fields (all non-blob fields are
  // read) and no row condition, and the detail table also becomes reachable as db/{detail}.
  FSchemas.try_emplace(E.Details.back().Schema); // the detail's rows are read like the schema's own
}

std::vector<std::string> TRestDatabaseService::GetDetailNames(const std::string& ASchema) const {
  std::vector<std::string> R;
  for (const auto& D : Entry(ASchema).Details) R.push_back(D.Name);
  return R;
}

const TRestDatabaseService::TSchemaEntry& TRestDatabaseService::Entry(const std::string& ASchema) const {
  auto It = FSchemas.find(ASchema);
  // Both the registered entry and the global schema must exist, or the answer is 404.
  if (It == FSchemas.end() || !TDBFieldSchema::Global().GetSchemaByName(ASchema))
    throw ERestError(404, "unknown_schema", "no readable table " + Quoted(ASchema));
  return It->second;
}

const TRestDatabaseService::TReadPlan& TRestDatabaseService::Plan(const std::string& ASchema, const std::string& AAlsoField) const {
  // The '\n' separator keeps ("ab", "c") and ("a", "bc") apart.
  const std::string Key = ASchema + '\n' + AAlsoField;
  {
    std::shared_lock Lock(FPlanLock);
    if (auto It = FPlans.find(Key); It != FPlans.end()) return It->second;
  }
  // The plan is built outside the lock; when two threads build the same one, try_emplace keeps the
  // first and the second is dropped.
  const auto& E = Entry(ASchema);
  TReadPlan P;
  P.Fields = E.Fields;
  // With no configured fields, every non-blob field of the schema is read, in schema order.
  if (P.Fields.empty()) {
    const auto& S = TDBFieldSchema::Global().SchemaByName(ASchema);
    for (int I = 0; I < S.GetFieldCount(); ++I)
      if (S.GetField(I).GetStorageClass() != TStorageClass::Blob) P.Fields.push_back(S.GetField(I).GetName());
  }
  // The extra field is added when missing, e.g. a detail's link field, so grouping can read it; it
  // then also appears in the output.
  if (!AAlsoField.empty() && std::find(P.Fields.begin(), P.Fields.end(), AAlsoField) == P.Fields.end()) P.Fields.push_back(AAlsoField);
  for (const auto& F : P.Fields) {
    AppendString(P.Keys.emplace_back(), F);
    P.Keys.back() += ':';
    P.Select += (P.Select.empty() ? "SELECT " : ", ") + QuoteIdentifier(F);
  }
  P.Select += " FROM " + QuoteIdentifier(ASchema);
  std::unique_lock Lock(FPlanLock);
  return FPlans.try_emplace(Key, std::move(P)).first->second;
}

size_t TRestDatabaseService::TReadPlan::IndexOf(const std::string& AField) const {
  // Answers Fields.size() when the field is absent; KeyOf in AddDetails checks against that bound.
  return static_cast<size_t>(std::find(Fields.begin(), Fields.end(), AField) - Fields.begin());
}

std::vector<const TRestDatabaseService::TDetail*> TRestDatabaseService::RequestedDetails(const TSchemaEntry& AEntry, const TRestRequest& ARequest) const {
  std::vector<const TDetail*> R;
  auto It = ARequest.Query.find("details");
  // Without a details parameter every detail is added; "details=" alone gives an empty list and so
  // no details.
  if (It == ARequest.Query.end()) {
    for (const auto& D : AEntry.Details) R.push_back(&D);
    return R;
  }
  for (const auto& Name : SplitList(It->second)) {
    auto D = std::find_if(AEntry.Details.begin(), AEntry.Details.end(), [&](const TDetail& X) { return X.Name == Name; });
    if (D == AEntry.Details.end()) throw ERestError(400, "unknown_detail", "no detail " + Quoted(Name));
    // Details keep the order asked for, and a name given twice is added once.
    if (std::find(R.begin(), R.end(), &*D) == R.end()) R.push_back(&*D);
  }
  return R;
}

// One query per detail for all rows of the page.
void TRestDatabaseService::AddDetails(const std::vector<const TDetail*>& ADetails, const TReadPlan& AMaster, std::vector<TRowText>& ARows) const {
  if (ARows.empty()) return;
  std::vector<std::int64_t> Keys;
  std::vector<std::pair<std::int64_t, std::string>> ByKey; // sorted by key
  TRowText Detail;
  for (const auto* D : ADetails) {
    // The master side is matched on "id" unless the detail names another field.
    const auto MasterIndex = AMaster.IndexOf(D->MasterField.empty() ? "id" : D->MasterField);
    auto KeyOf = [&](const TRowText& ARow) -> std::int64_t {
      return MasterIndex < ARow.HasInt.size() && ARow.HasInt[MasterIndex] ? ARow.Ints[MasterIndex] : 0;
    };
    Keys.clear();
    for (const auto& Row : ARows)
      if (KeyOf(Row) > 0) Keys.push_back(KeyOf(Row));
    std::sort(Keys.begin(), Keys.end());
    Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
    ByKey.clear();
    if (!Keys.empty()) {
      const auto& P = Plan(D->Schema, D->LinkField);
      const auto& Rows = Entry(D->Schema).Rows;
      // The id list is filled up to a power of two with its last id: a few statement texts
      // serve every page, each prepared once per connection.
      size_t Slots = 1;
      while (Slots < Keys.size()) Slots *= 2;
      std::string SQL = P.Select + " WHERE " + QuoteIdentifier(D->LinkField) + " IN (?";
      for (size_t I = 1; I < Slots; ++I) SQL += ", ?";
      // Sorting by the link field first puts each master's rows together and leaves ByKey in
      // ascending key order, which lower_bound below relies on.
      SQL += ")" + RowsClause(Rows) + " ORDER BY " + QuoteIdentifier(D->LinkField) + ", " + QuoteIdentifier(D->SecondField) + ", " + QuoteIdentifier("id");
      DB::TCachedStatement S(DB::HostConnection(), SQL);
      int N = 0;
      for (size_t I = 0; I < Slots; ++I) S->BindInt(N++, Keys[std::min(I, Keys.size() - 1)]);
      BindRows(*S, N, Rows);
      const auto LinkIndex = P.IndexOf(D->LinkField);
      while (S->Step()) {
        Detail.Text.clear();
        ReadRow(*S, P.Keys, Detail);
        const std::int64_t Link = Detail.HasInt[LinkIndex] ? Detail.Ints[LinkIndex] : 0;
        // A new group starts when the link changes; rows of the same link are joined by commas and
        // closed here, as ReadRow leaves them open.
        if (ByKey.empty() || ByKey.back().first != Link)
          ByKey.emplace_back(Link, std::string());
        else
          ByKey.back().second += ',';
        ByKey.back().second += Detail.Text;
        ByKey.back().second += '}';
      }
    }
    for (auto& Row : ARows) {
      Row.Text += ',';
      Row.Text += D->JsonKey;
      Row.Text += '[';
      const auto K = KeyOf(Row);
      // Binary search over ByKey; a row whose key has no group still gets its "[]".
      auto It = std::lower_bound(ByKey.begin(), ByKey.end(), K, [](const auto& A, std::int64_t B) { return A.first < B; });
      if (K > 0 && It != ByKey.end() && It->first == K) Row.Text += It->second;
      Row.Text += ']';
    }
  }
}

void TRestDatabaseService::Handle(const TRestRequest& ARequest, TRestResponse& AResponse) const {
  // db/{schema} or db/{schema}/{key}
  const std::string Rest = ARequest.Path.substr(3);
  const auto Slash = Rest.find('/');
  const std::string Schema = Rest.substr(0, Slash);
  const std::string Key = Slash == std::string::npos ? std::string() : Rest.substr(Slash + 1);
  // "db/x/" and "db/x/1/2" are answered with 404.
  if (Slash != std::string::npos && (Key.empty() || Key.find('/') != std::string::npos))
    throw ERestError(404, "not_found", "no such route");
  CheckText(ARequest.Path, "the path");
  for (const auto& [Name, Value] : ARequest.Query) {
    CheckText(Name, "a query parameter");
    CheckText(Value, "a query parameter");
  }
  // The schema is resolved before the method check, so an unknown schema gets 404 even for a POST.
  const auto& E = Entry(Schema);
  if (ARequest.Method != "GET") throw ERestError(405, "method_not_allowed", "the database routes are read-only");
  const auto Details = RequestedDetails(E, ARequest);
  const auto& P = Plan(Schema);
  std::vector<TRowText> Rows;
  // Indented answers go once more through a document; the compact text is written directly.
  auto Answer = [](std::string AText) { return ReturnCompactJson() ? AText : DumpResultJson(nlohmann::json::parse(AText)); };

  if (!Key.empty()) {
    std::int64_t Id = 0;
    // A whole number selects by id and anything else by globalrecuid: "12" and "-3" by id, "A1B"
    // by globalrecuid.
    const bool ById = StrictInt64(Key, Id);
    DB::TCachedStatement S(DB::HostConnection(), P.Select + " WHERE " + QuoteIdentifier(ById ? "id" : "globalrecuid") + " = ?" + RowsClause(E.Rows));
    if (ById)
      S->BindInt(0, Id);
    else
      S->BindText(0, Key);
    // Parameter 0 is the key, so the row condition's values start at 1.
    int N = 1;
    BindRows(*S, N, E.Rows);
    if (!S->Step()) throw ERestError(404, "not_found", "no record " + Quoted(Key) + " in " + Schema);
    ReadRow(*S, P.Keys, Rows.emplace_back());
    AddDetails(Details, P, Rows);
    // Closed only after the details are appended.
    Rows[0].Text += '}';
    AResponse.Body = Answer(std::move(Rows[0].Text));
    return;
  }

  const int Limit = PageArgument(ARequest, "limit", DefaultPageSize, MaxPageSize);
  const int Offset = PageArgument(ARequest, "offset", 0, 1000000000);
  const auto& SchemaDef = TDBFieldSchema::Global().SchemaByName(Schema);
  std::vector<std::pair<const TDBSchemaField*, std::string>> Filters;
  for (const auto& [Name, Value] : ARequest.Query) {
    // Each repetition of a filter name adds its own condition, so status=1&status=2 finds no rows.
    if (Name == "limit" || Name == "offset" || Name == "details") continue;
    // A filter must be both allowed for the schema and a field of it.
    if (std::find(E.FilterFields.begin(), E.FilterFields.end(), Name) == E.FilterFields.end() || !SchemaDef.HasField(Name))
      throw ERestError(400, "unknown_filter", "the list of " + Schema + " cannot be filtered by " + Quoted(Name));
    Filters.emplace_back(&SchemaDef.FieldByName(Name), Value);
  }
  // "1 = 1" lets every filter and the row condition start with AND.
  std::string SQL = P.Select + " WHERE 1 = 1";
  for (const auto& F : Filters) SQL += " AND " + QuoteIdentifier(F.first->GetName()) + " = ?";
  // Ordering by id keeps paging stable between requests.
  SQL += RowsClause(E.Rows) + " ORDER BY " + QuoteIdentifier("id") + " LIMIT ? OFFSET ?";
  DB::TCachedStatement S(DB::HostConnection(), SQL);
  int N = 0;
  for (const auto& [F, V] : Filters) BindTyped(*S, N++, *F, V);
  BindRows(*S, N, E.Rows);
  // Bind order follows the placeholders: filters, row-condition values, then limit and offset.
  S->BindInt(N++, Limit);
  S->BindInt(N++, Offset);
  while (S->Step()) ReadRow(*S, P.Keys, Rows.emplace_back());
  AddDetails(Details, P, Rows);
  // The list answer echoes the paging used, e.g. {"limit":50,"offset":0,"rows":[...]}.
  std::string Text = "{\"limit\":" + std::to_string(Limit) + ",\"offset\":" + std::to_string(Offset) + ",\"rows\":[";
  for (size_t I = 0; I < Rows.size(); ++I) {
    if (I) Text += ',';
    Text += Rows[I].Text;
    Text += '}';
  }
  AResponse.Body = Answer(Text + "]}");
}

} // namespace Zavora
