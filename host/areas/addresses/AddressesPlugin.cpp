/*
 * Declares the address tables and offers address lookups by id and by type. A type is named by its
 * identifier string and resolved to a row id in the types table on each call. An address's types
 * are rows of the link table, one per address and type. HasAddressType and SetAddressType read and
 * write those rows. AddAddressTypeFilter expresses the same relation as nested sub-selects, so
 * that record sets can be restricted by type inside the database.
 */
#include "areas/addresses/AddressesPlugin.h"

#include "core/data/ClientSQL.h"
#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"

namespace Zavora {

void DeclareAddressSchemas(TDBFieldSchema& ARegistry) {
  auto& G = ARegistry.AddSchema(AddressGroupsSchema);
  // Only the address-group schema is tested, so its "descr" field stands guard for all four tables
  // declared here.
  if (G.HasField("descr")) return;
  G.SetCaption("Adressgruppen");
  G.AddField("descr", TFieldType::ftString).Caption("Bezeichnung");
  // This field references its own table, so groups can nest under other groups.
  G.AddField("parentgroupid", TFieldType::ftReference).Reference(AddressGroupsSchema, "descr").Caption("Übergeordnete Gruppe");
  G.SetDisplayFields({"descr"});
  G.SetDefaultOrder("descr");

  auto& A = ARegistry.AddSchema(AddressesSchema);
  A.SetCaption("Adressen");
  A.AddField("companyname", TFieldType::ftString).Caption("Firma");
  A.AddField("name", TFieldType::ftString).Caption("Vorname");
  A.AddField("surname", TFieldType::ftString).Caption("Nachname");
  A.AddField("shortcut", TFieldType::ftString).Caption("Kürzel");
  A.AddField("snumber", TFieldType::ftString).Caption("Nummer");
  A.AddField("function", TFieldType::ftString).Caption("Funktion");
  A.AddField("street", TFieldType::ftString).Caption("Strasse");
  A.AddField("zip", TFieldType::ftString).Caption("PLZ");
  A.AddField("city", TFieldType::ftString).Caption("Ort");
  A.AddField("country", TFieldType::ftString).Caption("Land");
  A.AddField("email", TFieldType::ftString).Caption("E-Mail");
  A.AddField("phone", TFieldType::ftString).Caption("Telefon");
  A.AddField("parentaddressgroupid", TFieldType::ftReference).Reference(AddressGroupsSchema, "descr").Caption("Gruppe");
  A.SetDisplayFields({"companyname", "name", "surname"});
  A.SetDefaultOrder("companyname, surname, name");
  A.AddIndex({"companyname"});
  A.AddIndex({"surname", "name"});

  auto& T = ARegistry.AddSchema(AddressTypesSchema);
  T.SetCaption("Adresstypen");
  T.AddField("identifier", TFieldType::ftString).Caption("Kennung");
  T.AddField("descr", TFieldType::ftString).Caption("Bezeichnung");
  T.SetDisplayFields({"descr"});
  T.SetDefaultOrder("descr");
  T.AddIndex({"identifier"}, true);

  auto& L = ARegistry.AddSchema(AddressTypeLinksSchema);
  L.SetCaption("Adresstypen der Adressen");
  L.AddField("addressid", TFieldType::ftReference).Reference(AddressesSchema, "companyname");
  L.AddField("addresstypeid", TFieldType::ftReference).Reference(AddressTypesSchema, "descr");
  // The unique index on the pair allows at most one link per address and type. The second index
  // serves lookups that start from the type.
  L.AddIndex({"addressid", "addresstypeid"}, true);
  L.AddIndex({"addresstypeid"});
}

TAddressesProPlugin::TAddressesProPlugin()
    : TCustomHostArea("addresses", "Adressen", {AddressesSchema, AddressGroupsSchema, AddressTypesSchema, AddressTypeLinksSchema}) {}

TAddressesProPlugin* TAddressesProPlugin::GetPlugin() {
  static TAddressesProPlugin Plugin;
  return &Plugin;
}

// Nothing is cached: each call queries the types table, reads only the identifier column and takes
// the first row. The result is −1 when the area is unavailable as well as when the identifier is
// unknown.
DBID TAddressesProPlugin::FindAddressTypeID(const std::string& ATypeIdent) {
  if (!IsAvailable(false)) return -1;
  TQXRecordSet RS(AddressTypesSchema);
  RS.SetFieldNames({"identifier"});
  RS.GetFilters().AddFilter("identifier", ATypeIdent);
  RS.Open();
  return RS.GetRecordCount() > 0 ? RS.GetDBIDByRecNo(0) : -1;
}

void TAddressesProPlugin::AddAddressTypeFilter(TClientSQLFilters& AFilters, const std::string& ATypeIdent) {
  // The filter reads as "id in (addressid of links whose addresstypeid is in (id of types with
  // this identifier))". The empty TVariant values are placeholders, because each sub-select
  // supplies the values to compare with.
  auto& Links = AFilters.AddFilter("id", TVariant()).SubSelect(AddressTypeLinksSchema, "addressid");
  Links.AddFilter("addresstypeid", TVariant()).SubSelect(AddressTypesSchema, "id").AddFilter("identifier", ATypeIdent);
}

void TAddressesProPlugin::RestrictToEmployees(TQXActiveSchema& AActiveSchema) { AddAddressTypeFilter(AActiveSchema.GetFilters(), EmployeeAddressType); }

// This returns false without querying the links when the type cannot be resolved, which includes
// an unavailable area, or when the address id is below 1.
bool TAddressesProPlugin::HasAddressType(DBID AAddressID, const std::string& ATypeIdent) {
  DBID Type = FindAddressTypeID(ATypeIdent);
  if (Type < 1 || AAddressID < 1) return false;
  TQXRecordSet RS(AddressTypeLinksSchema);
  RS.GetFilters().AddFilter("addressid", AAddressID);
  RS.GetFilters().AddFilter("addresstypeid", Type);
  RS.Open();
  return RS.GetRecordCount() > 0;
}

// After the checks this does nothing when the address already has the wanted state. A second "add"
// therefore never meets the unique index on the pair, and a "remove" of a missing link runs no
// DELETE.
void TAddressesProPlugin::SetAddressType(DBID AAddressID, const std::string& ATypeIdent, bool AValue) {
  CheckAvailable();
  DBID Type = FindAddressTypeID(ATypeIdent);
  if (Type < 1) throw EHostAreaError("the address type " + ATypeIdent + " does not exist");
  // Only the "name" column is fetched, because the query merely proves that the address row
  // exists.
  TQXRecordSet A(AddressesSchema);
  A.SetFieldNames({"name"});
  A.GetFilters().AddFilter("id", AAddressID);
  A.Open();
  if (A.GetRecordCount() == 0) throw EHostAreaError("the address " + std::to_string(AAddressID) + " does not exist");
  if (HasAddressType(AAddressID, ATypeIdent) == AValue) return;
  if (AValue) {
    TQXRecordSet RS(AddressTypeLinksSchema);
    RS.OpenEmpty();
    int Row = RS.AddRecord();
    RS.ValueByName(Row, "addressid").SetRealValue(AAddressID);
    RS.ValueByName(Row, "addresstypeid").SetRealValue(Type);
    RS.Save();
  } else {
    // Removal is a single DELETE filtered by both ids, without loading the link row first.
    TClientSQL Del(AddressTypeLinksSchema, TSQLStatementKind::skDelete);
    Del.GetFilters().AddFilter("addressid", AAddressID);
    Del.GetFilters().AddFilter("addresstypeid", Type);
    Del.ExecuteSQL();
  }
}

// The company name wins when it is set. Otherwise the first name and surname are joined with one
// space, or either one is returned alone. For example, an empty company with name "A" and surname
// "B" gives "A B", and with only surname "B" it gives "B".
std::string TAddressesProPlugin::GetAddressName(DBID AAddressID) {
  if (AAddressID < 1 || !IsAvailable(false)) return {};
  TQXRecordSet RS(AddressesSchema);
  RS.SetFieldNames({"companyname", "name", "surname"});
  RS.GetFilters().AddFilter("id", AAddressID);
  RS.Open();
  if (RS.GetRecordCount() == 0) return {};
  auto Company = RS.ValueByName(0, "companyname").GetAsString();
  if (!Company.empty()) return Company;
  auto Name = RS.ValueByName(0, "name").GetAsString();
  auto Surname = RS.ValueByName(0, "surname").GetAsString();
  return Name.empty() ? Surname : Surname.empty() ? Name : Name + " " + Surname;
}

} // namespace Zavora
