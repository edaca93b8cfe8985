/*
 * Tests the XML import, where a file rooted at zavora-import holds one element per import item.
 * Each item either stores its child elements straight into a table or hands them to a processor.
 * The processor translates element names to fields, links each record to its source key and can
 * queue records for batch storage. TTestImport registers three such items, and the fixture creates
 * their tables and switches to English so refusals can be matched by their text. The tests check
 * the counts and log of a good import and that a refused file stores nothing and names its line.
 * They also check the import command's exit codes and messages, and that values and lines survive
 * large records, CRLF endings and batching.
 */
#include "AreasFixture.h"

#include "areas/AreaCommands.h"
#include "areas/addresses/AddressesPlugin.h"
#include "areas/registrations/XMLImport.h"
#include "core/base/DateTime.h"
#include "core/lang/ZAVLang.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace Zavora;

namespace {
// Made like a module's import item: a handler that hands only its record elements on.
class TTestImport {
public:
  // Each AddItem gives the element name, a display name, a flag and a schema; the handlers set
  // below decide which child elements are stored.
  TTestImport() {
    Records.AddItem("test_record", "Testsätze", false, "test_import_qxxml");
    Records.OnBeginPart = [this](TQXXMLImportContainer*, TXMLImportPartHandler& H, TXMLImportRun& Run, const TXMLImportData& Data) {
      // The part is named QXX_ plus the item's identifier, which is how the log reports it, as in
      // QXX_test_record: 2 new.
      Processor.BeginPart(H, Run, Data, "QXX_" + H.GetIdentifier(), true);
    };
    Records.OnImportData = [this](TQXXMLImportContainer*, TXMLImportPartHandler& H, const std::string& AName, const TXMLImportData& Data) {
      // Throwing here lets a test check that a handler's exception refuses the whole file with the
      // handler's text and line.
      if (AName == "explode") throw EZAVException("the handler gave up");
      // Any other child, such as the comment element in GoodFile, is skipped without being stored.
      if (AName != "test_record_item") return;
      // test_record_source and test_record_ident name the elements whose values form the key by
      // which a record from an earlier import is found and updated.
      Processor.ImportData(H, AName, Data, "test_import_qxxml", "test_record_source", "test_record_ident", "Testsatz", "descr", false, nullptr,
                           true, -1, {});
    };
    Records.OnEndPart = [this](TQXXMLImportContainer*, TXMLImportPartHandler& H) { Processor.EndPart(H); };
    // Rows of test_plain are stored in test_import without any handler.
    Plain.AddItem("test_plain", "Einfach", true, "test_import");
    // As Records, but the records are queued and stored in batches.
    Batched.AddItem("test_batch", "Stapel", false, "test_import_qxxml");
    Batched.OnBeginPart = [this](TQXXMLImportContainer*, TXMLImportPartHandler& H, TXMLImportRun& Run, const TXMLImportData& Data) {
      Processor.BeginPart(H, Run, Data, "QXX_" + H.GetIdentifier(), true);
    };
    Batched.OnImportData = [this](TQXXMLImportContainer*, TXMLImportPartHandler& H, const std::string& AName, const TXMLImportData& Data) {
      // Options are built for each element; CheckRecord answers an empty string to accept a row
      // and any other text to refuse it, and that text becomes the refusal reason.
      TXMLImportOptions Options;
      Options.CheckRecord = [](TQXCustomRecordSet& RS, int Row) {
        return RS.ValueByName(Row, "hours").GetAsFloat() < 0 ? std::string("negative hours") : std::string();
      };
      // Unlike Records, every child element is queued here, with no check of its name.
      Processor.QueueData(H, AName, Data, "test_import_qxxml", "test_record_source", "test_record_ident", "Testsatz", "descr", false, nullptr, true, -1,
                          Options);
    };
    Batched.OnEndPart = [this](TQXXMLImportContainer*, TXMLImportPartHandler& H) { Processor.EndPart(H); };
  }
  // Shared by Records and Batched, whose handlers call it from the beginning to the end of each
  // part.
  TCustomXMLImportProcessor Processor;
  TQXXMLImportContainer Records, Plain; // Plain has no handlers: the host stores every element
  TQXXMLImportContainer Batched;
};

class XMLImportTest : public Test::TAreasTest {
protected:
  void SetUp() override {
    TAreasTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto& Reg = TDBFieldSchema::Global();
    // The schemas live in the global registry and outlive a test, so they are declared once, while
    // the tables are created or upgraded on every SetUp's connection.
    if (!Reg.GetSchemaByName("test_import")) {
      auto& T = Reg.AddSchema("test_import");
      T.AddField("descr", TFieldType::ftMemo);
      T.AddField("hours", TFieldType::ftFloat);
      T.AddField("start", TFieldType::ftDateTime);
      T.AddField("billed", TFieldType::ftBoolean);
      T.AddField("employeid", TFieldType::ftReference).Reference(AddressesSchema, "surname");
      auto& X = Reg.AddSchema("test_import_qxxml");
      X.AddField("xmlname", TFieldType::ftString);
      X.AddField("fieldname", TFieldType::ftString);
    }
    for (const char* N : {"test_import", "test_import_qxxml"}) Reg.CreateOrUpgrade(Conn(), Reg.SchemaByName(N));
    // The only name translation: the element text is stored in the field descr.
    AddRow("test_import_qxxml", {{"xmlname", "text"}, {"fieldname", "descr"}});
    // Built for each test and released in TearDown before the base fixture tears down.
    Import = std::make_unique<TTestImport>();
    // Refusals are checked by their English texts unless a test says otherwise.
    TZAVLang::SetCurrentLanguage(zlEnglish);
  }
  void TearDown() override {
    // Restores German as the language outside these tests.
    TZAVLang::SetCurrentLanguage(zlGerman);
    Import.reset();
    TAreasTest::TearDown();
  }
  std::unique_ptr<TTestImport> Import;
};
ZAV_DB_TEST_SUITE(XMLImportTest);

// Two parts: test_record with two items and a comment the handler ignores, the first item keyed
// CRM/4711, and test_plain with one row, which makes 3 stored records.
const char* GoodFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<zavora-import>
  <test_record>
    <test_record_item>
      <text>Wartung Heizung</text>
      <hours>1.5</hours>
      <start>2026-03-02 08:30</start>
      <billed>true</billed>
      <test_record_source>CRM</test_record_source>
      <test_record_ident>4711</test_record_ident>
    </test_record_item>
    <comment>not for this item</comment>
    <test_record_item><text>Support</text></test_record_item>
  </test_record>
  <test_plain>
    <row><descr>plain</descr><hours>2</hours></row>
  </test_plain>
</zavora-import>
)";
} // namespace

