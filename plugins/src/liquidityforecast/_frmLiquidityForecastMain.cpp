/*
 * Shows the forecast rows of one record set, qxrsLiqForecast, in two tabs: an embedded pivot form
 * and a grid, both bound to that same record set. A date bar in the form's ribbon row filters the
 * rows by value date through the record set's custom filter, and each change of either date
 * reloads the rows and tells the pivot form. While the pivot tab is current, the pivot form's own
 * ribbon is moved into the form's ribbon row. It is moved back when that tab is left or the form
 * closes. The grid's report button opens a menu of templates that prints the filtered rows, and
 * row edits go to the data module's field-change rule.
 */
#include "_frmLiquidityForecastMain.h"

#include "_dmLiquidityForecastMain.h"
#include "common/_PluginModuleRegistration.h"
#include "core/base/DateTime.h"
#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "gui/QXGrid.h"
#include "gui/QXPopupMenu.h"
#include "gui/ReportDocument.h"
#include "reporting/ReportingPlugin.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace Zavora {

namespace {
// Template number and query name together pick qxrsLiqForecast as the rows of a report. The number
// matches the templates the data module registers.
constexpr int ReportTemplateNumber = 8400;
constexpr const char* ReportQueryName = "LiqFC";
// This is the right the data module registers for editing global pivot presets.
constexpr int GlobalPresetRight = 100;

// The date edits' lowest date stands for "no date".
const QDate NoDate(1900, 1, 1);

// Keys that are field names double as pivot captions through FieldCaption. Year and Month caption
// the date fields of the default layout.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Caption", {"Liquiditäts Forecast", "Liquidity Forecast", "Prévision de liquidité", "Previsione di liquidità"}},
    {"IDS_TabPivot", {"Forecast-Pivot", "Forecast pivot", "Pivot de prévision", "Pivot della previsione"}},
    {"IDS_TabData", {"Forecastdaten", "Forecast data", "Données de prévision", "Dati della previsione"}},
    {"IDS_TabStart", {"Start", "Home", "Accueil", "Home"}},
    {"IDS_BarData", {"Daten", "Data", "Données", "Dati"}},
    {"IDS_From", {"Von", "From", "Du", "Da"}},
    {"IDS_To", {"Bis", "To", "Au", "A"}},
    {"IDS_ClearDate", {"Datum leeren", "Clear date", "Effacer la date", "Cancella data"}},
    {"IDS_Report", {"Liquiditätsdaten", "Liquidity data", "Données de liquidité", "Dati di liquidità"}},
    {"IDS_ReportFailed", {"Der Bericht konnte nicht erstellt werden: %s", "The report could not be made: %s",
                          "Le rapport n'a pas pu être créé : %s", "Il rapporto non ha potuto essere creato: %s"}},
    // Field captions of the forecast rows.
    {"liqforecasttypeid", {"Liquiditätsart", "Forecast type", "Type de prévision", "Tipo di previsione"}},
    {"valdate", {"Valuta", "Value date", "Date de valeur", "Data valuta"}},
    {"amount", {"Betrag", "Amount", "Montant", "Importo"}},
    {"amount_lc", {"Betrag (Landeswährung)", "Amount (local currency)", "Montant (devise locale)", "Importo (valuta locale)"}},
    {"currencyid", {"Währung", "Currency", "Devise", "Valuta"}},
    {"liqforecaststateid", {"Status", "State", "Statut", "Stato"}},
    {"liqforecastcalctypeid", {"Berechnung", "Calculation", "Calcul", "Calcolo"}},
    {"billid", {"Rechnung", "Bill", "Facture", "Fattura"}},
    {"salesid", {"Auftrag", "Sales order", "Commande", "Ordine"}},
    {"salespositionid", {"Auftragsposition", "Order position", "Poste de commande", "Posizione d'ordine"}},
    {"creadate", {"Erstellt", "Created", "Créé", "Creato"}},
    {"Year", {"Jahr", "Year", "Année", "Anno"}},
    {"Month", {"Monat", "Month", "Mois", "Mese"}},
};

// For example, a cleared edit holds 1900-01-01, which is not after NoDate, so it answers EmptyDate
// and the filter skips that bound.
double FromQDate(const QDate& ADate) {
  if (!ADate.isValid() || ADate <= NoDate) return TfrmLiquidityForecastMain::EmptyDate;
  return EncodeDate(ADate.year(), ADate.month(), ADate.day());
}

