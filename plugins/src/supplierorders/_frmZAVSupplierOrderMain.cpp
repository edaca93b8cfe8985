/*
 * Shows supplier orders in an upper grid and the positions of the active order in a lower grid,
 * together with a search group and a state filter that both grids' filters read. Changing the
 * active order row calls ReloadPositions, which stores that order's DBID in FShownOrder and
 * reloads the positions set, whose custom filter reads FShownOrder. Edits in either grid are
 * stored as soon as they are made. Five grid buttons share one click handler that switches on the
 * button tag, and any exception it raises is shown to the user instead of being passed on. A
 * second, small settings form only shows a translated info text.
 */
#include "_frmZAVSupplierOrderMain.h"

#include "_SupplierOrderSchemas.h"
#include "_dmZAVSupplierOrderMain.h"
#include "_frmZAVSupplierOrderConfirmShipDate.h"
#include "common/_PluginModuleRegistration.h"
#include "core/base/Exceptions.h"
#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/QXGrid.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Converts the std::string texts returned by siLang into the QString that Qt widgets take.
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Each key holds one text per language, and siLang looks the key up for the current language; a %s
// in a text is filled by siLang.Format with the values passed to it.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_CAPTION", {"Lieferantenbestellungen", "Supplier orders", "Commandes fournisseurs", "Ordini fornitori"}},
    {"IDS_ORDERS", {"Lieferantenbestellungen", "Supplier orders", "Commandes fournisseurs", "Ordini fornitori"}},
    {"IDS_ARTICLES", {"Artikel der Bestellung", "Articles of the order", "Articles de la commande", "Articoli dell'ordine"}},
    {"IDS_SEARCH", {"Bestellungen suchen", "Search orders", "Rechercher des commandes", "Cerca ordini"}},
    {"IDS_BTNSEND", {"Bestellungen versenden", "Send orders", "Envoyer les commandes", "Invia ordini"}},
    {"IDS_BTNCONFIRM", {"Lieferdatum bestätigen", "Confirm ship date", "Confirmer la date de livraison", "Conferma data di consegna"}},
    {"IDS_BTNDELIVERY", {"Lieferung einbuchen", "Book delivery", "Enregistrer la livraison", "Registra consegna"}},
    {"IDS_BTNCREATE", {"Aus Bestellliste erstellen", "Create from order list", "Créer depuis la liste de commande", "Crea dalla lista ordini"}},
    {"IDS_BTNSUPPLIER", {"Lieferant anzeigen", "Show supplier", "Afficher le fournisseur", "Mostra fornitore"}},
    {"IDS_NEWORCREATED",
     {"Es wurden %s Artikel auf Lieferantenbestellungen verbucht.", "%s articles were put on supplier orders.",
      "%s articles ont été placés sur des commandes fournisseurs.", "%s articoli sono stati registrati su ordini fornitori."}},
    {"IDS_NOSUPP",
     {"Auf dieser Bestellung ist kein Lieferant ausgewählt!", "No supplier is chosen on this order!", "Aucun fournisseur n'est choisi sur cette commande !",
      "Nessun fornitore è scelto su questo ordine!"}},
    {"IDS_SENT", {"%s Bestellungen wurden versendet.", "%s orders were sent.", "%s commandes ont été envoyées.", "%s ordini sono stati inviati."}},
    {"IDS_SETTINGS", {"Konfiguration Lieferantenbestellungen", "Supplier orders configuration", "Configuration des commandes fournisseurs",
                      "Configurazione ordini fornitori"}},
    {"IDS_SETTINGSINFO",
     {"Die Lieferantenbestellungen haben keine eigenen Einstellungen.\nLieferanten, Einkaufspreise und Lieferzeiten stehen bei den Artikeln.",
      "Supplier orders have no settings of their own.\nSuppliers, buy prices and delivery times are kept with the articles.",
      "Les commandes fournisseurs n'ont pas de paramètres propres.\nFournisseurs, prix d'achat et délais se trouvent dans les articles.",
      "Gli ordini fornitori non hanno impostazioni proprie.\nFornitori, prezzi d'acquisto e tempi di consegna sono negli articoli."}},
};

// The grid buttons are found by these tags in SetLanguage, for their captions, and in the click
// handler, so every tag must be distinct.
constexpr std::int64_t TagSend = -1, TagConfirm = 1, TagDelivery = 2, TagCreate = 3, TagSupplier = 4;

// Throws instead of returning null, so callers always get a usable reference; inside the button
// handler the exception ends up in ShowCurrent.
TdmZAVSupplierOrderMain& DataModule() {
  auto* DM = dmZAVSupplierOrderMain();
  if (!DM) throw EZAVException("the supplier orders module is not loaded");
  return *DM;
}
} // namespace

