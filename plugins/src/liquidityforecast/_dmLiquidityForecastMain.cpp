/*
 * Runs the liquidity forecast. The data module registers its tables, forms, report templates,
 * right, schedule action, demo data and script global, and drives calculations through its base
 * TCalcDataModule. A calculation takes one source item and picks its calculation type, either the
 * item's own UID or the default. It runs that type's script into a TLiquidityForecastCollection,
 * then matches the items against a TLiquidityForecastStorage, adding only the rows that are new
 * and confirming all of them. Bills are recalculated one transaction per bill, from a bills run, a
 * schedule action or a background job per bill, while currency conversion keeps amount and local
 * amount of forecast rows in step.
 */
#include "liquidityforecast/_dmLiquidityForecastMain.h"

#include "_LiquidityForecastDemo.h"
#include "_LiquidityForecastRTTI.h"
#include "_LiquidityForecastSchemas.h"
#include "common/_PluginModuleRegistration.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/db/Database.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/MainInterface.h"
#include "core/schema/DBSchema.h"
#include "core/script/ScriptGlobals.h"
#include "core/tools/ExceptionUtils.h"
#include "currencies/CurrenciesPlugin.h"
#include "registrations/PluginRights.h"
#include "reporting/ReportingPlugin.h"

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Each entry gives one text in four languages, in the order German, English, French, Italian.
// siLang.GetText and Format look the texts up by key, as the text keys in Config do.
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
    {"IDS_LFUNLOADED",
     {"Der Liquiditäts Forecast wird beendet.", "The liquidity forecast is shutting down.", "La prévision de liquidité s'arrête.",
      "La previsione di liquidità si sta chiudendo."}},
};
const TZAVLangTableRegistration GTextsListed("liquidityforecast/dmLiquidityForecastMain", Texts);

constexpr const char* CalcTypesSchema = "liqforecast_liqforecastcalctype";
constexpr const char* TypesSchema = "liqforecast_liqforecasttype";
constexpr const char* StatesSchema = "liqforecast_state";

// The base reads this: the type table with its script data and the two constant tables, the
// settings section and key of the default type, the script function to run, the text keys of its
// refusals and the row schema. Sources ties a bill_list source to the rows' billid field.
TCalcModuleConfig Config() {
  TCalcModuleConfig C;
  C.Tables = {CalcTypesSchema, "calcscriptdata", {TypesSchema, StatesSchema}};
  C.SettingsSection = LiquidityForecastSection;
  C.DefaultKey = DefaultCalcTypeKey;
  C.ScriptFunction = "CalculateLiquidityForecast";
  C.GlobalModule = LiquidityForecastCalculationModule;
  C.Calculation = "a liquidity forecast";
  C.NotFoundTextKey = "IDS_LFTNF";
  C.UnloadingTextKey = "IDS_LFUNLOADED";
  C.NestedTextKey = "IDS_LFNESTED";
  C.RowSchema = "liqforecast_liqforecast";
  C.Sources = [] { return std::vector<TCalcSourceTie>{{"bill_list", "billid"}}; };
  return C;
}

// The hooks let the shared script cache make this module's script class, load its constants and
// throw its exception type. GetScriptByLiquidityForecastTypeUID relies on CreateScript for its
// static_cast.
TCalcTypeScriptCache::THooks Hooks() {
  TCalcTypeScriptCache::THooks H;
  H.CreateScript = [](const std::string& AName) { return std::make_unique<TLiquidityForecastScript>(AName); };
  H.LoadConstants = [](const std::vector<TQXCustomRecordSet*>& ATables) {
    // at() throws std::out_of_range when fewer than two constant tables are handed over. The first
    // is read as the types, the second as the states, the order used in Config and
    // SetTypeRecordSets.
    TLiquidityForecastRTTIFunctions::LoadLiquidityForecastTypes(*ATables.at(0), *ATables.at(1));
  };
  H.Raise = [](const std::string& AText) { throw ELiquidityForecastException(AText); };
  return H;
}
} // namespace

