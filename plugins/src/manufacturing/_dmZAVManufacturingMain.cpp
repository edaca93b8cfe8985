/*
 * Sets up the manufacturing data module and keeps a pointer to its single live instance, which
 * dmZAVManufacturingMain() hands out. The constructor registers the schemas and forms and
 * configures the shared record sets. It also wires the stock notifier, number circle, global
 * search and report template to member handlers through lambdas, then builds the
 * language-dependent value lists. SetLanguage rebuilds those lists, and the destructor releases
 * the clients in a fixed order before clearing the instance pointer. Plan, employee and work time
 * type lookups each open their own short-lived record set, so they share no state with the
 * module's record sets.
 */
#include "manufacturing/_dmZAVManufacturingMain.h"

#include "_ManufacturingDemo.h"
#include "_ManufacturingJobFunctions.h"
#include "_ManufacturingSchemas.h"
#include "_ProductionJobData.h"
#include "addresses/AddressesPlugin.h"
#include "common/_PluginModuleRegistration.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/jobs/ServerCommands.h"
#include "core/rest/RestApi.h"
#include "core/schema/HostSchemas.h"
#include "currencies/CurrenciesPlugin.h"
#include "demo/DemoData.h"
#include "registrations/GlobalSearch.h"
#include "registrations/NumberCircles.h"
#include "reporting/ReportingPlugin.h"

namespace Zavora {

namespace {
// Set by the constructor and cleared by the destructor only when it still points at the instance
// being destroyed.
TdmZAVManufacturingMain* GInstance = nullptr;

constexpr const char* ReportSourceID = "{E372993D-75CE-4DC8-9A97-D581AA68357C}";
// Used both when the template is added and when its queries are filtered, so both places must keep
// the same number.
constexpr int JobReportNumber = 8700;

// The data module's texts, German first.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_AccessTo", {"Zugriff auf %s", "Access to %s", "Accès à %s", "Accesso a %s"}},
    {"IDS_JOBARST",
     {"Produktionsauftrag %s befindet sich bereits in Produktion und kann nicht mehr geändert werden!",
      "Production job %s is already in production and can no longer be changed!", "L'ordre de production %s est déjà en production et ne peut plus être modifié !",
      "L'ordine di produzione %s è già in produzione e non può più essere modificato!"}},
    {"IDS_JOBREQAMOUNT",
     {"Die Menge %s für den Produktionsauftrag des Artikels '%s' ist ungültig: sie darf nicht negativ sein!",
      "The amount %s for the production job of article '%s' is invalid: it must not be negative!",
      "La quantité %s pour l'ordre de production de l'article '%s' n'est pas valable : elle ne doit pas être négative !",
      "La quantità %s per l'ordine di produzione dell'articolo '%s' non è valida: non deve essere negativa!"}},
    {"IDS_JOBREQNOIDENT",
     {"Ein Produktionsauftrag braucht einen Artikel oder eine anfordernde Position!", "A production job needs an article or a requesting item!",
      "Un ordre de production a besoin d'un article ou d'une position demandeuse !", "Un ordine di produzione richiede un articolo o una posizione richiedente!"}},
    {"IDS_STEPTAKEN",
     {"Der Arbeitsschritt von Fertigungsauftrag %s wurde inzwischen an anderer Stelle abgeschlossen. Bitte prüfen Sie den aktuellen Schritt.",
      "The work step of production job %s was finished elsewhere in the meantime. Please check the current step.",
      "L'étape de l'ordre de fabrication %s a été terminée ailleurs entre-temps. Veuillez vérifier l'étape en cours.",
      "La fase dell'ordine di produzione %s è stata nel frattempo completata altrove. Verificare la fase attuale."}},
    {"ssosIrrelevant", {"", "", "", ""}},
    {"ssosOrderPending", {"Bestellung pendent", "Order pending", "Commande en attente", "Ordine in sospeso"}},
    {"ssosOrdered", {"Bei Lieferant bestellt", "Ordered from supplier", "Commandé au fournisseur", "Ordinato al fornitore"}},
    {"ssosShipDateConfirmed", {"Lieferdatum bestätigt", "Delivery date confirmed", "Date de livraison confirmée", "Data di consegna confermata"}},
    {"ssosShiped", {"Lager", "In stock", "En stock", "In magazzino"}},
    {"mshIgnore", {"<keine Lagerbuchung>", "<no stock booking>", "<pas de mouvement de stock>", "<nessuna registrazione di magazzino>"}},
    {"mshReserveOnJobStart", {"Bei Auftragsstart reservieren", "Reserve at job start", "Réserver au lancement de l'ordre", "Riservare all'avvio dell'ordine"}},
    {"mshCheckoutOnJobStart", {"Bei Auftragsstart anfordern", "Check out at job start", "Prélever au lancement de l'ordre", "Prelevare all'avvio dell'ordine"}},
    {"mshCheckoutOnStepStart",
     {"Bei Arbeitschrittstart anfordern", "Check out at step start", "Prélever au début de l'étape", "Prelevare all'avvio della fase"}},
    {"mshReserveOnJobCreate",
     {"Bei Auftragserstellung reservieren", "Reserve at job creation", "Réserver à la création de l'ordre", "Riservare alla creazione dell'ordine"}},
    {"astUnBooked", {"<unbekannt>", "<unknown>", "<inconnu>", "<sconosciuto>"}},
    {"astStockIrrelevant", {"", "", "", ""}},
    {"astReserved", {"Reserviert", "Reserved", "Réservé", "Riservato"}},
    {"astBooked", {"Angefordert", "Checked out", "Prélevé", "Prelevato"}},
};
const TZAVLangTableRegistration GTextsListed("manufacturing/dmZAVManufacturingMain", Texts);

// Reference fields whose display text the plan list does not load.
constexpr const char* PlanFieldsWithoutLookup[] = {"initialstateid", "finishstateid", "initialproductionstationid"};
} // namespace


