// The pivot forms on both databases: presets of several users, layouts through the
// form, the header menu, and the liquidity forecast's main form with its date filter.
#include "support/TestDatabase.h"

#include "common/_PluginModuleRegistration.h"
#include "core/base/DateTime.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginLoader.h"
#include "core/schema/HostSchemas.h"
#include "core/settings/Settings.h"
#include "gui/ClientPluginGUI.h"
#include "gui/pivot/CustomPivotChartForm.h"
#include "gui/pivot/PivotExport.h"
#include "pivot/PivotTexts.h"
#include "liquidityforecast/_dmLiquidityForecastMain.h"
#include "liquidityforecast/_frmLiquidityForecastMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QTabWidget>

#include <deque>
#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace Zavora;
using namespace Zavora::Pivot;

namespace {

// Stands in for the logged-in user: user id 1, address id 7 by default (the owner that Count("7")
// counts), and HasRight answers GlobalRight for every right asked.
class TUser : public IUserAccess {
public:
  std::int64_t AddressID = 7;
  bool GlobalRight = true;
  std::int64_t GetUserID() const override { return 1; }
  std::int64_t GetUserAddressID() const override { return AddressID; }
  bool HasRight(const std::string&, int, bool) override { return GlobalRight; }
};

// Answers in the order given; every text shown is kept.
class TMessages : public IMessageService {
public:
  std::vector<std::string> Texts;
  std::deque<TModalResult> Answers;
  std::deque<std::string> Names; // for InputQuery; none left: cancelled
  void ShowMessage(const std::string&, const std::string&, const std::string& AText) override { Texts.push_back(AText); }
  // Each dialog takes the next queued answer. Once the queue is empty, the caller's default comes
  // back.
  TModalResult MessageDlg(const std::string&, const std::string& AText, TMsgDlgType, TMsgDlgButtons, TModalResult ADefault) override {
    Texts.push_back(AText);
    if (Answers.empty()) return ADefault;
    auto A = Answers.front();
    Answers.pop_front();
    return A;
  }
  // With no names left it reports a cancel (false). Otherwise it fills AValue with the next name
  // and removes it from the queue.
  bool InputQuery(const std::string&, const std::string&, std::string& AValue) override {
    if (Names.empty()) return false;
    AValue = Names.front();
    Names.pop_front();
    return true;
  }
};

class PivotFormTest : public Test::TDBTest {
protected:
  // The schemas go into the global registry only once, because that registry outlives each test.
  // CreateOrUpgrade still runs every time, since each test starts on a fresh database. There are
  // two rows: apple in January at 10 and banana in February at 20. The layout puts descr in the
  // rows and sums amount as data.
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    TZAVLang::SetCurrentLanguage(zlGerman);
    auto& Reg = TDBFieldSchema::Global();
    if (!Reg.GetSchemaByName("test_pivotrows")) {
      auto& R = Reg.AddSchema("test_pivotrows");
      R.AddField("descr", TFieldType::ftString).Caption("Bezeichnung");
      R.AddField("valdate", TFieldType::ftDateTime).Caption("Valuta");
      R.AddField("amount", TFieldType::ftFloat).Caption("Betrag");
      auto& P = Reg.AddSchema("test_pivotstore");
      P.AddField("descr", TFieldType::ftString);
      P.AddField("useraddressid", TFieldType::ftInteger);
      P.AddField("pivotdata", TFieldType::ftBlob);
    }
    Reg.CreateOrUpgrade(Conn(), Reg.SchemaByName("test_pivotrows"));
    Reg.CreateOrUpgrade(Conn(), Reg.SchemaByName("test_pivotstore"));
    InsertRecord("test_pivotrows", {{"descr", "apple"}, {"valdate", EncodeDate(2026, 1, 5)}, {"amount", 10.0}});
    InsertRecord("test_pivotrows", {{"descr", "banana"}, {"valdate", EncodeDate(2026, 2, 5)}, {"amount", 20.0}});
    Main = std::make_unique<TMainInterface>(TApplicationKind::akClient, &Db(), 1);
    Main->SetMessageService(Messages);
    Main->SetUserAccess(User);
    Rows = std::make_unique<TQXRecordSet>("test_pivotrows");
    Rows->SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll));
    Rows->Open();
    Form = std::make_unique<TfrmZAVCustomMultiPivotChartForm>();
    Form->SetMainInterface(Main.get());
    // Presets are read from and written to test_pivotstore.
    Form->SetPivotStoreSchemaName("test_pivotstore");
    Form->SetRecordSet(Rows.get());
    auto& L = Form->GetPivotGrid().GetLayout();
    L.MoveField("flddescr", TPivotArea::faRow, 0);
    L.MoveField("fldamount", TPivotArea::faData, 0);
    Form->GetPivotGrid().Refresh();
  }
  // Torn down in reverse: the form before the record set it points to, then the main interface.
  void TearDown() override {
    Form.reset();
    Rows.reset();
    Main.reset();
    TDBTest::TearDown();
  }
  // Copies the user's current global right into the form and initialises the edits again. The
  // tests read GetPresets right after this, so the preset list seen afterwards depends on it.
  void Reopen() {
    Form->FHasGlobalPreSetEditRight = User->GlobalRight;
    Form->InitEdits();
  }
  // "global" counts rows with a useraddressid of 0 or below. Any other AWhere is parsed with stoll
  // as an address id, so Count("7") counts the personal presets of user 7.
  std::int64_t Count(const std::string& AWhere) {
    TQXRecordSet RS("test_pivotstore");
    RS.Open();
    std::int64_t N = 0;
    for (int R = 0; R < RS.GetRecordCount(); ++R) {
      const auto U = RS.ValueByName(R, "useraddressid").GetRealValue();
      if (AWhere == "global" ? U <= 0 : U == std::stoll(AWhere)) ++N;
    }
    return N;
  }
  std::shared_ptr<TMessages> Messages = std::make_shared<TMessages>();
  std::shared_ptr<TUser> User = std::make_shared<TUser>();
  std::unique_ptr<TMainInterface> Main;
  std::unique_ptr<TQXRecordSet> Rows;
  std::unique_ptr<TfrmZAVCustomMultiPivotChartForm> Form;
};

