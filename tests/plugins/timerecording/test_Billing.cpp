/*
 * Runs the time-recording billing against a database holding the demo company's areas, then checks
 * what it leaves behind. The expectations are one sales order per record type and customer, one
 * bill per order, records linked back through salesid, and skipped records reported with a reason.
 * BillingTest::SetUp builds the main interface and plugin loader, creates the schema and demo
 * data, and adds one payment term, sales process and bill function, which AddType wires into every
 * type. Tests add types and records, open them through Unbilled, run Bill, then read the orders
 * back through the sales and bill-admin plugins.
 */
#include "support/TestDatabase.h"

#include "billadmin/BillAdminPlugin.h"
#include "common/_PluginModuleRegistration.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/HostPlugins.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/ModuleCommands.h"
#include "core/plugin/PluginLoader.h"
#include "core/schema/HostSchemas.h"
#include "core/settings/Settings.h"
#include "core/text/RichText.h"
#include "currencies/CurrenciesPlugin.h"
#include "demo/DemoData.h"
#include "sales/SalesPlugin.h"
#include "timerecording/_TimeRecordingBillingDemo.h"
#include "timerecording/_TimeRecordingBilling.h"
#include "timerecording/_TimeRecordingDemo.h"
#include "timerecording/_dmZAVTimeRecordingMain.h"

#include <cmath>
#include <sstream>
#include <thread>

using namespace Zavora;

namespace {
using TValues = std::vector<std::pair<std::string, TVariant>>;


// Reads a record's salesid straight from the table. A missing row gives -99, which keeps it apart
// from the unbilled values below 1 that the tests check for.
DBID SalesIdOf(DBID ARecordID) {
  TQXRecordSet RS("timerecording_timerecords");
  RS.SetFieldNames({"salesid"});
  RS.GetFilters().AddFilter("id", ARecordID);
  RS.Open();
  return RS.GetRecordCount() ? RS.ValueByName(0, "salesid").GetRealValue() : -99;
}

// Ids of all sales orders in ascending order; the looped tests take back() as the order just made.
std::vector<DBID> OrderIDs() {
  TQXRecordSet RS(SalesSchema);
  RS.SetFieldNames({"id"});
  RS.SetOrder("id");
  RS.Open();
  std::vector<DBID> Ids;
  for (int R = 0; R < RS.GetRecordCount(); ++R) Ids.push_back(RS.GetDBIDByRecNo(R));
  return Ids;
}

// Remembers what billing reports.
struct TRecordingCallBack : ITimeRecordingBillCreatorCallBack {
  // Each progress call as "text position/count", e.g. "Buche Positionen auf Aufträge 2/6",
  // compared verbatim by ProgressAtMostOnceASecond.
  std::vector<std::string> Progress_;
  // Stage numbers from OrderStep in call order; tests count stage 1 once per order.
  std::vector<int> Stages;
  // Optional hook called after the stage is recorded, so a test can throw from inside the billing
  // run.
  std::function<void(TSalesOrder&, int)> OnStep;
  void OrderStep(TSalesOrder& AOrder, int AStage) override {
    Stages.push_back(AStage);
    if (OnStep) OnStep(AOrder, AStage);
  }
  void Progress(const std::string& AText, int APosition, int ACount) override {
    Progress_.push_back(AText + " " + std::to_string(APosition) + "/" + std::to_string(ACount));
  }
  // Each skipped record as "record: reason", in the order they were reported.
  std::vector<std::string> Skipped_;
  void Skipped(const std::string& ARecord, const std::string& AReason) override { Skipped_.push_back(ARecord + ": " + AReason); }
};
} // namespace

