#pragma once

namespace Zavora {

class TDBFieldSchema;

inline constexpr const char* SupplierOrdersSchema = "supplierorder_supplierorders";
inline constexpr const char* OrderArticlesSchema = "supplierorder_orderarticles";

// The module's tables. Also declared when the library is loaded, so that a program that
// only prepares the database (which loads no client data module) creates them.
void RegisterSupplierOrderSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