// The handlers are attached before either record set opens, SetLanguage runs only once every
// widget it touches exists, and the orders set opens before ReloadPositions so that FShownOrder
// comes from a real active row.
TfrmZAVSupplierOrderMain::TfrmZAVSupplierOrderMain(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TPluginForm(APlugin, AParent), qxrsSupplierOrders(SupplierOrdersSchema), qxrsOrderArticles(OrderArticlesSchema), siLang(Texts) {
  // Newest orders come first; for orders with the same creadate, the higher id comes first.
  qxrsSupplierOrders.SetOrder("creadate desc, id desc");
  qxrsSupplierOrders.OnCustomFilter = [this](TQXCustomRecordSet* S) { qxrsSupplierOrdersCustomFilter(S); };
  // Every change of the active order re-filters and reloads the positions for the new order.
  qxrsSupplierOrders.OnAfterRecordChange = [this](TQXCustomRecordSet*, int) { ReloadPositions(); };
  qxrsOrderArticles.SetOrder("id");
  qxrsOrderArticles.OnCustomFilter = [this](TQXCustomRecordSet* S) { qxrsOrderArticlesCustomFilter(S); };
  qxrsOrderArticles.OnFieldChanged = [this](TQXCustomRecordSet* S, int R, int F) { qxrsOrderArticlesFieldChanged(S, R, F); };

  // The search group calls Refresh when a search is run, which also reloads the positions.
  const auto Search = CreateSupplierOrderSearchGroup(this, SupplierOrdersSchema, "Main", [this] { Refresh(); });
  QXGroupBoxEx3 = Search.Box;
  cxQXFilterHandlerControl1 = Search.Search1;
  cxQXFilterHandlerControl2 = Search.Search2;
  rbStateFilter = Search.StateFilter;
  rbStateFilter->OnEditValueChanged = [this] { rbStateFilterPropertiesEditValueChanged(); };

  QXGroupBoxEx2 = new QGroupBox(this);
  QXGroupBoxEx2->setObjectName("QXGroupBoxEx2");
  cxGridQXTableView1 = new TQXGridView(QXGroupBoxEx2);
  cxGridQXTableView1->setObjectName("cxGridQXTableView1");
  cxGridQXTableView1->SetMessageService(&GetMainInterface().GetMessageService());
  TranslateColumnHeaders(*cxGridQXTableView1);
  (new QVBoxLayout(QXGroupBoxEx2))->addWidget(cxGridQXTableView1);
  // Each button starts with an empty caption that SetLanguage fills in; all five call the same
  // handler with their own tag.
  for (auto [Tag, Position] : std::initializer_list<std::pair<std::int64_t, int>>{
           {TagCreate, 409}, {TagSend, 410}, {TagConfirm, 412}, {TagDelivery, 413}, {TagSupplier, 414}})
    cxGridQXTableView1->AddUserButton({"", Tag, Position, [this](std::int64_t T) { cxGridQXTableView1UserButtonClick(T); }});
  // Edits of an order in the grid are stored at once.
  auto EditOrder = cxGridQXTableView1->GetModel().OnEditValue;
  // Wraps the grid's own edit handler: the date check runs first, then the edit, and a save
  // happens only when the edit left changes pending, so re-entering an unchanged value writes
  // nothing.
  cxGridQXTableView1->GetModel().OnEditValue = [this, EditOrder](int R, int F, const TVariant& V) {
    CheckDateEdit(qxrsSupplierOrders, R, F, V);
    EditOrder(R, F, V);
    if (qxrsSupplierOrders.HasPendingChanges()) qxrsSupplierOrders.Save();
  };

  QXGroupBoxEx1 = new QGroupBox(this);
  QXGroupBoxEx1->setObjectName("QXGroupBoxEx1");
  gvSupplierOrderArticle = new TQXGridView(QXGroupBoxEx1);
  gvSupplierOrderArticle->setObjectName("gvSupplierOrderArticle");
  gvSupplierOrderArticle->SetMessageService(&GetMainInterface().GetMessageService());
  TranslateColumnHeaders(*gvSupplierOrderArticle);
  (new QVBoxLayout(QXGroupBoxEx1))->addWidget(gvSupplierOrderArticle);
  auto EditPosition = gvSupplierOrderArticle->GetModel().OnEditValue;
  // Same wrapping as for the orders grid, but it saves the positions set; changing a position can
  // also change its order row through qxrsOrderArticlesFieldChanged.
  gvSupplierOrderArticle->GetModel().OnEditValue = [this, EditPosition](int R, int F, const TVariant& V) {
    CheckDateEdit(qxrsOrderArticles, R, F, V);
    EditPosition(R, F, V);
    if (qxrsOrderArticles.HasPendingChanges()) qxrsOrderArticles.Save();
  };

  // The splitter puts the orders above the positions, and the user can resize the two grids
  // against each other.
  auto* Split = new QSplitter(Qt::Vertical, this);
  Split->addWidget(QXGroupBoxEx2);
  Split->addWidget(QXGroupBoxEx1);
  auto* L = new QVBoxLayout(this);
  L->addWidget(QXGroupBoxEx3);
  L->addWidget(Split, 1);
  resize(1100, 700);
  // Needs the group boxes, the search controls and the grid buttons, so it cannot run any earlier
  // in the constructor.
  SetLanguage(TZAVLang::CurrentLanguage());

  qxrsSupplierOrders.Open();
  cxGridQXTableView1->SetRecordSet(&qxrsSupplierOrders);
  cxGridQXTableView1->GetModel().SetColumns(
      {"orderno", "supplierid", "currencyid", "supplierordered", "supplierconfirmedshipdate", "suppliershipdate", "supplierexpectedshipdate"});
  // The positions set is not open yet at this point, so this call opens it filtered on the active
  // order, or on no order at all.
  ReloadPositions();
  gvSupplierOrderArticle->SetRecordSet(&qxrsOrderArticles);
  gvSupplierOrderArticle->GetModel().SetColumns({"articleno", "articlename", "orderamount", "supplierarticleno", "buypriceexcl", "buypriceincl",
                                                 "supplierordered", "supplierconfirmedshipdate", "suppliershipdate", "supplierexpectedshipdate"});
  // Runs after SetColumns and after both sets are open, so the widths fit the loaded data.
  cxGridQXTableView1->GetTableView().resizeColumnsToContents();
  gvSupplierOrderArticle->GetTableView().resizeColumnsToContents();
}

// The record sets are members, so they are destroyed before the base widget deletes the child
// grids; detaching them here keeps the grids from holding pointers to destroyed sets.
TfrmZAVSupplierOrderMain::~TfrmZAVSupplierOrderMain() {
  cxGridQXTableView1->SetRecordSet(nullptr);
  gvSupplierOrderArticle->SetRecordSet(nullptr);
}

void TfrmZAVSupplierOrderMain::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  setWindowTitle(Q(siLang.GetText("IDS_CAPTION")));
  QXGroupBoxEx1->setTitle(Q(siLang.GetText("IDS_ARTICLES")));
  QXGroupBoxEx2->setTitle(Q(siLang.GetText("IDS_ORDERS")));
  QXGroupBoxEx3->setTitle(Q(siLang.GetText("IDS_SEARCH")));
  cxQXFilterHandlerControl1->SetLanguage();
  cxQXFilterHandlerControl2->SetLanguage();
  rbStateFilter->SetLanguage();
  const std::pair<std::int64_t, const char*> Captions[] = {
      {TagSend, "IDS_BTNSEND"}, {TagConfirm, "IDS_BTNCONFIRM"}, {TagDelivery, "IDS_BTNDELIVERY"}, {TagCreate, "IDS_BTNCREATE"}, {TagSupplier, "IDS_BTNSUPPLIER"}};
  // A tag with no matching button is skipped rather than dereferenced.
  for (const auto& [Tag, Key] : Captions)
    if (auto* B = cxGridQXTableView1->FindUserButton(Tag)) B->setText(Q(siLang.GetText(Key)));
}

