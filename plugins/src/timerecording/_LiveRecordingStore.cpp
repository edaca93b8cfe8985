/*
 * Keeps one user's running stop-watches in the "timerecording_liverecordings" table so that they
 * can be picked up again. Write and Read copy a TLiveRecordingState onto and out of one record-set
 * row, field by field. The free-form values are kept in a memo column as escaped text built by
 * EncodeValues and read back by DecodeValues. Load, Update and Delete are filtered by the store's
 * user id, and Insert puts that id on every new row, so one store reads and removes only its own
 * user's runs.
 */
#include "_LiveRecordingStore.h"

#include "core/base/Exceptions.h"
#include "core/data/ClientSQL.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

#include <sstream>

namespace Zavora {

namespace {
// Fills every column except the id, which the record set assigns when the row is saved.
void Write(TQXRecordSet& ARS, int ARow, const TLiveRecordingState& S) {
  auto V = [&](const char* AName) { return ARS.ValueByName(ARow, AName, true); };
  V("userid").SetAsInteger(S.UserID);
  V("recordinguid").SetAsString(S.RecordingUID);
  V("caption").SetAsString(S.Caption);
  V("clientid").SetAsString(S.ClientID);
  V("articleid").SetRealValue(S.ArticleID);
  V("articletypes").SetAsInteger(S.ArticleTypes);
  V("permanent").SetAsBoolean(S.Permanent);
  V("recordingstart").SetAsFloat(S.Start);
  V("pausetime").SetAsInteger(S.PauseTime);
  V("paused").SetAsBoolean(S.Paused);
  V("pausestart").SetAsFloat(S.PauseStart);
  V("pausestartpausetime").SetAsInteger(S.PauseStartPauseTime);
  V("recordingvalues").SetAsString(TLiveRecordingStore::EncodeValues(S.Values));
  V("remarks").SetAsString(S.Remarks);
  V("lastalive").SetAsFloat(S.LastAlive);
}

// The id comes from the record set rather than a column, and articletypes is narrowed to 16 bits
// to match the state's field.
TLiveRecordingState Read(TQXRecordSet& ARS, int ARow) {
  auto V = [&](const char* AName) { return ARS.ValueByName(ARow, AName, true); };
  TLiveRecordingState S;
  S.ID = ARS.GetDBIDByRecNo(ARow);
  S.UserID = V("userid").GetAsInteger();
  S.RecordingUID = V("recordinguid").GetAsString();
  S.Caption = V("caption").GetAsString();
  S.ClientID = V("clientid").GetAsString();
  S.ArticleID = V("articleid").GetRealValue();
  S.ArticleTypes = static_cast<std::uint16_t>(V("articletypes").GetAsInteger());
  S.Permanent = V("permanent").GetAsBoolean();
  S.Start = V("recordingstart").GetAsFloat();
  S.PauseTime = V("pausetime").GetAsInteger();
  S.Paused = V("paused").GetAsBoolean();
  S.PauseStart = V("pausestart").GetAsFloat();
  S.PauseStartPauseTime = V("pausestartpausetime").GetAsInteger();
  S.Values = TLiveRecordingStore::DecodeValues(V("recordingvalues").GetAsString());
  S.Remarks = V("remarks").GetAsString();
  S.LastAlive = V("lastalive").GetAsFloat();
  return S;
}

// Doubles backslashes and turns tab, newline and carriage return into two-character escapes, so an
// encoded name or value never holds a raw tab or line break that would split the fields or lines
// of EncodeValues; "a<TAB>b" becomes "a\tb".
std::string Escape(const std::string& A) {
  std::string R;
  for (char C : A) {
    if (C == '\\') R += "\\\\";
    else if (C == '\t') R += "\\t";
    else if (C == '\n') R += "\\n";
    else if (C == '\r') R += "\\r";
    else R += C;
  }
  return R;
}

// Reverses Escape: a backslash and t, n or r becomes the control character, and a backslash and
// any other character becomes that character, so "\\" yields one backslash; a lone backslash at
// the very end is kept as it is.
std::string Unescape(const std::string& A) {
  std::string R;
  for (size_t I = 0; I < A.size(); ++I) {
    if (A[I] != '\\' || I + 1 >= A.size()) {
      R += A[I];
      continue;
    }
    const char N = A[++I];
    R += N == 't' ? '\t' : N == 'n' ? '\n' : N == 'r' ? '\r' : N;
  }
  return R;
}
} // namespace

// Each value becomes "name<TAB>kind<TAB>text<LF>", with kind n, b, i, f or s for null, boolean,
// integer, float and anything else; a true value named "done" gives "done<TAB>b<TAB>1". Null
// writes empty text.
std::string TLiveRecordingStore::EncodeValues(const TNamedVariantList& AValues) {
  std::string R;
  for (const auto& V : AValues) {
    char Kind = 's';
    std::string Text;
    switch (V.Value.GetType()) {
    case TVarType::vtNull: Kind = 'n'; break;
    case TVarType::vtBoolean: Kind = 'b'; Text = V.Value.AsBoolean() ? "1" : "0"; break;
    case TVarType::vtInteger: Kind = 'i'; Text = std::to_string(V.Value.AsInteger()); break;
    case TVarType::vtFloat: Kind = 'f'; Text = FloatToStr(V.Value.AsFloat()); break;
    default: Text = V.Value.AsString(); break;
    }
    R += Escape(V.Name) + '\t' + Kind + '\t' + Escape(Text) + '\n';
  }
  return R;
}

TNamedVariantList TLiveRecordingStore::DecodeValues(const std::string& AText) {
  TNamedVariantList R;
  std::istringstream In(AText);
  std::string Line;
  while (std::getline(In, Line)) {
    // Names are escaped, so the first tab always ends the name; the kind is the character after it
    // and the text starts after the second tab.
    const auto A = Line.find('\t');
    // Skips lines with no tab or with nothing after it, such as a trailing empty line.
    if (A == std::string::npos || A + 2 > Line.size()) continue;
    const std::string Name = Unescape(Line.substr(0, A));
    const char Kind = Line[A + 1];
    // For "done<TAB>b<TAB>1" the tab is at 4, the kind at 5 and the text "1" at 7; a line that
    // ends right after the kind gives empty text.
    const std::string Text = A + 3 <= Line.size() ? Unescape(Line.substr(A + 3)) : std::string();
    double F = 0;
    switch (Kind) {
    case 'n': R.Add(Name, TVariant()); break;
    case 'b': R.Add(Name, Text == "1"); break;
    case 'i': R.Add(Name, static_cast<long long>(std::stoll(Text))); break;
    // Text that does not parse as a float reads as 0.
    case 'f': R.Add(Name, TryStrToFloat(Text, F) ? F : 0.0); break;
    default: R.Add(Name, Text); break;
    }
  }
  return R;
}

std::vector<TLiveRecordingState> TLiveRecordingStore::Load() const {
  TQXRecordSet RS(SchemaName);
  RS.GetFilters().AddFilter("userid", FUserID);
  RS.Open();
  std::vector<TLiveRecordingState> R;
  for (int I = 0; I < RS.GetRecordCount(); ++I) R.push_back(Read(RS, I));
  return R;
}

DBID TLiveRecordingStore::Insert(const TLiveRecordingState& AState) const {
  TQXRecordSet RS(SchemaName);
  RS.OpenEmpty();
  const int Row = RS.AddRecord();
  auto S = AState;
  // The row always belongs to this store's user, whatever user id the given state carries.
  S.UserID = FUserID;
  Write(RS, Row, S);
  RS.SaveRecordNumber(Row);
  return RS.GetDBIDByRecNo(Row);
}

// Rewrites only what changes while a run goes on; userid, recordinguid, articletypes and permanent
// keep what Insert wrote. The id and user filters mean a row another client deleted affects no
// row, and the call answers false.
bool TLiveRecordingStore::Update(const TLiveRecordingState& AState) const {
  TClientSQL U(SchemaName);
  auto& F = U.GetFields();
  F.AddField("clientid", AState.ClientID);
  F.AddField("articleid", AState.ArticleID);
  F.AddField("recordingstart", AState.Start);
  F.AddField("pausetime", AState.PauseTime);
  F.AddField("paused", AState.Paused);
  F.AddField("pausestart", AState.PauseStart);
  F.AddField("pausestartpausetime", AState.PauseStartPauseTime);
  F.AddField("recordingvalues", EncodeValues(AState.Values));
  F.AddField("remarks", AState.Remarks);
  F.AddField("caption", AState.Caption);
  F.AddField("lastalive", AState.LastAlive);
  U.GetFilters().AddFilter("id", AState.ID);
  U.GetFilters().AddFilter("userid", FUserID);
  return U.ExecuteSQL() > 0;
}

// A second delete of the same id affects no row and answers false, so of two clients ending the
// same run only one gets true.
bool TLiveRecordingStore::Delete(DBID AID) const {
  TClientSQL D(SchemaName, TSQLStatementKind::skDelete);
  D.GetFilters().AddFilter("id", AID);
  D.GetFilters().AddFilter("userid", FUserID);
  return D.ExecuteSQL() > 0;
}

// Marks the run as alive and owned by AClientID; the row is matched by id alone and the affected
// count is not checked.
void TLiveRecordingStore::TouchAlive(DBID AID, const std::string& AClientID, TDateTime AAt) const {
  TClientSQL U(SchemaName);
  U.GetFields().AddField("lastalive", AAt);
  U.GetFields().AddField("clientid", AClientID);
  U.GetFilters().AddFilter("id", AID);
  U.ExecuteSQL();
}

// Throws EDatabaseError when no default database is open.
std::int64_t TLiveRecordingStore::Version() const {
  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) throw EDatabaseError("no database is open");
  return Db->GetTableVersion(Db->GetConnection(), SchemaName);
}