TdmLiquidityForecastMain::TdmLiquidityForecastMain(IClientPlugin& APlugin) : TCalcDataModule(APlugin, Texts, Config(), Hooks()), SchedulePlugin(*this) {
  PublishInstance(*this);
  RegisterLiquidityForecastSchemas(GetDBFieldSchema());
  QXPluginFormManager.SetModuleTitle("Liquiditäts Forecast");
  QXPluginFormManager.AddForm({"TfrmLiquidityForecastMain", "Planung", "Liquiditäts Forecast", 239, true, false});
  // The calculation types come first, then the two constant record sets in the order the
  // LoadConstants hook reads them.
  SetTypeRecordSets(qxrsLiquidityForecastCalcTypes, {&qxrsLiquidityForecastTypes, &qxrsLiquidityForecastStates});

  // Both templates share number 8400 and differ only in their identifier. The form's report menu
  // offers only those with identifier "0".
  ReportingPlugin = std::make_unique<TReportTemplateSource>("{A495D7AD-6973-43BA-A272-40FA5342D289}", "Requested reporting engine '%s' not found!");
  ReportingPlugin->AddTemplate(8400, "Liquiditätsdaten", "0");
  ReportingPlugin->AddTemplate(8400, "Liquiditätsdaten", "1");
  PluginRights = std::make_unique<TPluginRights>(APlugin.GetModuleIdentifier());
  // Right 100 is the one the form reads (GlobalPresetRight) into its pivot form's
  // FHasGlobalPreSetEditRight.
  PluginRights->AddRight(100, "Globale Pivot-Vorgaben bearbeiten");

  // This is the only action added, so it has index 0 in SchedulePluginExecute.
  SchedulePlugin.AddAction(UpdateOpenBillsActionGUID, "Liquiditätsforecast offene Rechnungen aktualisieren");
  SchedulePlugin.OnExecute = [this](TSchedulePlugin& S, int I, TDateTime L, bool& Ok) { SchedulePluginExecute(S, I, L, Ok); };

  // After time recording's demo (100, 110): the bills it forecasts are its own.
  RegisterDemo("liquidityforecast", 200, CreateLiquidityForecastDemoData, LiquidityForecastDemoCaption);
  // Scripts reach the module under the name LiquidityForecastModule, and the destructor removes
  // that name again.
  TZAVFrameworkScriptGlobalFunctions::RegisterGlobalScriptVar(
      "LiquidityForecastModule", "DIExtFuncPluginLiquidityForecast",
      TScriptValue::Object(static_cast<IExtFuncPluginLiquidityForecast*>(this), "DIExtFuncPluginLiquidityForecast"));
  QXPluginFormManager.AddForm({"TfrmLiquidityForecastSettings", "Konfiguration", "Liquiditäts Forecast", 239, false, true});
}

TdmLiquidityForecastMain::~TdmLiquidityForecastMain() { TZAVFrameworkScriptGlobalFunctions::RemoveGlobalScriptVar("LiquidityForecastModule"); }

// Answers null while no module exists; the form checks for null before each use.
TdmLiquidityForecastMain* dmLiquidityForecastMain() { return static_cast<TdmLiquidityForecastMain*>(DataModuleSlot<TdmLiquidityForecastMain>().Get()); }

// ---- types, value lists, settings ----

void TdmLiquidityForecastMain::ReloadCalcTypes() {
  // The value lists are refreshed before the base reloads the types and their constants.
  UpdateCalcTypeChoiceLists();
  TCalcDataModule::ReloadCalcTypes();
}