TEST_P(PivotFormTest, GlobalButtonWithoutTheRightStoresAPersonalPreset) {
  User->GlobalRight = false;
  Reopen();
  Messages->Names = {"Mein Layout"};
  Form->SavePreset(TPresetKind::Global);
  EXPECT_EQ(Count("global"), 0);
  EXPECT_EQ(Count("7"), 1);
  ASSERT_EQ(Form->GetPresets().size(), 1u);
  EXPECT_EQ(Form->GetSelectedPresetID(), Form->GetPresets()[0].ID);
  // The store refuses a global preset of a user without the right, whatever asks for it.
  TPivotPresetStore Store(Form->qxrsPivotPresets, false, 7);
  // The store is built without the right, for address 7. Adding a preset with owner 0, a global
  // one, throws whatever form asks for it.
  EXPECT_THROW(Store.Add("Global", 0, {1, 2}), EPivotPresetAccess);
  EXPECT_EQ(Count("global"), 0);
  // With the right, the same button stores a global one.
  User->GlobalRight = true;
  Reopen();
  // Clears the selection, so the next save makes a new preset instead of asking to overwrite the
  // selected one.
  Form->SelectPreset(-1);
  Messages->Names = {"Für alle"};
  Form->SavePreset(TPresetKind::Global);
  EXPECT_EQ(Count("global"), 1);
}

