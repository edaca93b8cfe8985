#pragma once

namespace Zavora {

class TDBFieldSchema;

// Declares the time recording tables (idempotent: a second call changes nothing).
void RegisterTimeRecordingSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