// Each line is "uid=description"; for example, a type whose descr is "Standard" gives its UID
// followed by "=Standard". The same lines become the value list of the liqforecastcalctypeuid
// field in all three schemas.
void TdmLiquidityForecastMain::UpdateCalcTypeChoiceLists() {
  auto& RS = qxrsLiquidityForecastCalcTypes;
  // The first call opens the record set; later calls only reload it when CheckForRefresh finds a
  // change.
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

// Read on the caller's thread: other areas call this from theirs.
std::vector<std::string> TdmLiquidityForecastMain::GetCalcTypes() { return GetCalcTypeLines(); }

// The cast holds because the cache made each script through the CreateScript hook. ACheckErrors is
// passed on to the cache unchanged.
TLiquidityForecastScript& TdmLiquidityForecastMain::GetScriptByLiquidityForecastTypeUID(const std::string& AUID, bool ACheckErrors) {
  return static_cast<TLiquidityForecastScript&>(GetScriptCache().GetScriptByUID(AUID, ACheckErrors));
}

TLiquidityForecastScript& TdmLiquidityForecastMain::GetScriptByLiquidityForecastTypeUID(int ARecNo, TQXCustomRecordSet& ARecordSet, bool ACheckErrors) {
  return static_cast<TLiquidityForecastScript&>(GetScriptCache().GetScriptByRow(ARecordSet, ARecNo, ACheckErrors));
}

// ---- calculation ----

std::shared_ptr<ILiquidityForecastStorage> TdmLiquidityForecastMain::CreateStorage(const TNamedVariantList& AFilters) {
  // Storages may be used on any thread, and after the module went.
  auto Storage = std::make_shared<TLiquidityForecastStorage>([](DBID AFrom, DBID ATo, double AAmount) {
    // The converter holds the module only for the length of the call. Once the module is gone, the
    // amount comes back unchanged instead of converted.
    TDataModuleUse<TdmLiquidityForecastMain> DM;
    return DM ? DM->ConvertCurrencyAmount(AFrom, ATo, AAmount) : AAmount;
  });
  // Open throws for refused filters before the storage is ever handed out.
  Storage->Open(AFilters);
  return Storage;
}

void TdmLiquidityForecastMain::Calculate(const std::shared_ptr<ILiquidityForecastSourceItem>& ASourceItem,
                                         const std::shared_ptr<ILiquidityForecastStorage>& AStorage) {
  // Whether the calculation went through is not passed on to the interface caller.
  CalculateSource(ASourceItem, AStorage);
}

bool TdmLiquidityForecastMain::CalculateSource(const std::shared_ptr<ILiquidityForecastSourceItem>& ASourceItem,
                                               const std::shared_ptr<ILiquidityForecastStorage>& AStorage) {
  // The body gets the storage's own TLiquidityForecastStorage through the internal interface.
  return CalculateInto<IInternalLiquidityForecastStorage>(ASourceItem, AStorage, [&](TLiquidityForecastStorage& AOwn) {
    std::string UID = ASourceItem->LiquidityForecastCalcTypeUID();
    // A source without its own type falls back to the default. With neither type, no script runs.
    if (UID.empty()) UID = GetDefaultCalcTypeUID();
    if (!UID.empty()) CalculateByCalcTypeUID(UID, ASourceItem, AOwn);
  });
}

void TdmLiquidityForecastMain::CalculateByCalcTypeUID(const std::string& AUID, const std::shared_ptr<ILiquidityForecastSourceItem>& ASourceItem,
                                                      TLiquidityForecastStorage& AStorage) {
  auto& Script = GetScriptByLiquidityForecastTypeUID(AUID, true);
  TLiquidityForecastCollection Collection;
  // For example, when Ran is false and the script text is " \n", find_first_not_of answers npos
  // and IDS_LFNOSCRIPT is thrown with the type's caption.
  const bool Ran = RunCalcTypeScript(Script, TScriptValue(ASourceItem), TScriptValue(&Collection));
  // A type without any text would empty every scope it is asked for: refused instead.
  if (!Ran && Script.FScript->GetText().find_first_not_of(" \t\r\n") == std::string::npos)
    throw ELiquidityForecastException(siLang.Format("IDS_LFNOSCRIPT", {Script.FCaption}));
  // Only a run that went through touches the storage. A false run with a non-blank script stores
  // nothing.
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
    // A false ASaveNow keeps the new row in the record set until SaveAddedRecords, so all new
    // items of one collection go out in one batch.
    if (Row < 0) Row = AStorage.AddRecordByLiquidityForecastItem(Item, ACalcTypeID, ASourceItem, false);
    Rows.push_back(Row);
  }
  AStorage.SaveAddedRecords();
  // RecordSaved follows SaveAddedRecords so that new rows are stored before their DBIDs are read.
  // For example, items matching rows 4 and 7 plus one added row 9 give Rows {4, 7, 9}, and all
  // three are confirmed.
  for (int Row : Rows) AStorage.RecordSaved(AStorage.GetRecordSet().GetDBIDByRecNo(Row));
}

// ---- bills ----

