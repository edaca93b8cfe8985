/*
 * Holds the small modal dialogs that edit one supplier-order position. A shared base dialog shows
 * one date-and-time editor, which reads as empty at its minimum value, and a ribbon button that
 * takes the current time and closes with OK. It also keeps a grid where subclasses add more
 * editors. The confirm dialog adds excluding and including buy prices that recompute each other
 * from the tax rate while the user types, plus a fixed currency that prices are converted into on
 * read. Values set by the caller go in with signals blocked, so only user edits mark the dialog
 * modified or move the other price.
 */
#include "_frmZAVSupplierOrderArticleDialogs.h"

#include "common/_PluginModuleRegistration.h"
#include "accounting/FibuPlugin.h"
#include "core/base/Exceptions.h"
#include "core/data/QXRecordSet.h"
#include "currencies/CurrenciesPlugin.h"
#include "gui/QXGrid.h"

#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

namespace Zavora {

namespace {
// Converts the UTF-8 std::string that the text tables and record sets return into a QString for
// widgets.
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Each key maps to four texts, one per language index, which siLang.GetText picks by the current
// language.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_DATEBAR", {"Datum", "Date", "Date", "Data"}},
    {"IDS_TODAY", {"Heute Übernehmen", "Take today", "Prendre aujourd'hui", "Usa oggi"}},
    {"IDS_CONFIRM", {"Lieferdatum bestätigen", "Confirm ship date", "Confirmer la date de livraison", "Conferma data di consegna"}},
    {"IDS_CONFIRMLBL", {"Lieferdatum bestätigt für:", "Ship date confirmed for:", "Date de livraison confirmée pour :", "Data di consegna confermata per:"}},
    {"IDS_ORDERDATE", {"Bestelldatum setzen", "Set order date", "Fixer la date de commande", "Imposta data d'ordine"}},
    {"IDS_ORDERDATELBL", {"Bestellt am:", "Ordered on:", "Commandé le :", "Ordinato il:"}},
    {"IDS_DELIVERY", {"Lieferung in Lager einbuchen", "Book delivery into stock", "Enregistrer la livraison en stock", "Registra consegna in magazzino"}},
    {"IDS_DELIVERYLBL", {"Lieferung erhalten am:", "Delivery received on:", "Livraison reçue le :", "Consegna ricevuta il:"}},
    {"IDS_INCL", {"Einkaufspreis inkl. UST:", "Buy price incl. tax:", "Prix d'achat TTC :", "Prezzo d'acquisto IVA incl.:"}},
    {"IDS_EXCL", {"Einkaufspreis exkl. UST:", "Buy price excl. tax:", "Prix d'achat HT :", "Prezzo d'acquisto IVA escl.:"}},
    {"IDS_VAT", {"UST-Satz:", "Tax rate:", "Taux de TVA :", "Aliquota IVA:"}},
    {"IDS_CURRENCY", {"Währung:", "Currency:", "Devise :", "Valuta:"}},
    {"IDS_NOCONVERT",
     {"Der Preis kann nicht in die Währung der Position umgerechnet werden: %s", "The price cannot be converted into the position's currency: %s",
      "Le prix ne peut pas être converti dans la devise de la position : %s", "Il prezzo non può essere convertito nella valuta della posizione: %s"}},
};

// Rows of a small table for a drop-down: id and text, ordered by the text.
void FillLookup(QComboBox& ABox, const char* ASchema, const char* ACodeField, const char* ATextField, bool AWithEmpty) {
  // Blocks signals so that clearing and refilling does not fire currentIndexChanged, which would
  // mark the owning dialog modified.
  QSignalBlocker B(ABox);
  ABox.clear();
  // The blank first entry carries id 0, which the getters and setters below treat as "none
  // chosen".
  if (AWithEmpty) ABox.addItem(QString(), QVariant::fromValue<qlonglong>(0));
  TQXRecordSet RS(ASchema);
  RS.SetFieldNames({ACodeField, ATextField});
  // Rows are sorted by the code field, and each shows as "code – text", or just the code when the
  // text is empty.
  RS.SetOrder(ACodeField);
  RS.Open();
  for (int R = 0; R < RS.GetRecordCount(); ++R) {
    std::string T = RS.ValueByName(R, ACodeField).GetAsString();
    const std::string D = RS.ValueByName(R, ATextField).GetAsString();
    if (!D.empty()) T += " \u2013 " + D;
    // The item's data is the row's database id, so findData and currentData work in ids, not in
    // list positions.
    ABox.addItem(Q(T), QVariant::fromValue<qlonglong>(RS.GetDBIDByRecNo(R)));
  }
}

// Builds a spin box for amounts: two decimals, no arrows, and a wide signed range so that large or
// negative prices are not clamped.
QDoubleSpinBox* PriceEdit(QWidget* AParent, const char* AName) {
  auto* E = new QDoubleSpinBox(AParent);
  E->setObjectName(AName);
  E->setRange(-1e12, 1e12);
  E->setDecimals(2);
  E->setValue(0);
  E->setButtonSymbols(QAbstractSpinBox::NoButtons);
  E->setAlignment(Qt::AlignRight);
  return E;
}
} // namespace