TEST_P(PivotFormTest, OtherUsersPersonalPresetsAreNeitherShownNorChanged) {
  // A personal preset of address 8 and one global preset. Only the global one may reach user 7.
  const auto Theirs = InsertRecord("test_pivotstore", {{"descr", "Annas"}, {"useraddressid", std::int64_t{8}}, {"pivotdata", TVariant(TBytes{1})}});
  InsertRecord("test_pivotstore", {{"descr", "Global"}, {"useraddressid", std::int64_t{0}}, {"pivotdata", TVariant(Form->SaveConfigToStream())}});
  Reopen();
  ASSERT_EQ(Form->GetPresets().size(), 1u);
  EXPECT_EQ(Form->GetPresets()[0].Descr, "Global");
  // The store has the right but belongs to address 7. Another user's row can't be overwritten or
  // deleted, reads as empty data, and stays in the table.
  TPivotPresetStore Store(Form->qxrsPivotPresets, true, 7);
  Store.Load();
  EXPECT_THROW(Store.Overwrite(Theirs, {9}), EPivotPresetAccess);
  EXPECT_THROW(Store.Delete(Theirs), EPivotPresetAccess);
  EXPECT_TRUE(Store.GetData(Theirs).empty());
  EXPECT_EQ(Count("8"), 1);
}

TEST_P(PivotFormTest, OverwriteAskAndDeleteOfOwnAndForeignPresets) {
  Messages->Names = {"Erste"};
  Form->SavePreset(TPresetKind::Personal);
  const auto ID = Form->GetSelectedPresetID();
  ASSERT_GT(ID, 0);
  // Before holds the bytes stored for the new preset, to compare against after each answer.
  const auto Before = TPivotPresetStore(Form->qxrsPivotPresets, true, 7).GetData(ID);
  // Overwrite: asked with the preset's name; Cancel stores nothing, Yes the new layout.
  Form->GetPivotGrid().MoveField("fldvaldate", TPivotArea::faColumn, 0);
  Messages->Answers = {TModalResult::mrCancel};
  Form->SavePreset(TPresetKind::Personal);
  // The overwrite question is IDS_OVPR, formatted with the preset's name.
  EXPECT_EQ(Messages->Texts.back(), PivotTexts().Format("IDS_OVPR", {"Erste"}));
  EXPECT_EQ(TPivotPresetStore(Form->qxrsPivotPresets, true, 7).GetData(ID), Before);
  Messages->Answers = {TModalResult::mrYes};
  Form->SavePreset(TPresetKind::Personal);
  EXPECT_NE(TPivotPresetStore(Form->qxrsPivotPresets, true, 7).GetData(ID), Before);
  EXPECT_EQ(Count("7"), 1);

  // A global preset without the right: refused with the message, the row stays.
  InsertRecord("test_pivotstore", {{"descr", "Global"}, {"useraddressid", std::int64_t{0}}, {"pivotdata", TVariant(TBytes{})}});
  User->GlobalRight = false;
  Reopen();
  // Picks whichever of the two listed presets is global, without relying on the order of the list.
  Form->SelectPreset(Form->GetPresets()[0].IsGlobal() ? Form->GetPresets()[0].ID : Form->GetPresets()[1].ID);
  Form->DeleteSelectedPreset();
  // Without the global right, deleting a global preset only shows IDS_DELPSNAL.
  EXPECT_EQ(Messages->Texts.back(), PivotText("IDS_DELPSNAL"));
  EXPECT_EQ(Count("global"), 1);

  Form->SelectPreset(ID);
  Messages->Answers = {TModalResult::mrYes};
  Form->DeleteSelectedPreset();
  // Deleting one's own preset asks IDS_AskD with its name, and the queued Yes lets the deletion
  // through.
  EXPECT_EQ(Messages->Texts.back(), PivotTexts().Format("IDS_AskD", {"Erste"}));
  EXPECT_EQ(Count("7"), 0);
}

