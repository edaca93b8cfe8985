/*
 * Shows the time records still open for billing in a read-only grid beside a filter bar, and turns
 * them into sales orders and bills through the data module's CreateOrders, optionally passing the
 * new bills on to the bill administration for delivery. A run swaps the stacked page to the
 * progress view and back through a scope guard, disabling the ribbon and setting a wait cursor
 * meanwhile. The data module reports back through OrderStep and Progress, which also throw the
 * cancellation exception once the cancel button has set FCancelRequested; the host's progress
 * service drives the sub bar through the IProgressHandler methods. After every run the record set
 * is refreshed, so billed records leave the list, and a message reports bills created and entries
 * left.
 */
#include "_frmZAVTimeRecordingCreateOrder.h"

#include "_TimeRecordingGridColumns.h"
#include "_dmZAVTimeRecordingMain.h"
#include "areas/billadmin/BillAdminPlugin.h"
#include "areas/sales/SalesPlugin.h"
#include "core/base/Lists.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/FilterBar.h"
#include "gui/QXGrid.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Key under which the filter bar stores and restores its state, paired with the current user's ID
// in the constructor.
constexpr const char* FilterIdentity = "{7C1D9B20-5E43-4F0A-9B61-2D8E4A7F3C15}";

// The %s placeholders are filled by siLang.Format from the list it is given, in order: IDS_Done,
// IDS_CancelledRun and IDS_Failed all get the count of new bills first and the count of records
// still offered second.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Caption", {"Leistungen verrechnen", "Bill services", "Facturer les prestations", "Fatturare le prestazioni"}},
    {"IDS_GrpList", {"Einträge zur Verrechnung", "Entries to bill", "Entrées à facturer", "Voci da fatturare"}},
    {"IDS_Status", {"Status", "State", "Statut", "Stato"}},
    {"IDS_Types", {"Verrechnungsart", "Billing type", "Type de facturation", "Tipo di fatturazione"}},
    {"IDS_Options", {"Optionen zur Verrechnung", "Billing options", "Options de facturation", "Opzioni di fatturazione"}},
    {"IDS_Valuta", {"Fällig per:", "Due by:", "Échu au :", "Scadenza al:"}},
    {"IDS_OnlySelected", {"Nur markierte Einträge", "Selected entries only", "Entrées sélectionnées uniquement", "Solo voci selezionate"}},
    {"IDS_BillDate", {"Rechnungsdatum:", "Bill date:", "Date de facture :", "Data fattura:"}},
    {"IDS_GrpBilling", {"Verrechnung", "Billing", "Facturation", "Fatturazione"}},
    {"IDS_CreateAndDeliverBtn", {"Aufträge && Rechnungen", "Orders && bills", "Commandes && factures", "Ordini && fatture"}},
    {"IDS_CreateAndDeliver", {"Erstellen und versenden", "Create and send", "Créer et envoyer", "Crea e invia"}},
    {"IDS_CreateBills", {"Erstellen und speichern", "Create and save", "Créer et enregistrer", "Crea e salva"}},
    {"IDS_POC", {"Erstelle Auftrag %s", "Creating order %s", "Création de la commande %s", "Creazione ordine %s"}},
    {"IDS_PBC", {"Erstelle Rechnung für Auftrag %s", "Creating the bill for order %s", "Création de la facture de la commande %s",
                 "Creazione fattura per l'ordine %s"}},
    {"IDS_COSC", {"Buche Positionen auf Aufträge", "Booking positions onto orders", "Imputation des positions sur les commandes",
                  "Registrazione delle posizioni sugli ordini"}},
    {"IDS_DLVB", {"Rechnungen werden versendet", "Sending the bills", "Envoi des factures", "Invio delle fatture"}},
    {"IDS_Cancel", {"Abbrechen", "Cancel", "Annuler", "Annulla"}},
    {"IDS_NoBillDate", {"Bitte ein Rechnungsdatum angeben.", "Please enter a bill date.", "Veuillez indiquer une date de facture.",
                        "Indicare una data fattura."}},
    {"IDS_PastBillDate",
     {"Das Rechnungsdatum %s liegt in der Vergangenheit. Trotzdem verrechnen?", "The bill date %s lies in the past. Bill anyway?",
      "La date de facture %s est dans le passé. Facturer quand même ?", "La data fattura %s è nel passato. Fatturare comunque?"}},
    {"IDS_Done",
     {"Verrechnung abgeschlossen: %s Rechnungen erstellt, %s Einträge offen.", "Billing finished: %s bills created, %s entries left.",
      "Facturation terminée : %s factures créées, %s entrées restantes.", "Fatturazione completata: %s fatture create, %s voci rimaste."}},
    {"IDS_CancelledRun",
     {"Verrechnung abgebrochen: %s Rechnungen erstellt, %s Einträge offen. Jeder erstellte Auftrag ist vollständig verrechnet.",
      "Billing cancelled: %s bills created, %s entries left. Every order created is billed completely.",
      "Facturation annulée : %s factures créées, %s entrées restantes. Chaque commande créée est entièrement facturée.",
      "Fatturazione annullata: %s fatture create, %s voci rimaste. Ogni ordine creato è fatturato completamente."}},
    {"IDS_Cancelled", {"Verrechnung abgebrochen", "Billing cancelled", "Facturation annulée", "Fatturazione annullata"}},
    {"IDS_Failed",
     {"Die Verrechnung ist fehlgeschlagen: %s Rechnungen erstellt, %s Einträge offen.", "Billing failed: %s bills created, %s entries left.",
      "La facturation a échoué : %s factures créées, %s entrées restantes.", "Fatturazione non riuscita: %s fatture create, %s voci rimaste."}},
};