// The server module with the bill administration, on a database with the demo company's areas.
class BillingTest : public Test::TDBTest {
protected:
  // Returns early when the base fixture skipped or failed, so nothing else is built on an unusable
  // database.
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Settings are invalidated here and again in TearDown, so no cached values carry from one test
    // into the next.
    TSettingsStore::Global().Invalidate();
    RegisterHostSchemas(TDBFieldSchema::Global());
    Main = std::make_unique<TMainInterface>(TApplicationKind::akCommandLine, &Db(), 1);
    Loader = std::make_unique<TPluginLoader>(*Main);
    Main->SetPluginLoader(Loader.get());
    Loader->AddHostPlugin(std::make_shared<TClientPluginBase>("{E38F2847-950A-4D28-B26F-72AB243F336C}", 0, GetDataModuleClassList(), true));
    THostPluginRegistry::AddTo(*Loader);
    // Creates or upgrades the tables only after the host plugins are added, so their schemas are
    // included before demo data is written.
    TDBFieldSchema::Global().CreateOrUpgrade(Conn());
    // Every test bills through this data module, so a null one stops the test here.
    DM = dmZAVTimeRecordingMain();
    ASSERT_NE(DM, nullptr);
    Context = std::make_unique<TDemoContext>(DemoLog, EncodeDate(2026, 3, 2));
    CreateAreaDemoData(*Context);
    // A 10-day payment term and a process using it; the first test expects those 10 days as the
    // order's duedays and in the bill's due date.
    Term = InsertRecord(PaymentTermsSchema, {{"descr", "10 Tage"}, {"duedays", 10}});
    Process = InsertRecord(SalesProcessesSchema, {{"descr", "Auftrag"}, {"paymenttermid", Term}});
    BillFunction = InsertRecord(SalesBillFunctionsSchema, {{"processid", Process}, {"identifier", "{1C0D7E2A-5B3F-4A69-8E21-9F4D6C3B2A10}"},
                                                     {"descr", "Rechnung"}, {"percentage", 100.0}});
  }
  // Tears down in reverse: Context first, then the plugins are unloaded before Loader and Main are
  // freed.
  void TearDown() override {
    Context.reset();
    if (Loader) Loader->UnloadAll();
    Loader.reset();
    Main.reset();
    TSettingsStore::Global().Invalidate();
    TDBTest::TearDown();
  }
  // Looks up a demo record's id by its key, e.g. "customer.1" or "article.A-100".
  DBID Id(const std::string& AKey) { return Context->GetID(AKey); }

  // AMode is stored as articlebookingmodeid, which the grouping tests vary from 0 to 3. Every type
  // bills through the fixture's process and bill function, and AMore is appended after these
  // defaults without merging.
  DBID AddType(int AMode, TValues AMore = {}) {
    TValues V{{"descr", "Typ " + std::to_string(AMode)}, {"articlebookingmodeid", AMode}, {"salesopyprocessid", Process},
              {"salesprocessbillfunctionid", BillFunction}};
    V.insert(V.end(), AMore.begin(), AMore.end());
    return InsertRecord("timerecording_timerecordtypes", V);
  }
  // A priced record of article A-100 (145.00 net) unless told otherwise.
  DBID AddRecord(DBID AType, DBID ACustomer, double ADuration, TValues AMore = {}) {
    // Each record gets its own day: the first falls on 2026-02-11, the next one a day later, each
    // from 09:00 to 11:30.
    const TDateTime Day = EncodeDate(2026, 2, 10) + static_cast<double>(++FRecords);
    TValues V{{"ownerid", ACustomer}, {"timerecordtypeid", AType}, {"sourcearticleid", Id("article.A-100")}, {"articleno", "A-100"},
              {"articletitle", "Beratung"}, {"unit", "h"}, {"duration", ADuration}, {"singleprice", 145.0}, {"singlepriceincl", 172.55},
              {"vatrate", 19.0}, {"currencyid", -1}, {"start", Day + 9.0 / 24}, {"finish", Day + 11.5 / 24}, {"descr", "Arbeit " + std::to_string(FRecords)},
              {"employeid", Id("employee.anna")}};
    // A value in AMore replaces the default of the same name; otherwise it is appended. So
    // {"salesid", 5} adds a field, while {"duration", 2} would overwrite the default.
    for (auto& M : AMore) {
      bool Replaced = false;
      for (auto& X : V)
        if (X.first == M.first) X.second = M.second, Replaced = true;
      if (!Replaced) V.push_back(M);
    }
    return InsertRecord("timerecording_timerecords", V);
  }
  // Opens every record, billed or not, ordered by id; the first test expects records that already
  // carry a salesid to keep it.
  std::unique_ptr<TQXRecordSet> Unbilled() {
    auto RS = std::make_unique<TQXRecordSet>("timerecording_timerecords");
    RS->SetOrder("id");
    RS->Open();
    return RS;
  }
  // Bills with the date 2026-02-28 and collects the ids of the bills made; the boolean argument is
  // always false here.
  TSortedIntegerList Bill(TQXCustomRecordSet& ARS, ITimeRecordingBillCreatorCallBack* ACallBack = nullptr) {
    TSortedIntegerList Bills;
    DM->CreateOrders(ARS, EncodeDate(2026, 2, 28), false, ACallBack, &Bills);
    return Bills;
  }

  std::unique_ptr<TMainInterface> Main;
  std::unique_ptr<TPluginLoader> Loader;
  // A raw pointer that TearDown does not free.
  TdmZAVTimeRecordingMain* DM = nullptr;
  // Declared before Context, so it outlives it; TearDown also resets Context first.
  std::ostringstream DemoLog; // the context writes to it for the whole test
  std::unique_ptr<TDemoContext> Context;
  DBID Term = 0, Process = 0, BillFunction = 0;
  // Counts the records made by AddRecord, which gives each its day and its "Arbeit N" description.
  int FRecords = 0;
};
ZAV_DB_TEST_SUITE(BillingTest);

