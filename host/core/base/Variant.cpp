/*
 * Converts TVariant values between boolean, integer, float, string and byte forms and compares
 * them. Text parsing goes through Trim, TryStrToInt64 and TryStrToFloat, which accept only a whole
 * number once spaces and tabs are cut and a leading plus sign is dropped. Text that fails to parse
 * and is not blank raises EConvertError through CannotConvert. Null reads as false, zero or empty,
 * and binary data converts only to a string or bytes.
 */
#include "core/base/Variant.h"

#include "core/base/Exceptions.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Zavora {

namespace {
std::string_view Trim(std::string_view AText) {
  while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t')) AText.remove_prefix(1);
  while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t')) AText.remove_suffix(1);
  return AText;
}
[[noreturn]] void CannotConvert(const std::string& AText, const char* AType) {
  throw EConvertError("'" + AText + "' is not a valid " + AType + " value");
}
} // namespace

std::string FloatToStr(double AValue) {
  char Buffer[64];
  // Without a precision, std::to_chars writes the shortest text that reads back to the same
  // double.
  auto [Ptr, Ec] = std::to_chars(Buffer, Buffer + sizeof(Buffer), AValue);
  return std::string(Buffer, Ptr);
}

bool TryStrToFloat(std::string_view AText, double& AValue) {
  AText = Trim(AText);
  if (AText.empty()) return false;
  // std::from_chars takes no leading plus sign, so it is cut here.
  if (AText.front() == '+') AText.remove_prefix(1);
  auto [Ptr, Ec] = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
  // The whole trimmed text must be consumed, so "1.5x" fails.
  return Ec == std::errc() && Ptr == AText.data() + AText.size();
}

bool TryStrToInt64(std::string_view AText, std::int64_t& AValue) {
  AText = Trim(AText);
  if (AText.empty()) return false;
  if (AText.front() == '+') AText.remove_prefix(1);
  auto [Ptr, Ec] = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
  return Ec == std::errc() && Ptr == AText.data() + AText.size();
}

bool TVariant::IsNumeric() const {
  auto T = GetType();
  return T == TVarType::vtBoolean || T == TVarType::vtInteger || T == TVarType::vtFloat;
}

bool TVariant::AsBoolean() const {
  switch (GetType()) {
    case TVarType::vtNull: return false;
    case TVarType::vtBoolean: return std::get<bool>(FValue);
    case TVarType::vtInteger: return std::get<std::int64_t>(FValue) != 0;
    case TVarType::vtFloat: return std::get<double>(FValue) != 0.0;
    case TVarType::vtString: {
      const auto& S = std::get<std::string>(FValue);
      auto T = Trim(S);
      // Only these spellings convert; blank text reads as false.
      if (T == "1" || T == "true" || T == "True" || T == "TRUE") return true;
      if (T.empty() || T == "0" || T == "false" || T == "False" || T == "FALSE") return false;
      CannotConvert(S, "boolean");
    }
    case TVarType::vtBytes: break;
  }
  throw EConvertError("binary data is not a valid boolean value");
}

std::int64_t TVariant::AsInteger() const {
  switch (GetType()) {
    case TVarType::vtNull: return 0;
    case TVarType::vtBoolean: return std::get<bool>(FValue) ? 1 : 0;
    case TVarType::vtInteger: return std::get<std::int64_t>(FValue);
    case TVarType::vtFloat: {
      double D = std::get<double>(FValue);
      // The bounds are 2 to the 63rd; llround then rounds halves away from zero, so 2.5 gives 3
      // and -2.5 gives -3.
      if (!std::isfinite(D) || D >= 9.2233720368547758e18 || D < -9.2233720368547758e18)
        throw EConvertError(FloatToStr(D) + " is out of the 64-bit integer range");
      return static_cast<std::int64_t>(std::llround(D));
    }
    case TVarType::vtString: {
      const auto& S = std::get<std::string>(FValue);
      std::int64_t I = 0;
      if (TryStrToInt64(S, I)) return I;
      double D = 0;
      // A whole-number float text such as "12.0" or "1e3" converts to 12 or 1000; "12.5" fails
      // here and then throws.
      if (TryStrToFloat(S, D) && std::floor(D) == D && std::fabs(D) < 9.0e18) return static_cast<std::int64_t>(D);
      // Blank text reads as 0 only after both parses fail.
      if (Trim(S).empty()) return 0;
      CannotConvert(S, "integer");
    }
    case TVarType::vtBytes: break;
  }
  throw EConvertError("binary data is not a valid integer value");
}

double TVariant::AsFloat() const {
  switch (GetType()) {
    case TVarType::vtNull: return 0.0;
    case TVarType::vtBoolean: return std::get<bool>(FValue) ? 1.0 : 0.0;
    case TVarType::vtInteger: return static_cast<double>(std::get<std::int64_t>(FValue));
    case TVarType::vtFloat: return std::get<double>(FValue);
    case TVarType::vtString: {
      const auto& S = std::get<std::string>(FValue);
      double D = 0;
      if (TryStrToFloat(S, D)) return D;
      if (Trim(S).empty()) return 0.0;
      CannotConvert(S, "floating point");
    }
    case TVarType::vtBytes: break;
  }
  throw EConvertError("binary data is not a valid floating point value");
}

std::string TVariant::AsString() const {
  switch (GetType()) {
    case TVarType::vtNull: return {};
    case TVarType::vtBoolean: return std::get<bool>(FValue) ? "True" : "False";
    case TVarType::vtInteger: return std::to_string(std::get<std::int64_t>(FValue));
    case TVarType::vtFloat: return FloatToStr(std::get<double>(FValue));
    case TVarType::vtString: return std::get<std::string>(FValue);
    case TVarType::vtBytes: {
      const auto& B = std::get<TBytes>(FValue);
      // The bytes are copied one for one into the string.
      return std::string(B.begin(), B.end());
    }
  }
  return {};
}

TBytes TVariant::AsBytes() const {
  if (GetType() == TVarType::vtBytes) return std::get<TBytes>(FValue);
  if (IsNull()) return {};
  // Other types go through their string form, so true gives the bytes of "True".
  auto S = AsString();
  return TBytes(S.begin(), S.end());
}

bool TVariant::operator==(const TVariant& AOther) const {
  // Values of the same alternative compare by value; across types only numbers compare, via
  // AsFloat, so true equals 1 but 1 does not equal "1".
  if (FValue.index() == AOther.FValue.index()) return FValue == AOther.FValue;
  if (IsNumeric() && AOther.IsNumeric()) return AsFloat() == AOther.AsFloat();
  return false;
}

} // namespace Zavora
