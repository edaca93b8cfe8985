/*
 * Test fixture for the supplier orders module. SetUp builds a client TMainInterface with a plugin
 * loader, registers host schemas, adds the plugin from MakePlugin, creates or upgrades the schema
 * and registers two TFakeSource article sources, one reporting item changes and one without
 * capabilities. It then seeds two currencies, a VAT rate and two supplier addresses, and gives the
 * reporting source suppliers for A-7, B-7 and C-9. Request posts positions through
 * DM->RequestOrderPosition, Positions and Orders read rows back with ids, and SetNow pins the
 * clock. TearDown waits for stock notifications before unregistering the sources and unloading,
 * then resets clock, language and settings.
 */
#pragma once
#include "support/TestDatabase.h"

#include "_SupplierOrderSchemas.h"
#include "_dmZAVSupplierOrderMain.h"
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
#include "stock/ArticleSources.h"
#include "stock/ArticleStock.h"
#include "stock/StockNotify.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Zavora::Test {

inline constexpr const char* SupplierOrdersModuleID = "{BA23226D-4FE1-438A-AD04-869B8A9DECB5}";
inline constexpr const char* FakeSourceIdent = "{5E1F0000-0000-4000-8000-00000000F001}";
inline constexpr const char* MuteSourceIdent = "{5E1F0000-0000-4000-8000-00000000F002}";

// An area that requests positions and records what it hears back. Its supplier is
// looked up by article identifier.
class TFakeSource : public IArticleStockSource {
public:
  // ACaps is a capability bit set such as ascItemReports; 0 gives a source with no capabilities.
  TFakeSource(std::string AIdent, unsigned ACaps) : FIdent(std::move(AIdent)), FCaps(ACaps) {}
  std::string GetIdent() const override { return FIdent; }
  unsigned GetCapabilities() const override { return FCaps; }
  // Unknown articles return false with AInfo untouched. Prices are scaled by the amount: Supplier
  // stores 10.0 excl and 11.9 incl, so amount 2 reports 20.0 and 23.8.
  bool GetSupplier(const std::string& AArticleUID, double AAmount, TArticleSupplierInfo& AInfo) override {
    std::lock_guard L(Lock);
    auto It = Suppliers.find(AArticleUID);
    if (It == Suppliers.end()) return false;
    AInfo = It->second;
    AInfo.PriceExcl *= AAmount;
    AInfo.PriceIncl *= AAmount;
    return true;
  }
  // OnReport runs while Lock is held, so it must not lock it again; std::mutex is not recursive.
  void ItemReport(const TArticleItemReport& AReport) override {
    std::lock_guard L(Lock);
    Reports.push_back(AReport);
    if (OnReport) OnReport(AReport);
  }
  void ItemDeleted(const std::string& AItemUID) override {
    std::lock_guard L(Lock);
    Deleted.push_back(AItemUID);
  }
  // Taken in the overridden calls around Suppliers, Reports, Deleted and OnReport.
  std::mutex Lock;
  std::map<std::string, TArticleSupplierInfo> Suppliers;
  std::vector<TArticleItemReport> Reports;
  std::vector<std::string> Deleted;
  std::function<void(const TArticleItemReport&)> OnReport;

private:
  std::string FIdent;
  unsigned FCaps;
};

