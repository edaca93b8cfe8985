#include "SupplierOrderFixture.h"

#include "core/data/ClientSQL.h"
#include "registrations/GlobalSearch.h"

#include <set>

using namespace Zavora;

namespace {
class SupplierOrderProcessingTest : public Test::TSupplierOrderTest {};
ZAV_DB_TEST_SUITE(SupplierOrderProcessingTest);

double Amount(TQXRecordSet& RS, int R) { return RS.ValueByName(R, "orderamount").GetAsFloat(); }
} // namespace

// Requests find their position by item or, without item, the open collective position
// of the article; amounts and dates follow the rules of each kind.
TEST_P(SupplierOrderProcessingTest, RequestsFindOrMakeTheirPosition) {
  struct TCase {
    const char* Name;
    double First, Second;
    bool Item;
    double Expected;
    bool DatesCleared;
  };
  const TCase Cases[] = {
      {"collective grows", 8, 10, false, 10, true},
      {"collective does not shrink", 10, 5, false, 10, false},
      {"item changes", 10, 5, true, 5, true},
      {"item unchanged", 10, 10, true, 10, false},
  };
  int N = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Art = "X-" + std::to_string(N), Item = C.Item ? "I-" + std::to_string(N) : "";
    ++N;
    Request(Art, C.First, Item);
    // Dates of the supplier (a collective position is found only while it has none but
    // the expected one): a changed amount makes them stale.
    TClientSQL U(OrderArticlesSchema);
    if (C.Item) {
      U.GetFields().AddField("supplierordered", 46000.0);
      U.GetFields().AddField("supplierconfirmedshipdate", 46003.0);
    }
    U.GetFields().AddField("supplierexpectedshipdate", 46002.0);
    U.GetFilters().AddFilter("articleuid", Art);
    U.ExecuteSQL();
    Request(Art, C.Second, Item);
    TQXRecordSet RS(OrderArticlesSchema);
    RS.GetFilters().AddFilter("articleuid", Art);
    RS.Open();
    ASSERT_EQ(RS.GetRecordCount(), 1);
    EXPECT_EQ(Amount(RS, 0), C.Expected);
    EXPECT_EQ(IsEmptyDate(RS.ValueByName(0, "supplierconfirmedshipdate").GetAsFloat()), !C.Item || C.DatesCleared);
    // The expected date goes with the other dates, or the position would be new and overdue at once.
    EXPECT_EQ(IsEmptyDate(RS.ValueByName(0, "supplierexpectedshipdate").GetAsFloat()), C.DatesCleared);
    EXPECT_EQ(RS.ValueByName(0, "itemident").GetAsString(), Item);
    EXPECT_EQ(RS.ValueByName(0, "articlesourceident").GetAsString(), Zavora::Test::FakeSourceIdent);
  }
}

TEST_P(SupplierOrderProcessingTest, ACollectiveRequestNeverTakesAnItemsPosition) {
  Request("A-7", 3, "ITEM-1");
  Request("A-7", 5);
  auto P = Positions();
  ASSERT_EQ(P->GetRecordCount(), 2);
  EXPECT_EQ(P->ValueByName(0, "itemident").GetAsString(), "ITEM-1");
  EXPECT_EQ(Amount(*P, 0), 3);
  EXPECT_EQ(P->ValueByName(1, "itemident").GetAsString(), "");
  EXPECT_EQ(Amount(*P, 1), 5);
}

