#pragma once
#include "core/base/Variant.h"
#include "core/plugin/HostServices.h"
#include "core/plugin/PluginInterfaces.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

namespace DB {
class TDatabase;
}
class TJobThreadPool;
class TJobTicket;
class TServerJobRegistry;
class TScheduleRegistry;
class TServerCommandRegistry;
class TPluginLoader;

// What kind of program the host is; 3 is the multi-user server process.
enum class TApplicationKind : int { akClient = 1, akCommandLine = 2, akServer = 3 };

// The host's connection to a multi-user server: active while a server is running on the same database.
class IServerConnection {
public:
  virtual ~IServerConnection() = default;
  virtual bool GetActive() = 0;
};

// The host as the modules see it.
class IMainInterface {
public:
  virtual ~IMainInterface() = default;

  virtual TApplicationKind GetApplicationKind() const = 0;
  // Null when the program works on no multi-user database.
  virtual IServerConnection* GetServerConnection() = 0;
  // Null when the program has opened no database (listing modules).
  virtual DB::TDatabase* GetDatabase() = 0;

  virtual IMessageService& GetMessageService() = 0;
  virtual TProgressService& GetProgressService() = 0;
  virtual IUserAccess& GetUserAccess() = 0;

  virtual TJobThreadPool& GetJobPool() = 0;
  virtual TServerJobRegistry& GetServerJobRegistry() = 0;
  virtual TScheduleRegistry& GetScheduleRegistry() = 0;
  virtual TServerCommandRegistry& GetServerCommandRegistry() = 0;
  // A server background job by identifier: queued for a server when attached to one,
  // else run in this program's job pool (one running and one pending per job).
  // Answers the local run's ticket, or null when the job went to a server.
  virtual std::shared_ptr<TJobTicket> RunServerBackgroundJob(const std::string& AGUID) = 0;

  // Global script modules: whether a module defines a function, and a call that has run when it returns.
  virtual bool HasGlobalScriptFunction(const std::string& AModule, const std::string& AFunction) = 0;
  virtual void CallGlobalScriptFunction(const std::string& AModule, const std::string& AFunction, const std::vector<TVariant>& AArgs) = 0;

  // Another plug-in's interface by plug-in and interface identifier; null when either is missing.
  virtual std::shared_ptr<IZAVInterface> GetPluginInterface(const std::string& APluginId, const std::string& AIID) = 0;
  template <class I>
  std::shared_ptr<I> GetPluginInterface(const std::string& APluginId) {
    return std::dynamic_pointer_cast<I>(GetPluginInterface(APluginId, I::IID));
  }

  // Stops the job pool: running jobs are asked to stop and waited for, pending ones dropped.
  // The plug-in loader calls it before it unloads anything a job could still use.
  virtual void StopBackgroundWork() = 0;
};

// The attached test: the main interface offers a server connection object that
// reports itself active, and the program is not the server process itself.
bool IsAttachedToServer(IMainInterface& AMain);

// The host's main interface.
class TMainInterface : public IMainInterface {
public:
  // AWorkerCount 0: the job pool sizes itself by the machine.
  TMainInterface(TApplicationKind AKind, DB::TDatabase* ADatabase, int AWorkerCount = 0);
  ~TMainInterface() override;
  TMainInterface(const TMainInterface&) = delete;
  TMainInterface& operator=(const TMainInterface&) = delete;

  TApplicationKind GetApplicationKind() const override { return FKind; }
  IServerConnection* GetServerConnection() override { return FServerConnection.get(); }
  DB::TDatabase* GetDatabase() override { return FDatabase; }
  IMessageService& GetMessageService() override { return *FMessageService; }
  TProgressService& GetProgressService() override { return FProgress; }
  IUserAccess& GetUserAccess() override { return *FUserAccess; }
  TJobThreadPool& GetJobPool() override { return *FJobPool; }
  TServerJobRegistry& GetServerJobRegistry() override { return *FServerJobs; }
  TScheduleRegistry& GetScheduleRegistry() override { return *FSchedule; }
  TServerCommandRegistry& GetServerCommandRegistry() override { return *FServerCommands; }
  std::shared_ptr<TJobTicket> RunServerBackgroundJob(const std::string& AGUID) override;
  bool HasGlobalScriptFunction(const std::string& AModule, const std::string& AFunction) override;
  void CallGlobalScriptFunction(const std::string& AModule, const std::string& AFunction, const std::vector<TVariant>& AArgs) override;
  std::shared_ptr<IZAVInterface> GetPluginInterface(const std::string& APluginId, const std::string& AIID) override;
  using IMainInterface::GetPluginInterface;
  void StopBackgroundWork() override;

  // Host services that programs and tests replace.
  void SetMessageService(std::shared_ptr<IMessageService> AService);
  void SetUserAccess(std::shared_ptr<IUserAccess> AAccess);
  // By default a PostgreSQL database gets the server connection that reads the servers' heartbeats.
  void SetServerConnection(std::shared_ptr<IServerConnection> AConnection) { FServerConnection = std::move(AConnection); }
  void SetPluginLoader(TPluginLoader* ALoader) { FLoader = ALoader; }

private:
  TApplicationKind FKind;
  DB::TDatabase* FDatabase;
  std::shared_ptr<IServerConnection> FServerConnection;
  std::shared_ptr<IMessageService> FMessageService;
  std::shared_ptr<IUserAccess> FUserAccess;
  TProgressService FProgress;
  std::unique_ptr<TServerJobRegistry> FServerJobs;
  std::unique_ptr<TScheduleRegistry> FSchedule;
  std::unique_ptr<TServerCommandRegistry> FServerCommands;
  std::unique_ptr<TJobThreadPool> FJobPool;
  TPluginLoader* FLoader = nullptr;
  std::function<void(const std::string&)> FPreviousAfterCommitHandler;
};

} // namespace Zavora
