#pragma once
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

// A value that cannot be converted to the requested type.
class EConvertError : public EZAVException {
public:
  using EZAVException::EZAVException;
};

} // namespace Zavora
