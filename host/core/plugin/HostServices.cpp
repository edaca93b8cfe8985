/*
 * Host services for programs without a user and for the whole host: a message service that logs
 * and takes the default answer, a progress service that routes each display to a handler and maps
 * its own handles onto the handler's, and per-user rights read from and written to the
 * sys_userrights table. The table's schema is handed to the host schema registry by a static
 * registrar. Progress calls are serialized by one recursive mutex and must use the handle
 * BeginProgress returned.
 */
#include "core/plugin/HostServices.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"
#include "core/schema/HostSchemas.h"
#include "core/tools/Log.h"

#include <algorithm>

namespace Zavora {

namespace {
constexpr const char* RightsTable = "sys_userrights";

// When the schema already has userid, the fields and the unique index on user, module and right
// number count as declared and are not added again.
void DeclareRights(TDBFieldSchema& ARegistry) {
  auto& S = ARegistry.AddSchema(RightsTable);
  if (S.HasField("userid")) return;
  S.AddField("userid", TFieldType::ftInteger);
  S.AddField("moduleid", TFieldType::ftString);
  S.AddField("rightno", TFieldType::ftInteger);
  S.AddField("granted", TFieldType::ftBoolean);
  S.AddIndex({"userid", "moduleid", "rightno"}, true);
}
const THostSchemaRegistrar GRegistrar(DeclareRights);
} // namespace

void TLogMessageService::ShowMessage(const std::string& ACaption, const std::string& ATitle, const std::string& AText) {
  TLog::Info("message \"" + ACaption + "\" / \"" + ATitle + "\": " + AText);
}

TModalResult TLogMessageService::MessageDlg(const std::string& ACaption, const std::string& AText, TMsgDlgType AType, TMsgDlgButtons,
                                            TModalResult ADefault) {
  // mtError logs at Error and mtWarning at Warning; every other type logs at Info. The buttons are
  // ignored and ADefault is the answer.
  TLog::Write(AType == TMsgDlgType::mtError ? TLogLevel::Error : AType == TMsgDlgType::mtWarning ? TLogLevel::Warning : TLogLevel::Info,
              "message \"" + ACaption + "\": " + AText + " (answered by default)");
  return ADefault;
}

bool TLogMessageService::InputQuery(const std::string& ACaption, const std::string& APrompt, std::string&) {
  // AValue is left untouched, and false reports a cancel.
  TLog::Info("input \"" + ACaption + "\" / \"" + APrompt + "\" cancelled: there is no user to ask");
  return false;
}

void TProgressService::AddHandler(IProgressHandler* AHandler) {
  std::lock_guard Lock(FLock);
  FHandlers.push_back(AHandler);
}

void TProgressService::RemoveHandler(IProgressHandler* AHandler) {
  std::lock_guard Lock(FLock);
  FHandlers.erase(std::remove(FHandlers.begin(), FHandlers.end(), AHandler), FHandlers.end());
  // Open displays of the removed handler are forgotten too, so later calls with their handles do
  // nothing instead of reaching the removed handler.
  for (auto It = FOpen.begin(); It != FOpen.end();) It = It->second.Handler == AHandler ? FOpen.erase(It) : std::next(It);
}

void TProgressService::SetDefaultHandler(std::shared_ptr<IProgressHandler> AHandler) {
  std::lock_guard Lock(FLock);
  // Displays opened on the old default are dropped before it is released, since FOpen holds only a
  // raw pointer to it.
  if (FDefault)
    for (auto It = FOpen.begin(); It != FOpen.end();) It = It->second.Handler == FDefault.get() ? FOpen.erase(It) : std::next(It);
  FDefault = std::move(AHandler);
}

int TProgressService::BeginProgress(const std::string& ACaption) {
  std::lock_guard Lock(FLock);
  // The handler added last wins, and the default serves only when none is registered. Example:
  // with A then B added, B gets the display; after B is removed, A gets the next one.
  IProgressHandler* H = !FHandlers.empty() ? FHandlers.back() : FDefault.get();
  if (!H) return -1;
  int Inner = H->BeginProgress(ACaption);
  if (Inner < 0) return -1;
  // The service hands out its own handles, counting from 0. FOpen maps each one to its handler and
  // that handler's inner handle, so equal inner handles of two handlers never clash.
  int Handle = FNextHandle++;
  FOpen[Handle] = {H, Inner};
  return Handle;
}

// Expects the caller to hold FLock. An unknown handle answers null and leaves AInner unset.
IProgressHandler* TProgressService::Find(int AHandle, int& AInner) {
  auto It = FOpen.find(AHandle);
  if (It == FOpen.end()) return nullptr;
  AInner = It->second.Inner;
  return It->second.Handler;
}

bool TProgressService::CanUpdate(int AHandle) {
  std::lock_guard Lock(FLock);
  return FOpen.count(AHandle) > 0;
}

void TProgressService::UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum, const std::string& AText) {
  std::lock_guard Lock(FLock);
  int Inner;
  if (auto* H = Find(AHandle, Inner)) H->UpdateProgress(Inner, APosition, AMaximum, AText);
}