TEST_P(BillingTest, OneOrderPerTypeAndCustomerEachWithItsBill) {
  // T1 sets an order title; T2 is a second type, so record C of the same customer must get an
  // order of its own.
  const DBID T1 = AddType(0, {{"ordertitle", "Stunden"}}), T2 = AddType(0);
  const DBID C1 = Id("customer.1"), C2 = Id("customer.2");
  const DBID A = AddRecord(T1, C1, 2), B = AddRecord(T1, C1, 1.5), C = AddRecord(T2, C1, 1), D = AddRecord(T1, C2, 3);
  // An already billed record, one without a customer and one whose type does not exist must all
  // stay off the new orders.
  const DBID Billed = AddRecord(T1, C1, 4, {{"salesid", 5}});
  const DBID NoCustomer = AddRecord(T1, 0, 4), UnknownType = AddRecord(T1 + 1000, C1, 4, {{"timerecordtypeid", T1 + 1000}});
  auto RS = Unbilled();
  TRecordingCallBack CallBack;
  auto Bills = Bill(*RS, &CallBack);

  auto Orders = OrderIDs();
  // Three orders: C1 with T1 (A and B), C1 with T2 (C), and C2 with T1 (D).
  ASSERT_EQ(Orders.size(), 3u);
  EXPECT_EQ(SalesIdOf(A), SalesIdOf(B));
  EXPECT_NE(SalesIdOf(A), SalesIdOf(C));
  EXPECT_NE(SalesIdOf(A), SalesIdOf(D));
  EXPECT_GT(SalesIdOf(C), 0);
  EXPECT_EQ(SalesIdOf(Billed), 5);
  EXPECT_LT(SalesIdOf(NoCustomer), 1);
  EXPECT_LT(SalesIdOf(UnknownType), 1);
  ASSERT_EQ(Bills.Count(), 3);

  auto Order = TSalesPlugin::GetPlugin()->LoadOrder(SalesIdOf(A));
  ASSERT_TRUE(Order);
  EXPECT_EQ(Order->GetHeaderValue("title").AsString(), "Stunden");
  EXPECT_EQ(Order->GetHeaderValue("customerid").AsInteger(), C1);
  EXPECT_EQ(Order->GetHeaderValue("duedays").AsInteger(), 10); // the process's payment term
  EXPECT_DOUBLE_EQ(Order->GetTotalNet(), 507.5);                // 3.5 h × 145
  // Tax at 19 %: 507.5 × 0.19 = 96.425, expected as 96.43.
  EXPECT_DOUBLE_EQ(Order->GetTotalTax(), 96.43);
  auto* BillAdmin = TBillAdminPlugin::GetPlugin();
  auto OfOrder = BillAdmin->GetBillsOfOrder(SalesIdOf(A));
  ASSERT_EQ(OfOrder.size(), 1u);
  TBillInfo Info;
  ASSERT_TRUE(BillAdmin->GetBill(OfOrder[0], Info));
  EXPECT_DOUBLE_EQ(Info.TotalGross, Order->GetTotalGross());
  EXPECT_DOUBLE_EQ(Info.Unpaid, Info.TotalGross);
  // The billing date plus the 10 days of the payment term.
  EXPECT_EQ(Info.DueDate, EncodeDate(2026, 2, 28) + 10);
  // One position for each of records A and B.
  EXPECT_EQ(Info.Positions.size(), 2u);
  EXPECT_NE(Info.BillNumber, "");
  // Both stages of all three orders, progress of both phases.
  EXPECT_EQ(std::count(CallBack.Stages.begin(), CallBack.Stages.end(), 1), 3);
  ASSERT_FALSE(CallBack.Progress_.empty());
  // rfind at position 0 tests for a prefix: the first report belongs to the booking phase, at
  // position 0.
  EXPECT_EQ(CallBack.Progress_.front().rfind("Buche Positionen auf Aufträge 0/", 0), 0u);

  // Deleting an order makes its records unbilled again.
  TSalesPlugin::GetPlugin()->DeleteOrder(SalesIdOf(D));
  // -1 rather than -99: the row still exists, but its salesid has been reset.
  EXPECT_EQ(SalesIdOf(D), -1);
}

TEST_P(BillingTest, ProgressAtMostOnceASecond) {
  const DBID T = AddType(0);
  for (int I = 0; I < 6; ++I) AddRecord(T, Id("customer.1"), 1);
  auto RS = Unbilled();
  TRecordingCallBack CallBack;
  // The run is built directly, so its TickFunc can be replaced by a fake clock.
  TTimeRecordingBillingRun Run(DM->siLang, false);
  std::int64_t Now = 0;
  // Starts at 0 and adds 600 on each call, so the ticks read 600, 1200, 1800 and so on.
  Run.TickFunc = [&] { return Now += 600; }; // each row takes 600 ms
  CreateTimeRecordingOrders(Run, *RS, EncodeDate(2026, 2, 28), false, &CallBack, nullptr);
  // Rows 0, 2, 4 (more than 1000 ms apart) and the phase's end; the next phase's start and end.
  std::vector<std::string> Expected{"Buche Positionen auf Aufträge 0/6", "Buche Positionen auf Aufträge 2/6", "Buche Positionen auf Aufträge 4/6",
                                    "Buche Positionen auf Aufträge 6/6", "Speichere Aufträge und erstelle Rechnungen 0/1",
                                    "Speichere Aufträge und erstelle Rechnungen 1/1"};
  // Six records of one type and customer make a single order, hence the count of 1 in the second
  // phase.
  EXPECT_EQ(CallBack.Progress_, Expected);
}

