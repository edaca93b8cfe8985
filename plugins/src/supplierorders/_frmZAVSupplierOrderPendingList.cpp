/*
 * Lists the order positions, meaning articles to be ordered, in one grid with a search group and a
 * state filter; edits are stored at once. Each change of the active row runs
 * qxrsOrderArticlesAfterRecordChange, which enables or disables Delete and Copy. For a position
 * that carries an articlesourceident, the editing hook allows only its supplier fields to change.
 * Grid buttons, told apart by tag, add, copy and delete positions, create supplier orders, confirm
 * ship dates, set order dates, book deliveries, show the supplier and print the list to PDF. All
 * of them run through one handler that shows any exception.
 */
#include "_frmZAVSupplierOrderPendingList.h"

#include "_SupplierOrderSchemas.h"
#include "_dmZAVSupplierOrderMain.h"
#include "_frmZAVSupplierOrderArticleDialogs.h"
#include "common/_PluginModuleRegistration.h"
#include "core/base/Exceptions.h"
#include "core/db/Database.h"
#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"
#include "currencies/CurrenciesPlugin.h"
#include "gui/QXGrid.h"
#include "reporting/ReportPDF.h"

#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Converts the std::string texts returned by siLang into QString for the widgets.
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// One text per language for each key; %s is filled by siLang.Format.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_CAPTION", {"Bestellliste", "Order list", "Liste de commande", "Lista ordini"}},
    {"IDS_SEARCH", {"Artikel suchen", "Search articles", "Rechercher des articles", "Cerca articoli"}},
    {"IDS_BTNCREATE", {"Lieferantenbestellungen erstellen", "Create supplier orders", "Créer les commandes fournisseurs", "Crea ordini fornitori"}},
    {"IDS_BTNCONFIRM", {"Lieferdatum bestätigen", "Confirm ship date", "Confirmer la date de livraison", "Conferma data di consegna"}},
    {"IDS_BTNDELIVERY", {"Lieferung einbuchen", "Book delivery", "Enregistrer la livraison", "Registra consegna"}},
    {"IDS_BTNSUPPLIER", {"Lieferant anzeigen", "Show supplier", "Afficher le fournisseur", "Mostra fornitore"}},
    {"IDS_BTNLIST", {"Bestellliste", "Order list", "Liste de commande", "Lista ordini"}},
    {"IDS_BTNORDERDATE", {"Bestelldatum setzen", "Set order date", "Fixer la date de commande", "Imposta data d'ordine"}},
    {"IDS_BTNNEW", {"Neu", "New", "Nouveau", "Nuovo"}},
    {"IDS_BTNDELETE", {"Löschen", "Delete", "Supprimer", "Elimina"}},
    {"IDS_BTNCOPY", {"Kopieren", "Copy", "Copier", "Copia"}},
    {"IDS_NEWORCREATED",
     {"Es wurden %s Artikel auf Lieferantenbestellungen verbucht.", "%s articles were put on supplier orders.",
      "%s articles ont été placés sur des commandes fournisseurs.", "%s articoli sono stati registrati su ordini fornitori."}},
    {"IDS_NOSUPP",
     {"Es ist kein Lieferant auf diesem Artikel hinterlegt.", "No supplier is stored for this article.", "Aucun fournisseur n'est enregistré pour cet article.",
      "Nessun fornitore è registrato per questo articolo."}},
    {"IDS_NOSUPPFOUND",
     {"Es konnte nicht für alle ausgewählten Artikel ein Lieferant ermittelt werden!\nBestelldatum für diese Artikel wurde nicht gesetzt.",
      "A supplier could not be found for every selected article!\nThe order date of these articles was not set.",
      "Un fournisseur n'a pas pu être trouvé pour tous les articles sélectionnés !\nLa date de commande de ces articles n'a pas été fixée.",
      "Non è stato possibile trovare un fornitore per tutti gli articoli selezionati!\nLa data d'ordine di questi articoli non è stata impostata."}},
    {"IDS_ASKDELETE",
     {"Sollen die %s markierten Positionen gelöscht werden?", "Delete the %s selected positions?", "Supprimer les %s positions sélectionnées ?",
      "Eliminare le %s posizioni selezionate?"}},
    {"IDS_PDF", {"PDF-Dateien (*.pdf)", "PDF files (*.pdf)", "Fichiers PDF (*.pdf)", "File PDF (*.pdf)"}},
    {"IDS_NOWRITE", {"Die Datei %s kann nicht geschrieben werden.", "The file %s cannot be written.", "Le fichier %s ne peut pas être écrit.",
                     "Il file %s non può essere scritto."}},
};

