#pragma once
#include "areas/HostArea.h"
#include "core/base/Variant.h"

#include <string>
#include <vector>

namespace Zavora {

class TDBFieldSchema;

inline constexpr const char* UsersSchema = "sys_users";

struct TUserInfo {
  DBID UserID = 0;
  DBID AddressID = 0; // the user's own address, 0 when none
  std::string UserName;
};

// The users of the host, each with the address that stands for them.
class TUsers {
public:
  // Throws EHostAreaError when the name is empty or taken.
  static DBID AddUser(const std::string& AUserName, DBID AAddressID);
  // False when no active user has that name (compared without case).
  static bool FindUser(const std::string& AUserName, TUserInfo& AInfo);
};

// Who works in the running program. The programs choose the user once at start
// (`--user NAME`, else the operating-system user); modules read it everywhere.
class TCurrentUser {
public:
  // Chooses the user; throws EHostAreaError for an unknown or disabled user.
  static TUserInfo LogIn(const std::string& AUserName);
  // The name given by `--user NAME` or `--user=NAME` in AArgs, else the operating-system user.
  static std::string UserNameFromArgs(const std::vector<std::string>& AArgs);
  static std::string OperatingSystemUserName();

  static bool IsSet();
  // Throws EHostAreaError when no user is chosen.
  static TUserInfo Get();
  // 0 when no user is chosen.
  static DBID GetUserID();
  static DBID GetUserAddressID();
  static void Set(const TUserInfo& AInfo);
  static void Clear();
};

void DeclareUserSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