// The supplier orders module (and manufacturing, built into the same test) as the client
// loads them, with two suppliers and a reporting and a mute article source.
class TSupplierOrderTest : public TDBTest {
protected:
  using TValues = std::vector<std::pair<std::string, TVariant>>;

  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Drops cached settings, so values stored by an earlier test are read anew.
    TSettingsStore::Global().Invalidate();
    RegisterHostSchemas(TDBFieldSchema::Global());
    Main = std::make_unique<TMainInterface>(TApplicationKind::akClient, &Db(), 1);
    PrepareMain(*Main);
    Loader = std::make_unique<TPluginLoader>(*Main);
    Main->SetPluginLoader(Loader.get());
    Loader->AddHostPlugin(MakePlugin());
    TDBFieldSchema::Global().CreateOrUpgrade(Conn());
    DM = dmZAVSupplierOrderMain();
    ASSERT_NE(DM, nullptr);
    // Source reports item changes; Mute has none, and the tests use it as a source without
    // supplier queries that stays out of the source list.
    Source = std::make_shared<TFakeSource>(FakeSourceIdent, ascItemReports);
    Mute = std::make_shared<TFakeSource>(MuteSourceIdent, 0);
    TArticleSources::Register(Source);
    TArticleSources::Register(Mute);
    Eur = Add(CurrenciesSchema, {{"code", "EUR"}, {"rate", 1.0}, {"islocal", true}});
    Chf = Add(CurrenciesSchema, {{"code", "CHF"}, {"rate", 1.05}});
    Vat = Add("fibu_vatrates", {{"code", "U19"}, {"percentage", 19.0}});
    Sup7 = Add(AddressesSchema, {{"name", "Lieferant Sieben"}});
    Sup9 = Add(AddressesSchema, {{"name", "Lieferant Neun"}});
    // Delivery days per article: A-7 takes 2.5 days, B-7 one day, C-9 three days with Sup9.
    Supplier("A-7", Sup7, 2.5);
    Supplier("B-7", Sup7, 1);
    Supplier("C-9", Sup9, 3);
  }
  void TearDown() override {
    // Waits for pending stock notifications first, so none reach a source after it is unregistered
    // or a module after it is unloaded.
    TArticleStockNotify::WaitIdle(std::chrono::seconds(30));
    TArticleSources::Unregister(FakeSourceIdent);
    TArticleSources::Unregister(MuteSourceIdent);
    if (Loader) Loader->UnloadAll();
    Loader.reset();
    Main.reset();
    TClock::SetNowFunc(nullptr);
    TZAVLang::SetCurrentLanguage(zlGerman);
    TSettingsStore::Global().Invalidate();
    TDBTest::TearDown();
  }

  static DBID Add(const std::string& ASchema, TValues AValues) { return InsertRecord(ASchema, AValues); }
  // The plug-in object as the program loads it (the client's with its forms in the form tests).
  virtual std::shared_ptr<TClientPluginBase> MakePlugin() {
    return std::make_shared<TClientPluginBase>(SupplierOrdersModuleID, 0, GetDataModuleClassList(), true);
  }
  virtual void PrepareMain(TMainInterface&) {}

  void Supplier(const std::string& AArticleUID, DBID ASupplier, double ADays, DBID ACurrency = -1) {
    // Supplier article number is "S-" plus the uid, and the currency is Eur unless ACurrency is
    // above 0. The unit price is 10.0 excl and 11.9 incl, so amount 2 gives 20.0 excl.
    Source->Suppliers[AArticleUID] = {ASupplier, "S-" + AArticleUID, ADays, ACurrency > 0 ? ACurrency : Eur, 11.9, 10.0};
  }

  // A request from the fake source for an item (or a collective one without item).
  void Request(const std::string& AArticleUID, double AAmount, const std::string& AItem = "", const TNamedVariantList* AValues = nullptr,
               TDateTime AOrdered = MinDateTime, const std::string& ASource = FakeSourceIdent) {
    // The document ident "DOC-1" goes with an item only; a collective request sends both empty.
    // AOrdered is the only date a test can set.
    DM->RequestOrderPosition(ASource, AArticleUID, "Nr " + AArticleUID, "Artikel " + AArticleUID, AAmount, AItem.empty() ? "" : "DOC-1", AItem, Vat, -1,
                             AValues, AOrdered, MinDateTime, MinDateTime);
  }

  static std::unique_ptr<TQXRecordSet> Positions(const std::string& AOrder = "id") {
    auto RS = std::make_unique<TQXRecordSet>(OrderArticlesSchema);
    // Reference fields read as ids rather than lookup values, so tests compare them with DBIDs
    // directly.
    for (const char* F : {"supplierorderid", "supplierid", "currencyid", "taxrateid", "stockplaceid"}) RS->GetSelectFieldOptions(F).NoLookupValues = true;
    RS->SetOrder(AOrder);
    RS->Open();
    return RS;
  }
  static std::unique_ptr<TQXRecordSet> Orders() {
    auto RS = std::make_unique<TQXRecordSet>(SupplierOrdersSchema);
    for (const char* F : {"supplierid", "currencyid"}) RS->GetSelectFieldOptions(F).NoLookupValues = true;
    RS->SetOrder("id");
    RS->Open();
    return RS;
  }

  void SetNow(TDateTime ANow) {
    Now = ANow;
    // The lambda captures this, and TearDown resets the clock function before the fixture goes
    // away.
    TClock::SetNowFunc([this] { return Now; });
  }

  std::unique_ptr<TMainInterface> Main;
  std::unique_ptr<TPluginLoader> Loader;
  TdmZAVSupplierOrderMain* DM = nullptr;
  std::shared_ptr<TFakeSource> Source, Mute;
  DBID Eur = 0, Chf = 0, Vat = 0, Sup7 = 0, Sup9 = 0;
  TDateTime Now = 0;
};

} // namespace Zavora::Test
