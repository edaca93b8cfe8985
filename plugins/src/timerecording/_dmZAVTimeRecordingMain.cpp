/*
 * Sets up the time recording plugin's data module and serves as its entry point for the rest of
 * the plugin. The constructor registers table schemas, forms, lookup record sets, background jobs,
 * a tools menu entry, search filters, a number circle, report templates, XML import handlers, CRM
 * sources, rights and field categories, then creates the editing rules and SQL notifications; the
 * destructor undoes the global registrations. The startup hooks start the overtime jobs once per
 * program, and settings live in the time recording section of the global settings. The editing
 * handlers forward to the rules object, and the single instance is reachable through
 * dmZAVTimeRecordingMain().
 */
#include "timerecording/_dmZAVTimeRecordingMain.h"

#include "_OverTimeJobs.h"
#include "_TimeRecordingDemo.h"
#include "demo/DemoData.h"
#include "_TimeRecordingBilling.h"
#include "_TimeRecordingSchemas.h"
#include "_LiveRecordingStore.h"
#include "common/_PluginModuleRegistration.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/MainInterface.h"
#include "core/script/ScriptGlobals.h"
#include "core/script/ScriptValue.h"
#include "core/schema/HostSchemas.h"
#include "core/settings/Settings.h"
#include "crm/CRMPlugin.h"
#include "registrations/FieldCategories.h"
#include "registrations/GlobalSearch.h"
#include "registrations/NumberCircles.h"
#include "registrations/PluginRights.h"
#include "registrations/XMLImport.h"
#include "reporting/ReportingPlugin.h"

#include <algorithm>

namespace Zavora {

namespace {
// Set by the constructor and cleared by the destructor only while it still points at that
// instance. dmZAVTimeRecordingMain() therefore gives null before construction and after
// destruction.
TdmZAVTimeRecordingMain* GInstance = nullptr;

// GetBillPlugin passes this as both arguments when it looks up the bill plugin.
constexpr const char* BillAdminPluginID = "{41354340-339A-43D8-BC20-C56BB699694D}";
// Shared by the report templates and the CRM sources; each CRM source names a template of this
// source by its code.
constexpr const char* ReportSourceID = "{79B35187-6C1A-4145-BA63-98CEF8802CA3}";

// The data module's texts, German first.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_ModuleTitle", {"Zeiterfassung", "Time Recording", "Saisie des temps", "Rilevazione tempi"}},
    {"IDS_AccessTo", {"Zugriff auf %s", "Access to %s", "Accès à %s", "Accesso a %s"}},
    {"QXX_timerecording_record", {"Zeitartikel", "Timearticle", "Article de temps", "Articolo di tempo"}},
    {"IDS_XMLTRIA", {"Zeiterfassung", "Timerecording", "Saisie des temps", "Rilevazione tempi"}},
    {"IDS_SubTotalPos", {"Subtotal %s", "Total", "Sous-total %s", "Subtotale %s"}},
    {"IDS_BKPTA", {"Buche Positionen auf Aufträge", "Booking positions on orders", "Comptabilisation des positions sur les commandes",
                   "Registrazione delle posizioni sugli ordini"}},
    {"IDS_SVOAB", {"Speichere Aufträge und erstelle Rechnungen", "Saving orders and creating bills", "Enregistrement des commandes et création des factures",
                   "Salvataggio degli ordini e creazione delle fatture"}},
    {"IDS_XMLNoEmployee",
     {"der Zeiteintrag nennt den Mitarbeiter %s, den es nicht gibt", "the time record names the employee %s, who does not exist",
      "la saisie de temps nomme l'employé %s, qui n'existe pas", "la registrazione del tempo indica il dipendente %s, che non esiste"}},
    {"IDS_XMLNoArticle",
     {"der Zeiteintrag nennt den Artikel %s, den es nicht gibt", "the time record names the article %s, which does not exist",
      "la saisie de temps nomme l'article %s, qui n'existe pas", "la registrazione del tempo indica l'articolo %s, che non esiste"}},
    {"IDS_BillSkipNoCustomer", {"kein Leistungsempfänger", "no customer", "aucun client", "nessun cliente"}},
    {"IDS_BillSkipNoType", {"keine Buchungsart", "no booking type", "aucun type de saisie", "nessun tipo di registrazione"}},
    {"IDS_BillSkipZeroHours", {"null Stunden", "zero hours", "zéro heure", "zero ore"}},
    {"IDS_BillSkipPresence", {"Präsenzzeit wird nicht abgerechnet", "presence time is never billed", "le temps de présence n'est jamais facturé",
                              "il tempo di presenza non viene mai fatturato"}},
    {"IDS_WORKTRC", {"Präsenzzeit", "Presence time", "Temps de présence", "Tempo di presenza"}},
    {"IDS_AREC", {"Aktualisiere Artikel", "Updating articles", "Mise à jour des articles", "Aggiornamento degli articoli"}},
    {"atTimeArticle", {"Aufwand", "Effort", "Effort", "Impegno"}},
    {"atActivityArticle", {"Leistung", "Service", "Prestation", "Prestazione"}},
    {"atWorkTimeArticle", {"Präsenzzeit", "Attendance time", "Temps de présence", "Tempo di presenza"}},
    {"gpmNone", {"Jeden Artikel separat aufführen", "List every article separately", "Lister chaque article séparément", "Elencare ogni articolo separatamente"}},
    {"gpmSubTextBlocks",
     {"Identische Artikel in Textblock zusammenfassen", "Combine identical articles in a text block", "Regrouper les articles identiques dans un bloc de texte",
      "Raggruppare gli articoli identici in un blocco di testo"}},
    {"gpmSubArticles",
     {"Identische Artikel in Unterartikel zusammenfassen", "Combine identical articles in sub-articles", "Regrouper les articles identiques en sous-articles",
      "Raggruppare gli articoli identici in sottoarticoli"}},
    {"gpmVirtualGroup",
     {"Identische Artikel in Gruppe zusammenfassen", "Combine identical articles in a group", "Regrouper les articles identiques dans un groupe",
      "Raggruppare gli articoli identici in un gruppo"}},
    {"hcuPerWeek", {"pro Woche", "per week", "par semaine", "alla settimana"}},
    {"hcuMonth", {"pro Monat", "per month", "par mois", "al mese"}},
    {"hcuHourly", {"Stundenlohn", "hourly wage", "salaire horaire", "salario orario"}},
    {"dcuPerYear", {"pro Jahr", "per year", "par an", "all'anno"}},
    {"hbsRequested", {"Angefordert", "Requested", "Demandé", "Richiesto"}},
    {"hbsAuthorised", {"Autorisiert", "Authorised", "Autorisé", "Autorizzato"}},
    {"hbsDeclined", {"Abgelehnt", "Declined", "Refusé", "Rifiutato"}},
};
// Registers the text table with the language catalog under this name. The constructor also gives
// the same entries to siLang, through which the module formats its own texts.
const TZAVLangTableRegistration GTextsListed("timerecording/dmZAVTimeRecordingMain", Texts);

// Keys in TimeRecordingSection of the global settings, read and written by the accessors further
// down.
constexpr const char* KeyStateNew = "DefBKStateNew";
constexpr const char* KeyTypeNew = "DefBKTypeNew";
constexpr const char* KeyShowAtStart = "DefWTRSU";
} // namespace


