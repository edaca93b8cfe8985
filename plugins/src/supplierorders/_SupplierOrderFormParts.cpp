/*
 * Shared pieces of the supplier order lists: translated texts and column captions, the supplier
 * address message, the date check for grid edits, a guard that freezes a grid during bulk work,
 * the state filters, and a search box with two searches and a state radio group.
 * CreateSupplierOrderSearchGroup puts two TSupplierOrderSearchControl instances and a
 * TSupplierOrderStateRadioGroup into one group box. The controls call OnChanged or
 * OnEditValueChanged, and the owning form then asks each part for its filters through ApplyFilter
 * and AddStateFilter. The handler chosen in each search is kept per user in the settings, under
 * the store key.
 */
#include "_SupplierOrderFormParts.h"

#include "_SupplierOrderSchemas.h"
#include "_dmZAVSupplierOrderMain.h"
#include "addresses/AddressesPlugin.h"
#include "addresses/Users.h"
#include "core/plugin/HostServices.h"
#include "core/base/DateTime.h"
#include "core/data/ClientSQL.h"
#include "core/data/QXRecordSet.h"
#include "core/settings/Settings.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/QXGrid.h"
#include "registrations/GlobalSearch.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Each entry lists German, English, French and Italian texts in that order. Keys starting with H_
// are search handler identifiers and give the captions the handler combo shows; keys starting with
// F_ are field names and give column captions.
const TZAVLang GTexts{
    {"IDS_STATEFILTER", {"FILTER NACH STATUS", "FILTER BY STATE", "FILTRER PAR ÉTAT", "FILTRA PER STATO"}},
    {"IDS_STATE0", {"Alle Bestellungen anzeigen", "Show all orders", "Afficher toutes les commandes", "Mostra tutti gli ordini"}},
    {"IDS_STATE1", {"Nur neue Bestellungen anzeigen", "Show new orders only", "Afficher seulement les nouvelles commandes", "Mostra solo i nuovi ordini"}},
    {"IDS_STATE2", {"Ausstehende Lieferbestätigungen", "Pending ship date confirmations", "Confirmations de livraison en attente",
                    "Conferme di consegna in sospeso"}},
    {"IDS_STATE3", {"Ausstehende Lieferungen", "Pending deliveries", "Livraisons en attente", "Consegne in sospeso"}},
    {"IDS_STATE4", {"Überfällige Lieferungen", "Overdue deliveries", "Livraisons en retard", "Consegne scadute"}},
    {"H_{3477DE58-300F-4D61-928C-19FF81D39850}", {"Suche nach Bestellnummer", "Search by order number", "Recherche par numéro de commande",
                                                   "Ricerca per numero d'ordine"}},
    {"H_{9B74B1DA-7C87-4835-87EC-143D9B12DD00}", {"Suche nach Artikel", "Search by article", "Recherche par article", "Ricerca per articolo"}},
    {"IDS_EMSRC", {"Suchen:", "Search:", "Rechercher :", "Cerca:"}},
    {"IDS_CLOSE", {"Schliessen", "Close", "Fermer", "Chiudi"}},
    {"IDS_SAVECLOSE", {"Speichern && Schliessen", "Save && Close", "Enregistrer && fermer", "Salva && chiudi"}},
    {"IDS_SAVECLOSEHINT", {"Speichern & Schliessen", "Save & Close", "Enregistrer & fermer", "Salva & chiudi"}},
    // Column headers by field name.
    {"F_orderno", {"Bestellnummer", "Order no.", "N° de commande", "N. ordine"}},
    {"F_supplierorderid", {"Bestellung", "Order", "Commande", "Ordine"}},
    {"F_supplierid", {"Lieferant", "Supplier", "Fournisseur", "Fornitore"}},
    {"F_currencyid", {"Währung", "Currency", "Devise", "Valuta"}},
    {"F_articlesourceident", {"Herkunft", "Source", "Origine", "Origine"}},
    {"F_articleno", {"Artikelnummer", "Article no.", "N° d'article", "N. articolo"}},
    {"F_articlename", {"Artikel", "Article", "Article", "Articolo"}},
    {"F_orderamount", {"Menge", "Amount", "Quantité", "Quantità"}},
    {"F_stockplaceid", {"Lagerplatz", "Stock place", "Emplacement", "Ubicazione"}},
    {"F_taxrateid", {"UST-Satz", "Tax rate", "Taux de TVA", "Aliquota IVA"}},
    {"F_supplierarticleno", {"Artikelnummer Lieferant", "Supplier article no.", "N° d'article fournisseur", "N. articolo fornitore"}},
    {"F_supplierexpectedshipdays", {"Lieferzeit (Tage)", "Delivery time (days)", "Délai de livraison (jours)", "Tempo di consegna (giorni)"}},
    {"F_buypriceexcl", {"Einkaufspreis exkl. UST", "Buy price excl. tax", "Prix d'achat HT", "Prezzo d'acquisto IVA escl."}},
    {"F_buypriceincl", {"Einkaufspreis inkl. UST", "Buy price incl. tax", "Prix d'achat TTC", "Prezzo d'acquisto IVA incl."}},
    {"F_supplierordered", {"Bestellt am", "Ordered on", "Commandé le", "Ordinato il"}},
    {"F_supplierconfirmedshipdate", {"Lieferdatum bestätigt", "Confirmed ship date", "Date de livraison confirmée", "Data di consegna confermata"}},
    {"F_suppliershipdate", {"Geliefert am", "Delivered on", "Livré le", "Consegnato il"}},
    {"F_supplierexpectedshipdate", {"Lieferdatum erwartet", "Expected ship date", "Date de livraison prévue", "Data di consegna prevista"}},
};
} // namespace

