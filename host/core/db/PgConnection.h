#pragma once
#include "core/base/Exceptions.h"
#include "core/db/Connection.h"

#include <cstdint>
#include <string_view>

struct pg_conn;
struct pg_result;

namespace Zavora::DB {

class TPgConnection : public IConnection {
public:
  TPgConnection(TDatabase& ADatabase, const std::string& AURL);
  ~TPgConnection() override;

  TBackend GetBackend() const override { return TBackend::PostgreSQL; }
  std::unique_ptr<IStatement> Prepare(const std::string& ASQL) override;
  void ExecuteScript(const std::string& ASQL) override;
  bool TableExists(const std::string& ATable) override;
  std::vector<std::string> ColumnNames(const std::string& ATable) override;
  std::vector<std::string> IndexNames(const std::string& ATable) override;
  int GetLockWait() override;
  void SetLockWait(int AMilliseconds) override;

  pg_conn* Handle() const { return FConn; }
  // Reconnects a broken connection outside a transaction; throws when it stays broken.
  void EnsureAlive();
  // Raised by every reconnect: statements prepared before it must prepare again.
  std::uint64_t Generation() const { return FGeneration; }
  std::string NextStatementName();
  // ASQLState: the failed result's code (SQLStateOf), which decides the error's kind.
  [[noreturn]] void ThrowError(const std::string& AWhat, const std::string& ASQL, const std::string& ASQLState = {});

  // The SQLSTATE of a failed result; empty when libpq has none (no result, a lost connection).
  static std::string SQLStateOf(const pg_result* AResult);
  static TDatabaseErrorKind ErrorKind(std::string_view ASQLState);

  // '?' placeholders to $1..$n, leaving quoted text alone.
  static std::string ConvertPlaceholders(const std::string& ASQL, int& ACount);

protected:
  void EngineBegin() override;
  void EngineCommit() override;
  void EngineRollback() override;

private:
  pg_conn* FConn = nullptr;
  std::uint64_t FGeneration = 1;
  std::uint64_t FNameCounter = 0;
};

} // namespace Zavora::DB