TEST_P(PivotFormTest, ADamagedPresetLeavesTheLayoutAsItIs) {
  const auto Good = Form->SaveConfigToStream();
  auto Cut = Good;
  // Dropping the last 3 bytes of a valid stream gives a damaged preset.
  Cut.resize(Good.size() - 3);
  const auto ID = InsertRecord("test_pivotstore", {{"descr", "Kaputt"}, {"useraddressid", std::int64_t{0}}, {"pivotdata", TVariant(Cut)}});
  Reopen();
  Form->LoadPreset(ID);
  EXPECT_EQ(Messages->Texts.back(), PivotText("IDS_CFGDAMAGED"));
  // The layout is byte-for-byte what it was before the failed load.
  EXPECT_EQ(Form->SaveConfigToStream(), Good);
  EXPECT_EQ(Form->GetPivotGrid().GetLayout().AreaFields(TPivotArea::faRow).size(), 1u);
}

TEST_P(PivotFormTest, LayoutStreamThroughTheForm) {
  auto& Grid = Form->GetPivotGrid();
  Grid.MoveField("fldvaldate", TPivotArea::faColumn, 0);
  Grid.SetGroupInterval("fldvaldate", TPivotGroupInterval::giDateMonth);
  // With a limit of one series, the chart keeps the largest series and gathers the rest under
  // "Andere".
  Form->SetLimitSerieCount(1);
  const int Calculations = Grid.GetCalculationCount();
  const auto Stream = Form->SaveConfigToStream();
  // A new form over the same rows shows the same after loading it, with one calculation.
  TfrmZAVCustomMultiPivotChartForm Other;
  Other.SetRecordSet(Rows.get());
  const int OtherBefore = Other.GetPivotGrid().GetCalculationCount();
  Other.LoadConfigFromStream(Stream);
  EXPECT_EQ(Other.GetPivotGrid().GetCalculationCount(), OtherBefore + 1);
  EXPECT_EQ(Other.SaveConfigToStream(), Stream);
  EXPECT_EQ(Other.GetLimitSerieCount(), 1);
  const auto& Chart = Other.GetChartConnection().GetChartData();
  ASSERT_EQ(Chart.Series.size(), 2u); // the larger month and "Andere"
  // February (20) beats January (10), so the one series kept is month "02".
  EXPECT_EQ(Chart.Series[0].Name, "02");
  EXPECT_EQ(Chart.Series[1].Name, "Andere");
  EXPECT_EQ(Grid.GetCalculationCount(), Calculations);
}

TEST_P(PivotFormTest, HeaderMenuOfATextField) {
  auto& Grid = Form->GetPivotGrid();
  QMenu Menu;
  Grid.FillFieldHeaderMenu(Menu, "flddescr");
  auto* Intervals = Menu.findChild<QMenu*>("mnuGroupInterval");
  ASSERT_NE(Intervals, nullptr);
  // A text field offers a single grouping interval, the alphabetical one. Its caption is compared
  // as the form spells it.
  ASSERT_EQ(Intervals->actions().size(), 1);
  EXPECT_EQ(Intervals->actions()[0]->text().toStdString(), "Alphapetisch");
  Intervals->actions()[0]->trigger();
  EXPECT_EQ(Grid.GetLayout().Find("flddescr")->GroupInterval, TPivotGroupInterval::giAlphabetical);
  QMenu Again;
  Grid.FillFieldHeaderMenu(Again, "flddescr");
  auto* Item = Again.findChild<QMenu*>("mnuGroupInterval")->actions()[0];
  EXPECT_TRUE(Item->isChecked());
  // Triggering the already checked interval switches it off again, back to the default.
  Item->trigger();
  EXPECT_EQ(Grid.GetLayout().Find("flddescr")->GroupInterval, TPivotGroupInterval::giDefault);
  // Summary types without the custom one; the duplicate lands in the filter area, visible.
  EXPECT_EQ(Again.findChild<QMenu*>("mnuSummaryType")->actions().size(), PivotSummaryTypeCount - 1);
  EXPECT_EQ(Again.findChild<QMenu*>("mnuSummaryVariation")->actions().size(), PivotSummaryVariationCount);
  Again.findChild<QAction*>("actDuplicateField")->trigger();
  EXPECT_EQ(Grid.GetLayout().AreaFields(TPivotArea::faFilter).size(), 1u);
}

