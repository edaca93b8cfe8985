#include "core/jobs/ServerCommands.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/db/Database.h"
#include "core/jobs/QueueTables.h"
#include "core/jobs/ServerJobQueue.h"
#include "core/jobs/ServerJobs.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginDataModule.h"
#include "core/schema/DBSchema.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unistd.h>

namespace Zavora {

void CheckServerCommandText(const std::string& AText) {
  if (AText.size() > MaxServerCommandSize)
    throw EZAVException("the command text has " + std::to_string(AText.size()) + " bytes, more than the limit of " +
                        std::to_string(MaxServerCommandSize));
  if (!nlohmann::json::accept(AText)) throw EZAVException("the command text is no JSON");
}

TExtFuncBaseServerPublisher::TExtFuncBaseServerPublisher(TPluginBaseDataModule& AOwner)
    : TPluginComponent(AOwner), FRegistry(AOwner.GetMainInterface().GetServerCommandRegistry()), FModuleIdentifier(AOwner.GetPlugin().GetModuleIdentifier()) {
  FRegistry.Register(*this);
}

TExtFuncBaseServerPublisher::~TExtFuncBaseServerPublisher() { FRegistry.Unregister(*this); }

void TExtFuncBaseServerPublisher::SetAcceptedCommands(int AFirst, int ALast) {
  FFirst = AFirst;
  FLast = ALast;
}

TQXMUSServerSendCommand::TQXMUSServerSendCommand(TPluginBaseDataModule& AOwner)
    : TPluginComponent(AOwner), FMain(AOwner.GetMainInterface()), FModuleIdentifier(AOwner.GetPlugin().GetModuleIdentifier()) {}

void TQXMUSServerSendCommand::Send(bool AWaitForAnswer) {
  if (AWaitForAnswer) throw EZAVException("server commands carry no answer");
  CheckServerCommandText(FText);
  if (!IsAttachedToServer(FMain)) throw EZAVException("no server is attached; command " + std::to_string(FCommand) + " cannot be sent");
  auto* Db = FMain.GetDatabase();
  if (!Db) throw EZAVException("server commands need a database");
  TServerCommandQueue(*Db).Send(FModuleIdentifier, FCommand, FText, "pid " + std::to_string(::getpid()));
  WarnWhenNoServerBeats(*Db);
}

void TServerCommandRegistry::Register(TExtFuncBaseServerPublisher& APublisher) {
  std::lock_guard Lock(FLock);
  for (auto* P : FPublishers)
    if (SameGUID(P->GetModuleIdentifier(), APublisher.GetModuleIdentifier()))
      throw EZAVException("the module " + APublisher.GetModuleIdentifier() + " has a command receiver already");
  FPublishers.push_back(&APublisher);
}

void TServerCommandRegistry::Unregister(TExtFuncBaseServerPublisher& APublisher) {
  std::lock_guard Lock(FLock);
  FPublishers.erase(std::remove(FPublishers.begin(), FPublishers.end(), &APublisher), FPublishers.end());
}

std::vector<std::string> TServerCommandRegistry::GetModuleIdentifiers() const {
  std::lock_guard Lock(FLock);
  std::vector<std::string> R;
  for (auto* P : FPublishers) R.push_back(P->GetModuleIdentifier());
  return R;
}

void TServerCommandRegistry::Dispatch(const std::string& AModuleId, int ANumber, const std::string& AText) {
  // Held while the handler runs, so that a module cannot unload under it.
  std::lock_guard Lock(FLock);
  auto It = std::find_if(FPublishers.begin(), FPublishers.end(), [&](auto* P) { return SameGUID(P->GetModuleIdentifier(), AModuleId); });
  if (It == FPublishers.end()) throw EZAVException("no module receives commands for " + AModuleId);
  auto& P = **It;
  if (!P.AcceptsCommand(ANumber)) throw EZAVException("the module " + AModuleId + " knows no command " + std::to_string(ANumber));
  CheckServerCommandText(AText);
  if (!P.OnClientRequest) throw EZAVException("the module " + AModuleId + " has no handler for commands");
  P.OnClientRequest(P, AText, ANumber);
}

void TServerCommandQueue::Send(const std::string& AModuleId, int ANumber, const std::string& AText, const std::string& ASentBy) {
  CheckServerCommandText(AText);
  auto& C = FDatabase.GetConnection();
  DB::TTransaction T(C);
  auto S = C.PrepareCached(
      "INSERT INTO sys_servercommands (globalrecuid, creadate, lastchangedtsp, moduleid, commandno, commanddata, state, sentby) "
      "VALUES (?, ?, ?, ?, ?, ?, 0, ?)");
  S->BindText(0, NewGlobalRecUID());
  S->BindFloat(1, TClock::Now());
  S->BindFloat(2, FDatabase.NextChangeStamp(ServerCommandsTable));
  S->BindText(3, AModuleId);
  S->BindInt(4, ANumber);
  S->BindText(5, AText);
  S->BindText(6, ASentBy);
  S->Execute();
  S->Reset();
  NotifyChannel(C, ServerCommandsChannel);
  T.Commit();
}

std::optional<TQueuedServerCommand> TServerCommandQueue::Take(const std::string& AServerID, const std::vector<std::string>& AModuleIds) {
  if (AModuleIds.empty()) return std::nullopt;
  auto& C = FDatabase.GetConnection();
  bool Pg = C.GetBackend() == DB::TBackend::PostgreSQL;
  const std::string Now = DBEpochSecondsSQL(C.GetBackend());
  std::string In;
  for (size_t I = 0; I < AModuleIds.size(); ++I) In += I ? ", ?" : "?";
  TSingleWrite W(C);
  auto S = C.PrepareCached("UPDATE sys_servercommands SET state = 1, takenby = ?, takendate = ?, leaseuntil = " + LeaseUntilSQL(C.GetBackend()) +
                           ", lastchangedtsp = ? WHERE id = (SELECT id FROM sys_servercommands WHERE (state = 0 OR (state = 1 AND leaseuntil < " + Now +
                           ")) AND moduleid IN (" + In + ") ORDER BY id LIMIT 1" + (Pg ? " FOR UPDATE SKIP LOCKED" : "") +
                           ") RETURNING id, moduleid, commandno, commanddata");
  S->BindText(0, AServerID);
  S->BindFloat(1, TClock::Now());
  S->BindFloat(2, FLeaseSeconds);
  S->BindFloat(3, FDatabase.NextChangeStamp(ServerCommandsTable));
  for (size_t I = 0; I < AModuleIds.size(); ++I) S->BindText(static_cast<int>(I) + 4, AModuleIds[I]);
  std::optional<TQueuedServerCommand> R;
  while (S->Step()) {
    if (R) continue;
    auto No = S->GetInt(2);
    // A number outside int is as unknown as any other; keep it visibly out of range.
    int Number = No < INT32_MIN || No > INT32_MAX ? INT32_MIN : static_cast<int>(No);
    R = TQueuedServerCommand{S->GetInt(0), std::string(S->GetText(1)), Number, std::string(S->GetText(3))};
  }
  S->Reset();
  W.Commit();
  return R;
}

bool TServerCommandQueue::Finish(std::int64_t AID, const std::string& AHolder) {
  auto& C = FDatabase.GetConnection();
  TSingleWrite W(C);
  auto S = C.PrepareCached("DELETE FROM sys_servercommands WHERE id = ? AND state = 1 AND takenby = ?");
  S->BindInt(0, AID);
  S->BindText(1, AHolder);
  bool Held = S->Execute() > 0;
  S->Reset();
  W.Commit();
  return Held;
}

bool TServerCommandQueue::Fail(std::int64_t AID, const std::string& AHolder, const std::string& AError) {
  auto& C = FDatabase.GetConnection();
  TSingleWrite W(C);
  auto S = C.PrepareCached("UPDATE sys_servercommands SET state = 2, error = ?, lastchangedtsp = ? WHERE id = ? AND state = 1 AND takenby = ?");
  S->BindText(0, AError);
  S->BindFloat(1, FDatabase.NextChangeStamp(ServerCommandsTable));
  S->BindInt(2, AID);
  S->BindText(3, AHolder);
  bool Held = S->Execute() > 0;
  S->Reset();
  W.Commit();
  return Held;
}

int TServerCommandQueue::CountWaiting() {
  auto& C = FDatabase.GetConnection();
  auto S = C.PrepareCached("SELECT COUNT(*) FROM sys_servercommands WHERE state = 0");
  int N = S->Step() ? static_cast<int>(S->GetInt(0)) : 0;
  S->Reset();
  return N;
}

} // namespace Zavora