// GInstance is set first. Schemas are registered before RebuildValueLists, which writes value
// lists into fields of the time recording tables.
TdmZAVTimeRecordingMain::TdmZAVTimeRecordingMain(IClientPlugin& APlugin)
    : TPluginBaseDataModule(APlugin), siLang(Texts), QXPluginFormManager(*this), ZAVServerBackgroundJobClient(*this), QXGlobalMenuClient(*this) {
  GInstance = this;
  SetSelfIsExtFunc(true);
  // The host areas this module reads came with this library; their tables are known from here on.
  RegisterHostSchemas(GetDBFieldSchema());
  RegisterTimeRecordingSchemas(GetDBFieldSchema());
  RegisterLiveRecordingSchema(GetDBFieldSchema());

  QXPluginFormManager.SetModuleTitle("Zeiterfassung");
  QXPluginFormManager.AddForm({"TfrmZAVTimeRecordingMain", "Ressourcen", "Zeit- und Leistungserfassung", 238, true, false});
  QXPluginFormManager.AddForm({"TfrmZAVTimeRecordingSettings", "Konfiguration", "Zeit- und Leistungserfassung", 238, false, true});

  qxrsTimeRecFolder.SetSchemaName("timerecording_folders");
  qxrsTimeRecFolder.SetOrder("descr");
  qxrsTimeRecFolder.SetOptions(RecordSetOption(TQXRecordSetOption::rsoNoSelectAfterOpen));
  qxrsTimeRecordTypes.SetSchemaName("timerecording_timerecordtypes");
  qxrsTimeRecordTypes.SetOrder("descr");
  qxrsTimeRecordBookingState.SetSchemaName("timerecording_bookingstate");
  qxrsTimeRecordBookingState.SetOrder("descr");
  qxrsTimeRecArticles.SetSchemaName("article_article");
  qxrsTimeRecArticles.SetFieldNames({"articlenr", "title", "articletype"});
  qxrsTimeRecArticles.SetOrder("title");
  // All articles are loaded. qxrsTimeRecArticlesCustomFilter then narrows them to article types 7,
  // 8 and 9, the three codes the articletype value list names.
  qxrsTimeRecArticles.SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll));
  qxrsTimeRecArticles.OnCustomFilter = [this](TQXCustomRecordSet* S) { qxrsTimeRecArticlesCustomFilter(S); };
  qxrsTimeCategories.SetSchemaName("timerecording_articletimecategory");
  qxrsWorkContractTypes.SetSchemaName("timerecording_workcontracttypes");
  // Lookup values are turned off for the seven fields supplementid1 to supplementid7.
  for (int Day = 1; Day <= 7; ++Day) qxrsWorkContractTypes.GetSelectFieldOptions("supplementid" + std::to_string(Day)).NoLookupValues = true;
  qxrsSurcharges.SetSchemaName("timerecording_surcharges");

  // The two jobs are registered by their job IDs; StartOverTimeCalculationJob and
  // StartOverTimeTodayPreCalcUpdateJob later run them by the same IDs.
  auto& Item0 = ZAVServerBackgroundJobClient.AddItem("Zeiterfassung Überzeitberechnung", OverTimeCalculationJobGUID);
  Item0.SetJobClass<TOverTimeCalculationByChangedBkBackgroundJob>("TOverTimeCalculationByChangedBkBackgroundJob");
  auto& Item1 = ZAVServerBackgroundJobClient.AddItem("Zeiterfassung Vorab-Überzeitberechnung", OverTimePreCalcJobGUID, TBackgroundJobGroup::bjgBackground, true);
  Item1.SetJobClass<TOverTimePreCalcTodayBackgroundJob>("TOverTimePreCalcTodayBackgroundJob");

  // The menu entry calls OnShowRecordingOverview only when it is set, and only GUI builds set it.
  QXGlobalMenuClient.AddEntry({"tools", "Tools", "Zeiterfassung", 238, gmsLargeIconWithText | gmsSmallIconWithText | gmsSmallIcon, [this] {
                                 if (OnShowRecordingOverview) OnShowRecordingOverview(); // the server shows nothing
                               }});
