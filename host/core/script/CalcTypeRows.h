#pragma once
#include "core/base/Exceptions.h"

namespace Zavora {

class TQXCustomRecordSet;

// A calculation type row that cannot be stored as it stands.
class ECalcTypeRows : public EZAVException {
public:
  using EZAVException::EZAVException;
};

// Before calculation types are stored: every type has a description, no two types share
// one (users and value lists tell them apart by it), and a script constant name is an
// identifier that no other type uses. Raises ECalcTypeRows with a translated text.
void CheckCalcTypeRows(TQXCustomRecordSet& ACalcTypes);

} // namespace Zavora
