/*
 * Declares the projects table and answers small lookups on it for other areas.
 * DeclareProjectSchemas sets up the fields, captions, indexes and state list. The plugin is a
 * single instance reached through GetPlugin. Each lookup first checks IsAvailable(false), then
 * reads one row through a fresh TQXRecordSet, and turns a missing row into −1 or an empty string.
 */
#include "areas/projects/ProjectsPlugin.h"

#include "areas/addresses/AddressesPlugin.h"
#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"

namespace Zavora {

void DeclareProjectSchemas(TDBFieldSchema& ARegistry) {
  auto& P = ARegistry.AddSchema(ProjectsSchema);
  // Returns early once the schema has its fields, so a repeated declaration adds nothing twice.
  if (P.HasField("projectnumber")) return;
  P.SetCaption("Projekte");
  P.AddField("projectnumber", TFieldType::ftString).Caption("Projektnummer");
  P.AddField("title", TFieldType::ftString).Caption("Bezeichnung");
  P.AddField("customerid", TFieldType::ftReference).Reference(AddressesSchema, "companyname").Caption("Kunde");
  P.AddField("managerid", TFieldType::ftReference).Reference(AddressesSchema, "surname").Caption("Projektleiter");
  P.AddField("startdate", TFieldType::ftDateTime).Caption("Beginn");
  P.AddField("enddate", TFieldType::ftDateTime).Caption("Ende");
  P.AddField("state", TFieldType::ftInteger).Caption("Status");
  P.AddField("descr", TFieldType::ftMemo).Caption("Beschreibung");
  P.SetDisplayFields({"projectnumber", "title"});
  P.SetDefaultOrder("projectnumber");
  P.AddIndex({"projectnumber"});
  P.AddIndex({"customerid"});
  // The list values 0 to 2 match TProjectState.
  SetFieldListData(ARegistry, ProjectsSchema, "state", {"0=Geplant", "1=Aktiv", "2=Abgeschlossen"});
}

namespace {
// The project's row with the given fields, or an empty set.
void LoadProject(TQXRecordSet& ARS, DBID AProjectID, const std::vector<std::string>& AFields) {
  ARS.SetFieldNames(AFields);
  ARS.GetSelectFieldOptions("customerid").NoLookupValues = true;
  ARS.GetFilters().AddFilter("id", AProjectID);
  ARS.Open();
}
} // namespace

TProjectsPlugin::TProjectsPlugin() : TCustomHostArea("projects", "Projekte", {ProjectsSchema}) {}

TProjectsPlugin* TProjectsPlugin::GetPlugin() {
  // A function-local static is built on the first call, and the private constructor leaves this
  // the only instance.
  static TProjectsPlugin Plugin;
  return &Plugin;
}

DBID TProjectsPlugin::FindProjectByNumber(const std::string& AProjectNumber) {
  if (!IsAvailable(false)) return -1;
  TQXRecordSet RS(ProjectsSchema);
  RS.SetFieldNames({"projectnumber"});
  RS.GetFilters().AddFilter("projectnumber", AProjectNumber);
  RS.Open();
  // The projectnumber index is not declared unique, so when several rows match, the first row
  // wins.
  return RS.GetRecordCount() > 0 ? RS.GetDBIDByRecNo(0) : -1;
}

DBID TProjectsPlugin::GetProjectCustomerID(DBID AProjectID) {
  // Ids below 1 are answered with −1 without a query.
  if (AProjectID < 1 || !IsAvailable(false)) return -1;
  TQXRecordSet RS(ProjectsSchema);
  LoadProject(RS, AProjectID, {"customerid"});
  return RS.GetRecordCount() > 0 ? RS.ValueByName(0, "customerid").GetRealValue() : -1;
}

std::string TProjectsPlugin::GetProjectDisplayText(DBID AProjectID) {
  if (AProjectID < 1 || !IsAvailable(false)) return {};
  TQXRecordSet RS(ProjectsSchema);
  LoadProject(RS, AProjectID, {"projectnumber", "title", "customerid"});
  if (RS.GetRecordCount() == 0) return {};
  return RS.ValueByName(0, "projectnumber").GetAsString() + " " + RS.ValueByName(0, "title").GetAsString();
}

} // namespace Zavora
