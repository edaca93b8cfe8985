#pragma once
#include <functional>

namespace Zavora {

class TDBFieldSchema;

// Host units declare their own tables through a registrar; the program
// applies them all to its registry before it creates or upgrades the database.
using THostSchemaProc = void (*)(TDBFieldSchema&);

struct THostSchemaRegistrar {
  explicit THostSchemaRegistrar(THostSchemaProc AProc);
};

void RegisterHostSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