#ifdef USEGUI
  OnShowRecordingOverview = [this] { ShowRecordingOverview(); };
  RegisterInplaceDetails();
#endif

  // Item 0 searches record numbers and item 1 searches descriptions. Both handlers below select by
  // these indices, in the order the items are added.
  QXFilterHandlerClient = std::make_unique<TQXFilterHandlerClient>();
  QXFilterHandlerClient->AddItem("{468A91DA-A4D1-4641-8100-8DF55CF01216}", "Suche nach Nummer", "Suche nach Eintrag in Zeiterfssung mit einer bestimmten Nummer");
  QXFilterHandlerClient->AddItem("{66CDFE14-1533-41D6-9D55-07A9EDC0EC2B}", "Suche in Beschreibung",
                                 "Suche nach Eintrag in Zeiterfassung mit einem bestimmten Text in der Beschreibung");
  QXFilterHandlerClient->OnGetSchemaSupported = [this](TQXFilterHandlerClient* S, int I, const TDBSchema& Sch, bool& B) {
    QXFilterHandlerClientGetSchemaSupported(S, I, Sch, B);
  };
  QXFilterHandlerClient->OnApplyFilter = [this](TQXFilterHandlerClient* S, int I, const TDBSchema& Sch, TGlobalSearchContext& C) {
    QXFilterHandlerClientApplyFilter(S, I, Sch, C);
  };

  // Numbers for timerecording_timerecords are drawn into the timrecnumber field.
  QXNumberCircleClient = std::make_unique<TQXNumberCircleClient>("{23A5AF30-EE57-4BC4-AE60-DEF4BB5C120C}", "Zeiterfassung Nummer",
                                                                 "timerecording_timerecords", "timrecnumber");

  // Template codes 0 to 3 are the codes the CRM sources below refer to. Number 8300 carries two
  // templates, and ReportingPluginCustomFilter adds its filters by these numbers.
  ReportingPlugin = std::make_unique<TReportTemplateSource>(ReportSourceID, "Requested reporting engine '%s' not found!");
  ReportingPlugin->AddTemplate(8300, "Liste", "0");
  ReportingPlugin->AddTemplate(8300, "Einzeleintrag", "1");
  ReportingPlugin->AddTemplate(8301, "Statistik", "2", true);
  ReportingPlugin->AddTemplate(8302, "Mitarbeiter", "3");
  ReportingPlugin->OnCustomFilter = [this](TReportTemplateSource* S, int N, const std::string& Q, TReportEngineData& D) {
    ReportingPluginCustomFilter(S, N, Q, D);
  };

  // The import part timerecording_record uses the schema timerecording_timerecords_qxxml. The
  // three handlers pass each part on to FXMLImportContext, which is created right after them.
  QXXMLImportContainer = std::make_unique<TQXXMLImportContainer>();
  QXXMLImportContainer->AddItem("timerecording_record", "Zeiterfassung", false, "timerecording_timerecords_qxxml");
  QXXMLImportContainer->OnBeginPart = [this](TQXXMLImportContainer*, TXMLImportPartHandler& H, TXMLImportRun& R, const TXMLImportData& D) {
    QXXMLImportContainerBeginPart(H, R, D);
  };
  QXXMLImportContainer->OnImportData = [this](TQXXMLImportContainer*, TXMLImportPartHandler& H, const std::string& N, const TXMLImportData& D) {
    QXXMLImportContainerImportData(H, N, D);
  };
  QXXMLImportContainer->OnEndPart = [this](TQXXMLImportContainer*, TXMLImportPartHandler& H) { QXXMLImportContainerEndPart(H); };
  FXMLImportContext = std::make_unique<TCustomXMLImportProcessor>();

  // Both sources use ReportSourceID: template code 0 on the time records, and template code 3 on
  // employee addresses.
  CRMPlugin = std::make_unique<TCRMDeliverySourceList>();
  CRMPlugin->AddSource({"{314245DF-3AF4-4188-A2FE-8463706EFE48}", "Zeiterfassung Protokoll Leistungsempfänger", ReportSourceID, "0",
                        "timerecording_timerecords", true});
  CRMPlugin->AddSource({"{1532C1BD-F684-45AB-8631-9471823873D2}", "Zeiterfassung Protokoll Mitarbeiter", ReportSourceID, "3", "adrpro_addresses_det", true});

  // Right 100 is registered under the plugin's module identifier.
  PluginRights = std::make_unique<TPluginRights>(APlugin.GetModuleIdentifier());
  PluginRights->AddRight(100, "Reiter Arbeitszeit auf Adressen");

  QXFieldCategories = std::make_unique<TQXFieldCategories>("{2F7EB582-E26E-468A-8770-B6AF9B2AF011}", "Zeiterfassung", "timerecording_timerecords");
  QXFieldCategories->AddCategory("{F0DF8055-5D70-4AC1-8085-1080082FE7C9}", "Übersichtsliste", true);
  QXFieldCategories->AddCategory("{886CC281-360E-4D7A-9B82-06000CB8363C}", "Leistungsempfänger");
  QXFieldCategories->AddCategory("{CF5BD7A0-6C8F-4E6A-BFA8-DFC612278E22}", "Arbeitszeit");
  QXFieldCategories->AddCategory("{62FF5D93-798B-4499-A9A6-AD4F3589144A}", "Journaleintrag");
  QXFieldCategories->AddCategory("{CED2D59C-7A1B-4CE8-98CE-9C93641BB5B7}", "Projekt");
  QXFieldCategories->AddCategory("{82FD5114-FDE8-4C88-9C23-FEA2F0139905}", "Police");

  // The rules read surcharges and record types through these record sets and take their texts from
  // siLang. Every editing handler of this module forwards to them.
  FRules = std::make_unique<TTimeRecordingRules>(qxrsSurcharges, qxrsTimeRecordTypes, siLang);
  // The notifications reach the overtime jobs only through these two callbacks, which call back
  // into this module.
  FNotifications = std::make_unique<TTimeRecordingSQLNotifications>(
      TOverTimeJobStarter{[this] { StartOverTimeCalculationJob(); }, [this](TDateTime AFrom) { StartOverTimeTodayPreCalcUpdateJob(AFrom); }});
  // Fills the value lists in the current language; SetLanguage rebuilds them whenever the language
  // changes.
  RebuildValueLists();
  // Demo data is registered under timerecording and the script variable under TimeRecording; the
  // destructor removes both by the same names.
  TDemoDataRegistry::Register("timerecording", 100, [this](TDemoContext& C) { CreateTimeRecordingDemoData(*this, C); }, TimeRecordingDemoCaption);
  TZAVFrameworkScriptGlobalFunctions::RegisterGlobalScriptVar(
      "TimeRecording", "DIExtFuncPluginTimeRecording", TScriptValue::Object(static_cast<IExtFuncPluginTimeRecording*>(this), "DIExtFuncPluginTimeRecording"));
}

