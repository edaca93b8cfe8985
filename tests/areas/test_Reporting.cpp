/*
 * Tests the reporting area: the PDF writer that renders tables, printing of registered templates
 * with a custom filter, report items filtered by the rows linked to an address, and CRM deliveries
 * that put a printed report and its recipients into the outbox. A local checker walks the PDF's
 * frame, so each test accepts a document before searching it for expected text strings. The
 * fixture makes a test_report table with two references to addresses and adds three rows: one
 * owned by the customer, one with the customer as employee, and one owned by another address.
 */
#include "AreasFixture.h"

#include "areas/addresses/AddressesPlugin.h"
#include "areas/crm/CRMPlugin.h"
#include "areas/reporting/ReportPDF.h"
#include "areas/reporting/ReportingPlugin.h"


using namespace Zavora;

namespace {
// Counts matches, overlapping ones included, because each search restarts one character after the
// last match.
std::size_t Occurrences(const std::string& AText, const std::string& AWhat) {
  std::size_t N = 0;
  for (auto P = AText.find(AWhat); P != std::string::npos; P = AText.find(AWhat, P + 1)) ++N;
  return N;
}

// Checks the frame of a PDF file: header, every cross reference pointing at its object,
// stream lengths, and the page count of the page tree. Answers the number of pages.
int CheckPDF(const std::string& APdf) {
  // rfind at position 0 tests that the file starts with the header.
  EXPECT_EQ(APdf.rfind("%PDF-1.4\n", 0), 0u);
  EXPECT_EQ(APdf.substr(APdf.size() - 6), "%%EOF\n");
  auto SX = APdf.rfind("startxref\n");
  EXPECT_NE(SX, std::string::npos);
  // The number after startxref is the byte offset of the cross-reference table.
  size_t XRef = std::stoul(APdf.substr(SX + 10));
  EXPECT_EQ(APdf.compare(XRef, 5, "xref\n"), 0);
  size_t P = XRef + 5;
  // Parses the subsection's first number only to step past it; its value is not checked.
  std::stoul(APdf.substr(P));                     // first object number: 0
  // The second number on the subsection line is the count of entries, object 0 included.
  size_t Count = std::stoul(APdf.substr(APdf.find(' ', P) + 1));
  // Each entry is 20 bytes and entry 0 is the free one, so P moves on to the entry for object 1.
  P = APdf.find('\n', P) + 1 + 20;               // past the free entry
  for (size_t Obj = 1; Obj < Count; ++Obj, P += 20) {
    // An entry holds a 10-digit offset, then generation 00000 and the in-use flag n.
    EXPECT_EQ(APdf.compare(P + 10, 10, " 00000 n \n"), 0) << "entry " << Obj;
    std::string Head = std::to_string(Obj) + " 0 obj";
    // The offset must point at the object's header, for example 1 0 obj for object 1.
    EXPECT_EQ(APdf.compare(std::stoul(APdf.substr(P, 10)), Head.size(), Head), 0) << "object " << Obj;
  }
  for (auto L = APdf.find("/Length "); L != std::string::npos; L = APdf.find("/Length ", L + 1)) {
    size_t Len = std::stoul(APdf.substr(L + 8));
    auto S = APdf.find(">>\nstream\n", L);
    // The endstream keyword must follow exactly Len bytes after the stream line, which proves each
    // /Length right.
    EXPECT_EQ(APdf.compare(S + 10 + Len, 9, "endstream"), 0);
  }
  // The page count is read from the first /Count, taken as the root of the page tree.
  int Pages = std::stoi(APdf.substr(APdf.find("/Count ") + 7));
  // The space after /Page keeps /Pages entries from being counted.
  EXPECT_EQ(static_cast<int>(Occurrences(APdf, "/Type /Page ")), Pages);
  return Pages;
}
} // namespace

