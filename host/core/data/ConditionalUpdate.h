#pragma once
#include "core/base/Variant.h"

#include <cstdint>
#include <string>

namespace Zavora {

class TQXCustomRecordSet;

// One field of one row changes from an expected value to a new one in a single
// statement: UPDATE t SET f = new WHERE id = :id AND f = old (for a date field
// f <= old, so an empty date matches every earlier one). Of several callers racing
// for the same change exactly one sees 1; the others see 0 and changed nothing.
// Runs through the edit notifications and moves the table's change stamp.
std::int64_t UpdateFieldIfUnchanged(const std::string& ASchemaName, DBID AID, const std::string& AFieldName, const TVariant& AOldValue,
                                    const TVariant& ANewValue);

// The same, and on success the loaded row mirrors the new value without becoming
// a pending change (the database has it already). True when this caller won.
bool UpdateFieldIfUnchanged(TQXCustomRecordSet& ARecordSet, int ARecNo, const std::string& AFieldName, const TVariant& AOldValue,
                            const TVariant& ANewValue);

} // namespace Zavora
