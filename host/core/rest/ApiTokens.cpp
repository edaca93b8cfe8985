/*
 * Keeps REST API tokens in the host table sys_apitokens and offers the "token" command to create,
 * list and revoke them. A token is "zav_", a random key, an underscore and a random secret. Only
 * the key, a random salt and the SHA-256 of salt and secret are stored, so Check finds the row by
 * its key and compares hashes. The table and the command are registered by namespace-scope objects
 * during static initialisation, and the command's texts come in four languages.
 */
#include "core/rest/ApiTokens.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/db/Connection.h"
#include "core/db/CachedStatement.h"
#include "core/db/Database.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/ModuleCommands.h"
#include "core/rest/RestApi.h"
#include "core/schema/DBSchema.h"
#include "core/schema/HostSchemas.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <iomanip>
#include <ostream>

namespace Zavora {

namespace {
// Each id maps to four texts, in German, English, French and Italian in that order; %s marks where
// Format puts its arguments.
const std::initializer_list<TZAVLangEntry> GTextList = {
    {"IDS_TokUsage",
     {"zavora token create --name NAME --api API [--api API...] | list | revoke NAME",
      "zavora token create --name NAME --api API [--api API...] | list | revoke NAME",
      "zavora token create --name NOM --api API [--api API...] | list | revoke NOM",
      "zavora token create --name NOME --api API [--api API...] | list | revoke NOME"}},
    {"IDS_TokUnknownArgument", {"unbekanntes Argument %s", "unknown argument %s", "argument inconnu %s", "argomento sconosciuto %s"}},
    {"IDS_TokCreateNeeds",
     {"token create braucht --name und mindestens ein --api", "token create needs --name and at least one --api",
      "token create demande --name et au moins un --api", "token create richiede --name e almeno un --api"}},
    {"IDS_TokCreated",
     {"Schlüssel \"%s\" angelegt; er wird nur dieses eine Mal gezeigt", "token \"%s\" created; it is shown only this once",
      "clé « %s » créée ; elle n'est affichée que cette fois", "chiave \"%s\" creata; viene mostrata solo questa volta"}},
    {"IDS_TokRevokedMark", {"widerrufen", "revoked", "révoquée", "revocata"}},
    {"IDS_TokRevoked",
     {"Schlüssel \"%s\" widerrufen", "token \"%s\" revoked", "clé « %s » révoquée", "chiave \"%s\" revocata"}},
    {"IDS_TokNoActive",
     {"kein gültiger Schlüssel \"%s\"", "no active token \"%s\"", "aucune clé active « %s »", "nessuna chiave attiva \"%s\""}},
    {"IDS_TokNameLength",
     {"ein Schlüssel braucht einen Namen von 1 bis 100 Zeichen", "a token needs a name of 1 to 100 characters",
      "une clé demande un nom de 1 à 100 caractères", "una chiave richiede un nome da 1 a 100 caratteri"}},
    {"IDS_TokNoApi",
     {"\"%s\" ist kein API-Name", "\"%s\" is no API name", "« %s » n'est pas un nom d'API", "\"%s\" non è un nome di API"}},
    {"IDS_TokUnknownApi",
     {"kein geladenes Modul bietet die API \"%s\" an (bekannt: %s)", "no loaded module publishes the API \"%s\" (known: %s)",
      "aucun module chargé ne publie l'API « %s » (connues : %s)", "nessun modulo caricato pubblica l'API \"%s\" (note: %s)"}},
    {"IDS_TokExists",
     {"ein gültiger Schlüssel \"%s\" existiert schon; zuerst widerrufen", "an active token \"%s\" exists already; revoke it first",
      "une clé active « %s » existe déjà ; révoquez-la d'abord", "una chiave attiva \"%s\" esiste già; revocarla prima"}},
};
const TZAVLang GTexts(GTextList);
const TZAVLangTableRegistration GTextsListed("host/ApiTokens", GTextList);

constexpr const char* TokensTable = "sys_apitokens";
// Byte counts before hex encoding: a key becomes 16 hex digits, a secret 64 and a salt 32.
constexpr size_t KeyBytes = 8, SecretBytes = 32, SaltBytes = 16;

void DeclareTokenTable(TDBFieldSchema& ARegistry) {
  auto& T = ARegistry.AddSchema(TokensTable);
  // Returns early when the table already has its fields, so a second call adds nothing twice.
  if (T.HasField("tokenkey")) return;
  T.AddField("name", TFieldType::ftString);
  T.AddField("apis", TFieldType::ftString); // ";"-separated
  T.AddField("tokenkey", TFieldType::ftString);
  T.AddField("salt", TFieldType::ftString);
  T.AddField("tokenhash", TFieldType::ftString);
  T.AddField("revoked", TFieldType::ftBoolean);
  T.AddField("revokedate", TFieldType::ftDateTime);
  // tokenkey is unique, so a key finds at most one row; name is not unique, so revoked rows keep
  // their name beside a newer active token of that name.
  T.AddIndex({"tokenkey"}, true);
  T.AddIndex({"name"});
}
const THostSchemaRegistrar GRegistrar(DeclareTokenTable);

// Writes two lowercase hex digits per byte, high nibble first: the byte 0xA7 gives "a7".
std::string Hex(const unsigned char* AData, size_t ASize) {
  static const char* Digits = "0123456789abcdef";
  std::string R;
  for (size_t I = 0; I < ASize; ++I) {
    R += Digits[AData[I] >> 4];
    R += Digits[AData[I] & 15];
  }
  return R;
}

std::string RandomHex(size_t ABytes) {
  std::vector<unsigned char> B(ABytes);
  // RAND_bytes returns 1 only on success; any other result throws rather than building a token
  // from unfilled bytes.
  if (RAND_bytes(B.data(), static_cast<int>(B.size())) != 1) throw EZAVException("the system gave no random numbers for a token");
  return Hex(B.data(), B.size());
}

std::string SaltedHash(const std::string& ASalt, const std::string& ASecret) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Len = 0;
  // The colon separates salt from secret: a 32-digit salt and a 64-digit secret give a
  // 97-character input and a 64-digit hash.
  const std::string Input = ASalt + ":" + ASecret;
  if (EVP_Digest(Input.data(), Input.size(), Digest, &Len, EVP_sha256(), nullptr) != 1) throw EZAVException("SHA-256 failed");
  return Hex(Digest, Len);
}

bool IsHex(const std::string& AText, size_t ALength) {
  // Only digits and lowercase a to f pass, as Hex writes them, so a token typed in upper case is
  // refused.
  return AText.size() == ALength && std::all_of(AText.begin(), AText.end(), [](char C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'); });
}

bool HasActive(DB::IConnection& AConn, const std::string& AName) {
  // Revoked rows are ignored, so a name can be used again once its token is revoked.
  auto S = AConn.Prepare("SELECT id FROM sys_apitokens WHERE name = ? AND revoked = 0");
  S->BindText(0, AName);
  return S->Step();
}

int TokenCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  // Exit codes: 0 on success, 1 when revoke finds no active token, 2 for wrong usage or an unknown
  // API.
  const std::string Usage = CommandUsage({GTexts.GetText("IDS_TokUsage")});
  if (AArgs.empty()) {
    AErr << Usage;
    return 2;
  }
  if (AArgs[0] == "create") {
    std::string Name;
    std::vector<std::string> Apis;
    for (size_t I = 1; I < AArgs.size(); ++I) {
      // An option at the end without its value falls to the unknown-argument branch; a repeated
      // --name keeps the last value, while each --api adds one entry.
      if (AArgs[I] == "--name" && I + 1 < AArgs.size())
        Name = AArgs[++I];
      else if (AArgs[I] == "--api" && I + 1 < AArgs.size())
        Apis.push_back(AArgs[++I]);
      else {
        AErr << GTexts.Format("IDS_TokUnknownArgument", {AArgs[I]}) << "\n" << Usage;
        return 2;
      }
    }
    if (Name.empty() || Apis.empty()) {
      AErr << GTexts.GetText("IDS_TokCreateNeeds") << "\n" << Usage;
      return 2;
    }
    // A token for an API nobody publishes would be refused everywhere: a mistyped name.
    const auto Known = TRestApiRegistry::Global().GetRoots();
    for (const auto& A : Apis)
      if (std::find(Known.begin(), Known.end(), A) == Known.end()) {
        std::string List;
        // Joins the known roots with ", " for the message; with no roots published the message
        // shows "-".
        for (const auto& K : Known) List += (List.empty() ? "" : ", ") + K;
        AErr << GTexts.Format("IDS_TokUnknownApi", {A, List.empty() ? "-" : List}) << "\n";
        return 2;
      }
    // The token goes to AOut alone and the notice to AErr, so the token can be captured from AOut
    // without the notice mixed in.
    AOut << TApiTokens::Create(Name, Apis) << "\n";
    AErr << GTexts.Format("IDS_TokCreated", {Name}) << "\n";
    return 0;
  }
  // list and revoke accept only their exact argument counts; anything else ends with the usage
  // text.
  if (AArgs[0] == "list" && AArgs.size() == 1) {
    for (const auto& T : TApiTokens::List())
      AOut << T.Name << "  " << T.Apis << "  " << T.Created << (T.Revoked ? "  " + GTexts.GetText("IDS_TokRevokedMark") : "") << "\n";
    return 0;
  }
  if (AArgs[0] == "revoke" && AArgs.size() == 2) {
    if (TApiTokens::Revoke(AArgs[1])) {
      AOut << GTexts.Format("IDS_TokRevoked", {AArgs[1]}) << "\n";
      return 0;
    }
    AErr << GTexts.Format("IDS_TokNoActive", {AArgs[1]}) << "\n";
    return 1;
  }
  AErr << Usage;
  return 2;
}
const TModuleCommandRegistrar GTokenCommand("token", TokenCommand);
} // namespace

std::string TApiTokens::Create(const std::string& AName, const std::vector<std::string>& AApis) {
  // The length is counted in bytes, not characters, so a name of 40 two-byte letters counts as 80.
  if (AName.empty() || AName.size() > 100) throw EZAVException(GTexts.GetText("IDS_TokNameLength"));
  std::string Apis;
  for (const auto& A : AApis) {
    // An API name must be nonempty and free of ';', blank, tab and '/', because ';' joins the list
    // stored in apis and Check looks names up between semicolons.
    if (A.empty() || A.find_first_of("; \t/") != std::string::npos) throw EZAVException(GTexts.Format("IDS_TokNoApi", {A}));
    Apis += (Apis.empty() ? "" : ";") + A;
  }
  auto& Conn = DB::HostConnection();
  // The active-name check and the insert run in one transaction; Commit is reached only when
  // nothing before it threw.
  DB::TTransaction Tr(Conn);
  if (HasActive(Conn, AName)) throw EZAVException(GTexts.Format("IDS_TokExists", {AName}));
  const std::string Key = RandomHex(KeyBytes), Secret = RandomHex(SecretBytes), Salt = RandomHex(SaltBytes);
  auto S = Conn.Prepare("INSERT INTO sys_apitokens (name, apis, tokenkey, salt, tokenhash, revoked, creadate) VALUES (?, ?, ?, ?, ?, 0, ?)");
  S->BindText(0, AName);
  S->BindText(1, Apis);
  S->BindText(2, Key);
  S->BindText(3, Salt);
  // Only the salted hash of the secret is written; the secret itself exists only in the returned
  // string.
  S->BindText(4, SaltedHash(Salt, Secret));
  S->BindFloat(5, TClock::Now());
  S->Execute();
  Tr.Commit();
  // Four prefix characters, 16 key digits, an underscore and 64 secret digits make 85 characters,
  // the length Check expects.
  return "zav_" + Key + "_" + Secret;
}

bool TApiTokens::Revoke(const std::string& AName) {
  auto& Conn = DB::HostConnection();
  // Only active rows change, so an already revoked row keeps its earlier revokedate.
  auto S = Conn.Prepare("UPDATE sys_apitokens SET revoked = 1, revokedate = ? WHERE name = ? AND revoked = 0");
  S->BindFloat(0, TClock::Now());
  S->BindText(1, AName);
  // A result above zero means at least one active token had that name.
  return S->Execute() > 0;
}

std::vector<TApiTokens::TTokenInfo> TApiTokens::List() {
  // Revoked tokens are listed too, ordered by name and, for equal names, by id.
  auto S = DB::HostConnection().Prepare("SELECT name, apis, creadate, revoked FROM sys_apitokens ORDER BY name, id");
  std::vector<TTokenInfo> R;
  while (S->Step()) R.push_back({std::string(S->GetText(0)), std::string(S->GetText(1)), FormatDateTime(S->GetFloat(2)), S->GetInt(3) != 0});
  return R;
}

TApiTokens::TCheck TApiTokens::Check(const std::string& AToken, const std::string& AApi, std::string& ATokenName) {
  // zav_<16 hex>_<64 hex>
  if (AToken.size() != 4 + KeyBytes * 2 + 1 + SecretBytes * 2 || AToken.rfind("zav_", 0) != 0 || AToken[4 + KeyBytes * 2] != '_') return TCheck::tcInvalid;
  const std::string Key = AToken.substr(4, KeyBytes * 2), Secret = AToken.substr(5 + KeyBytes * 2);
  if (!IsHex(Key, KeyBytes * 2) || !IsHex(Secret, SecretBytes * 2)) return TCheck::tcInvalid;
  DB::TCachedStatement S(DB::HostConnection(), "SELECT name, apis, salt, tokenhash, revoked FROM sys_apitokens WHERE tokenkey = ?");
  S->BindText(0, Key);
  // An unknown key gives the same answer as a wrong secret.
  if (!S->Step()) return TCheck::tcInvalid;
  const std::string Hash = SaltedHash(std::string(S->GetText(2)), Secret);
  const auto Stored = S->GetText(3);
  // CRYPTO_memcmp takes the same time wherever the bytes differ; a revoked token is tcInvalid just
  // like a wrong one.
  if (Stored.size() != Hash.size() || CRYPTO_memcmp(Stored.data(), Hash.data(), Hash.size()) != 0 || S->GetInt(4) != 0) return TCheck::tcInvalid;
  // The name is set only after the secret matched, so it is filled for tcForbidden as well as
  // tcValid.
  ATokenName = std::string(S->GetText(0));
  // Wrapping the stored list in semicolons makes the search match whole names only: with apis
  // "a;bc", asking for "b" looks for ";b;" in ";a;bc;" and finds nothing.
  const std::string Apis = ";" + std::string(S->GetText(1)) + ";";
  return Apis.find(";" + AApi + ";") != std::string::npos ? TCheck::tcValid : TCheck::tcForbidden;
}

} // namespace Zavora