// In the other direction, EmptyDate, anything below it, or a date that IsEmptyDate treats as empty
// becomes NoDate, which the edit shows blank.
QDate ToQDate(double ADate) {
  if (ADate <= TfrmLiquidityForecastMain::EmptyDate || IsEmptyDate(ADate)) return NoDate;
  int Y, M, D;
  DecodeDate(ADate, Y, M, D);
  return QDate(Y, M, D);
}

QDateEdit* DateEdit(const char* AName, QWidget* AParent) {
  auto* E = new QDateEdit(AParent);
  E->setObjectName(AName);
  E->setCalendarPopup(true);
  E->setMinimumDate(NoDate);
  // A date at the minimum shows as this blank text, so NoDate appears empty in the edit.
  E->setSpecialValueText(" ");
  E->setDisplayFormat("dd.MM.yyyy");
  E->setMinimumWidth(110);
  return E;
}
} // namespace

TfrmLiquidityForecastMain::TfrmLiquidityForecastMain(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TPluginForm(APlugin, AParent), siLang(Texts), cxQXPageControlMain(new QTabWidget(this)), tbsPivot(new QWidget), cxTabSheet1(new QWidget),
      gvLiquidityForecastTable(new TQXGridView(cxTabSheet1)), ExecuteReportingPopUpMenuLiqFC(new TQXPopupMenu(this)),
      FPivotChartForm(nullptr), FRibbon(new QWidget(this)) {
  setObjectName("TfrmLiquidityForecastMain");
  // The ribbon row: the form's bar "Daten", then the pivot form's ribbon while it is merged.
  FRibbon->setObjectName("dxRibbonStart");
  // DataBar goes in at index 0 with the stretch after it. ApplyRibbonRule inserts the pivot ribbon
  // at index 1, between the two.
  FRibbonRow = new QHBoxLayout(FRibbon);
  FRibbonRow->setContentsMargins(2, 2, 2, 2);
  auto* DataBar = new QGroupBox(FRibbon);
  DataBar->setObjectName("barData");
  auto* DataRow = new QHBoxLayout(DataBar);
  DataRow->setContentsMargins(4, 2, 4, 2);
  FFromLabel = new QLabel(DataBar);
  edtFromDate = DateEdit("edtFromDate", DataBar);
  FClearFrom = new QToolButton(DataBar);
  FToLabel = new QLabel(DataBar);
  edtToDate = DateEdit("edtToDate", DataBar);
  FClearTo = new QToolButton(DataBar);
  for (auto* B : {FClearFrom, FClearTo}) B->setText(QString::fromUtf8("\u2715"));
  for (QWidget* W : std::initializer_list<QWidget*>{FFromLabel, edtFromDate, FClearFrom, FToLabel, edtToDate, FClearTo}) DataRow->addWidget(W);
  FDataBarLabel = nullptr;
  FRibbonRow->addWidget(DataBar);
  FRibbonRow->addStretch();

  cxQXPageControlMain->setObjectName("cxQXPageControlMain");
  tbsPivot->setObjectName("tbsPivot");
  cxTabSheet1->setObjectName("cxTabSheet1");
  // Tab 0 is the pivot and tab 1 the grid; Retranslate sets their texts by these indices.
  cxQXPageControlMain->addTab(tbsPivot, QString());
  cxQXPageControlMain->addTab(cxTabSheet1, QString());
  auto* Main = new QVBoxLayout(this);
  Main->setContentsMargins(0, 0, 0, 0);
  Main->addWidget(FRibbon);
  Main->addWidget(cxQXPageControlMain, 1);

  // The pivot form without border, filling its tab, its own ribbon and status bar hidden.
  FPivotChartForm = new TPivotChartForm(tbsPivot);
  FPivotChartForm->SetMainInterface(&GetMainInterface());
  auto* PivotLayout = new QVBoxLayout(tbsPivot);
  PivotLayout->setContentsMargins(0, 0, 0, 0);
  PivotLayout->addWidget(FPivotChartForm);
  FPivotChartForm->GetRibbon().hide();
  FPivotChartForm->GetStatusBar().hide();
  // The form's own tabs lead to the list; the pivot form's page tabs stay hidden.
  FPivotChartForm->SetPageTabsVisible(false);
  FPivotChartForm->SetPivotStoreSchemaName("liqforecast_pivotstore");
  // Pivot field captions go through FieldCaption, so they follow the form's language.
  FPivotChartForm->OnFieldCaption = [this](const std::string& AField, const std::string& ACaption) { return FieldCaption(AField, ACaption); };

  qxrsLiqForecast.SetSchemaName("liqforecast_liqforecast");
  qxrsLiqForecast.SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll));
  // The custom filter adds the date bounds on each load, and field changes go to the data module's
  // rule.
  qxrsLiqForecast.OnCustomFilter = [this](TQXCustomRecordSet* S) { qxrsLiqForecastCustomFilter(S); };
  qxrsLiqForecast.OnFieldChanged = [this](TQXCustomRecordSet* S, int R, int F) { qxrsLiqForecastFieldChanged(S, R, F); };

  auto* DataLayout = new QVBoxLayout(cxTabSheet1);
  DataLayout->setContentsMargins(0, 0, 0, 0);
  DataLayout->addWidget(gvLiquidityForecastTable);
  gvLiquidityForecastTable->setObjectName("gvLiquidityForecastTable");
  gvLiquidityForecastTable->SetMessageService(&GetMainInterface().GetMessageService());
  // Retranslate finds this button again with FindUserButton(0).
  gvLiquidityForecastTable->AddUserButton({siLang.GetText("IDS_Report"), 0, 1000, [this](std::int64_t) {
                                             ExecuteReportingPopUpMenuLiqFC->PopupAtCursor(gvLiquidityForecastTable);
                                           }});
  ExecuteReportingPopUpMenuLiqFC->setObjectName("ExecuteReportingPopUpMenuLiqFC");
  // The menu is rebuilt on each invalidation and stays empty without the module or its reporting.
  // Only templates with identifier "0" give an item, whose tag is the template number that
  // PrintReport receives.
  ExecuteReportingPopUpMenuLiqFC->OnInvalidate = [this](TQXPopupMenu* M) {
    M->clear();
    auto* DM = dmLiquidityForecastMain();
    if (!DM || !DM->ReportingPlugin) return;
    for (const auto& T : DM->ReportingPlugin->GetTemplates())
      if (T->Identifier == "0") M->AddItem(siLang.GetText("IDS_Report"), "", T->Number, [this](QAction* A) { PrintReport(TQXPopupMenu::GetTag(A)); });
  };

  // "Von" today, "Bis" empty.
  SetFromDate(TClock::Today());
  SetToDate(EmptyDate);
  // Both edits lead to the same reload. The initial dates above are set before these connections
  // exist, so they trigger no reload.
  connect(edtFromDate, &QDateEdit::dateChanged, this, [this] { edtFromDateChange(); });
  connect(edtToDate, &QDateEdit::dateChanged, this, [this] { edtFromDateChange(); });
  connect(FClearFrom, &QToolButton::clicked, this, [this] { SetFromDate(EmptyDate); });
  connect(FClearTo, &QToolButton::clicked, this, [this] { SetToDate(EmptyDate); });
  connect(cxQXPageControlMain, &QTabWidget::currentChanged, this, [this] { cxQXPageControlMainChange(); });

  Retranslate();
  InitializeUIState();
  // On its own (not in a tab of the main window) the form opens large enough for pivot and chart.
  resize(sizeHint());
}

