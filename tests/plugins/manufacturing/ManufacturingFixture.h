/*
 * Loads the manufacturing module through a plugin loader on the test database, then seeds master
 * data unless FillStock is false: a local currency, a tax rate, a stock place, two buy price
 * types, two stock-kept articles with 1000 units each, a product, four job states, two stations, a
 * work time type and two employees. Plan and NewJob build plans and jobs from these ids, and Load
 * opens a job by its globalrecuid. Value and Rows read rows back with lookups turned off for id
 * fields. SetNow pins the clock, and TearDown waits for stock notifications before unloading and
 * restores the clock, language and settings.
 */
#pragma once
#include "support/TestDatabase.h"

#include "addresses/AddressesPlugin.h"
#include "articles/ArticlePlugin.h"
#include "common/_PluginModuleRegistration.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginLoader.h"
#include "core/schema/HostSchemas.h"
#include "core/settings/Settings.h"
#include "currencies/CurrenciesPlugin.h"
#include "manufacturing/_ProductionJobData.h"
#include "manufacturing/_dmZAVManufacturingMain.h"
#include "stock/ArticleStock.h"
#include "stock/StockNotify.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace Zavora::Test {

inline constexpr const char* ManufacturingModuleID = "{DA97457A-89E6-4E53-B52D-5FF9095D2A0B}";

// The manufacturing module as the programs load it, on a database with a little stock:
// a local currency, a tax rate, a stock place, stock-kept material with buy prices.
class TManufacturingTest : public TDBTest {
protected:
  using TValues = std::vector<std::pair<std::string, TVariant>>;

