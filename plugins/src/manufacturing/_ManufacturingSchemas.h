#pragma once

namespace Zavora {

class TDBFieldSchema;

// Declares the manufacturing tables (idempotent: a second call changes nothing).
void RegisterManufacturingSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
