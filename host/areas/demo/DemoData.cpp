/*
 * Runs the registered demo data procedures against the default database. TDemoContext maps keys to
 * saved ids for the procedures. The registry, guarded by a mutex, holds named procedures with an
 * order; the host areas register theirs during static initialisation. CreateDemoData registers and
 * creates all schemas and refuses a database that already holds rows in any of the listed tables.
 * It then runs each procedure in order inside one transaction and commits only when every
 * procedure has returned.
 */
#include "areas/demo/DemoData.h"

#include "areas/AreaTables.h"
#include "areas/HostArea.h"
#include "areas/demo/DemoTexts.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"
#include "core/schema/HostSchemas.h"

#include <algorithm>
#include <mutex>
#include <ostream>

namespace Zavora {

DBID TDemoContext::GetID(const std::string& AKey) const {
  auto It = FIDs.find(AKey);
  if (It == FIDs.end()) throw EHostAreaError(DemoText("IDS_DemoUnknownKey", {AKey}));
  return It->second;
}

DBID TDemoContext::FindID(const std::string& AKey) const {
  auto It = FIDs.find(AKey);
  return It == FIDs.end() ? -1 : It->second;
}

void TDemoContext::SetID(const std::string& AKey, DBID AID) { FIDs[AKey] = AID; }

std::vector<DBID> TDemoContext::GetIDs(const std::string& APrefix) const {
  std::vector<DBID> R;
  // The map is sorted, so the walk starts at the first key not below the prefix and stops at the
  // first key that does not begin with it. Because of string order, customer.10 would come before
  // customer.2.
  for (auto It = FIDs.lower_bound(APrefix); It != FIDs.end() && It->first.compare(0, APrefix.size(), APrefix) == 0; ++It) R.push_back(It->second);
  return R;
}

namespace {
struct TRegistry {
  std::mutex Lock;
  std::vector<TDemoDataRegistry::TEntry> Entries; // in registration order
};
TRegistry& Registry() {
  static TRegistry R;
  return R;
}

// The areas' own part, before any module's.
const bool GAreasRegistered = [] {
  // The caption is passed as a function, so its text is looked up when the demo runs, not during
  // static initialisation.
  TDemoDataRegistry::Register("host areas", 0, CreateAreaDemoData, [] { return DemoText("IDS_DemoHostAreas"); });
  return true;
}();

// Tables whose rows tell that the database is in use.
constexpr const char* InUseTables[] = {"adrpro_addresses_det", "currency_currencies", "article_article", "sys_users"};
} // namespace

void TDemoDataRegistry::Register(const std::string& AName, int AOrder, TDemoDataProc AProc, std::function<std::string()> ACaption) {
  if (AName.empty() || !AProc) throw EHostAreaError(DemoText("IDS_DemoNeedsName"));
  auto& R = Registry();
  std::lock_guard Lock(R.Lock);
  // Removing any earlier entry of the same name before appending puts the new entry last among
  // entries of equal order.
  R.Entries.erase(std::remove_if(R.Entries.begin(), R.Entries.end(), [&](const TEntry& E) { return E.Name == AName; }), R.Entries.end());
  R.Entries.push_back({AName, AOrder, std::move(AProc), std::move(ACaption)});
}

void TDemoDataRegistry::Unregister(const std::string& AName) {
  auto& R = Registry();
  std::lock_guard Lock(R.Lock);
  R.Entries.erase(std::remove_if(R.Entries.begin(), R.Entries.end(), [&](const TEntry& E) { return E.Name == AName; }), R.Entries.end());
}

std::vector<TDemoDataRegistry::TEntry> TDemoDataRegistry::GetEntries() {
  auto& R = Registry();
  std::vector<TEntry> Out;
  {
    std::lock_guard Lock(R.Lock);
    Out = R.Entries;
  }
  // Sorts a copy outside the lock; stable_sort keeps registration order among entries with the
  // same order value.
  std::stable_sort(Out.begin(), Out.end(), [](const TEntry& A, const TEntry& B) { return A.Order < B.Order; });
  return Out;
}

bool DatabaseIsEmpty(std::string* AInUseTable) {
  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) throw EHostAreaError(DemoText("IDS_DemoNoDatabase"));
  auto& C = Db->GetConnection();
  for (const char* T : InUseTables) {
    // Tables that have not been created yet count as empty, and only the id column is read.
    if (!C.TableExists(T)) continue;
    TQXRecordSet RS(T);
    RS.SetFieldNames({"id"});
    RS.Open();
    if (RS.GetRecordCount() > 0) {
      if (AInUseTable) *AInUseTable = T;
      return false;
    }
  }
  return true;
}

TDemoSummary CreateDemoData(std::ostream& ALog) {
  (void)GAreasRegistered;
  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) throw EHostAreaError(DemoText("IDS_DemoNoDatabase"));
  auto& Reg = TDBFieldSchema::Global();
  // Schemas are registered and created before the emptiness check, so every table exists by the
  // time it is tested and written.
  RegisterAreaSchemas(Reg);
  RegisterHostSchemas(Reg);
  auto& C = Db->GetConnection();
  Reg.CreateOrUpgrade(C);
  std::string InUse;
  if (!DatabaseIsEmpty(&InUse))
    throw EHostAreaError(DemoText("IDS_DemoInUse", {InUse}));
  TDemoSummary Summary;
  TDemoContext Context(ALog, TClock::Today());
  DB::TTransaction T(C);
  for (auto& E : TDemoDataRegistry::GetEntries()) {
    const std::string Caption = E.Caption ? E.Caption() : E.Name;
    ALog << DemoText("IDS_DemoPart", {Caption}) << std::endl;
    try {
      // A failing procedure is rethrown with its caption, and Commit is then never reached.
      E.Proc(Context);
    } catch (const std::exception& Ex) {
      throw EHostAreaError(DemoText("IDS_DemoPartFailed", {Caption, Ex.what()}));
    }
    Summary.Procedures.push_back(E.Name);
  }
  T.Commit();
  return Summary;
}

} // namespace Zavora
