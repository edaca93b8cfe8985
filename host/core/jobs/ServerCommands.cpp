/*
 * Lets a client queue a JSON command text for the servers of its module, and lets a server hand
 * each taken command to the module that receives it. TQXMUSServerSendCommand::Send checks the
 * text, the server attachment and the database, then adds a row through TServerCommandQueue. A
 * server's queue thread takes rows for the module identifiers the registry lists and passes each
 * to TServerCommandRegistry::Dispatch, which checks the number and text again before calling
 * OnClientRequest. Publishers enter the registry in their constructor and leave it in their
 * destructor, both under the registry's lock.
 */
#include "core/jobs/ServerCommands.h"

#include "core/base/Exceptions.h"
#include "core/db/Database.h"
#include "core/jobs/QueueTables.h"
#include "core/jobs/ServerJobs.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginDataModule.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <unistd.h>

namespace Zavora {

// The size is checked first, so an oversized text is never parsed; with the limit of 1024 * 1024 =
// 1048576 bytes, a text of 1048577 bytes throws here.
void CheckServerCommandText(const std::string& AText) {
  if (AText.size() > MaxServerCommandSize)
    throw EZAVException("the command text has " + std::to_string(AText.size()) + " bytes, more than the limit of " +
                        std::to_string(MaxServerCommandSize));
  if (!nlohmann::json::accept(AText)) throw EZAVException("the command text is no JSON");
}

TExtFuncBaseServerPublisher::TExtFuncBaseServerPublisher(TPluginBaseDataModule& AOwner)
    : TPluginComponent(AOwner), FRegistry(AOwner.GetMainInterface().GetServerCommandRegistry()), FModuleIdentifier(AOwner.GetPlugin().GetModuleIdentifier()) {
  // A second publisher for the same module makes Register throw; the constructor then fails, so no
  // destructor runs and nothing has to be unregistered.
  FRegistry.Register(*this);
}

TExtFuncBaseServerPublisher::~TExtFuncBaseServerPublisher() { FRegistry.Unregister(*this); }

// Both bounds are inclusive: (1, 3) accepts 1, 2 and 3. The defaults 0 and -1, or any first bound
// above the last, accept no number at all.
void TExtFuncBaseServerPublisher::SetAcceptedCommands(int AFirst, int ALast) {
  FFirst = AFirst;
  FLast = ALast;
}

TQXMUSServerSendCommand::TQXMUSServerSendCommand(TPluginBaseDataModule& AOwner)
    : TPluginComponent(AOwner), FMain(AOwner.GetMainInterface()), FModuleIdentifier(AOwner.GetPlugin().GetModuleIdentifier()) {}

void TQXMUSServerSendCommand::Send(bool AWaitForAnswer) {
  // This test comes before any check of the text or the attachment, so asking for an answer always
  // fails the same way.
  if (AWaitForAnswer) throw EZAVException("server commands carry no answer");
  CheckServerCommandText(FText);
  if (!IsAttachedToServer(FMain)) throw EZAVException("no server is attached; command " + std::to_string(FCommand) + " cannot be sent");
  auto* Db = FMain.GetDatabase();
  if (!Db) throw EZAVException("server commands need a database");
  // The sending process's id goes into the row, so the queue shows which client sent the command.
  TServerCommandQueue(*Db).Send(FModuleIdentifier, FCommand, FText, "pid " + std::to_string(::getpid()));
  WarnWhenNoServerBeats(*Db);
}

void TServerCommandRegistry::Register(TExtFuncBaseServerPublisher& APublisher) {
  std::lock_guard Lock(FLock);
  // Modules are compared with SameGUID rather than by plain string equality.
  for (auto* P : FPublishers)
    if (SameGUID(P->GetModuleIdentifier(), APublisher.GetModuleIdentifier()))
      throw EZAVException("the module " + APublisher.GetModuleIdentifier() + " has a command receiver already");
  FPublishers.push_back(&APublisher);
}

void TServerCommandRegistry::Unregister(TExtFuncBaseServerPublisher& APublisher) {
  std::lock_guard Lock(FLock);
  // Erases by pointer; unregistering a publisher that is not in the list changes nothing.
  FPublishers.erase(std::remove(FPublishers.begin(), FPublishers.end(), &APublisher), FPublishers.end());
}

// A copy is returned, so the caller can use the list after the lock is released.
std::vector<std::string> TServerCommandRegistry::GetModuleIdentifiers() const {
  std::lock_guard Lock(FLock);
  std::vector<std::string> R;
  for (auto* P : FPublishers) R.push_back(P->GetModuleIdentifier());
  return R;
}

void TServerCommandRegistry::Dispatch(const std::string& AModuleId, int ANumber, const std::string& AText) {
  // Held while the handler runs, so that a module cannot unload under it.
  std::lock_guard Lock(FLock);
  // The mutex is recursive, so a handler running under this lock can call back into the registry
  // on the same thread.
  auto It = std::find_if(FPublishers.begin(), FPublishers.end(), [&](auto* P) { return SameGUID(P->GetModuleIdentifier(), AModuleId); });
  if (It == FPublishers.end()) throw EZAVException("no module receives commands for " + AModuleId);
  auto& P = **It;
  if (!P.AcceptsCommand(ANumber)) throw EZAVException("the module " + AModuleId + " knows no command " + std::to_string(ANumber));
  // The text is checked again because rows come from the database, not only from Send.
  CheckServerCommandText(AText);
  if (!P.OnClientRequest) throw EZAVException("the module " + AModuleId + " has no handler for commands");
  // Any exception from the handler passes to the caller, which then fails the queue row.
  P.OnClientRequest(P, AText, ANumber);
}

void TServerCommandQueue::Send(const std::string& AModuleId, int ANumber, const std::string& AText, const std::string& ASentBy) {
  CheckServerCommandText(AText);
  // The number, the text and the sender are kept as separate fields of the module's row.
  FCommands.Add(AModuleId, {{"commandno", ANumber}, {"commanddata", AText}, {"sentby", ASentBy}});
}

std::optional<TQueuedServerCommand> TServerCommandQueue::Take(const std::string& AServerID, const std::vector<std::string>& AModuleIds) {
  std::optional<TQueuedServerCommand> R;
  FCommands.Take(AServerID, AModuleIds, [&R](DB::IStatement& S) {
    // Column 2 holds the number; a stored 2147483648 becomes INT32_MIN, which AcceptsCommand
    // rejects unless a range starts at INT32_MIN.
    auto No = S.GetInt(2);
    // A number outside int is as unknown as any other; keep it visibly out of range.
    int Number = No < INT32_MIN || No > INT32_MAX ? INT32_MIN : static_cast<int>(No);
    // R is only set inside the callback, so it stays empty when the callback does not run.
    R = TQueuedServerCommand{S.GetInt(0), std::string(S.GetText(1)), Number, std::string(S.GetText(3))};
  });
  return R;
}

} // namespace Zavora
