/*
 * Implements the sorted identifier list and the name and value list on plain vectors: the first
 * keeps its order by binary search, and the second searches names linearly with SameText.
 */
#include "core/base/Lists.h"

#include <algorithm>
#include <cctype>

namespace Zavora {

int TSortedIntegerList::Add(std::int64_t AValue) {
  auto It = std::lower_bound(FItems.begin(), FItems.end(), AValue);
  // A present value is not inserted again; its existing index is returned.
  if (It == FItems.end() || *It != AValue) It = FItems.insert(It, AValue);
  return static_cast<int>(It - FItems.begin());
}

int TSortedIntegerList::IndexOf(std::int64_t AValue) const {
  auto It = std::lower_bound(FItems.begin(), FItems.end(), AValue);
  if (It == FItems.end() || *It != AValue) return -1;
  return static_cast<int>(It - FItems.begin());
}

bool TSortedIntegerList::Remove(std::int64_t AValue) {
  int I = IndexOf(AValue);
  if (I < 0) return false;
  // Erasing shifts later items down, so the order stays sorted.
  FItems.erase(FItems.begin() + I);
  return true;
}

std::string TSortedIntegerList::GetCommaText() const {
  std::string Out;
  for (size_t I = 0; I < FItems.size(); ++I) {
    // Commas go only between items; an empty list gives an empty string.
    if (I) Out += ',';
    Out += std::to_string(FItems[I]);
  }
  return Out;
}

bool SameText(const std::string& A, const std::string& B) {
  // Lengths compare first, so texts of different length never match; each byte folds through
  // std::tolower after a cast to unsigned char, which keeps bytes above 127 valid arguments.
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
         });
}

std::string LowerCase(std::string AText) {
  for (auto& C : AText) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return AText;
}

void TNamedVariantList::Add(const std::string& AName, const TVariant& AValue) {
  int I = IndexOf(AName);
  // Replacing keeps the first spelling of the name and its position.
  if (I >= 0)
    FItems[static_cast<size_t>(I)].Value = AValue;
  else
    FItems.push_back({AName, AValue});
}

int TNamedVariantList::IndexOf(const std::string& AName) const {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (SameText(FItems[I].Name, AName)) return static_cast<int>(I);
  return -1;
}

TVariant TNamedVariantList::GetValue(const std::string& AName) const { return GetValue(AName, TVariant()); }

TVariant TNamedVariantList::GetValue(const std::string& AName, const TVariant& ADefault) const {
  int I = IndexOf(AName);
  return I >= 0 ? FItems[static_cast<size_t>(I)].Value : ADefault;
}

bool TNamedVariantList::Remove(const std::string& AName) {
  int I = IndexOf(AName);
  if (I < 0) return false;
  FItems.erase(FItems.begin() + I);
  return true;
}

} // namespace Zavora