void TfrmZAVSupplierOrderMain::AfterShow() {
  TPluginForm::AfterShow();
  // The positions are reloaded only when the orders set reports that it was refreshed.
  if (qxrsSupplierOrders.CheckForRefresh()) ReloadPositions();
}

// Errors are shown, not thrown; the positions reload after the orders, so FShownOrder follows the
// active row after the refresh.
void TfrmZAVSupplierOrderMain::Refresh() {
  try {
    qxrsSupplierOrders.Refresh();
    ReloadPositions();
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

// For example, with 10 orders and active row 3, FShownOrder becomes that row's DBID; with no
// active row (-1), or a row number not below the count, it becomes -1.
void TfrmZAVSupplierOrderMain::ReloadPositions() {
  const int R = qxrsSupplierOrders.GetActiveRecNo();
  FShownOrder = R >= 0 && R < qxrsSupplierOrders.GetRecordCount() ? qxrsSupplierOrders.GetDBIDByRecNo(R) : -1;
  // The first call opens the set; later calls only refresh it, and both run
  // qxrsOrderArticlesCustomFilter again.
  if (qxrsOrderArticles.GetActive())
    qxrsOrderArticles.Refresh();
  else
    qxrsOrderArticles.Open();
}

// Rebuilds the orders filter on each load: first the state filter chosen in the radio group
// (orders pass true), then whatever each search control adds.
void TfrmZAVSupplierOrderMain::qxrsSupplierOrdersCustomFilter(TQXCustomRecordSet* ASender) {
  auto& F = ASender->GetActiveSchema().GetFilters();
  AddStateFilter(F, rbStateFilter->GetItemIndex(), true);
  cxQXFilterHandlerControl1->ApplyFilter(F);
  cxQXFilterHandlerControl2->ApplyFilter(F);
}

void TfrmZAVSupplierOrderMain::qxrsOrderArticlesCustomFilter(TQXCustomRecordSet* ASender) {
  // The positions of the active order; none while no order is active.
  ASender->GetActiveSchema().GetFilters().AddFilter("supplierorderid", FShownOrder > 0 ? FShownOrder : DBID(-999999));
  // The schema variable receives FShownOrder as it is, -1 when no order is shown, while the filter
  // above uses its fixed id in that case.
  ASender->SetSchemaVariable("supplierorderid", FShownOrder);
}

// The data module gets the orders set as well, so it can change the order row that belongs to the
// edited position.
void TfrmZAVSupplierOrderMain::qxrsOrderArticlesFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex) {
  DataModule().DoOrderArticlesFieldChanged(*ASender, ARecNo, AFieldIndex, true, &qxrsSupplierOrders);
  // The order row took the summary dates: it is stored with them.
  const int O = qxrsSupplierOrders.GetRecNoByDBID(ASender->ValueByName(ARecNo, "supplierorderid", true).GetRealValue());
  // O is negative when the position's order is not among the loaded orders, and then nothing is
  // saved; an unmodified order row is not saved either.
  if (O >= 0 && (qxrsSupplierOrders.GetRecordState(O) & rsModified)) qxrsSupplierOrders.SaveRecordNumber(O);
}

void TfrmZAVSupplierOrderMain::rbStateFilterPropertiesEditValueChanged() { Refresh(); }

// Tags without a case are ignored, and every exception from an action is shown instead of leaving
// the handler.
void TfrmZAVSupplierOrderMain::cxGridQXTableView1UserButtonClick(std::int64_t ATag) {
  try {
    switch (ATag) {
      case TagSend: SendOrders(); break;
      case TagConfirm:
      case TagDelivery: ExecuteOrderDialog(ATag); break;
      case TagCreate: CreateFromPendingList(); break;
      case TagSupplier: ShowSupplier(); break;
      default: break;
    }
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

// Returns nullptr when no order is active or the class is neither of the two order dialogs;
// otherwise the dialog is set up as ExecuteOrderDialog would set it up, but it is not executed.
QWidget* TfrmZAVSupplierOrderMain::OpenDialogForScreenshot(const std::string& ADialogClass) {
  if (qxrsSupplierOrders.GetActiveRecNo() < 0 ||
      (ADialogClass != "TfrmZAVSupplierOrderConfirmShipDate" && ADialogClass != "TfrmZAVSupplierOrderDeliveryProcessing"))
    return nullptr;
  // The class given to the plug-in object is the one it makes.
  TfrmZAVSupplierOrderConfirmShipDate* D = nullptr;
  if (ADialogClass == "TfrmZAVSupplierOrderConfirmShipDate")
    D = GetPlugin().CreateNewPluginForm<TfrmZAVSupplierOrderConfirmShipDate>(ADialogClass, this);
  else
    D = GetPlugin().CreateNewPluginForm<TfrmZAVSupplierOrderDeliveryProcessing>(ADialogClass, this);
  D->SetSupplierOrdersRS(&qxrsSupplierOrders);
  D->SetSupplierOrderArticlesRS(&qxrsOrderArticles);
  return D;
}

// Without an active order nothing opens; TagConfirm opens the ship date dialog, and any other tag
// opens delivery processing. Each dialog gets pointers to this form's own two record sets.
void TfrmZAVSupplierOrderMain::ExecuteOrderDialog(std::int64_t ATag) {
  if (qxrsSupplierOrders.GetActiveRecNo() < 0) return;
  if (ATag == TagConfirm) {
    TPluginDialog<TfrmZAVSupplierOrderConfirmShipDate> D(GetPlugin(), "TfrmZAVSupplierOrderConfirmShipDate", this);
    D->SetSupplierOrdersRS(&qxrsSupplierOrders);
    D->SetSupplierOrderArticlesRS(&qxrsOrderArticles);
    D->Execute();
  } else {
    TPluginDialog<TfrmZAVSupplierOrderDeliveryProcessing> D(GetPlugin(), "TfrmZAVSupplierOrderDeliveryProcessing", this);
    D->SetSupplierOrdersRS(&qxrsSupplierOrders);
    D->SetSupplierOrderArticlesRS(&qxrsOrderArticles);
    D->Execute();
  }
}

void TfrmZAVSupplierOrderMain::CreateFromPendingList() {
  // Uses its own record set, so the search and state filters in this form do not limit it: every
  // position whose supplierorderid is 0 or less, meaning one that is on no order, is taken.
  TQXRecordSet Open(OrderArticlesSchema);
  Open.GetFilters().AddFilter("supplierorderid", 0, TFilterType::ftLessEqual);
  Open.SetOrder("id");
  Open.Open();
  int Count = 0;
  // Count is set by the data module and then reported in the message below.
  DataModule().CreateOrderForOrderArticles(Open, Count, true);
  // Refreshes before the message, so the new orders are already in the grid while the message is
  // shown.
  Refresh();
  GetMainInterface().GetMessageService().ShowMessage(windowTitle().toStdString(), "", siLang.Format("IDS_NEWORCREATED", {std::to_string(Count)}));
}

void TfrmZAVSupplierOrderMain::ShowSupplier() {
  const int R = qxrsSupplierOrders.GetActiveRecNo();
  // Without an active order nothing is shown.
  if (R < 0) return;
  ShowSupplierAddress(GetMainInterface().GetMessageService(), qxrsSupplierOrders.ValueByName(R, "supplierid", true).GetRealValue(),
                      siLang.GetText("IDS_NOSUPP"));
}

// Uses the selected rows, not only the active row; with no selection nothing happens.
void TfrmZAVSupplierOrderMain::SendOrders() {
  std::vector<DBID> Ids;
  // Keeps DBIDs rather than row numbers, and maps each one back to its row when it is checked.
  for (int R : qxrsSupplierOrders.GetSelectedRecNos()) Ids.push_back(qxrsSupplierOrders.GetDBIDByRecNo(R));
  if (Ids.empty()) return;
  // Each order goes to its supplier; only an order whose delivery was made is marked ordered.
  for (DBID Id : Ids)
    if (qxrsSupplierOrders.ValueByName(qxrsSupplierOrders.GetRecNoByDBID(Id), "supplierid", true).GetRealValue() < 1)
      throw EZAVException(siLang.GetText("IDS_NOSUPP"));
  // Every selected order was checked before this point, so one order without a supplier stops the
  // whole send before anything goes out.
  const auto Sent = DataModule().SendOrders(Ids);
  Refresh();
  // The count reported is the number of entries SendOrders returned, which can differ from the
  // number of selected orders.
  GetMainInterface().GetMessageService().ShowMessage(windowTitle().toStdString(), "", siLang.Format("IDS_SENT", {std::to_string(Sent.size())}));
}

void TfrmZAVSupplierOrderMain::ExecuteReportingPopUpMenuCRMDeliveryPostProcessedItem(const std::vector<DBID>& AContentIDs) {
  // With an empty id list nothing is changed and no refresh happens.
  if (AContentIDs.empty()) return;
  DataModule().SetOrderStateIsOrdered(AContentIDs);
  Refresh();
}

// ---- settings ----

TfrmZAVSupplierOrderSettings::TfrmZAVSupplierOrderSettings(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TPluginForm(APlugin, AParent), siLang(Texts) {
  // Word wrap and top-left alignment let the two-line info text fill the label.
  FInfo = new QLabel(this);
  FInfo->setObjectName("lblInfo");
  FInfo->setWordWrap(true);
  FInfo->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  auto* L = new QVBoxLayout(this);
  L->setContentsMargins(16, 16, 16, 16);
  L->addWidget(FInfo, 1);
  resize(560, 200);
  // Runs after FInfo exists, because SetLanguage writes the text into it.
  SetLanguage(TZAVLang::CurrentLanguage());
}

void TfrmZAVSupplierOrderSettings::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  setWindowTitle(Q(siLang.GetText("IDS_SETTINGS")));
  FInfo->setText(Q(siLang.GetText("IDS_SETTINGSINFO")));
}

// Registers both form classes by their class name, which is how the plug-in creates them.
ZAV_REGISTER_FORM_CLASS(TfrmZAVSupplierOrderMain)
ZAV_REGISTER_FORM_CLASS(TfrmZAVSupplierOrderSettings)

} // namespace Zavora
