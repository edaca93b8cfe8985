/*
 * Tests the article stock area against the small catalogue that SetUp builds. It covers buy prices
 * per price type and currency, and bookings that move an item between unbooked, reserved and
 * booked. It also covers supplier reports delivered to a named notifier on another thread, article
 * sources looked up by identifier, and field updates that succeed only while the stored value is
 * unchanged. Each test reaches the area through Area(), which dereferences the registered plugin,
 * so the plugin must be loaded before SetUp runs. SetUp returns early when the base fixture
 * skipped or failed, which leaves every id at 0.
 */
#include "AreasFixture.h"

#include "areas/accounting/FibuPlugin.h"
#include "areas/articles/ArticlePlugin.h"
#include "areas/currencies/CurrenciesPlugin.h"
#include "areas/stock/ArticleSources.h"
#include "areas/stock/StockNotify.h"
#include "core/data/ConditionalUpdate.h"
#include "core/data/SQLNotify.h"

#include <atomic>
#include <thread>

using namespace Zavora;

namespace {
class StockTest : public Test::TAreasTest {
protected:
  void SetUp() override {
    TAreasTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Three currencies: EUR is the local one, CHF has rate 1.25 and ZER has rate 0, which the
    // price test uses as a currency that cannot be converted.
    Eur = AddRow(CurrenciesSchema, {{"code", "EUR"}, {"rate", 1.0}, {"islocal", true}});
    Chf = AddRow(CurrenciesSchema, {{"code", "CHF"}, {"rate", 1.25}});
    Broken = AddRow(CurrenciesSchema, {{"code", "ZER"}, {"rate", 0.0}});
    Vat = AddRow(VatRatesSchema, {{"code", "U19"}, {"percentage", 19.0}});
    Place = AddRow(StockPlacesSchema, {{"descr", "Hauptlager"}, {"isdefault", true}});
    Standard = AddRow(BuyPriceTypesSchema, {{"descr", "Standard"}, {"isdefault", true}});
    Special = AddRow(BuyPriceTypesSchema, {{"descr", "Aktion"}});
    // Sheet is kept in stock and has a VAT rate; Service has neither a VAT rate nor a buy price,
    // so it serves the refusal cases.
    Sheet = AddRow(ArticlesSchema, {{"articlenr", "M-1"}, {"title", "Blech"}, {"vatrateid", Vat}, {"stockkept", true}});
    Service = AddRow(ArticlesSchema, {{"articlenr", "S-1"}, {"title", "Dienst"}, {"stockkept", false}});
    // Both buy prices of Sheet are 10.0, one under the default type in EUR and one under the
    // special type in CHF; every expected price below derives from these two rows.
    AddRow(BuyPricesSchema, {{"articleid", Sheet}, {"buypricetypeid", Standard}, {"currencyid", Eur}, {"pricebuy", 10.0}});
    AddRow(BuyPricesSchema, {{"articleid", Sheet}, {"buypricetypeid", Special}, {"currencyid", Chf}, {"pricebuy", 10.0}});
    // The 100 units of Sheet at the default place are the starting point of every Available and
    // OnHand figure in the booking test.
    AddRow(StockInventorySchema, {{"articleid", Sheet}, {"stockplaceid", Place}, {"amount", 100.0}});
    // Bookings and prices address an article by its identifier string as well as by its id, so
    // both are kept.
    SheetUID = Area().GetArticleUID(Sheet);
    ServiceUID = Area().GetArticleUID(Service);
  }
  // Dereferenced without a check, so GetPlugin must answer a plugin here.
  static TArticleStockArea& Area() { return *TArticleStockArea::GetPlugin(); }

  DBID Eur = 0, Chf = 0, Broken = 0, Vat = 0, Place = 0, Standard = 0, Special = 0, Sheet = 0, Service = 0;
  std::string SheetUID, ServiceUID;
};
ZAV_DB_TEST_SUITE(StockTest);
} // namespace