// The tags tie each button to its caption in SetLanguage and to its action in the click handler,
// so every tag must be distinct.
constexpr std::int64_t TagCreate = 0, TagConfirm = 1, TagDelivery = 2, TagSupplier = 3, TagList = -1, TagOrderDate = 5;
constexpr std::int64_t TagNew = 100, TagDelete = 104, TagCopy = 106;

// The grid shows these columns in this order.
const std::vector<std::string> Columns = {"articleno",      "articlename",  "orderamount",     "supplierorderid",           "supplierid",
                                          "supplierarticleno", "supplierexpectedshipdays", "buypriceexcl", "buypriceincl", "currencyid",
                                          "supplierordered", "supplierconfirmedshipdate", "suppliershipdate", "supplierexpectedshipdate", "articlesourceident"};

// Throws when the data module is missing, so every action that needs it fails with a message
// through the button handler.
TdmZAVSupplierOrderMain& DataModule() {
  auto* DM = dmZAVSupplierOrderMain();
  if (!DM) throw EZAVException("the supplier orders module is not loaded");
  return *DM;
}
} // namespace

TfrmZAVSupplierOrderPendingList::TfrmZAVSupplierOrderPendingList(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TPluginForm(APlugin, AParent), qxrsOrderArticles(OrderArticlesSchema), siLang(Texts) {
  qxrsOrderArticles.SetOrder("creadate desc, id desc");
  qxrsOrderArticles.OnCustomFilter = [this](TQXCustomRecordSet* S) { qxrsOrderArticlesCustomFilter(S); };
  qxrsOrderArticles.OnAfterRecordChange = [this](TQXCustomRecordSet* S, int R) { qxrsOrderArticlesAfterRecordChange(S, R); };
  qxrsOrderArticles.OnFieldChanged = [this](TQXCustomRecordSet* S, int R, int F) { qxrsOrderArticlesFieldChanged(S, R, F); };

  const auto Search = CreateSupplierOrderSearchGroup(this, OrderArticlesSchema, "PendingList", [this] { Refresh(); });
  QXGroupBoxEx3 = Search.Box;
  cxQXFilterHandlerControl1 = Search.Search1;
  cxQXFilterHandlerControl2 = Search.Search2;
  rbStateFilter = Search.StateFilter;
  rbStateFilter->OnEditValueChanged = [this] { rbStateFilterPropertiesEditValueChanged(); };

  QXGroupBoxEx1 = new QGroupBox(this);
  QXGroupBoxEx1->setObjectName("QXGroupBoxEx1");
  gvPendingArticles = new TQXGridView(QXGroupBoxEx1);
  gvPendingArticles->setObjectName("gvPendingArticles");
  gvPendingArticles->SetMessageService(&GetMainInterface().GetMessageService());
  TranslateColumnHeaders(*gvPendingArticles);
  // The editing hook gets no row, so the active record stands in for the row being edited.
  gvPendingArticles->GetModel().OnEditing = [this](int F, bool& A) { gvPendingArticlesEditing(FocusedRow(), F, A); };
  // Edits in the grid are stored at once.
  auto Edit = gvPendingArticles->GetModel().OnEditValue;
  // The date check and the grid's own edit run first; SaveEdits then stores the change only if one
  // is pending.
  gvPendingArticles->GetModel().OnEditValue = [this, Edit](int R, int F, const TVariant& V) {
    CheckDateEdit(qxrsOrderArticles, R, F, V);
    Edit(R, F, V);
    SaveEdits();
  };
  auto* GL = new QVBoxLayout(QXGroupBoxEx1);
  GL->addWidget(gvPendingArticles);
  // Adds a grid button that calls the shared click handler and returns it, so Delete and Copy can
  // be kept for enabling later.
  auto Button = [this](std::int64_t ATag, int APosition) {
    return gvPendingArticles->AddUserButton({"", ATag, APosition, [this](std::int64_t T) { gvPendingArticlesUserButtonClick(T); }});
  };
  Button(TagNew, 400)->setObjectName("btnStandard0");
  btnStandard4 = Button(TagDelete, 401);
  btnStandard4->setObjectName("btnStandard4");
  btnStandard6 = Button(TagCopy, 402);
  btnStandard6->setObjectName("btnStandard6");
  Button(TagCreate, 410);
  Button(TagConfirm, 411);
  // Shares position 411 with the confirm button.
  Button(TagOrderDate, 411);
  Button(TagDelivery, 412);
  Button(TagSupplier, 413);
  Button(TagList, 420);

  auto* L = new QVBoxLayout(this);
  L->addWidget(QXGroupBoxEx3);
  L->addWidget(QXGroupBoxEx1, 1);
  resize(1100, 640);
  SetLanguage(TZAVLang::CurrentLanguage());
  // Opened after the filters and the language are set, because opening runs
  // qxrsOrderArticlesCustomFilter, which reads the state radio group and both search controls.
  qxrsOrderArticles.Open();
  gvPendingArticles->SetRecordSet(&qxrsOrderArticles);
  gvPendingArticles->GetModel().SetColumns(Columns);
  gvPendingArticles->GetTableView().resizeColumnsToContents();
  // Run once here so that Delete and Copy start out in the state that fits the initial active row.
  qxrsOrderArticlesAfterRecordChange(&qxrsOrderArticles, qxrsOrderArticles.GetActiveRecNo());
}

// The record set is a member and is destroyed before the base widget deletes the grid, so the grid
// is detached from it first.
TfrmZAVSupplierOrderPendingList::~TfrmZAVSupplierOrderPendingList() { gvPendingArticles->SetRecordSet(nullptr); }

void TfrmZAVSupplierOrderPendingList::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  setWindowTitle(Q(siLang.GetText("IDS_CAPTION")));
  QXGroupBoxEx1->setTitle(Q(siLang.GetText("IDS_CAPTION")));
  QXGroupBoxEx3->setTitle(Q(siLang.GetText("IDS_SEARCH")));
  cxQXFilterHandlerControl1->SetLanguage();
  cxQXFilterHandlerControl2->SetLanguage();
  rbStateFilter->SetLanguage();
  const std::pair<std::int64_t, const char*> Captions[] = {{TagCreate, "IDS_BTNCREATE"},  {TagConfirm, "IDS_BTNCONFIRM"}, {TagDelivery, "IDS_BTNDELIVERY"},
                                                           {TagSupplier, "IDS_BTNSUPPLIER"}, {TagList, "IDS_BTNLIST"},       {TagOrderDate, "IDS_BTNORDERDATE"},
                                                           {TagNew, "IDS_BTNNEW"},          {TagDelete, "IDS_BTNDELETE"},     {TagCopy, "IDS_BTNCOPY"}};
  for (const auto& [Tag, Key] : Captions)
    if (auto* B = gvPendingArticles->FindUserButton(Tag)) B->setText(Q(siLang.GetText(Key)));
  // Tells the view that every header changed, so the translated column titles are read again;
  // std::max keeps the range 0..0 valid when the model has no columns.
  gvPendingArticles->GetModel().headerDataChanged(Qt::Horizontal, 0, std::max(0, gvPendingArticles->GetModel().columnCount() - 1));
}

