#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace Zavora {

// Base of every error the host raises; the message is already translated
// where a translation exists.
class EZAVException : public std::runtime_error {
public:
  explicit EZAVException(const std::string& AMessage) : std::runtime_error(AMessage) {}
};

// What an engine's refusal means for the caller, whatever language the server speaks.
enum class TDatabaseErrorKind {
  Other,
  Busy,                 // SQLite: another connection holds the lock the statement needs
  LockTimeout,          // PostgreSQL: the wait for another session's lock ran out
  Deadlock,             // the engine chose this transaction to break a deadlock
  SerializationFailure, // the transaction collided with a concurrent one
  UniqueViolation,      // a unique index or primary key refused the row
  ConnectionLost,       // the server is out of reach or ended the session
};

// Anything the database or the data layer refuses: missing table, unknown
// field, wrong value type, lost connection, failed statement.
class EDatabaseError : public EZAVException {
public:
  explicit EDatabaseError(const std::string& AMessage, TDatabaseErrorKind AKind = TDatabaseErrorKind::Other, std::string ACode = {})
      : EZAVException(AMessage), FKind(AKind), FCode(std::move(ACode)) {}
  TDatabaseErrorKind GetKind() const { return FKind; }
  // The engine's own code: the SQLSTATE on PostgreSQL ("55P03"), the extended result code on
  // SQLite ("2067"); empty for errors the host raises itself.
  const std::string& GetCode() const { return FCode; }

private:
  TDatabaseErrorKind FKind;
  std::string FCode;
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
