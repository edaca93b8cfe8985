#pragma once
#include "areas/HostArea.h"
#include "core/base/Variant.h"

#include <string>

namespace Zavora {

class TDBFieldSchema;
class TClientSQLFilters;
class TQXActiveSchema;

inline constexpr const char* AddressesSchema = "adrpro_addresses_det";
inline constexpr const char* AddressGroupsSchema = "adrpro_addressgroups";
inline constexpr const char* AddressTypesSchema = "adrpro_addresstypes";
inline constexpr const char* AddressTypeLinksSchema = "adrpro_addresstypelinks";

// The address types the host knows by identifier.
inline constexpr const char* EmployeeAddressType = "{2B2C67BF-526F-4961-AC77-64E1AFDECDD0}";
inline constexpr const char* CustomerAddressType = "{6F0B7E0C-3C1D-4C53-9F71-2A8E5D4B9C10}";
inline constexpr const char* SupplierAddressType = "{A5C2D8E4-7B19-4E0F-8D3A-61F4C2B7E905}";

// The address area: addresses with their groups and types (customer, supplier, employee).
class TAddressesProPlugin : public TCustomHostArea {
public:
  static TAddressesProPlugin* GetPlugin();

  // The type's row id; −1 when the type is not in the database.
  DBID FindAddressTypeID(const std::string& ATypeIdent);
  // Restricts AFilters to addresses of a type (a sub-select, no id list in memory).
  void AddAddressTypeFilter(TClientSQLFilters& AFilters, const std::string& ATypeIdent);
  // The custom filter of record sets that list employees.
  void RestrictToEmployees(TQXActiveSchema& AActiveSchema) ;
  bool HasAddressType(DBID AAddressID, const std::string& ATypeIdent);
  // Gives or takes a type; throws EHostAreaError when the type or the address does not exist.
  void SetAddressType(DBID AAddressID, const std::string& ATypeIdent, bool AValue);
  // The company name, else first name and surname; empty for an unknown address.
  std::string GetAddressName(DBID AAddressID);

private:
  TAddressesProPlugin();
};

void DeclareAddressSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
