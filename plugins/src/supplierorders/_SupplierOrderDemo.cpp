/*
 * Builds the supplier order demo data: two supplier addresses, supplier data on every existing buy
 * price, five hand-entered positions covering the states from new to delivered, and orders for the
 * requested positions, which are then sent and partly confirmed. The work goes through the data
 * module's own functions (CreateOrderForOrderArticles, SetOrderStateIsOrdered,
 * DoOrderArticlesFieldChanged, UpdateSupplierOrderDates), so order dates and reports to article
 * sources follow the same rules as in use. The texts are registered under a catalogue name, so the
 * caption and the summary line follow the output language.
 */
#include "_SupplierOrderDemo.h"

#include "_SupplierOrderSchemas.h"
#include "_dmZAVSupplierOrderMain.h"
#include "addresses/AddressesPlugin.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLangCatalog.h"
#include "currencies/CurrenciesPlugin.h"
#include "demo/DemoData.h"
#include "stock/ArticleStock.h"

#include <algorithm>
#include <ostream>

namespace Zavora {

namespace {
// Each entry lists its German, English, French and Italian text, in that order.
const std::initializer_list<TZAVLangEntry> GDemoTextList = {
    {"IDS_DemoCaption", {"Lieferantenbestellungen", "Supplier orders", "Commandes fournisseurs", "Ordini ai fornitori"}},
    {"IDS_DemoSummary",
     {"%d Positionen von Hand, %d angeforderte Positionen in Bestellungen übernommen", "%d positions by hand, %d requested positions put on orders",
      "%d positions saisies à la main, %d positions demandées reprises dans des commandes",
      "%d posizioni inserite a mano, %d posizioni richieste riportate negli ordini"}},
};
const TZAVLang GDemoTexts(GDemoTextList);
const TZAVLangTableRegistration GDemoTextsListed("supplierorders/SupplierOrderDemo", GDemoTextList);
} // namespace

std::string SupplierOrderDemoCaption() { return GDemoTexts.GetText("IDS_DemoCaption"); }

namespace {
// Inserts one record into the named table and returns its id, so the value lists below stay short.
DBID Add(const char* ASchema, std::vector<std::pair<std::string, TVariant>> AValues) { return InsertRecord(ASchema, AValues); }
} // namespace

void CreateSupplierOrderDemoData(TdmZAVSupplierOrderMain& ADM, TDemoContext& AContext) {
  const DBID Suppliers[] = {Add(AddressesSchema, {{"name", "Stahlhandel Nord GmbH"}}), Add(AddressesSchema, {{"name", "Schrauben Meier AG"}})};
  // Every buy price gets one of the two suppliers, so positions find theirs.
  TQXRecordSet Prices(BuyPricesSchema);
  Prices.SetFieldNames({"supplierid", "supplierarticleno", "deliverydays"});
  Prices.GetSelectFieldOptions("supplierid").NoLookupValues = true;
  Prices.SetOrder("id");
  Prices.Open();
  // Even rows get the first supplier and 2.5 delivery days, odd rows the second and 5 days; row 3,
  // for example, gets supplier article number L-1003.
  for (int R = 0; R < Prices.GetRecordCount(); ++R) {
    Prices.ValueByName(R, "supplierid").SetRealValue(Suppliers[R % 2]);
    Prices.ValueByName(R, "supplierarticleno").SetAsString("L-" + std::to_string(1000 + R));
    Prices.ValueByName(R, "deliverydays").SetAsFloat(R % 2 ? 5.0 : 2.5);
  }
  Prices.Save();

  // Positions entered by hand, one per state, each on an order of its own supplier.
  const TDateTime Today = AContext.GetToday();
  struct TDemoPosition {
    const char* No;
    const char* Name;
    double Amount;
    TDateTime Ordered, Confirmed, Shipped;
  };
  // The dates decide each position's state: not ordered, ordered and unconfirmed, confirmed for a
  // later day, delivered, or confirmed for a day already past without delivery.
  const TDemoPosition Hand[] = {
      {"B-100", "Schutzhandschuhe", 20, MinDateTime, MinDateTime, MinDateTime},
      {"B-101", "Schleifscheiben", 50, Today - 10, MinDateTime, MinDateTime},
      {"B-102", "Schweissdraht", 12, Today - 8, Today + 3, MinDateTime},
      {"B-103", "Trennscheiben", 40, Today - 20, Today - 12, Today - 11},
      {"B-104", "Kühlschmierstoff", 4, Today - 15, Today - 2, MinDateTime},
  };
  // In the company's own currency, as the requested ones.
  const DBID Local = TCurrenciesPlugin::GetPlugin() ? TCurrenciesPlugin::GetPlugin()->GetLocalCurrencyDBID() : 0;
  // Zero when no currencies plug-in is loaded or when it gives no local currency id above zero.
  const DBID Currency = Local > 0 ? Local : 0;
  int I = 0;
  for (const auto& P : Hand) {
    const DBID Supplier = Suppliers[I++ % 2];
    DBID Order = 0;
    // Only a position with an order date above zero gets an order of its own; the others keep
    // supplierorderid 0, the unassigned value.
    if (P.Ordered > 0)
      Order = Add(SupplierOrdersSchema,
                  {{"orderno", "LB-" + std::to_string(100 + I)}, {"supplierid", Supplier}, {"currencyid", Currency}, {"supplierordered", P.Ordered}});
    // Prices scale with the amount: 50 pieces of B-101 give 100 excl. and 119 incl.; the expected
    // ship date is the order date plus the 5 delivery days set here.
    Add(OrderArticlesSchema, {{"supplierorderid", Order},
                              {"articleno", P.No},
                              {"articlename", P.Name},
                              {"orderamount", P.Amount},
                              {"supplierid", Supplier},
                              {"currencyid", Currency},
                              {"supplierexpectedshipdays", 5.0},
                              {"buypriceexcl", 2.0 * P.Amount},
                              {"buypriceincl", 2.38 * P.Amount},
                              {"supplierordered", P.Ordered},
                              {"supplierconfirmedshipdate", P.Confirmed},
                              {"suppliershipdate", P.Shipped},
                              {"supplierexpectedshipdate", P.Ordered > 0 ? P.Ordered + 5 : MinDateTime}});
    // The new order's dates are rebuilt from its single position.
    if (Order > 0) ADM.UpdateSupplierOrderDates(Order, nullptr);
  }

  // What production jobs requested goes on the open order of each supplier.
  TQXRecordSet Open(OrderArticlesSchema);
  // Selects positions on no order (0, or -1 after a detach) that carry an article source, that is,
  // positions requested by other modules.
  Open.GetFilters().AddFilter("supplierorderid", 0, TFilterType::ftLessEqual);
  Open.GetFilters().AddFilter("articlesourceident", "", TFilterType::ftNotEqual);
  Open.Open();
  int Count = 0;
  // false: every loaded row is processed, not a selection; Count receives the number of positions
  // that were actually put on an order.
  ADM.CreateOrderForOrderArticles(Open, Count, false);
  // Sent, and the first of them confirmed by its supplier: the job's material shows it.
  std::vector<DBID> Sent;
  // Collects each order id once, in the order of first appearance, from the ids
  // CreateOrderForOrderArticles wrote into the rows.
  for (int R = 0; R < Open.GetRecordCount(); ++R) {
    const DBID Order = Open.ValueByName(R, "supplierorderid", true).GetRealValue();
    if (Order > 0 && std::find(Sent.begin(), Sent.end(), Order) == Sent.end()) Sent.push_back(Order);
  }
  ADM.SetOrderStateIsOrdered(Sent);
  if (!Sent.empty()) {
    TQXRecordSet First(OrderArticlesSchema);
    First.GetSelectFieldOptions("supplierorderid").NoLookupValues = true;
    First.GetFilters().AddFilter("supplierorderid", Sent.front());
    First.Open();
    // Each confirmed date set below runs the same change rule as a grid edit: the row is stored,
    // the order's dates are rebuilt and the article source is told.
    First.OnFieldChanged = [&ADM](TQXCustomRecordSet* S, int Row, int F) { ADM.DoOrderArticlesFieldChanged(*S, Row, F, true, nullptr); };
    for (int R = 0; R < First.GetRecordCount(); ++R) First.ValueByName(R, "supplierconfirmedshipdate").SetAsFloat(Today + 7);
  }
  AContext.Log() << "  " << GDemoTexts.Format("IDS_DemoSummary", {std::to_string(I), std::to_string(Count)}) << "\n";
}

} // namespace Zavora
