/*
 * Runs insert, update and delete statements inside a transaction and lets registered listeners see
 * each one before and after it runs. Listeners join a process-wide registry when built and leave
 * it when destroyed; each execution copies the list and makes one event per listener.
 * ExecuteEditStatement calls listeners in phase 0, reads the rows a delete will remove if a
 * listener asked, takes one change stamp, runs the statement, calls listeners in phase 1 and
 * commits. Inserts and updates by id reuse per-thread cached SQL shapes and prepared statements,
 * and ExecuteInsertStatements stores several rows per statement where the engine reports the last
 * new id.
 */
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
// Changed under the exclusive lock by listener constructors and destructors; read under the shared
// lock.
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

// Registered by address; every execution that copies the list after this point calls it.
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

// Returns a copy, so the lock is released before any handler runs and a handler can build or
// destroy listeners without blocking on it.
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

// For an insert nothing is stored yet, so one row is filled from the statement's own values, only
// for requested fields the statement writes. Any other kind opens with the statement's filters and
// reads whatever rows they select when called.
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

// Each name is looked up in the statement's schema, then kept once by exact match. Setting
// CallAgain makes ExecuteEditStatement read the rows before the delete and call this listener
// again afterwards with SetDeleted filled.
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

// A row outside the read range or a field that was not read gives an empty TVariant; the fields
// are the merged requests of all listeners, so one listener may read another's.
TVariant TSQLDeleteNotifyEvent::GetDeletedValue(int ARow, const std::string& AFieldName) const {
  if (ARow < 0 || ARow >= static_cast<int>(FDeletedValues.size())) return {};
  for (size_t I = 0; I < FDeletedFields.size(); ++I)
    if (SameText(FDeletedFields[I], AFieldName)) return FDeletedValues[static_cast<size_t>(ARow)][I];
  return {};
}

// Deletes rows of another table whose AFieldName holds an id of a row this delete removes, through
// ExecuteEditStatement, so that table's listeners are called too.
void TSQLDeleteNotifyEvent::DeleteReferencingRows(const std::string& ASchemaName, const std::string& AFieldName) {
  auto& Target = TDBFieldSchema::Global().SchemaByName(ASchemaName);
  Target.FieldByName(AFieldName);
  TSQLEditStatement Del(Target, TSQLStatementKind::skDelete);
  // In phase 0, or without ids, the rows are chosen by a sub-select of the ids the deleting
  // statement's filters still select; in phase 1 those rows are gone, so the ids read beforehand
  // are written as a list.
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
// Without filters nothing is written, so such an update or delete covers the whole table.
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
  bool HasUID = false, HasCreated = false, HasID = false;
  int Columns = 0;   // places per row
  std::string SQL;   // one row
  std::string Head;  // "INSERT INTO t (cols) VALUES " for several rows
  std::string Row;   // "(?, ..., ?)"
  std::weak_ptr<DB::IStatement> Prepared;
  // Several rows per statement: the statement for 2^(K+1) rows at K.
  std::vector<std::weak_ptr<DB::IStatement>> Multi;
};

// Schema index of each written field, −1 for those the host fills itself
// (lastchangedtsp, and an id that is not set).
void InsertSignature(const TSQLEditStatement& AStatement, std::vector<int>& AOut) {
  // Example: fields id = 0 and name give [-1, index of name], leaving the engine to assign the id.
  AOut.clear();
  for (int I = 0; I < AStatement.GetFieldCount(); ++I) {
    int SI = AStatement.GetSchemaFieldIndex(I);
    bool Skip = (SI == FieldIndexID && AStatement.GetFieldValue(I).AsInteger() <= 0) || SI == FieldIndexLastChanged;
    AOut.push_back(Skip ? -1 : SI);
  }
}

