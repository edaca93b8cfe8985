#pragma once
#include "core/base/Exceptions.h"

#include <memory>
#include <string>

namespace Zavora {

// A plug-in library that cannot be loaded, or a plug-in object used against its contract.
class EPluginError : public EZAVException {
public:
  using EZAVException::EZAVException;
};

// Base of every interface the host looks up by identifier. An interface class
// declares its identifier as `static constexpr const char* IID` and answers it
// (and its bases' identifiers) in SupportsIID.
class IZAVInterface {
public:
  virtual ~IZAVInterface() = default;
  virtual bool SupportsIID(const std::string& AIID) const { return false; }
};

// The module's script-function interface, answered by its data module (DoOnGetExtFunc).
class IExtFuncPlugin : public IZAVInterface {
public:
  static constexpr const char* IID = "{7C1E5B3A-2D4F-4A86-9E0B-51C3D8F2A6E4}";
  bool SupportsIID(const std::string& AIID) const override;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hexadecimal digits in either case.
bool IsGUIDText(const std::string& AText);
// Identifiers compare without regard to the case of their hexadecimal digits.
bool SameGUID(const std::string& A, const std::string& B);

} // namespace Zavora