// Undoes the constructor's global registrations and releases the notifications before the
// remaining members go.
TdmZAVTimeRecordingMain::~TdmZAVTimeRecordingMain() {
  TZAVFrameworkScriptGlobalFunctions::RemoveGlobalScriptVar("TimeRecording");
  TDemoDataRegistry::Unregister("timerecording");
  FNotifications.reset();
  if (GInstance == this) GInstance = nullptr;
}

TdmZAVTimeRecordingMain* dmZAVTimeRecordingMain() { return GInstance; }

// ExtendReportItems returns without changes when the reporting plugin is missing or unavailable.
void TdmZAVTimeRecordingMain::AfterStartup() {
  TPluginBaseDataModule::AfterStartup();
  ExtendReportItems();
}

void TdmZAVTimeRecordingMain::AfterStartupEx(int AStartUpLevel) {
  TPluginBaseDataModule::AfterStartupEx(AStartUpLevel);
#ifdef USEGUI
  // This runs on every call at level 3, unlike the job start below, which is guarded by FStarted.
  if (AStartUpLevel == 3 && GetPlugin().GetMainInterface() && GetMainInterface().GetDatabase()) InvalidateWorkTimeRecording();
#endif
  // The jobs start once per program, not at every level.
  if (FStarted || !GetPlugin().GetMainInterface()) return;
  // FStarted is set before the database checks. A program without a database, or one attached to a
  // server, therefore never retries at a later level.
  FStarted = true;
  auto& Main = GetMainInterface();
  if (!Main.GetDatabase() || IsAttachedToServer(Main)) return; // the server does this work
  // With no stamp stored yet, the pre-calculation runs with AFrom 0, which leaves the stored day
  // untouched. Otherwise the change-driven calculation runs.
  if (GetLastToDayPreCalcStamp() <= 0)
    StartOverTimeTodayPreCalcUpdateJob(0);
  else
    StartOverTimeCalculationJob();
}