TEST_P(PivotFormTest, ExportByExtension) {
  // The extension is matched regardless of case.
  EXPECT_EQ(ExportKindByExtension("a.HTML"), 2);
  const auto Dir = std::filesystem::temp_directory_path() / ("zav-pivot-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  for (const char* Name : {"p.csv", "p.pdf", "p.xlsx"}) {
    const auto File = (Dir / Name).string();
    Form->ExportChart(File);
    ASSERT_TRUE(std::filesystem::exists(File)) << Name;
    // Each export must produce a file of more than 20 bytes.
    EXPECT_GT(std::filesystem::file_size(File), 20u) << Name;
  }
  std::ifstream Csv(Dir / "p.csv");
  std::string Head, First;
  std::getline(Csv, Head);
  std::getline(Csv, First);
  // The export writes a semicolon separator, a decimal comma and a CRLF line end. getline strips
  // only the '\n', so the '\r' stays in the compared text.
  EXPECT_EQ(First, "apple;10,00\r"); // as German writes it
  // HTML export throws from ExportChart, even though the extension is recognised above.
  EXPECT_THROW(Form->ExportChart((Dir / "p.html").string()), EZAVException);
  std::filesystem::remove_all(Dir);
}

ZAV_DB_TEST_SUITE(PivotFormTest);

// ---- the forecast's main form ----

class ForecastMainFormTest : public Test::TDBTest {
protected:
  // Invalidating the settings cache keeps stored settings from leaking between tests. The host
  // plug-in comes from this binary's class lists, and every registered schema is created after it.
  // There are four forecasts at midday (+0.5) on Today-10, 0, 5 and 40, with amounts 100+Day: 90,
  // 100, 105 and 140.
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    TSettingsStore::Global().Invalidate();
    TZAVLang::SetCurrentLanguage(zlGerman);
    RegisterHostSchemas(TDBFieldSchema::Global());
    Main = std::make_unique<TMainInterface>(TApplicationKind::akClient, &Db(), 1);
    Main->SetMessageService(Messages);
    Main->SetUserAccess(User);
    Loader = std::make_unique<TPluginLoader>(*Main);
    Main->SetPluginLoader(Loader.get());
    Loader->AddHostPlugin(std::make_shared<TClientPluginBaseGUI>("{46074AFD-46D0-4E99-8A6B-A6F80537708E}", 0, GetDataModuleClassList(),
                                                                 GetFormClassList(), true));
    // Index 0 is the host plug-in added just above.
    Plugin = dynamic_cast<TClientPluginBaseGUI*>(&Loader->GetPlugin(0));
    TDBFieldSchema::Global().CreateOrUpgrade(Conn());
    const auto Type = InsertRecord("liqforecast_liqforecasttype", {{"descr", "Debitoren"}});
    Today = TClock::Today();
    for (double Day : {-10.0, 0.0, 5.0, 40.0})
      InsertRecord("liqforecast_liqforecast", {{"liqforecasttypeid", Type}, {"valdate", Today + Day + 0.5}, {"amount", 100.0 + Day}});
  }
  void TearDown() override {
    // Loader is null when SetUp returned early, hence the check.
    if (Loader) Loader->UnloadAll();
    Loader.reset();
    Main.reset();
    TSettingsStore::Global().Invalidate();
    TDBTest::TearDown();
  }
  TfrmLiquidityForecastMain* Open() { return static_cast<TfrmLiquidityForecastMain*>(Plugin->CreateNewPluginForm("TfrmLiquidityForecastMain")); }
  double Total(TfrmLiquidityForecastMain& F) {
    const auto& R = F.GetPivotChartForm().GetPivotGrid().GetResult();
    // The last row and last column of the result are read as the grand total.
    return R.Value(static_cast<int>(R.Rows.size()) - 1, static_cast<int>(R.Columns.size()) - 1, 0);
  }
  std::shared_ptr<TMessages> Messages = std::make_shared<TMessages>();
  std::shared_ptr<TUser> User = std::make_shared<TUser>();
  std::unique_ptr<TMainInterface> Main;
  std::unique_ptr<TPluginLoader> Loader;
  TClientPluginBaseGUI* Plugin = nullptr;
  double Today = 0;
};

