// The supplier order dialogs, the list of positions and the order form, driven as a user
// drives them (offscreen), on both databases.
#include "SupplierOrderFixture.h"
#include "WhenShown.h"

#include "_frmZAVSupplierOrderArticleDialogs.h"
#include "_frmZAVSupplierOrderConfirmShipDate.h"
#include "_frmZAVSupplierOrderMain.h"
#include "_frmZAVSupplierOrderPendingList.h"
#include "core/data/ClientSQL.h"
#include "core/plugin/HostServices.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/ClientPluginGUI.h"
#include "gui/QXGrid.h"
#include "reporting/ReportPDF.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

using namespace Zavora;

namespace {
// Messages are recorded and answered as the test says.
class TAnswers : public IMessageService {
public:
  std::vector<std::string> Texts;
  TModalResult Answer = TModalResult::mrYes;
  void ShowMessage(const std::string&, const std::string&, const std::string& AText) override { Texts.push_back(AText); }
  TModalResult MessageDlg(const std::string&, const std::string& AText, TMsgDlgType, TMsgDlgButtons, TModalResult) override {
    Texts.push_back(AText);
    return Answer;
  }
  bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
};

QDate QD(TDateTime ADate) {
  int Y, M, D;
  DecodeDate(ADate, Y, M, D);
  return QDate(Y, M, D);
}

class SupplierOrderFormsTest : public Test::TSupplierOrderTest {
protected:
  std::shared_ptr<TClientPluginBase> MakePlugin() override {
    return std::make_shared<TClientPluginBaseGUI>(Zavora::Test::SupplierOrdersModuleID, 0, GetDataModuleClassList(), GetFormClassList(), true);
  }
  void PrepareMain(TMainInterface& AMain) override { AMain.SetMessageService(Messages); }
  void SetUp() override {
    TSupplierOrderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    TZAVLang::SetCurrentLanguage(zlGerman);
    SetNow(EncodeDate(2026, 5, 4) + 0.375);
    // Errors the forms show land with the messages.
    PreviousDisplay = Tools::Exceptions::TZAVExceptionUtils::SetDisplayHandler([this](const std::string& AMessage) {
      Messages->Texts.push_back(AMessage);
      return true;
    });
  }
  void TearDown() override {
    Tools::Exceptions::TZAVExceptionUtils::SetDisplayHandler(PreviousDisplay);
    TSupplierOrderTest::TearDown();
  }
  TClientPluginBaseGUI& GUI() { return dynamic_cast<TClientPluginBaseGUI&>(Loader->GetPlugin(0)); }

  // An order of supplier 7, sent on 1 May, with three positions.
  DBID SentOrder(std::vector<DBID>& APositions) {
    const DBID O = Add(SupplierOrdersSchema, {{"orderno", "LB-1"}, {"supplierid", Sup7}, {"supplierordered", EncodeDate(2026, 5, 1)}});
    for (const char* A : {"A-7", "B-7", "C-9"})
      APositions.push_back(Add(OrderArticlesSchema, {{"supplierorderid", O},
                                                     {"articleuid", A},
                                                     {"articlesourceident", Zavora::Test::FakeSourceIdent},
                                                     {"itemident", std::string("I-") + A},
                                                     {"articleno", A},
                                                     {"orderamount", 2.0},
                                                     {"supplierid", Sup7},
                                                     {"supplierordered", EncodeDate(2026, 5, 1)}}));
    return O;
  }
  static void Set(const char* ASchema, DBID AId, const char* AField, const TVariant& AValue) {
    TClientSQL U(ASchema);
    U.GetFields().AddField(AField, AValue);
    U.GetFilters().AddFilter("id", AId);
    U.ExecuteSQL();
  }
  static TDateTime Stored(DBID APosition, const char* AField) {
    TQXRecordSet RS(OrderArticlesSchema);
    RS.GetFilters().AddFilter("id", APosition);
    RS.Open();
    return RS.ValueByName(0, AField).GetAsFloat();
  }
  // The caller's record sets of the order form: the order active, its positions loaded.
  void OpenOrder(DBID AOrder) {
    OrdersRS = Orders();
    OrdersRS->SetActiveRecNo(OrdersRS->GetRecNoByDBID(AOrder));
    PositionsRS = std::make_unique<TQXRecordSet>(OrderArticlesSchema);
    PositionsRS->GetSelectFieldOptions("supplierorderid").NoLookupValues = true;
    PositionsRS->GetFilters().AddFilter("supplierorderid", AOrder);
    PositionsRS->SetOrder("id");
    PositionsRS->Open();
  }
  // Runs the confirm dialog of the order form; AAct works in it while it is open.
  int RunOrderDialog(const std::function<void(TfrmZAVSupplierOrderConfirmShipDate&)>& AAct) {
    Zavora::Test::WhenShown<TfrmZAVSupplierOrderConfirmShipDate>(AAct);
    TPluginDialog<TfrmZAVSupplierOrderConfirmShipDate> D(GUI(), "TfrmZAVSupplierOrderConfirmShipDate", nullptr);
    D->SetSupplierOrdersRS(OrdersRS.get());
    D->SetSupplierOrderArticlesRS(PositionsRS.get());
    return D->Execute();
  }
  TDateTime Date(int AIndex) { return PositionsRS->ValueByName(AIndex, "supplierconfirmedshipdate").GetAsFloat(); }