// Records left unbilled are named with the reason; the others are billed as usual.
TEST_P(BillingTest, SkippedRecordsAreNamedWithTheirReason) {
  const DBID T = AddType(0);
  const DBID Good = AddRecord(T, Id("customer.1"), 2);
  // A customer of -1 is expected to be skipped as "kein Leistungsempfänger".
  AddRecord(T, -1, 1, {{"timrecnumber", "ZE-NOCUST"}});
  // A type of -1 is expected to be skipped as "keine Buchungsart".
  AddRecord(-1, Id("customer.1"), 1, {{"timrecnumber", "ZE-NOTYPE"}});
  // A duration of zero is expected to be skipped as "null Stunden".
  AddRecord(T, Id("customer.1"), 0, {{"timrecnumber", "ZE-ZERO"}});
  auto RS = Unbilled();
  TRecordingCallBack CallBack;
  auto Bills = Bill(*RS, &CallBack);
  // Only the good record makes an order, and so only one bill.
  EXPECT_EQ(Bills.Count(), 1);
  EXPECT_GT(SalesIdOf(Good), 0);
  std::vector<std::string> Expected{"ZE-NOCUST: kein Leistungsempfänger", "ZE-NOTYPE: keine Buchungsart", "ZE-ZERO: null Stunden"};
  // The reasons arrive in record order, each prefixed with the record's timrecnumber.
  EXPECT_EQ(CallBack.Skipped_, Expected);
}

// Three records of one article and one of another, per grouping mode.
struct TGroupingCase {
  // Passed to AddType as the grouping mode.
  int Mode;
  int TopPositions;     // the order's positions
  int FirstKind;        // kind of the first position
  // Expected flags of the first position, e.g. spfGroupingArticle when the records were grouped
  // under it.
  int FirstFlags;
  int FirstSubCount;    // sub-positions of the first position
  int SubKind;          // kind of its first sub-position
  int SubFlags;
  double FirstQuantity; // quantity of the first position
};

class BillingGroupingTest : public BillingTest {};
TEST_P(BillingGroupingTest, GroupingModes) {
  // Mode 0 keeps one position per record (4 positions, the first with quantity 1). Modes 1 and 2
  // put the three A-100 records under one grouping article of 4.5 h with three sub-positions: text
  // kind in mode 1, article kind in mode 2. Mode 3 makes a group holding the three articles plus a
  // subtotal.
  const TGroupingCase Cases[] = {
      {0, 4, spkArticle, 0, 0, 0, 0, 1.0},
      {1, 2, spkArticle, spfGroupingArticle, 3, spkText, 0, 4.5},
      {2, 2, spkArticle, spfGroupingArticle, 3, spkArticle, 0, 4.5},
      {3, 2, spkGroup, 0, 4, spkArticle, 0, 4.5}, // three articles and the subtotal
  };
  // All cases share one database, so orders from earlier cases remain; OrderIDs().back() picks the
  // order of the current case.
  for (const auto& K : Cases) {
    SCOPED_TRACE("mode " + std::to_string(K.Mode));
    const DBID T = AddType(K.Mode, {{"creategrouptotal", true}, {"grouptitletemplate", "%articletitle%"}});
    const DBID Customer = Id("customer.3");
    // 1 + 1.5 + 2 = 4.5 h of A-100, the FirstQuantity of every grouping mode.
    AddRecord(T, Customer, 1);
    AddRecord(T, Customer, 1.5);
    AddRecord(T, Customer, 2);
    // A-110 at 125.00 with an empty unit, which the test expects to be billed in "h".
    AddRecord(T, Customer, 1, {{"sourcearticleid", Id("article.A-110")}, {"articleno", "A-110"}, {"articletitle", "Softwareentwicklung"},
                               {"singleprice", 125.0}, {"unit", ""}});
    auto RS = Unbilled();
    Bill(*RS);
    auto Order = TSalesPlugin::GetPlugin()->LoadOrder(OrderIDs().back());
    ASSERT_TRUE(Order);
    const auto& Top = Order->GetPositions();
    ASSERT_EQ(Top.Count(), K.TopPositions);
    const auto& First = Top.Items(0);
    EXPECT_EQ(First.GetKind(), K.FirstKind);
    EXPECT_EQ(First.GetFlags(), K.FirstFlags);
    EXPECT_DOUBLE_EQ(First.GetQuantity(), K.FirstQuantity);
    EXPECT_DOUBLE_EQ(First.GetQuantity2(), K.FirstQuantity);
    ASSERT_EQ(First.GetSubPositions().Count(), K.FirstSubCount);
    if (K.FirstSubCount) {
      EXPECT_EQ(First.GetSubPositions().Items(0).GetKind(), K.SubKind);
      EXPECT_EQ(First.GetSubPositions().Items(0).GetFlags(), K.SubFlags);
    }
    // 4.5 h × 145 + 1 h × 125 whatever the grouping.
    EXPECT_DOUBLE_EQ(Order->GetTotalNet(), 777.5);
    // The record without a unit is billed in hours.
    const auto& Last = Top.Items(Top.Count() - 1);
    // In mode 3 the last top position is a group, so its first sub-position holds the article; in
    // the other modes the last position is the article itself.
    const auto& LastArticle = Last.GetSubPositions().Count() && Last.GetKind() == spkGroup ? Last.GetSubPositions().Items(0) : Last;
    EXPECT_EQ(LastArticle.GetUnit(), "h");
    if (K.Mode == 3) {
      const auto& SubTotal = First.GetSubPositions().Items(3);
      EXPECT_EQ(SubTotal.GetKind(), spkSubTotal);
      EXPECT_EQ(SubTotal.GetFlags(), spfSubTotal);
      // "Subtotal " followed by the group title produced by %articletitle%.
      EXPECT_EQ(SubTotal.GetTitle(), "Subtotal Beratung");
      // 4.5 h × 145 = 652.5; the group covers A-100 only.
      EXPECT_DOUBLE_EQ(SubTotal.GetTotal(), 652.5);
    }
  }
}
ZAV_DB_TEST_SUITE(BillingGroupingTest);