void TdmLiquidityForecastMain::Do_CalculateBillsForecast(bool APendingOnly) {
  // A script may ask for a bills run, but not from inside a calculation: that would
  // run its own engine again beneath the running call.
  if (IsCalculating()) throw ELiquidityForecastException(siLang.GetText("IDS_LFNESTED"));
  // Scripts ask from any thread: the run holds the module.
  auto Use = UseSelf();
  // UseSelf holds nothing while the module unloads.
  if (!Use.Get()) throw ELiquidityForecastException(siLang.GetText("IDS_LFUNLOADED"));
  // The counts of the run are not passed back to the script.
  CalculateBillsForecast(APendingOnly);
}

TBillsForecastResult TdmLiquidityForecastMain::CalculateBillsForecast(bool APendingOnly, const std::function<void(int, int)>& AProgress) {
  // The run uses its own record set, not one shown on screen.
  TQXRecordSet Bills("bill_list");
  Bills.SetLoadAfterShow(false);
  // With APendingOnly, only bills with an unpaid amount above 0 are loaded, so fully paid bills
  // are skipped.
  if (APendingOnly) Bills.GetFilters().AddFilter("amountunpayed", 0, TFilterType::ftGreater);
  Bills.SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll));
  Bills.Open();
  TBillsForecastResult Result;
  // The count is fixed before the loop.
  const int Count = Bills.GetRecordCount();
  for (int Row = 0; Row < Count; ++Row) {
    // Every row counts, including those with an id below 1, which CalculateBillForecast reports as
    // done.
    ++Result.Bills;
    if (!CalculateBillForecast(Bills, Row)) ++Result.Failed;
    // For example, with 3 bills the progress calls are (1, 3), (2, 3) and (3, 3).
    if (AProgress) AProgress(Row + 1, Count);
  }
  return Result;
}