  std::shared_ptr<TAnswers> Messages = std::make_shared<TAnswers>();
  std::unique_ptr<TQXRecordSet> OrdersRS, PositionsRS;
  Tools::Exceptions::TZAVExceptionUtils::TDisplayHandler PreviousDisplay;
};
ZAV_DB_TEST_SUITE(SupplierOrderFormsTest);

// Opening sets today and every position follows; a new order date moves those still at it,
// a position given its own date stays; saving stores all and tells each requester.
TEST_P(SupplierOrderFormsTest, OrderDialogPositionsFollowTheOrderDate) {
  std::vector<DBID> P;
  const DBID O = SentOrder(P);
  OpenOrder(O);
  const TDateTime Today = EncodeDate(2026, 5, 4), May12 = EncodeDate(2026, 5, 12), May14 = EncodeDate(2026, 5, 14), May20 = EncodeDate(2026, 5, 20);
  const int Result = RunOrderDialog([&](TfrmZAVSupplierOrderConfirmShipDate& D) {
    EXPECT_EQ(D.edtOrderDate->date(), QD(Today));
    for (int R = 0; R < 3; ++R) EXPECT_DOUBLE_EQ(Date(R), Today) << R;
    D.edtOrderDate->setDate(QD(May12));
    for (int R = 0; R < 3; ++R) EXPECT_DOUBLE_EQ(Date(R), May12) << R;
    // By hand in the grid: the date column is the first and the only one editable.
    auto& M = D.gvSupOrdAticles->GetModel();
    PositionsRS->SetActiveRecNo(1);
    EXPECT_FALSE(M.flags(M.index(1, 1)) & Qt::ItemIsEditable);
    ASSERT_TRUE(M.flags(M.index(1, 0)) & Qt::ItemIsEditable);
    ASSERT_TRUE(M.setData(M.index(1, 0), TQXRecordSetModel::FromVariant(TVariant(May20)), Qt::EditRole));
    D.edtOrderDate->setDate(QD(May14));
    EXPECT_DOUBLE_EQ(Date(0), May14);
    EXPECT_DOUBLE_EQ(Date(1), May20) << "a position with its own date stays";
    EXPECT_DOUBLE_EQ(Date(2), May14);
    EXPECT_TRUE(Source->Reports.empty()) << "nothing is told while the dialog holds the rows";
    EXPECT_DOUBLE_EQ(Stored(P[0], "supplierconfirmedshipdate"), MinDateTime) << "nothing is stored before saving";
    D.dxBarLargeButton2->trigger();
  });
  EXPECT_EQ(Result, 1);
  EXPECT_DOUBLE_EQ(Stored(P[0], "supplierconfirmedshipdate"), May14);
  EXPECT_DOUBLE_EQ(Stored(P[1], "supplierconfirmedshipdate"), May20);
  EXPECT_DOUBLE_EQ(Stored(P[2], "supplierconfirmedshipdate"), May14);
  EXPECT_DOUBLE_EQ(TdmZAVSupplierOrderMain::ReadOrderDates(O).ConfirmedShipDate, May20);
  for (int R = 0; R < 3; ++R) EXPECT_EQ(PositionsRS->GetRecordState(R) & (rsInserted | rsModified), 0u) << R;
  EXPECT_FALSE(OrdersRS->HasPendingChanges());
  // Each position confirmed through the order reaches its requester, with its own date.
  ASSERT_EQ(Source->Reports.size(), 3u);
  for (const auto& R : Source->Reports) EXPECT_TRUE(R.ExpectedDate == May14 || R.ExpectedDate == May20);
}

// Reopened for an order that has a date: positions still at that date move with it, so do
// those without one; a position of its own date stays.
TEST_P(SupplierOrderFormsTest, ReopenedOrderDialogMovesThePositionsThatFollowedIt) {
  std::vector<DBID> P;
  const DBID O = SentOrder(P);
  const TDateTime May12 = EncodeDate(2026, 5, 12), May14 = EncodeDate(2026, 5, 14), May20 = EncodeDate(2026, 5, 20);
  Set("supplierorder_supplierorders", O, "supplierconfirmedshipdate", May12);
  Set("supplierorder_orderarticles", P[0], "supplierconfirmedshipdate", May12);
  Set("supplierorder_orderarticles", P[1], "supplierconfirmedshipdate", May20);
  OpenOrder(O);
  RunOrderDialog([&](TfrmZAVSupplierOrderConfirmShipDate& D) {
    EXPECT_EQ(D.edtOrderDate->date(), QD(May12)) << "a date the order has is kept";
    D.edtOrderDate->setDate(QD(May14));
    EXPECT_DOUBLE_EQ(Date(0), May14);
    EXPECT_DOUBLE_EQ(Date(1), May20);
    EXPECT_DOUBLE_EQ(Date(2), May14);
    D.CloseWith(TModalResult::mrOk);
  });
  EXPECT_DOUBLE_EQ(Stored(P[0], "supplierconfirmedshipdate"), May14);
}

// "Schliessen" asks whether to save: No drops every edit, Yes stores them, Cancel keeps the
// dialog open with its edits; Escape asks the same.
TEST_P(SupplierOrderFormsTest, ClosingAsksWhetherToSave) {
  struct TCase {
    const char* Name;
    TModalResult Answer;
    bool Escape;
    int Result;
    bool Stored;
  };
  const TDateTime May12 = EncodeDate(2026, 5, 12);
  for (const TCase& C : {TCase{"no", TModalResult::mrNo, false, 2, false}, TCase{"yes", TModalResult::mrYes, false, 1, true},
                         TCase{"escape, no", TModalResult::mrNo, true, 2, false}, TCase{"cancel, then save", TModalResult::mrCancel, false, 1, true}}) {
    SCOPED_TRACE(C.Name);
    Conn().ExecuteScript("DELETE FROM supplierorder_orderarticles");
    Conn().ExecuteScript("DELETE FROM supplierorder_supplierorders");
    std::vector<DBID> P;
    const DBID O = SentOrder(P);
    OpenOrder(O);
    Messages->Answer = C.Answer;
    Messages->Texts.clear();
    const int Result = RunOrderDialog([&](TfrmZAVSupplierOrderConfirmShipDate& D) {
      D.edtOrderDate->setDate(QD(May12));
      if (C.Escape) {
        QKeyEvent Esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&D, &Esc);
      } else {
        D.dxBarLargeButton1->trigger();
      }
      ASSERT_EQ(Messages->Texts.size(), 1u);
      EXPECT_EQ(Messages->Texts[0], "Möchten Sie ihre Änderungen vor dem Schliessen speichern?");
      if (C.Answer == TModalResult::mrCancel) {
        EXPECT_FALSE(D.GetClosed()) << "cancel keeps the dialog open";
        EXPECT_DOUBLE_EQ(Date(0), May12) << "with its edits";
        D.dxBarLargeButton2->trigger();
      }
    });
    EXPECT_EQ(Result, C.Result);
    EXPECT_DOUBLE_EQ(Stored(P[0], "supplierconfirmedshipdate"), C.Stored ? May12 : MinDateTime);
    EXPECT_DOUBLE_EQ(Date(0), C.Stored ? May12 : MinDateTime) << "the caller's rows show what is stored";
    EXPECT_FALSE(PositionsRS->HasPendingChanges());
    EXPECT_FALSE(OrdersRS->HasPendingChanges());
    EXPECT_EQ(OrdersRS->ValueByName(OrdersRS->GetActiveRecNo(), "supplierconfirmedshipdate").GetAsFloat() > 0, C.Stored);
  }
}

