#include "core/db/DatabaseURL.h"

#include <cctype>
#include <cstring>

namespace Zavora::DB {

namespace {

constexpr const char* Schemes[] = {"postgresql://", "postgres://"};

size_t SchemeLength(const std::string& AText) {
  for (const char* S : Schemes) {
    size_t N = std::strlen(S);
    if (AText.size() < N) continue;
    bool Same = true;
    for (size_t I = 0; I < N && Same; ++I) Same = std::tolower(static_cast<unsigned char>(AText[I])) == S[I];
    if (Same) return N;
  }
  return 0;
}

// The keywords of libpq's key/value strings a connection text starts with.
constexpr const char* Keywords[] = {"host", "hostaddr", "port", "dbname", "user", "password", "passfile", "service", "sslmode",
                                    "connect_timeout", "application_name", "options", "target_session_attrs", "sslrootcert",
                                    "sslcert", "sslkey", "channel_binding", "keepalives", "client_encoding", "require_auth", "gssencmode"};

bool IsSpace(char C) { return std::isspace(static_cast<unsigned char>(C)) != 0; }

struct TPair {
  std::string Key;
  size_t ValueBegin, ValueEnd; // the value as written, quotes included
  std::string Value;           // unquoted
};

// Parses "key = value key2='va lue'"; false when the text is no key/value string.
bool ParsePairs(const std::string& AText, std::vector<TPair>& APairs) {
  // Keys are letters, digits and underscores; a quoted value runs to the next unescaped quote, an
  // unquoted one to whitespace, and a backslash takes the next character literally. Example:
  // "host=a password='x y'" gives host/a and password/x y, the latter's ValueBegin at the quote.
  // An unclosed quote takes the rest of the text.
  size_t I = 0, N = AText.size();
  while (true) {
    while (I < N && IsSpace(AText[I])) ++I;
    if (I >= N) break;
    size_t K = I;
    while (I < N && (std::isalnum(static_cast<unsigned char>(AText[I])) || AText[I] == '_')) ++I;
    if (I == K) return false;
    TPair P;
    P.Key = AText.substr(K, I - K);
    while (I < N && IsSpace(AText[I])) ++I;
    if (I >= N || AText[I] != '=') return false;
    ++I;
    while (I < N && IsSpace(AText[I])) ++I;
    P.ValueBegin = I;
    if (I < N && AText[I] == '\'') {
      ++I;
      while (I < N && AText[I] != '\'') {
        if (AText[I] == '\\' && I + 1 < N) ++I;
        P.Value += AText[I++];
      }
      if (I < N) ++I;
    } else {
      while (I < N && !IsSpace(AText[I])) {
        if (AText[I] == '\\' && I + 1 < N) ++I;
        P.Value += AText[I++];
      }
    }
    P.ValueEnd = I;
    APairs.push_back(std::move(P));
  }
  // Empty or blank text yields no pairs and so is no key/value string.
  return !APairs.empty();
}

bool IsKeyValueString(const std::string& AText, std::vector<TPair>* APairs = nullptr) {
  std::vector<TPair> Pairs;
  if (!ParsePairs(AText, Pairs)) return false;
  for (const auto& P : Pairs) {
    bool Known = false;
    for (const char* K : Keywords) Known = Known || P.Key == K;
    // One unknown key rejects the whole text, so "mode=x" is no PostgreSQL text.
    if (!Known) return false;
  }
  if (APairs) *APairs = std::move(Pairs);
  return true;
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

std::string PercentDecoded(const std::string& AText) {
  std::string R;
  for (size_t I = 0; I < AText.size(); ++I) {
    int H, L;
    // A '%' without two hex digits after it is copied as written: "%zz" and a trailing "%4" stay.
    if (AText[I] == '%' && I + 2 < AText.size() + 0 && (H = HexValue(AText[I + 1])) >= 0 && (L = HexValue(AText[I + 2])) >= 0) {
      R += static_cast<char>(H * 16 + L);
      I += 2;
    } else {
      R += AText[I];
    }
  }
  return R;
}

// Ranges [begin, end) of the passwords in a URL: the userinfo's and a "password=" query parameter's.
std::vector<std::pair<size_t, size_t>> URLPasswordRanges(const std::string& AText) {
  std::vector<std::pair<size_t, size_t>> R;
  size_t Start = SchemeLength(AText);
  size_t AuthorityEnd = AText.find_first_of("/?", Start);
  if (AuthorityEnd == std::string::npos) AuthorityEnd = AText.size();
  size_t At = AText.rfind('@', AuthorityEnd);
  if (At != std::string::npos && At >= Start) {
    size_t Colon = AText.find(':', Start);
    if (Colon != std::string::npos && Colon < At) R.emplace_back(Colon + 1, At);
  }
  size_t Query = AText.find('?', Start);
  while (Query != std::string::npos && Query < AText.size()) {
    size_t P = Query + 1;
    size_t End = AText.find('&', P);
    if (End == std::string::npos) End = AText.size();
    // Only a parameter starting exactly with "password=" counts; its value ends at the next '&' or
    // the end.
    if (AText.compare(P, 9, "password=") == 0) R.emplace_back(P + 9, End);
    Query = End < AText.size() ? End : std::string::npos;
  }
  return R;
}

} // namespace

bool IsPostgresConnectionString(const std::string& AText) { return SchemeLength(AText) > 0 || IsKeyValueString(AText); }

std::string NormalizePostgresConnectionString(const std::string& AText) {
  size_t N = SchemeLength(AText);
  if (N == 0) return AText;
  std::string R = AText;
  // Only the scheme is lowercased; the rest, password included, keeps its case.
  for (size_t I = 0; I < N; ++I) R[I] = static_cast<char>(std::tolower(static_cast<unsigned char>(R[I])));
  return R;
}

std::string MaskDatabaseURL(const std::string& AText) {
  std::string R = AText;
  if (SchemeLength(AText) > 0) {
    auto Ranges = URLPasswordRanges(AText);
    // Replaced from the last range back so the earlier offsets still point at the right text.
    for (auto It = Ranges.rbegin(); It != Ranges.rend(); ++It) R.replace(It->first, It->second - It->first, "***");
    return R;
  }
  std::vector<TPair> Pairs;
  if (IsKeyValueString(AText, &Pairs)) {
    for (auto It = Pairs.rbegin(); It != Pairs.rend(); ++It)
      if (It->Key == "password") R.replace(It->ValueBegin, It->ValueEnd - It->ValueBegin, "***");
    return R;
  }
  // Any other text, such as a SQLite path, is returned unchanged.
  return R;
}

std::string ScrubPasswords(const std::string& AMessage, const std::string& AConnection) {
  std::vector<std::string> Secrets;
  if (SchemeLength(AConnection) > 0) {
    for (auto [B, E] : URLPasswordRanges(AConnection)) {
      Secrets.push_back(AConnection.substr(B, E - B));
      // Both the written and the percent-decoded password are searched, since a message may quote
      // either.
      Secrets.push_back(PercentDecoded(Secrets.back()));
    }
  } else {
    std::vector<TPair> Pairs;
    if (IsKeyValueString(AConnection, &Pairs))
      for (const auto& P : Pairs)
        if (P.Key == "password") {
          Secrets.push_back(AConnection.substr(P.ValueBegin, P.ValueEnd - P.ValueBegin));
          // Both the value as written, quotes included, and the unquoted one.
          Secrets.push_back(P.Value);
        }
  }
  std::string R = AMessage;
  for (const auto& S : Secrets) {
    // An empty secret is skipped, since it would match at every position.
    if (S.empty()) continue;
    for (size_t P = R.find(S); P != std::string::npos; P = R.find(S, P + 3)) R.replace(P, S.size(), "***");
  }
  // The whole text may be quoted in the message, with its password in a form not caught above.
  if (!AConnection.empty() && R.find(AConnection) != std::string::npos) {
    std::string Masked = MaskDatabaseURL(AConnection);
    // Each occurrence of the whole text becomes its masked form, and the search continues past the
    // inserted text.
    for (size_t P = R.find(AConnection); P != std::string::npos; P = R.find(AConnection, P + Masked.size())) R.replace(P, AConnection.size(), Masked);
  }
  return R;
}

} // namespace Zavora::DB