TEST_P(StockTest, BuyPricesPerPriceTypeAndCurrency) {
  ASSERT_FALSE(SheetUID.empty());
  EXPECT_EQ(Area().FindArticleByUID(SheetUID), Sheet);
  struct TCase {
    const char* Name;
    DBID Type, Currency;
    double Amount, Excl, Incl;
    bool Found;
  } Cases[] = {
      {"default type (-2), local currency", DefaultBuyPriceTypeID, -1, 3, 30.0, 35.70, true},
      {"named type priced in CHF, asked in EUR", Special, Eur, 2, 25.0, 29.75, true},
      {"named type in its own currency", Special, Chf, 2, 20.0, 23.80, true},
      {"currency that cannot be converted", Standard, Broken, 1, 0, 0, false},
  };
  // Expected values trace from the 10.0 prices and 19% VAT: default type 10 × 3 = 30, incl 30 ×
  // 1.19 = 35.70; the CHF price asked in EUR 10 × 1.25 × 2 = 25, incl 29.75; the CHF price in CHF
  // 10 × 2 = 20, incl 23.80.
  for (const auto& C : Cases) {
    // Starting at -1 shows that GetBuyPrice writes both outputs even when it answers false, since
    // the unconvertible case expects 0 for each.
    double Excl = -1, Incl = -1;
    EXPECT_EQ(Area().GetBuyPrice(SheetUID, C.Type, C.Currency, C.Amount, Excl, Incl), C.Found) << C.Name;
    EXPECT_NEAR(Excl, C.Excl, 1e-9) << C.Name;
    EXPECT_NEAR(Incl, C.Incl, 1e-9) << C.Name;
  }
  double Excl = 0, Incl = 0;
  EXPECT_FALSE(Area().GetBuyPrice("{no such article}", -2, -1, 1, Excl, Incl));
  EXPECT_FALSE(Area().GetBuyPrice(ServiceUID, -2, -1, 1, Excl, Incl)); // no buy price kept
}

TEST_P(StockTest, BookingsMoveThroughReservedAndCheckedOut) {
  // The notifier identifier ties the storage to the notify client that later receives its supplier
  // reports.
  auto Storage = Area().GetStorage("{JOB-1}", "{NOTIFIER}");
  EXPECT_EQ(Area().GetStorage("{JOB-1}", "{NOTIFIER}").ID, Storage.ID); // made once
  // Re-read on each call, so every check sees the state left by the booking just before it.
  auto Amounts = [&] { return Area().GetStockAmounts(Sheet, Place); };
  EXPECT_FALSE(Area().Book(Storage, "item-1", SheetUID, Sheet, 5, astUnBooked, -1)); // never booked: nothing to release
  ASSERT_TRUE(Area().Book(Storage, "item-1", SheetUID, Sheet, 5, astReserved, -1));
  EXPECT_EQ(Area().GetItemState("item-1"), astReserved);
  // Reserving 5 of 100 leaves 95 available but keeps 100 on hand; only the move to astBooked at a
  // place lowers OnHand, and that move also releases the reservation.
  EXPECT_DOUBLE_EQ(Amounts().Available(), 95);
  EXPECT_DOUBLE_EQ(Amounts().OnHand(), 100);
  ASSERT_TRUE(Area().Book(Storage, "item-1", SheetUID, Sheet, 5, astBooked, Place));
  EXPECT_DOUBLE_EQ(Amounts().OnHand(), 95);
  EXPECT_DOUBLE_EQ(Amounts().Reserved, 0);
  EXPECT_TRUE(Area().Book(Storage, "item-1", SheetUID, Sheet, 5, astBooked, Place)); // already there
  // Unbooking the booked item returns its 5 units to the place, back to 100.
  ASSERT_TRUE(Area().Book(Storage, "item-1", SheetUID, Sheet, 5, astUnBooked, Place));
  EXPECT_DOUBLE_EQ(Amounts().OnHand(), 100);
  EXPECT_EQ(Area().GetItemState("item-1"), astUnBooked);

  struct TRefusal {
    const char* Name;
    std::string ArticleUID;
    DBID ArticleID;
    double Amount;
    int Target;
    DBID Place;
  } Refusals[] = {
      {"article not kept in stock", ServiceUID, Service, 1, astReserved, -1},
      {"unknown article", "{none}", -1, 1, astReserved, -1},
      {"id and identifier disagree", SheetUID, Service, 1, astReserved, -1},
      {"zero amount", SheetUID, Sheet, 0, astReserved, -1},
      {"negative amount", SheetUID, Sheet, -2, astBooked, -1},
      {"stock state 1 is no booking", SheetUID, Sheet, 1, astStockIrrelevant, -1},
      {"unknown stock place", SheetUID, Sheet, 1, astReserved, 999999},
  };
  // Each refusal must give a reason and leave item-2 unbooked, so a refused Book changes nothing.
  for (const auto& R : Refusals) {
    std::string Why;
    EXPECT_FALSE(Area().Book(Storage, "item-2", R.ArticleUID, R.ArticleID, R.Amount, R.Target, R.Place, &Why)) << R.Name;
    EXPECT_FALSE(Why.empty()) << R.Name;
    EXPECT_EQ(Area().GetItemState("item-2"), astUnBooked) << R.Name;
  }
  // item-3 belongs to the storage that reserved it; a second storage, even with the same notifier,
  // may not book it.
  auto Other = Area().GetStorage("{JOB-2}", "{NOTIFIER}");
  ASSERT_TRUE(Area().Book(Storage, "item-3", SheetUID, Sheet, 1, astReserved, -1));
  EXPECT_FALSE(Area().Book(Other, "item-3", SheetUID, Sheet, 1, astBooked, -1)); // another document's item
}