// An order date before the day the order was sent is refused on saving: the dialog stays
// open with its edits, and closing it without saving stores nothing.
TEST_P(SupplierOrderFormsTest, OrderDialogRefusesADateBeforeTheOrderDate) {
  std::vector<DBID> P;
  const DBID O = SentOrder(P);
  OpenOrder(O);
  Messages->Answer = TModalResult::mrNo;
  const int Result = RunOrderDialog([&](TfrmZAVSupplierOrderConfirmShipDate& D) {
    D.edtOrderDate->setDate(QDate(2026, 4, 28));
    D.dxBarLargeButton2->trigger();
    EXPECT_FALSE(D.GetClosed()) << "refused, the dialog stays open";
    ASSERT_EQ(Messages->Texts.size(), 1u);
    EXPECT_EQ(Messages->Texts[0], "Das Datum 2026-04-28 liegt vor dem Bestelldatum 2026-05-01.");
    EXPECT_DOUBLE_EQ(Date(0), EncodeDate(2026, 4, 28)) << "with its edits";
    D.dxBarLargeButton1->trigger();
  });
  EXPECT_EQ(Result, 2);
  for (DBID Id : P) EXPECT_DOUBLE_EQ(Stored(Id, "supplierconfirmedshipdate"), MinDateTime);
  EXPECT_FALSE(PositionsRS->HasPendingChanges());
}

// The delivery dialog edits the delivery date the same way.
TEST_P(SupplierOrderFormsTest, DeliveryDialogBooksTheDeliveryDate) {
  std::vector<DBID> P;
  const DBID O = SentOrder(P);
  OpenOrder(O);
  Zavora::Test::WhenShown<TfrmZAVSupplierOrderDeliveryProcessing>([&](TfrmZAVSupplierOrderDeliveryProcessing& D) {
    EXPECT_EQ(D.windowTitle().toStdString(), "Lieferung in Lager einbuchen");
    D.CloseWith(TModalResult::mrOk);
  });
  TPluginDialog<TfrmZAVSupplierOrderDeliveryProcessing> D(GUI(), "TfrmZAVSupplierOrderDeliveryProcessing", nullptr);
  D->SetSupplierOrdersRS(OrdersRS.get());
  D->SetSupplierOrderArticlesRS(PositionsRS.get());
  EXPECT_EQ(D->Execute(), 1);
  for (DBID Id : P) EXPECT_DOUBLE_EQ(Stored(Id, "suppliershipdate"), EncodeDate(2026, 5, 4));
  EXPECT_DOUBLE_EQ(Stored(P[0], "supplierconfirmedshipdate"), MinDateTime);
}