TEST(ReportPDFTest, TablesBecomeAWellFormedDocumentOfSeveralPages) {
  TPDFTable T{"Zeiterfassung – März", {"Nr", "Beschreibung", "Stunden"}, {}};
  // Row 7 is too wide for its cell; the other rows carry parentheses, a backslash and umlauts that
  // must be escaped.
  for (int I = 1; I <= 120; ++I)
    T.Rows.push_back({"ZE-" + std::to_string(I), I == 7 ? std::string(400, 'W') : "Wartung (Heizung) \\ Größe", "1.50"});
  // A second, empty table is added to bring out its placeholder text.
  auto Pdf = RenderTablesToPDF("Bericht für Müller", {T, {"Leer", {"A"}, {}}});
  // 120 rows are expected to fill at least three pages.
  EXPECT_GE(CheckPDF(Pdf), 3);
  EXPECT_NE(Pdf.find("(Wartung \\(Heizung\\) \\\\ Gr\\366\\337e)"), std::string::npos); // escaped, in Windows-1252
  EXPECT_NE(Pdf.find("W\\205)"), std::string::npos);                                   // too wide: cut with an ellipsis
  // A table that runs onto the next page repeats its title with a continuation note.
  EXPECT_NE(Pdf.find("(Zeiterfassung \\226 M\\344rz \\(Fortsetzung\\))"), std::string::npos);
  EXPECT_NE(Pdf.find("(\\(keine Daten\\))"), std::string::npos);
  // Even no tables at all make one page.
  EXPECT_EQ(CheckPDF(RenderTablesToPDF("leer", {})), 1);
}

namespace {
class ReportingTest : public Test::TAreasTest {
protected:
  void SetUp() override {
    TAreasTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto& Reg = TDBFieldSchema::Global();
    if (!Reg.GetSchemaByName("test_report")) {
      auto& T = Reg.AddSchema("test_report");
      T.AddField("descr", TFieldType::ftString);
      // Two references to addresses: the owner shows the company name and the employee shows the
      // surname.
      T.AddField("ownerid", TFieldType::ftReference).Reference(AddressesSchema, "companyname");
      T.AddField("employeid", TFieldType::ftReference).Reference(AddressesSchema, "surname");
      T.AddField("realstart", TFieldType::ftDateTime);
    }
    Reg.CreateOrUpgrade(Conn(), Reg.SchemaByName("test_report"));
    Customer = AddRow(AddressesSchema, {{"companyname", "Bergmann GmbH"}, {"email", "einkauf@bergmann.example"}});
    Other = AddRow(AddressesSchema, {{"companyname", "Weber KG"}});
    // The row dates fall before and after the FROMDATE used in the template test.
    Owned = AddRow("test_report", {{"descr", "Eintrag alt"}, {"ownerid", Customer}, {"realstart", EncodeDate(2026, 1, 10)}});
    Worked = AddRow("test_report", {{"descr", "Eintrag neu"}, {"employeid", Customer}, {"realstart", EncodeDate(2026, 3, 5)}});
    Foreign = AddRow("test_report", {{"descr", "Eintrag fremd"}, {"ownerid", Other}, {"realstart", EncodeDate(2026, 3, 6)}});
  }
  TReportingPlugin& Rep() { return *TReportingPlugin::GetPlugin(); }
  DBID Customer = 0, Other = 0, Owned = 0, Worked = 0, Foreign = 0;
};
ZAV_DB_TEST_SUITE(ReportingTest);

constexpr const char* SourceID = "{79B35187-0000-4000-8000-0000000000AA}";
} // namespace

