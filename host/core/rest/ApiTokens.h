#pragma once
#include <string>
#include <vector>

namespace Zavora {

// Access tokens of the REST API, each allowed for named APIs. Only a salted hash of a
// token is stored ("sys_apitokens"); the token itself is shown once, when it is made.
// A token reads "zav_<key>_<secret>": the key finds the row, the secret is checked against its hash.
class TApiTokens {
public:
  enum class TCheck { tcValid, tcInvalid, tcForbidden };
  struct TTokenInfo {
    std::string Name, Apis, Created;
    bool Revoked = false;
  };

  // Makes a token for the APIs (names without blanks or ';') and answers it. Throws
  // EZAVException when an active token has that name already or a name is empty.
  static std::string Create(const std::string& AName, const std::vector<std::string>& AApis);
  // Revokes the active token of that name; false when there is none.
  static bool Revoke(const std::string& AName);
  static std::vector<TTokenInfo> List();
  // Checks a token for an API; ATokenName gets the token's name when it is known.
  static TCheck Check(const std::string& AToken, const std::string& AApi, std::string& ATokenName);
};

} // namespace Zavora
