#include "_LiveRecordingBusy.h"

#include "core/db/Database.h"
#include "core/db/DatabaseErrors.h"

namespace Zavora {

TShortLockWait::TShortLockWait(int AMilliseconds) {
  if (auto* Db = DB::TDatabase::GetDefault()) FScope.emplace(Db->GetConnection(), AMilliseconds);
}

bool IsDatabaseBusy(const std::exception& AError) { return DB::IsLockBusy(AError); }

} // namespace Zavora