TEST_P(StockTest, SupplierReportsArePostedToTheStoragesNotifierAfterTheCall) {
  std::atomic<int> Calls{0};
  TArticleSupplierReport Seen;
  std::thread::id Thread;
  TZAVArticleStockNotifyClient Notifier("{NOTIFIER}", "Test");
  TZAVArticleStockNotifyClient Unrelated("{OTHER}", "Other");
  // Fails the test if delivery reaches a client other than the one the storage names.
  Unrelated.OnSupplierNotify = [&](auto*, const auto&) { ADD_FAILURE() << "a report reached a notifier it does not name"; };
  Notifier.OnSupplierNotify = [&](TZAVArticleStockNotifyClient*, const TArticleSupplierReport& R) {
    Seen = R;
    Thread = std::this_thread::get_id();
    ++Calls;
  };
  auto Storage = Area().GetStorage("{JOB-7}", "{NOTIFIER}");
  ASSERT_TRUE(Area().Book(Storage, "item-7", SheetUID, Sheet, 2, astReserved, -1));
  // The first three values come back as SupplierOrdered, SupplierConfirmedShipDate and
  // SupplierShipDate; passing MinDateTime gives an empty date.
  ASSERT_TRUE(Area().ReportSupplierState("item-7", 46100, 46110, MinDateTime, 21.0, 24.99, Vat, Eur, true));
  // An item that no storage has booked is refused and posts nothing, which is why exactly one call
  // is expected.
  EXPECT_FALSE(Area().ReportSupplierState("item-unknown", 46100, MinDateTime, MinDateTime, 0, 0, -1, -1, false));
  // Delivery is asynchronous, so the test waits for the notify queue to go idle, with 10 seconds
  // as the limit, before checking.
  ASSERT_TRUE(TArticleStockNotify::WaitIdle(std::chrono::seconds(10)));
  ASSERT_EQ(Calls.load(), 1);
  EXPECT_NE(Thread, std::this_thread::get_id()); // not nested in the reporting call
  EXPECT_EQ(Seen.StorageUID, "{JOB-7}");
  EXPECT_EQ(Seen.ItemUID, "item-7");
  EXPECT_DOUBLE_EQ(Seen.SupplierOrdered, 46100);
  EXPECT_DOUBLE_EQ(Seen.SupplierConfirmedShipDate, 46110);
  EXPECT_TRUE(IsEmptyDate(Seen.SupplierShipDate));
  EXPECT_DOUBLE_EQ(Seen.BuyPriceIncl, 24.99);
  EXPECT_TRUE(Seen.HasValidBuyPrice);
  // A later booking clears the dates kept with the item.
  ASSERT_TRUE(Area().Book(Storage, "item-7", SheetUID, Sheet, 2, astBooked, -1));
  // Reads the booking row itself to see what the second Book stored.
  TQXRecordSet B(StockBookingsSchema);
  B.GetFilters().AddFilter("itemuid", "item-7");
  B.Open();
  EXPECT_TRUE(IsEmptyDate(B.ValueByName(0, "supplierordered").GetAsFloat()));
}

