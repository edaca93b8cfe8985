/*
 * The host's main interface. The constructor creates a log message service, a user access for user
 * 0, the job registries and the job pool. For a PostgreSQL database it adds a heartbeat server
 * connection, and it installs a handler that reports failed work after a committed save. The
 * destructor puts back the database's previous handler and stops the pool. Script calls depend on
 * whether the script modules header exists at build time, and plug-in interfaces are looked up
 * through the loader once SetPluginLoader has set one.
 */
#include "core/plugin/MainInterface.h"

#include "core/base/Exceptions.h"
#include "core/db/Database.h"
#include "core/jobs/Heartbeat.h"
#include "core/jobs/Scheduler.h"
#include "core/jobs/ServerCommands.h"
#include "core/jobs/ServerJobs.h"
#include "core/jobs/ThreadPool.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/PluginLoader.h"
#include "core/tools/Log.h"

#if __has_include("core/script/GlobalScriptModules.h")
#include "core/script/GlobalScriptModules.h"
#define ZAV_HAS_GLOBAL_SCRIPT_MODULES 1
#endif

namespace Zavora {

bool IsAttachedToServer(IMainInterface& AMain) {
  // The server process is never attached, even with an active connection; otherwise a missing
  // connection counts as not attached.
  if (AMain.GetApplicationKind() == TApplicationKind::akServer) return false;
  auto* C = AMain.GetServerConnection();
  return C && C->GetActive();
}

namespace {
// Each text lists its translations in one order; IDS_AfterCommitText takes the error text through
// %s.
const std::initializer_list<TZAVLangEntry> GTextsList = {
    {"IDS_AfterCommitCaption", {"Speichern", "Save", "Enregistrer", "Salvare"}},
    {"IDS_AfterCommitTitle",
     {"Folgearbeit fehlgeschlagen", "Follow-up work failed", "Le traitement consécutif a échoué", "Elaborazione successiva non riuscita"}},
    {"IDS_AfterCommitText",
     {"Die Daten sind gespeichert, aber die anschliessende Verarbeitung ist fehlgeschlagen: %s",
      "The data is saved, but the work that follows the save failed: %s",
      "Les données sont enregistrées, mais le traitement qui suit l'enregistrement a échoué : %s",
      "I dati sono salvati, ma l'elaborazione che segue il salvataggio non è riuscita: %s"}},
};
const TZAVLang GTexts(GTextsList);
const TZAVLangTableRegistration GTextsListed("host/MainInterface", GTextsList);
} // namespace

TMainInterface::TMainInterface(TApplicationKind AKind, DB::TDatabase* ADatabase, int AWorkerCount)
    : FKind(AKind), FDatabase(ADatabase), FMessageService(std::make_shared<TLogMessageService>()),
      FUserAccess(std::make_shared<TUserAccess>(0, 0, ADatabase)), FServerJobs(std::make_unique<TServerJobRegistry>()),
      FSchedule(std::make_unique<TScheduleRegistry>()), FServerCommands(std::make_unique<TServerCommandRegistry>()),
      FJobPool(std::make_unique<TJobThreadPool>(AWorkerCount)) {
  // Other backends leave FServerConnection null, so IsAttachedToServer answers false until
  // SetServerConnection sets one.
  if (FDatabase && FDatabase->GetBackend() == DB::TBackend::PostgreSQL)
    FServerConnection = std::make_shared<THeartbeatServerConnection>(*FDatabase);
  // Work after a committed save that fails is the user's to know: the save stands.
  if (FDatabase)
    FPreviousAfterCommitHandler = FDatabase->SetAfterCommitErrorHandler([this](const std::string& AError) {
      TLog::Error("work after a committed save failed (the save stands): " + AError);
      // A copy of the shared pointer keeps the service alive through the call even if
      // SetMessageService replaces it meanwhile.
      auto Service = FMessageService;
      Service->ShowMessage(GTexts.GetText("IDS_AfterCommitCaption"), GTexts.GetText("IDS_AfterCommitTitle"),
                           GTexts.Format("IDS_AfterCommitText", {AError}));
    });
}

TMainInterface::~TMainInterface() {
  // Restoring the earlier handler comes first, so the database no longer holds the lambda that
  // captured this.
  if (FDatabase) FDatabase->SetAfterCommitErrorHandler(std::move(FPreviousAfterCommitHandler));
  // StopBackgroundWork calls the same Shutdown, so it runs a second time when the pool was already
  // stopped.
  FJobPool->Shutdown();
}

std::shared_ptr<TJobTicket> TMainInterface::RunServerBackgroundJob(const std::string& AGUID) { return RunServerBackgroundJobRouted(*this, AGUID); }

bool TMainInterface::HasGlobalScriptFunction(const std::string& AModule, const std::string& AFunction) {
#ifdef ZAV_HAS_GLOBAL_SCRIPT_MODULES
  return TGlobalScriptModules::Instance().HasFunction(AModule, AFunction);
#else
  // This build has no script engine, so no global script module defines anything.
  return false;
#endif
}

void TMainInterface::CallGlobalScriptFunction(const std::string& AModule, const std::string& AFunction, const std::vector<TVariant>& AArgs) {
#ifdef ZAV_HAS_GLOBAL_SCRIPT_MODULES
  // The call's result is discarded; the interface only promises that the call has run when it
  // returns.
  static_cast<void>(TGlobalScriptModules::Instance().CallFunction(AModule, AFunction, AArgs));
#else
  throw EZAVException("the global script module " + AModule + " cannot run " + AFunction + ": this build has no script engine");
#endif
}

std::shared_ptr<IZAVInterface> TMainInterface::GetPluginInterface(const std::string& APluginId, const std::string& AIID) {
  // Without a loader, every lookup answers null.
  return FLoader ? FLoader->GetPluginInterface(APluginId, AIID) : nullptr;
}

void TMainInterface::StopBackgroundWork() { FJobPool->Shutdown(); }

void TMainInterface::SetMessageService(std::shared_ptr<IMessageService> AService) {
  // Null is refused because GetMessageService dereferences the pointer.
  if (!AService) throw EZAVException("the host needs a message service");
  FMessageService = std::move(AService);
}

void TMainInterface::SetUserAccess(std::shared_ptr<IUserAccess> AAccess) {
  // Null is refused because GetUserAccess dereferences the pointer.
  if (!AAccess) throw EZAVException("the host needs a user access");
  FUserAccess = std::move(AAccess);
}

} // namespace Zavora