void TdmZAVTimeRecordingMain::SetLanguage(int ALanguage) {
  TPluginBaseDataModule::SetLanguage(ALanguage);
  RebuildValueLists();
#ifdef USEGUI
  UpdateWorkTimeRecordingCaption();
#endif
}

// The base check goes first; running recordings are only cleared once the base allows shutdown.
bool TdmZAVTimeRecordingMain::CanShutDown() {
  bool Can = TPluginBaseDataModule::CanShutDown();
#ifdef USEGUI
  // Running recordings are saved; one that could not be saved keeps the program open.
  if (Can) Can = ClearRecordings();
#endif
  return Can;
}

// Each entry has the form code=text in the current language, and the codes are the stored values.
// bookingstateid 2 is the declined state that WorkTimeHolidayYear leaves out. hourscountunitid
// offers codes 0 and 2 and leaves 1 out.
void TdmZAVTimeRecordingMain::RebuildValueLists() {
  auto& Reg = GetDBFieldSchema();
  auto T = [&](const char* AKey) { return siLang.GetText(AKey); };
  SetFieldListData(Reg, "timerecording_timerecordtypes", "articlebookingmodeid",
                   {"0=" + T("gpmNone"), "1=" + T("gpmSubTextBlocks"), "2=" + T("gpmSubArticles"), "3=" + T("gpmVirtualGroup")});
  SetFieldListData(Reg, "timerecording_timerecords", "articletype",
                   {"7=" + T("atTimeArticle"), "8=" + T("atActivityArticle"), "9=" + T("atWorkTimeArticle")});
  // Monthly counting is not offered.
  SetFieldListData(Reg, "timerecording_workcontracttypes", "hourscountunitid", {"0=" + T("hcuPerWeek"), "2=" + T("hcuHourly")});
  SetFieldListData(Reg, "timerecording_holidaybookings", "bookingstateid",
                   {"0=" + T("hbsRequested"), "1=" + T("hbsAuthorised"), "2=" + T("hbsDeclined")});
  SetFieldListData(Reg, "timerecording_holidayentitlement", "dayscountunitid", {"0=" + T("dcuPerYear")});
}

void TdmZAVTimeRecordingMain::ExtendReportItems() {
  auto* Reporting = TReportingPlugin::GetPlugin();
  if (!Reporting || !Reporting->IsAvailable(false)) return;
  // For the employee sheet and the address sheet, where each exists, adds a visible Time filter on
  // timerecording_timerecords. The filter has one sub-filter each for ownerid and employeid,
  // linked to a:id. AfterStartup is the caller shown.
  for (int Id : {TReportingPlugin::EmployeeSheetItem, TReportingPlugin::AddressSheetItem}) {
    auto* Item = Reporting->ReportItemByID(Id);
    if (!Item) continue;
    auto& F = Item->AddFilter();
    F.SetSchemaName("timerecording_timerecords").SetName("Time").SetCaption("TimeRange").SetHidden(false);
    for (const char* Field : {"ownerid", "employeid"}) F.AddSubFilter().SetFieldName(Field).SetLinkValue("a:id").SetIsConstant(false).SetNegate(false).SetLink(2);
  }
}

// Opens a closed record set, or lets an open one refresh itself. The popup fillers call this
// before reading rows.
void TdmZAVTimeRecordingMain::Fresh(TQXCustomRecordSet& ARecordSet) {
  if (!ARecordSet.GetActive())
    ARecordSet.Open();
  else
    ARecordSet.CheckForRefresh();
}

// The result keeps a pointer to qxrsWorkContractTypes. Called from another thread while that
// record set is closed, it receives it unopened.
std::shared_ptr<IEmployeeWorkTimeData> TdmZAVTimeRecordingMain::Get_EmployeeWorkTimeData(DBID AAddressID) {
  // The contract types are read through a clone; opening the source here gives the clone its query.
  if (!qxrsWorkContractTypes.GetActive() && std::this_thread::get_id() == FMainThread) qxrsWorkContractTypes.Open();
  return std::make_shared<TEmployeeWorkTimeData>(AAddressID, &qxrsWorkContractTypes);
}

void TdmZAVTimeRecordingMain::StartOverTimeCalculationJob() { GetMainInterface().RunServerBackgroundJob(OverTimeCalculationJobGUID); }