TfrmLiquidityForecastMain::~TfrmLiquidityForecastMain() {
  // The views go before the record set they show.
  gvLiquidityForecastTable->SetRecordSet(nullptr);
  // The pivot form (a child) lets go of the record set's rows as it goes, before the record set.
  delete FPivotChartForm;
}

void TfrmLiquidityForecastMain::InitializeUIState() {
  // The pivot form is told whether the user may edit global presets.
  FPivotChartForm->FHasGlobalPreSetEditRight = HasRight(GlobalPresetRight, true);
  FPivotChartForm->FPreSetGlobalImageIndex = 202;
  FPivotChartForm->InitEdits();
  // Opening already runs the custom filter, so the first load starts at today.
  qxrsLiqForecast.Open();
  gvLiquidityForecastTable->SetRecordSet(&qxrsLiqForecast);
  gvLiquidityForecastTable->GetModel().SetColumns(
      {"valdate", "liqforecasttypeid", "amount", "currencyid", "liqforecaststateid", "liqforecastcalctypeid", "billid", "salesid"});
  FPivotChartForm->SetRecordSet(&qxrsLiqForecast);
  // Without a stored layout: forecast types by month, the amounts summed.
  auto& Grid = FPivotChartForm->GetPivotGrid();
  // Only a layout with an empty data area gets the default; a stored layout is kept as it is.
  if (Grid.GetLayout().AreaFields(Pivot::TPivotArea::faData).empty()) {
    auto& L = Grid.GetLayout();
    // Finds the pivot field the grid created automatically for a record set field, or answers
    // empty when there is none.
    auto Auto = [&](const char* AField) -> std::string {
      for (const auto& F : L.Fields)
        if (F.CreatedAutomatically && F.FieldName == AField) return F.Name;
      return {};
    };
    const auto Type = Auto("liqforecasttypeid"), Date = Auto("valdate"), Amount = Auto("amount");
    // If any of the three fields is missing, the layout stays as it is, but the grid still
    // refreshes.
    if (!Type.empty() && !Date.empty() && !Amount.empty()) {
      L.MoveField(Type, Pivot::TPivotArea::faRow, 0);
      L.MoveField(Date, Pivot::TPivotArea::faColumn, 0);
      // valdate is grouped by year in column 0 and its duplicate by month in column 1. A row dated
      // 15 March therefore lands under its year and under March, summed per forecast type.
      L.Find(Date)->GroupInterval = Pivot::TPivotGroupInterval::giDateYear;
      L.Find(Date)->Caption = siLang.GetText("Year");
      const auto Month = L.DuplicateField(Date);
      L.MoveField(Month, Pivot::TPivotArea::faColumn, 1);
      L.Find(Month)->GroupInterval = Pivot::TPivotGroupInterval::giDateMonth;
      L.Find(Month)->Caption = siLang.GetText("Month");
      L.MoveField(Amount, Pivot::TPivotArea::faData, 0);
    }
    Grid.Refresh();
  }
  // From here on, date changes reload the rows and tab changes move the ribbon.
  FSetUp = true;
}

