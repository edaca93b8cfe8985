// The workload list and the workload settings, with the module built into this program as
// its client plug-in makes it, on both databases.
#include "ModuleFormFixture.h"

#include "core/data/QXRecordSet.h"
#include "core/script/Script.h"
#include "gui/QXGrid.h"
#include "gui/QXPopupMenu.h"
#include "workload/_WorkLoadRTTI.h"
#include "workload/_dmZAVWorkLoadMain.h"
#include "workload/_frmZAVWorkLoadMain.h"
#include "workload/_frmZAVWorkLoadSettings.h"

#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>

using namespace Zavora;
using namespace Zavora::Test;

namespace {

// The script's CalculateWorkLoad adds one entry with fixed values under the constant WLT_Montage,
// which SetUp gives to the "Montage" type.
const char* const Script = "function CalculateWorkLoad(Source, Collection)\n  Collection:Add(WLT_Montage, 46000, 46010, 8)\nend\n";

// The RTTI list is cleared before the base setup and again after teardown, so the script constants
// each test sees come only from its own workload types.
class WorkLoadFormsTest : public ModuleFormTest {
protected:
  const char* ModuleID() const override { return "{BCB0287D-723B-48CA-A298-AC6A2347531F}"; }
  void SetUp() override {
    TWorkLoadRTTIFunctions::ClearList();
    ModuleFormTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DM = dmZAVWorkLoadMain();
    ASSERT_NE(DM, nullptr);
    InsertRecord("workload_workloadtype", {{"descr", "Montage"}, {"scriptconstname", "WLT_Montage"}});
    // After the insert, the types are reloaded so the data module knows WLT_Montage.
    DM->ReloadWorkLoadTypes();
  }
  void TearDown() override {
    ModuleFormTest::TearDown();
    TWorkLoadRTTIFunctions::ClearList();
  }
  DBID AddCalcType(const std::string& AUID, const std::string& AText) {
    // The script is stored as UTF-16LE bytes. AUID is the uid the cached script is later looked up
    // by.
    return InsertRecord("workload_workloadcalctype", {{"globalrecuid", AUID}, {"descr", "Calc " + AUID}, {"calcscriptdata", TVariant(Utf8ToUtf16LE(AText))}});
  }
  TdmZAVWorkLoadMain* DM = nullptr;
};

ZAV_DB_TEST_SUITE(WorkLoadFormsTest);

TEST_P(WorkLoadFormsTest, TheListTakesOnlyTheFinishDateAndTheTimeSpentAndStoresThem) {
  const DBID Row = InsertRecord("workload_workload", {{"uniqueident", "P-1"}, {"duration", 8.0}, {"timespent", 0.0}, {"startdate", 46000.0}});
  auto* F = OpenForm<TfrmZAVWorkLoadMain>("TfrmZAVWorkLoadMain");
  ASSERT_TRUE(F->qxrsWorkLoads.GetActive());
  ASSERT_EQ(F->qxrsWorkLoads.GetRecordCount(), 1);
  auto& Model = F->cxQXGrid1->GetModel();
  // Gives -1 when the field has no column. The index is then invalid, and the ASSERT names the
  // field.
  auto Column = [&](const char* AField) {
    for (int C = 0; C < Model.columnCount(); ++C)
      if (Model.GetFieldIndex(C) == F->qxrsWorkLoads.GetFieldIndex(AField)) return C;
    return -1;
  };
  struct {
    const char* Field;
    QVariant Value;
    bool Editable;
  } Cases[] = {{"duration", 99.0, false},   {"uniqueident", QString("X"), false}, {"startdate", QVariant(), false},
               {"workloadtypeid", 1, false}, {"timespent", 2.5, true},           {"finishdate", QVariant(), true}};
  for (const auto& C : Cases) {
    const auto Index = Model.index(0, Column(C.Field));
    ASSERT_TRUE(Index.isValid()) << C.Field;
    EXPECT_EQ(bool(Model.flags(Index) & Qt::ItemIsEditable), C.Editable) << C.Field;
    if (C.Value.isValid()) {
      EXPECT_EQ(Model.setData(Index, C.Value, Qt::EditRole), C.Editable) << C.Field;
    }
  }
  // After the events run, the database holds the one accepted edit, and the refused ones left
  // duration and uniqueident as inserted.
  ProcessEvents();
  TQXRecordSet Stored("workload_workload");
  Stored.GetFilters().AddFilter("id", Row);
  Stored.Open();
  EXPECT_DOUBLE_EQ(Stored.ValueByName(0, "timespent").GetAsFloat(), 2.5) << "stored once handed over";
  EXPECT_DOUBLE_EQ(Stored.ValueByName(0, "duration").GetAsFloat(), 8.0);
  EXPECT_EQ(Stored.ValueByName(0, "uniqueident").GetAsString(), "P-1");
}

TEST_P(WorkLoadFormsTest, TheReportPrintsTheListAsShown) {
  InsertRecord("workload_workload", {{"uniqueident", "P-1"}, {"duration", 8.0}});
  auto* F = OpenForm<TfrmZAVWorkLoadMain>("TfrmZAVWorkLoadMain");
  // For the same menu id, the list's record set is handed over only for its own schema; any other
  // schema gets nullptr.
  EXPECT_EQ(F->ExecuteReportingPopUpMenuCustomRecordSet(8100, "workload_workload"), &F->qxrsWorkLoads);
  EXPECT_EQ(F->ExecuteReportingPopUpMenuCustomRecordSet(8100, "project_projects"), nullptr);
  const std::string PDF = F->PrintReport("0");
  // rfind starting at 0 checks that the output begins with the PDF header.
  EXPECT_EQ(PDF.rfind("%PDF", 0), 0u);
  F->ExecuteReportingPopUpMenu->Invalidate();
  ASSERT_EQ(F->ExecuteReportingPopUpMenu->actions().size(), 1u) << "the statistic is not a list report";
  EXPECT_EQ(F->ExecuteReportingPopUpMenu->actions().front()->text(), "Auslastungsliste");
}

TEST_P(WorkLoadFormsTest, ANewWorkLoadTypeIsAConstantOfTheNextScriptEdited) {
  const DBID A = AddCalcType("A", Script);
  auto* F = OpenForm<TfrmZAVWorkLoadSettings>("TfrmZAVWorkLoadSettings");
  auto& Calc = DM->qxrsWorkLoadCalcTypes;
  Calc.SetActiveRecNo(Calc.GetRecNoByDBID(A));
  // Going to the second page and back stores the renamed constant. The editor opened next lists
  // WLT_Endmontage and no longer lists WLT_Montage.
  F->cxQXPageControlMain->setCurrentIndex(1);
  auto& Types = DM->qxrsWorkLoadTypes;
  Types.ValueByName(0, "scriptconstname").SetAsString("WLT_Endmontage");
  F->cxQXPageControlMain->setCurrentIndex(0);
  const std::string Before = ScriptOf("workload_workloadcalctype", A);
  WhenEditorOpens([&](TfrmFastScriptEditor& E) {
    EXPECT_FALSE(E.fsTree->findItems("WLT_Endmontage", Qt::MatchExactly | Qt::MatchRecursive).isEmpty());
    EXPECT_TRUE(E.fsTree->findItems("WLT_Montage", Qt::MatchExactly | Qt::MatchRecursive).isEmpty());
    // The memo is changed and the question answered No, so the stored text and the cached script
    // keep the old script.
    E.SetMemoText("-- not kept\n");
    Messages->Answers = {TModalResult::mrNo};
    E.dxBarLargeButton1Click();
  });
  F->EditSelectedScript();
  EXPECT_EQ(ScriptOf("workload_workloadcalctype", A), Before) << "cancelled: the row keeps its text";
  auto& Cached = DM->GetScriptByWorkLoadTypeUID("A", false);
  EXPECT_EQ(Cached.FScript->GetLines().front(), "function CalculateWorkLoad(Source, Collection)") << "and the cached script too";
  EXPECT_TRUE(Cached.FCompiled) << "compiled again all the same";
  EXPECT_TRUE(Shown.empty());
}

TEST_P(WorkLoadFormsTest, AnEditedScriptIsStoredAndADuplicateTypeIsRefused) {
  const DBID A = AddCalcType("A", "-- a\n-- b\n");
  auto* F = OpenForm<TfrmZAVWorkLoadSettings>("TfrmZAVWorkLoadSettings");
  auto& Calc = DM->qxrsWorkLoadCalcTypes;
  Calc.SetActiveRecNo(Calc.GetRecNoByDBID(A));
  WhenEditorOpens([&](TfrmFastScriptEditor& E) {
    E.SetMemoText(Script);
    E.dxBarLargeButton2Click();
  });
  F->EditSelectedScript();
  // The script is compared by its parsed lines rather than its raw stored text.
  TfsZAVScript Want;
  Want.SetText(Script);
  TfsZAVScript Got;
  Got.SetText(ScriptOf("workload_workloadcalctype", A));
  EXPECT_EQ(Got.GetLines(), Want.GetLines());
  EXPECT_TRUE(DM->GetScriptByWorkLoadTypeUID("A", true).FCompiled);

  // "CALC A" differs from the existing "Calc A" only in case. Switching pages stores it, and it is
  // refused as a duplicate, so one row remains.
  const int Row = Calc.AddRecord();
  Calc.ValueByName(Row, "descr").SetAsString("CALC A");
  F->cxQXPageControlMain->setCurrentIndex(1);
  F->cxQXPageControlMain->setCurrentIndex(0);
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].find("Die Berechnung 'CALC A' gibt es mehrfach."), 0u) << Shown[0];
  EXPECT_EQ(CountRows("workload_workloadcalctype"), 1);
}

} // namespace

int main(int AArgc, char** AArgv) {
  // The QApplication exists before Google Test starts, so the widgets the tests build have an
  // application.
  QApplication App(AArgc, AArgv);
  ::testing::InitGoogleTest(&AArgc, AArgv);
  return RUN_ALL_TESTS();
}