bool TdmLiquidityForecastMain::CalculateBillForecast(TQXCustomRecordSet& ABills, int ARecNo) {
  const DBID Bill = ABills.GetDBIDByRecNo(ARecNo);
  // An id below 1 names no stored bill, so there is nothing to do and the bill counts as done.
  if (Bill < 1) return true;
  try {
    // One transaction per bill under a lock on the bill: two programs recalculating
    // the same bill take turns, and a failed pass leaves the bill's rows as they were.
    auto& Conn = DB::HostConnection();
    DB::TTransaction Transaction(Conn);
    // Only PostgreSQL gets the FOR UPDATE clause; other backends run the same SELECT without it.
    const bool Pg = Conn.GetBackend() == DB::TBackend::PostgreSQL;
    auto Lock = Conn.PrepareCached(std::string("SELECT id FROM bill_list WHERE id = ?") + (Pg ? " FOR UPDATE" : ""));
    Lock->BindInt(0, Bill);
    const bool Exists = Lock->Step();
    // The statement is reset right after the step and before any early return, so the cached
    // statement is ready for the next bill.
    Lock->Reset();
    if (!Exists) return true; // deleted meanwhile: its rows went with it
    TNamedVariantList Filters;
    Filters.Add("billid", TVariant(Bill));
    // The scope is the rows of this one bill. The cast cannot fail, because CreateStorage always
    // makes a TLiquidityForecastStorage.
    auto Storage = CreateStorage(Filters);
    auto& S = dynamic_cast<TLiquidityForecastStorage&>(*Storage);
    // This outer bracket holds back the deletion of rows the pass did not produce until
    // EndCalculation. That deletion happens inside the transaction, so it commits together with
    // the new rows.
    S.BeginCalculation();
    // The source points into ABills, which must stay loaded for the whole call.
    auto Source = std::make_shared<TRecordSetLiquidityForecastSourceItem>(&ABills, ARecNo);
    const bool Ok = CalculateSource(Source, Storage);
    if (!Ok) {
      // On a failed pass the bracket is aborted and the function leaves without Commit.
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
  // Only this one bill is loaded, so CalculateBillForecast finds it at row 0.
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
  // The job takes the default options with the bjoListed bit cleared.
  Job->SetOptions(Job->GetOptions() & ~static_cast<unsigned>(bjoListed));
  Job->FBillDBID = ABillID;
  // There is one key per bill, for example "liqforecast.bill.42" for bill 42, so jobs for
  // different bills never share a key.
  Job->SetCoalesceKey("liqforecast.bill." + std::to_string(ABillID));
  TCustomPluginComponentBackgroundJob::Schedule(std::move(Job), TBackgroundJobGroup::bjgBackground);
}

TLiquidityBillForcastUpdateBackgroundJob::TLiquidityBillForcastUpdateBackgroundJob() { SetCaption("Update Invoice Forecast"); }

void TLiquidityBillForcastUpdateBackgroundJob::InternalExcute() {
  TCustomPluginComponentBackgroundJob::InternalExcute();
  TDataModuleUse<TdmLiquidityForecastMain> DM;
  // A failure is thrown so that the job ends as failed; CalculateBillForecastByID has already
  // shown the cause.
  if (!DM) throw ELiquidityForecastException("the liquidity forecast module is not loaded");
  if (!DM->CalculateBillForecastByID(FBillDBID))
    throw ELiquidityForecastException("the forecast of bill " + std::to_string(FBillDBID) + " could not be calculated");
}

void TdmLiquidityForecastMain::SchedulePluginExecute(TSchedulePlugin&, int AActionIndex, TDateTime, bool& ASuccess) {
  // Only action 0, the open-bills update, is handled here, and it runs over pending bills only.
  if (AActionIndex != 0) return;
  // Success only when every bill went through (the failures were logged one by one).
  ASuccess = CalculateBillsForecast(true).Failed == 0;
}

// ---- currencies and the forecast row rule ----

double TdmLiquidityForecastMain::ConvertCurrencyAmount(DBID AFrom, DBID ATo, double AAmount) {
  // Any id below 1 counts as local, so −1 and 0 behave alike.
  if (AFrom < 1 && ATo < 1) return AAmount; // local to local
  auto* Currencies = TCurrenciesPlugin::GetPlugin();
  if (!Currencies) return AAmount;
  // Both ids are mapped before they are compared, so two ids that map to the same currency leave
  // the amount unchanged.
  const DBID From = Currencies->GetRealCurrencyDBID(AFrom), To = Currencies->GetRealCurrencyDBID(ATo);
  if (From == To) return AAmount;
  double Rate = 0;
  std::string Error;
  // A refused conversion throws with the currency area's error text.
  if (!Currencies->ConvertCurrency(From, To, AAmount, Rate, 0.0, true, Error)) throw ELiquidityForecastException(Error);
  return AAmount;
}

void TdmLiquidityForecastMain::DoOnLiqForecastFieldChanged(TQXCustomRecordSet* ARecordSet, int ARecNo, int AFieldIndex) {
  // IsEventUpdateLooked is set while this rule writes a field itself. Writing the other amount
  // fires this handler again, and that call returns at once.
  if (!ARecordSet || ARecordSet->IsEventUpdateLooked()) return;
  ARecordSet->BeginEventUpdate();
  // TUnlock ends the event update on every way out, including when a conversion throws.
  struct TUnlock {
    TQXCustomRecordSet* RS;
    ~TUnlock() { RS->EndEventUpdate(); }
  } Unlock{ARecordSet};
  const int FAmount = ARecordSet->GetFieldIndex("amount"), FCurrency = ARecordSet->GetFieldIndex("currencyid"),
            FLocal = ARecordSet->GetFieldIndex(GetLocalCurrencyFieldName("amount"));
  // Record sets that lack any of the three fields are left alone.
  if (FAmount < 0 || FCurrency < 0 || FLocal < 0) return;
  const DBID Currency = ARecordSet->GetIntValue(ARecNo, FCurrency);
  // For example, when the amount of 100 in currency 3 changes, the local amount becomes
  // ConvertCurrencyAmount(3, −1, 100). Editing the local amount instead recomputes the amount with
  // ConvertCurrencyAmount(−1, 3, local).
  if (AFieldIndex == FAmount || AFieldIndex == FCurrency)
    ARecordSet->ValueByIndex(ARecNo, FLocal).SetAsFloat(ConvertCurrencyAmount(Currency, -1, ARecordSet->GetFloatValue(ARecNo, FAmount)));
  else if (AFieldIndex == FLocal)
    ARecordSet->ValueByIndex(ARecNo, FAmount).SetAsFloat(ConvertCurrencyAmount(-1, Currency, ARecordSet->GetFloatValue(ARecNo, FLocal)));
}

ZAV_REGISTER_DATA_MODULE(TdmLiquidityForecastMain)

} // namespace Zavora