// ---- the date dialog ----

TfrmZAVSupplierOrderArticleDateDialog::TfrmZAVSupplierOrderArticleDateDialog(TClientPluginBaseGUI& APlugin, QWidget* AParent, std::string ACaptionKey,
                                                                             std::string ALabelKey)
    : TfrmZAVCustomRibbonBaseDialog(APlugin, AParent), siLang(Texts), FCaptionKey(std::move(ACaptionKey)), FLabelKey(std::move(ALabelKey)) {
  // Adds one ribbon group holding the "take today" button.
  dxBarManager1Bar1 = AddRibbonGroup("dxBarManager1Bar1");
  dxBarLargeButton1 = TZAVRibbon::AddLargeButton(dxBarManager1Bar1, "dxBarLargeButton1", QStyle::SP_BrowserReload);
  connect(dxBarLargeButton1, &QAction::triggered, this, [this] { dxBarLargeButton1Click(); });
  lblDate = new QLabel(this);
  edtDate = new QDateTimeEdit(this);
  edtDate->setObjectName("edtDate");
  edtDate->setCalendarPopup(true);
  edtDate->setDisplayFormat("dd.MM.yyyy HH:mm");
  // Values are edited and read as UTC, so FromQDateTime and ToQDateTime see no local-time shift.
  edtDate->setTimeSpec(Qt::UTC);
  // The smallest value shows as empty: no date.
  edtDate->setMinimumDateTime(QDateTime(QDate(100, 1, 1), QTime(0, 0), Qt::UTC));
  // The one-space special text is shown whenever the value equals the minimum set just above, so
  // the field looks blank.
  edtDate->setSpecialValueText(" ");
  // The dialog starts empty until the caller calls SetDate.
  edtDate->setDateTime(edtDate->minimumDateTime());
  lblDate->setBuddy(edtDate);
  // Only user edits reach this; SetDate blocks the editor's signals.
  connect(edtDate, &QDateTimeEdit::dateTimeChanged, this, [this] { SetModified(true); });
  FEditors = new QGridLayout();
  FEditors->setContentsMargins(8, 8, 8, 8);
  FEditors->addWidget(lblDate, 0, 0);
  FEditors->addWidget(edtDate, 0, 1);
  FEditors->setColumnStretch(1, 1);
  // The editor grid sits in the base dialog's body, and the stretch added after it keeps the grid
  // at the top.
  Body().addLayout(FEditors);
  Body().addStretch();
  resize(440, 230);
  // Inside this constructor the virtual call runs this class's version, so subclasses must call
  // SetLanguage again for their own labels.
  SetLanguage(TZAVLang::CurrentLanguage());
}