// Looks in a per-thread list of at most 16 shapes by schema address, connection serial, signature
// and table name; a miss builds one and drops the oldest when full.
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
    Sh.HasID = Sh.HasID || SI == FieldIndexID;
    Add(Name);
    ++Sh.Columns;
  }
  // The host columns follow the written ones in this fixed order, globalrecuid and creadate only
  // when not written, which BindInsertRow mirrors.
  if (!Sh.HasUID) Add("globalrecuid");
  if (!Sh.HasCreated) Add("creadate");
  Add("lastchangedtsp");
  // Example: writing id 0, name and value gives 2 written places, plus lastchangedtsp,
  // globalrecuid and creadate: Columns 5.
  Sh.Columns += 1 + !Sh.HasUID + !Sh.HasCreated;
  Sh.Head = "INSERT INTO " + QuoteIdentifier(Schema.GetName()) + " (" + Cols + ") VALUES ";
  Sh.Row = "(" + Marks + ")";
  Sh.SQL = Sh.Head + Sh.Row;
  // Only the single-row text asks for the new id back; Head and Row, used for multi-row
  // statements, never carry it.
  if (!AConnection.HasLastInsertID()) Sh.SQL += " RETURNING \"id\"";
  if (Shapes.size() >= 16) Shapes.erase(Shapes.begin());
  Shapes.push_back(std::move(Sh));
  return Shapes.back();
}

// Binds one row's places from AFirst on: its written fields, then what the host fills.
void BindInsertRow(DB::IStatement& AS, int AFirst, const TInsertShape& ASh, const TSQLEditStatement& AStatement, TSQLExecuteResult& AResult) {
  // AFirst lets a multi-row statement bind row R from R * Columns on; Fields is read in the
  // statement's field order.
  int P = AFirst;
  for (int I = 0; I < AStatement.GetFieldCount(); ++I)
    if (ASh.Fields[static_cast<size_t>(I)] >= 0) AS.Bind(P++, AStatement.GetFieldValue(I));
  if (!ASh.HasUID) {
    // Each row gets a fresh globalrecuid, also kept in its result; creadate and lastchangedtsp
    // share the execution's one stamp.
    AResult.GlobalRecUID = NewGlobalRecUID();
    AS.BindText(P++, AResult.GlobalRecUID);
  }
  if (!ASh.HasCreated) AS.BindFloat(P++, AResult.Stamp);
  AS.BindFloat(P, AResult.Stamp);
}

// Held weakly: a live statement is reset and reused, otherwise it is prepared again and
// remembered.
std::shared_ptr<DB::IStatement> Ready(DB::IConnection& AConnection, std::weak_ptr<DB::IStatement>& AKept, const std::string& ASQL) {
  auto S = AKept.lock();
  if (!S) {
    S = AConnection.PrepareCached(ASQL);
    AKept = S;
  } else {
    S->Reset();
  }
  return S;
}