TEST_P(XMLImportTest, ImportsThroughTheItemsAndFindsKnownRecordsAgain) {
  std::ostringstream Log;
  // ImportText answers the counts of parts and of inserted and updated records, and writes its
  // progress to Log.
  auto S = TXMLImportRun::ImportText(GoodFile, "good.xml", &Log);
  EXPECT_EQ(S.Parts, 2);
  EXPECT_EQ(S.Inserted, 3);
  EXPECT_NE(Log.str().find("QXX_test_record: 2 new"), std::string::npos) << Log.str();
  // Four records are read while three are stored, since the count covers the ignored comment as
  // well.
  EXPECT_NE(Log.str().find("good.xml: 4 records read (100% of the file)"), std::string::npos) << Log.str();

  TQXRecordSet RS("test_import");
  // Ordered by id, the rows come in file order: the two items, then the plain row.
  RS.SetOrder("id");
  RS.Open();
  ASSERT_EQ(RS.GetRecordCount(), 3);
  EXPECT_EQ(RS.ValueByName(0, "descr").GetAsString(), "Wartung Heizung"); // "text" translated to descr
  EXPECT_DOUBLE_EQ(RS.ValueByName(0, "hours").GetAsFloat(), 1.5);
  EXPECT_DOUBLE_EQ(RS.ValueByName(0, "start").GetAsFloat(), EncodeDateTime(2026, 3, 2, 8, 30, 0));
  EXPECT_TRUE(RS.ValueByName(0, "billed").GetAsBoolean());
  EXPECT_EQ(RS.ValueByName(2, "descr").GetAsString(), "plain");

  // The same record from the same source again: updated, not doubled.
  S = TXMLImportRun::ImportText(R"(<zavora-import><test_record><test_record_item>
      <test_record_source>CRM</test_record_source><test_record_ident>4711</test_record_ident><hours>2.5</hours>
    </test_record_item></test_record></zavora-import>)",
                                "again.xml");
  // Same source and ident as the first item, so its row is updated; this element has no text, and
  // descr keeps its old value, so fields missing from an element stay untouched.
  EXPECT_EQ(S.Inserted, 0);
  EXPECT_EQ(S.Updated, 1);
  RS.Refresh();
  EXPECT_EQ(RS.GetRecordCount(), 3);
  EXPECT_DOUBLE_EQ(RS.ValueByName(0, "hours").GetAsFloat(), 2.5);
  EXPECT_EQ(RS.ValueByName(0, "descr").GetAsString(), "Wartung Heizung");
}

