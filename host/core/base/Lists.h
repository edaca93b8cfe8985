#pragma once
#include "core/base/Variant.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zavora {

// Sorted list of 64-bit identifiers without duplicates.
class TSortedIntegerList {
public:
  // Returns the index of the value; adding a present value changes nothing.
  int Add(std::int64_t AValue);
  int IndexOf(std::int64_t AValue) const;
  bool Contains(std::int64_t AValue) const { return IndexOf(AValue) >= 0; }
  bool Remove(std::int64_t AValue);
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  std::int64_t operator[](int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }
  const std::vector<std::int64_t>& Items() const { return FItems; }
  // "1,2,3": the form the "one of" filter takes.
  std::string GetCommaText() const;
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  std::vector<std::int64_t> FItems;
};

struct TNamedVariant {
  std::string Name;
  TVariant Value;
};

// Ordered list of name and value pairs; names compare without regard to ASCII case.
class TNamedVariantList {
public:
  // Appends, or replaces the value of an existing name.
  void Add(const std::string& AName, const TVariant& AValue);
  int IndexOf(const std::string& AName) const;
  bool Contains(const std::string& AName) const { return IndexOf(AName) >= 0; }
  // Null when absent.
  TVariant GetValue(const std::string& AName) const;
  TVariant GetValue(const std::string& AName, const TVariant& ADefault) const;
  bool Remove(const std::string& AName);
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  const TNamedVariant& operator[](int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  std::vector<TNamedVariant> FItems;
};

bool SameText(const std::string& A, const std::string& B);
std::string LowerCase(std::string AText);

// Wrappers in which values cross plug-in interfaces. Our plug-ins share one
// C++ runtime with the host, so these are plain value holders.
struct TStringData {
  std::string Value;
};
inline TStringData StrToStringData(const std::string& AValue) { return TStringData{AValue}; }
inline std::string StringDataToStr(const TStringData& AData) { return AData.Value; }

struct TVariantData {
  TVariant Value;
};
inline TVariant VariantDataToVariant(const TVariantData& AData) { return AData.Value; }

struct TNamedVariantListData {
  TNamedVariantList List;
};
struct TStringListData {
  std::vector<std::string> Lines;
};

} // namespace Zavora