TEST_P(BillingTest, TemplatesFillPositionTitlesAndTexts) {
  struct TCase {
    const char* Template;
    TValues Record;
    const char* Expected;
  };
  // Plain text passes through unchanged. %field% inserts the row's value, and outer spaces are
  // trimmed. Unknown %…% and [..] stay as written. [FROMTO] prints only the date when start is at
  // midnight and finish is MinDateTime. [name:format] formats one field. %employeid% prints the
  // employee's name.
  const TCase Cases[] = {
      {"Pauschal 50 % Rabatt", {}, "Pauschal 50 % Rabatt"},
      {"  %articletitle%: %descr%  ", {{"descr", "Analyse"}}, "Beratung: Analyse"},
      {"%unknown% und [nothing] bleiben", {}, "%unknown% und [nothing] bleiben"},
      {"[FROMTO]", {}, "11.02.2026 09:00 - 11.02.2026 11:30"},
      {"[FROMTO] ([start:dd.MM. hh:mm|dd.MM.] [finish:hh:mm|])", {}, "11.02. 09:00 - 11:30 (11.02. 09:00 11:30)"},
      {"[FROMTO]", {{"start", EncodeDate(2026, 2, 11)}, {"finish", MinDateTime}}, "11.02.2026"},
      {"[duration:0.00] h, %employeid%", {{"duration", 2.5}}, "2.50 h, Anna"},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Template);
    TTimeRecordingBillingRun Run(DM->siLang, false);
    TQXRecordSet RS("timerecording_timerecords");
    RS.OpenEmpty();
    int Row = RS.AddRecord();
    RS.ValueByName(Row, "articletitle").SetAsString("Beratung");
    RS.ValueByName(Row, "start").SetAsFloat(EncodeDateTime(2026, 2, 11, 9, 0, 0));
    RS.ValueByName(Row, "finish").SetAsFloat(EncodeDateTime(2026, 2, 11, 11, 30, 0));
    RS.ValueByName(Row, "employeid").SetRealValue(Id("employee.anna"));
    // Case values are set after the defaults, so they override them.
    for (const auto& [N, V] : K.Record) RS.ValueByName(Row, N).SetAsVariant(V);
    EXPECT_EQ(TBillTextTemplate(K.Template).Expand(RS, Row), K.Expected);
  }
}

TEST_P(BillingTest, LongTextsBecomeRichTextFromHTMLOrPlainText) {
  // The HTML template is expected to become RTF, with bold text and a line break.
  const DBID Html = AddType(0, {{"articletexttemplate", "<html><b>%descr%</b><br>zweite Zeile"}, {"articletitletemplate", "%articletitle%"}});
  // In the plain template the newline is expected as \par and the braces as escaped \{ \}.
  const DBID Plain = AddType(0, {{"articletexttemplate", "%descr%\nzweite Zeile {roh}"}});
  AddRecord(Html, Id("customer.1"), 1, {{"descr", "Fett & mager"}});
  AddRecord(Plain, Id("customer.1"), 1, {{"descr", "Text"}});
  auto RS = Unbilled();
  Bill(*RS);
  // Two types give two orders; by id, the HTML one comes first.
  auto Orders = OrderIDs();
  ASSERT_EQ(Orders.size(), 2u);
  auto HtmlText = TSalesPlugin::GetPlugin()->LoadOrder(Orders[0])->GetPositions().Items(0).GetLongText();
  auto PlainText = TSalesPlugin::GetPlugin()->LoadOrder(Orders[1])->GetPositions().Items(0).GetLongText();
  EXPECT_TRUE(IsRTFText(HtmlText));
  // The & from the description stays literal in the RTF.
  EXPECT_NE(HtmlText.find("\\b Fett & mager\\b0 \\line zweite Zeile"), std::string::npos) << HtmlText;
  EXPECT_EQ(HtmlText.find("<html"), std::string::npos);
  EXPECT_NE(PlainText.find("Text\\par\r\nzweite Zeile \\{roh\\}"), std::string::npos) << PlainText;
  // Plain text is expected to be wrapped in RTF with an Arial font.
  EXPECT_NE(PlainText.find("Arial"), std::string::npos);
  // The title template %articletitle% gives the article title.
  EXPECT_EQ(TSalesPlugin::GetPlugin()->LoadOrder(Orders[0])->GetPositions().Items(0).GetTitle(), "Beratung");
}

