#include "liquidityforecast/_dmLiquidityForecastMain.h"

#include "_LiquidityForecastDemo.h"
#include "_LiquidityForecastRTTI.h"
#include "_LiquidityForecastSchemas.h"
#include "common/_PluginModuleRegistration.h"
#include "common/_ZAVDBUtils.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/db/Database.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/MainInterface.h"
#include "core/schema/HostSchemas.h"
#include "core/script/GlobalScriptModules.h"
#include "core/script/ScriptGlobals.h"
#include "core/settings/Settings.h"
#include "core/tools/ExceptionUtils.h"
#include "currencies/CurrenciesPlugin.h"
#include "demo/DemoData.h"
#include "registrations/PluginRights.h"
#include "reporting/ReportingPlugin.h"

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
TdmLiquidityForecastMain* GInstance = nullptr;

// Calculations running on this thread: a script must not start another one beneath its own.
thread_local int GCalculationDepth = 0;

struct TCalculationDepth {
  TCalculationDepth() { ++GCalculationDepth; }
  ~TCalculationDepth() { --GCalculationDepth; }
};

const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_ModuleTitle", {"Liquiditäts Forecast", "Liquidity Forecast", "Prévision de liquidité", "Previsione di liquidità"}},
    {"IDS_LFTNF",
     {"Liquiditäts Forecast Typ mit UID '%s' nicht gefunden!", "Liquidity forecast type with UID '%s' not found!",
      "Type de prévision de liquidité avec l'UID '%s' introuvable !", "Tipo di previsione di liquidità con UID '%s' non trovato!"}},
    {"IDS_LFNOSCRIPT",
     {"Die Liquiditätsberechnung '%s' hat kein Skript.", "The liquidity forecast calculation '%s' has no script.",
      "Le calcul de prévision de liquidité '%s' n'a pas de script.", "Il calcolo di previsione di liquidità '%s' non ha uno script."}},
    {"IDS_LFNESTED",
     {"Eine Liquiditätsberechnung kann keine weitere Berechnung starten.", "A liquidity forecast calculation cannot start another calculation.",
      "Un calcul de prévision de liquidité ne peut pas en lancer un autre.", "Un calcolo di previsione di liquidità non può avviarne un altro."}},
};
const TZAVLangTableRegistration GTextsListed("liquidityforecast/dmLiquidityForecastMain", Texts);

constexpr const char* CalcTypesSchema = "liqforecast_liqforecastcalctype";
constexpr const char* TypesSchema = "liqforecast_liqforecasttype";
constexpr const char* StatesSchema = "liqforecast_state";
} // namespace