TEST_P(ReportingTest, CustomFilterSeesTheQueriesAndVariablesOfATemplate) {
  TReportTemplateSource Source(SourceID);
  // Template 8300 prints under key 0; 8302 prints under key 3 with two queries, the second ordered
  // by realstart.
  Source.AddTemplate(8300, "Liste", "0");
  Source.AddTemplate(8302, "Mitarbeiter", "3").AddQuery("Employee", AddressesSchema, {"companyname"}).AddQuery("TimeBooking", "test_report", {"descr", "realstart"}, "realstart");
  // A further template under the key already used by 8300 is refused.
  EXPECT_THROW(Source.AddTemplate(8301, "Statistik", "0"), EHostAreaError);
  std::vector<std::string> Calls;
  // Called once for each query of the printed template, with the template's number and the query's
  // name.
  Source.OnCustomFilter = [&](TReportTemplateSource*, int ANumber, const std::string& AQuery, TReportEngineData& AData) {
    Calls.push_back(std::to_string(ANumber) + " " + AQuery);
    EXPECT_EQ(AData.FindQuery(8300, AQuery), nullptr); // another template's queries are not this report's
    auto* Q = AData.FindQuery(ANumber, AQuery);
    ASSERT_NE(Q, nullptr);
    if (Q->GetName() != "TimeBooking") return;
    TDateTime From = AData.GetVariables().GetDateTime("FROMDATE");
    // Only a FROMDATE later than MinDateTime restricts the rows, from the start of that day; the
    // string value set below is read back as a date.
    if (From > MinDateTime) Q->GetFilters().AddFilter("realstart", StartOfTheDay(From), TFilterType::ftGreaterEqual);
  };
  TReportVariables Vars;
  Vars.SetValue("FROMDATE", "2026-03-01");
  auto Pdf = Rep().PrintTemplate(SourceID, "3", Vars);
  CheckPDF(Pdf);
  // The calls come in the order the queries were added.
  EXPECT_EQ(Calls, (std::vector<std::string>{"8302 Employee", "8302 TimeBooking"}));
  EXPECT_NE(Pdf.find("(Eintrag neu)"), std::string::npos);
  // The earlier row is filtered out by FROMDATE.
  EXPECT_EQ(Pdf.find("(Eintrag alt)"), std::string::npos);
  EXPECT_NE(Pdf.find("(Bergmann GmbH)"), std::string::npos);

  TSortedIntegerList Ids;
  Ids.Add(3);
  Ids.Add(1);
  // The list keeps itself sorted, so adding 3 then 1 reads back as 1,3.
  Vars.SetIntegerList("DLV_CONTENT_IDLIST", Ids);
  Vars.SetValue("TODATE", EncodeDate(2026, 3, 31));
  // Variable names are found without regard to case.
  ASSERT_NE(Vars.Find("dlv_content_idlist"), nullptr);
  EXPECT_EQ(Vars.Find("DLV_CONTENT_IDLIST")->GetIntegerList()->GetCommaText(), "1,3");
  // A variable that holds no date, or does not exist, reads as MinDateTime.
  EXPECT_EQ(Vars.GetDateTime("DLV_CONTENT_IDLIST"), MinDateTime);
  EXPECT_EQ(Vars.GetDateTime("TODATE"), EncodeDate(2026, 3, 31));
  EXPECT_EQ(Vars.GetDateTime("NOSUCH"), MinDateTime);
  EXPECT_EQ(Vars.Find("FROMDATE")->GetIntegerList(), nullptr);

  EXPECT_THROW(Rep().PrintTemplate(SourceID, "9", Vars), EHostAreaError);
  EXPECT_THROW(Rep().PrintTemplate(SourceID, "0", Vars), EHostAreaError); // no query and no table named
  EXPECT_THROW(Rep().PrintTemplate("{00000000-0000-0000-0000-000000000000}", "0", Vars), EHostAreaError);
}

TEST_P(ReportingTest, ReportItemsPrintTheRowsModulesLinkToThem) {
  // 9903 and 9901 are registered items; 9902 is not.
  ASSERT_NE(Rep().ReportItemByID(9903), nullptr);
  EXPECT_EQ(Rep().ReportItemByID(9902), nullptr);
  auto* Item = Rep().ReportItemByID(9901);
  ASSERT_NE(Item, nullptr);
  // Clears the filters added below even when an assertion returns early, because the item outlives
  // the test.
  struct TClear {
    TReportItem* I;
    ~TClear() { I->ClearFilters(); }
  } Clear{Item};
  auto& F = Item->AddFilter().SetSchemaName("test_report").SetName("Time").SetCaption("TimeRange").SetHidden(false);
  // Both subfilters take the id of address a; the test expects rows that match either field, so
  // both the owned row and the worked row print.
  for (const char* Field : {"ownerid", "employeid"}) F.AddSubFilter().SetFieldName(Field).SetLinkValue("a:id").SetIsConstant(false).SetNegate(false).SetLink(2);
  auto Pdf = Rep().PrintReportItem(9901, Customer);
  CheckPDF(Pdf);
  EXPECT_NE(Pdf.find("(Bergmann GmbH)"), std::string::npos);
  EXPECT_NE(Pdf.find("(Eintrag alt)"), std::string::npos);
  EXPECT_NE(Pdf.find("(Eintrag neu)"), std::string::npos);
  EXPECT_EQ(Pdf.find("(Eintrag fremd)"), std::string::npos);
  EXPECT_NE(Pdf.find("(TimeRange)"), std::string::npos);
  // An address id with no row behind it throws.
  EXPECT_THROW(Rep().PrintReportItem(9901, 424242), EHostAreaError);

  // A link value naming b instead of a makes the whole item fail.
  Item->AddFilter().SetSchemaName("test_report").SetName("Broken").AddSubFilter().SetFieldName("ownerid").SetLinkValue("b:id");
  EXPECT_THROW(Rep().PrintReportItem(9901, Customer), EHostAreaError);
}

