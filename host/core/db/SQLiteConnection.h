/*
 * Declares the SQLite backend of IConnection, which owns one sqlite3 handle and reports
 * last-insert IDs.
 */
#pragma once
#include "core/base/Exceptions.h"
#include "core/db/Connection.h"

// Lets the header name the handle type without including sqlite3.h.
struct sqlite3;

namespace Zavora::DB {

class TSQLiteConnection : public IConnection {
public:
  TSQLiteConnection(TDatabase& ADatabase, const std::string& APath);
  ~TSQLiteConnection() override;

  TBackend GetBackend() const override { return TBackend::SQLite; }
  std::unique_ptr<IStatement> Prepare(const std::string& ASQL) override;
  void ExecuteScript(const std::string& ASQL) override;
  bool HasLastInsertID() const override { return true; }
  // Returns the rowid of the latest insert on this handle.
  std::int64_t LastInsertID() override;
  bool EngineInTransaction() override;
  bool TableExists(const std::string& ATable) override;
  std::vector<std::string> ColumnNames(const std::string& ATable) override;
  std::vector<std::string> IndexNames(const std::string& ATable) override;
  int GetLockWait() override;
  void SetLockWait(int AMilliseconds) override;
  // The raw handle, still owned by the connection and closed by its destructor.
  sqlite3* Handle() const { return FDB; }

  // The kind of an extended result code (sqlite3_extended_errcode).
  static TDatabaseErrorKind ErrorKind(int AExtendedCode);

protected:
  void EngineBegin() override;
  void EngineCommit() override;
  void EngineRollback() override;

private:
  // Opened by the constructor, which throws if the open fails, and closed by the destructor.
  sqlite3* FDB = nullptr;
};

} // namespace Zavora::DB