TdmLiquidityForecastMain::TdmLiquidityForecastMain(IClientPlugin& APlugin)
    : TPluginBaseDataModule(APlugin), siLang(Texts), QXPluginFormManager(*this), SchedulePlugin(*this) {
  GInstance = this;
  SetSelfIsExtFunc(true);
  RegisterHostSchemas(GetDBFieldSchema());
  RegisterLiquidityForecastSchemas(GetDBFieldSchema());
  QXPluginFormManager.SetModuleTitle("Liquiditäts Forecast");
  QXPluginFormManager.AddForm({"TfrmLiquidityForecastMain", "Planung", "Liquiditäts Forecast", 239, true, false});

  for (auto* RS : {&qxrsLiquidityForecastCalcTypes, &qxrsLiquidityForecastTypes, &qxrsLiquidityForecastStates}) {
    RS->SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll) | RecordSetOption(TQXRecordSetOption::rsoDisableScripting));
    RS->SetLoadAfterShow(false);
  }
  qxrsLiquidityForecastCalcTypes.SetSchemaName(CalcTypesSchema);
  qxrsLiquidityForecastTypes.SetSchemaName(TypesSchema);
  qxrsLiquidityForecastStates.SetSchemaName(StatesSchema);

  ReportingPlugin = std::make_unique<TReportTemplateSource>("{A495D7AD-6973-43BA-A272-40FA5342D289}", "Requested reporting engine '%s' not found!");
  ReportingPlugin->AddTemplate(8400, "Liquiditätsdaten", "0");
  ReportingPlugin->AddTemplate(8400, "Liquiditätsdaten", "1");
  PluginRights = std::make_unique<TPluginRights>(APlugin.GetModuleIdentifier());
  PluginRights->AddRight(100, "Globale Pivot-Vorgaben bearbeiten");

  SchedulePlugin.AddAction(UpdateOpenBillsActionGUID, "Liquiditätsforecast offene Rechnungen aktualisieren");
  SchedulePlugin.OnExecute = [this](TSchedulePlugin& S, int I, TDateTime L, bool& Ok) { SchedulePluginExecute(S, I, L, Ok); };
  QXSQLDeleteNotifyListener.OnExecute = [this](TQXSQLDeleteNotifyListener* S, TSQLDeleteNotifyEvent& E) { QXSQLDeleteNotifyListenerExecute(S, E); };

  TCalcTypeScriptCache::THooks Hooks;
  Hooks.CreateScript = [](const std::string& AName) { return std::make_unique<TLiquidityForecastScript>(AName); };
  Hooks.LoadConstants = [](const std::vector<TQXCustomRecordSet*>& ATables) {
    TLiquidityForecastRTTIFunctions::LoadLiquidityForecastTypes(*ATables.at(0), *ATables.at(1));
  };
  Hooks.Raise = [](const std::string& AText) { throw ELiquidityForecastException(AText); };
  Hooks.NotFoundText = [this](const std::string& AUID) { return siLang.Format("IDS_LFTNF", {AUID}); };
  Hooks.LastChangeTimestamp = [](TQXCustomRecordSet& ATable) { return GetLastChangeTimestamp(ATable); };
  FScriptList = std::make_unique<TCalcTypeScriptCache>(TCalcTypeTables{CalcTypesSchema, "calcscriptdata", {TypesSchema, StatesSchema}}, std::move(Hooks));

  // After time recording's demo (100, 110): the bills it forecasts are its own.
  TDemoDataRegistry::Register("liquidityforecast", 200, CreateLiquidityForecastDemoData, LiquidityForecastDemoCaption);
  TZAVFrameworkScriptGlobalFunctions::RegisterGlobalScriptVar(
      "LiquidityForecastModule", "DIExtFuncPluginLiquidityForecast",
      TScriptValue::Object(static_cast<IExtFuncPluginLiquidityForecast*>(this), "DIExtFuncPluginLiquidityForecast"));
  QXPluginFormManager.AddForm({"TfrmLiquidityForecastSettings", "Konfiguration", "Liquiditäts Forecast", 239, false, true});
}

TdmLiquidityForecastMain::~TdmLiquidityForecastMain() {
  TZAVFrameworkScriptGlobalFunctions::RemoveGlobalScriptVar("LiquidityForecastModule");
  TDemoDataRegistry::Unregister("liquidityforecast");
  FScriptList.reset();
  if (GInstance == this) GInstance = nullptr;
}

TdmLiquidityForecastMain* dmLiquidityForecastMain() { return GInstance; }

bool TdmLiquidityForecastMain::TablesExist() {
  auto* Db = DB::TDatabase::GetDefault();
  return Db && Db->GetConnection().TableExists(TypesSchema) && Db->GetConnection().TableExists(StatesSchema) &&
         Db->GetConnection().TableExists(CalcTypesSchema);
}

void TdmLiquidityForecastMain::Init() {
  TPluginBaseDataModule::Init();
  // A database that is not created yet has no types; AfterStartup loads them then.
  if (TablesExist()) ReloadLiquidityForecastTypes();
}

void TdmLiquidityForecastMain::AfterStartup() {
  TPluginBaseDataModule::AfterStartup();
  if (TablesExist()) ReloadLiquidityForecastTypes();
}

void TdmLiquidityForecastMain::BeforeUnInit() {
  TPluginBaseDataModule::BeforeUnInit();
  FScriptList->Clear();
}

// ---- types, value lists, settings ----

void TdmLiquidityForecastMain::ReloadLiquidityForecastTypes() {
  UpdateCalcTypeChoiceLists();
  for (auto* RS : {&qxrsLiquidityForecastTypes, &qxrsLiquidityForecastStates}) {
    if (!RS->GetActive())
      RS->Open();
    else
      RS->CheckForRefresh();
  }
  TLiquidityForecastRTTIFunctions::LoadLiquidityForecastTypes(qxrsLiquidityForecastTypes, qxrsLiquidityForecastStates);
  FScriptList->Invalidate();
}

void TdmLiquidityForecastMain::UpdateCalcTypeChoiceLists() {
  auto& RS = qxrsLiquidityForecastCalcTypes;
  if (!RS.GetActive())
    RS.Open();
  else
    RS.CheckForRefresh();
  std::vector<std::string> Lines;
  const int FUID = RS.GetFieldIndex("globalrecuid"), FDescr = RS.GetFieldIndex("descr");
  for (int Row = 0; Row < RS.GetRecordCount(); ++Row) Lines.push_back(RS.GetTextValue(Row, FUID) + "=" + RS.GetTextValue(Row, FDescr));
  // The host's articles are "article_article"; the sales documents and their positions follow.
  for (const char* Schema : {"article_article", "sales_positions", "sales_sales"}) SetFieldListData(GetDBFieldSchema(), Schema, "liqforecastcalctypeuid", Lines);
}