const TZAVLang& SupplierOrderFormTexts() { return GTexts; }

std::string SupplierOrderText(const std::string& AKey) { return GTexts.GetText(AKey); }

// A field without an F_ entry, such as articleuid, gets an empty caption from this callback.
void TranslateColumnHeaders(TQXGridView& AGrid) {
  AGrid.GetModel().OnGetColumnCaption = [](const std::string& AFieldName) -> std::string {
    const std::string Key = "F_" + AFieldName;
    return GTexts.HasText(Key) ? GTexts.GetText(Key) : std::string();
  };
}

void ShowSupplierAddress(IMessageService& AMessages, DBID ASupplierID, const std::string& ANoSupplierText) {
  // Ids below 1 mean no supplier is set, which includes 0 and negative values.
  if (ASupplierID < 1) {
    AMessages.MessageDlg("", ANoSupplierText, TMsgDlgType::mtError, mbOK, TModalResult::mrOk);
    return;
  }
  TQXRecordSet A(AddressesSchema);
  A.SetFieldNames({"companyname", "name", "surname", "street", "zip", "city", "country", "phone", "email"});
  A.GetFilters().AddFilter("id", ASupplierID);
  A.Open();
  // The id may point to an address that no longer exists; the same message is shown then.
  if (A.GetRecordCount() == 0) {
    AMessages.MessageDlg("", ANoSupplierText, TMsgDlgType::mtError, mbOK, TModalResult::mrOk);
    return;
  }
  auto V = [&](const char* F) { return A.ValueByName(0, F).GetAsString(); };
  // When the address plug-in is loaded it supplies the formatted name; otherwise only the company
  // name field is used.
  std::string Text = TAddressesProPlugin::GetPlugin() ? TAddressesProPlugin::GetPlugin()->GetAddressName(ASupplierID) : V("companyname");
  // Lines made only of spaces are dropped: with zip and city both empty, the joined line is a
  // single space and is skipped.
  for (const auto& Line : {V("street"), (V("zip") + " " + V("city")), V("country"), V("phone"), V("email")})
    if (Line.find_first_not_of(' ') != std::string::npos) Text += "\n" + Line;
  // The supplier caption serves as both the title and the heading of the message.
  AMessages.ShowMessage(GTexts.GetText("F_supplierid"), GTexts.GetText("F_supplierid"), Text);
}

void CheckDateEdit(const TQXCustomRecordSet& ARecordSet, int ARecNo, int AFieldIndex, const TVariant& AValue) {
  const std::string& Name = ARecordSet.GetFieldName(AFieldIndex);
  // Only the confirmed and delivered dates are checked, and only for numeric values, so clearing a
  // date is never refused here.
  if ((Name != "supplierconfirmedshipdate" && Name != "suppliershipdate") || !AValue.IsNumeric()) return;
  // Without a loaded data module nothing is checked; otherwise CheckNotBeforeOrdered throws, and
  // the exception refuses the edit.
  if (auto* DM = dmZAVSupplierOrderMain()) DM->CheckNotBeforeOrdered(ARecordSet, ARecNo, AValue.AsFloat());
}

// Begin and end are paired by the object's scope, so an exception in the bulk action still
// re-enables painting and ends the busy state.
TBusyBracket::TBusyBracket(TPluginForm& AForm, QWidget& AGrid) : FForm(AForm), FGrid(AGrid) {
  FForm.BeginWork();
  FGrid.setUpdatesEnabled(false);
}

TBusyBracket::~TBusyBracket() {
  // Undone in the reverse order of the constructor.
  FGrid.setUpdatesEnabled(true);
  FForm.EndWork();
}