TEST_P(SupplierOrderProcessingTest, NewPositionsTakeGivenDatesFieldValuesAndWithdrawalsSendNoNotice) {
  TNamedVariantList Values;
  Values.Add("supplierid", "7x");          // a reference that is no number: 0
  Values.Add("supplierarticleno", "SA-1"); // written as given
  Values.Add("stockplaceid", 99);          // never taken from the values
  Values.Add("nosuchfield", 1);            // ignored
  Request("A-7", 4, "ITEM-1", &Values, EncodeDate(2026, 3, 1) + 8.0 / 24);
  auto P = Positions();
  ASSERT_EQ(P->GetRecordCount(), 1);
  EXPECT_EQ(P->ValueByName(0, "supplierid", true).GetRealValue(), 0);
  EXPECT_EQ(P->ValueByName(0, "supplierarticleno").GetAsString(), "SA-1");
  EXPECT_EQ(P->ValueByName(0, "stockplaceid", true).GetRealValue(), 0);
  EXPECT_EQ(P->ValueByName(0, "supplierorderid", true).GetRealValue(), 0);
  EXPECT_DOUBLE_EQ(P->ValueByName(0, "supplierordered").GetAsFloat(), EncodeDate(2026, 3, 1) + 8.0 / 24);
  EXPECT_TRUE(IsEmptyDate(P->ValueByName(0, "supplierconfirmedshipdate").GetAsFloat()));
  // Amount 0 withdraws the item; its requester asked for it and hears no deletion notice.
  Request("A-7", 0, "ITEM-1");
  EXPECT_EQ(Positions()->GetRecordCount(), 0);
  EXPECT_TRUE(Source->Deleted.empty());
  // Withdrawing what does not exist adds nothing.
  Request("A-7", 0, "ITEM-2");
  EXPECT_EQ(Positions()->GetRecordCount(), 0);
}

TEST_P(SupplierOrderProcessingTest, BadRequestsAreRefusedAndStoreNothing) {
  EXPECT_THROW(DM->RequestOrderPosition(Zavora::Test::FakeSourceIdent, "", "", "", 1, "", "", -1, -1, nullptr, MinDateTime, MinDateTime, MinDateTime),
               EZAVException);
  EXPECT_THROW(Request("A-7", -2, "ITEM-1"), EZAVException);
  EXPECT_THROW(Request("A-7", 2, "ITEM-1", nullptr, MinDateTime, "{00000000-0000-4000-8000-000000000000}"), EZAVException);
  EXPECT_EQ(Positions()->GetRecordCount(), 0);
}

// Two positions of supplier 7 and one of supplier 9 make two orders; positions already on
// an order and positions without supplier stay where they are.
TEST_P(SupplierOrderProcessingTest, PositionsGoOnOneOpenOrderPerSupplierAndCurrency) {
  Request("A-7", 1, "I1");
  Request("B-7", 2, "I2");
  Request("C-9", 3, "I3");
  Request("NOSUP", 4, "I4");
  Request("A-7", 5, "I5", nullptr, MinDateTime, Zavora::Test::MuteSourceIdent); // a source without supplier queries
  int Count = -1;
  auto P = Positions();
  DM->CreateOrderForOrderArticles(*P, Count, true);
  EXPECT_EQ(Count, 3);
  auto O = Orders();
  ASSERT_EQ(O->GetRecordCount(), 2);
  P = Positions();
  const DBID O7 = P->ValueByName(0, "supplierorderid", true).GetRealValue();
  EXPECT_GE(O7, 1);
  EXPECT_EQ(P->ValueByName(1, "supplierorderid", true).GetRealValue(), O7);
  EXPECT_NE(P->ValueByName(2, "supplierorderid", true).GetRealValue(), O7);
  EXPECT_EQ(P->ValueByName(3, "supplierorderid", true).GetRealValue(), 0);
  EXPECT_EQ(P->ValueByName(4, "supplierorderid", true).GetRealValue(), 0);
  EXPECT_EQ(P->ValueByName(0, "supplierid", true).GetRealValue(), Sup7);
  EXPECT_EQ(P->ValueByName(0, "supplierarticleno").GetAsString(), "S-A-7");
  EXPECT_DOUBLE_EQ(P->ValueByName(1, "buypriceexcl").GetAsFloat(), 20.0);
  EXPECT_EQ(O->ValueByName(0, "currencyid", true).GetRealValue(), Eur);
  // Again: nothing left to put on an order.
  DM->CreateOrderForOrderArticles(*P, Count, true);
  EXPECT_EQ(Count, 0);
  // A position of supplier 7 in another currency gets an order of its own.
  Supplier("D-7", Sup7, 1, Chf);
  Request("D-7", 1, "I6");
  P = Positions();
  DM->CreateOrderForOrderArticles(*P, Count, false);
  EXPECT_EQ(Count, 1);
  EXPECT_EQ(Orders()->GetRecordCount(), 3);
}

