#pragma once
#include "core/base/Variant.h"
#include "core/data/SQLStatement.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class TQXRecordSet;
namespace DB {
class IConnection;
}

// What an edit listener sees of a statement, before (phase 0) and after (phase 1) it runs.
class TSQLEditNotifyEvent {
public:
  TSQLEditNotifyEvent(DB::IConnection& AConnection, TSQLEditStatement& AStatement) : FConnection(AConnection), FStatement(AStatement) {}

  bool IsSchema(const std::string& ASchemaName) const;
  int GetPhase() const { return FPhase; }
  TSQLEditStatement& GetStatement() { return FStatement; }
  int GetMark() const { return FMark; }
  void SetMark(int AMark) { FMark = AMark; }
  // A record set over the rows an update or delete is about to touch (empty for inserts),
  // loading only AFields, read on the statement's own connection and transaction.
  std::unique_ptr<TQXRecordSet> CreateNotifyRecordSet(const std::vector<std::string>& AFields);
  DB::IConnection& GetConnection() { return FConnection; }

  void SetPhase(int APhase) { FPhase = APhase; }

private:
  DB::IConnection& FConnection;
  TSQLEditStatement& FStatement;
  int FPhase = 0;
  int FMark = 0;
};

// What a delete listener sees: before the deletion it may ask to be called
// again afterwards and name fields of the deleted rows it wants to read then.
class TSQLDeleteNotifyEvent {
public:
  TSQLDeleteNotifyEvent(DB::IConnection& AConnection, const TSQLEditStatement& AStatement) : FConnection(AConnection), FStatement(AStatement) {}

  bool IsSchema(const std::string& ASchemaName) const;
  int GetPhase() const { return FPhase; }
  void CallAgainAfterDelete() { FCallAgain = true; }
  bool GetCallAgain() const { return FCallAgain; }
  void RequestFields(const std::vector<std::string>& AFields);
  const std::vector<std::string>& GetRequestedFields() const { return FRequested; }

  // After the deletion: the ids deleted and the requested values of each deleted row.
  bool HasDeletedRows() const { return !FDeletedIDs.empty(); }
  const std::vector<DBID>& GetDeletedIDs() const { return FDeletedIDs; }
  TVariant GetDeletedValue(int ARow, const std::string& AFieldName) const;

  // Deletes the rows of ASchemaName whose AFieldName refers to the deleted rows,
  // through the same notification pipeline.
  void DeleteReferencingRows(const std::string& ASchemaName, const std::string& AFieldName);

  // Filled by the executor.
  void SetPhase(int APhase) { FPhase = APhase; }
  void SetDeleted(std::vector<DBID> AIDs, std::vector<std::vector<TVariant>> AValues, std::vector<std::string> AFields);

private:
  DB::IConnection& FConnection;
  const TSQLEditStatement& FStatement;
  int FPhase = 0;
  bool FCallAgain = false;
  std::vector<std::string> FRequested;
  std::vector<DBID> FDeletedIDs;
  std::vector<std::string> FDeletedFields;
  std::vector<std::vector<TVariant>> FDeletedValues;
};

// Listener components owned by data modules; they take part while they exist.
class TQXSQLEditNotifyListener {
public:
  using TExecuteEvent = std::function<void(TQXSQLEditNotifyListener* ASender, TSQLEditNotifyEvent& AEvent)>;
  explicit TQXSQLEditNotifyListener(TExecuteEvent AHandler = nullptr);
  ~TQXSQLEditNotifyListener();
  TQXSQLEditNotifyListener(const TQXSQLEditNotifyListener&) = delete;
  TQXSQLEditNotifyListener& operator=(const TQXSQLEditNotifyListener&) = delete;
  TExecuteEvent OnExecuteEvent;
};

class TQXSQLDeleteNotifyListener {
public:
  using TExecuteEvent = std::function<void(TQXSQLDeleteNotifyListener* ASender, TSQLDeleteNotifyEvent& AEvent)>;
  explicit TQXSQLDeleteNotifyListener(TExecuteEvent AHandler = nullptr);
  ~TQXSQLDeleteNotifyListener();
  TQXSQLDeleteNotifyListener(const TQXSQLDeleteNotifyListener&) = delete;
  TQXSQLDeleteNotifyListener& operator=(const TQXSQLDeleteNotifyListener&) = delete;
  TExecuteEvent OnExecute;
};

namespace SQLNotify {
// Snapshots of the listeners alive now, in registration order.
std::vector<TQXSQLEditNotifyListener*> EditListeners();
std::vector<TQXSQLDeleteNotifyListener*> DeleteListeners();
bool HasListeners();
} // namespace SQLNotify

} // namespace Zavora
