#pragma once
#include "core/jobs/QueueTables.h"
#include "core/plugin/PluginDataModule.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Zavora {

namespace DB {
class TDatabase;
}
class IMainInterface;
class TServerCommandRegistry;

// A server command's text is compact UTF-8 JSON of at most this size.
inline constexpr std::size_t MaxServerCommandSize = 1024 * 1024;

// Throws EZAVException when the text is over the size limit or no JSON.
void CheckServerCommandText(const std::string& AText);

// Server side: receives the commands sent to its module (the module identifier of its data module).
class TExtFuncBaseServerPublisher : public TPluginComponent {
public:
  using TClientRequestEvent = std::function<void(TExtFuncBaseServerPublisher& ASender, const std::string& AInData, int AInCommandData)>;

  explicit TExtFuncBaseServerPublisher(TPluginBaseDataModule& AOwner);
  ~TExtFuncBaseServerPublisher() override;

  const std::string& GetModuleIdentifier() const { return FModuleIdentifier; }
  // Command numbers the module knows; others are rejected before the handler sees them.
  void SetAcceptedCommands(int AFirst, int ALast);
  bool AcceptsCommand(int ANumber) const { return ANumber >= FFirst && ANumber <= FLast; }

  // Runs on the server's queue thread; it should hand longer work to a background job.
  TClientRequestEvent OnClientRequest;

private:
  TServerCommandRegistry& FRegistry;
  std::string FModuleIdentifier;
  int FFirst = 0, FLast = -1;
};

// Client side: sends a command to the servers of its module; nothing is answered.
class TQXMUSServerSendCommand : public TPluginComponent {
public:
  explicit TQXMUSServerSendCommand(TPluginBaseDataModule& AOwner);

  void SetCommand(int ANumber) { FCommand = ANumber; }
  int GetCommand() const { return FCommand; }
  void SetCommandText(std::string AText) { FText = std::move(AText); }
  const std::string& GetCommandText() const { return FText; }
  // Queues the command for a server. Throws EZAVException when the program is not
  // attached to a server, when the text is no JSON or too large, or when an answer is asked for.
  void Send(bool AWaitForAnswer = false);

private:
  IMainInterface& FMain;
  std::string FModuleIdentifier;
  int FCommand = 0;
  std::string FText;
};

// The receivers of the loaded modules.
class TServerCommandRegistry {
public:
  void Register(TExtFuncBaseServerPublisher& APublisher);
  void Unregister(TExtFuncBaseServerPublisher& APublisher);
  std::vector<std::string> GetModuleIdentifiers() const;
  // Checks the command and runs the module's handler. Throws EZAVException for a
  // rejected command (no receiver, unknown number, too large, no JSON) and passes
  // on the handler's exception.
  void Dispatch(const std::string& AModuleId, int ANumber, const std::string& AText);

private:
  mutable std::recursive_mutex FLock;
  std::vector<TExtFuncBaseServerPublisher*> FPublishers;
};

struct TQueuedServerCommand {
  std::int64_t ID;
  std::string ModuleId;
  int Number;
  std::string Text;
};

// The database queue of server commands ("sys_servercommands"); a server takes each exactly
// once, holding it for a lease (see TLeasedQueue).
class TServerCommandQueue {
public:
  explicit TServerCommandQueue(DB::TDatabase& ADatabase, double ALeaseSeconds = DefaultLeaseSeconds) : FCommands(ADatabase, ServerCommandsQueue, ALeaseSeconds) {}
  void Send(const std::string& AModuleId, int ANumber, const std::string& AText, const std::string& ASentBy);
  // The oldest waiting command (or one whose holder's lease ran out); the caller holds it for the lease.
  std::optional<TQueuedServerCommand> Take(const std::string& AServerID, const std::vector<std::string>& AModuleIds);
  // False when the caller no longer holds the row.
  bool Finish(std::int64_t AID, const std::string& AHolder) { return FCommands.Finish(AID, AHolder); }
  // Rejected or failed: the row stays with its text and the reason and is not taken again.
  bool Fail(std::int64_t AID, const std::string& AHolder, const std::string& AError) { return FCommands.Fail(AID, AHolder, AError); }
  int CountWaiting() { return FCommands.CountWaiting(); }

private:
  TLeasedQueue FCommands;
};

} // namespace Zavora