TEST_P(SupplierOrderProcessingTest, AnOnlySelectedRowCountsAsNoSelection) {
  Request("A-7", 1, "I1");
  Request("C-9", 1, "I2");
  Request("B-7", 1, "I3");
  auto P = Positions();
  int Count = 0;
  P->SetRecordSelected(0, true);
  DM->CreateOrderForOrderArticles(*P, Count, true);
  EXPECT_EQ(Count, 3);
  Request("A-7", 1, "I4");
  Request("C-9", 1, "I5");
  Request("B-7", 1, "I6");
  P = Positions();
  P->SetRecordSelected(3, true);
  P->SetRecordSelected(4, true);
  DM->CreateOrderForOrderArticles(*P, Count, true);
  EXPECT_EQ(Count, 2);
}

// Ordered on 1 March 08:00 with 2.5 days delivery time: expected on 3 March 20:00. A date
// change stores the position, refreshes its order's dates and tells the requester, after storing.
TEST_P(SupplierOrderProcessingTest, DateChangesComputeStoreSummariseAndReport) {
  Request("A-7", 2, "I1");
  Request("A-7", 3, "I2");
  auto P = Positions();
  int Count = 0;
  DM->CreateOrderForOrderArticles(*P, Count, false);
  P = Positions();
  P->OnFieldChanged = [this](TQXCustomRecordSet* S, int R, int F) { DM->DoOrderArticlesFieldChanged(*S, R, F, true, nullptr); };
  Source->OnReport = [](const TArticleItemReport& R) {
    // The requester reads what was stored.
    TQXRecordSet Check(OrderArticlesSchema);
    Check.GetFilters().AddFilter("globalrecuid", R.ItemUID);
    Check.Open();
    ASSERT_EQ(Check.GetRecordCount(), 1);
    EXPECT_DOUBLE_EQ(Check.ValueByName(0, "supplierordered").GetAsFloat(), R.StartDate);
  };
  const TDateTime March1 = EncodeDate(2026, 3, 1) + 8.0 / 24;
  P->ValueByName(0, "supplierordered").SetAsFloat(March1);
  EXPECT_NEAR(P->ValueByName(0, "supplierexpectedshipdate").GetAsFloat(), EncodeDate(2026, 3, 3) + 20.0 / 24, 1e-9);
  EXPECT_FALSE(P->HasPendingChanges());
  ASSERT_EQ(Source->Reports.size(), 1u);
  EXPECT_EQ(Source->Reports[0].ItemIdent, "I1");
  EXPECT_EQ(Source->Reports[0].SourceIdent, "DOC-1");
  EXPECT_DOUBLE_EQ(Source->Reports[0].PriceExcl, 20.0);
  EXPECT_EQ(Source->Reports[0].TaxRateID, Vat);
  const DBID Order = P->ValueByName(0, "supplierorderid", true).GetRealValue();
  // One position without order date: the order has none yet.
  EXPECT_TRUE(IsEmptyDate(DM->ReadOrderDates(Order).Ordered));
  auto O = Orders();
  EXPECT_TRUE(IsEmptyDate(O->ValueByName(0, "supplierordered").GetAsFloat()));
  P->ValueByName(1, "supplierordered").SetAsFloat(March1 + 1);
  O = Orders();
  EXPECT_DOUBLE_EQ(O->ValueByName(0, "supplierordered").GetAsFloat(), March1 + 1);
  // A loaded order row takes all four summary dates.
  DM->UpdateSupplierOrderDates(Order, O.get());
  EXPECT_NEAR(O->ValueByName(0, "supplierexpectedshipdate").GetAsFloat(), March1 + 3.5, 1e-9);
  // A delivery time of half a minute rounds to the even minute: none.
  P->ValueByName(0, "supplierexpectedshipdays").SetAsFloat(0.5 / 1440);
  P->ValueByName(0, "supplierordered").SetAsFloat(March1 + 2);
  EXPECT_DOUBLE_EQ(P->ValueByName(0, "supplierexpectedshipdate").GetAsFloat(), March1 + 2);
  // Other fields neither store nor report.
  const auto Reports = Source->Reports.size();
  P->ValueByName(0, "articlename").SetAsString("neu");
  EXPECT_TRUE(P->HasPendingChanges());
  EXPECT_EQ(Source->Reports.size(), Reports);
}