// Prices follow each other by the tax rate: the chosen one, else the default; setting them
// from code never derives one from the other.
TEST_P(SupplierOrderFormsTest, PricesFollowEachOtherByTheTaxRate) {
  const DBID Vat7 = Add("fibu_vatrates", {{"code", "U7"}, {"percentage", 7.0}});
  const DBID Vat0 = Add("fibu_vatrates", {{"code", "U0"}, {"percentage", 0.0}});
  Set("fibu_vatrates", Vat, "isdefault", true);
  TPluginDialog<TfrmZAVSupplierOrderArticleConfirmShipDate> D(GUI(), "TfrmZAVSupplierOrderArticleConfirmShipDate", nullptr);
  struct TCase {
    DBID Rate;
    bool EditExcl;
    double Value, Other;
  };
  for (const TCase& C : {TCase{Vat, true, 100.0, 119.0}, TCase{Vat, false, 119.0, 100.0}, TCase{0, true, 100.0, 119.0} /* the default */,
                         TCase{Vat7, false, 10.7, 10.0}, TCase{Vat0, true, 50.0, 50.0}, TCase{Vat0, false, 42.0, 42.0}}) {
    SCOPED_TRACE(std::to_string(C.Rate) + (C.EditExcl ? " excl " : " incl ") + std::to_string(C.Value));
    D->SetVatRateID(C.Rate);
    D->SetBuyPriceExcl(0);
    D->SetBuyPriceIncl(0);
    (C.EditExcl ? D->edtBuyPriceExkl : D->edtBuyPriceIncl)->setValue(C.Value);
    EXPECT_DOUBLE_EQ((C.EditExcl ? D->GetBuyPriceIncl() : D->GetBuyPriceExcl()), C.Other);
  }
  // Changing the rate derives nothing.
  D->edtVatRateID->setCurrentIndex(D->edtVatRateID->findData(QVariant::fromValue<qlonglong>(Vat7)));
  EXPECT_DOUBLE_EQ(D->GetBuyPriceIncl(), 42.0);
  // As the list opens it for a position at 7 %: the prices stay as stored.
  D->SetVatRateID(Vat7);
  D->SetBuyPriceIncl(107.0);
  D->SetBuyPriceExcl(100.0);
  EXPECT_DOUBLE_EQ(D->GetBuyPriceIncl(), 107.0);
  EXPECT_DOUBLE_EQ(D->GetBuyPriceExcl(), 100.0);
  // Set in any order, the rate last while the default of 19 % is in effect: nothing is
  // derived with the default, the prices of the position at 7 % stay.
  D->SetVatRateID(0);
  D->SetBuyPriceIncl(53.5);
  D->SetBuyPriceExcl(50.0);
  D->SetVatRateID(Vat7);
  EXPECT_DOUBLE_EQ(D->GetBuyPriceIncl(), 53.5);
  EXPECT_DOUBLE_EQ(D->GetBuyPriceExcl(), 50.0);
  D->SetVatRateID(0);
  EXPECT_EQ(D->GetVatRateID(), 0);
  EXPECT_EQ(D->GetSelectedVatRateID(), Vat);
}

// Date properties: empty is the smallest date both ways; "Heute Übernehmen" takes now and confirms.
TEST_P(SupplierOrderFormsTest, DateDialogsTakeTodayAndKeepEmptyDates) {
  TPluginDialog<TfrmZAVSupplierOrderArticleSetOrderDate> D(GUI(), "TfrmZAVSupplierOrderArticleSetOrderDate", nullptr);
  D->SetOrderDate(MinDateTime);
  EXPECT_DOUBLE_EQ(D->GetOrderDate(), MinDateTime);
  D->SetOrderDate(EncodeDateTime(2026, 5, 2, 14, 30, 0));
  EXPECT_DOUBLE_EQ(D->GetOrderDate(), EncodeDateTime(2026, 5, 2, 14, 30, 0));
  Zavora::Test::WhenShown<TfrmZAVSupplierOrderArticleSetOrderDate>([](TfrmZAVSupplierOrderArticleSetOrderDate& F) { F.dxBarLargeButton1->trigger(); });
  EXPECT_EQ(D->Execute(), 1);
  EXPECT_DOUBLE_EQ(D->GetOrderDate(), Now);
}