TdmZAVManufacturingMain::TdmZAVManufacturingMain(IClientPlugin& APlugin)
    : TPluginBaseDataModule(APlugin), siLang(Texts), QXPluginFormManager(*this), JobRequests(*this) {
  // Set before anything else in the constructor, so code reached during construction can already
  // find the module.
  GInstance = this;
  SetSelfIsExtFunc(true);
  RegisterHostSchemas(GetDBFieldSchema());
  RegisterManufacturingSchemas(GetDBFieldSchema());

  QXPluginFormManager.SetModuleTitle("Fertigungsauftäge");
  QXPluginFormManager.AddForm({"TfrmZAVManufacturingConfig", "Konfiguration", "Fertigung", 308, false, true});
  QXPluginFormManager.AddForm({"TfrmZAVManufacturingMain", "Fertigung", "Fertigungsauftäge", 238, true, false});
  QXPluginFormManager.AddForm({"TfrmZAVManufacturingStation", "Fertigung", "Fertigungsstation", 238, true, false});

  qxrsJobStates.SetSchemaName("manufacturing_productionjobstates");
  qxrsProductionPlans.SetSchemaName("manufacturing_productionplans");
  // Keeps the plan list from loading display texts for the three reference fields. LoadPlan
  // applies the same list.
  for (const char* F : PlanFieldsWithoutLookup) qxrsProductionPlans.GetSelectFieldOptions(F).NoLookupValues = true;
  qxrsEmployees.SetSchemaName("adrpro_addresses_det");
  qxrsEmployees.SetFieldNames({"name", "surname", "shortcut", "snumber", "function", "globalrecuid"});
  // Restricts the employee list to employees through the addresses plugin; FindEmployeeByUID
  // attaches the same handler.
  qxrsEmployees.OnCustomFilter = [this](TQXCustomRecordSet* S) { qxrsEmployeesCustomFilter(S); };
  qxrsWorkTimeTypes.SetSchemaName("manufacturing_productionworktimetypes");

  ZAVArticleStockNotifyClient = std::make_unique<TZAVArticleStockNotifyClient>(ManufacturingStockNotifierIdent, "Fertigungsauftäge");
  ZAVArticleStockNotifyClient->OnSupplierNotify = [this](TZAVArticleStockNotifyClient* S, const TArticleSupplierReport& R) {
    ZAVArticleStockNotifyClientSupplierNotify(S, R);
  };

  QXNumberCircleClient = std::make_unique<TQXNumberCircleClient>("{37DC2F85-33E4-4D66-8ACB-BA691CAF4827}", "Produktionsauftrag",
                                                                 "manufacturing_productionjob", "jobnumber");
  // Gives the number circle its plain number field, set here after the client is created.
  QXNumberCircleClient->SetPlainNumberField("jobnumberint");

  QXFilterHandlerClient = std::make_unique<TQXFilterHandlerClient>();
  QXFilterHandlerClient->AddItem("{0B0A64F0-0004-48DD-A7A0-ACB87450B62A}", "Produktionauftrag nach Nummer suchen",
                                 "Sucht Produktionaufträge anhand der Auftragsnummer oder dem Titel");
  QXFilterHandlerClient->OnGetSchemaSupported = [this](TQXFilterHandlerClient* S, int I, const TDBSchema& Sch, bool& B) {
    QXFilterHandlerClientGetSchemaSupported(S, I, Sch, B);
  };
  QXFilterHandlerClient->OnApplyFilter = [this](TQXFilterHandlerClient* S, int I, const TDBSchema& Sch, TGlobalSearchContext& C) {
    QXFilterHandlerClientApplyFilter(S, I, Sch, C);
  };

  ReportingPlugin = std::make_unique<TReportTemplateSource>(ReportSourceID, "Requested reporting engine '%s' not found!");
  // Adds the job template under JobReportNumber with a job query and a steps query.
  // ReportingPluginCustomFilter narrows each query to one job by query name, so renaming "Job" or
  // "Steps" here breaks that filter.
  ReportingPlugin->AddTemplate(JobReportNumber, "Fertigungsauftrag", "0")
      .AddQuery("Job", "manufacturing_productionjob", {"jobnumber", "articleno", "articlename", "requestedproductionamount", "jobstartdate"})
      .AddQuery("Steps", "manufacturing_productionjobsteps", {"productionjobid", "stepno", "stepstartdate", "stepfinishdate"}, "stepno");
  ReportingPlugin->OnCustomFilter = [this](TReportTemplateSource* S, int N, const std::string& Q, TReportEngineData& D) {
    ReportingPluginCustomFilter(S, N, Q, D);
  };

  // Runs once siLang holds Texts, so the lists start in the current language.
  RebuildValueLists();
  InitJobFunctions();
  // Registered under "manufacturing" and unregistered under the same name in the destructor.
  TDemoDataRegistry::Register("manufacturing", 300, [this](TDemoContext& C) { CreateManufacturingDemoData(*this, C); }, ManufacturingDemoCaption);
}

