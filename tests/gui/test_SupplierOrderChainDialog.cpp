// The material chain through the order dialog: a ship date confirmed there reaches the
// material of the production job that asked for it.
#include "ManufacturingFixture.h"
#include "WhenShown.h"

#include "_SupplierOrderSchemas.h"
#include "_dmZAVSupplierOrderMain.h"
#include "_frmZAVSupplierOrderConfirmShipDate.h"
#include "gui/ClientPluginGUI.h"

#include <QApplication>
#include <QDateEdit>

using namespace Zavora;

namespace {
class MaterialChainDialogTest : public Zavora::Test::TManufacturingTest {};
ZAV_DB_TEST_SUITE(MaterialChainDialogTest);

TEST_P(MaterialChainDialogTest, ShipDateConfirmedInTheOrderDialogReachesTheJobsMaterial) {
  // The supplier order data module must already be loaded by the fixture.
  auto* SO = dmZAVSupplierOrderMain();
  ASSERT_NE(SO, nullptr);
  const DBID Supplier = Add(AddressesSchema, {{"name", "Stahlhandel"}});
  const DBID Tube = Add(ArticlesSchema, {{"articlenr", "R-1"}, {"title", "Rohr"}, {"vatrateid", Vat}, {"stockkept", true}});
  Add(BuyPricesSchema, {{"articleid", Tube}, {"buypricetypeid", PriceType}, {"currencyid", Eur}, {"pricebuy", 2.0}, {"supplierid", Supplier},
                        {"supplierarticleno", "ST-R1"}, {"deliverydays", 2.0}});
  // The job's only material is 5 tubes, reserved on job start. Starting it creates the one open
  // order position checked below.
  const DBID J = NewJob(Plan({{0, 0, 0, 0, {{Tube, 5, mshReserveOnJobStart}}}}), 1);
  Load(J)->StartJob(Anna);

  TQXRecordSet Open(OrderArticlesSchema);
  Open.SetOrder("id");
  Open.Open();
  ASSERT_EQ(Open.GetRecordCount(), 1);
  int Count = 0;
  // Putting the position on an order fills its supplierorderid, which is read back next.
  SO->CreateOrderForOrderArticles(Open, Count, false);
  const DBID Order = Open.ValueByName(0, "supplierorderid", true).GetRealValue();
  ASSERT_GT(Order, 0);
  const TDateTime Day = EncodeDate(2026, 4, 1) + 0.5;
  SetNow(Day);
  SO->SetOrderStateIsOrdered({Order});
  // Waits up to 30 s for the stock notifications to finish, then reads the supplier order state of
  // the job's first material row.
  auto State = [&] {
    TArticleStockNotify::WaitIdle(std::chrono::seconds(30));
    return Rows("manufacturing_productionjobmaterial", "productionjobid", J)->ValueByName(0, "supplierorderstateid").GetAsInteger();
  };
  EXPECT_EQ(State(), ssosOrdered);

  // The order form's record sets, the order active.
  TQXRecordSet Orders(SupplierOrdersSchema);
  Orders.Open();
  Orders.SetActiveRecNo(Orders.GetRecNoByDBID(Order));
  TQXRecordSet Positions(OrderArticlesSchema);
  Positions.GetFilters().AddFilter("supplierorderid", Order);
  Positions.Open();
  // Position field changes go through the data module together with the orders record set, as the
  // order form passes them on, so the order row follows its positions.
  Positions.OnFieldChanged = [SO, &Orders](TQXCustomRecordSet* S, int R, int F) { SO->DoOrderArticlesFieldChanged(*S, R, F, true, &Orders); };

  // The client's plug-in object that creates the dialog (its data modules are loaded already).
  auto FormsPlugin = std::make_shared<TClientPluginBaseGUI>("{BA23226D-4FE1-438A-AD04-869B8A9DECB5}", 0, GetDataModuleClassList(), GetFormClassList(), false);
  Loader->AddHostPlugin(FormsPlugin);
  auto& Forms = *FormsPlugin;
  const QDate Confirmed(2026, 4, 9);
  // Runs once the dialog is shown: it sets 9 April and triggers button 2, which saves and ends the
  // dialog with result 1.
  Zavora::Test::WhenShown<TfrmZAVSupplierOrderConfirmShipDate>([&](TfrmZAVSupplierOrderConfirmShipDate& D) {
    D.edtOrderDate->setDate(Confirmed);
    D.dxBarLargeButton2->trigger();
  });
  int Result = 0;
  {
    TPluginDialog<TfrmZAVSupplierOrderConfirmShipDate> D(Forms, "TfrmZAVSupplierOrderConfirmShipDate", nullptr);
    D->SetSupplierOrdersRS(&Orders);
    D->SetSupplierOrderArticlesRS(&Positions);
    Result = D->Execute();
  }
  EXPECT_EQ(Result, 1);
  TArticleStockNotify::WaitIdle(std::chrono::seconds(30));
  auto M = Rows("manufacturing_productionjobmaterial", "productionjobid", J);
  ASSERT_EQ(M->GetRecordCount(), 1);
  EXPECT_EQ(M->ValueByName(0, "supplierorderstateid").GetAsInteger(), ssosShipDateConfirmed);
  // Only the date part of 9 April is stored.
  EXPECT_DOUBLE_EQ(M->ValueByName(0, "supplierconfirmedshipdate").GetAsFloat(), EncodeDate(2026, 4, 9));

  // The delivery booked in the other order dialog: the material shows it delivered.
  Zavora::Test::WhenShown<TfrmZAVSupplierOrderDeliveryProcessing>([&](TfrmZAVSupplierOrderDeliveryProcessing& D) {
    D.edtOrderDate->setDate(QDate(2026, 4, 8));
    D.dxBarLargeButton2->trigger();
  });
  {
    TPluginDialog<TfrmZAVSupplierOrderDeliveryProcessing> D(Forms, "TfrmZAVSupplierOrderDeliveryProcessing", nullptr);
    D->SetSupplierOrdersRS(&Orders);
    D->SetSupplierOrderArticlesRS(&Positions);
    EXPECT_EQ(D->Execute(), 1);
  }
  EXPECT_EQ(State(), ssosShiped);
}
} // namespace
