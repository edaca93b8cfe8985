/*
 * Stores bills and their positions for the bill administration area and exposes them through the
 * IBillAdminPlugin interface. DeclareBillAdminSchemas defines the bill and position tables.
 * CreateBillFromOrder writes a bill row and then one position row per top-level order position
 * inside one transaction. GetBill, GetBillsOfOrder, BookPayment and DeliverBills each run their
 * own query against those tables, and each begins with CheckAvailable. One TBillAdminPlugin
 * instance, created on first use by GetPlugin, serves both direct callers and the plug-in
 * interface registered by CreateBillAdminHostPlugin.
 */
#include "areas/billadmin/BillAdminPlugin.h"

#include "areas/addresses/AddressesPlugin.h"
#include "areas/currencies/CurrenciesPlugin.h"
#include "areas/registrations/NumberCircles.h"
#include "areas/sales/SalesPlugin.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/plugin/ClassList.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/HostPlugins.h"
#include "core/schema/DBSchema.h"

namespace Zavora {

// The single-letter constants keep the field list short. Each one maps to the TFieldType used by
// the AddField calls below.
void DeclareBillAdminSchemas(TDBFieldSchema& ARegistry) {
  constexpr auto I = TFieldType::ftInteger, R = TFieldType::ftReference, F = TFieldType::ftFloat, C = TFieldType::ftCurrency,
                 D = TFieldType::ftDateTime, S = TFieldType::ftString;
  auto& B = ARegistry.AddSchema(BillsSchema);
  // A schema that already has "billnumber" was declared before. Returning here makes a second call
  // a no-op and keeps it from adding the fields twice.
  if (B.HasField("billnumber")) return;
  B.SetCaption("Rechnungen");
  B.AddField("billnumber", S).Caption("Rechnungsnummer");
  B.AddField("billdate", D).Caption("Rechnungsdatum");
  B.AddField("duedate", D).Caption("Fällig am");
  B.AddField("customerid", R).Reference(AddressesSchema, "companyname").Caption("Kunde");
  B.AddField("salesid", R).Reference(SalesSchema, "ordernumber").Caption("Auftrag");
  B.AddField("billfunctionid", R).Reference(SalesBillFunctionsSchema, "descr").Caption("Rechnungsfunktion");
  B.AddField("paymenttermid", R).Reference(PaymentTermsSchema, "descr").Caption("Zahlungsbedingung");
  B.AddField("title", S).Caption("Titel");
  B.AddField("currencyid", R).Default(-1).Reference(CurrenciesSchema, "code").Caption("Währung");
  B.AddField("totalnet", C).Caption("Netto");
  B.AddField("totaltax", C).Caption("Steuer");
  B.AddField("totalgross", C).Caption("Brutto");
  // The field is also declared with its former name "unpaid".
  B.AddField("amountunpayed", C).Caption("Offen").FormerName("unpaid");
  B.AddField("deliverydate", D).Caption("Versendet am");
  B.SetDisplayFields({"billnumber", "title"});
  B.SetDefaultOrder("billnumber");
  B.AddIndex({"salesid"});
  B.AddIndex({"customerid"});
  B.AddIndex({"amountunpayed"});

  // Positions point back to their bill through "billid". They are read in "posindex" order, which
  // is the order CreateBillFromOrder writes them in.
  auto& P = ARegistry.AddSchema(BillPositionsSchema);
  P.SetCaption("Rechnungspositionen");
  P.AddField("billid", R).Reference(BillsSchema, "billnumber").Caption("Rechnung");
  P.AddField("posindex", I).Caption("Reihenfolge");
  P.AddField("kind", I).Caption("Art");
  P.AddField("posnumber", S).Caption("Nummer");
  P.AddField("title", S).Caption("Bezeichnung");
  P.AddField("quantity", F).Caption("Menge");
  P.AddField("unit", S).Caption("Einheit");
  P.AddField("netprice", C).Caption("Einzelpreis netto");
  P.AddField("vatrate", F).Caption("Steuersatz");
  P.AddField("totalprice", C).Caption("Gesamtpreis netto");
  P.SetDisplayFields({"title"});
  P.SetDefaultOrder("billid, posindex");
  P.AddIndex({"billid"});
}

bool IBillAdminPlugin::SupportsIID(const std::string& AIID) const { return SameGUID(AIID, IID); }

TBillAdminPlugin::TBillAdminPlugin()
    : TCustomHostArea("billadmin", "Rechnungsverwaltung", {BillsSchema, BillPositionsSchema}),
      FBillNumbers(std::make_unique<TQXNumberCircleClient>(BillNumberCircle, "Rechnungen", BillsSchema, "billnumber", "RE-", 5)) {}

TBillAdminPlugin* TBillAdminPlugin::GetPlugin() {
  static TBillAdminPlugin Plugin;
  return &Plugin;
}

DBID TBillAdminPlugin::CreateBillFromOrder(const TSalesOrder& AOrder, const TBillFunctionInfo& AFunction, TDateTime ABillDate) {
  CheckAvailable();
  const DBID SalesID = AOrder.GetID();
  // An id below 1 means the order has no database row yet, so there is nothing for the bill's
  // "salesid" to reference.
  if (SalesID < 1) throw EHostAreaError("a bill needs a stored sales order");
  auto* Currencies = TCurrenciesPlugin::GetPlugin();
  const DBID Currency = AOrder.GetCurrencyID();
  const double Share = AFunction.Percentage / 100.0;
  auto Round = [&](double V) { return Currencies->RoundCurrency(V, Currency, false, true); };

  DB::TTransaction T(DB::HostConnection());
  TQXRecordSet B(BillsSchema);
  B.OpenEmpty();
  int Row = B.AddRecord();
  B.ValueByName(Row, "billdate").SetAsFloat(ABillDate);
  // DateOf drops the time of day, so the due date is the bill's date plus the order's "duedays"
  // header value in whole days.
  B.ValueByName(Row, "duedate").SetAsFloat(DateOf(ABillDate) + static_cast<double>(AOrder.GetHeaderValue("duedays").AsInteger()));
  B.ValueByName(Row, "customerid").SetRealValue(AOrder.GetHeaderValue("customerid").AsInteger());
  B.ValueByName(Row, "salesid").SetRealValue(SalesID);
  B.ValueByName(Row, "billfunctionid").SetRealValue(AFunction.ID);
  B.ValueByName(Row, "paymenttermid").SetRealValue(AOrder.GetHeaderValue("paymenttermid").AsInteger());
  B.ValueByName(Row, "title").SetAsString(AOrder.GetHeaderValue("title").AsString());
  B.ValueByName(Row, "currencyid").SetRealValue(Currency);
  // Net and tax are rounded separately, and gross is their sum. This keeps the stored gross equal
  // to net plus tax.
  const double Net = Round(AOrder.GetTotalNet() * Share), Tax = Round(AOrder.GetTotalTax() * Share);
  B.ValueByName(Row, "totalnet").SetAsFloat(Net);
  B.ValueByName(Row, "totaltax").SetAsFloat(Tax);
  B.ValueByName(Row, "totalgross").SetAsFloat(Net + Tax);
  B.ValueByName(Row, "amountunpayed").SetAsFloat(Net + Tax);
  B.Save();
  // The id can only be read after Save, and every position row below needs it.
  const DBID BillID = B.GetDBIDByRecNo(Row);

  // The bill charges the order's top-level positions; their itemisation stays with the order.
  TQXRecordSet P(BillPositionsSchema);
  P.OpenEmpty();
  const auto& List = AOrder.GetPositions();
  for (int I = 0; I < List.Count(); ++I) {
    const auto& Pos = List.Items(I);
    int R = P.AddRecord();
    P.ValueByName(R, "billid").SetRealValue(BillID);
    // The loop index becomes "posindex", so positions keep the order's sequence when GetBill reads
    // them back.
    P.ValueByName(R, "posindex").SetRealValue(I);
    P.ValueByName(R, "kind").SetRealValue(Pos.GetKind());
    P.ValueByName(R, "posnumber").SetAsString(Pos.GetNumber());
    P.ValueByName(R, "title").SetAsString(Pos.GetTitle());
    P.ValueByName(R, "quantity").SetAsFloat(Pos.GetQuantity());
    P.ValueByName(R, "unit").SetAsString(Pos.GetUnit());
    P.ValueByName(R, "netprice").SetAsFloat(Pos.GetNetPrice());
    P.ValueByName(R, "vatrate").SetAsFloat(Pos.GetVatRate());
    // Each position total is scaled and rounded on its own. The sum of the position totals can
    // therefore differ from "totalnet" by rounding cents.
    P.ValueByName(R, "totalprice").SetAsFloat(Round(Pos.GetTotal() * Share));
  }
  P.Save();
  // Commit comes only after both the bill and its positions are saved. A throw before this line
  // leaves it uncommitted.
  T.Commit();
  return BillID;
}

// AInfo is reset before anything else. On a false return the caller gets defaults, with ID -1 and
// no positions.
bool TBillAdminPlugin::GetBill(DBID ABillID, TBillInfo& AInfo) {
  AInfo = TBillInfo();
  CheckAvailable();
  TQXRecordSet B(BillsSchema);
  B.GetFilters().AddFilter("id", ABillID);
  B.Open();
  // An id below 1 is answered with false, just like an id that matches no row.
  if (ABillID < 1 || B.GetRecordCount() == 0) return false;
  AInfo.ID = ABillID;
  AInfo.BillNumber = B.ValueByName(0, "billnumber").GetAsString();
  AInfo.Title = B.ValueByName(0, "title").GetAsString();
  AInfo.BillDate = B.ValueByName(0, "billdate").GetAsFloat();
  AInfo.DueDate = B.ValueByName(0, "duedate").GetAsFloat();
  AInfo.CustomerID = B.ValueByName(0, "customerid").GetRealValue();
  AInfo.SalesID = B.ValueByName(0, "salesid").GetRealValue();
  AInfo.CurrencyID = B.ValueByName(0, "currencyid").GetRealValue();
  AInfo.TotalNet = B.ValueByName(0, "totalnet").GetAsFloat();
  AInfo.TotalTax = B.ValueByName(0, "totaltax").GetAsFloat();
  AInfo.TotalGross = B.ValueByName(0, "totalgross").GetAsFloat();
  AInfo.Unpaid = B.ValueByName(0, "amountunpayed").GetAsFloat();
  TQXRecordSet P(BillPositionsSchema);
  P.GetFilters().AddFilter("billid", ABillID);
  P.SetOrder("posindex");
  P.Open();
  for (int R = 0; R < P.GetRecordCount(); ++R)
    AInfo.Positions.push_back({static_cast<int>(P.ValueByName(R, "kind").GetRealValue()), P.ValueByName(R, "posnumber").GetAsString(),
                               P.ValueByName(R, "title").GetAsString(), P.ValueByName(R, "unit").GetAsString(),
                               P.ValueByName(R, "quantity").GetAsFloat(), P.ValueByName(R, "netprice").GetAsFloat(),
                               P.ValueByName(R, "vatrate").GetAsFloat(), P.ValueByName(R, "totalprice").GetAsFloat()});
  return true;
}

// The bill ids are returned sorted by id. An order with no bills gives an empty vector.
std::vector<DBID> TBillAdminPlugin::GetBillsOfOrder(DBID ASalesID) {
  CheckAvailable();
  TQXRecordSet B(BillsSchema);
  B.SetFieldNames({"id"});
  B.GetFilters().AddFilter("salesid", ASalesID);
  B.SetOrder("id");
  B.Open();
  std::vector<DBID> Ids;
  for (int R = 0; R < B.GetRecordCount(); ++R) Ids.push_back(B.GetDBIDByRecNo(R));
  return Ids;
}

void TBillAdminPlugin::BookPayment(DBID ABillID, double AAmount) {
  CheckAvailable();
  // A negative amount is rejected before any query is made.
  if (AAmount < 0) throw EHostAreaError("a payment cannot be negative");
  TQXRecordSet B(BillsSchema);
  B.SetFieldNames({"amountunpayed", "currencyid"});
  B.GetFilters().AddFilter("id", ABillID);
  B.Open();
  if (ABillID < 1 || B.GetRecordCount() == 0) throw EHostAreaError("the bill " + std::to_string(ABillID) + " does not exist");
  // The new remainder is clamped at 0 and then rounded in the bill's currency. For example, 357.00
  // unpaid minus a 100.00 payment leaves 257.00, while minus 400.00 leaves 0.
  double Left = B.ValueByName(0, "amountunpayed").GetAsFloat() - AAmount;
  Left = TCurrenciesPlugin::GetPlugin()->RoundCurrency(Left < 0 ? 0 : Left, B.ValueByName(0, "currencyid").GetRealValue(), false, true);
  B.ValueByName(0, "amountunpayed").SetAsFloat(Left);
  B.Save();
}

void TBillAdminPlugin::DeliverBills(const std::vector<DBID>& ABillIDs) {
  CheckAvailable();
  // An empty list returns at once, without opening a query.
  if (ABillIDs.empty()) return;
  TQXRecordSet B(BillsSchema);
  B.SetFieldNames({"deliverydate"});
  std::string Ids;
  // The ids are joined into comma text for the one-of filter. For example, {7, 12} becomes "7,12".
  for (DBID Id : ABillIDs) Ids += (Ids.empty() ? "" : ",") + std::to_string(Id);
  B.GetFilters().AddFilter("id", Ids, TFilterType::ftOneOf);
  B.Open();
  // Every requested id is checked before any row changes. One unknown id throws, and nothing is
  // saved for the others.
  for (DBID Id : ABillIDs)
    if (B.GetRecNoByDBID(Id) < 0) throw EHostAreaError("the bill " + std::to_string(Id) + " does not exist");
  // Now is read once, so every bill delivered in this call gets the same date. Bills that already
  // have a delivery date are left as they are.
  const TDateTime Now = TClock::Now();
  for (int R = 0; R < B.GetRecordCount(); ++R)
    if (IsEmptyDate(B.ValueByName(R, "deliverydate").GetAsFloat())) B.ValueByName(R, "deliverydate").SetAsFloat(Now);
  B.Save();
}

std::shared_ptr<IClientPlugin> CreateBillAdminHostPlugin() {
  // The static list outlives the plug-in object, which holds only its address.
  static TPluginClassList NoDataModules;
  auto P = std::make_shared<TClientPluginBase>(BillAdminPluginID, 0, &NoDataModules, false);
  // The area lives as long as the program: the interface owns nothing.
  P->RegisterInterface(IBillAdminPlugin::IID, std::shared_ptr<IZAVInterface>(std::shared_ptr<void>(), static_cast<IBillAdminPlugin*>(TBillAdminPlugin::GetPlugin())));
  return P;
}

} // namespace Zavora

namespace Zavora {
namespace {
// Programs add the bill administration to their loader with the modules.
const THostPluginRegistrar GBillAdminRegistrar(BillAdminPluginID, CreateBillAdminHostPlugin);
} // namespace
} // namespace Zavora