// The states are steps on the position's dates: new has no order date, waiting for confirmation is
// ordered without a confirmed date, waiting for delivery is confirmed without a delivery date.
// sfAll and unknown values add no filter.
void AddStateFilter(TClientSQLFilters& AFilters, int AState, bool AOnOrders) {
  switch (AState) {
    case sfNew: AFilters.AddFilter("supplierordered", MinDateTime, TFilterType::ftLessEqual); break;
    case sfWaitingForConfirmation:
      AFilters.AddFilter("supplierconfirmedshipdate", MinDateTime, TFilterType::ftLessEqual);
      AFilters.AddFilter("supplierordered", MinDateTime, TFilterType::ftGreater);
      break;
    case sfWaitingForDelivery:
      AFilters.AddFilter("suppliershipdate", MinDateTime, TFilterType::ftLessEqual);
      AFilters.AddFilter("supplierconfirmedshipdate", MinDateTime, TFilterType::ftGreater);
      break;
    case sfOverdue:
      // On the order table, an order matches when its id is among the supplierorderid values of
      // positions that pass the reminder filter.
      if (AOnOrders)
        TdmZAVSupplierOrderMain::AddReminderFilterForOrderPostions(
            AFilters.AddFilter("id", TVariant(), TFilterType::ftOneOf).SubSelect(OrderArticlesSchema, "supplierorderid"));
      else
        TdmZAVSupplierOrderMain::AddReminderFilterForOrderPostions(AFilters);
      break;
    default: break;
  }
}

// ---- search ----

TSupplierOrderSearchControl::TSupplierOrderSearchControl(QWidget* AParent, std::string ASchemaName, const std::string& ADefaultHandler,
                                                         std::string AStoreKey)
    : QWidget(AParent), FSchemaName(std::move(ASchemaName)), FStoreKey(std::move(AStoreKey)) {
  auto* L = new QHBoxLayout(this);
  L->setContentsMargins(0, 0, 0, 0);
  lblSearch = new QLabel(this);
  cbxHandler = new QComboBox(this);
  cbxHandler->setObjectName("cbxHandler");
  edtSearch = new QLineEdit(this);
  edtSearch->setObjectName("edtSearch");
  edtSearch->setClearButtonEnabled(true);
  L->addWidget(lblSearch);
  L->addWidget(cbxHandler);
  L->addWidget(edtSearch, 1);
  // Lists the host's search handlers for this table; each item's data holds the identifier that
  // GetHandler returns and SetHandler looks up.
  for (const auto& H : TGlobalSearch::GetHandlers(FSchemaName)) cbxHandler->addItem(Q(H.Caption), Q(H.Identifier));
  // The stored choice is read and applied before the signals are connected, so selecting it does
  // not write the setting back or run a search.
  const std::string Stored = TSettingsStore(TCurrentUser::GetUserID()).ReadString("SupplierOrderForms", FStoreKey, ADefaultHandler);
  SetHandler(Stored);
  if (cbxHandler->currentIndex() < 0) SetHandler(ADefaultHandler);
  // Each change of handler is saved at once; a settings failure is shown, and the search still
  // runs again afterwards.
  connect(cbxHandler, &QComboBox::currentIndexChanged, this, [this] {
    try {
      TSettingsStore Store(TCurrentUser::GetUserID());
      Store.WriteString("SupplierOrderForms", FStoreKey, GetHandler());
      Store.Save();
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
    }
    // The list is reloaded only with text present, since an empty search adds no filter and the
    // list would not change.
    if (!edtSearch->text().isEmpty() && OnChanged) OnChanged();
  });
  connect(edtSearch, &QLineEdit::returnPressed, this, [this] {
    if (OnChanged) OnChanged();
  });
  // Typing alone does not search; Return does, and clearing the field reloads the full list.
  connect(edtSearch, &QLineEdit::textChanged, this, [this](const QString& T) {
    if (T.isEmpty() && OnChanged) OnChanged(); // cleared: the whole list again
  });
  SetLanguage();
}

void TSupplierOrderSearchControl::SetLanguage() {
  lblSearch->setText(Q(GTexts.GetText("IDS_EMSRC")));
  // The module's own handlers in the user's language; others as their modules name them.
  for (int I = 0; I < cbxHandler->count(); ++I)
    if (const std::string Key = "H_" + cbxHandler->itemData(I).toString().toStdString(); GTexts.HasText(Key))
      cbxHandler->setItemText(I, Q(GTexts.GetText(Key)));
}