TEST_P(XMLImportTest, ARefusedFileStoresNothingAndNamesTheLine) {
  const std::string Good = "    <test_record_item><text>ok</text></test_record_item>\n";
  struct TCase {
    const char* Name;
    std::string Xml;
    int Line;
    const char* Reason;
  } Cases[] = {
      {"malformed", "<zavora-import>\n  <test_record>\n" + Good + "  </test_recrd>\n</zavora-import>\n", 4, "malformed XML"},
      {"unknown field half way", "<zavora-import>\n  <test_record>\n" + Good + Good + "    <test_record_item><nosuch>1</nosuch></test_record_item>\n  </test_record>\n</zavora-import>\n",
       5, "has no field \"nosuch\""},
      {"value of the wrong type", "<zavora-import>\n <test_plain>\n  <row><descr>x</descr></row>\n  <row>\n   <hours>abc</hours>\n  </row>\n </test_plain>\n</zavora-import>", 5,
       "\"abc\" is not a value of the field \"hours\""},
      {"a field the host keeps", "<zavora-import>\n <test_plain>\n  <row><id>5</id></row>\n </test_plain>\n</zavora-import>", 3, "kept by the host"},
      {"unknown item", "<zavora-import>\n <test_plain><row><descr>x</descr></row></test_plain>\n <other_item/>\n</zavora-import>", 3,
       "no import item \"other_item\""},
      {"wrong root", "<import>\n</import>", 1, "expected <zavora-import>"},
      {"a handler fails", "<zavora-import>\n  <test_record>\n" + Good + "    <explode/>\n  </test_record>\n</zavora-import>", 4, "the handler gave up"},
      {"not XML", "just some text\n", 1, "malformed XML"},
      {"the file ends early", "<zavora-import>\n  <test_record>\n" + Good, 4, "malformed XML"},
      {"another encoding declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<zavora-import>\n</zavora-import>\n", 1, "UTF-8"},
      {"a byte that is no UTF-8", "<zavora-import>\n <test_plain>\n  <row><descr>a</descr></row>\n  <row><descr>M\xFCller</descr></row>\n </test_plain>\n</zavora-import>", 4,
       "not UTF-8"},
      {"a zero byte in a text", "<zavora-import>\n <test_plain>\n  <row>\n   <descr>a" + std::string(1, '\0') + "b</descr>\n  </row>\n </test_plain>\n</zavora-import>", 4,
       "zero byte"},
  };
  // Every case must throw EXMLImportError whose what() begins with file:line: and whose reason
  // holds the expected text, and none may leave rows in either table, even after earlier valid
  // records in the same file.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      TXMLImportRun::ImportText(C.Xml, "in.xml");
      ADD_FAILURE() << "imported";
    } catch (const EXMLImportError& E) {
      EXPECT_EQ(E.GetLine(), C.Line) << E.what();
      EXPECT_NE(E.GetReason().find(C.Reason), std::string::npos) << E.what();
      EXPECT_EQ(std::string(E.what()).rfind("in.xml:" + std::to_string(C.Line) + ": ", 0), 0u) << E.what();
    }
    EXPECT_EQ(CountRows("test_import"), 0);
    EXPECT_EQ(CountRows(XMLImportLinksSchema), 0);
  }
}