std::string TdmLiquidityForecastMain::GetDefaultLiquidityForecastTypeUID() { return GetGlobalSettings().ReadString(LiquidityForecastSection, DefaultCalcTypeKey); }

void TdmLiquidityForecastMain::SetDefaultLiquidityForecastTypeUID(const std::string& AUID) {
  GetGlobalSettings().WriteString(LiquidityForecastSection, DefaultCalcTypeKey, AUID);
  GetGlobalSettings().Save();
}

// Read on the caller's thread: other areas call this from theirs.
std::vector<std::string> TdmLiquidityForecastMain::GetCalcTypes() { return FScriptList->GetCalcTypeLines(); }

TLiquidityForecastScript& TdmLiquidityForecastMain::GetScriptByLiquidityForecastTypeUID(const std::string& AUID, bool ACheckErrors) {
  return static_cast<TLiquidityForecastScript&>(FScriptList->GetScriptByUID(AUID, ACheckErrors));
}

TLiquidityForecastScript& TdmLiquidityForecastMain::GetScriptByLiquidityForecastTypeUID(int ARecNo, TQXCustomRecordSet& ARecordSet, bool ACheckErrors) {
  return static_cast<TLiquidityForecastScript&>(FScriptList->GetScriptByRow(ARecordSet, ARecNo, ACheckErrors));
}

// ---- calculation ----

std::shared_ptr<ILiquidityForecastStorage> TdmLiquidityForecastMain::CreateStorage(const TNamedVariantList& AFilters) {
  auto Storage = std::make_shared<TLiquidityForecastStorage>([](DBID AFrom, DBID ATo, double AAmount) {
    auto* DM = dmLiquidityForecastMain();
    return DM ? DM->ConvertCurrencyAmount(AFrom, ATo, AAmount) : AAmount;
  });
  Storage->Open(AFilters);
  return Storage;
}

void TdmLiquidityForecastMain::Calculate(const std::shared_ptr<ILiquidityForecastSourceItem>& ASourceItem,
                                         const std::shared_ptr<ILiquidityForecastStorage>& AStorage) {
  CalculateSource(ASourceItem, AStorage);
}

bool TdmLiquidityForecastMain::CalculateSource(const std::shared_ptr<ILiquidityForecastSourceItem>& ASourceItem,
                                               const std::shared_ptr<ILiquidityForecastStorage>& AStorage) {
  auto* Internal = dynamic_cast<IInternalLiquidityForecastStorage*>(AStorage.get());
  bool Begun = false;
  try {
    if (!ASourceItem || !AStorage) throw ELiquidityForecastException("a liquidity forecast needs a source and a storage");
    if (GCalculationDepth > 0) throw ELiquidityForecastException(siLang.GetText("IDS_LFNESTED"));
    TCalculationDepth Depth;
    AStorage->BeginCalculation();
    Begun = true;
    if (Internal) {
      std::string UID = ASourceItem->LiquidityForecastCalcTypeUID();
      if (UID.empty()) UID = GetDefaultLiquidityForecastTypeUID();
      if (!UID.empty()) CalculateByCalcTypeUID(UID, ASourceItem, Internal->GetStorage());
    }
    Begun = false;
    AStorage->EndCalculation();
    return true;
  } catch (...) {
    // The bracket is balanced without writing; the scope's rows stay as they were.
    if (Begun && Internal) Internal->GetStorage().AbortCalculation();
    TZAVExceptionUtils::ShowCurrent();
    return false;
  }
}

void TdmLiquidityForecastMain::CalculateByCalcTypeUID(const std::string& AUID, const std::shared_ptr<ILiquidityForecastSourceItem>& ASourceItem,
                                                      TLiquidityForecastStorage& AStorage) {
  auto& Script = GetScriptByLiquidityForecastTypeUID(AUID, true);
  TLiquidityForecastCollection Collection;
  bool Ran = false;
  if (Script.FCompiled) {
    Script.FScript->CallFunction("CalculateLiquidityForecast", {TScriptValue(ASourceItem), TScriptValue(&Collection)});
    Ran = true;
  }
  auto& Modules = TGlobalScriptModules::Instance();
  if (Modules.HasFunction(LiquidityForecastCalculationModule, "CalculateLiquidityForecast")) {
    Modules.CallFunction(LiquidityForecastCalculationModule, "CalculateLiquidityForecast",
                         {TScriptValue(ASourceItem), TScriptValue(&Collection), TScriptValue(Script.FScriptConstName)});
    Ran = true;
  }
  // A type without any text would empty every scope it is asked for: refused instead.
  if (!Ran && Script.FScript->GetText().find_first_not_of(" \t\r\n") == std::string::npos)
    throw ELiquidityForecastException(siLang.Format("IDS_LFNOSCRIPT", {Script.FCaption}));
  if (Ran) StoreForecastCollection(Script.GetLiquidityForecastCalcTypeDBID(), *ASourceItem, Collection, AStorage);
}