void RegisterLiveRecordingSchema(TDBFieldSchema& ARegistry) {
  // Registering twice is harmless: an existing schema of this name is left as it is. The index
  // serves the userid filter of every store query.
  if (ARegistry.GetSchemaByName(TLiveRecordingStore::SchemaName)) return;
  auto& T = ARegistry.AddSchema(TLiveRecordingStore::SchemaName);
  T.AddField("userid", TFieldType::ftInteger);
  T.AddField("recordinguid", TFieldType::ftString);
  T.AddField("caption", TFieldType::ftString);
  T.AddField("clientid", TFieldType::ftString);
  T.AddField("articleid", TFieldType::ftReference).Reference("article_article", "title");
  T.AddField("articletypes", TFieldType::ftInteger);
  T.AddField("permanent", TFieldType::ftBoolean);
  T.AddField("recordingstart", TFieldType::ftDateTime);
  T.AddField("pausetime", TFieldType::ftInteger);
  T.AddField("paused", TFieldType::ftBoolean);
  T.AddField("pausestart", TFieldType::ftDateTime);
  T.AddField("pausestartpausetime", TFieldType::ftInteger);
  T.AddField("recordingvalues", TFieldType::ftMemo);
  T.AddField("remarks", TFieldType::ftMemo);
  T.AddField("lastalive", TFieldType::ftDateTime);
  T.AddIndex({"userid"});
}

} // namespace Zavora