TEST_P(XMLImportTest, TheImportCommand) {
  auto Dir = std::filesystem::temp_directory_path();
  // The process id keeps the file names apart when several runs share the temp directory.
  auto Good = (Dir / ("zavora_import_" + std::to_string(getpid()) + "_good.xml")).string();
  auto Bad = (Dir / ("zavora_import_" + std::to_string(getpid()) + "_bad.xml")).string();
  std::ofstream(Good) << GoodFile;
  std::ofstream(Bad) << "<zavora-import>\n<test_plain>\n<row><descr>a</descr></row>\n<row><colour>red</colour></row>\n</test_plain>\n</zavora-import>\n";
  std::ostringstream Out, Err;
  // A refused file answers exit code 1, with path:line, the reason and a note that nothing was
  // imported.
  EXPECT_EQ(RunImportXMLCommand({"import-xml", Bad}, Out, Err), 1);
  EXPECT_NE(Err.str().find(Bad + ":4: \"row\" has no field \"colour\""), std::string::npos) << Err.str();
  EXPECT_NE(Err.str().find("Nothing was imported"), std::string::npos);
  // The refusal speaks the user's language.
  TZAVLang::SetCurrentLanguage(zlGerman);
  std::ostringstream GermanErr;
  EXPECT_EQ(RunImportXMLCommand({"import-xml", Bad}, Out, GermanErr), 1);
  EXPECT_NE(GermanErr.str().find(Bad + ":4: \"row\" hat kein Feld \"colour\"\nEs wurde nichts importiert."), std::string::npos) << GermanErr.str();
  TZAVLang::SetCurrentLanguage(zlEnglish);
  EXPECT_EQ(CountRows("test_import"), 0);
  // The leading import-xml word may be left out; a path alone imports as well.
  EXPECT_EQ(RunImportXMLCommand({Good}, Out, Err), 0) << Err.str();
  EXPECT_NE(Out.str().find("2 parts, 3 new"), std::string::npos) << Out.str();
  EXPECT_EQ(CountRows("test_import"), 3);
  // No file given answers 2, and a file that does not exist answers 1.
  EXPECT_EQ(RunImportXMLCommand({}, Out, Err), 2);
  EXPECT_EQ(RunImportXMLCommand({(Dir / "zavora_no_such_file.xml").string()}, Out, Err), 1);
  std::filesystem::remove(Good);
  std::filesystem::remove(Bad);
}

// The file is read piece by piece: a record larger than a read and lines that end in "\r\n"
// keep their lines, whatever piece they come in.
TEST_P(XMLImportTest, RecordsAcrossReadsKeepTheirValuesAndLines) {
  const std::string Big(3'000'000, 'x');
  auto File = [&](const std::string& ALast) {
    return "<zavora-import>\r\n <test_plain>\r\n  <row><descr>small</descr></row>\r\n  <row>\r\n   <descr>" + Big + "</descr>\r\n  </row>\r\n" + ALast +
           " </test_plain>\r\n</zavora-import>\r\n";
  };
  try {
    TXMLImportRun::ImportText(File("  <row>\r\n   <hours>many</hours>\r\n  </row>\r\n"), "big.xml");
    ADD_FAILURE() << "imported";
  } catch (const EXMLImportError& E) {
    EXPECT_EQ(E.GetLine(), 8) << E.what();
  }
  EXPECT_EQ(CountRows("test_import"), 0);
  // The same file with a valid last row stores all three records, the long value unchanged.
  auto S = TXMLImportRun::ImportText(File("  <row><hours>2</hours></row>\r\n"), "big.xml");
  EXPECT_EQ(S.Inserted, 3);
  TQXRecordSet RS("test_import");
  RS.SetOrder("id");
  RS.Open();
  ASSERT_EQ(RS.GetRecordCount(), 3);
  EXPECT_EQ(RS.ValueByName(1, "descr").GetAsString(), Big);
  EXPECT_DOUBLE_EQ(RS.ValueByName(2, "hours").GetAsFloat(), 2.0);
}