// A position dialog is a ribbon dialog: "Schliessen" after a change asks whether to save, and
// saving confirms it; without a change, or with values only the caller set, nothing is asked.
TEST_P(SupplierOrderFormsTest, PositionDialogAsksToSaveOnlyAfterUserChanges) {
  struct TCase {
    const char* Name;
    bool Change, Escape;
    TModalResult Answer;
    int Result;
    bool Asked;
  };
  const TDateTime May9 = EncodeDate(2026, 5, 9);
  for (const TCase& C : {TCase{"unchanged", false, false, TModalResult::mrYes, 2, false}, TCase{"changed, yes", true, false, TModalResult::mrYes, 1, true},
                         TCase{"changed, no", true, false, TModalResult::mrNo, 2, true}, TCase{"escape, yes", true, true, TModalResult::mrYes, 1, true},
                         TCase{"cancel, then no", true, false, TModalResult::mrCancel, 2, true}}) {
    SCOPED_TRACE(C.Name);
    Messages->Texts.clear();
    Messages->Answer = C.Answer;
    TPluginDialog<TfrmZAVSupplierOrderArticleDeliveryProcessing> D(GUI(), "TfrmZAVSupplierOrderArticleDeliveryProcessing", nullptr);
    D->SetShipDate(May9);
    Zavora::Test::WhenShown<TfrmZAVSupplierOrderArticleDeliveryProcessing>([&](TfrmZAVSupplierOrderArticleDeliveryProcessing& F) {
      EXPECT_FALSE(F.GetModified()) << "the caller's value is no change";
      if (C.Change) F.edtDate->setDateTime(F.edtDate->dateTime().addDays(1));
      if (C.Escape) {
        QKeyEvent Esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&F, &Esc);
      } else {
        F.btnClose->click();
      }
      if (C.Answer == TModalResult::mrCancel) {
        EXPECT_FALSE(F.GetClosed()) << "cancel keeps the dialog open";
        Messages->Answer = TModalResult::mrNo;
        F.btnClose->click();
      }
    });
    EXPECT_EQ(D->Execute(), C.Result);
    ASSERT_EQ(Messages->Texts.size(), C.Asked ? (C.Answer == TModalResult::mrCancel ? 2u : 1u) : 0u);
    if (C.Asked) {
      EXPECT_EQ(Messages->Texts[0], "Möchten Sie ihre Änderungen vor dem Schliessen speichern?");
    }
    if (C.Result == 1) {
      EXPECT_DOUBLE_EQ(D->GetShipDate(), May9 + 1);
    }
  }
}

// ---- the list of positions ----

class PendingListTest : public SupplierOrderFormsTest {
protected:
  // One position per state, a hand-entered one with a search-hostile name.
  void Fixture() {
    const TDateTime Past = Now - 5, Future = Now + 5;
    auto Pos = [&](const char* No, const char* Name, TDateTime Ordered, TDateTime Confirmed, TDateTime Shipped, TDateTime Expected, const char* Source) {
      return Add(OrderArticlesSchema, {{"articleno", No},
                                       {"articlename", Name},
                                       {"orderamount", 1.0},
                                       {"articlesourceident", Source},
                                       {"articleuid", No},
                                       {"itemident", std::string("I-") + No},
                                       {"supplierid", Sup7},
                                       {"supplierordered", Ordered},
                                       {"supplierconfirmedshipdate", Confirmed},
                                       {"suppliershipdate", Shipped},
                                       {"supplierexpectedshipdate", Expected}});
    };
    New = Pos("N-1", "Neu", MinDateTime, MinDateTime, MinDateTime, MinDateTime, "");
    Waiting = Pos("W-1", "Wartet", Past, MinDateTime, MinDateTime, Future, Zavora::Test::FakeSourceIdent);
    WaitingLate = Pos("W-2", "Wartet spät", Past - 10, MinDateTime, MinDateTime, Past, Zavora::Test::FakeSourceIdent);
    Confirmed = Pos("C-1", "Bestätigt", Past, Future, MinDateTime, Future, Zavora::Test::FakeSourceIdent);
    ConfirmedLate = Pos("C-2", "50% Rabatt_'x'", Past - 10, Past, MinDateTime, Past, "");
    Delivered = Pos("D-1", "Geliefert", Past - 10, Past, Past, Past, Zavora::Test::FakeSourceIdent);
  }
  std::vector<DBID> Shown(TfrmZAVSupplierOrderPendingList& L) {
    std::vector<DBID> Ids;
    for (int R = 0; R < L.qxrsOrderArticles.GetRecordCount(); ++R) Ids.push_back(L.qxrsOrderArticles.GetDBIDByRecNo(R));
    std::sort(Ids.begin(), Ids.end());
    return Ids;
  }
  static std::vector<DBID> Sorted(std::vector<DBID> A) {
    std::sort(A.begin(), A.end());
    return A;
  }
  TfrmZAVSupplierOrderPendingList& List() {
    if (!Form) Form = dynamic_cast<TfrmZAVSupplierOrderPendingList*>(GUI().CreateNewPluginForm("TfrmZAVSupplierOrderPendingList"));
    return *Form;
  }
  void Select(std::initializer_list<DBID> AIds) {
    auto& RS = List().qxrsOrderArticles;
    RS.ClearSelection();
    for (DBID Id : AIds) RS.SetRecordSelected(RS.GetRecNoByDBID(Id), true);
    RS.SetActiveRecNo(RS.GetRecNoByDBID(*AIds.begin()));
  }
  TfrmZAVSupplierOrderPendingList* Form = nullptr;
  DBID New = 0, Waiting = 0, WaitingLate = 0, Confirmed = 0, ConfirmedLate = 0, Delivered = 0;
};
ZAV_DB_TEST_SUITE(PendingListTest);

