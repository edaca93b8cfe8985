/*
 * Lets the user confirm one date field for a whole supplier order and its positions, held in two
 * record sets that the caller supplies. AfterShow checks that both sets and an active order row
 * exist, then begins edit mode. Edit mode saves each position's opening date, suspends the
 * positions' events, and chains a handler onto the order set's field-changed callback. A change to
 * the order's date in the top editor is written to the order row. That handler then moves every
 * position still on the previous order date, or with none, to the new date. Closing with OK
 * validates, saves the order and its positions in one transaction, lets the data module update the
 * order's dates, and then reports each changed position. Any other close reloads the modified
 * rows.
 */
#include "_frmZAVSupplierOrderConfirmShipDate.h"

#include "_SupplierOrderSchemas.h"
#include "_dmZAVSupplierOrderMain.h"
#include "common/_PluginModuleRegistration.h"
#include "core/base/Exceptions.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "gui/QXGrid.h"
#include "gui/Ribbon.h"

#include <QAction>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

namespace Zavora {

namespace {
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_CAPTION", {"Lieferdatum Lieferant bestätigen", "Confirm supplier ship date", "Confirmer la date de livraison du fournisseur",
                     "Conferma data di consegna del fornitore"}},
    {"IDS_CAPTIONDLV", {"Lieferung in Lager einbuchen", "Book delivery into stock", "Enregistrer la livraison en stock", "Registra consegna in magazzino"}},
    {"IDS_DATE", {"Lieferdatum der Bestellung:", "Ship date of the order:", "Date de livraison de la commande :", "Data di consegna dell'ordine:"}},
    {"IDS_DATEDLV", {"Lieferung erhalten am:", "Delivery received on:", "Livraison reçue le :", "Consegna ricevuta il:"}},
    {"IDS_ARTICLES", {"Lieferdatum der einzelnen Artikel", "Ship date of each article", "Date de livraison de chaque article",
                      "Data di consegna dei singoli articoli"}},
    {"IDS_ASKSAVE", {"Möchten Sie ihre Änderungen vor dem Schliessen speichern?", "You like to save your changes before close?",
                     "Voulez-vous enregistrer vos modifications avant de fermer ?", "Salvare le modifiche prima di chiudere?"}},
    {"IDS_START", {"Start", "Home", "Accueil", "Home"}},
    {"IDS_NOORDER", {"Es ist keine Bestellung ausgewählt.", "No order is chosen.", "Aucune commande n'est choisie.", "Nessun ordine è scelto."}},
};

// Empty dates may hold different values, but any two of them count as the same date.
bool SameDate(TDateTime A, TDateTime B) { return (IsEmptyDate(A) && IsEmptyDate(B)) || A == B; }

// Keeps only the calendar day; the time of day is dropped.
QDate ToQDate(TDateTime AValue) {
  int Y, M, D;
  DecodeDate(AValue, Y, M, D);
  return QDate(Y, M, D);
}
} // namespace