TEST_P(SupplierOrderProcessingTest, SetOrderDateNeedsASupplierAndSendingMarksOrdersAndPositions) {
  Request("A-7", 1, "I1");
  Request("NOSUP", 1, "I2");
  Request("C-9", 1, "I3");
  auto P = Positions();
  for (int R = 0; R < 3; ++R) P->SetRecordSelected(R, true);
  const TDateTime Day = EncodeDate(2026, 5, 12);
  EXPECT_FALSE(DM->SetOrderDate(*P, Day));
  EXPECT_DOUBLE_EQ(P->ValueByName(0, "supplierordered").GetAsFloat(), Day);
  EXPECT_TRUE(IsEmptyDate(P->ValueByName(1, "supplierordered").GetAsFloat()));
  EXPECT_DOUBLE_EQ(P->ValueByName(2, "supplierordered").GetAsFloat(), Day);
  DM->SetOrderSupplierShipDate(*P, 0, Day + 3);
  EXPECT_DOUBLE_EQ(P->ValueByName(1, "suppliershipdate").GetAsFloat(), Day + 3);
  P->CancelChanges();

  // Sending two orders: each is marked with the time it is marked, and so are its positions
  // that had no order date.
  int Count = 0;
  DM->CreateOrderForOrderArticles(*P, Count, false);
  TClientSQL U(OrderArticlesSchema);
  U.GetFields().AddField("supplierordered", Day - 1);
  U.GetFilters().AddFilter("itemident", "I3");
  U.ExecuteSQL();
  auto O = Orders();
  SetNow(Day + 0.5);
  DM->SetOrderStateIsOrdered({O->GetDBIDByRecNo(0), O->GetDBIDByRecNo(1)});
  O = Orders();
  EXPECT_DOUBLE_EQ(O->ValueByName(0, "supplierordered").GetAsFloat(), Day + 0.5);
  EXPECT_DOUBLE_EQ(O->ValueByName(1, "supplierordered").GetAsFloat(), Day + 0.5);
  P = Positions();
  EXPECT_DOUBLE_EQ(P->ValueByName(0, "supplierordered").GetAsFloat(), Day + 0.5);
  EXPECT_NEAR(P->ValueByName(0, "supplierexpectedshipdate").GetAsFloat(), Day + 3, 1e-9);
  EXPECT_DOUBLE_EQ(P->ValueByName(2, "supplierordered").GetAsFloat(), Day - 1);
  EXPECT_EQ(Source->Reports.size(), 1u) << "only the position that got the date is reported";
}

