/*
 * Declares the users table, adds and looks up users, and keeps the process-wide current user.
 * FindUserRow loads the users table and searches it locally ignoring case. It reports the active
 * flag separately, so AddUser can see disabled names while FindUser and LogIn can reject them. The
 * current user lives in one optional guarded by a mutex: LogIn resolves and checks a name, Set
 * stores the result, and every getter copies under the same lock.
 */
#include "areas/addresses/Users.h"

#include "areas/addresses/AddressesPlugin.h"
#include "core/base/Lists.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace Zavora {

void DeclareUserSchemas(TDBFieldSchema& ARegistry) {
  auto& U = ARegistry.AddSchema(UsersSchema);
  // This schema is registered through its own Declare call, so it has its own guard field.
  if (U.HasField("username")) return;
  U.SetCaption("Benutzer");
  U.AddField("username", TFieldType::ftString).Caption("Benutzername");
  U.AddField("addressid", TFieldType::ftReference).Reference(AddressesSchema, "surname").Caption("Adresse");
  // AddUser never writes this column, so new users take this default and start out active.
  U.AddField("active", TFieldType::ftBoolean).Default(true).Caption("Aktiv");
  U.SetDisplayFields({"username"});
  U.SetDefaultOrder("username");
  U.AddIndex({"username"}, true);
}

namespace {
std::mutex GUserLock;
std::optional<TUserInfo> GCurrent;

// Names are kept as typed; the lookup ignores ASCII case on both engines.
bool FindUserRow(const std::string& AUserName, TUserInfo& AInfo, bool& AActive) {
  auto* Db = DB::TDatabase::GetDefault();
  if (Db && !Db->GetConnection().TableExists(UsersSchema))
    throw EHostAreaError("the database has no users yet (run \"zavora init\" or \"zavora demo\")");
  TQXRecordSet RS(UsersSchema);
  RS.SetFieldNames({"username", "addressid", "active"});
  RS.Open();
  int Row = RS.FindLocalRecord(RS.GetFieldIndex("username"), AUserName, true);
  if (Row < 0) return false;
  AInfo.UserID = RS.GetDBIDByRecNo(Row);
  AInfo.AddressID = RS.ValueByName(Row, "addressid").GetRealValue();
  AInfo.UserName = RS.ValueByName(Row, "username").GetAsString();
  AActive = RS.ValueByName(Row, "active").GetAsBoolean();
  return true;
}
} // namespace

// The name check also finds disabled users, so a disabled user's name stays taken. The unique
// index on "username" holds the same rule inside the database.
DBID TUsers::AddUser(const std::string& AUserName, DBID AAddressID) {
  if (AUserName.empty()) throw EHostAreaError("a user needs a name");
  TUserInfo Existing;
  bool Active = false;
  if (FindUserRow(AUserName, Existing, Active)) throw EHostAreaError("the user name \"" + AUserName + "\" is taken");
  TQXRecordSet RS(UsersSchema);
  RS.OpenEmpty();
  int Row = RS.AddRecord();
  RS.ValueByName(Row, "username").SetAsString(AUserName);
  RS.ValueByName(Row, "addressid").SetRealValue(AAddressID);
  RS.Save();
  // The new row's id is read back from the record set after Save.
  return RS.GetDBIDByRecNo(Row);
}

// A disabled user is reported as not found, just like a missing one.
bool TUsers::FindUser(const std::string& AUserName, TUserInfo& AInfo) {
  bool Active = false;
  return FindUserRow(AUserName, AInfo, Active) && Active;
}

TUserInfo TCurrentUser::LogIn(const std::string& AUserName) {
  // An empty argument falls back to the account the process runs as, so a program can pass the
  // value of UserNameFromArgs or nothing at all.
  std::string Name = AUserName.empty() ? OperatingSystemUserName() : AUserName;
  if (Name.empty()) throw EHostAreaError("no user given and the operating system names none (use --user NAME)");
  if (!DB::TDatabase::GetDefault()) throw EHostAreaError("cannot log in \"" + Name + "\": no database is open");
  TUserInfo Info;
  bool Active = false;
  if (!FindUserRow(Name, Info, Active)) throw EHostAreaError("unknown user \"" + Name + "\" (choose another one with --user NAME)");
  if (!Active) throw EHostAreaError("the user \"" + Name + "\" is disabled");
  Set(Info);
  return Info;
}

// The first "--user" wins. For example, {"--user", "x"} gives "x" and {"--user=x"} gives "x",
// because substr(7) skips the seven characters of "--user=". A "--user" that is last or is
// followed by an empty string throws instead of falling back.
std::string TCurrentUser::UserNameFromArgs(const std::vector<std::string>& AArgs) {
  for (size_t I = 0; I < AArgs.size(); ++I) {
    if (AArgs[I] == "--user") {
      if (I + 1 >= AArgs.size() || AArgs[I + 1].empty()) throw EHostAreaError("--user needs a user name");
      return AArgs[I + 1];
    }
    // rfind at position 0 only matches at the start, so this is a prefix test.
    if (AArgs[I].rfind("--user=", 0) == 0) {
      auto Name = AArgs[I].substr(7);
      if (Name.empty()) throw EHostAreaError("--user needs a user name");
      return Name;
    }
  }
  return OperatingSystemUserName();
}

std::string TCurrentUser::OperatingSystemUserName() {
  // The account the process runs as; the environment may name another.
  long Size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns −1 when the system sets no size limit, so 16384 bytes are used then.
  std::string Buffer(static_cast<size_t>(Size > 0 ? Size : 16384), '\0');
  passwd Entry{};
  passwd* Found = nullptr;
  // The password entry of the effective user id is tried first. USER is read only when that lookup
  // fails, and the result is empty when neither names a user.
  if (getpwuid_r(geteuid(), &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found && Found->pw_name) return Found->pw_name;
  const char* Env = std::getenv("USER");
  return Env ? Env : "";
}

bool TCurrentUser::IsSet() {
  std::lock_guard Lock(GUserLock);
  return GCurrent.has_value();
}

TUserInfo TCurrentUser::Get() {
  std::lock_guard Lock(GUserLock);
  if (!GCurrent) throw EHostAreaError("no user is logged in");
  return *GCurrent;
}

DBID TCurrentUser::GetUserID() {
  std::lock_guard Lock(GUserLock);
  // 0 stands for "no user", matching the zero defaults in TUserInfo.
  return GCurrent ? GCurrent->UserID : 0;
}

DBID TCurrentUser::GetUserAddressID() {
  std::lock_guard Lock(GUserLock);
  return GCurrent ? GCurrent->AddressID : 0;
}

void TCurrentUser::Set(const TUserInfo& AInfo) {
  std::lock_guard Lock(GUserLock);
  GCurrent = AInfo;
}

void TCurrentUser::Clear() {
  std::lock_guard Lock(GUserLock);
  GCurrent.reset();
}

} // namespace Zavora