void TSupplierOrderSearchControl::SetText(const std::string& AText) {
  // The list is reloaded at once, without waiting for Return.
  edtSearch->setText(Q(AText));
  if (OnChanged) OnChanged();
}

void TSupplierOrderSearchControl::SetHandler(const std::string& AIdentifier) {
  const int I = cbxHandler->findData(Q(AIdentifier));
  // An unknown identifier leaves the current choice unchanged.
  if (I >= 0) cbxHandler->setCurrentIndex(I);
}

std::string TSupplierOrderSearchControl::GetHandler() const { return cbxHandler->currentData().toString().toStdString(); }

void TSupplierOrderSearchControl::ApplyFilter(TClientSQLFilters& AFilters) const {
  // Surrounding spaces are dropped, so a text of spaces alone adds no filter.
  const std::string Text = edtSearch->text().trimmed().toStdString();
  if (Text.empty() || GetHandler().empty()) return;
  TGlobalSearch::ApplyFilter(GetHandler(), FSchemaName, TVariant(Text), AFilters);
}

// ---- state filter ----

TSupplierOrderStateRadioGroup::TSupplierOrderStateRadioGroup(QWidget* AParent) : QWidget(AParent) {
  setObjectName("rbStateFilter");
  auto* L = new QVBoxLayout(this);
  L->setContentsMargins(0, 0, 0, 0);
  FBox = new QGroupBox(this);
  L->addWidget(FBox);
  auto* B = new QVBoxLayout(FBox);
  FGroup = new QButtonGroup(this);
  // Button ids 0 to 4 equal the TSupplierOrderStateFilter values, so the checked id can go to
  // AddStateFilter unchanged.
  for (int I = 0; I < 5; ++I) {
    auto* R = new QRadioButton(FBox);
    R->setObjectName(QString("rbState%1").arg(I));
    FGroup->addButton(R, I);
    B->addWidget(R);
  }
  // Checked before the signal is connected, so the initial state raises no callback.
  FGroup->button(sfWaitingForDelivery)->setChecked(true);
  // idToggled also fires for the button losing its check; only the newly checked button calls
  // back, so each change calls OnEditValueChanged once.
  connect(FGroup, &QButtonGroup::idToggled, this, [this](int, bool AChecked) {
    if (AChecked && OnEditValueChanged) OnEditValueChanged();
  });
  SetLanguage();
}

// With no button checked, the result is sfAll.
int TSupplierOrderStateRadioGroup::GetItemIndex() const { return FGroup->checkedId() < 0 ? 0 : FGroup->checkedId(); }

void TSupplierOrderStateRadioGroup::SetItemIndex(int AIndex) {
  // Ids without a button are ignored.
  if (auto* B = FGroup->button(AIndex)) B->setChecked(true);
}

void TSupplierOrderStateRadioGroup::SetLanguage() {
  FBox->setTitle(Q(GTexts.GetText("IDS_STATEFILTER")));
  for (int I = 0; I < 5; ++I) FGroup->button(I)->setText(Q(GTexts.GetText("IDS_STATE" + std::to_string(I))));
}

TSupplierOrderSearchGroup CreateSupplierOrderSearchGroup(QWidget* AParent, const std::string& ASchemaName, const std::string& AStorePrefix,
                                                         const std::function<void()>& AOnSearchChanged) {
  TSupplierOrderSearchGroup G;
  G.Box = new QGroupBox(AParent);
  G.Box->setObjectName("QXGroupBoxEx3");
  // The default identifiers are the same strings the data module registers for its order-number
  // and article searches.
  G.Search1 = new TSupplierOrderSearchControl(G.Box, ASchemaName, "{3477DE58-300F-4D61-928C-19FF81D39850}", AStorePrefix + ".Search1");
  G.Search1->setObjectName("cxQXFilterHandlerControl1");
  G.Search2 = new TSupplierOrderSearchControl(G.Box, ASchemaName, "{9B74B1DA-7C87-4835-87EC-143D9B12DD00}", AStorePrefix + ".Search2");
  G.Search2->setObjectName("cxQXFilterHandlerControl2");
  // Both searches report to the same callback.
  for (auto* C : {G.Search1, G.Search2}) C->OnChanged = AOnSearchChanged;
  G.StateFilter = new TSupplierOrderStateRadioGroup(G.Box);
  auto* SL = new QHBoxLayout(G.Box);
  auto* Searches = new QVBoxLayout();
  Searches->addWidget(G.Search1);
  Searches->addWidget(G.Search2);
  Searches->addStretch();
  // The searches take the spare width; the state filter keeps its own size on the right.
  SL->addLayout(Searches, 1);
  SL->addWidget(G.StateFilter);
  return G;
}

} // namespace Zavora
