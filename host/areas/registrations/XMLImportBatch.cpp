#include "areas/registrations/XMLImportBatch.h"

#include "areas/registrations/XMLImportTexts.h"

#include "core/base/DateTime.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"

namespace Zavora {

namespace {
DB::IConnection& Connection() { return DB::TDatabase::GetDefault()->GetConnection(); }

// A statement on the links table. Appended, not added: GCC 12 takes the moves of a chain of +
// for an out-of-bounds copy.
std::string LinksSQL(const char* AHead, const char* ATail) {
  std::string Sql = AHead;
  Sql += XMLImportLinksSchema;
  Sql += ATail;
  return Sql;
}

// The record imported before under (table, source, key).
bool FindLink(const std::string& ATable, const std::string& ASource, const std::string& AIdent, DBID& ARecordID) {
  auto S = Connection().PrepareCached(LinksSQL("SELECT recordid FROM ", " WHERE schemaname = ? AND source = ? AND ident = ?"));
  S->BindText(0, ATable);
  S->BindText(1, ASource);
  S->BindText(2, AIdent);
  const bool Found = S->Step();
  if (Found) ARecordID = S->GetInt(0);
  S->Reset();
  return Found;
}

// Claims (table, source, key) for a record about to be stored: a conditional insert on the
// unique key, so that of two imports of the same record at once only one stores it. On
// PostgreSQL the second waits for the first to end and then finds its record. False: claimed before.
bool ClaimLink(const std::string& ATable, const std::string& ASource, const std::string& AIdent, TDateTime ANow) {
  auto& C = Connection();
  auto S = C.PrepareCached(
      LinksSQL("INSERT INTO ", " (schemaname, source, ident, recordid, creadate, lastchangedtsp) VALUES (?, ?, ?, 0, ?, ?) ON CONFLICT DO NOTHING"));
  S->BindText(0, ATable);
  S->BindText(1, ASource);
  S->BindText(2, AIdent);
  S->BindFloat(3, ANow);
  S->BindFloat(4, ANow);
  const bool Claimed = S->Execute() == 1;
  if (Claimed) C.MarkTableChanged(XMLImportLinksSchema);
  return Claimed;
}

void StoreLink(const std::string& ATable, const std::string& ASource, const std::string& AIdent, DBID ARecordID, TDateTime ANow) {
  auto& C = Connection();
  auto S = C.PrepareCached(LinksSQL("UPDATE ", " SET recordid = ?, lastchangedtsp = ? WHERE schemaname = ? AND source = ? AND ident = ?"));
  S->BindInt(0, ARecordID);
  S->BindFloat(1, ANow);
  S->BindText(2, ATable);
  S->BindText(3, ASource);
  S->BindText(4, AIdent);
  S->Execute();
  C.MarkTableChanged(XMLImportLinksSchema);
}

bool SameDefaults(const TNamedVariantList& A, const TNamedVariantList& B) {
  if (A.Count() != B.Count()) return false;
  for (int I = 0; I < A.Count(); ++I)
    if (A[I].Name != B[I].Name || !(A[I].Value == B[I].Value)) return false;
  return true;
}
} // namespace

bool TXMLImportBatchShape::SameAs(const TXMLImportBatchShape& B) const {
  return Table == B.Table && Caption == B.Caption && DescrField == B.DescrField && UpdateOnly == B.UpdateOnly && UpdateExisting == B.UpdateExisting &&
         HasDefaults == B.HasDefaults && ParentID == B.ParentID && Options.ParentField == B.Options.ParentField && SameDefaults(Defaults, B.Defaults);
}

bool TXMLImportBatch::Accepts(const TXMLImportBatchShape& AShape, const TXMLImportRecord& ARecord) const {
  if (FRecords.empty()) return true;
  if (IsFull() || !FShape.SameAs(AShape)) return false;
  // The same key twice: the second finds the first once it is stored.
  return ARecord.Ident.empty() || !FKeys.count({ARecord.Source, ARecord.Ident});
}

void TXMLImportBatch::Add(const TXMLImportBatchShape& AShape, TXMLImportRecord ARecord) {
  if (FRecords.empty()) FShape = AShape;
  if (!ARecord.Ident.empty()) FKeys.emplace(ARecord.Source, ARecord.Ident);
  FRecords.push_back(std::move(ARecord));
}

DBID TXMLImportBatch::Store() {
  if (FRecords.empty()) return -1;
  auto Records = std::move(FRecords);
  FRecords.clear();
  FKeys.clear();
  auto& Run = FPart.GetRun();
  const auto& Table = FShape.Table;
  const auto& Options = FShape.Options;
  const size_t N = Records.size();
  const TDateTime Now = TClock::Now();

  // Keys: claimed now for a new record, or found again. A key claimed before (also by an
  // import running now, whose end a PostgreSQL claim waits for) names its record.
  std::vector<DBID> Existing(N, 0);
  for (size_t I = 0; I < N; ++I) {
    const auto& R = Records[I];
    if (R.Ident.empty()) continue;
    if ((FShape.UpdateOnly || !ClaimLink(Table, R.Source, R.Ident, Now)) && !FindLink(Table, R.Source, R.Ident, Existing[I]) && !FShape.UpdateOnly)
      Run.FailAt(R.Line, XMLImportText("IDS_XMLClaimedNotFound", {R.Ident, R.Source}));
  }

  // The records found again, read in one query; one deleted since is imported anew.
  TQXRecordSet Found(Table), New(Table);
  TSortedIntegerList Ids;
  for (auto Id : Existing)
    if (Id > 0) Ids.Add(Id);
  if (Ids.Count() > 0) {
    Found.GetFilters().AddFilter("id", Ids.GetCommaText(), TFilterType::ftOneOf);
    Found.Open();
    if (Options.PrepareRecordSet) Options.PrepareRecordSet(Found);
  }
  New.OpenEmpty();
  if (Options.PrepareRecordSet) Options.PrepareRecordSet(New);

  struct TPlace {
    TQXRecordSet* RS = nullptr; // null: skipped
    int Row = -1;
  };
  std::vector<TPlace> Places(N);
  std::vector<DBID> Result(N, -1);
  for (size_t I = 0; I < N; ++I) {
    auto& P = Places[I];
    if (Existing[I] > 0) {
      P.Row = Found.GetRecNoByDBID(Existing[I]);
      if (P.Row < 0) {
        Existing[I] = 0;
      } else if (!FShape.UpdateExisting) {
        ++FPart.Skipped;
        Result[I] = Existing[I];
        continue;
      } else {
        P.RS = &Found;
      }
    }
    if (Existing[I] <= 0) {
      if (FShape.UpdateOnly) {
        ++FPart.Skipped;
        continue;
      }
      P.RS = &New;
      P.Row = New.AddRecord();
      for (const auto& D : FShape.Defaults) New.ValueByName(P.Row, D.Name).SetAsVariant(D.Value);
      if (FShape.ParentID > 0 && !Options.ParentField.empty()) New.ValueByName(P.Row, Options.ParentField).SetRealValue(FShape.ParentID);
    }
    for (const auto& V : Records[I].Values) P.RS->ValueByName(P.Row, V.Name).SetAsVariant(V.Value);
  }

  // The first record the module refuses, and the first the database refuses: the earlier one is named.
  size_t Refused = N;
  std::string Reason;
  if (Options.CheckRecord)
    for (size_t I = 0; I < N && Refused == N; ++I)
      if (Places[I].RS) {
        Reason = Options.CheckRecord(*Places[I].RS, Places[I].Row);
        if (!Reason.empty()) Refused = I;
      }
  for (auto* RS : {&Found, &New}) {
    if (!RS->GetActive()) continue;
    try {
      RS->Save();
    } catch (const EXMLImportError&) {
      throw;
    } catch (const std::exception& E) {
      size_t Failed = N;
      for (size_t I = 0; I < N && Failed == N; ++I)
        if (Places[I].RS == RS && Places[I].Row == RS->GetFailedRecNo()) Failed = I;
      if (Refused < Failed) Run.FailAt(Records[Refused].Line, Reason);
      if (Failed == N) throw; // not a record's own: the run names where the file was
      std::string What = FShape.Caption.empty() ? FPart.GetCaption() : FShape.Caption;
      const auto& Values = Records[Failed].Values;
      if (!FShape.DescrField.empty() && Values.Contains(FShape.DescrField)) What += " \"" + Values.GetValue(FShape.DescrField).AsString() + "\"";
      Run.FailAt(Records[Failed].Line, XMLImportText("IDS_XMLCannotStore", {What, E.what()}));
    }
  }
  if (Refused < N) Run.FailAt(Records[Refused].Line, Reason);

  for (size_t I = 0; I < N; ++I) {
    const auto& P = Places[I];
    if (!P.RS) continue;
    Result[I] = P.RS->GetDBIDByRecNo(P.Row);
    if (P.RS == &Found) {
      ++FPart.Updated;
    } else {
      ++FPart.Inserted;
      if (!Records[I].Ident.empty()) StoreLink(Table, Records[I].Source, Records[I].Ident, Result[I], Now);
    }
  }
  return Result.back();
}

} // namespace Zavora