TfrmZAVSupplierOrderConfirmShipDate::TfrmZAVSupplierOrderConfirmShipDate(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TModalPluginForm(APlugin, AParent), siLang(Texts) {
  resize(720, 440);
  // The ribbon's single group holds the Close and Save & Close buttons.
  dxRibbon = new TZAVRibbon(this);
  dxBarManager1Bar1 = dxRibbon->AddGroup("dxBarManager1Bar1");
  dxBarLargeButton1 = TZAVRibbon::AddLargeButton(dxBarManager1Bar1, "dxBarLargeButton1", QStyle::SP_DialogCloseButton);
  dxBarLargeButton2 = TZAVRibbon::AddLargeButton(dxBarManager1Bar1, "dxBarLargeButton2", QStyle::SP_DialogSaveButton);
  connect(dxBarLargeButton1, &QAction::triggered, this, [this] { dxBarLargeButton1Click(); });
  connect(dxBarLargeButton2, &QAction::triggered, this, [this] { dxBarLargeButton2Click(); });

  lblOrderDate = new QLabel(this);
  edtOrderDate = new QDateEdit(this);
  edtOrderDate->setObjectName("edtOrderDate");
  edtOrderDate->setCalendarPopup(true);
  edtOrderDate->setDisplayFormat("dd.MM.yyyy");
  lblOrderDate->setBuddy(edtOrderDate);
  // Each date change in the editor, from the user or from code, goes through WriteOrderDate, whose
  // guards drop the calls made while syncing or outside edit mode.
  connect(edtOrderDate, &QDateEdit::dateChanged, this, [this](const QDate& D) { WriteOrderDate(D); });

  grpArticles = new QGroupBox(this);
  grpArticles->setObjectName("grpArticles");
  gvSupOrdAticles = new TQXGridView(grpArticles);
  gvSupOrdAticles->setObjectName("gvSupOrdAticles");
  gvSupOrdAticles->SetMessageService(&GetMainInterface().GetMessageService());
  TranslateColumnHeaders(*gvSupOrdAticles);
  // Only the date is edited here; rows are neither added nor deleted.
  gvSupOrdAticles->GetModel().OnEditing = [this](int AFieldIndex, bool& AAllow) {
    auto* RS = gvSupOrdAticles->GetRecordSet();
    // Returns false for every column except the date field, and for all columns when no record set
    // is attached.
    AAllow = RS && AFieldIndex == RS->GetFieldIndex(GetDateField());
  };
  auto* GL = new QVBoxLayout(grpArticles);
  GL->addWidget(gvSupOrdAticles);

  auto* DateRow = new QHBoxLayout();
  DateRow->addWidget(lblOrderDate);
  DateRow->addWidget(edtOrderDate);
  DateRow->addStretch();
  auto* L = new QVBoxLayout(this);
  L->setContentsMargins(0, 0, 0, 0);
  L->addWidget(dxRibbon);
  auto* Body = new QVBoxLayout();
  Body->setContentsMargins(8, 8, 8, 8);
  Body->addLayout(DateRow);
  Body->addWidget(grpArticles, 1);
  L->addLayout(Body, 1);
  SetLanguage(TZAVLang::CurrentLanguage());
}

TfrmZAVSupplierOrderConfirmShipDate::~TfrmZAVSupplierOrderConfirmShipDate() {
  // Gone without closing (the host tore it down): the caller's rows are not left in edit mode.
  if (FEditing) {
    try {
      // Errors are swallowed because a destructor must not throw. EndEditMode still runs so that
      // the positions' events and the order's handler are restored.
      CancelEdits();
    } catch (...) {
    }
    EndEditMode();
  }
  // Detaches the grid so that it holds no pointer into the caller's record set once this form is
  // gone.
  gvSupOrdAticles->SetRecordSet(nullptr);
}

void TfrmZAVSupplierOrderConfirmShipDate::SetLanguage(int ALanguage) {
  TModalPluginForm::SetLanguage(ALanguage);
  setWindowTitle(Q(siLang.GetText(CaptionKey())));
  dxRibbon->setTabText(0, Q(siLang.GetText("IDS_START")));
  // The delivery field gets the "received on" label; every other field gets the order ship-date
  // label.
  lblOrderDate->setText(Q(siLang.GetText(std::string(GetDateField()) == "suppliershipdate" ? "IDS_DATEDLV" : "IDS_DATE")));
  grpArticles->setTitle(Q(siLang.GetText("IDS_ARTICLES")));
  TZAVRibbon::SetButtonText(dxBarLargeButton1, SupplierOrderText("IDS_CLOSE"));
  TZAVRibbon::SetButtonText(dxBarLargeButton2, SupplierOrderText("IDS_SAVECLOSE"));
  dxBarLargeButton2->setToolTip(Q(SupplierOrderText("IDS_SAVECLOSEHINT")));
}

// -1 means no order set, which AfterShow and WriteOrderDate both refuse.
int TfrmZAVSupplierOrderConfirmShipDate::OrderRow() const { return FSupplierOrdersRS ? FSupplierOrdersRS->GetActiveRecNo() : -1; }

void TfrmZAVSupplierOrderConfirmShipDate::AfterShow() {
  TModalPluginForm::AfterShow();
  SetLanguage(TZAVLang::CurrentLanguage());
  // Without both record sets and an active order row there is nothing to edit.
  if (!FSupplierOrdersRS || !FSupplierOrderArticlesRS || OrderRow() < 0) throw EZAVException(siLang.GetText("IDS_NOORDER"));
  BeginEditMode();
  gvSupOrdAticles->SetRecordSet(FSupplierOrderArticlesRS);
  // The date column comes first, and OnEditing keeps it the only column that can be edited.
  gvSupOrdAticles->GetModel().SetColumns({GetDateField(), "supplierarticleno", "articleno", "articlename"});
  gvSupOrdAticles->GetTableView().resizeColumnsToContents();
  const TDateTime Current = FSupplierOrdersRS->ValueByName(OrderRow(), GetDateField()).GetAsFloat();
  if (IsEmptyDate(Current)) {
    // With no date yet, today is written into the order, and through the chained handler into
    // positions without a date of their own.
    WriteOrderDate(ToQDate(TClock::Today()));
  } else {
    FLastOverallDate = Current;
    // Showing the stored date must not write it back, because WriteOrderDate returns early while
    // this flag is set.
    FSyncingEditor = true;
    edtOrderDate->setDate(ToQDate(Current));
    FSyncingEditor = false;
  }
  edtOrderDate->setFocus();
}

void TfrmZAVSupplierOrderConfirmShipDate::BeginEditMode() {
  if (FEditing) return;
  auto& P = *FSupplierOrderArticlesRS;
  const int F = P.GetFieldIndex(GetDateField());
  FOpeningDates.clear();
  // Dates are keyed by row number; PostEdits compares against them to find which positions
  // changed.
  for (int R = 0; R < P.GetRecordCount(); ++R) FOpeningDates[R] = P.GetFloatValue(R, F);
  // The positions' own rules (store and report) run once, when the edits are posted.
  P.BeginEventUpdate();
  FOuterOrderFieldChanged = FSupplierOrdersRS->OnFieldChanged;
  // The caller's handler runs first, then this form's handler. EndEditMode puts the caller's
  // handler back.
  FSupplierOrdersRS->OnFieldChanged = [this](TQXCustomRecordSet* S, int R, int F) {
    if (FOuterOrderFieldChanged) FOuterOrderFieldChanged(S, R, F);
    QXRecordSetNotifierOrderFieldChanged(S, R, F);
  };
  FEditing = true;
}

void TfrmZAVSupplierOrderConfirmShipDate::EndEditMode() {
  if (!FEditing) return;
  // Cleared first, so a second call, for example from the destructor after FormClosed, does
  // nothing.
  FEditing = false;
  FSupplierOrderArticlesRS->EndEventUpdate();
  FSupplierOrdersRS->OnFieldChanged = FOuterOrderFieldChanged;
  FOuterOrderFieldChanged = nullptr;
}

void TfrmZAVSupplierOrderConfirmShipDate::WriteOrderDate(const QDate& ADate) {
  // Ignores calls while the editor is being synced, outside edit mode, with no order row, or with
  // an invalid date.
  if (FSyncingEditor || !FEditing || OrderRow() < 0 || !ADate.isValid()) return;
  const TDateTime D = EncodeDate(ADate.year(), ADate.month(), ADate.day());
  FSupplierOrdersRS->ValueByName(OrderRow(), GetDateField()).SetAsFloat(D);
  // Only calls from code need this; when the user typed the date the editor already shows it.
  if (edtOrderDate->date() != ADate) {
    FSyncingEditor = true;
    edtOrderDate->setDate(ADate);
    FSyncingEditor = false;
  }
}

void TfrmZAVSupplierOrderConfirmShipDate::QXRecordSetNotifierOrderFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex) {
  // The summary the order takes over from its positions on saving moves no position.
  if (FPosting || ARecNo != OrderRow() || ASender->GetFieldName(AFieldIndex) != GetDateField()) return;
  const TDateTime New = ASender->GetFloatValue(ARecNo, AFieldIndex);
  auto& P = *FSupplierOrderArticlesRS;
  const int F = P.GetFieldIndex(GetDateField());
  // Positions still at the order's date (or without one) follow it; one given a date of its own stays.
  for (int R = 0; R < P.GetRecordCount(); ++R) {
    const TDateTime Old = P.GetFloatValue(R, F);
    // For example, with the last order date at 1 March and positions at 1 March, 5 March and
    // empty, a new 10 March moves the first and third; the second keeps 5 March.
    if (SameDate(Old, FLastOverallDate) || IsEmptyDate(Old)) P.SetValue(R, F, New);
  }
  FLastOverallDate = New;
}

