#include "core/data/SQLNotify.h"

#include "core/base/Exceptions.h"
#include "core/base/Lists.h"
#include "core/data/QXRecordSet.h"
#include "core/data/SQLBuilder.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

#include <algorithm>
#include <shared_mutex>

namespace Zavora {

namespace {
struct TListenerRegistry {
  std::shared_mutex Lock;
  std::vector<TQXSQLEditNotifyListener*> Edit;
  std::vector<TQXSQLDeleteNotifyListener*> Delete;
};
TListenerRegistry& Registry() {
  static TListenerRegistry R;
  return R;
}
template <class T>
void Remove(std::vector<T*>& AList, T* AItem) {
  AList.erase(std::remove(AList.begin(), AList.end(), AItem), AList.end());
}
} // namespace

TQXSQLEditNotifyListener::TQXSQLEditNotifyListener(TExecuteEvent AHandler) : OnExecuteEvent(std::move(AHandler)) {
  std::unique_lock L(Registry().Lock);
  Registry().Edit.push_back(this);
}
TQXSQLEditNotifyListener::~TQXSQLEditNotifyListener() {
  std::unique_lock L(Registry().Lock);
  Remove(Registry().Edit, this);
}
TQXSQLDeleteNotifyListener::TQXSQLDeleteNotifyListener(TExecuteEvent AHandler) : OnExecute(std::move(AHandler)) {
  std::unique_lock L(Registry().Lock);
  Registry().Delete.push_back(this);
}
TQXSQLDeleteNotifyListener::~TQXSQLDeleteNotifyListener() {
  std::unique_lock L(Registry().Lock);
  Remove(Registry().Delete, this);
}

std::vector<TQXSQLEditNotifyListener*> SQLNotify::EditListeners() {
  std::shared_lock L(Registry().Lock);
  return Registry().Edit;
}
std::vector<TQXSQLDeleteNotifyListener*> SQLNotify::DeleteListeners() {
  std::shared_lock L(Registry().Lock);
  return Registry().Delete;
}
bool SQLNotify::HasListeners() {
  std::shared_lock L(Registry().Lock);
  return !Registry().Edit.empty() || !Registry().Delete.empty();
}

bool TSQLEditNotifyEvent::IsSchema(const std::string& ASchemaName) const { return SameText(FStatement.GetSchema().GetName(), ASchemaName); }

std::unique_ptr<TQXRecordSet> TSQLEditNotifyEvent::CreateNotifyRecordSet(const std::vector<std::string>& AFields) {
  auto RS = std::make_unique<TQXRecordSet>();
  RS->SetSchemaName(FStatement.GetSchema().GetName());
  RS->SetFieldNames(AFields);
  if (FStatement.GetKind() == TSQLStatementKind::skInsert) {
    // Nothing stored yet: the record set holds the statement's own values.
    RS->OpenEmpty();
    int Row = RS->AddRecord();
    for (int I = 0; I < FStatement.GetFieldCount(); ++I) {
      int FI = RS->GetFieldIndex(FStatement.GetFieldName(I));
      if (FI >= 0) RS->ValueByIndex(Row, FI).SetAsVariant(FStatement.GetFieldValue(I));
    }
    return RS;
  }
  RS->GetFilters().Assign(FStatement.GetFilters());
  RS->Open();
  return RS;
}

bool TSQLDeleteNotifyEvent::IsSchema(const std::string& ASchemaName) const { return SameText(FStatement.GetSchema().GetName(), ASchemaName); }

void TSQLDeleteNotifyEvent::RequestFields(const std::vector<std::string>& AFields) {
  for (const auto& F : AFields) {
    FStatement.GetSchema().FieldByName(F);
    if (std::find(FRequested.begin(), FRequested.end(), F) == FRequested.end()) FRequested.push_back(F);
  }
  FCallAgain = true;
}

void TSQLDeleteNotifyEvent::SetDeleted(std::vector<DBID> AIDs, std::vector<std::vector<TVariant>> AValues, std::vector<std::string> AFields) {
  FDeletedIDs = std::move(AIDs);
  FDeletedValues = std::move(AValues);
  FDeletedFields = std::move(AFields);
}

TVariant TSQLDeleteNotifyEvent::GetDeletedValue(int ARow, const std::string& AFieldName) const {
  if (ARow < 0 || ARow >= static_cast<int>(FDeletedValues.size())) return {};
  for (size_t I = 0; I < FDeletedFields.size(); ++I)
    if (SameText(FDeletedFields[I], AFieldName)) return FDeletedValues[static_cast<size_t>(ARow)][I];
  return {};
}

void TSQLDeleteNotifyEvent::DeleteReferencingRows(const std::string& ASchemaName, const std::string& AFieldName) {
  auto& Target = TDBFieldSchema::Global().SchemaByName(ASchemaName);
  Target.FieldByName(AFieldName);
  TSQLEditStatement Del(Target, TSQLStatementKind::skDelete);
  if (FPhase == 0 || FDeletedIDs.empty()) {
    // Before the deletion (or without ids): whatever the deleting statement selects.
    auto& F = Del.GetFilters().AddFilter(AFieldName, TVariant(), TFilterType::ftOneOf);
    auto& Sub = F.SubSelect(FStatement.GetSchema().GetName(), "id");
    Sub.Assign(FStatement.GetFilters());
  } else {
    TSortedIntegerList Ids;
    for (auto Id : FDeletedIDs) Ids.Add(Id);
    Del.GetFilters().AddFilter(AFieldName, Ids.GetCommaText(), TFilterType::ftOneOf);
  }
  ExecuteEditStatement(FConnection, Del);
}

namespace {
void AppendWhere(TSQLText& AOut, const TSQLEditStatement& AStatement, DB::TBackend ABackend) {
  if (AStatement.GetFilters().IsEmpty()) return;
  AOut.Append(" WHERE ");
  AppendFilters(AOut, AStatement.GetSchema(), AStatement.GetFilters(), ABackend, TDBFieldSchema::Global());
}

// The text of an insert depends only on which fields it writes: rows saved one
// after another share it, and its prepared statement, without rebuilding either.
struct TInsertShape {
  const TDBSchema* Schema = nullptr;
  std::uint64_t Connection = 0; // the connection's serial: its text depends on the engine
  std::string Table;            // a schema freed and another made at its address is not this one
  std::vector<int> Fields; // schema indexes in statement order, −1 for skipped ones
  bool HasUID = false, HasCreated = false;
  std::string SQL;
  std::weak_ptr<DB::IStatement> Prepared;
};

// Schema index of each written field, −1 for those the host fills itself
// (lastchangedtsp, and an id that is not set).
void InsertSignature(const TSQLEditStatement& AStatement, std::vector<int>& AOut) {
  AOut.clear();
  for (int I = 0; I < AStatement.GetFieldCount(); ++I) {
    int SI = AStatement.GetSchemaFieldIndex(I);
    bool Skip = (SI == FieldIndexID && AStatement.GetFieldValue(I).AsInteger() <= 0) || SI == FieldIndexLastChanged;
    AOut.push_back(Skip ? -1 : SI);
  }
}

TInsertShape& InsertShape(DB::IConnection& AConnection, const TSQLEditStatement& AStatement) {
  thread_local std::vector<TInsertShape> Shapes;
  thread_local std::vector<int> Signature;
  const TDBSchema& Schema = AStatement.GetSchema();
  InsertSignature(AStatement, Signature);
  for (auto& Sh : Shapes)
    if (Sh.Schema == &Schema && Sh.Connection == AConnection.GetSerial() && Sh.Fields == Signature && Sh.Table == Schema.GetName()) return Sh;
  TInsertShape Sh;
  Sh.Schema = &Schema;
  Sh.Connection = AConnection.GetSerial();
  Sh.Table = Schema.GetName();
  Sh.Fields = Signature;
  std::string Cols, Marks;
  auto Add = [&](const std::string& AName) {
    Cols += (Cols.empty() ? "" : ", ") + QuoteIdentifier(AName);
    Marks += Marks.empty() ? "?" : ", ?";
  };
  for (int SI : Signature) {
    if (SI < 0) continue;
    const auto& Name = Schema.GetField(SI).GetName();
    Sh.HasUID = Sh.HasUID || Name == "globalrecuid";
    Sh.HasCreated = Sh.HasCreated || Name == "creadate";
    Add(Name);
  }
  if (!Sh.HasUID) Add("globalrecuid");
  if (!Sh.HasCreated) Add("creadate");
  Add("lastchangedtsp");
  Sh.SQL = "INSERT INTO " + QuoteIdentifier(Schema.GetName()) + " (" + Cols + ") VALUES (" + Marks + ")";
  if (!AConnection.HasLastInsertID()) Sh.SQL += " RETURNING \"id\"";
  if (Shapes.size() >= 16) Shapes.erase(Shapes.begin());
  Shapes.push_back(std::move(Sh));
  return Shapes.back();
}

void RunInsert(DB::IConnection& AConnection, const TSQLEditStatement& AStatement, TSQLExecuteResult& AResult) {
  auto& Sh = InsertShape(AConnection, AStatement);
  auto S = Sh.Prepared.lock();
  if (!S) {
    S = AConnection.PrepareCached(Sh.SQL);
    Sh.Prepared = S;
  } else {
    S->Reset();
  }
  int P = 0;
  for (int I = 0; I < AStatement.GetFieldCount(); ++I)
    if (Sh.Fields[static_cast<size_t>(I)] >= 0) S->Bind(P++, AStatement.GetFieldValue(I));
  if (!Sh.HasUID) {
    AResult.GlobalRecUID = NewGlobalRecUID();
    S->BindText(P++, AResult.GlobalRecUID);
  }
  if (!Sh.HasCreated) S->BindFloat(P++, AResult.Stamp);
  S->BindFloat(P++, AResult.Stamp);
  if (AConnection.HasLastInsertID()) {
    S->Execute();
    AResult.InsertedID = AConnection.LastInsertID();
  } else {
    if (!S->Step()) throw EDatabaseError("the new row of \"" + AStatement.GetSchema().GetName() + "\" got no id");
    AResult.InsertedID = S->GetInt(0);
  }
  AResult.RowsAffected = 1;
  S->Reset();
}
// A record set saving a changed row: "UPDATE ... SET the changed fields WHERE id = ? [AND lastchangedtsp = ?]".
bool IsUpdateByID(const TSQLEditStatement& AStatement) {
  const auto& Filters = AStatement.GetFilters();
  if (AStatement.GetKind() != TSQLStatementKind::skUpdate || AStatement.GetKeepStamps() || Filters.Count() < 1 || Filters.Count() > 2) return false;
  auto Plain = [&](int I, const char* AField) {
    const auto& F = Filters.GetItems(I);
    return F.GetFilterType() == TFilterType::ftEqual && F.GetParenthesis() == TFilterParenthesis::fpNone && !F.IsGroupMarker() &&
           F.GetFilterLink() == TFilterLink::flAnd && F.GetFieldName() == AField;
  };
  return Plain(0, "id") && (Filters.Count() == 1 || Plain(1, "lastchangedtsp"));
}

// Its text depends only on which fields it writes, as with inserts.
void RunUpdateByID(DB::IConnection& AConnection, const TSQLEditStatement& AStatement, TSQLExecuteResult& AResult) {
  struct TUpdateShape {
    const TDBSchema* Schema = nullptr;
    std::uint64_t Connection = 0;
    std::string Table;
    std::vector<int> Fields;
    std::weak_ptr<DB::IStatement> Prepared;
    std::string SQL;
  };
  thread_local std::vector<TUpdateShape> Shapes;
  thread_local std::vector<int> Signature;
  const TDBSchema& Schema = AStatement.GetSchema();
  const bool Checked = AStatement.GetFilters().Count() == 2;
  Signature.clear();
  for (int I = 0; I < AStatement.GetFieldCount(); ++I) {
    int SI = AStatement.GetSchemaFieldIndex(I);
    Signature.push_back(SI == FieldIndexID || SI == FieldIndexLastChanged ? -1 : SI);
  }
  Signature.push_back(Checked ? -2 : -3); // the shape's text differs by the stamp check
  TUpdateShape* Shape = nullptr;
  for (auto& Sh : Shapes)
    if (Sh.Schema == &Schema && Sh.Connection == AConnection.GetSerial() && Sh.Fields == Signature && Sh.Table == Schema.GetName()) Shape = &Sh;
  if (!Shape) {
    TUpdateShape Sh{&Schema, AConnection.GetSerial(), Schema.GetName(), Signature, {}, "UPDATE " + QuoteIdentifier(Schema.GetName()) + " SET "};
    for (int SI : Signature)
      if (SI >= 0) Sh.SQL += QuoteIdentifier(Schema.GetField(SI).GetName()) + " = ?, ";
    Sh.SQL += "\"lastchangedtsp\" = ? WHERE \"id\" = ?";
    if (Checked) Sh.SQL += " AND \"lastchangedtsp\" = ?";
    if (Shapes.size() >= 16) Shapes.erase(Shapes.begin());
    Shapes.push_back(std::move(Sh));
    Shape = &Shapes.back();
  }
  auto S = Shape->Prepared.lock();
  if (!S) {
    S = AConnection.PrepareCached(Shape->SQL);
    Shape->Prepared = S;
  } else {
    S->Reset();
  }
  int P = 0;
  for (int I = 0; I < AStatement.GetFieldCount(); ++I)
    if (Signature[static_cast<size_t>(I)] >= 0) S->Bind(P++, AStatement.GetFieldValue(I));
  S->BindFloat(P++, AResult.Stamp);
  S->BindInt(P++, AStatement.GetFilters().GetItems(0).GetValue().AsInteger());
  if (Checked) S->BindFloat(P++, AStatement.GetFilters().GetItems(1).GetValue().AsFloat());
  AResult.RowsAffected = S->Execute();
  S->Reset();
}
} // namespace

TSQLExecuteResult ExecuteEditStatement(DB::IConnection& AConnection, TSQLEditStatement& AStatement) {
  const TDBSchema& Schema = AStatement.GetSchema();
  const std::string& Table = Schema.GetName();
  auto Backend = AConnection.GetBackend();
  TSQLExecuteResult Result;
  DB::TTransaction Transaction(AConnection);
  AStatement.MarkBuilt();

  std::vector<std::unique_ptr<TSQLEditNotifyEvent>> EditEvents;
  std::vector<std::unique_ptr<TSQLDeleteNotifyEvent>> DeleteEvents;
  auto EditListeners = SQLNotify::EditListeners();
  std::vector<TQXSQLDeleteNotifyListener*> DeleteListeners;
  if (AStatement.GetKind() == TSQLStatementKind::skDelete) DeleteListeners = SQLNotify::DeleteListeners();

  for (auto* L : EditListeners) {
    EditEvents.push_back(std::make_unique<TSQLEditNotifyEvent>(AConnection, AStatement));
    if (L->OnExecuteEvent) L->OnExecuteEvent(L, *EditEvents.back());
  }
  for (auto* L : DeleteListeners) {
    DeleteEvents.push_back(std::make_unique<TSQLDeleteNotifyEvent>(AConnection, AStatement));
    if (L->OnExecute) L->OnExecute(L, *DeleteEvents.back());
  }

  // Rows a delete is about to remove, with what the listeners asked to read of them.
  std::vector<std::string> DeletedFields;
  std::vector<std::vector<TVariant>> DeletedValues;
  bool WantDeleted = std::any_of(DeleteEvents.begin(), DeleteEvents.end(), [](auto& E) { return E->GetCallAgain(); });
  if (WantDeleted) {
    for (auto& E : DeleteEvents)
      for (const auto& F : E->GetRequestedFields())
        if (std::find(DeletedFields.begin(), DeletedFields.end(), F) == DeletedFields.end()) DeletedFields.push_back(F);
    TSQLText Sel;
    Sel.Append("SELECT \"id\"");
    for (const auto& F : DeletedFields) Sel.Append(", " + QuoteIdentifier(Schema.FieldByName(F).GetName()));
    Sel.Append(" FROM " + QuoteIdentifier(Table));
    AppendWhere(Sel, AStatement, Backend);
    auto S = AConnection.PrepareReusable(Sel.SQL);
    BindAll(*S, Sel.Binds);
    while (S->Step()) {
      Result.DeletedIDs.push_back(S->GetInt(0));
      std::vector<TVariant> Row;
      for (size_t I = 0; I < DeletedFields.size(); ++I) Row.push_back(S->GetVariant(static_cast<int>(I) + 1));
      DeletedValues.push_back(std::move(Row));
    }
    S->Reset();
  }

  double Stamp = AConnection.ChangeStamp(Table);
  Result.Stamp = Stamp;
  if (AStatement.GetKind() == TSQLStatementKind::skInsert) {
    RunInsert(AConnection, AStatement, Result);
    AConnection.NoteStampedRow(Table, Result.InsertedID);
  } else if (IsUpdateByID(AStatement)) {
    RunUpdateByID(AConnection, AStatement, Result);
    if (Result.RowsAffected > 0) AConnection.NoteStampedRow(Table, AStatement.GetFilters().GetItems(0).GetValue().AsInteger());
  } else {
    TSQLText SQL;
    if (AStatement.GetKind() == TSQLStatementKind::skUpdate) {
      SQL.Append("UPDATE " + QuoteIdentifier(Table) + " SET ");
      for (int I = 0; I < AStatement.GetFieldCount(); ++I) {
        const auto& Name = AStatement.GetFieldName(I);
        if (Name == "id" || Name == "lastchangedtsp") continue;
        SQL.Append(QuoteIdentifier(Name) + " = ");
        SQL.Bind(AStatement.GetFieldValue(I));
        SQL.Append(", ");
      }
      if (AStatement.GetKeepStamps()) {
        if (SQL.Binds.empty()) throw EDatabaseError("the update of \"" + Table + "\" writes no field");
        SQL.SQL.resize(SQL.SQL.size() - 2); // the last ", "
      } else {
        SQL.Append("\"lastchangedtsp\" = ");
        SQL.Bind(Stamp);
      }
    } else {
      SQL.Append("DELETE FROM " + QuoteIdentifier(Table));
    }
    AppendWhere(SQL, AStatement, Backend);
    const bool Update = AStatement.GetKind() == TSQLStatementKind::skUpdate && !AStatement.GetKeepStamps();
    // The rows an update stamps, in case the commit has to move their stamp.
    if (Update) SQL.Append(" RETURNING \"id\"");
    auto S = AConnection.PrepareReusable(SQL.SQL);
    BindAll(*S, SQL.Binds);
    if (Update) {
      while (S->Step()) {
        AConnection.NoteStampedRow(Table, S->GetInt(0));
        ++Result.RowsAffected;
      }
    } else {
      Result.RowsAffected = S->Execute();
    }
    S->Reset();
  }
  if (Result.RowsAffected > 0) AConnection.MarkTableChanged(Table);

  for (size_t I = 0; I < DeleteEvents.size(); ++I) {
    auto& E = *DeleteEvents[I];
    if (!E.GetCallAgain()) continue;
    E.SetPhase(1);
    E.SetDeleted(Result.DeletedIDs, DeletedValues, DeletedFields);
    if (DeleteListeners[I]->OnExecute) DeleteListeners[I]->OnExecute(DeleteListeners[I], E);
  }
  for (size_t I = 0; I < EditEvents.size(); ++I) {
    EditEvents[I]->SetPhase(1);
    if (EditListeners[I]->OnExecuteEvent) EditListeners[I]->OnExecuteEvent(EditListeners[I], *EditEvents[I]);
  }
  Transaction.Commit();
  return Result;
}

} // namespace Zavora
