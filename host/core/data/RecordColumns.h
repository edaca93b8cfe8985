#pragma once
#include "core/base/Variant.h"
#include "core/schema/DBSchema.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zavora {

// The loaded values of one field, stored by the field's storage class so a
// million rows cost eight bytes a number and no allocation.
class TRecordColumn {
public:
  explicit TRecordColumn(TStorageClass AClass) : FClass(AClass) {}

  TStorageClass GetClass() const { return FClass; }
  size_t Size() const;
  void Reserve(size_t ACount);
  void PushDefault();
  // Appends a value already in this column's storage type.
  void PushValue(const TVariant& AValue);
  void Erase(size_t ARow);
  void Clear();

  std::int64_t& Int(size_t ARow) { return FInts[ARow]; }
  double& Float(size_t ARow) { return FFloats[ARow]; }
  std::string& Text(size_t ARow) { return FTexts[ARow]; }
  TBytes& Blob(size_t ARow) { return FBlobs[ARow]; }
  std::int64_t Int(size_t ARow) const { return FInts[ARow]; }
  double Float(size_t ARow) const { return FFloats[ARow]; }
  const std::string& Text(size_t ARow) const { return FTexts[ARow]; }
  const TBytes& Blob(size_t ARow) const { return FBlobs[ARow]; }

  void PushInt(std::int64_t V) { FInts.push_back(V); }
  void PushFloat(double V) { FFloats.push_back(V); }
  void PushText(std::string V) { FTexts.push_back(std::move(V)); }
  void PushBlob(TBytes V) { FBlobs.push_back(std::move(V)); }

  TVariant Get(size_t ARow) const;
  // Stores a value already converted to this column's class; answers whether it changed.
  bool Set(size_t ARow, const TVariant& AValue);

private:
  TStorageClass FClass;
  std::vector<std::int64_t> FInts;
  std::vector<double> FFloats;
  std::vector<std::string> FTexts;
  std::vector<TBytes> FBlobs;
};

} // namespace Zavora
