// The script editor and the liquidity forecast's settings form, with the module built into
// this program as its client plug-in makes it, on both databases.
#include "ModuleFormFixture.h"

#include "core/data/QXRecordSet.h"
#include "core/script/CalcTypeRows.h"
#include "core/script/Script.h"
#include "gui/QXGrid.h"
#include "liquidityforecast/_LiquidityForecastRTTI.h"
#include "liquidityforecast/_dmLiquidityForecastMain.h"
#include "liquidityforecast/_frmLiquidityForecastSettings.h"

#include <Qsci/qsciscintilla.h>

#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>

using namespace Zavora;
using namespace Zavora::Test;

namespace {

// Splits text into lines through a TfsZAVScript, so expected and actual texts are compared with
// the same line splitting the code under test applies.
std::vector<std::string> Lines(const std::string& AText) {
  TfsZAVScript S;
  S.SetText(AText);
  return S.GetLines();
}

// Adds one entry under LiqFcT_Zahlung, the constant made from the forecast type "Zahlung" that
// SetUp inserts, so this script compiles only when that constant is registered.
const char* const GoodScript = "function CalculateLiquidityForecast(Source, Collection)\n  Collection:Add(LiqFcT_Zahlung, 46000, 10)\nend\n";
const char* const BrokenScript = "function CalculateLiquidityForecast(Source, Collection)\n  local a = 1\n  local b = = 2\nend\n";

// Each test starts with cleared RTTI lists, the module's data module in DM and one forecast type,
// "Zahlung", whose id is in TypeID.
class LiquidityForecastFormsTest : public ModuleFormTest {
protected:
  const char* ModuleID() const override { return "{46074AFD-46D0-4E99-8A6B-A6F80537708E}"; }
  void SetUp() override {
    // Cleared before the base setup and again after teardown, so lists filled by one test do not
    // carry into the next.
    TLiquidityForecastRTTIFunctions::ClearLists();
    ModuleFormTest::SetUp();
    // When the base fixture skips or fails fatally, DM stays null and TypeID stays -1, so setup
    // stops here.
    if (IsSkipped() || HasFatalFailure()) return;
    DM = dmLiquidityForecastMain();
    ASSERT_NE(DM, nullptr);
    TypeID = InsertRecord("liqforecast_liqforecasttype", {{"descr", "Zahlung"}});
    // Reloads the data module's types so the new row, and the script constant made from it, are
    // known to the module.
    DM->ReloadLiquidityForecastTypes();
  }
  void TearDown() override {
    ModuleFormTest::TearDown();
    TLiquidityForecastRTTIFunctions::ClearLists();
  }
  // The script goes in as UTF-16LE bytes, the form the editor test expects back. The description
  // "Calc " + AUID is the text the default-type test looks for in the combo box.
  DBID AddCalcType(const std::string& AUID, const std::string& AScript) {
    return InsertRecord("liqforecast_liqforecastcalctype",
                        {{"globalrecuid", AUID}, {"descr", "Calc " + AUID}, {"calcscriptdata", TVariant(Utf8ToUtf16LE(AScript))}});
  }
  // An editor bound to a script object of its own with AText.
  TfrmFastScriptEditor* NewEditor(TfsZAVScript& AScript, const std::string& AText) {
    // The script already holds AText when the editor is bound, so the memo starts with that text.
    AScript.SetText(AText);
    auto* E = Plugin->CreateNewPluginForm<TfrmFastScriptEditor>("TfrmFastScriptEditor");
    E->SetScript(&AScript);
    return E;
  }
  // EditSelectedScript works on the active row, so the record set is refreshed first and AActive
  // is then made active by its id, not by a fixed row number.
  TfrmLiquidityForecastSettings* OpenSettings(DBID AActive) {
    auto* F = OpenForm<TfrmLiquidityForecastSettings>("TfrmLiquidityForecastSettings");
    auto& RS = DM->qxrsLiquidityForecastCalcTypes;
    RS.CheckForRefresh();
    RS.SetActiveRecNo(RS.GetRecNoByDBID(AActive));
    return F;
  }
  TdmLiquidityForecastMain* DM = nullptr;
  DBID TypeID = -1;
};

// Instantiates this fixture's TEST_P cases for each database.
ZAV_DB_TEST_SUITE(LiquidityForecastFormsTest);

// The name is matched without regard to case. A name with no match, such as "Python", gives back
// the default passed in, here shPascal.
TEST(FastScriptEditor, HighlightingFollowsTheLanguageNameWithoutRegardToCase) {
  using H = TScriptHighlighting;
  struct {
    const char* Name;
    H Expected;
  } Cases[] = {{"c++script", H::shCpp},         {"C++Script", H::shCpp},      {"PASCALSCRIPT", H::shPascal}, {"BasicScript", H::shBasic},
               {"jscript", H::shJavaScript},    {"Lua", H::shLua},            {"Python", H::shPascal}};
  for (const auto& C : Cases) EXPECT_EQ(TfrmFastScriptEditor::HighlightingForLanguage(C.Name, H::shPascal), C.Expected) << C.Name;
}

// Each part that is not a non-negative number becomes 0: "x:7" gives (0,7), "-1:2" gives (0,2),
// "5" gives (5,0) and "" gives (0,0).
TEST(FastScriptEditor, ErrorPositionsAreReadAsLineAndColumn) {
  struct {
    const char* Pos;
    int Line, Col;
  } Cases[] = {{"3:7", 3, 7}, {"12:1", 12, 1}, {"x:7", 0, 7}, {"3:y", 3, 0}, {"5", 5, 0}, {"", 0, 0}, {"-1:2", 0, 2}};
  for (const auto& C : Cases) EXPECT_EQ(TfrmFastScriptEditor::ParseErrorPos(C.Pos), std::make_pair(C.Line, C.Col)) << C.Pos;
}

// Expected compiles the broken text on its own, so the message, footer and cursor are checked
// against the compiler's own position and wording.
TEST_P(LiquidityForecastFormsTest, CheckPointsAtTheErrorAndLeavesTheScriptObjectAsItWas) {
  TfsZAVScript Script, Expected;
  auto* E = NewEditor(Script, GoodScript);
  // A freshly bound editor uses Lua highlighting.
  EXPECT_EQ(E->GetHighlighting(), TScriptHighlighting::shLua);
  E->SetMemoText(BrokenScript);
  Expected.SetText(BrokenScript);
  ASSERT_FALSE(Expected.Compile());
  ASSERT_EQ(Expected.GetErrorLine(), 3);

  E->btnCheckScriptClick();
  ASSERT_EQ(Messages->Texts.size(), 1u);
  EXPECT_EQ(Messages->Texts[0], "Das Skript enthält Syntaxfehler!\n" + Expected.GetErrorPos() + ": " + Expected.GetErrorMsg());
  int Line = -1, Col = -1;
  E->fsSyntaxMemo->getCursorPosition(&Line, &Col);
  EXPECT_EQ(Line, 2);
  EXPECT_EQ(Col, std::max(Expected.GetErrorCol() - 1, 0));
  EXPECT_EQ(E->GetFooterText(), Expected.GetErrorPos() + ": " + Expected.GetErrorMsg());
  // The check compiles only the memo text, so the bound script keeps GoodScript and stays
  // uncompiled.
  EXPECT_EQ(Script.GetLines(), Lines(GoodScript)) << "the script object keeps its text";
  EXPECT_FALSE(Script.GetCompiled());

  // A text that compiles: the message says so; the top level does not run on a check.
  Messages->Texts.clear();
  // The prepended error() call would raise if the check ran the script, so the success message
  // shows that it only compiled.
  E->SetMemoText(std::string("error('the top level ran')\n") + GoodScript);
  E->btnCheckScriptClick();
  ASSERT_EQ(Messages->Texts.size(), 1u);
  EXPECT_EQ(Messages->Texts[0], "Der Syntax des Skriptes ist ok.");
  // A successful check clears the error text from the footer.
  EXPECT_TRUE(E->GetFooterText().empty());
  EXPECT_FALSE(Script.GetCompiled());
  EXPECT_EQ(Script.GetLines().front(), "function CalculateLiquidityForecast(Source, Collection)");
  Plugin->DestroyPluginForm(E);
}

// Edit decides whether the memo changes. SaveButton picks button 2 (save and close) over button 1
// (close). Answers are queued replies to the question. Asked says whether the question appears,
// and Saved whether the bound script ends up with the edited text.
TEST_P(LiquidityForecastFormsTest, ClosingAsksOnlyWhenTextChangedAndNotSaved) {
  struct TCase {
    const char* Name;
    bool Edit, SaveButton;
    std::vector<TModalResult> Answers;
    TModalResult Result;
    bool Saved, Asked;
  } Cases[] = {
      {"close unchanged", false, false, {}, TModalResult::mrCancel, false, false},
      {"close changed, yes", true, false, {TModalResult::mrYes}, TModalResult::mrOk, true, true},
      {"close changed, no", true, false, {TModalResult::mrNo}, TModalResult::mrCancel, false, true},
      {"save and close", true, true, {}, TModalResult::mrOk, true, false},
  };
  for (const auto& C : Cases) {
    TfsZAVScript Script;
    auto* E = NewEditor(Script, GoodScript);
    Messages->Texts.clear();
    Messages->Answers = C.Answers;
    const std::string Edited = std::string("-- edited\n") + GoodScript;
    // The callback runs while the modal editor is open and must close it, otherwise ShowModal
    // would not return.
    WhenEditorOpens([&](TfrmFastScriptEditor& AE) {
      if (C.Edit) AE.SetMemoText(Edited);
      C.SaveButton ? AE.dxBarLargeButton2Click() : AE.dxBarLargeButton1Click();
    });
    EXPECT_EQ(E->ShowModal(), C.Result) << C.Name;
    EXPECT_EQ(Messages->Texts.size(), C.Asked ? 1u : 0u) << C.Name;
    if (C.Asked && !Messages->Texts.empty()) {
      EXPECT_EQ(Messages->Texts[0], "Änderungen noch nicht gespeichert. Möchten Sie nun speichern?");
    }
    TfsZAVScript Want;
    Want.SetText(C.Saved ? Edited : GoodScript);
    EXPECT_EQ(Script.GetLines(), Want.GetLines()) << C.Name;
    Plugin->DestroyPluginForm(E);
  }

  // Cancel keeps the editor open; it closes once the user decides.
  TfsZAVScript Script;
  auto* E = NewEditor(Script, GoodScript);
  // Replies are used in order: Cancel on the first close keeps the dialog open, then No on the
  // second close discards the edit, so ShowModal returns mrCancel.
  Messages->Answers = {TModalResult::mrCancel, TModalResult::mrNo};
  WhenEditorOpens([&](TfrmFastScriptEditor& AE) {
    AE.SetMemoText("x = 1\n");
    AE.dxBarLargeButton1Click();
    EXPECT_TRUE(AE.isVisible()) << "Cancel keeps the dialog open";
    AE.dxBarLargeButton1Click();
  });
  EXPECT_EQ(E->ShowModal(), TModalResult::mrCancel);
  Plugin->DestroyPluginForm(E);
}

// With no script bound, both buttons are disabled, and calling the check and save handlers
// directly does nothing and shows no message.
TEST_P(LiquidityForecastFormsTest, WithoutAScriptNothingCanBeCheckedOrSaved) {
  auto* E = Plugin->CreateNewPluginForm<TfrmFastScriptEditor>("TfrmFastScriptEditor");
  E->SetScript(nullptr);
  EXPECT_FALSE(E->btnCheckScript->isEnabled());
  EXPECT_FALSE(E->dxBarLargeButton2->isEnabled());
  E->btnCheckScriptClick();
  E->Save();
  EXPECT_TRUE(Messages->Texts.empty());
  Plugin->DestroyPluginForm(E);
}

// "Add" can occur under several classes, so the item whose parent is TLiquidityForecastCollection
// is chosen. Selecting it puts its declaration into the label.
TEST_P(LiquidityForecastFormsTest, TheTreeShowsTheRegisteredClassesConstantsAndTheirDeclarations) {
  TfsZAVScript Script;
  auto* E = NewEditor(Script, GoodScript);
  auto Found = E->fsTree->findItems("Add", Qt::MatchExactly | Qt::MatchRecursive);
  QTreeWidgetItem* Add = nullptr;
  for (auto* I : Found)
    if (I->parent() && I->parent()->text(0) == "TLiquidityForecastCollection") Add = I;
  ASSERT_NE(Add, nullptr);
  E->fsTree->setCurrentItem(Add);
  EXPECT_TRUE(E->lblSelectedMethod->text().startsWith("function Add(")) << E->lblSelectedMethod->text().toStdString();
  EXPECT_FALSE(E->fsTree->findItems("LiqFcT_Zahlung", Qt::MatchExactly | Qt::MatchRecursive).isEmpty()) << "the forecast type's constant";
  EXPECT_FALSE(E->fsTree->findItems("LiquidityForecastModule", Qt::MatchExactly | Qt::MatchRecursive).isEmpty()) << "the global variable";
  Plugin->DestroyPluginForm(E);
}

// The row starts with two comment lines. After saving, the stored UTF-16 text decodes back to the
// edited text, non-ASCII letter included, and the cached script for UID "A" holds the new text,
// compiled.
TEST_P(LiquidityForecastFormsTest, AnEditedScriptIsStoredAsUtf16AndReloadedByTheCache) {
  const DBID A = AddCalcType("A", "-- old\n-- text\n");
  auto* F = OpenSettings(A);
  const std::string Text = std::string("-- Übertrag\n") + GoodScript;
  WhenEditorOpens([&](TfrmFastScriptEditor& E) {
    EXPECT_EQ(E.GetMemoLines().front(), "-- old");
    E.SetMemoText(Text);
    E.dxBarLargeButton2Click();
  });
  F->EditSelectedScript();
  EXPECT_EQ(Lines(ScriptOf("liqforecast_liqforecastcalctype", A)), Lines(Text));
  auto& Cached = DM->GetScriptByLiquidityForecastTypeUID("A", true);
  EXPECT_TRUE(Cached.FCompiled);
  EXPECT_EQ(Cached.FScript->GetLines().front(), "-- Übertrag");

  // Reopened: the saved text; cancelled: the row keeps it.
  const std::string Stored = ScriptOf("liqforecast_liqforecastcalctype", A);
  WhenEditorOpens([&](TfrmFastScriptEditor& E) {
    EXPECT_EQ(E.GetMemoLines().front(), "-- Übertrag");
    E.SetMemoText("-- thrown away\n");
    // The reply is queued before the close, so No declines the save question and the row keeps the
    // earlier text.
    Messages->Answers = {TModalResult::mrNo};
    E.dxBarLargeButton1Click();
  });
  F->EditSelectedScript();
  EXPECT_EQ(ScriptOf("liqforecast_liqforecastcalctype", A), Stored);
  EXPECT_TRUE(DM->GetScriptByLiquidityForecastTypeUID("A", true).FCompiled) << "compiled again after the editor";
  // Shown stays empty: the settings form displayed no error through either editor run.
  EXPECT_TRUE(Shown.empty());
}

TEST_P(LiquidityForecastFormsTest, AScriptThatDoesNotCompileIsNotStored) {
  const DBID A = AddCalcType("A", GoodScript);
  auto* F = OpenSettings(A);
  WhenEditorOpens([&](TfrmFastScriptEditor& E) {
    E.SetMemoText(BrokenScript);
    E.dxBarLargeButton2Click();
    EXPECT_TRUE(E.isVisible()) << "the editor stays open on the error";
    ASSERT_EQ(Messages->Texts.size(), 1u);
    // rfind with position 0 tests for a prefix, so only the line part of the error position is
    // pinned and the column is left open.
    EXPECT_EQ(Messages->Texts[0].rfind("Das Skript enthält Syntaxfehler!\n3:", 0), 0u) << Messages->Texts[0];
    int Line = -1, Col = -1;
    E.fsSyntaxMemo->getCursorPosition(&Line, &Col);
    EXPECT_EQ(Line, 2);
    Messages->Answers = {TModalResult::mrNo};
    E.dxBarLargeButton1Click();
  });
  F->EditSelectedScript();
  EXPECT_EQ(ScriptOf("liqforecast_liqforecastcalctype", A), GoodScript);
  EXPECT_TRUE(DM->GetScriptByLiquidityForecastTypeUID("A", true).FCompiled);
}

// B starts as row 1. Once A is deleted and the set refreshes, row 1 is C, so the saved text must
// reach B through its id.
TEST_P(LiquidityForecastFormsTest, TheTextLandsInTheRowItWasReadFromAfterARefresh) {
  const DBID A = AddCalcType("A", GoodScript), B = AddCalcType("B", GoodScript), C = AddCalcType("C", GoodScript);
  auto* F = OpenSettings(B);
  ASSERT_EQ(DM->qxrsLiquidityForecastCalcTypes.GetActiveRecNo(), 1);
  // Another station deletes the first type: after the refresh B is the first row.
  {
    // A separate record set filtered to A's id, so its row 0 is A and the form's set sees the
    // deletion only on its refresh.
    TQXRecordSet Other("liqforecast_liqforecastcalctype");
    Other.GetFilters().AddFilter("id", A);
    Other.Open();
    Other.DeleteRecord(0);
  }
  const std::string Text = std::string("-- B\n") + GoodScript;
  WhenEditorOpens([&](TfrmFastScriptEditor& E) {
    E.SetMemoText(Text);
    E.dxBarLargeButton2Click();
  });
  F->EditSelectedScript();
  EXPECT_EQ(ScriptOf("liqforecast_liqforecastcalctype", B).rfind("-- B\n", 0), 0u);
  EXPECT_EQ(ScriptOf("liqforecast_liqforecastcalctype", C), GoodScript);
}

// The default is stored as a UID, and the form shows it as that row's id and description.
TEST_P(LiquidityForecastFormsTest, TheDefaultCalculationTypeIsChosenByItsKeyAndNoneStoresNone) {
  AddCalcType("A", GoodScript);
  const DBID B = AddCalcType("B", GoodScript);
  DM->SetDefaultLiquidityForecastTypeUID("B");
  auto* F = OpenSettings(B);
  // Lets queued work run before the combo box is read.
  ProcessEvents();
  EXPECT_EQ(F->GetDefaultCalcTypeID(), B);
  EXPECT_EQ(F->edtDefaultCalcType->currentText(), "Calc B");

  // -1 means no selection. Saving then stores an empty UID instead of falling back to some row's
  // key.
  F->SetDefaultCalcTypeID(-1);
  F->SaveFormData();
  EXPECT_EQ(DM->GetDefaultLiquidityForecastTypeUID(), "") << "no type chosen: no default, not some row's key";
  F->edtDefaultCalcType->setCurrentIndex(F->edtDefaultCalcType->findText("Calc A"));
  F->SaveFormData();
  EXPECT_EQ(DM->GetDefaultLiquidityForecastTypeUID(), "A");
}

// Each case also changes the stored type's description. The refusal must leave that change unsaved
// as well as the bad calculation row.
TEST_P(LiquidityForecastFormsTest, EmptyOrDuplicateCalculationTypesAreRefusedAndNothingIsStored) {
  AddCalcType("A", GoodScript);
  // The new row is row 2 in the message because A is row 1. Whitespace counts as no description,
  // "calc a" clashes with "Calc A" regardless of case, and "1 x" is not an identifier.
  auto* F = OpenSettings(-1);
  auto& Calc = DM->qxrsLiquidityForecastCalcTypes;
  auto& Types = DM->qxrsLiquidityForecastTypes;
  struct {
    const char* Descr;
    const char* Const;
    const char* Message;
  } Cases[] = {{"  ", "", "Die Berechnung in Zeile 2 hat keine Bezeichnung."},
               {"calc a", "", "Die Berechnung 'calc a' gibt es mehrfach."},
               {"Neu", "1 x", "Die Skript-Konstante '1 x' ist kein Bezeichner (Buchstaben, Ziffern, '_')."}};
  for (const auto& C : Cases) {
    Types.ValueByName(0, "descr").SetAsString("Zahlung neu");
    const int Row = Calc.AddRecord();
    Calc.ValueByName(Row, "descr").SetAsString(C.Descr);
    Calc.ValueByName(Row, "scriptconstname").SetAsString(C.Const);
    try {
      F->SaveFormData();
      ADD_FAILURE() << C.Descr << " was stored";
    } catch (const ECalcTypeRows& E) {
      EXPECT_EQ(std::string(E.what()), C.Message);
    }
    EXPECT_EQ(CountRows("liqforecast_liqforecastcalctype"), 1) << C.Descr;
    TQXRecordSet Stored("liqforecast_liqforecasttype");
    Stored.Open();
    EXPECT_EQ(Stored.ValueByName(0, "descr").GetAsString(), "Zahlung") << "no other table stored either";
    // Drops the pending edits so the next case starts from the stored state.
    Calc.CancelChanges();
    Types.CancelChanges();
  }
  // The page switch stores and shows a refusal instead of raising.
  const int Row = Calc.AddRecord();
  Calc.ValueByName(Row, "descr").SetAsString("");
  // Leaving page 0 and coming back makes the form store its data. The refusal lands in Shown
  // instead of being thrown, and no row is added.
  F->cxQXPageControlMain->setCurrentIndex(1);
  F->cxQXPageControlMain->setCurrentIndex(0);
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(CountRows("liqforecast_liqforecastcalctype"), 1);
}

// A type added on page 1 is stored when the user returns to page 0, and its constant LiqFcT_Skonto
// is then offered in the editor's tree.
TEST_P(LiquidityForecastFormsTest, SwitchingToTheCalculationsStoresNewTypesAndTheirConstants) {
  const DBID A = AddCalcType("A", GoodScript);
  auto* F = OpenSettings(A);
  auto& Types = DM->qxrsLiquidityForecastTypes;
  F->cxQXPageControlMain->setCurrentIndex(1);
  const int Row = Types.AddRecord();
  Types.ValueByName(Row, "descr").SetAsString("Skonto");
  F->cxQXPageControlMain->setCurrentIndex(0);
  EXPECT_EQ(CountRows("liqforecast_liqforecasttype"), 2);
  WhenEditorOpens([&](TfrmFastScriptEditor& E) {
    EXPECT_FALSE(E.fsTree->findItems("LiqFcT_Skonto", Qt::MatchExactly | Qt::MatchRecursive).isEmpty());
    E.dxBarLargeButton1Click();
  });
  F->EditSelectedScript();
  EXPECT_TRUE(Shown.empty());
}

} // namespace

// The QApplication must exist before any form is built. InitGoogleTest takes its own flags off the
// arguments.
int main(int AArgc, char** AArgv) {
  QApplication App(AArgc, AArgv);
  ::testing::InitGoogleTest(&AArgc, AArgv);
  return RUN_ALL_TESTS();
}