// More records than a batch holds: each key is stored once (a key met again, in the same batch
// or a later one, updates its record), and a refusal in a later batch names its own line.
TEST_P(XMLImportTest, RecordsStoredInBatchesKeepTheirKeysAndLines) {
  // Builds ACount items, one per line; the item at ABadAt gets ABad as its hours, and -1 puts no
  // bad value in.
  auto File = [](int ACount, int ABadAt, const char* ABad) {
    std::string X = "<zavora-import>\n <test_batch>\n";
    for (int I = 0; I < ACount; ++I) {
      // Key 7 comes again right away (same batch) and at the end (a later batch).
      const int Key = I == 8 || I == ACount - 1 ? 7 : I;
      X += "  <item><test_record_source>S</test_record_source><test_record_ident>K" + std::to_string(Key) + "</test_record_ident><text>R" +
           std::to_string(I) + "</text><hours>" + (I == ABadAt ? std::string(ABad) : std::to_string(I)) + "</hours></item>\n";
    }
    return X + " </test_batch>\n</zavora-import>\n";
  };
  // Record I is on line I + 3.
  for (const char* Bad : {"x", "-1"}) {
    SCOPED_TRACE(Bad);
    try {
      TXMLImportRun::ImportText(File(700, 600, Bad), "batch.xml");
      ADD_FAILURE() << "imported";
    } catch (const EXMLImportError& E) {
      EXPECT_EQ(E.GetLine(), 603) << E.what();
      EXPECT_NE(E.GetReason().find(*Bad == 'x' ? "is not a value" : "negative hours"), std::string::npos) << E.what();
    }
    // A refusal in a later batch still leaves no rows, so batches stored before it are not kept.
    EXPECT_EQ(CountRows("test_import"), 0);
    EXPECT_EQ(CountRows(XMLImportLinksSchema), 0);
  }
  // Key 7 at I = 7, 8 and 699 leaves 698 distinct keys among 700 items: 698 inserted and the two
  // repeats updated, with one link row per stored record.
  auto S = TXMLImportRun::ImportText(File(700, -1, ""), "batch.xml");
  EXPECT_EQ(S.Inserted, 698);
  EXPECT_EQ(S.Updated, 2);
  EXPECT_EQ(CountRows("test_import"), 698);
  EXPECT_EQ(CountRows(XMLImportLinksSchema), 698);
  TQXRecordSet RS("test_import");
  RS.GetFilters().AddFilter("descr", "R699");
  RS.Open();
  ASSERT_EQ(RS.GetRecordCount(), 1); // the record of key 7, with the values of its last occurrence
  EXPECT_DOUBLE_EQ(RS.ValueByName(0, "hours").GetAsFloat(), 699.0);
  RS.Close();
  RS.GetFilters().Clear();
  // No record keeps R7, because items 8 and 699 overwrote key 7's record.
  RS.GetFilters().AddFilter("descr", "R7");
  RS.Open();
  EXPECT_EQ(RS.GetRecordCount(), 0);
  // The whole file again: every record found again.
  S = TXMLImportRun::ImportText(File(700, -1, ""), "batch.xml");
  EXPECT_EQ(S.Inserted, 0);
  // All 700 count as updates, because each item, the repeats of key 7 included, finds its record
  // again.
  EXPECT_EQ(S.Updated, 700);
  EXPECT_EQ(CountRows("test_import"), 698);
}
