/*
 * Provides a process-wide message sink for the areas and the availability check that every area
 * shares. An area is available when its enabled flag is set, a default database is open, and each
 * listed table exists in it. Once a database URL has passed the table check, it is remembered and
 * not asked again.
 */
#include "areas/HostArea.h"

#include "core/db/Database.h"

#include <iostream>
#include <mutex>

namespace Zavora {

namespace {
std::mutex GMessageLock;
// A function-local static, so the handler exists before any static registration code calls
// SetShowProc.
TAreaMessages::TShowProc& ShowProc() {
  static TAreaMessages::TShowProc Proc;
  return Proc;
}
} // namespace

void TAreaMessages::SetShowProc(TShowProc AProc) {
  std::lock_guard Lock(GMessageLock);
  ShowProc() = std::move(AProc);
}

// The handler is copied under the lock and called after the lock is released. A handler that
// itself calls Show or SetShowProc therefore does not block on the non-recursive mutex.
void TAreaMessages::Show(const std::string& ACaption, const std::string& AText) {
  TShowProc Proc;
  {
    std::lock_guard Lock(GMessageLock);
    Proc = ShowProc();
  }
  if (Proc)
    Proc(ACaption, AText);
  else
    std::cerr << ACaption << ": " << AText << std::endl;
}

TCustomHostArea::TCustomHostArea(std::string AName, std::string ACaption, std::vector<std::string> ATables)
    : FName(std::move(AName)), FCaption(std::move(ACaption)), FTables(std::move(ATables)) {}

std::string TCustomHostArea::UnavailableReason() {
  if (!FEnabled) return "the host does not offer it";
  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) return "no database is open";
  {
    std::lock_guard Lock(FKnownLock);
    if (FKnownDatabases.count(Db->GetURL())) return {};
  }
  // The table check runs without the lock, so two threads may check the same database at once.
  // Both then insert the same URL, which the set keeps once.
  auto& C = Db->GetConnection();
  for (const auto& T : FTables)
    if (!C.TableExists(T)) return "the database has no table \"" + T + "\" (run \"zavora init\")";
  std::lock_guard Lock(FKnownLock);
  FKnownDatabases.insert(Db->GetURL());
  return {};
}

bool TCustomHostArea::IsAvailable(bool AShowMessage) {
  auto Reason = UnavailableReason();
  if (Reason.empty()) return true;
  if (AShowMessage) TAreaMessages::Show(FCaption, "Der Bereich \"" + FCaption + "\" ist nicht verfügbar: " + Reason + ".");
  return false;
}

void TCustomHostArea::CheckAvailable() {
  auto Reason = UnavailableReason();
  if (!Reason.empty()) throw EHostAreaError("the area \"" + FCaption + "\" is not available: " + Reason);
}

} // namespace Zavora