// Converts the std::string texts from siLang for the Qt widgets.
QString Q(const std::string& AText) { return QString::fromStdString(AText); }
} // namespace

// The steps at the end run in a fixed order. The lookup record sets are opened before the
// check-list filters are bound to them, and the filter identity is set before RestoreState, so the
// state stored for this user is the one read. qxrsTimeRecords is opened last, so its first load
// already runs through the restored filters and the custom filter.
TfrmZAVTimeRecordingCreateOrder::TfrmZAVTimeRecordingCreateOrder(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TfrmZAVCustomRibbonBaseDialog(APlugin, AParent), siLang(Texts), qxrsTimeRecords("timerecording_timerecords") {
  resize(1000, 640);
  // Ribbon: the billing group with its split button; saving and closing is not this dialog's.
  auto* Group = AddRibbonGroup("dxBarBilling");
  btnCreateAndDeliver = new QToolButton(Group);
  btnCreateAndDeliver->setObjectName("btnCreateAndDeliver");
  // With MenuButtonPopup, clicking the button itself creates and delivers, the same as the first
  // menu action; the arrow opens the menu that also holds the save-only variant.
  btnCreateAndDeliver->setPopupMode(QToolButton::MenuButtonPopup);
  auto* Menu = new QMenu(btnCreateAndDeliver);
  actCreateAndDeliver = Menu->addAction(QString());
  actCreateAndDeliver->setObjectName("actCreateAndDeliver");
  btnCreateBills = Menu->addAction(QString());
  btnCreateBills->setObjectName("btnCreateBills");
  btnCreateAndDeliver->setMenu(Menu);
  Group->addWidget(btnCreateAndDeliver);
  SetSaveAndCloseVisible(false);
  connect(btnCreateAndDeliver, &QToolButton::clicked, this, [this] { btnCreateAndDeliverClick(); });
  connect(actCreateAndDeliver, &QAction::triggered, this, [this] { btnCreateAndDeliverClick(); });
  connect(btnCreateBills, &QAction::triggered, this, [this] { btnCreateBillsClick(); });

  pgMain = new QStackedWidget(this);
  pgMain->setObjectName("pgMain");
  Body().addWidget(pgMain, 1);

  // The list page: the filter bar on the left, the records on the right.
  tbsTimeRecordsList = new QWidget(pgMain);
  tbsTimeRecordsList->setObjectName("tbsTimeRecordsList");
  auto* ListLayout = new QHBoxLayout(tbsTimeRecordsList);
  ListLayout->setContentsMargins(0, 0, 0, 0);
  auto* Split = new QSplitter(tbsTimeRecordsList);
  ListLayout->addWidget(Split);
  sbFilter = new TQXFilterBar(Split);
  sbFilter->setObjectName("sbFilter");
  sbFilter->setMinimumWidth(240);
  Split->addWidget(sbFilter);
  auto* ListGroup = new QGroupBox(Split);
  FListGroup = ListGroup;
  ListGroup->setObjectName("grpPendingRecords");
  auto* GL = new QVBoxLayout(ListGroup);
  gvPendingRecords = new TQXGridView(ListGroup);
  gvPendingRecords->setObjectName("gvPendingRecords");
  GL->addWidget(gvPendingRecords);
  Split->addWidget(ListGroup);
  Split->setStretchFactor(1, 1);
  pgMain->addWidget(tbsTimeRecordsList);

  edtValidStates = new TQXCheckListFilter("edtValidStates", "bookingstateid");
  edtValidStates->SetHasSwitch(true);
  edtValidStates->SetCollapsed(true);
  sbFilter->AddFilterControl(edtValidStates);

  grpOptions = new TQXFilterControl("grpOptions");
  auto* Form = new QFormLayout();
  Form->setContentsMargins(0, 0, 0, 0);
  // Both dates may be left empty. An empty Valuta date adds no filter, while an empty bill date
  // makes CreateOrdersAndBills refuse to run.
  edtValutaDate = NewEmptyableDateEdit("edtValutaDate", &grpOptions->Content());
  cbOnlySelected = new QCheckBox(&grpOptions->Content());
  cbOnlySelected->setObjectName("cbOnlySelected");
  edtBillDate = NewEmptyableDateEdit("edtBillDate", &grpOptions->Content());
  FValutaLabel = new QLabel(&grpOptions->Content());
  FBillDateLabel = new QLabel(&grpOptions->Content());
  Form->addRow(FValutaLabel, edtValutaDate);
  Form->addRow(cbOnlySelected);
  Form->addRow(FBillDateLabel, edtBillDate);
  grpOptions->ContentLayout().addLayout(Form);
  // "Fällig per": records starting on that day at any time or before.
  grpOptions->OnExecuteFilters = [this](TQXFilterControl*, TClientSQLFilters& AFilters) {
    TDateTime Valuta = DateEditValue(edtValutaDate);
    // EndOfTheDay makes the bound cover the whole Valuta day, so a record starting late in the
    // afternoon of that day still passes.
    if (!IsEmptyDate(Valuta)) AFilters.AddFilter("start", EndOfTheDay(Valuta), TFilterType::ftLessEqual);
  };
  grpOptions->OnGetHasActiveFilters = [this](TQXFilterControl*, bool& AActive) { AActive = !IsEmptyDate(DateEditValue(edtValutaDate)); };
  grpOptions->OnClearAllFilters = [this](TQXFilterControl*) { SetDateEditValue(edtValutaDate, MinDateTime); };
  // Every date change is reported to the filter bar like any other filter control's edit.
  connect(edtValutaDate, &QDateEdit::dateChanged, this, [this] { grpOptions->EditFilterValueChanged(); });
  sbFilter->AddFilterControl(grpOptions);

  edtTimeRecordTypes = new TQXCheckListFilter("edtTimeRecordTypes", "timerecordtypeid");
  edtTimeRecordTypes->SetHasSwitch(true);
  edtTimeRecordTypes->SetCollapsed(true);
  sbFilter->AddFilterControl(edtTimeRecordTypes);

  // The progress page.
  tbsProgress = new QWidget(pgMain);
  tbsProgress->setObjectName("tbsProgress");
  auto* PL = new QVBoxLayout(tbsProgress);
  PL->addStretch();
  lblProgress = new QLabel(tbsProgress);
  lblProgress->setObjectName("lblProgress");
  cxProgressBar = new QProgressBar(tbsProgress);
  cxProgressBar->setObjectName("cxProgressBar");
  lblProgressSub = new QLabel(tbsProgress);
  lblProgressSub->setObjectName("lblProgressSub");
  cxProgressBarSub = new QProgressBar(tbsProgress);
  cxProgressBarSub->setObjectName("cxProgressBarSub");
  btnCancel = new QPushButton(tbsProgress);
  btnCancel->setObjectName("btnCancel");
  for (QWidget* W : std::initializer_list<QWidget*>{lblProgress, cxProgressBar, lblProgressSub, cxProgressBarSub}) PL->addWidget(W);
  PL->addWidget(btnCancel, 0, Qt::AlignHCenter);
  PL->addStretch();
  pgMain->addWidget(tbsProgress);
  // The button only sets FCancelRequested. The run notices it in OrderStep or Progress, and the
  // click can only get through because Repaint processes events while the run is going.
  connect(btnCancel, &QPushButton::clicked, this, [this] { CancelBilling(); });
  pgMain->setCurrentWidget(tbsTimeRecordsList);

  // The bill date starts at today, which passes both checks in CreateOrdersAndBills without a
  // question.
  SetDateEditValue(edtBillDate, TClock::Today());

  // The records: never billed ones or those not to be billed, whatever the other filters say.
  qxrsTimeRecords.OnCustomFilter = [this](TQXCustomRecordSet* S) { qxrsTimeRecordsCustomFilter(S); };
  sbFilter->SetRecordSet(&qxrsTimeRecords);
  gvPendingRecords->SetRecordSet(&qxrsTimeRecords);
  gvPendingRecords->GetModel().SetReadOnly(true);
  gvPendingRecords->SetMessageService(&GetMainInterface().GetMessageService());

  // The lookup sets belong to the shared data module and may already be open from another form, so
  // they are opened only when inactive.
  auto* DM = dmZAVTimeRecordingMain();
  if (!DM->qxrsTimeRecordBookingState.GetActive()) DM->qxrsTimeRecordBookingState.Open();
  if (!DM->qxrsTimeRecordTypes.GetActive()) DM->qxrsTimeRecordTypes.Open();
  edtValidStates->SetListRecordSet(DM->qxrsTimeRecordBookingState, "descr");
  edtTimeRecordTypes->SetListRecordSet(DM->qxrsTimeRecordTypes, "descr");
  sbFilter->SetIdentity(FilterIdentity, GetMainInterface().GetUserAccess().GetUserID());
  sbFilter->RestoreState();
  SetLanguage(TZAVLang::CurrentLanguage());
  qxrsTimeRecords.Open();
}

// The grid and the filter bar are widgets destroyed by the base class, after the member
// qxrsTimeRecords is gone, so they are detached here to keep them from touching the record set
// while it is torn down.
TfrmZAVTimeRecordingCreateOrder::~TfrmZAVTimeRecordingCreateOrder() {
  gvPendingRecords->SetRecordSet(nullptr);
  sbFilter->SetRecordSet(nullptr);
}

// Sets every caption from siLang and sets up the grid columns again, so a language switch reaches
// the column headers too.
void TfrmZAVTimeRecordingCreateOrder::SetLanguage(int ALanguage) {
  TfrmZAVCustomRibbonBaseDialog::SetLanguage(ALanguage);
  setWindowTitle(Q(siLang.GetText("IDS_Caption")));
  FListGroup->setTitle(Q(siLang.GetText("IDS_GrpList")));
  edtValidStates->SetCaption(siLang.GetText("IDS_Status"));
  edtTimeRecordTypes->SetCaption(siLang.GetText("IDS_Types"));
  grpOptions->SetCaption(siLang.GetText("IDS_Options"));
  FValutaLabel->setText(Q(siLang.GetText("IDS_Valuta")));
  cbOnlySelected->setText(Q(siLang.GetText("IDS_OnlySelected")));
  FBillDateLabel->setText(Q(siLang.GetText("IDS_BillDate")));
  btnCreateAndDeliver->setText(Q(siLang.GetText("IDS_CreateAndDeliverBtn")));
  actCreateAndDeliver->setText(Q(siLang.GetText("IDS_CreateAndDeliver")));
  btnCreateBills->setText(Q(siLang.GetText("IDS_CreateBills")));
  btnCancel->setText(Q(siLang.GetText("IDS_Cancel")));
  SetupTimeRecordColumns(*gvPendingRecords, TimeRecordListColumns());
}

// The filter choices are stored before the base class saves the form's own data.
void TfrmZAVTimeRecordingCreateOrder::SaveFormData() {
  sbFilter->StoreState();
  TfrmZAVCustomRibbonBaseDialog::SaveFormData();
}

// Replaces the caller's extra filter and refreshes an open record set so the filter applies at
// once; before Open, the first load simply picks the handler up.
void TfrmZAVTimeRecordingCreateOrder::SetOnCustomFilter(std::function<void(TQXCustomRecordSet*)> AHandler) {
  FOnCustomFilter = std::move(AHandler);
  if (qxrsTimeRecords.GetActive()) qxrsTimeRecords.Refresh();
}

// Runs on each load. The fixed billing conditions go in first: salesid below 1 (not booked on an
// order) and noaccounting false. The caller's handler, when set, then adds its own conditions to
// the same schema filters.
void TfrmZAVTimeRecordingCreateOrder::qxrsTimeRecordsCustomFilter(TQXCustomRecordSet* ASender) {
  auto& F = ASender->GetActiveSchema().GetFilters();
  F.AddFilter("salesid", 1, TFilterType::ftLess);
  F.AddFilter("noaccounting", false);
  if (FOnCustomFilter) FOnCustomFilter(ASender);
}

// FinishEditing commits any open editor first. The run is posted, so it starts after the click
// handler has returned, and the dialog closes only when the run went to its end.
void TfrmZAVTimeRecordingCreateOrder::btnCreateBillsClick() {
  FinishEditing();
  PostDeferred([this] {
    if (CreateOrdersAndBills(false)) close();
  });
}

void TfrmZAVTimeRecordingCreateOrder::btnCreateAndDeliverClick() {
  FinishEditing();
  PostDeferred([this] {
    if (CreateOrdersAndBills(true)) close();
  });
}

// Refuses to start while a run is going (FRunning), when the bill date is missing, and, unless the
// user confirms, when the bill date is before today. Each refusal returns false and leaves the
// list untouched.
bool TfrmZAVTimeRecordingCreateOrder::CreateOrdersAndBills(bool ADeliver) {
  if (FRunning) return false;
  auto& Messages = GetMainInterface().GetMessageService();
  const std::string Caption = siLang.GetText("IDS_Caption");
  const TDateTime BillDate = DateEditValue(edtBillDate);
  if (IsEmptyDate(BillDate)) {
    Messages.ShowMessage(Caption, Caption, siLang.GetText("IDS_NoBillDate"));
    return false;
  }
  // The question defaults to No, and any answer other than Yes keeps the run from starting.
  if (BillDate < TClock::Today() &&
      Messages.MessageDlg(Caption, siLang.Format("IDS_PastBillDate", {FormatDate(BillDate)}), TMsgDlgType::mtConfirmation, mbYes | mbNo,
                          TModalResult::mrNo) != TModalResult::mrYes)
    return false;

  auto* DM = dmZAVTimeRecordingMain();
  std::shared_ptr<IBillAdminPlugin> BillAdmin;
  try {
    // Delivery needs the bill administration: asked before anything is billed.
    if (ADeliver) {
      // The plugin is fetched before the scope below starts, so a missing bill administration is
      // reported while the list page is still shown and nothing has been billed.
      BillAdmin = std::dynamic_pointer_cast<IBillAdminPlugin>(DM->GetBillPlugin());
      if (!BillAdmin) throw EZAVException("BillAdmin Plugin not found!");
    }
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
    return false;
  }

  // Everything the run changes on the form is put back, whatever happens.
  struct TRunScope {
    TfrmZAVTimeRecordingCreateOrder& F;
    explicit TRunScope(TfrmZAVTimeRecordingCreateOrder& AForm) : F(AForm) {
      F.FRunning = true;
      F.FCancelRequested = false;
      // Set to -1 so the first BeginProgress returns handle 0, the only one UpdateProgress shows
      // on the sub bar; nested progress gets handles 1, 2 and so on and is not shown.
      F.FProgressHandleCount = -1;
      QApplication::setOverrideCursor(Qt::WaitCursor);
      F.dxRibbon->setEnabled(false);
      F.btnCancel->setEnabled(true);
      F.pgMain->setCurrentWidget(F.tbsProgress);
      // From here on, the host's progress reports reach this dialog; the destructor removes it
      // again before the list page returns.
      F.GetMainInterface().GetProgressService().AddHandler(&F);
    }
    ~TRunScope() {
      F.GetMainInterface().GetProgressService().RemoveHandler(&F);
      F.pgMain->setCurrentWidget(F.tbsTimeRecordsList);
      F.dxRibbon->setEnabled(true);
      QApplication::restoreOverrideCursor();
      F.FRunning = false;
    }
  };

  TSortedIntegerList NewBills;
  // The three ways a run ends. Cancelled comes from ETimeRecordingBillingCancelled thrown by
  // OrderStep or Progress. Failed comes from any other exception, which is kept in Error and shown
  // only after the scope has restored the form.
  enum { Done, Cancelled, Failed } Outcome = Done;
  std::exception_ptr Error;
  {
    // The inner block ends the scope before the refresh and the messages, so the page, the ribbon
    // and the cursor are back by the time the user reads the result.
    TRunScope Scope(*this);
    try {
      // NewBills is filled by the data module. The counts below use whatever it holds when the run
      // ends, including after a cancel or a failure.
      DM->CreateOrders(qxrsTimeRecords, BillDate, cbOnlySelected->isChecked(), this, &NewBills);
      // Delivery runs as a step of its own after all orders. An exception there makes the outcome
      // Failed, while the bills already in NewBills still count as created.
      if (ADeliver && NewBills.Count() > 0) {
        ShowBar(lblProgress, cxProgressBar, siLang.GetText("IDS_DLVB"), 0, NewBills.Count());
        BillAdmin->DeliverBills(NewBills.Items());
      }
    } catch (const ETimeRecordingBillingCancelled&) {
      Outcome = Cancelled;
    } catch (...) {
      Outcome = Failed;
      Error = std::current_exception();
    }
  }
  // Kept for GetLastBillCount in every outcome, failures included.
  FLastBillCount = NewBills.Count();
  // What was billed leaves the list in every case, so nothing can be billed twice.
  try {
    qxrsTimeRecords.Refresh();
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
  // For example, 3 new bills and 12 records still offered after the refresh give the figures "3"
  // and "12".
  const std::vector<std::string> Figures = {std::to_string(NewBills.Count()), std::to_string(qxrsTimeRecords.GetRecordCount())};
  if (Outcome == Failed) {
    TZAVExceptionUtils::Show(Error, siLang.Format("IDS_Failed", Figures));
    return false;
  }
  // A cancelled run still gets a summary but returns false, so the click handlers leave the dialog
  // open.
  Messages.ShowMessage(Caption, Caption, siLang.Format(Outcome == Cancelled ? "IDS_CancelledRun" : "IDS_Done", Figures));
  return Outcome == Done;
}

// Keeps the values within what QProgressBar accepts. A negative maximum becomes 0, and the
// position is held inside 0..maximum, so position 7 of maximum 5 shows 5 and position -2 shows 0.
void TfrmZAVTimeRecordingCreateOrder::ShowBar(QLabel* ALabel, QProgressBar* ABar, const std::string& AText, std::int64_t APosition,
                                               std::int64_t AMaximum) {
  ALabel->setText(Q(AText));
  ABar->setMaximum(static_cast<int>(std::max<std::int64_t>(AMaximum, 0)));
  ABar->setValue(static_cast<int>(std::clamp<std::int64_t>(APosition, 0, std::max<std::int64_t>(AMaximum, 0))));
  Repaint();
}

void TfrmZAVTimeRecordingCreateOrder::Repaint() {
  // The bars repaint and the cancel button answers; the rest of the dialog is disabled
  // while the run lasts and closing it is refused, so nothing else can start.
  QApplication::processEvents();
}

// Each Begin goes one nesting level deeper, and each End goes one level back.
int TfrmZAVTimeRecordingCreateOrder::BeginProgress(const std::string&) { return ++FProgressHandleCount; }

void TfrmZAVTimeRecordingCreateOrder::EndProgress(int) { --FProgressHandleCount; }

void TfrmZAVTimeRecordingCreateOrder::UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum, const std::string& AText) {
  // Only the outermost progress (handle 0) reaches the sub bar; deeper levels are dropped.
  if (AHandle == 0) ShowBar(lblProgressSub, cxProgressBarSub, AText, APosition, AMaximum);
}

void TfrmZAVTimeRecordingCreateOrder::UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum) {
  // Without a new text, the label keeps the last one it was given.
  if (AHandle == 0) ShowBar(lblProgressSub, cxProgressBarSub, lblProgressSub->text().toStdString(), APosition, AMaximum);
}