TdmZAVManufacturingMain::~TdmZAVManufacturingMain() {
  TDemoDataRegistry::Unregister("manufacturing");
  ZAVBIAPIClient.reset(); // no REST call and no server command arrives while the rest goes
  ExtFuncBaseServerPublisher.reset();
  ZAVArticleStockNotifyClient.reset(); // no report arrives while the rest goes
  // Guarded so that destroying an older instance does not clear the pointer of a newer one.
  if (GInstance == this) GInstance = nullptr;
}

TdmZAVManufacturingMain* dmZAVManufacturingMain() { return GInstance; }

void TdmZAVManufacturingMain::SetLanguage(int ALanguage) {
  // The base class switches the language first, so the rebuilt lists read the new texts.
  TPluginBaseDataModule::SetLanguage(ALanguage);
  RebuildValueLists();
}

void TdmZAVManufacturingMain::RequestProductionJob(const std::string& AArticleSourceIdent, const std::string& AArticleUID, const std::string& AArticleNo,
                                                   const std::string& AArticleName, double AAmount, double AAdditionalAmount, const std::string& ASourceIdent,
                                                   const std::string& AItemIdent, DBID AProductionPlanID, DBID AStockPlaceID,
                                                   const TNamedVariantList* AFieldValues, double, double, double) {
  // The three trailing reserved amounts are dropped, and everything else goes to JobRequests as
  // one request.
  JobRequests.RequestProductionJob({AArticleSourceIdent, AArticleUID, AArticleNo, AArticleName, AAmount, AAdditionalAmount, ASourceIdent, AItemIdent,
                                    AProductionPlanID, AStockPlaceID, AFieldValues});
}

