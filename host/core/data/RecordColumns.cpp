/*
 * Keeps one field's values in a typed vector chosen by the column's storage class, so integers,
 * floats, strings and byte blobs each sit in their own array. The switching methods act only on
 * the vector that matches the class fixed at construction, and a row index is a position in that
 * vector. Values come in and go out as TVariant through PushValue, Get and Set, which convert with
 * the variant's As* accessors, while the typed Push and accessor members skip the conversion.
 */
#include "core/data/RecordColumns.h"

namespace Zavora {

size_t TRecordColumn::Size() const {
  switch (FClass) {
    case TStorageClass::Integer: return FInts.size();
    case TStorageClass::Float: return FFloats.size();
    case TStorageClass::Text: return FTexts.size();
    case TStorageClass::Blob: return FBlobs.size();
  }
  // Reached only when the class matches none of the four cases; the column then reports no rows.
  return 0;
}

void TRecordColumn::Reserve(size_t ACount) {
  switch (FClass) {
    case TStorageClass::Integer: FInts.reserve(ACount); break;
    case TStorageClass::Float: FFloats.reserve(ACount); break;
    case TStorageClass::Text: FTexts.reserve(ACount); break;
    case TStorageClass::Blob: FBlobs.reserve(ACount); break;
  }
}

// Appends the class's zero value (0, 0.0, an empty string or empty bytes), so the column grows by
// one row without a value to store.
void TRecordColumn::PushDefault() {
  switch (FClass) {
    case TStorageClass::Integer: FInts.push_back(0); break;
    case TStorageClass::Float: FFloats.push_back(0.0); break;
    case TStorageClass::Text: FTexts.emplace_back(); break;
    case TStorageClass::Blob: FBlobs.emplace_back(); break;
  }
}

void TRecordColumn::PushValue(const TVariant& AValue) {
  switch (FClass) {
    case TStorageClass::Integer: FInts.push_back(AValue.AsInteger()); break;
    case TStorageClass::Float: FFloats.push_back(AValue.AsFloat()); break;
    case TStorageClass::Text: FTexts.push_back(AValue.AsString()); break;
    case TStorageClass::Blob: FBlobs.push_back(AValue.AsBytes()); break;
  }
}

void TRecordColumn::Erase(size_t ARow) {
  switch (FClass) {
    case TStorageClass::Integer: FInts.erase(FInts.begin() + static_cast<std::ptrdiff_t>(ARow)); break;
    case TStorageClass::Float: FFloats.erase(FFloats.begin() + static_cast<std::ptrdiff_t>(ARow)); break;
    case TStorageClass::Text: FTexts.erase(FTexts.begin() + static_cast<std::ptrdiff_t>(ARow)); break;
    case TStorageClass::Blob: FBlobs.erase(FBlobs.begin() + static_cast<std::ptrdiff_t>(ARow)); break;
  }
}

// Clears every vector without looking at the class, which itself stays unchanged.
void TRecordColumn::Clear() {
  FInts.clear();
  FFloats.clear();
  FTexts.clear();
  FBlobs.clear();
}

TVariant TRecordColumn::Get(size_t ARow) const {
  switch (FClass) {
    case TStorageClass::Integer: return FInts[ARow];
    case TStorageClass::Float: return FFloats[ARow];
    case TStorageClass::Text: return FTexts[ARow];
    case TStorageClass::Blob: return FBlobs[ARow];
  }
  return {};
}

// Converts AValue to the column's type before comparing; an equal value leaves the row untouched
// and answers false, so a caller can tell a real change from rewriting the same value. Text and
// blobs are moved in only after the comparison.
bool TRecordColumn::Set(size_t ARow, const TVariant& AValue) {
  switch (FClass) {
    case TStorageClass::Integer: {
      auto V = AValue.AsInteger();
      if (FInts[ARow] == V) return false;
      FInts[ARow] = V;
      return true;
    }
    case TStorageClass::Float: {
      auto V = AValue.AsFloat();
      if (FFloats[ARow] == V) return false;
      FFloats[ARow] = V;
      return true;
    }
    case TStorageClass::Text: {
      auto V = AValue.AsString();
      if (FTexts[ARow] == V) return false;
      FTexts[ARow] = std::move(V);
      return true;
    }
    case TStorageClass::Blob: {
      auto V = AValue.AsBytes();
      if (FBlobs[ARow] == V) return false;
      FBlobs[ARow] = std::move(V);
      return true;
    }
  }
  return false;
}

} // namespace Zavora