TEST_P(ReportingTest, ADeliveryPutsTheReportAndItsRecipientsIntoTheOutbox) {
  TReportTemplateSource Source(SourceID);
  Source.AddTemplate(8300, "Liste", "0");
  Source.OnCustomFilter = [](TReportTemplateSource*, int ANumber, const std::string& AQuery, TReportEngineData& AData) {
    auto* Q = AData.FindQuery(ANumber, AQuery);
    const auto* V = AData.GetVariables().Find("DLV_CONTENT_IDLIST");
    // Restricts each query to the ids handed in as content, passed as comma text to a one-of
    // filter.
    if (Q && V && V->GetIntegerList()) Q->GetFilters().AddFilter("id", V->GetIntegerList()->GetCommaText(), TFilterType::ftOneOf);
  };
  TCRMDeliverySourceList Sources;
  Sources.AddSource({"{314245DF-0000-4000-8000-0000000000BB}", "Protokoll Leistungsempfänger", SourceID, "0", "test_report", true});
  // Sources are unique by identifier.
  EXPECT_THROW(Sources.AddSource({"{314245DF-0000-4000-8000-0000000000BB}", "again", SourceID, "0", "test_report", false}), EHostAreaError);
  auto* Crm = TCRMPlugin::GetPlugin();
  TCRMDeliverySource Found;
  // The lookup finds the source by identifier without regard to case.
  ASSERT_TRUE(Crm->FindDeliverySource("{314245df-0000-4000-8000-0000000000bb}", Found));
  EXPECT_TRUE(Found.SupportsSpecificPresets);

  TSortedIntegerList Content;
  Content.Add(Owned);
  Content.Add(Foreign);
  // One unknown recipient fails the whole delivery and nothing is written, as the count below
  // shows.
  EXPECT_THROW(Crm->Deliver(Found.Identifier, Content, {Customer, 999999}, ""), EHostAreaError);
  EXPECT_THROW(Crm->Deliver("{00000000-0000-0000-0000-000000000000}", Content, {Customer}, ""), EHostAreaError);
  EXPECT_EQ(CountRows(DeliveryOutboxSchema), 0);

  DBID Sent = Crm->Deliver(Found.Identifier, Content, {Customer}, "");
  TQXRecordSet Out(DeliveryOutboxSchema);
  Out.Open();
  ASSERT_EQ(Out.GetRecordCount(), 1);
  EXPECT_EQ(Out.GetDBIDByRecNo(0), Sent);
  EXPECT_EQ(Out.ValueByName(0, "subject").GetAsString(), "Protokoll Leistungsempfänger");
  // The outbox keeps the content ids in the order they were given.
  EXPECT_EQ(Out.ValueByName(0, "contentids").GetAsString(), Content.GetCommaText());
  auto Bytes = Out.ValueByName(0, "document").GetAsBinary();
  std::string Pdf(Bytes.begin(), Bytes.end());
  CheckPDF(Pdf);
  EXPECT_NE(Pdf.find("(Eintrag alt)"), std::string::npos);
  EXPECT_NE(Pdf.find("(Eintrag fremd)"), std::string::npos);
  // Only the two content rows are printed; the worked row is not among them.
  EXPECT_EQ(Pdf.find("(Eintrag neu)"), std::string::npos);
  TQXRecordSet To(DeliveryRecipientsSchema);
  To.Open();
  ASSERT_EQ(To.GetRecordCount(), 1);
  EXPECT_EQ(To.ValueByName(0, "outboxid").GetRealValue(), Sent);
  // The recipient's address and name come from the customer's address row.
  EXPECT_EQ(To.ValueByName(0, "email").GetAsString(), "einkauf@bergmann.example");
  EXPECT_EQ(To.ValueByName(0, "name").GetAsString(), "Bergmann GmbH");
}