TEST_P(StockTest, SourcesAreFoundByIdentifierWithTheirCapabilities) {
  // The standard source is looked up by its fixed identifier and must accept item reports.
  auto Standard = TArticleSources::ByIdent("{e6d93d3c-ff00-47b2-88cf-ef583c37c9bd}");
  ASSERT_NE(Standard, nullptr);
  EXPECT_TRUE(Standard->GetCapabilities() & ascItemReports);
  EXPECT_EQ(TArticleSources::ByIdent("{00000000-0000-0000-0000-000000000000}"), nullptr);
  TArticleItemReport R;
  R.ItemUID = "job-1";
  R.ArticleUID = SheetUID;
  R.Amount = 3;
  R.PriceExcl = 12.5;
  Standard->ItemReport(R);
  R.Amount = 4;
  Standard->ItemReport(R); // the last report of an item counts
  TQXRecordSet Reports(ItemReportsSchema);
  Reports.Open();
  ASSERT_EQ(Reports.GetRecordCount(), 1);
  EXPECT_DOUBLE_EQ(Reports.ValueByName(0, "amount").GetAsFloat(), 4);
  {
    // For the lifetime of Off the area is switched off, and the standard source is then not found.
    Zavora::Test::TAreaOff Off(Area());
    EXPECT_EQ(TArticleSources::ByIdent(StandardArticleSourceIdent), nullptr);
  }
}

TEST_P(StockTest, ConditionalUpdateHasOneWinnerAndMirrorsWithoutPendingChange) {
  int Edits = 0;
  // Counts the edit notifications of phase 1 on stock bookings, which every conditional update
  // statement must raise.
  TQXSQLEditNotifyListener Listener([&](TQXSQLEditNotifyListener*, TSQLEditNotifyEvent& E) {
    if (E.GetPhase() == 1 && E.IsSchema(StockBookingsSchema)) ++Edits;
  });
  auto Storage = Area().GetStorage("{JOB-9}", "{NOTIFIER}");
  ASSERT_TRUE(Area().Book(Storage, "item-9", SheetUID, Sheet, 1, astReserved, -1));
  // Both record sets read the booking row before either writes, so they hold the same snapshot.
  TQXRecordSet A(StockBookingsSchema), B(StockBookingsSchema);
  A.Open();
  B.Open();
  // Reset so that only the two conditional updates below are counted.
  Edits = 0;
  const TDateTime When = 46000.5;
  // Dates compare "at most the old value": an empty date is any date not after the smallest one.
  EXPECT_TRUE(UpdateFieldIfUnchanged(A, 0, "supplierordered", MinDateTime, When));
  EXPECT_FALSE(UpdateFieldIfUnchanged(B, 0, "supplierordered", MinDateTime, When + 1)); // B's snapshot is stale
  EXPECT_EQ(Edits, 2); // each statement goes through the edit notifications, also one that matched no row
  EXPECT_DOUBLE_EQ(A.ValueByName(0, "supplierordered").GetAsFloat(), When);
  // The winner's record set holds the new value as stored, not as an unsaved edit.
  EXPECT_FALSE(A.HasPendingChanges());
  EXPECT_TRUE(IsEmptyDate(B.ValueByName(0, "supplierordered").GetAsFloat())); // the loser changed nothing
  // Other fields compare equal.
  EXPECT_EQ(UpdateFieldIfUnchanged(StockBookingsSchema, A.GetDBIDByRecNo(0), "stockstateid", astBooked, astUnBooked), 0);
  EXPECT_EQ(UpdateFieldIfUnchanged(StockBookingsSchema, A.GetDBIDByRecNo(0), "stockstateid", astReserved, astBooked), 1);
  EXPECT_TRUE(B.CheckForRefresh()); // the change stamp moved
  EXPECT_EQ(B.ValueByName(0, "stockstateid").GetAsInteger(), astBooked);
}