TEST(RichText, HTMLThatIsNotWellFormedStillConverts) {
  auto R = ConvertHTMLToRTF("<html><p>offen <b>fett <i>beides</p> a < b &unknown; &#x20AC;</div></html", "\r\n");
  EXPECT_NE(R.find("offen \\b fett \\i beides\\par\r\na < b &unknown; \\u8364?"), std::string::npos) << R;
  // The output still ends with a closing brace.
  EXPECT_EQ(R.back(), '}');
}

TEST_P(BillingTest, PricesAreConvertedIntoTheOrdersCurrency) {
  const DBID T = AddType(0);
  const DBID Chf = Id("currency.CHF");
  // Prices given in CHF; the order's positions are compared with those prices converted to the
  // local currency.
  const DBID R = AddRecord(T, Id("customer.4"), 2, {{"currencyid", Chf}, {"singleprice", 150.0}, {"singlepriceincl", 178.5}});
  auto RS = Unbilled();
  Bill(*RS);
  auto Order = TSalesPlugin::GetPlugin()->LoadOrder(SalesIdOf(R));
  ASSERT_TRUE(Order);
  double Net = 150.0, Gross = 178.5;
  std::string Error;
  auto* Cur = TCurrenciesPlugin::GetPlugin();
  // The expected prices come from the currency plugin, so the test holds for whatever rate is
  // stored.
  ASSERT_TRUE(Cur->ConvertCurrency(Chf, Cur->GetLocalCurrencyDBID(), Net, Error));
  ASSERT_TRUE(Cur->ConvertCurrency(Chf, Cur->GetLocalCurrencyDBID(), Gross, Error));
  const auto& P = Order->GetPositions().Items(0);
  EXPECT_DOUBLE_EQ(P.GetNetPrice(), Net);
  EXPECT_DOUBLE_EQ(P.GetGrossPrice(), Gross);
  // Ensures a conversion really happened and the prices were not just copied.
  EXPECT_NE(Net, 150.0);
}

TEST_P(BillingTest, FailedConversionEndsTheRunAndLeavesNothing) {
  const DBID T = AddType(0);
  // Currency id 987654 is expected to make the conversion fail, and the error text must name it.
  const DBID R = AddRecord(T, Id("customer.1"), 2, {{"currencyid", 987654}});
  auto RS = Unbilled();
  try {
    Bill(*RS);
    FAIL() << "no error";
  } catch (const ETimeRecordingBillingError& E) {
    EXPECT_NE(std::string(E.what()).find("987654"), std::string::npos) << E.what(); // the currency area's text
  }
  // Nothing is stored: no order, and the record keeps no salesid.
  EXPECT_TRUE(OrderIDs().empty());
  EXPECT_LT(SalesIdOf(R), 1);
}

TEST_P(BillingTest, FailureWhileBillingLeavesNoHalfMadeOrder) {
  const DBID T = AddType(0);
  const DBID First = AddRecord(T, Id("customer.1"), 1), Second = AddRecord(T, Id("customer.2"), 1);
  auto RS = Unbilled();
  RS->ValueByName(0, "descr").SetAsString("geändert"); // a pending change of the caller's record set
  TRecordingCallBack CallBack;
  int Bills = 0;
  // Throws at stage 1 of the second order, after the first order has been made in full.
  CallBack.OnStep = [&](TSalesOrder&, int AStage) {
    if (AStage == 1 && ++Bills == 2) throw EZAVException("bill refused");
  };
  EXPECT_THROW(Bill(*RS, &CallBack), EZAVException);
  // The first order stands with its bill; of the second nothing stays.
  EXPECT_EQ(OrderIDs().size(), 1u);
  EXPECT_GT(SalesIdOf(First), 0);
  EXPECT_EQ(TBillAdminPlugin::GetPlugin()->GetBillsOfOrder(SalesIdOf(First)).size(), 1u);
  EXPECT_LT(SalesIdOf(Second), 1);
  // The caller's pending edit is expected to be gone after the failure.
  EXPECT_FALSE(RS->HasPendingChanges());
}