// With AFrom 0, this only runs the job. Otherwise the stored day is lowered to AFrom and never
// raised. Stored 10th with AFrom 12th keeps the 10th: New equals Old and nothing is written.
// Stored 12th with AFrom 10th writes the 10th.
void TdmZAVTimeRecordingMain::StartOverTimeTodayPreCalcUpdateJob(TDateTime AFrom) {
  if (AFrom != 0) {
    // Keep the earlier day: a later start must not skip a recalculation still pending.
    // Compare-and-set in the database, again when another program wrote in between.
    auto& Settings = GetGlobalSettings();
    // A missing, unreadable or non-positive stored value counts as unknown, and AFrom is written.
    // Invalidate makes each pass read the current database value. When CompareAndSet fails because
    // another program wrote in between, the loop repeats with that newer value.
    for (bool Written = false; !Written;) {
      Settings.Invalidate();
      const bool Exists = Settings.ValueExists(TimeRecordingSection, LastTodayCalcKey);
      const std::string Old = Settings.ReadString(TimeRecordingSection, LastTodayCalcKey);
      double Stored = 0;
      const bool Known = Exists && TryStrToFloat(Old, Stored) && Stored > 0;
      const std::string New = FloatToStr(Known ? std::min(Stored, AFrom) : AFrom);
      Written = New == Old || Settings.CompareAndSet(TimeRecordingSection, LastTodayCalcKey, Old, Exists, New);
    }
  }
  GetMainInterface().RunServerBackgroundJob(OverTimePreCalcJobGUID);
}

// Both booking defaults read -1 when nothing is stored.
DBID TdmZAVTimeRecordingMain::GetDefaultBookingStateNewDBID() { return GetGlobalSettings().ReadInt64(TimeRecordingSection, KeyStateNew, -1); }
void TdmZAVTimeRecordingMain::SetDefaultBookingStateNewDBID(DBID AValue) { GetGlobalSettings().WriteInt64(TimeRecordingSection, KeyStateNew, AValue); }
DBID TdmZAVTimeRecordingMain::GetDefaultBookingTypeNewDBID() { return GetGlobalSettings().ReadInt64(TimeRecordingSection, KeyTypeNew, -1); }
void TdmZAVTimeRecordingMain::SetDefaultBookingTypeNewDBID(DBID AValue) { GetGlobalSettings().WriteInt64(TimeRecordingSection, KeyTypeNew, AValue); }
// Reads 0 when nothing is stored, which AfterStartupEx takes to mean no pre-calculation has run
// yet.
TDateTime TdmZAVTimeRecordingMain::GetLastToDayPreCalcStamp() { return GetGlobalSettings().ReadDateTime(TimeRecordingSection, LastTodayCalcKey, 0); }
void TdmZAVTimeRecordingMain::SetLastToDayPreCalcStamp(TDateTime AValue) {
  GetGlobalSettings().WriteDateTime(TimeRecordingSection, LastTodayCalcKey, AValue);
}
// The view is shown at startup unless this has been turned off.
bool TdmZAVTimeRecordingMain::GetShowWorkTimeRecordingAtStartUp() { return GetGlobalSettings().ReadBool(TimeRecordingSection, KeyShowAtStart, true); }
void TdmZAVTimeRecordingMain::SetShowWorkTimeRecordingAtStartUp(bool AValue) { GetGlobalSettings().WriteBool(TimeRecordingSection, KeyShowAtStart, AValue); }

// Throws instead of returning null when the bill plugin is not found.
std::shared_ptr<IZAVInterface> TdmZAVTimeRecordingMain::GetBillPlugin() {
  auto Bill = GetMainInterface().GetPluginInterface(BillAdminPluginID, BillAdminPluginID);
  if (!Bill) throw EZAVException("BillAdmin Plugin not found!");
  return Bill;
}

void TdmZAVTimeRecordingMain::CreateOrders(TQXCustomRecordSet& ATimeRecordSet, TDateTime ABillDate, bool AOnlySelected,
                                           ITimeRecordingBillCreatorCallBack* ABillCreatorCallBack, TSortedIntegerList* ANewBillIDList) {
  // The run records whether it was made on the thread stored in FMainThread.
  TTimeRecordingBillingRun Run(siLang, std::this_thread::get_id() == FMainThread);
  CreateTimeRecordingOrders(Run, ATimeRecordSet, ABillDate, AOnlySelected, ABillCreatorCallBack, ANewBillIDList);
}

// ---- rules for the forms ----

