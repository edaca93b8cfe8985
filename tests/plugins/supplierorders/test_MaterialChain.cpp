/*
 * Runs the manufacturing fixture together with the supplier orders module to follow material
 * shortages into order positions. A started job short of stock yields one position for the
 * shortfall, which is put on an order, and the job's material row then tracks ordered, confirmed
 * and shipped states. Another test books and unbooks a reservation directly through the stock
 * area, and the demo test checks that the demo data covers every order state. MaterialState and
 * MaterialDate read the material row only after pending stock notifications have finished.
 */
#include "ManufacturingFixture.h"

#include "_SupplierOrderSchemas.h"
#include "_dmZAVSupplierOrderMain.h"
#include "demo/DemoData.h"

#include <algorithm>
#include <sstream>

using namespace Zavora;

namespace {
// Manufacturing and supplier orders loaded together, as in the client.
class MaterialChainTest : public Test::TManufacturingTest {
protected:
  int MaterialState(DBID AJob) {
    TArticleStockNotify::WaitIdle(std::chrono::seconds(30));
    auto M = Rows("manufacturing_productionjobmaterial", "productionjobid", AJob);
    // -1 when the job has no material row; otherwise the state of the first row.
    return M->GetRecordCount() ? static_cast<int>(M->ValueByName(0, "supplierorderstateid").GetAsInteger()) : -1;
  }
  TDateTime MaterialDate(DBID AJob, const char* AField) {
    TArticleStockNotify::WaitIdle(std::chrono::seconds(30));
    return Rows("manufacturing_productionjobmaterial", "productionjobid", AJob)->ValueByName(0, AField).GetAsFloat();
  }
};
ZAV_DB_TEST_SUITE(MaterialChainTest);

// Reference fields are read as ids, so they compare with DBIDs.
std::unique_ptr<TQXRecordSet> OrderPositions() {
  auto RS = std::make_unique<TQXRecordSet>(OrderArticlesSchema);
  for (const char* F : {"supplierorderid", "supplierid", "currencyid", "taxrateid", "stockplaceid"}) RS->GetSelectFieldOptions(F).NoLookupValues = true;
  RS->SetOrder("id");
  RS->Open();
  return RS;
}
} // namespace

// A job reserving material the stock lacks: a position for the shortfall, an order for the
// article's supplier, and the job's material follows ordered, confirmed and delivered.
TEST_P(MaterialChainTest, ShortMaterialIsOrderedAndTheJobSeesEachStep) {
  auto* SO = dmZAVSupplierOrderMain();
  ASSERT_NE(SO, nullptr);
  const DBID Supplier = Add(AddressesSchema, {{"name", "Stahlhandel"}});
  // 30 in stock, a supplier with two days delivery time.
  DBID Tube = Add(ArticlesSchema, {{"articlenr", "R-1"}, {"title", "Rohr"}, {"vatrateid", Vat}, {"stockkept", true}});
  Add(BuyPricesSchema, {{"articleid", Tube},
                        {"buypricetypeid", PriceType},
                        {"currencyid", Eur},
                        {"pricebuy", 2.0},
                        {"supplierid", Supplier},
                        {"supplierarticleno", "ST-R1"},
                        {"deliverydays", 2.0}});
  Add(StockInventorySchema, {{"articleid", Tube}, {"stockplaceid", Place}, {"amount", 30.0}});
  // One entry needing 50 tubes, reserved when the job starts; the job of amount 1 needs more than
  // the 30 in stock.
  DBID J = NewJob(Plan({{0, 0, 0, 0, {{Tube, 50, mshReserveOnJobStart}}}}), 1);
  auto Job = Load(J);
  Job->StartJob(Anna);
  auto M = Rows("manufacturing_productionjobmaterial", "productionjobid", J);
  ASSERT_EQ(M->GetRecordCount(), 1);
  const double Needed = M->ValueByName(0, "amount").GetAsFloat();
  ASSERT_GT(Needed, 30.0);
  EXPECT_EQ(MaterialState(J), ssosOrderPending) << "needed";

  auto P = OrderPositions();
  ASSERT_EQ(P->GetRecordCount(), 1);
  // Only the shortfall is ordered: for example, 50 needed with 30 on hand orders 20.
  EXPECT_DOUBLE_EQ(P->ValueByName(0, "orderamount").GetAsFloat(), Needed - 30.0);
  // The position points back at the material row: its itemident is the material's globalrecuid.
  EXPECT_EQ(P->ValueByName(0, "itemident").GetAsString(), M->ValueByName(0, "globalrecuid").GetAsString());
  EXPECT_EQ(P->ValueByName(0, "articlesourceident").GetAsString(), StandardArticleSourceIdent);
  EXPECT_EQ(P->ValueByName(0, "articleno").GetAsString(), "R-1");

  int Count = 0;
  // Creating the order fills the supplier, its article number and the price from the buy price:
  // 2.0 per unit, so 20 units give 40.0.
  SO->CreateOrderForOrderArticles(*P, Count, false);
  EXPECT_EQ(Count, 1);
  P = OrderPositions();
  EXPECT_EQ(P->ValueByName(0, "supplierid", true).GetRealValue(), Supplier);
  EXPECT_EQ(P->ValueByName(0, "supplierarticleno").GetAsString(), "ST-R1");
  EXPECT_DOUBLE_EQ(P->ValueByName(0, "buypriceexcl").GetAsFloat(), 2.0 * (Needed - 30.0));

  const TDateTime Day = EncodeDate(2026, 4, 1) + 0.5;
  SetNow(Day);
  // With the clock pinned, marking the order as ordered gives the material its ordered state and
  // exactly that date.
  SO->SetOrderStateIsOrdered({P->ValueByName(0, "supplierorderid", true).GetRealValue()});
  EXPECT_EQ(MaterialState(J), ssosOrdered);
  EXPECT_DOUBLE_EQ(MaterialDate(J, "supplierordered"), Day);

  P = OrderPositions();
  // The change handler stores each date edit and passes it on, so the material follows first the
  // confirmed ship date, then the ship date.
  P->OnFieldChanged = [SO](TQXCustomRecordSet* S, int R, int F) { SO->DoOrderArticlesFieldChanged(*S, R, F, true, nullptr); };
  P->ValueByName(0, "supplierconfirmedshipdate").SetAsFloat(Day + 5);
  EXPECT_EQ(MaterialState(J), ssosShipDateConfirmed);
  EXPECT_DOUBLE_EQ(MaterialDate(J, "supplierconfirmedshipdate"), Day + 5);
  P->ValueByName(0, "suppliershipdate").SetAsFloat(Day + 6);
  EXPECT_EQ(MaterialState(J), ssosShiped) << "delivered";

  // Enough in stock: no position.
  DBID J2 = NewJob(Plan({{0, 0, 0, 0, {{Steel, 1, mshReserveOnJobStart}}}}), 1);
  Load(J2)->StartJob(Anna);
  EXPECT_EQ(OrderPositions()->GetRecordCount(), 1);
}