TEST_P(BillingTest, ConcurrentRunsBillEachRecordOnce) {
  // Mode 2 and mode 0 types alternate, so each customer gets two orders, one of them grouped.
  const DBID T1 = AddType(2), T2 = AddType(0);
  std::vector<DBID> Records;
  for (int C = 1; C <= 5; ++C)
    for (int I = 0; I < 8; ++I) Records.push_back(AddRecord(I % 2 ? T1 : T2, Id("customer." + std::to_string(C)), 0.25 * (I + 1)));
  // Both runs see every record unbilled.
  auto RS1 = Unbilled(), RS2 = Unbilled();
  std::string Errors;
  std::mutex ErrorLock;
  // Errors from either thread are gathered under the lock; the test expects none.
  auto Run = [&](TQXRecordSet* ARS) {
    try {
      TTimeRecordingBillingRun R(DM->siLang, false);
      CreateTimeRecordingOrders(R, *ARS, EncodeDate(2026, 2, 28), false, nullptr, nullptr);
    } catch (const std::exception& E) {
      std::lock_guard L(ErrorLock);
      Errors += E.what();
    }
    // Each thread gives back its own connection before it ends.
    Db().ReleaseThreadConnection();
  };
  std::thread A(Run, RS1.get()), B(Run, RS2.get());
  A.join();
  B.join();
  EXPECT_EQ(Errors, "");

  // Every record sits on exactly one stored order, linked by exactly one article position.
  std::map<DBID, int> Links;
  double Hours = 0;
  for (DBID O : OrderIDs()) {
    auto Order = TSalesPlugin::GetPlugin()->LoadOrder(O);
    ASSERT_GT(Order->GetPositions().Count(), 0);
    // Grouping articles are walked into; every other position must link back to its record through
    // RowID.
    std::function<void(const TSalesPositionList&)> Walk = [&](const TSalesPositionList& L) {
      for (int I = 0; I < L.Count(); ++I) {
        const auto& P = L.Items(I);
        if (P.GetFlags() & spfGroupingArticle) {
          Walk(P.GetSubPositions());
          continue;
        }
        std::int64_t Rec = 0;
        ASSERT_TRUE(TryStrToInt64(P.GetLink().RowID, Rec));
        ++Links[Rec];
        EXPECT_EQ(SalesIdOf(Rec), O);
        Hours += P.GetQuantity();
      }
    };
    Walk(Order->GetPositions());
    EXPECT_EQ(TBillAdminPlugin::GetPlugin()->GetBillsOfOrder(O).size(), 1u);
  }
  // Every record is linked, and none twice: a record billed by both runs would be counted 2.
  EXPECT_EQ(Links.size(), Records.size());
  for (const auto& [Rec, N] : Links) EXPECT_EQ(N, 1) << Rec;
  EXPECT_DOUBLE_EQ(Hours, 5 * 0.25 * 36);
}

TEST_P(BillingTest, DemoDatabaseBillsWithTotalsThatAddUp) {
  // Fills the database with the demo time records and their billing setup.
  CreateTimeRecordingDemoData(*DM, *Context);
  CreateTimeRecordingBillingDemoData(*Context);
  TModuleCommandProc Command;
  ASSERT_TRUE(TModuleCommands::Find("timerecording", Command));
  std::ostringstream Out, Err;
  // The checks read the English texts.
  const int Language = TZAVLang::CurrentLanguage();
  TZAVLang::SetCurrentLanguage(zlEnglish);
  EXPECT_EQ(Command({"bill", "--from", "2026-02-01"}, Out, Err), 2) << Err.str(); // --date is missing
  std::ostringstream PastErr, TodayOut, TodayErr;
  // The result is checked only after the language is restored, so a failing ASSERT cannot leave
  // English set.
  const int Rc = Command({"bill", "--date", "2026-03-01"}, Out, PastErr);
  // A date in the past is said (the form asks), and the bills are made all the same.
  EXPECT_EQ(Command({"bill", "--date", FormatDate(TClock::Today())}, TodayOut, TodayErr), 0) << TodayErr.str();
  TZAVLang::SetCurrentLanguage(Language);
  ASSERT_EQ(Rc, 0) << PastErr.str();
  // Out collects the output of all three command runs.
  EXPECT_NE(Out.str().find(" bills\nbill "), std::string::npos) << Out.str();
  EXPECT_NE(PastErr.str().find("The bill date 2026-03-01 lies in the past."), std::string::npos) << PastErr.str();
  EXPECT_EQ(TodayErr.str().find("in the past"), std::string::npos) << TodayErr.str();

  TQXRecordSet Left("timerecording_timerecords");
  // A record with salesid below 1 would still be unbilled; the demo run must leave none.
  Left.GetFilters().AddFilter("salesid", 1, TFilterType::ftLess);
  Left.Open();
  EXPECT_EQ(Left.GetRecordCount(), 0);
  auto* BillAdmin = TBillAdminPlugin::GetPlugin();
  auto Orders = OrderIDs();
  ASSERT_GT(Orders.size(), 2u);
  for (DBID O : Orders) {
    auto Order = TSalesPlugin::GetPlugin()->LoadOrder(O);
    double Sum = 0;
    // Adds up the top-level positions only.
    for (int I = 0; I < Order->GetPositions().Count(); ++I) Sum += Order->GetPositions().Items(I).GetTotal();
    EXPECT_NEAR(Order->GetTotalNet(), Sum, 1e-9);
    EXPECT_GT(Order->GetTotalNet(), 0);
    // The stored totalgross must equal net plus tax.
    EXPECT_NEAR(Order->GetHeaderValue("totalgross").AsFloat(), Order->GetTotalNet() + Order->GetTotalTax(), 1e-9);
    auto Bills = BillAdmin->GetBillsOfOrder(O);
    ASSERT_EQ(Bills.size(), 1u);
    TBillInfo Info;
    ASSERT_TRUE(BillAdmin->GetBill(Bills[0], Info));
    EXPECT_NEAR(Info.TotalNet, Order->GetTotalNet(), 1e-9);
    EXPECT_NEAR(Info.TotalGross, Info.TotalNet + Info.TotalTax, 1e-9);
    double BillSum = 0;
    for (const auto& P : Info.Positions) BillSum += P.Total;
    EXPECT_NEAR(BillSum, Info.TotalNet, 1e-9);
  }
}