void TfrmLiquidityForecastMain::AfterShow() {
  TPluginForm::AfterShow();
  // The pivot tab may already be current when the form is shown, so the ribbon rule also runs
  // here.
  ApplyRibbonRule();
  // The first show skips this check because InitializeUIState has just loaded the rows. Later
  // shows tell the pivot form only when CheckForRefresh finds a change.
  if (FShownBefore && qxrsLiqForecast.CheckForRefresh()) FPivotChartForm->RecordSetChanged();
  FShownBefore = true;
}

void TfrmLiquidityForecastMain::BeforeUnInit() {
  // Closing takes a merged ribbon out as well.
  if (FPivotRibbonMerged) {
    // The ribbon goes back under the pivot form as its parent, as it does when the pivot tab is
    // left.
    FRibbonRow->removeWidget(&FPivotChartForm->GetRibbon());
    FPivotChartForm->GetRibbon().setParent(FPivotChartForm);
    FPivotChartForm->GetRibbon().hide();
    FPivotRibbonMerged = false;
  }
  TPluginForm::BeforeUnInit();
}

void TfrmLiquidityForecastMain::ApplyRibbonRule() {
  QWidget& Ribbon = FPivotChartForm->GetRibbon();
  const bool OnPivot = cxQXPageControlMain->currentWidget() == tbsPivot;
  if (OnPivot && !FPivotRibbonMerged) {
    // Index 1 places the ribbon after the data bar and before the stretch; FRibbonMerges counts
    // each merge.
    FRibbonRow->insertWidget(1, &Ribbon);
    Ribbon.show();
    FPivotRibbonMerged = true;
    ++FRibbonMerges;
  } else if (!OnPivot && FPivotRibbonMerged) {
    FRibbonRow->removeWidget(&Ribbon);
    // The pivot form becomes the ribbon's parent again.
    Ribbon.setParent(FPivotChartForm);
    Ribbon.hide();
    FPivotRibbonMerged = false;
  }
}

void TfrmLiquidityForecastMain::cxQXPageControlMainChange() {
  // Tab changes before setup or before the first show are ignored; AfterShow applies the rule
  // instead.
  if (FSetUp && GetAfterShowDone()) ApplyRibbonRule();
}

void TfrmLiquidityForecastMain::qxrsLiqForecastCustomFilter(TQXCustomRecordSet* ASender) {
  const double From = GetFromDate(), To = GetToDate();
  // Each bound is added only when it is set, and From counts from its own value inclusively.
  if (From != EmptyDate) ASender->GetActiveSchema().GetFilters().AddFilter("valdate", TVariant(From), TFilterType::ftGreaterEqual);
  // To is widened to the end of its day, so rows on the To date itself stay in: with To on 31
  // March, a row valued at noon that day is kept.
  if (To != EmptyDate) ASender->GetActiveSchema().GetFilters().AddFilter("valdate", TVariant(EndOfTheDay(To)), TFilterType::ftLessEqual);
}