void TfrmZAVSupplierOrderArticleDateDialog::SetLanguage(int ALanguage) {
  TfrmZAVCustomRibbonBaseDialog::SetLanguage(ALanguage);
  // Caption and label come from the keys that each subclass passes in, so one class serves the
  // confirm, order-date and delivery dialogs.
  setWindowTitle(Q(siLang.GetText(FCaptionKey)));
  lblDate->setText(Q(siLang.GetText(FLabelKey)));
  TZAVRibbon::SetButtonText(dxBarLargeButton1, siLang.GetText("IDS_TODAY"));
  dxBarLargeButton1->setToolTip(Q(siLang.GetText("IDS_TODAY")));
  SetRibbonGroupCaption(dxBarManager1Bar1, siLang.GetText("IDS_DATEBAR"));
}

TDateTime TfrmZAVSupplierOrderArticleDateDialog::GetDate() const {
  // Any value at or below the minimum counts as empty and maps to MinDateTime.
  if (edtDate->dateTime() <= edtDate->minimumDateTime()) return MinDateTime;
  return TQXGridDelegate::FromQDateTime(edtDate->dateTime());
}

void TfrmZAVSupplierOrderArticleDateDialog::SetDate(TDateTime AValue) {
  QSignalBlocker B(edtDate);
  // Empty dates go to the minimum, which displays blank. Signals are blocked, so the dialog is not
  // marked modified.
  edtDate->setDateTime(IsEmptyDate(AValue) ? edtDate->minimumDateTime() : TQXGridDelegate::ToQDateTime(AValue));
}

void TfrmZAVSupplierOrderArticleDateDialog::dxBarLargeButton1Click() {
  // Sets the current time and confirms in one step. Because SetDate blocks signals, this path does
  // not mark the dialog modified.
  SetDate(TClock::Now());
  CloseWith(TModalResult::mrOk);
}

// ---- confirm ship date and price ----

