#pragma once
#include "core/db/Connection.h"

#include <cstdint>

struct pg_conn;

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

  pg_conn* Handle() const { return FConn; }
  // Reconnects a broken connection outside a transaction; throws when it stays broken.
  void EnsureAlive();
  // Raised by every reconnect: statements prepared before it must prepare again.
  std::uint64_t Generation() const { return FGeneration; }
  std::string NextStatementName();
  [[noreturn]] void ThrowError(const std::string& AWhat, const std::string& ASQL);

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