// This is how the host's progress service learns of a cancel; the billing callbacks throw on it
// themselves.
bool TfrmZAVTimeRecordingCreateOrder::QueryContinue(int) { return !FCancelRequested; }

void TfrmZAVTimeRecordingCreateOrder::OrderStep(TSalesOrder& AOrder, int AStage) {
  // Stage 0 comes before the order's transaction: stopping there leaves every order whole.
  if (AStage == 0 && FCancelRequested) throw ETimeRecordingBillingCancelled(siLang.GetText("IDS_Cancelled"));
  // The main bar keeps its position and maximum, and only its label changes to name the order's
  // title: IDS_POC for stage 0, IDS_PBC for any other stage.
  ShowBar(lblProgress, cxProgressBar, siLang.Format(AStage == 0 ? "IDS_POC" : "IDS_PBC", {AOrder.GetHeaderValue("title").AsString()}),
          cxProgressBar->value(), cxProgressBar->maximum());
  emit BillingStep(AStage);
}

void TfrmZAVTimeRecordingCreateOrder::Progress(const std::string& AText, int APosition, int ACount) {
  // Progress comes between orders, never inside one.
  if (FCancelRequested) throw ETimeRecordingBillingCancelled(siLang.GetText("IDS_Cancelled"));
  // An empty text falls back to the generic message about booking positions onto orders.
  ShowBar(lblProgress, cxProgressBar, AText.empty() ? siLang.GetText("IDS_COSC") : AText, APosition, ACount);
}

} // namespace Zavora

#include "common/_PluginModuleRegistration.h"
namespace Zavora {
ZAV_REGISTER_FORM_CLASS(TfrmZAVTimeRecordingCreateOrder)
}