void TdmZAVTimeRecordingMain::DoTimeRecordsFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex) {
  FRules->DoTimeRecordsFieldChanged(*ASender, ARecNo, AFieldIndex);
}
void TdmZAVTimeRecordingMain::DoTimeRecordsGetAllowMultiEditField(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex, bool& AAllow) {
  FRules->DoTimeRecordsGetAllowMultiEditField(*ASender, ARecNo, AFieldIndex, AAllow);
}
void TdmZAVTimeRecordingMain::DoHolidayBookingRecordsFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex) {
  FRules->DoHolidayBookingRecordsFieldChanged(*ASender, ARecNo, AFieldIndex);
}
void TdmZAVTimeRecordingMain::ReCalculateBySourceArticle(TQXCustomRecordSet& ARecordSet, int ARecNo) {
  FRules->ReCalculateBySourceArticle(ARecordSet, ARecNo);
}
// Progress is reported only when the plugin has a main interface; otherwise the rules receive
// null.
void TdmZAVTimeRecordingMain::ReCalculateBySourceArticle(TQXCustomRecordSet& ARecordSet, bool ASelectedOnly, bool AOnlyUnBilled) {
  auto* Main = GetPlugin().GetMainInterface();
  FRules->ReCalculateBySourceArticle(ARecordSet, ASelectedOnly, AOnlyUnBilled, Main ? &Main->GetProgressService() : nullptr);
}
void TdmZAVTimeRecordingMain::AdjustRecordedTimeToRule(TQXCustomRecordSet& ARecordSet, int ARecNo) { FRules->AdjustRecordedTimeToRule(ARecordSet, ARecNo); }

// ---- handlers ----

void TdmZAVTimeRecordingMain::qxrsTimeRecArticlesCustomFilter(TQXCustomRecordSet* ASender) {
  ASender->GetActiveSchema().GetFilters().AddFilter("articletype", "7,8,9", TFilterType::ftOneOf);
}

void TdmZAVTimeRecordingMain::FillBookingTimeRecArticlesPopUp(std::vector<TTimeRecordingMenuItem>& ADest, unsigned AArticleTypes) {
  Fresh(qxrsTimeRecArticles);
  const int FType = qxrsTimeRecArticles.GetFieldIndex("articletype"), FTitle = qxrsTimeRecArticles.GetFieldIndex("title"),
            FNr = qxrsTimeRecArticles.GetFieldIndex("articlenr");
  for (int Row = 0; Row < qxrsTimeRecArticles.GetRecordCount(); ++Row) {
    auto Type = qxrsTimeRecArticles.GetIntValue(Row, FType);
    // AArticleTypes is a bit mask indexed by article type: asking for types 7 and 9 passes (1 <<
    // 7) | (1 << 9), which is 640. Types outside 0 to 15 are skipped before any shift.
    if (Type < 0 || Type >= 16 || !(AArticleTypes & (1u << Type))) continue;
    ADest.push_back({qxrsTimeRecArticles.GetTextValue(Row, FTitle), qxrsTimeRecArticles.GetTextValue(Row, FNr), qxrsTimeRecArticles.GetDBIDByRecNo(Row), 156});
  }
}

void TdmZAVTimeRecordingMain::FillBookingTypePopUp(std::vector<TTimeRecordingMenuItem>& ADest) {
  Fresh(qxrsTimeRecordTypes);
  const int FDescr = qxrsTimeRecordTypes.GetFieldIndex("descr");
  // Every record type is offered, with an empty number text.
  for (int Row = 0; Row < qxrsTimeRecordTypes.GetRecordCount(); ++Row)
    ADest.push_back({qxrsTimeRecordTypes.GetTextValue(Row, FDescr), "", qxrsTimeRecordTypes.GetDBIDByRecNo(Row), 156});
}

// Template 8301 gets no extra filter. For 8300, only a timerecording_timerecords query is
// narrowed, and only when DLV_CONTENT_IDLIST holds an integer list, to the ids in that list. For
// 8302, every query except Employee is filtered by the FROMDATE and TODATE variables according to
// its name.
void TdmZAVTimeRecordingMain::ReportingPluginCustomFilter(TReportTemplateSource*, int ANumber, const std::string& AReportQuery, TReportEngineData& AEngineData) {
  if (ANumber == 8301) return;
  TReportQuery* Query = AEngineData.FindQuery(ANumber, AReportQuery);
  if (!Query) return;
  auto& F = Query->GetFilters();
  const auto& Vars = AEngineData.GetVariables();
  if (ANumber == 8300) {
    if (Query->GetSchemaName() != "timerecording_timerecords") return;
    if (const auto* V = Vars.Find("DLV_CONTENT_IDLIST"))
      if (auto List = V->GetIntegerList()) F.AddFilter("id", List->GetCommaText(), TFilterType::ftOneOf);
    return;
  }
  if (ANumber != 8302 || Query->GetName() == "Employee") return;
  const TDateTime From = Vars.GetDateTime("FROMDATE"), To = Vars.GetDateTime("TODATE");
  // A bound applies only when it is later than MinDateTime, and it is widened to the whole day, so
  // a To on the 31st includes records up to the end of that day.
  auto Range = [&](const char* AField) {
    if (From > MinDateTime) F.AddFilter(AField, StartOfTheDay(From), TFilterType::ftGreaterEqual);
    if (To > MinDateTime) F.AddFilter(AField, EndOfTheDay(To), TFilterType::ftLessEqual);
  };
  const std::string& Name = Query->GetName();
  if (Name == "TimeBooking") {
    Range("realstart");
  } else if (Name == "HolidayBooking") {
    Range("bookingdate");
  } else if (Name == "TimeQuota" || Name == "HolidayQuota") {
    // Quotas keep the rows that began by To, with no lower bound.
    if (To > MinDateTime) F.AddFilter("validfrom", To, TFilterType::ftLessEqual);
  } else if (Name == "OvertimeBooking" || Name == "OvertimePayoutSum") {
    // The payout flag separates single bookings from the payout sum; both then take the date
    // range.
    F.AddFilter("ispayout", Name == "OvertimePayoutSum");
    Range("bookingdate");
  } else if (Name == "OvertimeSumPast") {
    // Bookings strictly before From, with no lower bound, form the balance carried into the
    // period.
    F.AddFilter("bookingdate", From, TFilterType::ftLess);
  }
}