TEST_P(ForecastMainFormTest, ValueDateFilter) {
  auto* F = Open();
  struct TCase {
    double From, To;
    int Rows;
    double Sum;
  };
  const double E = TfrmLiquidityForecastMain::EmptyDate;
  // Worked sums. From today with no end gives 100+105+140. With no start up to Today+5, the row at
  // Today+5.5 still counts, so the whole end day is inside: 90+100+105. Today to Today+5 gives
  // 100+105 = 205. No dates at all gives all four rows, 435.
  const TCase Cases[] = {{Today, E, 3, 100 + 105 + 140},  // the opening state: from today, no end
                         {E, Today + 5, 3, 90 + 100 + 105}, // up to the end of that day
                         {Today, Today + 5, 2, 205},
                         {E, E, 4, 435}};
  bool First = true;
  for (const auto& C : Cases) {
    // The first case is not set; it checks the form's opening state.
    if (!First) {
      F->SetFromDate(C.From);
      F->SetToDate(C.To);
    }
    First = false;
    EXPECT_EQ(F->GetFromDate(), C.From);
    EXPECT_EQ(F->qxrsLiqForecast.GetRecordCount(), C.Rows);
    EXPECT_DOUBLE_EQ(Total(*F), C.Sum);
  }
  // Only id 8400 together with the name "LiqFC" hands out the forecast record set. Any other name
  // or id gives null.
  EXPECT_EQ(F->ExecuteReportingPopUpMenuLiqFCCustomRecordSet(8400, "LiqFC"), &F->qxrsLiqForecast);
  EXPECT_EQ(F->ExecuteReportingPopUpMenuLiqFCCustomRecordSet(8400, "Other"), nullptr);
  EXPECT_EQ(F->ExecuteReportingPopUpMenuLiqFCCustomRecordSet(8401, "LiqFC"), nullptr);
}

TEST_P(ForecastMainFormTest, PivotRibbonIsMergedOnceOnThePivotTab) {
  auto* F = Open();
  F->setAttribute(Qt::WA_DontShowOnScreen);
  F->show();
  // Several event loop passes let the form merge the pivot ribbon after it is shown.
  for (int I = 0; I < 5; ++I) QApplication::processEvents();
  EXPECT_TRUE(F->GetPivotRibbonMerged());
  EXPECT_EQ(F->GetRibbonMergeCount(), 1);
  F->cxQXPageControlMain->setCurrentIndex(1);
  EXPECT_FALSE(F->GetPivotRibbonMerged());
  EXPECT_TRUE(F->GetPivotChartForm().GetRibbon().isHidden());
  F->cxQXPageControlMain->setCurrentIndex(0);
  // Selecting tab 0 a second time must not merge again, so the count stays at 2.
  F->cxQXPageControlMain->setCurrentIndex(0);
  EXPECT_TRUE(F->GetPivotRibbonMerged());
  EXPECT_EQ(F->GetRibbonMergeCount(), 2);
  // The default layout: types by year and month, the amounts summed.
  const auto& L = F->GetPivotChartForm().GetPivotGrid().GetLayout();
  EXPECT_EQ(L.AreaFields(TPivotArea::faColumn).size(), 2u);
  EXPECT_EQ(L.AreaFields(TPivotArea::faRow).front()->FieldName, "liqforecasttypeid");
  EXPECT_EQ(F->GetPivotChartForm().GetChartConnection().GetChartData().Categories, std::vector<std::string>{"Debitoren"});
}

ZAV_DB_TEST_SUITE(ForecastMainFormTest);

} // namespace

int main(int AArgc, char** AArgv) {
  // The QApplication must exist before any test creates widgets.
  QApplication App(AArgc, AArgv);
  ::testing::InitGoogleTest(&AArgc, AArgv);
  return RUN_ALL_TESTS();
}
