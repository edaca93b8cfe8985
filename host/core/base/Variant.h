#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Zavora {

using DBID = std::int64_t;
using TBytes = std::vector<std::uint8_t>;

enum class TVarType : std::uint8_t { vtNull, vtBoolean, vtInteger, vtFloat, vtString, vtBytes };

// The host's variant: null, bool, 64-bit integer, double, UTF-8 text or bytes.
// Conversions throw EConvertError when the value cannot be represented.
class TVariant {
public:
  TVariant() = default;
  TVariant(std::nullptr_t) {}
  TVariant(bool AValue) : FValue(AValue) {}
  TVariant(int AValue) : FValue(static_cast<std::int64_t>(AValue)) {}
  TVariant(long AValue) : FValue(static_cast<std::int64_t>(AValue)) {}
  TVariant(long long AValue) : FValue(static_cast<std::int64_t>(AValue)) {}
  TVariant(unsigned AValue) : FValue(static_cast<std::int64_t>(AValue)) {}
  TVariant(double AValue) : FValue(AValue) {}
  TVariant(const char* AValue) : FValue(std::string(AValue)) {}
  TVariant(std::string AValue) : FValue(std::move(AValue)) {}
  TVariant(std::string_view AValue) : FValue(std::string(AValue)) {}
  TVariant(TBytes AValue) : FValue(std::move(AValue)) {}

  TVarType GetType() const { return static_cast<TVarType>(FValue.index()); }
  bool IsNull() const { return FValue.index() == 0; }
  bool IsNumeric() const;

  bool AsBoolean() const;
  std::int64_t AsInteger() const;
  double AsFloat() const;
  std::string AsString() const;
  TBytes AsBytes() const;

  // Loose comparison used by list searches: numbers compare by value, text by bytes.
  bool operator==(const TVariant& AOther) const;

private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, TBytes> FValue;
};

// Text conversions shared with the data layer; locale independent.
std::string FloatToStr(double AValue);
bool TryStrToFloat(std::string_view AText, double& AValue);
bool TryStrToInt64(std::string_view AText, std::int64_t& AValue);

} // namespace Zavora