// The overdue filter around now: shipped never, confirmed in the past, or not confirmed
// and expected in the past.
TEST_P(SupplierOrderProcessingTest, OverdueFilterMatchesTheStateTable) {
  const TDateTime T = EncodeDate(2026, 6, 1);
  SetNow(T);
  struct TCase {
    const char* Name;
    TDateTime Confirmed, Expected, Shipped;
    bool Overdue;
  };
  const TCase Cases[] = {
      {"confirmed past", T - 1, MinDateTime, MinDateTime, true},   {"confirmed future", T + 1, T - 1, MinDateTime, false},
      {"expected past", MinDateTime, T - 1, MinDateTime, true},    {"expected future", MinDateTime, T + 1, MinDateTime, false},
      {"nothing", MinDateTime, MinDateTime, MinDateTime, false},   {"shipped", T - 2, T - 3, T - 1, false},
  };
  for (const auto& C : Cases)
    Add(OrderArticlesSchema, {{"articlename", C.Name},
                              {"supplierconfirmedshipdate", C.Confirmed},
                              {"supplierexpectedshipdate", C.Expected},
                              {"suppliershipdate", C.Shipped}});
  TQXRecordSet RS(OrderArticlesSchema);
  TdmZAVSupplierOrderMain::AddReminderFilterForOrderPostions(RS.GetFilters());
  RS.Open();
  std::set<std::string> Found;
  for (int R = 0; R < RS.GetRecordCount(); ++R) Found.insert(RS.ValueByName(R, "articlename").GetAsString());
  for (const auto& C : Cases) EXPECT_EQ(Found.count(C.Name) == 1, C.Overdue) << C.Name;
}

TEST_P(SupplierOrderProcessingTest, SearchTextsAreTakenLiterally) {
  Request("A-7", 1, "I1");
  Request("C-9", 1, "I2");
  auto P = Positions();
  int Count = 0;
  DM->CreateOrderForOrderArticles(*P, Count, false);
  TClientSQL U(OrderArticlesSchema);
  U.GetFields().AddField("articlename", "Rohr 50% 'A'_x");
  U.GetFilters().AddFilter("itemident", "I1");
  U.ExecuteSQL();
  struct TCase {
    const char* Handler;
    const char* Schema;
    const char* Text;
    int Rows;
  };
  const TCase Cases[] = {
      {"{9B74B1DA-7C87-4835-87EC-143D9B12DD00}", OrderArticlesSchema, "50% 'A'_", 1},
      {"{9B74B1DA-7C87-4835-87EC-143D9B12DD00}", OrderArticlesSchema, "5_%", 0},
      {"{9B74B1DA-7C87-4835-87EC-143D9B12DD00}", SupplierOrdersSchema, "'A'", 1},
      {"{9B74B1DA-7C87-4835-87EC-143D9B12DD00}", SupplierOrdersSchema, "S-C-9", 1},
      {"{3477DE58-300F-4D61-928C-19FF81D39850}", SupplierOrdersSchema, "%", 0},
  };
  for (const auto& C : Cases) {
    auto RS = TGlobalSearch::Search(C.Handler, C.Schema, C.Text);
    ASSERT_TRUE(RS) << C.Text;
    EXPECT_EQ(RS->GetRecordCount(), C.Rows) << C.Schema << " " << C.Text;
  }
  // By order number, on both schemas.
  auto O = Orders();
  const std::string No = O->ValueByName(0, "orderno").GetAsString();
  ASSERT_FALSE(No.empty()) << "orders get a number from the number circle";
  EXPECT_EQ(TGlobalSearch::Search("{3477DE58-300F-4D61-928C-19FF81D39850}", SupplierOrdersSchema, No)->GetRecordCount(), 1);
  EXPECT_EQ(TGlobalSearch::Search("{3477DE58-300F-4D61-928C-19FF81D39850}", OrderArticlesSchema, No)->GetRecordCount(), 1);
}

