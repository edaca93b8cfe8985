#include "areas/AreaTables.h"

#include "core/base/Exceptions.h"
#include "core/db/Database.h"

namespace Zavora {

TQXRecordSet& TCachedTable::Get() {
  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) throw EDatabaseError("no database is open");
  // A database object may be freed and another made at the same address: the URL tells them apart.
  if (FRecordSet && FDatabase == Db && FURL == Db->GetURL() && FRecordSet->GetActive()) {
    FRecordSet->CheckForRefresh();
    return *FRecordSet;
  }
  FRecordSet.reset();
  auto RS = std::make_unique<TQXRecordSet>(FSchemaName);
  RS->Open();
  FRecordSet = std::move(RS);
  FDatabase = Db;
  FURL = Db->GetURL();
  return *FRecordSet;
}

} // namespace Zavora