TEST_P(PendingListTest, StateFilterAndSearchGiveTheirRows) {
  Fixture();
  auto& L = List();
  EXPECT_EQ(L.rbStateFilter->GetItemIndex(), 3) << "starts at the pending deliveries";
  const std::vector<std::pair<int, std::vector<DBID>>> Cases = {
      {0, {New, Waiting, WaitingLate, Confirmed, ConfirmedLate, Delivered}},
      {1, {New}},
      {2, {Waiting, WaitingLate}},
      {3, {Confirmed, ConfirmedLate}},
      {4, {WaitingLate, ConfirmedLate}},
  };
  for (const auto& [State, Ids] : Cases) {
    L.rbStateFilter->SetItemIndex(State);
    EXPECT_EQ(Shown(L), Sorted(Ids)) << "state " << State;
  }
  // Searched literally: quotes, % and _ are the characters themselves.
  L.rbStateFilter->SetItemIndex(0);
  L.cxQXFilterHandlerControl2->SetHandler("{9B74B1DA-7C87-4835-87EC-143D9B12DD00}");
  for (const char* Text : {"%", "_", "'x'", "50% Rabatt_"}) {
    L.cxQXFilterHandlerControl2->SetText(Text);
    EXPECT_EQ(Shown(L), std::vector<DBID>{ConfirmedLate}) << Text;
  }
  L.cxQXFilterHandlerControl2->SetText("Wartet");
  EXPECT_EQ(Shown(L), Sorted({Waiting, WaitingLate}));
  L.cxQXFilterHandlerControl2->SetText("");
  EXPECT_EQ(Shown(L).size(), 6u);
  // The printed list holds the positions as filtered.
  L.rbStateFilter->SetItemIndex(2);
  EXPECT_EQ(L.ListReportTable().Rows.size(), 2u);
}

// A requested position keeps what its area asked for; its supplier data may change. A
// position entered by hand may be edited everywhere.
TEST_P(PendingListTest, RequestedPositionsVetoEditsButSupplierData) {
  Fixture();
  auto& L = List();
  L.rbStateFilter->SetItemIndex(0);
  auto& RS = L.qxrsOrderArticles;
  auto Editable = [&](DBID AId, const char* AField) {
    bool Allow = true;
    L.gvPendingArticlesEditing(RS.GetRecNoByDBID(AId), RS.GetFieldIndex(AField), Allow);
    return Allow;
  };
  for (const char* F : {"orderamount", "articleno", "articlename", "buypriceexcl", "supplierordered"}) {
    EXPECT_FALSE(Editable(Waiting, F)) << F;
    EXPECT_TRUE(Editable(New, F)) << F;
  }
  for (const char* F : {"supplierid", "currencyid", "supplierarticleno", "supplierexpectedshipdays"}) EXPECT_TRUE(Editable(Waiting, F)) << F;
  // The grid asks the same.
  auto& M = L.gvPendingArticles->GetModel();
  RS.SetActiveRecNo(RS.GetRecNoByDBID(Waiting));
  EXPECT_FALSE(M.flags(M.index(RS.GetRecNoByDBID(Waiting), 2)) & Qt::ItemIsEditable);
  EXPECT_TRUE(M.flags(M.index(RS.GetRecNoByDBID(Waiting), 4)) & Qt::ItemIsEditable) << "the supplier";
  RS.SetActiveRecNo(RS.GetRecNoByDBID(New));
  EXPECT_TRUE(M.flags(M.index(RS.GetRecNoByDBID(New), 2)) & Qt::ItemIsEditable);
  // Delete and copy follow the focused position.
  RS.SetActiveRecNo(RS.GetRecNoByDBID(Waiting));
  EXPECT_FALSE(L.btnStandard4->isEnabled());
  EXPECT_FALSE(L.btnStandard6->isEnabled());
  RS.SetActiveRecNo(RS.GetRecNoByDBID(New));
  EXPECT_TRUE(L.btnStandard4->isEnabled());
  EXPECT_TRUE(L.btnStandard6->isEnabled());
}

// The order date goes to the positions with a supplier; the others are named in a message.
TEST_P(PendingListTest, OrderDateOnlyForPositionsWithASupplier) {
  const DBID A = Add(OrderArticlesSchema, {{"articleno", "A"}, {"orderamount", 1.0}, {"supplierid", Sup7}});
  const DBID B = Add(OrderArticlesSchema, {{"articleno", "B"}, {"orderamount", 1.0}});
  const DBID C = Add(OrderArticlesSchema, {{"articleno", "C"}, {"orderamount", 1.0}, {"supplierid", Sup9}});
  auto& L = List();
  L.rbStateFilter->SetItemIndex(0);
  Select({A, B, C});
  const TDateTime May2 = EncodeDateTime(2026, 5, 2, 10, 0, 0);
  Zavora::Test::WhenShown<TfrmZAVSupplierOrderArticleSetOrderDate>([&](TfrmZAVSupplierOrderArticleSetOrderDate& D) {
    D.SetOrderDate(May2);
    D.btnSaveAndClose->click();
  });
  L.SetOrderDateOfSelection();
  EXPECT_DOUBLE_EQ(Stored(A, "supplierordered"), May2);
  EXPECT_DOUBLE_EQ(Stored(B, "supplierordered"), MinDateTime);
  EXPECT_DOUBLE_EQ(Stored(C, "supplierordered"), May2);
  ASSERT_EQ(Messages->Texts.size(), 1u);
  EXPECT_NE(Messages->Texts[0].find("Es konnte nicht für alle ausgewählten Artikel ein Lieferant ermittelt werden!"), std::string::npos);
}

