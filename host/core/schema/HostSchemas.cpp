/*
 * Registrar objects append schema procedures to a function-local list, and RegisterHostSchemas
 * runs each, in registration order, on one registry.
 */
#include "core/schema/HostSchemas.h"

#include <vector>

namespace Zavora {

namespace {
std::vector<THostSchemaProc>& Procs() {
  static std::vector<THostSchemaProc> List;
  return List;
}
} // namespace

THostSchemaRegistrar::THostSchemaRegistrar(THostSchemaProc AProc) { Procs().push_back(AProc); }

void RegisterHostSchemas(TDBFieldSchema& ARegistry) {
  for (auto P : Procs()) P(ARegistry);
}

} // namespace Zavora