void TdmZAVTimeRecordingMain::QXFilterHandlerClientGetSchemaSupported(TQXFilterHandlerClient*, int AItem, const TDBSchema& ASchema, bool& IsSupported) {
  // Only items 0 and 1 are answered; for any other item, IsSupported is left as it was passed in.
  if (AItem == 0 || AItem == 1) IsSupported = ASchema.GetName() == "timerecording_timerecords";
}

void TdmZAVTimeRecordingMain::QXFilterHandlerClientApplyFilter(TQXFilterHandlerClient*, int AItem, const TDBSchema&, TGlobalSearchContext& AContext) {
  // The user's text is searched as it is: quotes, % and _ are letters, not wildcards.
  // The quick search finds texts that begin with it, the full and slow one texts that contain it.
  const std::string Text = AContext.GetSearchValue().AsString();
  const bool Full = AContext.GetFullAndSlowSearch();
  // Escaping turns the user's wildcards into plain letters before the trailing % is added, so 10_
  // finds texts beginning with 10_ and not ones beginning with 100. Item 0 searches timrecnumber,
  // item 1 searches descr, and any other item adds no filter.
  auto Add = [&](const char* AField) {
    if (Full)
      AContext.GetFilters().AddFilter(AField, Text, TFilterType::ftLike).SetFullSearch(true);
    else
      AContext.GetFilters().AddFilter(AField, LikeEscape(Text) + "%", TFilterType::ftLike);
  };
  if (AItem == 0)
    Add("timrecnumber");
  else if (AItem == 1)
    Add("descr");
}

void TdmZAVTimeRecordingMain::QXXMLImportContainerBeginPart(TXMLImportPartHandler& APartHandler, TXMLImportRun& AXMLProcessor, const pugi::xml_node& AData) {
  // The caption is the text stored under QXX_ plus the part's identifier, so the part registered
  // in the constructor uses QXX_timerecording_record.
  FXMLImportContext->BeginPart(APartHandler, AXMLProcessor, AData, siLang.GetText("QXX_" + APartHandler.GetIdentifier()), true);
}

void TdmZAVTimeRecordingMain::QXXMLImportContainerImportData(TXMLImportPartHandler& APartHandler, const std::string& AName, const pugi::xml_node& AData) {
  // Only timerecording_record_item entries are queued; any other name is ignored.
  if (AName != "timerecording_record_item") return;
  // The editing rules derive billed and credited hours and the article's data as they would for typed
  // values; the configuration they read is read once per batch of records.
  TXMLImportOptions Options;
  // Each prepared record set gets its own cache from NewRunCache, captured once, so all of that
  // record set's field changes share it.
  Options.PrepareRecordSet = [this](TQXCustomRecordSet& ARecordSet) {
    ARecordSet.OnFieldChanged = [this, Cache = FRules->NewRunCache()](TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex) {
      FRules->DoTimeRecordsFieldChanged(*ASender, ARecNo, AFieldIndex, *Cache);
    };
  };
  // A record naming an employee or article that does not exist refuses the whole file.
  Options.CheckRecord = [this, &Run = APartHandler.GetRun()](TQXCustomRecordSet& RS, int ARecNo) -> std::string {
    const DBID Employee = RS.GetIntValue(ARecNo, RS.GetFieldIndex("employeid")), Article = RS.GetIntValue(ARecNo, RS.GetFieldIndex("sourcearticleid"));
    if (Employee > 0 && !Run.RowExists("adrpro_addresses_det", Employee)) return siLang.Format("IDS_XMLNoEmployee", {std::to_string(Employee)});
    if (Article > 0 && !Run.RowExists("article_article", Article)) return siLang.Format("IDS_XMLNoArticle", {std::to_string(Article)});
    return {};
  };
  FXMLImportContext->QueueData(APartHandler, AName, AData, "timerecording_timerecords_qxxml", "timerecording_record_source", "timerecording_record_ident",
                               siLang.GetText("IDS_XMLTRIA"), "descr", false, nullptr, true, -1, Options);
}

void TdmZAVTimeRecordingMain::QXXMLImportContainerEndPart(TXMLImportPartHandler& APartHandler) { FXMLImportContext->EndPart(APartHandler); }

ZAV_REGISTER_DATA_MODULE(TdmZAVTimeRecordingMain)

} // namespace Zavora