// Each list line is "index=text", with the index taken from the name's position. With English
// texts the stock states become "0=<unknown>", "1=", "2=Reserved" and "3=Checked out". Reordering
// the names therefore changes what stored values mean.
void TdmZAVManufacturingMain::RebuildValueLists() {
  auto& Reg = GetDBFieldSchema();
  auto Lines = [&](std::initializer_list<const char*> ANames) {
    std::vector<std::string> L;
    int N = 0;
    for (const char* Name : ANames) L.push_back(std::to_string(N++) + "=" + siLang.GetText(Name));
    return L;
  };
  const auto StockStates = Lines({"astUnBooked", "astStockIrrelevant", "astReserved", "astBooked"});
  const auto Handling = Lines({"mshIgnore", "mshReserveOnJobStart", "mshCheckoutOnJobStart", "mshCheckoutOnStepStart", "mshReserveOnJobCreate"});
  const auto Supplier = Lines({"ssosIrrelevant", "ssosOrderPending", "ssosOrdered", "ssosShipDateConfirmed", "ssosShiped"});
  SetFieldListData(Reg, "manufacturing_productionjobmaterial", "stockstateid", StockStates);
  // The same handling list serves job material and plan step material, so a value copied from a
  // plan step keeps its meaning on the job.
  SetFieldListData(Reg, "manufacturing_productionjobmaterial", "stockhandlingtypeid", Handling);
  SetFieldListData(Reg, "manufacturing_productionplanstepmaterial", "stockhandlingtypeid", Handling);
  SetFieldListData(Reg, "manufacturing_productionjob", "supplierorderstateid", Supplier);
  SetFieldListData(Reg, "manufacturing_productionjobsteps", "supplierorderstateid", Supplier);
  SetFieldListData(Reg, "manufacturing_productionjobmaterial", "supplierorderstateid", Supplier);
}

TCurrenciesPlugin& TdmZAVManufacturingMain::CurrenciesPlugin() { return *TCurrenciesPlugin::GetPlugin(); }
TAddressesProPlugin& TdmZAVManufacturingMain::AddressesProPlugin() { return *TAddressesProPlugin::GetPlugin(); }

namespace {
// The plan row of that id, read on the calling thread's own connection.
std::unique_ptr<TQXRecordSet> LoadPlan(DBID AProductionPlanID) {
  // Reads only the four fields that GetInitialProductionJobStateID and ApplyPlanDefaults use.
  auto RS = std::make_unique<TQXRecordSet>("manufacturing_productionplans");
  RS->SetFieldNames({"initialstateid", "initialproductionstationid", "isautostart", "isautocreate"});
  // Sets the option only for fields the schema has, so a schema lacking one of them is skipped
  // instead of being asked for an unknown field.
  for (const char* F : PlanFieldsWithoutLookup)
    if (RS->GetHasSchemaField(F)) RS->GetSelectFieldOptions(F).NoLookupValues = true;
  RS->GetFilters().AddFilter("id", AProductionPlanID);
  RS->Open();
  return RS;
}
} // namespace

DBID TdmZAVManufacturingMain::GetInitialProductionJobStateID(DBID AProductionPlanID) {
  // Ids below 1 return −1 without touching the database.
  if (AProductionPlanID < 1) return -1;
  auto Plan = LoadPlan(AProductionPlanID);
  return Plan->GetRecordCount() > 0 ? Plan->ValueByName(0, "initialstateid", true).GetRealValue() : -1;
}

bool TdmZAVManufacturingMain::ApplyPlanDefaults(DBID AProductionPlanID, TQXCustomRecordSet& AJobRecordSet, int AJobRecNo) {
  // Returns false without writing anything for an id below 1 or a plan that no longer exists,
  // leaving the job row as it was.
  if (AProductionPlanID < 1) return false;
  auto Plan = LoadPlan(AProductionPlanID);
  if (Plan->GetRecordCount() == 0) return false;
  // Writes state, station and both automation flags into the given row only; storing the row is up
  // to the caller.
  AJobRecordSet.ValueByName(AJobRecNo, "productionjobstateid").SetRealValue(Plan->ValueByName(0, "initialstateid", true).GetRealValue());
  AJobRecordSet.ValueByName(AJobRecNo, "productionstationid").SetRealValue(Plan->ValueByName(0, "initialproductionstationid", true).GetRealValue());
  AJobRecordSet.ValueByName(AJobRecNo, "isautostart").SetAsBoolean(Plan->ValueByName(0, "isautostart").GetAsBoolean());
  AJobRecordSet.ValueByName(AJobRecNo, "isautocreate").SetAsBoolean(Plan->ValueByName(0, "isautocreate").GetAsBoolean());
  return true;
}

DBID TdmZAVManufacturingMain::FindEmployeeByUID(const std::string& AEmployeeUID) {
  // An empty identifier would match every address kept without one.
  if (AEmployeeUID.empty()) return -1;
  TQXRecordSet RS("adrpro_addresses_det");
  RS.SetFieldNames({"globalrecuid"});
  RS.GetFilters().AddFilter("globalrecuid", AEmployeeUID);
  // With the employee restriction attached, an address that is not an employee but has the same
  // identifier gives −1.
  RS.OnCustomFilter = [this](TQXCustomRecordSet* S) { qxrsEmployeesCustomFilter(S); };
  RS.Open();
  // Takes the first row, so with duplicate identifiers the result is whichever row the query
  // returns first.
  return RS.GetRecordCount() > 0 ? RS.GetDBIDByRecNo(0) : -1;
}