TEST_P(MaterialChainTest, ReleasedMaterialWithdrawsItsPosition) {
  DBID Tube = Add(ArticlesSchema, {{"articlenr", "R-2"}, {"title", "Rohr"}, {"vatrateid", Vat}, {"stockkept", true}});
  // Reserving 4 tubes with none in stock creates a position for the item; unbooking with amount 0
  // withdraws it.
  auto Storage = TArticleStockArea::GetPlugin()->GetStorage("DOC-9", ManufacturingStockNotifierIdent);
  ASSERT_TRUE(TArticleStockArea::GetPlugin()->Book(Storage, "ITEM-9", UID(ArticlesSchema, Tube), -1, 4, astReserved, -1));
  EXPECT_EQ(OrderPositions()->GetRecordCount(), 1);
  ASSERT_TRUE(TArticleStockArea::GetPlugin()->Book(Storage, "ITEM-9", "", -1, 0, astUnBooked, -1));
  EXPECT_EQ(OrderPositions()->GetRecordCount(), 0);
}

namespace {
class SupplierOrderDemoTest : public Test::TManufacturingTest {
protected:
  // The base fixture's stock fill is switched off before SetUp, leaving stock to the demo data.
  SupplierOrderDemoTest() { FillStock = false; }
};
ZAV_DB_TEST_SUITE(SupplierOrderDemoTest);
} // namespace

// The demo company: orders in every state, and a job short of wood whose material shows
// the ship date its supplier confirmed.
TEST_P(SupplierOrderDemoTest, DemoHasOrdersInEveryStateAndAJobWaitingForConfirmedMaterial) {
  std::ostringstream Log;
  auto Summary = CreateDemoData(Log);
  EXPECT_NE(std::find(Summary.Procedures.begin(), Summary.Procedures.end(), "supplierorders"), Summary.Procedures.end()) << Log.str();
  TArticleStockNotify::WaitIdle(std::chrono::seconds(30));
  auto P = OrderPositions();
  int New = 0, Waiting = 0, Confirmed = 0, Delivered = 0, Requested = 0;
  for (int R = 0; R < P->GetRecordCount(); ++R) {
    // Each position counts in one state by its latest date: no order date is new, ordered without
    // confirmation is waiting, confirmed without shipping is confirmed, and shipped is delivered.
    const bool O = !IsEmptyDate(P->ValueByName(R, "supplierordered").GetAsFloat()), C = !IsEmptyDate(P->ValueByName(R, "supplierconfirmedshipdate").GetAsFloat()),
               S = !IsEmptyDate(P->ValueByName(R, "suppliershipdate").GetAsFloat());
    New += !O;
    Waiting += O && !C;
    Confirmed += C && !S;
    Delivered += S;
    // A non-empty articlesourceident marks a position that an article source requested.
    if (!P->ValueByName(R, "articlesourceident").GetAsString().empty()) {
      ++Requested;
      EXPECT_GE(P->ValueByName(R, "supplierorderid", true).GetRealValue(), 1) << "a requested position is on its supplier's order";
    }
  }
  EXPECT_GE(New, 1);
  EXPECT_GE(Waiting, 1);
  EXPECT_GE(Confirmed, 1);
  EXPECT_GE(Delivered, 1);
  ASSERT_GE(Requested, 1) << Log.str();
  TQXRecordSet M("manufacturing_productionjobmaterial");
  M.GetFilters().AddFilter("supplierorderstateid", static_cast<int>(ssosShipDateConfirmed));
  M.Open();
  ASSERT_GE(M.GetRecordCount(), 1);
  EXPECT_FALSE(IsEmptyDate(M.ValueByName(0, "supplierconfirmedshipdate").GetAsFloat()));
}