void TfrmZAVSupplierOrderPendingList::AfterShow() {
  TPluginForm::AfterShow();
  qxrsOrderArticles.CheckForRefresh();
}

// The button enabling is updated even when the refresh failed, because it runs outside the try
// block.
void TfrmZAVSupplierOrderPendingList::Refresh() {
  try {
    qxrsOrderArticles.Refresh();
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
  qxrsOrderArticlesAfterRecordChange(&qxrsOrderArticles, qxrsOrderArticles.GetActiveRecNo());
}

void TfrmZAVSupplierOrderPendingList::SaveEdits() {
  if (qxrsOrderArticles.HasPendingChanges()) qxrsOrderArticles.Save();
}

int TfrmZAVSupplierOrderPendingList::FocusedRow() const { return qxrsOrderArticles.GetActiveRecNo(); }

// Shows AText as a modal error box that has only an OK button.
void TfrmZAVSupplierOrderPendingList::ShowError(const std::string& AText) {
  GetMainInterface().GetMessageService().MessageDlg(windowTitle().toStdString(), AText, TMsgDlgType::mtError, mbOK, TModalResult::mrOk);
}

// ---- record set ----

void TfrmZAVSupplierOrderPendingList::qxrsOrderArticlesCustomFilter(TQXCustomRecordSet* ASender) {
  // The same filter build as the orders form, except that AddStateFilter gets false here.
  auto& F = ASender->GetActiveSchema().GetFilters();
  AddStateFilter(F, rbStateFilter->GetItemIndex(), false);
  cxQXFilterHandlerControl1->ApplyFilter(F);
  cxQXFilterHandlerControl2->ApplyFilter(F);
}

// A position without articlesourceident can be deleted and copied. One with it cannot be copied,
// and can be deleted only if itemident is empty and supplierordered holds no date. With no valid
// row, both buttons are disabled.
void TfrmZAVSupplierOrderPendingList::qxrsOrderArticlesAfterRecordChange(TQXCustomRecordSet* ASender, int ANewRecNo) {
  bool Delete = false, Copy = false;
  if (ANewRecNo >= 0 && ANewRecNo < ASender->GetRecordCount()) {
    const bool Requested = !ASender->ValueByName(ANewRecNo, "articlesourceident", true).GetAsString().empty();
    const bool Collective = ASender->ValueByName(ANewRecNo, "itemident").GetAsString().empty();
    const bool Ordered = !IsEmptyDate(ASender->ValueByName(ANewRecNo, "supplierordered").GetAsFloat());
    Delete = !Requested || (Collective && !Ordered);
    Copy = !Requested;
  }
  btnStandard4->setEnabled(Delete);
  btnStandard6->setEnabled(Copy);
}

// Passes nullptr because this form has no order record set for the data module to update.
void TfrmZAVSupplierOrderPendingList::qxrsOrderArticlesFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex) {
  DataModule().DoOrderArticlesFieldChanged(*ASender, ARecNo, AFieldIndex, true, nullptr);
}