DBID TdmZAVManufacturingMain::FindWorkTimeTypeByUID(const std::string& AWorkTimeTypeUID) {
  // An empty identifier gives −1 here too, without a query.
  if (AWorkTimeTypeUID.empty()) return -1;
  TQXRecordSet RS("manufacturing_productionworktimetypes");
  RS.SetFieldNames({"globalrecuid"});
  RS.GetFilters().AddFilter("globalrecuid", AWorkTimeTypeUID);
  RS.Open();
  return RS.GetRecordCount() > 0 ? RS.GetDBIDByRecNo(0) : -1;
}

void TdmZAVManufacturingMain::qxrsEmployeesCustomFilter(TQXCustomRecordSet* ASender) {
  auto& Addresses = AddressesProPlugin();
  // When the addresses plugin is not available, no restriction is added and the record set opens
  // unrestricted.
  if (Addresses.IsAvailable(false)) Addresses.RestrictToEmployees(ASender->GetActiveSchema());
}

void TdmZAVManufacturingMain::QXFilterHandlerClientGetSchemaSupported(TQXFilterHandlerClient*, int, const TDBSchema& ASchema, bool& IsSupported) {
  // Only the job schema takes part in the global search.
  IsSupported = ASchema.GetName() == "manufacturing_productionjob";
}

void TdmZAVManufacturingMain::QXFilterHandlerClientApplyFilter(TQXFilterHandlerClient*, int AItem, const TDBSchema&, TGlobalSearchContext& AContext) {
  // Item 0 is the only item added in the constructor; other indexes are ignored.
  if (AItem != 0) return;
  // A bound pattern: the text finds itself anywhere in the three fields.
  const std::string V = "%" + AContext.GetSearchValue().AsString() + "%";
  auto& F = AContext.GetFilters();
  // The bracket is joined with AND, so the three OR-linked LIKE filters form one clause instead of
  // loosening the filters already in the context.
  F.AddFilterGroup(TFilterParenthesis::fpOpen, TFilterLink::flAnd);
  F.AddFilter("jobnumber", V, TFilterType::ftLike, TFilterLink::flOr);
  F.AddFilter("articleno", V, TFilterType::ftLike, TFilterLink::flOr);
  F.AddFilter("articlename", V, TFilterType::ftLike, TFilterLink::flOr);
  F.AddFilterGroup(TFilterParenthesis::fpClose, TFilterLink::flAnd);
}

void TdmZAVManufacturingMain::ReportingPluginCustomFilter(TReportTemplateSource*, int ANumber, const std::string& AReportQuery, TReportEngineData& AEngineData) {
  // The job and its steps: each query keeps to the job the report is for.
  const char* Field = AReportQuery == "Job" ? "id" : AReportQuery == "Steps" ? "productionjobid" : nullptr;
  if (ANumber != JobReportNumber || !Field) return;
  const auto* V = AEngineData.GetVariables().Find("JOBID");
  if (!V) return;
  TReportQuery* Query = AEngineData.FindQuery(ANumber, AReportQuery);
  if (!Query) return;
  std::int64_t Id = 0;
  try {
    // A JOBID that is not a number filters on 0, so the query stays limited to a single id instead
    // of running over every job.
    Id = V->GetValue().AsInteger();
  } catch (const std::exception&) {
    Id = 0; // not a number
  }
  Query->GetFilters().AddFilter(Field, Id);
}

void TdmZAVManufacturingMain::ZAVArticleStockNotifyClientSupplierNotify(TZAVArticleStockNotifyClient*, const TArticleSupplierReport& AReport) {
  TProductionJobData Job(*this);
  // A report for a storage identifier that matches no job is ignored; each report loads the job
  // afresh into its own TProductionJobData.
  if (!Job.LoadJob(AReport.StorageUID)) return;
  Job.NotifyStockSupplierUpdate(AReport.ItemUID, AReport.SupplierOrdered, AReport.SupplierConfirmedShipDate, AReport.SupplierShipDate, AReport.BuyPriceExcl,
                                AReport.BuyPriceIncl, AReport.TaxRateID, AReport.CurrencyID, AReport.HasValidBuyPrice);
}

ZAV_REGISTER_DATA_MODULE(TdmZAVManufacturingMain)

} // namespace Zavora
