#include "_LiveRecordingBusy.h"

#include "core/db/Database.h"

namespace Zavora {

TShortLockWait::TShortLockWait(int AMilliseconds) {
  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) return;
  auto& C = Db->GetConnection();
  if (C.GetBackend() == DB::TBackend::SQLite) {
    auto S = C.Prepare("PRAGMA busy_timeout");
    if (!S->Step()) return;
    FRestore = "PRAGMA busy_timeout = " + std::to_string(S->GetInt(0));
    S.reset();
    C.ExecuteScript("PRAGMA busy_timeout = " + std::to_string(AMilliseconds));
  } else {
    auto S = C.Prepare("SHOW lock_timeout");
    if (!S->Step()) return;
    std::string Old(S->GetText(0));
    S.reset();
    FRestore = "SET lock_timeout = '" + (Old.find('\'') == std::string::npos ? Old : std::string("0")) + "'";
    C.ExecuteScript("SET lock_timeout = '" + std::to_string(AMilliseconds) + "ms'");
  }
}

TShortLockWait::~TShortLockWait() {
  if (FRestore.empty()) return;
  try {
    if (auto* Db = DB::TDatabase::GetDefault()) Db->GetConnection().ExecuteScript(FRestore);
  } catch (...) {
    // An aborted transaction refuses the reset; the session ends its wait with the transaction's end.
  }
}

bool IsDatabaseBusy(const std::exception& AError) {
  const std::string M = AError.what();
  for (const char* P : {"database is locked", "database table is locked", "lock timeout", "could not obtain lock"})
    if (M.find(P) != std::string::npos) return true;
  return false;
}

} // namespace Zavora