TEST_P(BillingTest, GroupAndSubtotalTitlesPerTemplateAndArticleGroup) {
  // Mode "identical articles in a group": three records, two article groups and one without.
  struct TCase {
    const char* Name;
    TValues TypeTemplates;
    std::vector<std::string> Titles; // per group: its title and its subtotal's
  };
  // Without templates, the group title is the article group's name, or the article title when the
  // record has no group, and the subtotal reads "Subtotal " plus that title. grouptotaltemplate
  // replaces the subtotal title, and %groupid% of the record without a group gives an empty title.
  for (const TCase& C : std::initializer_list<TCase>{
           {"no templates: the article group, else the article title", {},
            {"Dienstleistungen|Subtotal Dienstleistungen", "Schulungen|Subtotal Schulungen", "Intern|Subtotal Intern"}},
           {"title template", {{"grouptitletemplate", "Gruppe %articleno%"}},
            {"Gruppe A-100|Subtotal Gruppe A-100", "Gruppe L-200|Subtotal Gruppe L-200", "Gruppe X-1|Subtotal Gruppe X-1"}},
           {"both templates", {{"grouptitletemplate", "%groupid%"}, {"grouptotaltemplate", "Summe %articletitle%"}},
            {"Dienstleistungen|Summe Beratung", "Schulungen|Summe Schulung", "|Summe Intern"}},
       }) {
    SCOPED_TRACE(C.Name);
    TValues Type{{"creategrouptotal", true}};
    Type.insert(Type.end(), C.TypeTemplates.begin(), C.TypeTemplates.end());
    // Mode 3 with group totals, plus this case's templates.
    const DBID T = AddType(3, Type);
    const DBID Customer = Id("customer.3");
    AddRecord(T, Customer, 1, {{"groupid", Id("articlegroup.services")}});
    AddRecord(T, Customer, 2, {{"groupid", Id("articlegroup.training")}, {"articleno", "L-200"}, {"articletitle", "Schulung"}});
    AddRecord(T, Customer, 3, {{"groupid", 0}, {"articleno", "X-1"}, {"articletitle", "Intern"}});
    auto RS = Unbilled();
    Bill(*RS);
    auto Order = TSalesPlugin::GetPlugin()->LoadOrder(OrderIDs().back());
    ASSERT_TRUE(Order);
    std::vector<std::string> Titles;
    for (int I = 0; I < Order->GetPositions().Count(); ++I) {
      const auto& G = Order->GetPositions().Items(I);
      const auto& Subs = G.GetSubPositions();
      ASSERT_GT(Subs.Count(), 0);
      // Each group's subtotal is taken to be its last sub-position.
      Titles.push_back(G.GetTitle() + "|" + Subs.Items(Subs.Count() - 1).GetTitle());
    }
    EXPECT_EQ(Titles, C.Titles);
  }
}

TEST_P(BillingTest, PresenceRecordsAreNeverBilled) {
  const DBID T = AddType(0);
  // The presence strip books the employee's attendance with the employee as recipient.
  const DBID Anna = Id("employee.anna");
  // A record of article type 9 with the employee as recipient, not flagged noaccounting and priced
  // at 0.
  AddRecord(T, Anna, 8, {{"articletype", 9}, {"noaccounting", false}, {"singleprice", 0.0}});
  // A record of another article type on a real customer must still be billed.
  DBID Work = AddRecord(T, Id("customer.3"), 2, {{"articletype", 7}});
  auto RS = Unbilled();
  auto Bills = Bill(*RS);
  EXPECT_EQ(Bills.Count(), 1);
  EXPECT_EQ(OrderIDs().size(), 1u);
  EXPECT_GT(SalesIdOf(Work), 0);
  // Read straight from the table, bypassing any record set.
  auto Presence = Conn().Prepare("SELECT salesid, noaccounting FROM timerecording_timerecords WHERE articletype = 9");
  ASSERT_TRUE(Presence->Step());
  EXPECT_LT(Presence->GetInt(0), 1);
  EXPECT_EQ(Presence->GetInt(1), 1); // marked when saved
}