void TdmLiquidityForecastMain::StoreForecastCollection(DBID ACalcTypeID, ILiquidityForecastSourceItem& ASourceItem,
                                                       const TLiquidityForecastCollection& ACollection, TLiquidityForecastStorage& AStorage) {
  // New rows are stored together once every item has its row; then every row is confirmed.
  std::vector<int> Rows;
  Rows.reserve(static_cast<size_t>(ACollection.Count()));
  for (int I = 0; I < ACollection.Count(); ++I) {
    const auto& Item = ACollection.Items(I);
    int Row = AStorage.FindRecordByLiquidityForecastItem(Item, ASourceItem);
    if (Row < 0) Row = AStorage.AddRecordByLiquidityForecastItem(Item, ACalcTypeID, ASourceItem, false);
    Rows.push_back(Row);
  }
  AStorage.SaveAddedRecords();
  for (int Row : Rows) AStorage.RecordSaved(AStorage.GetRecordSet().GetDBIDByRecNo(Row));
}

// ---- bills ----

void TdmLiquidityForecastMain::Do_CalculateBillsForecast(bool APendingOnly) {
  // A script may ask for a bills run, but not from inside a calculation: that would
  // run its own engine again beneath the running call.
  if (GCalculationDepth > 0) throw ELiquidityForecastException(siLang.GetText("IDS_LFNESTED"));
  CalculateBillsForecast(APendingOnly);
}

TBillsForecastResult TdmLiquidityForecastMain::CalculateBillsForecast(bool APendingOnly, const std::function<void(int, int)>& AProgress) {
  TQXRecordSet Bills("bill_list");
  Bills.SetLoadAfterShow(false);
  if (APendingOnly) Bills.GetFilters().AddFilter("amountunpayed", 0, TFilterType::ftGreater);
  Bills.SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll));
  Bills.Open();
  TBillsForecastResult Result;
  const int Count = Bills.GetRecordCount();
  for (int Row = 0; Row < Count; ++Row) {
    ++Result.Bills;
    if (!CalculateBillForecast(Bills, Row)) ++Result.Failed;
    if (AProgress) AProgress(Row + 1, Count);
  }
  return Result;
}

bool TdmLiquidityForecastMain::CalculateBillForecast(TQXCustomRecordSet& ABills, int ARecNo) {
  const DBID Bill = ABills.GetDBIDByRecNo(ARecNo);
  if (Bill < 1) return true;
  try {
    // One transaction per bill under a lock on the bill: two programs recalculating
    // the same bill take turns, and a failed pass leaves the bill's rows as they were.
    auto& Conn = DB::HostConnection();
    DB::TTransaction Transaction(Conn);
    const bool Pg = Conn.GetBackend() == DB::TBackend::PostgreSQL;
    auto Lock = Conn.PrepareCached(std::string("SELECT id FROM bill_list WHERE id = ?") + (Pg ? " FOR UPDATE" : ""));
    Lock->BindInt(0, Bill);
    const bool Exists = Lock->Step();
    Lock->Reset();
    if (!Exists) return true; // deleted meanwhile: its rows went with it
    TNamedVariantList Filters;
    Filters.Add("billid", TVariant(Bill));
    auto Storage = CreateStorage(Filters);
    auto& S = dynamic_cast<TLiquidityForecastStorage&>(*Storage);
    S.BeginCalculation();
    auto Source = std::make_shared<TRecordSetLiquidityForecastSourceItem>(&ABills, ARecNo);
    const bool Ok = CalculateSource(Source, Storage);
    if (!Ok) {
      S.AbortCalculation();
      return false;
    }
    S.EndCalculation();
    Transaction.Commit();
    return true;
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
    return false;
  }
}

bool TdmLiquidityForecastMain::CalculateBillForecastByID(DBID ABillID) {
  if (ABillID < 1) return true;
  TQXRecordSet Bills("bill_list");
  Bills.SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll));
  Bills.GetFilters().AddFilter("id", ABillID);
  Bills.Open();
  // A bill that is gone has nothing to forecast; its rows went with it.
  if (Bills.GetRecordCount() == 0) return true;
  return CalculateBillForecast(Bills, 0);
}