void TfrmZAVSupplierOrderConfirmShipDate::dxBarLargeButton1Click() { CloseWith(TModalResult::mrCancel); }

void TfrmZAVSupplierOrderConfirmShipDate::dxBarLargeButton2Click() { CloseWith(TModalResult::mrOk); }

bool TfrmZAVSupplierOrderConfirmShipDate::CloseQuery() {
  // Only a cancel while editing asks the user. Yes turns the close into OK, so the edits are
  // posted; No closes and drops them; Cancel keeps the dialog open.
  if (GetModalResult() != TModalResult::mrCancel || !FEditing) return true;
  switch (GetMainInterface().GetMessageService().MessageDlg(windowTitle().toStdString(), siLang.GetText("IDS_ASKSAVE"), TMsgDlgType::mtConfirmation,
                                                            mbYes | mbNo | mbCancel, TModalResult::mrYes)) {
    case TModalResult::mrCancel: return false;
    case TModalResult::mrYes: SetModalResult(TModalResult::mrOk); break;
    default: break;
  }
  return true;
}

void TfrmZAVSupplierOrderConfirmShipDate::FormClosed(TModalResult AResult) {
  // Runs only in edit mode; otherwise there is nothing to store or drop.
  if (!FEditing) return;
  if (AResult == TModalResult::mrOk)
    PostEdits();
  else
    CancelEdits();
}