void RunInsert(DB::IConnection& AConnection, const TSQLEditStatement& AStatement, TSQLExecuteResult& AResult) {
  auto& Sh = InsertShape(AConnection, AStatement);
  auto S = Ready(AConnection, Sh.Prepared, Sh.SQL);
  BindInsertRow(*S, 0, Sh, AStatement, AResult);
  // Engines with a last-insert-id call run the plain insert; others step once over the RETURNING
  // row and throw if none comes.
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
  // Only updates writing a new stamp, filtered by "id" = ? alone or by it and "lastchangedtsp" =
  // ?, with AND links, no parentheses and these exact names, take this path.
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
  // Keeps checked and unchecked updates of the same fields apart; the bind loop reads only the
  // first GetFieldCount entries.
  Signature.push_back(Checked ? -2 : -3); // the shape's text differs by the stamp check
  TUpdateShape* Shape = nullptr;
  for (auto& Sh : Shapes)
    if (Sh.Schema == &Schema && Sh.Connection == AConnection.GetSerial() && Sh.Fields == Signature && Sh.Table == Schema.GetName()) Shape = &Sh;
  if (!Shape) {
    TUpdateShape Sh{&Schema, AConnection.GetSerial(), Schema.GetName(), Signature, {}, "UPDATE " + QuoteIdentifier(Schema.GetName()) + " SET "};
    for (int SI : Signature)
      if (SI >= 0) Sh.SQL += QuoteIdentifier(Schema.GetField(SI).GetName()) + " = ?, ";
    // With fields a, b and the check: UPDATE t SET a = ?, b = ?, lastchangedtsp = ? WHERE id = ?
    // AND lastchangedtsp = ?, bound in that order.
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
  // A row whose stamp moved since the caller read it is not matched, and RowsAffected comes back
  // 0.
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
  // Listener calls, the delete read and the statement all run before this transaction commits at
  // the end.
  DB::TTransaction Transaction(AConnection);
  AStatement.MarkBuilt();

  std::vector<std::unique_ptr<TSQLEditNotifyEvent>> EditEvents;
  std::vector<std::unique_ptr<TSQLDeleteNotifyEvent>> DeleteEvents;
  // Events are paired with these copied listeners by index, which the phase-1 loops rely on.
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
  // The union of requested fields is selected with the delete's own WHERE before the delete runs,
  // while the rows still exist.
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
      // DeletedIDs in the result are filled only here; a delete nobody asked about reports just a
      // count.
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
        // Binds are still empty only when every field was skipped, since the WHERE comes later.
        if (SQL.Binds.empty()) throw EDatabaseError("the update of \"" + Table + "\" writes no field");
        // No stamp assignment follows, so the trailing ", " must go.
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
    // Counting RETURNING rows gives the affected count while noting each id; deletes and
    // stamp-keeping updates use the engine's count.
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
    // Only delete listeners that asked for fields are called again, with the ids and values read
    // before the delete.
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

namespace {
// Stores the rows [AFrom, ATo) of one shape on an engine that tells the last new id, up to
// 2^K rows per statement: the new ids follow each other, the last one is the engine's.
void RunInsertRows(DB::IConnection& AConnection, TInsertShape& ASh, std::vector<TSQLEditStatement>& AStatements, std::vector<TSQLExecuteResult>& AResults,
                   size_t AFrom, size_t ATo, int* ACurrent) {
  // Within the places every engine build allows in one statement.
  size_t Most = 1;
  while (Most < 64 && (Most * 2) * static_cast<size_t>(ASh.Columns) <= 999) Most *= 2;
  // Most is the largest power of two up to 64 whose places fit 999: 5 columns give 64 (320
  // places), 20 columns give 32.
  size_t I = AFrom;
  while (I < ATo) {
    // Rows halves until it fits what is left, and K counts halvings from Rows down to 2: with Most
    // 64 and 5 rows left, Rows is 4 and K is 1, then the last row goes alone.
    size_t Rows = Most, K = 0;
    while (Rows > ATo - I) Rows /= 2;
    for (size_t R = Rows; R > 2; R /= 2) ++K;
    if (Rows < 2) {
      if (ACurrent) *ACurrent = static_cast<int>(I);
      RunInsert(AConnection, AStatements[I], AResults[I]);
      ++I;
      continue;
    }
    // Each K keeps its own prepared statement, built from Head and Rows copies of Row.
    if (ASh.Multi.size() <= K) ASh.Multi.resize(K + 1);
    auto S = ASh.Multi[K].lock();
    if (!S) {
      std::string SQL = ASh.Head;
      for (size_t R = 0; R < Rows; ++R) (SQL += R ? ", " : "") += ASh.Row;
      S = AConnection.PrepareCached(SQL);
      ASh.Multi[K] = S;
    } else {
      S->Reset();
    }
    if (ACurrent) *ACurrent = static_cast<int>(I);
    for (size_t R = 0; R < Rows; ++R) BindInsertRow(*S, static_cast<int>(R) * ASh.Columns, ASh, AStatements[I + R], AResults[I + R]);
    std::int64_t Stored = 0;
    try {
      Stored = S->Execute();
    } catch (const EDatabaseError&) {
      // The failed statement stored none of its rows: one by one, so the error names its
      // row. Not when the failure ended the transaction: nothing may be stored outside it.
      S->Reset();
      if (!AConnection.EngineInTransaction()) throw;
      for (size_t R = 0; R < Rows; ++R) {
        if (ACurrent) *ACurrent = static_cast<int>(I + R);
        RunInsert(AConnection, AStatements[I + R], AResults[I + R]);
      }
      I += Rows;
      continue;
    }
    S->Reset();
    if (Stored != static_cast<std::int64_t>(Rows))
      throw EDatabaseError("an insert of " + std::to_string(Rows) + " rows into \"" + ASh.Table + "\" stored " + std::to_string(Stored));
    const DBID Last = AConnection.LastInsertID();
    for (size_t R = 0; R < Rows; ++R) {
      // Ids are taken as consecutive up to the engine's last: 4 rows with last id 100 get 97, 98,
      // 99 and 100.
      AResults[I + R].InsertedID = Last - static_cast<DBID>(Rows - 1 - R);
      AResults[I + R].RowsAffected = 1;
    }
    I += Rows;
  }
}
} // namespace

std::vector<TSQLExecuteResult> ExecuteInsertStatements(DB::IConnection& AConnection, std::vector<TSQLEditStatement>& AStatements, int* ACurrent) {
  std::vector<TSQLExecuteResult> Results(AStatements.size());
  if (AStatements.empty()) return Results;
  const std::string Table = AStatements.front().GetSchema().GetName();
  // Every statement must be an insert into the very schema object of the first.
  for (const auto& St : AStatements)
    if (St.GetKind() != TSQLStatementKind::skInsert || &St.GetSchema() != &AStatements.front().GetSchema())
      throw EDatabaseError("rows stored together are inserts into one table");
  DB::TTransaction Transaction(AConnection);
  auto EditListeners = SQLNotify::EditListeners();
  // Each row before: its listeners may still change what it writes.
  std::vector<std::vector<TSQLEditNotifyEvent>> Events(AStatements.size());
  for (size_t I = 0; I < AStatements.size(); ++I) {
    // ACurrent, when given, holds the index of the row being handled, so a caller can name the row
    // behind an exception.
    if (ACurrent) *ACurrent = static_cast<int>(I);
    auto& St = AStatements[I];
    St.MarkBuilt();
    Events[I].reserve(EditListeners.size());
    for (auto* L : EditListeners) {
      Events[I].emplace_back(AConnection, St);
      if (L->OnExecuteEvent) L->OnExecuteEvent(L, Events[I].back());
    }
  }
  const double Stamp = AConnection.ChangeStamp(Table);
  for (auto& R : Results) R.Stamp = Stamp;
  std::vector<int> Signature, Next;
  size_t I = 0;
  while (I < AStatements.size()) {
    // Without a last-insert-id call batch ids cannot be derived, so each row goes alone through
    // the RETURNING text.
    if (!AConnection.HasLastInsertID()) {
      if (ACurrent) *ACurrent = static_cast<int>(I);
      RunInsert(AConnection, AStatements[I], Results[I]);
      ++I;
      continue;
    }
    // The run of rows that write the same fields.
    InsertSignature(AStatements[I], Signature);
    // The run ends at the first differing signature: rows writing (a,b), (a,b), (a) form a run of
    // two.
    size_t To = I + 1;
    for (; To < AStatements.size(); ++To) {
      InsertSignature(AStatements[To], Next);
      if (Next != Signature) break;
    }
    auto& Sh = InsertShape(AConnection, AStatements[I]);
    if (Sh.HasID) {
      // Ids of their own: the engine's last id tells only the last one.
      for (; I < To; ++I) {
        if (ACurrent) *ACurrent = static_cast<int>(I);
        RunInsert(AConnection, AStatements[I], Results[I]);
      }
      continue;
    }
    RunInsertRows(AConnection, Sh, AStatements, Results, I, To, ACurrent);
    I = To;
  }
  // Any failure above throws, so every result here holds a stored row's id.
  for (const auto& R : Results) AConnection.NoteStampedRow(Table, R.InsertedID);
  AConnection.MarkTableChanged(Table);
  // Each row after, once all are stored.
  for (size_t I2 = 0; I2 < AStatements.size(); ++I2) {
    if (ACurrent) *ACurrent = static_cast<int>(I2);
    for (size_t L = 0; L < EditListeners.size(); ++L) {
      Events[I2][L].SetPhase(1);
      if (EditListeners[L]->OnExecuteEvent) EditListeners[L]->OnExecuteEvent(EditListeners[L], Events[I2][L]);
    }
  }
  Transaction.Commit();
  return Results;
}

} // namespace Zavora
