#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zavora {

namespace DB {
class TDatabase;
}

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64 };
using TMsgDlgButtons = unsigned;
enum class TModalResult { mrNone, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrYes, mrNo };

// Messages to the user. The desktop client answers with dialogs; programs without
// a user log the message and take the default answer; tests answer as they like.
class IMessageService {
public:
  virtual ~IMessageService() = default;
  // A message with a window caption, a headline and a text.
  virtual void ShowMessage(const std::string& ACaption, const std::string& ATitle, const std::string& AText) = 0;
  virtual TModalResult MessageDlg(const std::string& ACaption, const std::string& AText, TMsgDlgType AType, TMsgDlgButtons AButtons,
                                  TModalResult ADefault) = 0;
  // False when the user cancelled; AValue holds the default on entry.
  virtual bool InputQuery(const std::string& ACaption, const std::string& APrompt, std::string& AValue) = 0;
};

class TLogMessageService : public IMessageService {
public:
  void ShowMessage(const std::string& ACaption, const std::string& ATitle, const std::string& AText) override;
  TModalResult MessageDlg(const std::string& ACaption, const std::string& AText, TMsgDlgType AType, TMsgDlgButtons AButtons,
                          TModalResult ADefault) override;
  bool InputQuery(const std::string& ACaption, const std::string& APrompt, std::string& AValue) override;
};

// A progress display; handles are the handler's own.
class IProgressHandler {
public:
  virtual ~IProgressHandler() = default;
  // A handle of 0 or more, or a negative number when no display could be opened.
  virtual int BeginProgress(const std::string& ACaption) = 0;
  virtual void EndProgress(int AHandle) = 0;
  virtual void UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum, const std::string& AText) = 0;
  virtual void UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum) = 0;
  // False when the user asked to cancel.
  virtual bool QueryContinue(int AHandle) = 0;
};

// The host's progress service: a display opened by any code goes to the handler
// registered last (a form that shows progress itself), else to the default display
// of the program (a dialog in the client; none elsewhere).
class TProgressService {
public:
  void AddHandler(IProgressHandler* AHandler);
  void RemoveHandler(IProgressHandler* AHandler);
  void SetDefaultHandler(std::shared_ptr<IProgressHandler> AHandler);

  // −1 when no display could be opened.
  int BeginProgress(const std::string& ACaption);
  // True while the handle's display is open and accepts updates.
  bool CanUpdate(int AHandle);
  void UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum, const std::string& AText);
  void UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum);
  bool QueryContinue(int AHandle);
  void EndProgress(int AHandle);

private:
  struct TOpen {
    IProgressHandler* Handler;
    int Inner;
  };
  IProgressHandler* Find(int AHandle, int& AInner);
  std::recursive_mutex FLock;
  std::vector<IProgressHandler*> FHandlers;
  std::shared_ptr<IProgressHandler> FDefault;
  std::map<int, TOpen> FOpen;
  int FNextHandle = 0;
};

// Who works in this program, and what they may do.
class IUserAccess {
public:
  virtual ~IUserAccess() = default;
  virtual std::int64_t GetUserID() const = 0;
  // The user's own address, 0 when none.
  virtual std::int64_t GetUserAddressID() const = 0;
  // A right of a module; ADefault when no decision is stored.
  virtual bool HasRight(const std::string& AModuleId, int ARight, bool ADefault) = 0;
};

// Rights stored per user in the table "sys_userrights" (user, module, right number, granted).
class TUserAccess : public IUserAccess {
public:
  TUserAccess(std::int64_t AUserID, std::int64_t AUserAddressID, DB::TDatabase* ADatabase);
  std::int64_t GetUserID() const override { return FUserID; }
  std::int64_t GetUserAddressID() const override { return FUserAddressID; }
  bool HasRight(const std::string& AModuleId, int ARight, bool ADefault) override;
  // Stores a decision (used by the rights administration and by tests).
  void SetRight(const std::string& AModuleId, int ARight, bool AGranted);

private:
  std::int64_t FUserID, FUserAddressID;
  DB::TDatabase* FDatabase;
};

} // namespace Zavora