TfrmZAVSupplierOrderArticleConfirmShipDate::TfrmZAVSupplierOrderArticleConfirmShipDate(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TfrmZAVSupplierOrderArticleDateDialog(APlugin, AParent, "IDS_CONFIRM", "IDS_CONFIRMLBL") {
  // Both price editors go into rows 1 and following of the base grid.
  edtBuyPriceIncl = PriceEdit(this, "edtBuyPriceIncl");
  edtBuyPriceExkl = PriceEdit(this, "edtBuyPriceExkl");
  edtVatRateID = new QComboBox(this);
  edtVatRateID->setObjectName("edtVatRateID");
  edtCurrency = new QComboBox(this);
  edtCurrency->setObjectName("edtCurrency");
  // The currency is only shown; it changes only through SetCurrencyID.
  edtCurrency->setEnabled(false);
  // Both lookups get the blank id-0 entry, so "no rate" and "unknown currency" fall back to index
  // 0.
  FillLookup(*edtVatRateID, VatRatesSchema, "code", "descr", true);
  FillLookup(*edtCurrency, CurrenciesSchema, "code", "name", true);
  FLblIncl = new QLabel(this);
  FLblExcl = new QLabel(this);
  FLblVat = new QLabel(this);
  FLblCurrency = new QLabel(this);
  // Row 0 already holds the date label and editor from the base constructor.
  int Row = 1;
  for (auto [Label, Editor] : std::initializer_list<std::pair<QLabel*, QWidget*>>{
           {FLblExcl, edtBuyPriceExkl}, {FLblIncl, edtBuyPriceIncl}, {FLblVat, edtVatRateID}, {FLblCurrency, edtCurrency}}) {
    Label->setBuddy(Editor);
    FEditors->addWidget(Label, Row, 0);
    FEditors->addWidget(Editor, Row++, 1);
  }
  // Each price's change handler recomputes the other price; see FPriceUpdateCount below.
  connect(edtBuyPriceIncl, &QDoubleSpinBox::valueChanged, this, [this] { edtBuyPriceInclPropertiesEditValueChanged(); });
  connect(edtBuyPriceExkl, &QDoubleSpinBox::valueChanged, this, [this] { edtBuyPriceExklPropertiesEditValueChanged(); });
  connect(edtVatRateID, &QComboBox::currentIndexChanged, this, [this] { SetModified(true); });
  // Defaults the position currency to the local currency when the currencies area is present;
  // otherwise FCurrencyID stays -1.
  if (auto* C = TCurrenciesPlugin::GetPlugin()) SetCurrencyID(C->GetLocalCurrencyDBID());
  resize(460, 330);
  // Needed because the base constructor's call could only run the base SetLanguage, so the four
  // price labels were still empty.
  SetLanguage(TZAVLang::CurrentLanguage());
}

void TfrmZAVSupplierOrderArticleConfirmShipDate::SetLanguage(int ALanguage) {
  TfrmZAVSupplierOrderArticleDateDialog::SetLanguage(ALanguage);
  FLblIncl->setText(Q(siLang.GetText("IDS_INCL")));
  FLblExcl->setText(Q(siLang.GetText("IDS_EXCL")));
  FLblVat->setText(Q(siLang.GetText("IDS_VAT")));
  FLblCurrency->setText(Q(siLang.GetText("IDS_CURRENCY")));
}

double TfrmZAVSupplierOrderArticleConfirmShipDate::GetBuyPriceIncl() const { return edtBuyPriceIncl->value(); }
double TfrmZAVSupplierOrderArticleConfirmShipDate::GetBuyPriceExcl() const { return edtBuyPriceExkl->value(); }

// Values set from code are shown as they are: the other price keeps what it was given.
void TfrmZAVSupplierOrderArticleConfirmShipDate::SetBuyPriceIncl(double AValue) {
  // With signals blocked, the including-price handler does not run, so the excluding price is not
  // recomputed.
  QSignalBlocker B(edtBuyPriceIncl);
  edtBuyPriceIncl->setValue(AValue);
}

void TfrmZAVSupplierOrderArticleConfirmShipDate::SetBuyPriceExcl(double AValue) {
  QSignalBlocker B(edtBuyPriceExkl);
  edtBuyPriceExkl->setValue(AValue);
}

DBID TfrmZAVSupplierOrderArticleConfirmShipDate::GetVatRateID() const {
  // The blank entry's 0, or any non-positive data, reads as 0.
  const DBID Id = edtVatRateID->currentData().toLongLong();
  return Id > 0 ? Id : 0;
}

void TfrmZAVSupplierOrderArticleConfirmShipDate::SetVatRateID(DBID AValue) {
  QSignalBlocker B(edtVatRateID);
  // Non-positive ids are looked up as 0, which hits the blank entry.
  const int I = edtVatRateID->findData(QVariant::fromValue<qlonglong>(AValue > 0 ? AValue : 0));
  // An id missing from the list also selects the blank entry.
  edtVatRateID->setCurrentIndex(I < 0 ? 0 : I);
}

DBID TfrmZAVSupplierOrderArticleConfirmShipDate::GetSelectedVatRateID() const {
  // For example, with no rate chosen and accounting available, the accounting area's default rate
  // id is used. Without accounting the result is -1.
  if (const DBID Id = GetVatRateID(); Id > 0) return Id;
  auto* F = TFibuPlugin::GetPlugin();
  return F && F->IsAvailable(false) ? F->GetFibu()->GetDefaultVatRateID() : -1;
}

double TfrmZAVSupplierOrderArticleConfirmShipDate::SelectedVATRate() const {
  const DBID Id = GetSelectedVatRateID();
  auto* F = TFibuPlugin::GetPlugin();
  // A missing rate id or unavailable accounting gives 0.0, which makes the price handlers copy the
  // price unchanged.
  return Id > 0 && F && F->IsAvailable(false) ? F->GetFibu()->GetVatRatePercent(Id) : 0.0;
}

void TfrmZAVSupplierOrderArticleConfirmShipDate::SetCurrencyID(DBID AValue) {
  FCurrencyID = AValue;
  // Not signal-blocked, but the currency box has no change handler, so nothing else reacts.
  const int I = edtCurrency->findData(QVariant::fromValue<qlonglong>(AValue));
  // An unknown id selects the blank item (data 0), and GetSelectedCurrencyID then falls back to
  // FCurrencyID.
  edtCurrency->setCurrentIndex(I < 0 ? 0 : I);
}

DBID TfrmZAVSupplierOrderArticleConfirmShipDate::GetSelectedCurrencyID() const {
  const DBID Id = edtCurrency->currentData().toLongLong();
  // With the box disabled, this is normally FCurrencyID itself or the blank-entry fallback to it.
  return Id > 0 ? Id : FCurrencyID;
}

double TfrmZAVSupplierOrderArticleConfirmShipDate::Round(double AValue) const {
  auto* C = TCurrenciesPlugin::GetPlugin();
  // Rounds by the rules of the position currency FCurrencyID; with no currencies area the value is
  // returned unrounded.
  return C ? C->RoundCurrency(AValue, FCurrencyID, false, true) : AValue;
}

double TfrmZAVSupplierOrderArticleConfirmShipDate::Convert(double AValue) const {
  auto* C = TCurrenciesPlugin::GetPlugin();
  std::string Error = "the currency area is not available";
  if (C) {
    double V = AValue;
    // Converts in place from the shown currency to the position's currency; on failure Error holds
    // the reason used in the message.
    if (C->ConvertCurrency(C->GetRealCurrencyDBID(GetSelectedCurrencyID()), C->GetRealCurrencyDBID(FCurrencyID), V, Error)) return V;
  }
  // A price left in a currency it is not in would be stored wrong: refused instead.
  throw EZAVException(siLang.Format("IDS_NOCONVERT", {Error}));
}

double TfrmZAVSupplierOrderArticleConfirmShipDate::GetBuyPriceInclInCurrency() const { return Convert(GetBuyPriceIncl()); }
double TfrmZAVSupplierOrderArticleConfirmShipDate::GetBuyPriceExclInCurrency() const { return Convert(GetBuyPriceExcl()); }

void TfrmZAVSupplierOrderArticleConfirmShipDate::edtBuyPriceExklPropertiesEditValueChanged() {
  SetModified(true);
  // A change made by the other handler's setValue lands here with the count above 0 and returns at
  // once. It still marks the dialog modified, but it does not recompute back, so the two editors
  // cannot loop.
  if (FPriceUpdateCount > 0) return;
  ++FPriceUpdateCount;
  const double R = SelectedVATRate(), Excl = GetBuyPriceExcl();
  // For example, an excluding price of 100 at rate 20 gives 100 + 100/100·20 = 120, rounded in the
  // position currency. At rate 0 the value is copied.
  edtBuyPriceIncl->setValue(R > 0 ? Round(Excl + Excl / 100.0 * R) : Excl);
  --FPriceUpdateCount;
}

void TfrmZAVSupplierOrderArticleConfirmShipDate::edtBuyPriceInclPropertiesEditValueChanged() {
  SetModified(true);
  if (FPriceUpdateCount > 0) return;
  ++FPriceUpdateCount;
  const double R = SelectedVATRate(), Incl = GetBuyPriceIncl();
  // Reverse of the above: an including price of 120 at rate 20 gives 120 − 120/120·20 = 100,
  // rounded.
  edtBuyPriceExkl->setValue(R > 0 ? Round(Incl - Incl / (R + 100.0) * R) : Incl);
  --FPriceUpdateCount;
}

// ---- order date and delivery ----

TfrmZAVSupplierOrderArticleSetOrderDate::TfrmZAVSupplierOrderArticleSetOrderDate(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TfrmZAVSupplierOrderArticleDateDialog(APlugin, AParent, "IDS_ORDERDATE", "IDS_ORDERDATELBL") {}

TfrmZAVSupplierOrderArticleDeliveryProcessing::TfrmZAVSupplierOrderArticleDeliveryProcessing(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TfrmZAVSupplierOrderArticleDateDialog(APlugin, AParent, "IDS_DELIVERY", "IDS_DELIVERYLBL") {}

ZAV_REGISTER_FORM_CLASS(TfrmZAVSupplierOrderArticleConfirmShipDate)
ZAV_REGISTER_FORM_CLASS(TfrmZAVSupplierOrderArticleSetOrderDate)
ZAV_REGISTER_FORM_CLASS(TfrmZAVSupplierOrderArticleDeliveryProcessing)

} // namespace Zavora
