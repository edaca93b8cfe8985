#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace Zavora {

// Base of every error the host raises; the message is already translated
// where a translation exists.
class EZAVException : public std::runtime_error {
public:
  explicit EZAVException(const std::string& AMessage) : std::runtime_error(AMessage) {}
};

// Anything the database or the data layer refuses: missing table, unknown
// field, wrong value type, lost connection, failed statement.
class EDatabaseError : public EZAVException {
public:
  using EZAVException::EZAVException;
};

// A save met a row that another user or program changed or deleted after it was
// loaded. Nothing of the save is stored; the edits stay pending in the record set,
// which can read the row again (ReloadRecord).
class ERecordConflict : public EDatabaseError {
public:
  ERecordConflict(const std::string& AMessage, std::string ATable, std::int64_t AID, bool ADeleted)
      : EDatabaseError(AMessage), FTable(std::move(ATable)), FID(AID), FDeleted(ADeleted) {}
  const std::string& GetTable() const { return FTable; }
  std::int64_t GetID() const { return FID; }
  // True when the row is gone, false when it was changed.
  bool IsDeleted() const { return FDeleted; }

private:
  std::string FTable;
  std::int64_t FID;
  bool FDeleted;
};

// A value that cannot be converted to the requested type.
class EConvertError : public EZAVException {
public:
  using EZAVException::EZAVException;
};

} // namespace Zavora