// Confirming a position stores a price change also when the date stays, with the tax rate
// the prices were derived with; a price in a currency that cannot be converted stores nothing.
TEST_P(PendingListTest, ConfirmStoresPricesAndRefusesUnconvertibleCurrency) {
  Set("fibu_vatrates", Vat, "isdefault", true);
  const TDateTime May9 = EncodeDate(2026, 5, 9);
  const DBID A = Add(OrderArticlesSchema, {{"articleno", "A"}, {"orderamount", 1.0}, {"supplierid", Sup7}, {"buypriceexcl", 10.0}, {"buypriceincl", 11.9},
                                           {"currencyid", Eur}, {"supplierordered", Now - 3}, {"supplierconfirmedshipdate", May9}});
  auto& L = List();
  L.rbStateFilter->SetItemIndex(0);
  Select({A});
  Zavora::Test::WhenShown<TfrmZAVSupplierOrderArticleConfirmShipDate>([&](TfrmZAVSupplierOrderArticleConfirmShipDate& D) {
    EXPECT_DOUBLE_EQ(D.GetConfirmedShipDate(), May9);
    EXPECT_DOUBLE_EQ(D.GetBuyPriceIncl(), 11.9);
    D.edtBuyPriceExkl->setValue(20.0);
    D.CloseWith(TModalResult::mrOk);
  });
  L.ConfirmShipDate();
  EXPECT_DOUBLE_EQ(Stored(A, "buypriceexcl"), 20.0);
  EXPECT_DOUBLE_EQ(Stored(A, "buypriceincl"), 23.8);
  TQXRecordSet RS(OrderArticlesSchema);
  RS.GetFilters().AddFilter("id", A);
  RS.Open();
  EXPECT_EQ(RS.ValueByName(0, "taxrateid", true).GetRealValue(), Vat) << "the default rate the prices followed";
  EXPECT_FALSE(L.qxrsOrderArticles.HasPendingChanges());

  // A currency that is gone: the price cannot be put into it.
  const DBID Gone = Add(CurrenciesSchema, {{"code", "XXX"}, {"rate", 2.0}});
  Set("supplierorder_orderarticles", A, "currencyid", Gone);
  Conn().ExecuteScript("DELETE FROM currency_currencies WHERE id = " + std::to_string(Gone));
  L.qxrsOrderArticles.Refresh();
  Select({A});
  Zavora::Test::WhenShown<TfrmZAVSupplierOrderArticleConfirmShipDate>([&](TfrmZAVSupplierOrderArticleConfirmShipDate& D) {
    D.SetConfirmedShipDate(May9 + 3);
    D.edtBuyPriceExkl->setValue(30.0);
    D.CloseWith(TModalResult::mrOk);
  });
  EXPECT_THROW(L.ConfirmShipDate(), EZAVException);
  EXPECT_DOUBLE_EQ(Stored(A, "buypriceexcl"), 20.0);
  EXPECT_DOUBLE_EQ(Stored(A, "supplierconfirmedshipdate"), May9) << "nothing half-stored";
}

// A confirmed or delivery date before the day the position was ordered is refused with a
// message, wherever it is entered; nothing is stored. The day of ordering itself is fine.
TEST_P(PendingListTest, DatesBeforeTheOrderDateAreRefused) {
  const TDateTime May1 = EncodeDateTime(2026, 5, 1, 10, 0, 0), Apr28 = EncodeDate(2026, 4, 28);
  const DBID A = Add(OrderArticlesSchema, {{"articleno", "A"}, {"orderamount", 1.0}, {"supplierid", Sup7}, {"supplierordered", May1}});
  const DBID B = Add(OrderArticlesSchema, {{"articleno", "B"}, {"orderamount", 1.0}, {"supplierid", Sup7}, {"supplierordered", Apr28 - 5}});
  auto& L = List();
  L.rbStateFilter->SetItemIndex(0);
  const std::string Refusal = "Das Datum 2026-04-28 liegt vor dem Bestelldatum 2026-05-01.";
  // The confirm dialog.
  Select({A});
  Zavora::Test::WhenShown<TfrmZAVSupplierOrderArticleConfirmShipDate>([&](TfrmZAVSupplierOrderArticleConfirmShipDate& D) {
    D.SetConfirmedShipDate(Apr28);
    D.edtBuyPriceExkl->setValue(30.0);
    D.btnSaveAndClose->click();
  });
  try {
    L.ConfirmShipDate();
    ADD_FAILURE() << "the early date was taken";
  } catch (const EZAVException& E) {
    EXPECT_EQ(std::string(E.what()), Refusal);
  }
  EXPECT_DOUBLE_EQ(Stored(A, "supplierconfirmedshipdate"), MinDateTime);
  EXPECT_DOUBLE_EQ(Stored(A, "buypriceexcl"), 0.0) << "nothing half-stored";
  // The delivery of a selection: one position ordered after the date stops it for all.
  Select({B, A});
  Zavora::Test::WhenShown<TfrmZAVSupplierOrderArticleDeliveryProcessing>([&](TfrmZAVSupplierOrderArticleDeliveryProcessing& D) {
    D.SetShipDate(Apr28);
    D.btnSaveAndClose->click();
  });
  EXPECT_THROW(L.ProcessDelivery(), EZAVException);
  EXPECT_DOUBLE_EQ(Stored(B, "suppliershipdate"), MinDateTime);
  EXPECT_DOUBLE_EQ(Stored(A, "suppliershipdate"), MinDateTime);
  // An edit in the grid, by a position entered by hand; the same day is taken.
  auto& RS = L.qxrsOrderArticles;
  auto& M = L.gvPendingArticles->GetModel();
  const int Row = RS.GetRecNoByDBID(A);
  RS.SetActiveRecNo(Row);
  const int Col = 11; // the confirmed ship date
  ASSERT_EQ(RS.GetFieldName(M.GetFieldIndex(Col)), "supplierconfirmedshipdate");
  Messages->Texts.clear();
  EXPECT_FALSE(M.setData(M.index(Row, Col), TQXRecordSetModel::FromVariant(TVariant(Apr28)), Qt::EditRole));
  ASSERT_EQ(Messages->Texts.size(), 1u);
  EXPECT_EQ(Messages->Texts[0], Refusal);
  EXPECT_FALSE(RS.HasPendingChanges());
  EXPECT_TRUE(M.setData(M.index(Row, Col), TQXRecordSetModel::FromVariant(TVariant(EncodeDate(2026, 5, 1))), Qt::EditRole));
  EXPECT_DOUBLE_EQ(Stored(A, "supplierconfirmedshipdate"), EncodeDate(2026, 5, 1));
}