void TfrmZAVSupplierOrderConfirmShipDate::PostEdits() {
  auto& O = *FSupplierOrdersRS;
  auto& P = *FSupplierOrderArticlesRS;
  const int Row = OrderRow();
  const int F = P.GetFieldIndex(GetDateField());
  std::vector<int> Changed;
  // A date before the order was sent is refused; the dialog stays open with its edits.
  if (auto* DM = dmZAVSupplierOrderMain()) {
    const TDateTime Ordered = O.ValueByName(Row, "supplierordered").GetAsFloat();
    DM->CheckNotBeforeOrdered(Ordered, O.ValueByName(Row, GetDateField()).GetAsFloat());
    for (int R = 0; R < P.GetRecordCount(); ++R) {
      DM->CheckNotBeforeOrdered(Ordered, P.GetFloatValue(R, F));
      // Each position is checked against the order's send date and also by the overload that takes
      // the position's row.
      DM->CheckNotBeforeOrdered(P, R, P.GetFloatValue(R, F));
    }
  }
  {
    auto* Db = DB::TDatabase::GetDefault();
    if (!Db) throw EDatabaseError("no database is open");
    // The order and its positions land whole, or not at all (the dialog stays open).
    DB::TTransaction T(Db->GetConnection());
    // The order row is saved first, then all positions.
    O.SaveRecordNumber(Row);
    P.Save();
    for (int R = 0; R < P.GetRecordCount(); ++R) {
      auto It = FOpeningDates.find(R);
      // A row missing from the opening map, for example one added since, counts as changed.
      if (It == FOpeningDates.end() || !SameDate(It->second, P.GetFloatValue(R, F))) Changed.push_back(R);
    }
    if (auto* DM = dmZAVSupplierOrderMain()) {
      FPosting = true;
      // Clears FPosting even if the data module throws, so a retry after the error is not blocked
      // by a stale flag.
      struct TReset {
        bool& F;
        ~TReset() { F = false; }
      } Reset{FPosting};
      DM->UpdateSupplierOrderDates(O.GetDBIDByRecNo(Row), &O);
      // Saved again inside the same transaction so that whatever UpdateSupplierOrderDates writes
      // into the order row is stored with the rest.
      O.SaveRecordNumber(Row);
    }
    T.Commit();
  }
  // Ended only after the commit; if anything before it throws, the form stays in edit mode with
  // its edits.
  EndEditMode();
  // Stored: each changed position is reported to the area that requested it.
  if (auto* DM = dmZAVSupplierOrderMain())
    for (int R : Changed) DM->DoOrderArticlesFieldChanged(P, R, F, false, nullptr);
}

void TfrmZAVSupplierOrderConfirmShipDate::CancelEdits() {
  auto& O = *FSupplierOrdersRS;
  auto& P = *FSupplierOrderArticlesRS;
  EndEditMode();
  // Ends edit mode before reloading, so the reloads run with the positions' events back on and
  // without the form's order handler.
  if (OrderRow() >= 0 && (O.GetRecordState(OrderRow()) & rsModified)) O.ReloadRecord(OrderRow());
  for (int R = P.GetRecordCount() - 1; R >= 0; --R)
    if (P.GetRecordState(R) & rsModified) P.ReloadRecord(R);
}

ZAV_REGISTER_FORM_CLASS(TfrmZAVSupplierOrderConfirmShipDate)
ZAV_REGISTER_FORM_CLASS(TfrmZAVSupplierOrderDeliveryProcessing)

} // namespace Zavora