void TProgressService::UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum) {
  std::lock_guard Lock(FLock);
  int Inner;
  if (auto* H = Find(AHandle, Inner)) H->UpdateProgress(Inner, APosition, AMaximum);
}

bool TProgressService::QueryContinue(int AHandle) {
  std::lock_guard Lock(FLock);
  int Inner;
  auto* H = Find(AHandle, Inner);
  // An unknown or ended handle answers true, so a loop that polls it keeps going.
  return !H || H->QueryContinue(Inner);
}

void TProgressService::EndProgress(int AHandle) {
  std::lock_guard Lock(FLock);
  int Inner;
  if (auto* H = Find(AHandle, Inner)) {
    // The entry is erased before the handler closes its display, so the handle is already invalid
    // if EndProgress calls back into the service on the same thread, which the recursive mutex
    // allows.
    FOpen.erase(AHandle);
    H->EndProgress(Inner);
  }
}

TUserAccess::TUserAccess(std::int64_t AUserID, std::int64_t AUserAddressID, DB::TDatabase* ADatabase)
    : FUserID(AUserID), FUserAddressID(AUserAddressID), FDatabase(ADatabase) {}

bool TUserAccess::HasRight(const std::string& AModuleId, int ARight, bool ADefault) {
  // Falls back to the program's default database when none was given; with no database at all,
  // ADefault is the answer.
  auto* Db = FDatabase ? FDatabase : DB::TDatabase::GetDefault();
  if (!Db) return ADefault;
  auto& C = Db->GetConnection();
  auto S = C.PrepareCached("SELECT granted FROM sys_userrights WHERE userid = ? AND moduleid = ? AND rightno = ?");
  S->BindInt(0, FUserID);
  S->BindText(1, AModuleId);
  S->BindInt(2, ARight);
  // No row means no stored decision and gives ADefault; a row answers its granted column as a
  // boolean.
  bool Result = S->Step() ? S->GetInt(0) != 0 : ADefault;
  S->Reset();
  return Result;
}

void TUserAccess::SetRight(const std::string& AModuleId, int ARight, bool AGranted) {
  auto* Db = FDatabase ? FDatabase : DB::TDatabase::GetDefault();
  if (!Db) throw EDatabaseError("no database is open");
  auto& C = Db->GetConnection();
  // The update, a possible insert and the change mark share one transaction, which is committed
  // only after all of them.
  DB::TTransaction T(C);
  auto U = C.PrepareCached("UPDATE sys_userrights SET granted = ?, lastchangedtsp = ? WHERE userid = ? AND moduleid = ? AND rightno = ?");
  U->BindInt(0, AGranted ? 1 : 0);
  U->BindFloat(1, Db->NextChangeStamp(RightsTable));
  U->BindInt(2, FUserID);
  U->BindText(3, AModuleId);
  U->BindInt(4, ARight);
  // Zero changed rows means no decision was stored yet, so a row is inserted with a new global
  // record id, the creation time and a change stamp.
  if (U->Execute() == 0) {
    auto I = C.PrepareCached(
        "INSERT INTO sys_userrights (globalrecuid, creadate, lastchangedtsp, userid, moduleid, rightno, granted) VALUES (?, ?, ?, ?, ?, ?, ?)");
    I->BindText(0, NewGlobalRecUID());
    I->BindFloat(1, TClock::Now());
    I->BindFloat(2, Db->NextChangeStamp(RightsTable));
    I->BindInt(3, FUserID);
    I->BindText(4, AModuleId);
    I->BindInt(5, ARight);
    I->BindInt(6, AGranted ? 1 : 0);
    I->Execute();
  }
  C.MarkTableChanged(RightsTable);
  T.Commit();
}

} // namespace Zavora