void TdmLiquidityForecastMain::UpdateBillForecast(DBID ABillID) {
  // Ids below 1 name no bill: a job for them would open a scope of rows that belong to none.
  if (ABillID < 1) return;
  auto Job = std::make_unique<TLiquidityBillForcastUpdateBackgroundJob>();
  Job->SetMainInterface(&GetMainInterface());
  Job->SetOptions(Job->GetOptions() & ~static_cast<unsigned>(bjoListed));
  Job->FBillDBID = ABillID;
  Job->SetCoalesceKey("liqforecast.bill." + std::to_string(ABillID));
  TCustomPluginComponentBackgroundJob::Schedule(std::move(Job), TBackgroundJobGroup::bjgBackground);
}

TLiquidityBillForcastUpdateBackgroundJob::TLiquidityBillForcastUpdateBackgroundJob() { SetCaption("Update Invoice Forecast"); }

void TLiquidityBillForcastUpdateBackgroundJob::InternalExcute() {
  TCustomPluginComponentBackgroundJob::InternalExcute();
  auto* DM = dmLiquidityForecastMain();
  if (!DM) throw ELiquidityForecastException("the liquidity forecast module is not loaded");
  if (!DM->CalculateBillForecastByID(FBillDBID))
    throw ELiquidityForecastException("the forecast of bill " + std::to_string(FBillDBID) + " could not be calculated");
}

void TdmLiquidityForecastMain::SchedulePluginExecute(TSchedulePlugin&, int AActionIndex, TDateTime, bool& ASuccess) {
  if (AActionIndex != 0) return;
  // Success only when every bill went through (the failures were logged one by one).
  ASuccess = CalculateBillsForecast(true).Failed == 0;
}

void TdmLiquidityForecastMain::QXSQLDeleteNotifyListenerExecute(TQXSQLDeleteNotifyListener*, TSQLDeleteNotifyEvent& AEvent) {
  if (!AEvent.IsSchema("bill_list")) return;
  if (AEvent.GetPhase() == 0) {
    AEvent.CallAgainAfterDelete();
    return;
  }
  if (AEvent.HasDeletedRows()) AEvent.DeleteReferencingRows("liqforecast_liqforecast", "billid");
}

// ---- currencies and the forecast row rule ----

double TdmLiquidityForecastMain::ConvertCurrencyAmount(DBID AFrom, DBID ATo, double AAmount) {
  if (AFrom < 1 && ATo < 1) return AAmount; // local to local
  auto* Currencies = TCurrenciesPlugin::GetPlugin();
  if (!Currencies) return AAmount;
  const DBID From = Currencies->GetRealCurrencyDBID(AFrom), To = Currencies->GetRealCurrencyDBID(ATo);
  if (From == To) return AAmount;
  double Rate = 0;
  std::string Error;
  if (!Currencies->ConvertCurrency(From, To, AAmount, Rate, 0.0, true, Error)) throw ELiquidityForecastException(Error);
  return AAmount;
}

void TdmLiquidityForecastMain::DoOnLiqForecastFieldChanged(TQXCustomRecordSet* ARecordSet, int ARecNo, int AFieldIndex) {
  if (!ARecordSet || ARecordSet->IsEventUpdateLooked()) return;
  ARecordSet->BeginEventUpdate();
  struct TUnlock {
    TQXCustomRecordSet* RS;
    ~TUnlock() { RS->EndEventUpdate(); }
  } Unlock{ARecordSet};
  const int FAmount = ARecordSet->GetFieldIndex("amount"), FCurrency = ARecordSet->GetFieldIndex("currencyid"),
            FLocal = ARecordSet->GetFieldIndex(GetLocalCurrencyFieldName("amount"));
  if (FAmount < 0 || FCurrency < 0 || FLocal < 0) return;
  const DBID Currency = ARecordSet->GetIntValue(ARecNo, FCurrency);
  if (AFieldIndex == FAmount || AFieldIndex == FCurrency)
    ARecordSet->ValueByIndex(ARecNo, FLocal).SetAsFloat(ConvertCurrencyAmount(Currency, -1, ARecordSet->GetFloatValue(ARecNo, FAmount)));
  else if (AFieldIndex == FLocal)
    ARecordSet->ValueByIndex(ARecNo, FAmount).SetAsFloat(ConvertCurrencyAmount(-1, Currency, ARecordSet->GetFloatValue(ARecNo, FLocal)));
}

ZAV_REGISTER_DATA_MODULE(TdmLiquidityForecastMain)

} // namespace Zavora