TEST_P(SupplierOrderProcessingTest, DeletionsDetachPositionsAndNotifyRequesters) {
  Request("A-7", 1, "I1");
  Request("C-9", 1, "I2");
  Request("A-7", 1, "I3", nullptr, MinDateTime, Zavora::Test::MuteSourceIdent);
  auto P = Positions();
  int Count = 0;
  DM->CreateOrderForOrderArticles(*P, Count, false);
  auto O = Orders();
  O->DeleteRecord(0);
  P = Positions();
  EXPECT_EQ(P->ValueByName(0, "supplierorderid", true).GetRealValue(), -1);
  EXPECT_GE(P->ValueByName(1, "supplierorderid", true).GetRealValue(), 1);
  const std::string Uid1 = P->ValueByName(0, "globalrecuid").GetAsString();
  TClientSQL Del(OrderArticlesSchema, TSQLStatementKind::skDelete);
  Del.GetFilters().AddFilter("itemident", "I1");
  Del.ExecuteSQL();
  Del.GetFilters().Clear();
  Del.GetFilters().AddFilter("itemident", "I3");
  Del.ExecuteSQL();
  EXPECT_EQ(Source->Deleted, std::vector<std::string>{Uid1});
  EXPECT_TRUE(Mute->Deleted.empty());
  // Orphans left by a deletion nobody was told of are detached at start; others stay.
  TClientSQL Orphan(OrderArticlesSchema);
  Orphan.GetFields().AddField("supplierorderid", 999999);
  Orphan.GetFilters().AddFilter("itemident", "I2");
  Orphan.ExecuteSQL();
  Add(OrderArticlesSchema, {{"articlename", "neu"}, {"supplierorderid", 0}});
  DM->DetachOrphanPositions();
  P = Positions();
  ASSERT_EQ(P->GetRecordCount(), 2);
  EXPECT_EQ(P->ValueByName(0, "supplierorderid", true).GetRealValue(), -1);
  EXPECT_EQ(P->ValueByName(1, "supplierorderid", true).GetRealValue(), 0);
}

TEST_P(SupplierOrderProcessingTest, SourceListHoldsOnlyReportingSources) {
  DM->AfterStartup();
  const auto& F = TDBFieldSchema::Global().SchemaByName(OrderArticlesSchema).FieldByName("articlesourceident");
  std::set<std::string> Keys;
  for (const auto& I : F.GetListData()) Keys.insert(I.Key);
  EXPECT_TRUE(Keys.count(Zavora::Test::FakeSourceIdent));
  EXPECT_TRUE(Keys.count(StandardArticleSourceIdent) || !TArticleStockArea::GetPlugin()->IsAvailable(false));
  EXPECT_FALSE(Keys.count(Zavora::Test::MuteSourceIdent));
}

// Sending prints each order for its supplier into the CRM outbox and marks it ordered at the
// time it is sent; the report covers exactly the order delivered.
TEST_P(SupplierOrderProcessingTest, SendingDeliversEachOrderAndMarksItOrdered) {
  Request("A-7", 1, "I1");
  Request("C-9", 2, "I2");
  auto P = Positions();
  int Count = 0;
  DM->CreateOrderForOrderArticles(*P, Count, false);
  auto O = Orders();
  const TDateTime Day = EncodeDate(2026, 7, 1);
  int Tick = 0;
  TClock::SetNowFunc([&] { return Day + (++Tick) / 1440.0; });
  auto Outbox = DM->SendOrders({O->GetDBIDByRecNo(0), O->GetDBIDByRecNo(1)});
  ASSERT_EQ(Outbox.size(), 2u);
  TQXRecordSet Out("crm_deliveryoutbox");
  Out.SetOrder("id");
  Out.Open();
  ASSERT_EQ(Out.GetRecordCount(), 2);
  EXPECT_EQ(Out.ValueByName(0, "contentids").GetAsString(), std::to_string(O->GetDBIDByRecNo(0)));
  EXPECT_FALSE(Out.ValueByName(1, "document").GetAsBinary().empty());
  O = Orders();
  const TDateTime First = O->ValueByName(0, "supplierordered").GetAsFloat(), Second = O->ValueByName(1, "supplierordered").GetAsFloat();
  EXPECT_GT(First, Day);
  EXPECT_GT(Second, First) << "each order has the time it was marked";
  P = Positions();
  EXPECT_DOUBLE_EQ(P->ValueByName(0, "supplierordered").GetAsFloat(), First);
  EXPECT_DOUBLE_EQ(P->ValueByName(1, "supplierordered").GetAsFloat(), Second);
  // An order without supplier cannot be sent.
  DBID Bare = Add(SupplierOrdersSchema, {{"orderno", "X"}});
  EXPECT_THROW(DM->SendOrders({Bare}), EZAVException);
}