void TfrmZAVSupplierOrderPendingList::rbStateFilterPropertiesEditValueChanged() { Refresh(); }

// For a negative row or field, or for a position without articlesourceident, AAllow keeps whatever
// value the caller passed in.
void TfrmZAVSupplierOrderPendingList::gvPendingArticlesEditing(int ARecNo, int AFieldIndex, bool& AAllow) {
  if (ARecNo < 0 || AFieldIndex < 0) return;
  // A position another area requested keeps what that area asked for; its supplier data may change.
  if (qxrsOrderArticles.ValueByName(ARecNo, "articlesourceident", true).GetAsString().empty()) return;
  const std::string& Name = qxrsOrderArticles.GetFieldName(AFieldIndex);
  // For a requested position, only these four supplier fields stay editable.
  AAllow = Name == "supplierid" || Name == "currencyid" || Name == "supplierarticleno" || Name == "supplierexpectedshipdays";
}

// Unknown tags are ignored, and every exception from an action is shown instead of passed on.
void TfrmZAVSupplierOrderPendingList::gvPendingArticlesUserButtonClick(std::int64_t ATag) {
  try {
    switch (ATag) {
      case TagCreate: CreateOrders(); break;
      case TagConfirm: ConfirmShipDate(); break;
      case TagDelivery: ProcessDelivery(); break;
      case TagSupplier: ShowSupplier(); break;
      case TagOrderDate: SetOrderDateOfSelection(); break;
      case TagNew: AddPosition(); break;
      case TagDelete: DeletePositions(); break;
      case TagCopy: CopyPosition(); break;
      case TagList: {
        // Cancelling the dialog returns an empty name, and then nothing is printed.
        const QString File = QFileDialog::getSaveFileName(this, Q(siLang.GetText("IDS_BTNLIST")), "Bestellliste.pdf", Q(siLang.GetText("IDS_PDF")));
        if (!File.isEmpty()) PrintList(File.toStdString());
        break;
      }
      default: break;
    }
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

// ---- actions ----

void TfrmZAVSupplierOrderPendingList::CreateOrders() {
  // The busy bracket ends with its block, so the grid is no longer busy when the modal message
  // opens.
  int Count = 0;
  {
    TBusyBracket Busy(*this, *gvPendingArticles);
    // Passes the grid's record set, so the positions currently loaded under the active filters are
    // handed to the data module.
    DataModule().CreateOrderForOrderArticles(qxrsOrderArticles, Count, true);
  }
  GetMainInterface().GetMessageService().ShowMessage(windowTitle().toStdString(), "", siLang.Format("IDS_NEWORCREATED", {std::to_string(Count)}));
}

void TfrmZAVSupplierOrderPendingList::ShowSupplier() {
  const int R = FocusedRow();
  if (R < 0) return;
  // A supplier id below 1 goes through InvalidateSupplier, and the row is stored before the id is
  // read again for the address.
  if (qxrsOrderArticles.ValueByName(R, "supplierid", true).GetRealValue() < 1) {
    DataModule().InvalidateSupplier(qxrsOrderArticles, R);
    SaveEdits();
  }
  ShowSupplierAddress(GetMainInterface().GetMessageService(), qxrsOrderArticles.ValueByName(R, "supplierid", true).GetRealValue(),
                      siLang.GetText("IDS_NOSUPP"));
}

void TfrmZAVSupplierOrderPendingList::SetOrderDateOfSelection() {
  const int R = FocusedRow();
  if (R < 0) return;
  TPluginDialog<TfrmZAVSupplierOrderArticleSetOrderDate> D(GetPlugin(), "TfrmZAVSupplierOrderArticleSetOrderDate", this);
  D->SetOrderDate(qxrsOrderArticles.ValueByName(R, "supplierordered").GetAsFloat());
  // Any result other than 1 leaves the positions unchanged.
  if (D->Execute() != 1) return;
  bool All = true;
  {
    TBusyBracket Busy(*this, *gvPendingArticles);
    // A false result shows IDS_NOSUPPFOUND, but only after the busy bracket has closed.
    All = DataModule().SetOrderDate(qxrsOrderArticles, D->GetOrderDate());
    SaveEdits(); // suppliers found on the way are kept
  }
  if (!All) ShowError(siLang.GetText("IDS_NOSUPPFOUND"));
}

// When the currencies plug-in is loaded, the stored currency id goes through GetRealCurrencyDBID;
// otherwise the stored id is passed on unchanged.
void TfrmZAVSupplierOrderPendingList::FillConfirmDialog(TfrmZAVSupplierOrderArticleConfirmShipDate& ADialog, int ARecNo) {
  auto V = [&](const char* F) { return qxrsOrderArticles.ValueByName(ARecNo, F, true); };
  auto* Currencies = TCurrenciesPlugin::GetPlugin();
  ADialog.SetCurrencyID(Currencies ? Currencies->GetRealCurrencyDBID(V("currencyid").GetRealValue()) : V("currencyid").GetRealValue());
  ADialog.SetConfirmedShipDate(V("supplierconfirmedshipdate").GetAsFloat());
  // The tax rate first: the prices are shown as stored, never derived on opening.
  ADialog.SetVatRateID(V("taxrateid").GetRealValue());
  ADialog.SetBuyPriceIncl(V("buypriceincl").GetAsFloat());
  ADialog.SetBuyPriceExcl(V("buypriceexcl").GetAsFloat());
}

// Fills each dialog the way its action does, but does not execute it; an unknown class or no
// focused row returns nullptr.
QWidget* TfrmZAVSupplierOrderPendingList::OpenDialogForScreenshot(const std::string& ADialogClass) {
  const int R = FocusedRow();
  if (R < 0) return nullptr;
  const auto Date = [&](const char* F) { return qxrsOrderArticles.ValueByName(R, F).GetAsFloat(); };
  if (ADialogClass == "TfrmZAVSupplierOrderArticleConfirmShipDate") {
    auto* D = GetPlugin().CreateNewPluginForm<TfrmZAVSupplierOrderArticleConfirmShipDate>(ADialogClass, this);
    FillConfirmDialog(*D, R);
    return D;
  }
  if (ADialogClass == "TfrmZAVSupplierOrderArticleSetOrderDate") {
    auto* D = GetPlugin().CreateNewPluginForm<TfrmZAVSupplierOrderArticleSetOrderDate>(ADialogClass, this);
    D->SetOrderDate(Date("supplierordered"));
    return D;
  }
  if (ADialogClass == "TfrmZAVSupplierOrderArticleDeliveryProcessing") {
    auto* D = GetPlugin().CreateNewPluginForm<TfrmZAVSupplierOrderArticleDeliveryProcessing>(ADialogClass, this);
    D->SetShipDate(Date("suppliershipdate"));
    return D;
  }
  return nullptr;
}

// Without a focused row, or when the dialog does not return 1, nothing is written.
void TfrmZAVSupplierOrderPendingList::ConfirmShipDate() {
  const int R = FocusedRow();
  if (R < 0) return;
  auto V = [&](const char* F) { return qxrsOrderArticles.ValueByName(R, F, true); };
  TPluginDialog<TfrmZAVSupplierOrderArticleConfirmShipDate> D(GetPlugin(), "TfrmZAVSupplierOrderArticleConfirmShipDate", this);
  FillConfirmDialog(*D, R);
  if (D->Execute() != 1) return;
  // Runs before anything is read back from the dialog or written to the row.
  DataModule().CheckNotBeforeOrdered(qxrsOrderArticles, R, D->GetConfirmedShipDate());
  // Converted before anything is written: a price that cannot be converted stores nothing.
  const double Incl = D->GetBuyPriceInclInCurrency(), Excl = D->GetBuyPriceExclInCurrency();
  const DBID Vat = D->GetSelectedVatRateID();
  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) throw EDatabaseError("no database is open");
  // The field writes and SaveEdits run inside one transaction, which is committed only after the
  // save returns.
  DB::TTransaction T(Db->GetConnection());
  V("buypriceincl").SetAsFloat(Incl);
  V("buypriceexcl").SetAsFloat(Excl);
  // The rate the prices were derived with, also when none was chosen (the default).
  V("taxrateid").SetRealValue(Vat > 0 ? Vat : 0);
  V("supplierconfirmedshipdate").SetAsFloat(D->GetConfirmedShipDate());
  // A change of prices or rate alone is stored too, not only a new date.
  SaveEdits();
  T.Commit();
}

// Only a dialog result of 1 passes the new ship date to the data module, which runs while the grid
// is busy.
void TfrmZAVSupplierOrderPendingList::ProcessDelivery() {
  const int R = FocusedRow();
  if (R < 0) return;
  TPluginDialog<TfrmZAVSupplierOrderArticleDeliveryProcessing> D(GetPlugin(), "TfrmZAVSupplierOrderArticleDeliveryProcessing", this);
  D->SetShipDate(qxrsOrderArticles.ValueByName(R, "suppliershipdate").GetAsFloat());
  if (D->Execute() != 1) return;
  TBusyBracket Busy(*this, *gvPendingArticles);
  DataModule().SetOrderSupplierShipDate(qxrsOrderArticles, R, D->GetShipDate());
}

// A supplierorderid of 0 marks the position as being on no order, which is what
// CreateFromPendingList selects; the new row is not stored here, only by a later edit.
void TfrmZAVSupplierOrderPendingList::AddPosition() {
  const int R = qxrsOrderArticles.AddRecord();
  qxrsOrderArticles.ValueByName(R, "supplierorderid").SetRealValue(0);
  qxrsOrderArticles.SetActiveRecNo(R);
  gvPendingArticles->SelectionToView();
}

void TfrmZAVSupplierOrderPendingList::DeletePositions() {
  // Repeats the enabling rule of the active row, so Delete does nothing while its button is
  // disabled.
  if (!btnStandard4->isEnabled()) return;
  auto Rows = qxrsOrderArticles.GetSelectedRecNos();
  if (Rows.empty()) return;
  if (GetMainInterface().GetMessageService().MessageDlg(windowTitle().toStdString(), siLang.Format("IDS_ASKDELETE", {std::to_string(Rows.size())}),
                                                        TMsgDlgType::mtConfirmation, mbYes | mbNo, TModalResult::mrNo) != TModalResult::mrYes)
    return;
  TBusyBracket Busy(*this, *gvPendingArticles);
  // Rows are deleted from the end of the list, so with rows 2 and 5, deleting 5 first keeps row 2
  // at its number; one Save then stores every deletion together.
  for (auto It = Rows.rbegin(); It != Rows.rend(); ++It) qxrsOrderArticles.DeleteRecord(*It, false);
  qxrsOrderArticles.Save();
}

// Only the listed fields are copied, so the copy has no articlesourceident and no dates, and is an
// own position that is on no order.
void TfrmZAVSupplierOrderPendingList::CopyPosition() {
  const int R = FocusedRow();
  if (R < 0 || !btnStandard6->isEnabled()) return;
  const int N = qxrsOrderArticles.AddRecord();
  for (const char* F : {"articleno", "articlename", "orderamount", "stockplaceid", "taxrateid", "supplierid", "supplierarticleno",
                        "supplierexpectedshipdays", "buypriceexcl", "buypriceincl", "currencyid"})
    qxrsOrderArticles.ValueByName(N, F, true).SetAsVariant(qxrsOrderArticles.ValueByName(R, F, true).GetAsVariant());
  qxrsOrderArticles.ValueByName(N, "supplierorderid").SetRealValue(0);
  // Unlike AddPosition, the copy is stored at once.
  qxrsOrderArticles.SaveRecordNumber(N);
  qxrsOrderArticles.SetActiveRecNo(N);
}

// The table takes the loaded rows of the record set, in the columns listed below.
TPDFTable TfrmZAVSupplierOrderPendingList::ListReportTable() {
  return TableOfRecordSet(qxrsOrderArticles, siLang.GetText("IDS_CAPTION"),
                          {"articleno", "articlename", "orderamount", "supplierid", "supplierordered", "supplierconfirmedshipdate", "suppliershipdate"});
}

// The PDF is rendered in memory first; a file that cannot be opened, or a write shorter than the
// PDF, throws IDS_NOWRITE with the file name, and the button handler shows that message.
void TfrmZAVSupplierOrderPendingList::PrintList(const std::string& AFileName) {
  const std::string Pdf = RenderTablesToPDF(siLang.GetText("IDS_CAPTION"), {ListReportTable()});
  QFile F(Q(AFileName));
  if (!F.open(QIODevice::WriteOnly) || F.write(Pdf.data(), static_cast<qint64>(Pdf.size())) != static_cast<qint64>(Pdf.size()))
    throw EZAVException(siLang.Format("IDS_NOWRITE", {AFileName}));
}

// Registers the form under its class name, the name the plug-in uses to create it.
ZAV_REGISTER_FORM_CLASS(TfrmZAVSupplierOrderPendingList)

} // namespace Zavora