// ---- the order form ----

TEST_P(SupplierOrderFormsTest, OrderFormFiltersCreatesAndSends) {
  auto* F = dynamic_cast<TfrmZAVSupplierOrderMain*>(GUI().CreateNewPluginForm("TfrmZAVSupplierOrderMain"));
  ASSERT_NE(F, nullptr);
  // Nothing to put on orders: the message says 0.
  F->CreateFromPendingList();
  ASSERT_EQ(Messages->Texts.size(), 1u);
  EXPECT_EQ(Messages->Texts[0], "Es wurden 0 Artikel auf Lieferantenbestellungen verbucht.");
  Request("A-7", 2, "I1");
  Request("B-7", 3, "I2");
  Request("C-9", 1, "I3");
  F->CreateFromPendingList();
  EXPECT_EQ(Messages->Texts.back(), "Es wurden 3 Artikel auf Lieferantenbestellungen verbucht.");
  F->rbStateFilter->SetItemIndex(1);
  ASSERT_EQ(F->qxrsSupplierOrders.GetRecordCount(), 2);
  // Sending both through the CRM delivery marks them ordered.
  F->qxrsSupplierOrders.SetRecordSelected(0, true);
  F->qxrsSupplierOrders.SetRecordSelected(1, true);
  F->SendOrders();
  EXPECT_EQ(F->qxrsSupplierOrders.GetRecordCount(), 0) << "no new order left";
  F->rbStateFilter->SetItemIndex(2);
  ASSERT_EQ(F->qxrsSupplierOrders.GetRecordCount(), 2);
  for (int R = 0; R < 2; ++R) EXPECT_DOUBLE_EQ(F->qxrsSupplierOrders.ValueByName(R, "supplierordered").GetAsFloat(), Now);
  // A position's confirmed date in the position grid updates the order row at once.
  F->qxrsSupplierOrders.SetActiveRecNo(0);
  const DBID O = F->qxrsSupplierOrders.GetDBIDByRecNo(0);
  auto& P = F->qxrsOrderArticles;
  ASSERT_GE(P.GetRecordCount(), 1);
  for (int R = 0; R < P.GetRecordCount(); ++R) P.ValueByName(R, "supplierconfirmedshipdate").SetAsFloat(Now + 10 + R);
  const int Row = F->qxrsSupplierOrders.GetRecNoByDBID(O);
  EXPECT_DOUBLE_EQ(F->qxrsSupplierOrders.ValueByName(Row, "supplierconfirmedshipdate").GetAsFloat(), Now + 10 + P.GetRecordCount() - 1);
  EXPECT_DOUBLE_EQ(TdmZAVSupplierOrderMain::ReadOrderDates(O).ConfirmedShipDate, Now + 10 + P.GetRecordCount() - 1);
  // Overdue: an order shows as soon as one of its positions is late.
  F->rbStateFilter->SetItemIndex(4);
  EXPECT_EQ(F->qxrsSupplierOrders.GetRecordCount(), 0);
  const TDateTime Sent = Now;
  // The other order, unconfirmed, is late by its expected date; this one is confirmed for later.
  SetNow(Sent + 3.5);
  F->rbStateFilter->SetItemIndex(0);
  F->rbStateFilter->SetItemIndex(4);
  ASSERT_EQ(F->qxrsSupplierOrders.GetRecordCount(), 1);
  EXPECT_NE(F->qxrsSupplierOrders.GetDBIDByRecNo(0), O);
  // Its first position is late, the others are not yet.
  SetNow(Sent + 10.5);
  F->rbStateFilter->SetItemIndex(0);
  F->rbStateFilter->SetItemIndex(4);
  ASSERT_EQ(F->qxrsSupplierOrders.GetRecordCount(), 2);
  EXPECT_GE(F->qxrsSupplierOrders.GetRecNoByDBID(O), 0);
  // A supplier's address.
  Messages->Texts.clear();
  F->ShowSupplier();
  ASSERT_EQ(Messages->Texts.size(), 1u);
  EXPECT_NE(Messages->Texts[0].find("Lieferant"), std::string::npos);
}

} // namespace

int main(int AArgc, char** AArgv) {
  QApplication App(AArgc, AArgv);
  ::testing::InitGoogleTest(&AArgc, AArgv);
  return RUN_ALL_TESTS();
}