void TfrmLiquidityForecastMain::qxrsLiqForecastFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex) {
  // Without the data module, the edit stays as typed.
  if (auto* DM = dmLiquidityForecastMain()) DM->DoOnLiqForecastFieldChanged(ASender, ARecNo, AFieldIndex);
}

void TfrmLiquidityForecastMain::edtFromDateChange() {
  // Date changes during construction are ignored.
  if (!FSetUp) return;
  qxrsLiqForecast.Refresh();
  // The pivot form rebuilds from the reloaded rows.
  FPivotChartForm->RecordSetChanged();
}

double TfrmLiquidityForecastMain::GetFromDate() const { return FromQDate(edtFromDate->date()); }
double TfrmLiquidityForecastMain::GetToDate() const { return FromQDate(edtToDate->date()); }
void TfrmLiquidityForecastMain::SetFromDate(double ADate) { edtFromDate->setDate(ToQDate(ADate)); }
void TfrmLiquidityForecastMain::SetToDate(double ADate) { edtToDate->setDate(ToQDate(ADate)); }

TQXCustomRecordSet* TfrmLiquidityForecastMain::ExecuteReportingPopUpMenuLiqFCCustomRecordSet(int ATemplateNumber, const std::string& AQueryName) {
  // Only template 8400 with query LiqFC gets the form's rows; any other pair answers null.
  return ATemplateNumber == ReportTemplateNumber && AQueryName == ReportQueryName ? &qxrsLiqForecast : nullptr;
}

void TfrmLiquidityForecastMain::PrintReport(std::int64_t ATag) {
  auto* Reporting = TReportingPlugin::GetPlugin();
  // The tag is the template number stored on the menu item.
  auto* Rows = ExecuteReportingPopUpMenuLiqFCCustomRecordSet(static_cast<int>(ATag), ReportQueryName);
  // Nothing happens without a reporting area or for an unknown template.
  if (!Reporting || !Rows) return;
  try {
    // The rows as filtered on screen.
    ShowReportDocument(siLang.GetText("IDS_Report"), Reporting->PrintRecordSet(qxrsLiqForecast, siLang.GetText("IDS_Report")));
  } catch (const std::exception& E) {
    GetMainInterface().GetMessageService().MessageDlg(siLang.GetText("IDS_Caption"), siLang.Format("IDS_ReportFailed", {E.what()}),
                                                       TMsgDlgType::mtError, mbOK, TModalResult::mrOk);
  }
}

std::string TfrmLiquidityForecastMain::FieldCaption(const std::string& AFieldName, const std::string& ACaption) const {
  // Year and month of the default layout keep their own captions.
  for (const char* Own : {"Year", "Month"})
    for (int L = 0; L < ZAVLanguageCount; ++L)
      if (ACaption == siLang.GetText(Own, L)) return siLang.GetText(Own);
  // Other fields take the form's text when it has one, for example valdate gives "Value date" in
  // English; otherwise ACaption is kept.
  return siLang.HasText(AFieldName) ? siLang.GetText(AFieldName) : ACaption;
}

void TfrmLiquidityForecastMain::Retranslate() {
  setWindowTitle(QString::fromStdString(siLang.GetText("IDS_Caption")));
  cxQXPageControlMain->setTabText(0, QString::fromStdString(siLang.GetText("IDS_TabPivot")));
  cxQXPageControlMain->setTabText(1, QString::fromStdString(siLang.GetText("IDS_TabData")));
  // The bar is found by the object name "barData" set in the constructor.
  static_cast<QGroupBox*>(FRibbon->findChild<QGroupBox*>("barData"))->setTitle(QString::fromStdString(siLang.GetText("IDS_BarData")));
  FFromLabel->setText(QString::fromStdString(siLang.GetText("IDS_From")));
  FToLabel->setText(QString::fromStdString(siLang.GetText("IDS_To")));
  for (auto* B : {FClearFrom, FClearTo}) B->setToolTip(QString::fromStdString(siLang.GetText("IDS_ClearDate")));
  if (auto* B = gvLiquidityForecastTable->FindUserButton(0)) B->setText(QString::fromStdString(siLang.GetText("IDS_Report")));
}

void TfrmLiquidityForecastMain::SetLanguage(int ALanguage) {
  // The base switches the language first; then the form's own texts and the pivot form's texts are
  // redone.
  TPluginForm::SetLanguage(ALanguage);
  Retranslate();
  FPivotChartForm->Retranslate();
}

ZAV_REGISTER_FORM_CLASS(TfrmLiquidityForecastMain)

} // namespace Zavora