  // Settings are invalidated and the host schemas registered before the main interface and loader
  // exist. The module's plugin is added before CreateOrUpgrade runs on the connection.
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    TSettingsStore::Global().Invalidate();
    RegisterHostSchemas(TDBFieldSchema::Global());
    Main = std::make_unique<TMainInterface>(ApplicationKind(), &Db(), 1);
    Loader = std::make_unique<TPluginLoader>(*Main);
    Main->SetPluginLoader(Loader.get());
    Loader->AddHostPlugin(CreatePlugin());
    TDBFieldSchema::Global().CreateOrUpgrade(Conn());
    DM = dmZAVManufacturingMain();
    ASSERT_NE(DM, nullptr);
    // FillStock is read here, so a derived fixture must set it in its constructor. An early return
    // leaves every id member at 0.
    if (!FillStock) return;
    // The employee address type has to exist before Employee marks addresses with it, below.
    Add(AddressTypesSchema, {{"identifier", EmployeeAddressType}, {"descr", "Mitarbeiter"}});
    Eur = Add(CurrenciesSchema, {{"code", "EUR"}, {"rate", 1.0}, {"islocal", true}});
    Vat = Add("fibu_vatrates", {{"code", "U19"}, {"percentage", 19.0}});
    Place = Add(StockPlacesSchema, {{"descr", "Lager"}, {"isdefault", true}});
    PriceType = Add(BuyPriceTypesSchema, {{"descr", "Standard"}, {"isdefault", true}});
    OtherPriceType = Add(BuyPriceTypesSchema, {{"descr", "Sonder"}});
    // Steel costs 10 under the default price type and 4 under the other. Screws cost 1 and 0.5.
    Steel = Article("M-1", 10.0, 4.0);
    Screws = Article("M-2", 1.0, 0.5);
    Product = Add(ArticlesSchema, {{"articlenr", "F-1"}, {"title", "Werkbank"}});
    StateNew = Add("manufacturing_productionjobstates", {{"descr", "Neu"}});
    StateWork = Add("manufacturing_productionjobstates", {{"descr", "In Arbeit"}});
    StatePaint = Add("manufacturing_productionjobstates", {{"descr", "Lackieren"}});
    StateDone = Add("manufacturing_productionjobstates", {{"descr", "Fertig"}});
    StationA = Add("manufacturing_productionstations", {{"descr", "Zuschnitt"}});
    StationB = Add("manufacturing_productionstations", {{"descr", "Montage"}});
    WorkType = Add("manufacturing_productionworktimetypes", {{"descr", "Fertigen"}});
    Anna = Employee("Anna");
    Ben = Employee("Ben");
  }
  void TearDown() override {
    // Stock notifications can still be pending from the test, so it waits for them (up to 30
    // seconds) before the plugins are unloaded. Main is reset only after the loader that refers to
    // it.
    TArticleStockNotify::WaitIdle(std::chrono::seconds(30));
    if (Loader) Loader->UnloadAll();
    Loader.reset();
    Main.reset();
    TClock::SetNowFunc(nullptr);
    TZAVLang::SetCurrentLanguage(zlGerman);
    TSettingsStore::Global().Invalidate();
    TDBTest::TearDown();
  }

  // How the module is loaded: by a command-line program unless a test needs the client's forms.
  virtual TApplicationKind ApplicationKind() const { return TApplicationKind::akCommandLine; }
  // Virtual, so a derived fixture can load the module through another plugin object.
  virtual std::shared_ptr<IClientPlugin> CreatePlugin() {
    return std::make_shared<TClientPluginBase>(ManufacturingModuleID, 0, GetDataModuleClassList(), true);
  }

  static DBID Add(const std::string& ASchema, TValues AValues) { return InsertRecord(ASchema, AValues); }

  // A stock-kept article with a buy price per unit for the default type, and one for the other type.
  DBID Article(const std::string& ANr, double AStandardPrice, double AOtherPrice) {
    DBID Id = Add(ArticlesSchema, {{"articlenr", ANr}, {"title", ANr}, {"vatrateid", Vat}, {"stockkept", true}});
    Add(BuyPricesSchema, {{"articleid", Id}, {"buypricetypeid", PriceType}, {"currencyid", Eur}, {"pricebuy", AStandardPrice}});
    Add(BuyPricesSchema, {{"articleid", Id}, {"buypricetypeid", OtherPriceType}, {"currencyid", Eur}, {"pricebuy", AOtherPrice}});
    Add(StockInventorySchema, {{"articleid", Id}, {"stockplaceid", Place}, {"amount", 1000.0}});
    return Id;
  }

  DBID Employee(const std::string& AName) {
    DBID Id = Add(AddressesSchema, {{"name", AName}});
    // This goes through the addresses plugin, so it relies on the plugin being loaded and on the
    // address type row from SetUp.
    TAddressesProPlugin::GetPlugin()->SetAddressType(Id, EmployeeAddressType, true);
    return Id;
  }

  // An empty string means no row has that id.
  static std::string UID(const std::string& ASchema, DBID AID) {
    TQXRecordSet RS(ASchema);
    RS.SetFieldNames({"globalrecuid"});
    RS.GetFilters().AddFilter("id", AID);
    RS.Open();
    return RS.GetRecordCount() ? RS.ValueByName(0, "globalrecuid").GetAsString() : std::string();
  }

  // Lookups are switched off for every listed field the schema has, so reading a foreign key gives
  // the stored id and not its display text. A missing row gives a null variant.
  static TVariant Value(const std::string& ASchema, DBID AID, const std::string& AField) {
    TQXRecordSet RS(ASchema);
    RS.GetFilters().AddFilter("id", AID);
    for (const auto& F : {"productionjobid", "productionjobstepid", "productionjobstateid", "productionstationid", "currentjobstepid", "employeeid",
                          "taxrateid", "stepstartedemployeeid", "productionworktimetypeid", "lastchangedid"})
      if (RS.GetHasSchemaField(F)) RS.GetSelectFieldOptions(F).NoLookupValues = true;
    RS.Open();
    return RS.GetRecordCount() ? RS.ValueByName(0, AField).GetAsVariant() : TVariant();
  }

  // The same lookup switch applies to a wider field list. Rows come ordered by AOrder, which
  // defaults to id, and the caller owns the open record set.
  static std::unique_ptr<TQXRecordSet> Rows(const std::string& ASchema, const std::string& AField, DBID AValue, const std::string& AOrder = "id") {
    auto RS = std::make_unique<TQXRecordSet>(ASchema);
    for (const auto& F : {"productionjobid", "productionjobstepid", "productionplanstepid", "employeeid", "productionworktimetypeid", "articleid",
                          "stepstartedemployeeid", "taxrateid", "stockplaceid", "manufacturingresourceid", "lastchangedid", "creaid"})
      if (RS->GetHasSchemaField(F)) RS->GetSelectFieldOptions(F).NoLookupValues = true;
    RS->GetFilters().AddFilter(AField, AValue);
    RS->SetOrder(AOrder);
    RS->Open();
    return RS;
  }

  // PriceType -1 is written as the material's buypricetypeid when a test gives none.
  struct TPlanMaterial {
    DBID Article;
    double Amount;
    int Handling;
    DBID PriceType = -1;
  };
  // Tests fill this by position: state while running, state after, min lay time, max lay time,
  // then material. A Station of 0 or less falls back to StationA.
  struct TPlanStep {
    DBID StateWhileRunning = 0, StateAfter = 0;
    double MinLay = 0, MaxLay = 0;
    std::vector<TPlanMaterial> Material = {};
    std::vector<double> ResourceMinutes = {};
    DBID Station = -1;
  };
  DBID Plan(const std::vector<TPlanStep>& ASteps, DBID APlanPriceType = -1) {
    DBID P = Add("manufacturing_productionplans", {{"planno", "P1"},
                                                   {"descr", "Plan"},
                                                   {"initialstateid", StateNew},
                                                   {"finishstateid", StateDone},
                                                   {"initialproductionstationid", StationA},
                                                   {"isautostart", true},
                                                   {"buypricetypeid", APlanPriceType}});
    // Steps are numbered 10, 20, 30 and so on in vector order, so three steps get step numbers 10,
    // 20 and 30. Each step has a production quantity of 2.
    int No = 10;
    for (const auto& S : ASteps) {
      DBID Step = Add("manufacturing_productionplansteps", {{"productionplanid", P},
                                                            {"stepno", No},
                                                            {"productionstationid", S.Station > 0 ? S.Station : StationA},
                                                            {"productionjobstateid", S.StateWhileRunning},
                                                            {"productionfinishjobstateid", S.StateAfter},
                                                            {"productionquantity", 2.0},
                                                            {"minlaytime", S.MinLay},
                                                            {"maxlaytime", S.MaxLay}});
      No += 10;
      for (const auto& M : S.Material)
        Add("manufacturing_productionplanstepmaterial", {{"productionplanstepid", Step},
                                                         {"articleid", M.Article},
                                                         {"amount", M.Amount},
                                                         {"stockhandlingtypeid", M.Handling},
                                                         {"buypricetypeid", M.PriceType}});
      for (double R : S.ResourceMinutes) Add("manufacturing_productionplanstepresources", {{"productionplanstepid", Step}, {"workingtime", R}});
    }
    return P;
  }

  // Requested and production amount are the same, and the job starts in StateNew. The product is
  // referenced through its globalrecuid, not its id.
  DBID NewJob(DBID APlan, double AAmount, const std::string& ASourceIdent = "") {
    return Add("manufacturing_productionjob", {{"productionplanid", APlan},
                                               {"articleuid", UID(ArticlesSchema, Product)},
                                               {"articlesourceident", ASourceIdent},
                                               {"articleno", "F-1"},
                                               {"articlename", "Werkbank"},
                                               {"requestedproductionamount", AAmount},
                                               {"productionamount", AAmount},
                                               {"productionjobstateid", StateNew}});
  }

  std::unique_ptr<TProductionJobData> Load(DBID AJob) {
    auto J = std::make_unique<TProductionJobData>(*DM);
    // A failed load is recorded as a test failure, but the job object is still returned to the
    // caller.
    EXPECT_TRUE(J->LoadJob(UID("manufacturing_productionjob", AJob)));
    return J;
  }

  // The job uid is left empty. The employee uid is empty when AEmployee is 0 or less, and step and
  // work type go under params.
  nlohmann::json Doc(DBID AEmployee, const std::string& AStepUID = "", const std::string& AWorkTypeUID = "") {
    return {{"job-uid", ""},
            {"employee-uid", AEmployee > 0 ? UID(AddressesSchema, AEmployee) : std::string()},
            {"params", {{"step", AStepUID}, {"worktimetype", AWorkTypeUID}}}};
  }

  void SetNow(TDateTime ANow) {
    Now = ANow;
    // The lambda reads Now on each call, so a later SetNow or a plain assignment to Now moves the
    // clock. TearDown clears it before the fixture goes away.
    TClock::SetNowFunc([this] { return Now; });
  }

  std::unique_ptr<TMainInterface> Main;
  std::unique_ptr<TPluginLoader> Loader;
  TdmZAVManufacturingMain* DM = nullptr;
  DBID Eur = 0, Vat = 0, Place = 0, PriceType = 0, OtherPriceType = 0, Steel = 0, Screws = 0, Product = 0;
  DBID StateNew = 0, StateWork = 0, StatePaint = 0, StateDone = 0, StationA = 0, StationB = 0, WorkType = 0, Anna = 0, Ben = 0;
  TDateTime Now = 0;
  bool FillStock = true; // false: an empty database
};

} // namespace Zavora::Test
