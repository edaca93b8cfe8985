/*
 * An address detail tab that shows an employee's time records, overtime bookings, holidays taken,
 * holiday entitlements and contracts in five grids under one period filter. SetAddressID points
 * each record set's first filter, and the schema variable of the four address-bound sets, at the
 * address. RefreshPages then opens or refreshes them while the tab is visible, and a two-second
 * timer polls for changes made elsewhere. Edits are stored page by page through ScheduleSave and
 * SavePage, which checks the changed rows, then saves or cancels all of them; FSaving keeps saves
 * from nesting. After loads and saves, UpdateTotals recomputes the hours, balance, holiday
 * figures, contract gaps and the balance chart.
 */
#include "_frmZAVTimeRecordingWorkTime.h"

#include "_WorkTimeChart.h"
#include "_dmZAVTimeRecordingMain.h"
#include "_frmZAVTimeRecordingRecordBooking.h"
#include "areas/addresses/AddressesPlugin.h"
#include "areas/reporting/ReportingPlugin.h"
#include "core/base/Lists.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/ClientPluginGUI.h"
#include "gui/FilterBar.h"
#include "gui/GridColumns.h"
#include "gui/QXGrid.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Together with the user id this keys the filter bar's stored state; ReportSource is the template
// source handed to PrintTemplate.
constexpr const char* FilterIdentity = "{6C2E4F91-0B7D-4A38-9E15-D3A8B26F7C40}";
constexpr const char* ReportSource = "{79B35187-6C1A-4145-BA63-98CEF8802CA3}";
// Tags identify the grids' user buttons; SetLanguage finds each button by its tag to set its text.
enum : std::int64_t { TagNew = 1, TagDelete = 2, TagSave = 3, TagReport = 4, TagRecalculate = 5 };

// Entries with %s are filled by siLang.Format with its arguments in order.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Caption", {"Arbeitszeit", "Work time", "Temps de travail", "Orario di lavoro"}},
    {"IDS_Search", {"Suchen", "Search", "Rechercher", "Cerca"}},
    {"IDS_Period", {"Periode", "Period", "Période", "Periodo"}},
    {"IDS_PgTimeRecords", {"Zeiterfassung", "Time records", "Saisie des temps", "Rilevazione tempi"}},
    {"IDS_PgOverTime", {"Überzeit", "Overtime", "Heures supplémentaires", "Straordinari"}},
    {"IDS_PgHolidayBookings", {"Ferienbezug", "Holidays taken", "Congés pris", "Ferie godute"}},
    {"IDS_PgHolidayEntitlement", {"Ferienanspruch", "Holiday entitlement", "Droit aux congés", "Diritto alle ferie"}},
    {"IDS_PgTargetWorkTime", {"Vertrag", "Contract", "Contrat", "Contratto"}},
    {"IDS_New", {"Neu", "New", "Nouveau", "Nuovo"}},
    {"IDS_Delete", {"Löschen", "Delete", "Supprimer", "Elimina"}},
    {"IDS_Save", {"Speichern", "Save", "Enregistrer", "Salva"}},
    {"IDS_Report", {"Protokoll", "Report", "Rapport", "Rapporto"}},
    {"IDS_Recalculate", {"Neu berechnen", "Recalculate", "Recalculer", "Ricalcola"}},
    {"IDS_ReportTitle", {"Mitarbeiter", "Employee", "Collaborateur", "Collaboratore"}},
    {"IDS_TotWorked", {"Arbeitszeit", "Hours worked", "Heures travaillées", "Ore lavorate"}},
    {"IDS_TotCredited", {"Angerechnet", "Hours credited", "Heures comptées", "Ore computate"}},
    {"IDS_TotTarget", {"Sollzeit", "Target hours", "Heures prévues", "Ore previste"}},
    {"IDS_TotOverTime", {"Überzeit im Zeitraum", "Overtime in the period", "Heures supplémentaires de la période", "Straordinari del periodo"}},
    {"IDS_TotPayouts", {"davon Auszahlungen", "of which payouts", "dont paiements", "di cui pagamenti"}},
    {"IDS_TotBefore", {"Saldo Beginn", "Balance at the start", "Solde au début", "Saldo all'inizio"}},
    {"IDS_TotEnd", {"Saldo Ende", "Balance at the end", "Solde à la fin", "Saldo alla fine"}},
    {"IDS_TotHoliday", {"Ferien %s", "Holidays %s", "Congés %s", "Ferie %s"}},
    {"IDS_TotHolidayText", {"Anspruch %s Tage, bezogen %s Tage, Rest %s Tage", "entitled to %s days, %s days taken, %s days left",
                            "droit à %s jours, %s jours pris, %s jours restants", "diritto a %s giorni, %s giorni goduti, %s giorni rimanenti"}},
    {"IDS_Hours", {"%s Std.", "%s h", "%s h", "%s h"}},
    {"IDS_ChartTitle", {"Überzeitsaldo pro Tag", "Overtime balance per day", "Solde des heures supplémentaires par jour", "Saldo degli straordinari al giorno"}},
    {"IDS_ChartHours", {"Stunden", "Hours", "Heures", "Ore"}},
    {"IDS_ChartEmpty", {"keine Überzeit im Zeitraum", "no overtime in the period", "aucune heure supplémentaire dans la période", "nessuno straordinario nel periodo"}},
    {"IDS_ContractGap", {"Ohne Vertrag vom %s bis %s: an diesen Tagen gilt keine Sollzeit, alle Stunden zählen als Überzeit.",
                         "No contract from %s to %s: these days have no target hours, every hour counts as overtime.",
                         "Sans contrat du %s au %s : ces jours n'ont pas d'heures prévues, chaque heure compte comme heure supplémentaire.",
                         "Nessun contratto dal %s al %s: questi giorni non hanno ore previste, ogni ora conta come straordinario."}},
    {"IDS_NoEmployee", {"Die Adresse ist keine Mitarbeiteradresse.", "The address is not an employee's address.", "L'adresse n'est pas celle d'un collaborateur.",
                        "L'indirizzo non è quello di un collaboratore."}},
    {"IDS_AutoCalcReadOnly", {"Berechnete Überzeit wird von der Überzeitberechnung geführt und kann nicht geändert werden.",
                              "Calculated overtime is kept by the overtime calculation and cannot be changed.",
                              "Les heures supplémentaires calculées sont tenues par le calcul et ne peuvent pas être modifiées.",
                              "Gli straordinari calcolati sono gestiti dal calcolo e non possono essere modificati."}},
};
const TZAVLangTableRegistration GTexts("timerecording/WorkTime", Texts);

// Column captions per page (field names mean different things on different pages).
const std::initializer_list<TZAVLangEntry> TimeRecordColumns = {
    {"IDS_Col_realstart", {"Beginn", "Start", "Début", "Inizio"}},
    {"IDS_Col_realfinish", {"Ende", "End", "Fin", "Fine"}},
    {"IDS_Col_realduration", {"Dauer effektiv", "Actual duration", "Durée effective", "Durata effettiva"}},
    {"IDS_Col_employeduration", {"Dauer Mitarbeiter", "Employee duration", "Durée collaborateur", "Durata dipendente"}},
    {"IDS_Col_ownerid", {"Kunde", "Customer", "Client", "Cliente"}},
    {"IDS_Col_descr", {"Beschreibung", "Description", "Description", "Descrizione"}},
    {"IDS_Col_sourcearticleid", {"Artikel", "Article", "Article", "Articolo"}},
    {"IDS_Col_surchargeid", {"Zuschlag", "Surcharge", "Supplément", "Supplemento"}},
    {"IDS_Col_bookingstateid", {"Status", "State", "Statut", "Stato"}},
};
// Captions depend on the page: "realduration" reads "Actual duration" on time records, "Worked" on
// overtime and "Hours" on holidays.
const std::initializer_list<TZAVLangEntry> OverTimeColumns = {
    {"IDS_Col_bookingdate", {"Datum", "Date", "Date", "Data"}},
    {"IDS_Col_overtimeduration", {"Überzeit", "Overtime", "Heures sup.", "Straordinari"}},
    {"IDS_Col_ispayout", {"Auszahlung", "Payout", "Paiement", "Pagamento"}},
    {"IDS_Col_descr", {"Beschreibung", "Description", "Description", "Descrizione"}},
    {"IDS_Col_contracthours", {"Sollzeit", "Target hours", "Heures prévues", "Ore previste"}},
    {"IDS_Col_realduration", {"Gearbeitet", "Worked", "Travaillé", "Lavorato"}},
    {"IDS_Col_isautocalc", {"Berechnet", "Calculated", "Calculé", "Calcolato"}},
};
const std::initializer_list<TZAVLangEntry> HolidayColumns = {
    {"IDS_Col_bookingdate", {"Erster Tag", "First day", "Premier jour", "Primo giorno"}},
    {"IDS_Col_dayscount", {"Tage", "Days", "Jours", "Giorni"}},
    {"IDS_Col_bookingenddate", {"Letzter Tag", "Last day", "Dernier jour", "Ultimo giorno"}},
    {"IDS_Col_realduration", {"Stunden", "Hours", "Heures", "Ore"}},
    {"IDS_Col_bookingstateid", {"Status", "State", "Statut", "Stato"}},
    {"IDS_Col_descr", {"Beschreibung", "Description", "Description", "Descrizione"}},
};
const std::initializer_list<TZAVLangEntry> EntitlementColumns = {
    {"IDS_Col_validfrom", {"Gültig ab", "Valid from", "Valable dès", "Valido dal"}},
    {"IDS_Col_dayscount", {"Tage", "Days", "Jours", "Giorni"}},
    {"IDS_Col_dayscountunitid", {"Einheit", "Unit", "Unité", "Unità"}},
};
const std::initializer_list<TZAVLangEntry> ContractColumns = {
    {"IDS_Col_validfrom", {"Gültig ab", "Valid from", "Valable dès", "Valido dal"}},
    {"IDS_Col_validto", {"Gültig bis", "Valid to", "Valable jusqu'au", "Valido fino al"}},
    {"IDS_Col_workcontracttypeid", {"Vertragsart", "Contract type", "Type de contrat", "Tipo di contratto"}},
};
const TZAVLangTableRegistration GTimeRecordColumns("timerecording/WorkTime/TimeRecords", TimeRecordColumns);
const TZAVLangTableRegistration GOverTimeColumns("timerecording/WorkTime/OverTime", OverTimeColumns);
const TZAVLangTableRegistration GHolidayColumns("timerecording/WorkTime/Holidays", HolidayColumns);
const TZAVLangTableRegistration GEntitlementColumns("timerecording/WorkTime/Entitlement", EntitlementColumns);
const TZAVLangTableRegistration GContractColumns("timerecording/WorkTime/Contract", ContractColumns);
// One caption table per page, handed to SetColumnCaptions in BuildPages.
const TZAVLang LTimeRecordColumns(TimeRecordColumns), LOverTimeColumns(OverTimeColumns), LHolidayColumns(HolidayColumns),
    LEntitlementColumns(EntitlementColumns), LContractColumns(ContractColumns);

TdmZAVTimeRecordingMain& DM() {
  auto* D = dmZAVTimeRecordingMain();
  if (!D) throw EZAVException("the time recording data module is not loaded");
  return *D;
}

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Always dd.MM.yyyy, whatever the language; used for the contract gap message.
std::string DayText(TDateTime ADay) { return TQXGridDelegate::ToQDateTime(ADay).date().toString("dd.MM.yyyy").toStdString(); }

// Two decimals after RoundTo2, so 7.456 becomes "7.46"; adding 0.0 turns a negative zero into +0,
// so a value that rounds to zero prints "0.00", not "-0.00".
std::string Hours(double AValue) {
  char B[32];
  std::snprintf(B, sizeof B, "%.2f", RoundTo2(AValue) + 0.0);
  return B;
}

int YearOf(TDateTime ADay) {
  int Y, M, D;
  DecodeDate(ADay, Y, M, D);
  return Y;
}

// Shows any exception and does not rethrow it; timer, button and filter handlers go through here,
// so no exception reaches the Qt event loop.
void Run(const std::function<void()>& AProc) {
  try {
    AProc();
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}
} // namespace

// One function-local static shared by every instance; while it is empty, AddRow adds a plain time
// record row. When set, a true result means it booked something and the pages are refreshed.
std::function<bool(TfrmZAVTimeRecordingWorkTime&)>& TfrmZAVTimeRecordingWorkTime::DayBookingDialog() {
  static std::function<bool(TfrmZAVTimeRecordingWorkTime&)> Dialog;
  return Dialog;
}

TfrmZAVTimeRecordingWorkTime::TfrmZAVTimeRecordingWorkTime(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TCustomInplaceAddressDetailTab(APlugin, AParent), siLang(Texts), qxrsTimeRecords("timerecording_timerecords"),
      qxrsOverTimeBookings("timerecording_overtimebookings"), qxrsHolidayBookings("timerecording_holidaybookings"),
      qxrsHolidayEntitlement("timerecording_holidayentitlement"), qxrsTargetWorkTime("timerecording_targetworktime") {
  resize(1200, 720);
  // The record sets are set up before BuildPages binds the grids to them.
  SetupRecordSets();
  BuildPages();
  // The identity is set before RestoreState, so the state restored is the one stored for this
  // user.
  ZAVRecordFilterBar->SetIdentity(FilterIdentity, GetMainInterface().GetUserAccess().GetUserID());
  // A first start shows the current month.
  edtSearchFilterPeriod->SetFilterOn(true);
  // The period switch is on before the restore, so a stored state can override it, while a first
  // start keeps it on.
  ZAVRecordFilterBar->RestoreState();
  // The period dates are computed from the restored selection before any page is loaded.
  UpdateBookingFilter();
  SetLanguage(TZAVLang::CurrentLanguage());
  // The timer is only configured here; SetInplaceVisible starts and stops it.
  FPoll.setInterval(2000);
  connect(&FPoll, &QTimer::timeout, this, [this] { Run([this] { PollChanges(); }); });
  UpdateButtons();
}

TfrmZAVTimeRecordingWorkTime::~TfrmZAVTimeRecordingWorkTime() {
  // The timer stops first, so no poll runs while the grids are detached.
  FPoll.stop();
  ZAVRecordFilterBar->SetRecordSet(nullptr);
  for (int P = pgTimeRecords; P <= pgTargetWorkTime; ++P) PageGrid(static_cast<TPage>(P))->SetRecordSet(nullptr);
}

void TfrmZAVTimeRecordingWorkTime::SetupRecordSets() {
  // The time records by their employee; new ones are the employee's own, for no customer yet.
  qxrsTimeRecords.SetOrder("realstart desc");
  // -1 is a placeholder that SetAddressID replaces. New rows take their employee from this filter,
  // so it must stay the first filter of the set.
  qxrsTimeRecords.GetFilters().AddFilter("employeid", -1);
  // The data module's rules run first; the save is scheduled after them, so it includes what they
  // wrote.
  qxrsTimeRecords.OnFieldChanged = [this](TQXCustomRecordSet* S, int R, int F) {
    DM().DoTimeRecordsFieldChanged(S, R, F);
    ScheduleSave(pgTimeRecords);
  };
  qxrsTimeRecords.OnGetAllowMultiEditField = [](TQXCustomRecordSet* S, int F, bool& AAllow) {
    DM().DoTimeRecordsGetAllowMultiEditField(S, S->GetActiveRecNo(), F, AAllow);
  };
  qxrsTimeRecords.OnDefaultValuesLoaded = [this](TQXCustomRecordSet* S, int R) {
    // Defaults alone make no record worth storing: the row is stored with the user's first edit.
    S->BeginEventUpdate();
    struct TEnd {
      TQXCustomRecordSet* S;
      ~TEnd() { S->EndEventUpdate(); }
    } End{S};
    auto& D = DM();
    const auto& F = S->GetFilters().GetItems(0);
    // The new row takes the field and value of the first filter: with employeid filtered to 42, it
    // is booked for employee 42.
    S->ValueByName(R, F.GetFieldName()).SetRealValue(F.GetValue().AsInteger());
    S->ValueByName(R, "ownerid").SetRealValue(-1);
    S->ValueByName(R, "realstart").SetAsFloat(TClock::Today());
    S->ValueByName(R, "start").SetAsFloat(TClock::Today());
    S->ValueByName(R, "timerecordtypeid").SetRealValue(D.GetDefaultBookingTypeNewDBID());
    S->ValueByName(R, "bookingstateid").SetRealValue(D.GetDefaultBookingStateNewDBID());
  };

  for (auto* RS : {&qxrsOverTimeBookings, &qxrsHolidayBookings, &qxrsHolidayEntitlement, &qxrsTargetWorkTime}) {
    // Both the filter and the schema variable start at -1; SetAddressID sets both to the address.
    RS->GetFilters().AddFilter("addressid", -1);
    RS->SetSchemaVariable("addressid", TVariant(static_cast<long long>(-1)));
  }
  qxrsOverTimeBookings.SetOrder("bookingdate desc");
  qxrsHolidayBookings.SetOrder("bookingdate");
  qxrsHolidayEntitlement.SetOrder("validfrom desc");
  qxrsTargetWorkTime.SetOrder("validfrom desc");

  // Bounds are added to the active schema only when set, so a period switched off leaves this page
  // unbounded on that side.
  qxrsOverTimeBookings.OnCustomFilter = [this](TQXCustomRecordSet* S) {
    auto& F = S->GetActiveSchema().GetFilters();
    if (FBookingFilterStart > MinDateTime) F.AddFilter("bookingdate", FBookingFilterStart, TFilterType::ftGreaterEqual);
    if (FBookingFilterEnd > MinDateTime) F.AddFilter("bookingdate", FBookingFilterEnd, TFilterType::ftLessEqual);
  };
  // Holidays are counted per year: the whole years of the period.
  qxrsHolidayBookings.OnCustomFilter = [this](TQXCustomRecordSet* S) {
    auto& F = S->GetActiveSchema().GetFilters();
    // Holidays load by whole calendar years: a period from mid-March to mid-May of one year loads
    // that year's bookings from 1 January to the end of 31 December.
    if (FBookingFilterStart > MinDateTime) F.AddFilter("bookingdate", EncodeDate(YearOf(FBookingFilterStart), 1, 1), TFilterType::ftGreaterEqual);
    if (FBookingFilterEnd > MinDateTime)
      F.AddFilter("bookingdate", EndOfTheDay(EncodeDate(YearOf(FBookingFilterEnd), 12, 31)), TFilterType::ftLessEqual);
  };
  for (auto* RS : {&qxrsHolidayEntitlement, &qxrsTargetWorkTime})
    RS->OnCustomFilter = [this](TQXCustomRecordSet* S) {
      // Only the upper bound applies, so a contract or entitlement that began before the period
      // still loads.
      if (FBookingFilterEnd > MinDateTime) S->GetActiveSchema().GetFilters().AddFilter("validfrom", FBookingFilterEnd, TFilterType::ftLessEqual);
    };
  // A manual overtime row starts as a payout, not calculated, dated today.
  qxrsOverTimeBookings.OnDefaultValuesLoaded = [](TQXCustomRecordSet* S, int R) {
    S->BeginEventUpdate();
    S->ValueByName(R, "ispayout").SetAsBoolean(true);
    S->ValueByName(R, "isautocalc").SetAsBoolean(false);
    S->ValueByName(R, "bookingdate").SetAsFloat(TClock::Today());
    S->EndEventUpdate();
  };
  // Holiday field changes only run the data module's rules; the save waits for
  // OnAfterRecordChange.
  qxrsHolidayBookings.OnFieldChanged = [](TQXCustomRecordSet* S, int R, int F) { DM().DoHolidayBookingRecordsFieldChanged(S, R, F); };
  qxrsHolidayBookings.OnDefaultValuesLoaded = [](TQXCustomRecordSet* S, int R) {
    S->BeginEventUpdate();
    S->ValueByName(R, "bookingdate").SetAsFloat(TClock::Today());
    S->EndEventUpdate();
  };
  // Leaving an edited row stores it.
  const std::pair<TQXRecordSet*, TPage> Pages[] = {{&qxrsOverTimeBookings, pgOverTime},
                                                   {&qxrsHolidayBookings, pgHolidayBookings},
                                                   {&qxrsHolidayEntitlement, pgHolidayEntitlement},
                                                   {&qxrsTargetWorkTime, pgTargetWorkTime}};
  for (const auto& [RS, Page] : Pages) {
    // A structured binding cannot be captured by a lambda before C++20, hence the copy into P.
    const TPage P = Page;
    // Fires when the active row changes; ScheduleSave skips while the current row is still
    // inserted or modified, so leaving the row triggers the save.
    RS->OnAfterRecordChange = [this, P](TQXCustomRecordSet*, int) {
      ScheduleSave(P);
      UpdateButtons();
    };
  }
}

void TfrmZAVTimeRecordingWorkTime::BuildPages() {
  auto* L = new QHBoxLayout(this);
  L->setContentsMargins(2, 2, 2, 2);
  auto* Split = new QSplitter(this);
  L->addWidget(Split);

  auto* Search = new QGroupBox(Split);
  Search->setObjectName("grpSearch");
  auto* SL = new QVBoxLayout(Search);
  SL->setContentsMargins(2, 2, 2, 2);
  ZAVRecordFilterBar = new TQXFilterBar(Search);
  ZAVRecordFilterBar->setObjectName("ZAVRecordFilterBar");
  SL->addWidget(ZAVRecordFilterBar);
  SL->addStretch(1);
  Search->setMinimumWidth(250);
  Split->addWidget(Search);

  edtSearchFilterPeriod = new TQXPeriodFilter("edtSearchFilterPeriod");
  edtSearchFilterPeriod->SetHasSwitch(true);
  edtSearchFilterPeriod->OnEditFilterValueChanged = [this](TQXFilterControl*) { UpdateBookingFilter(); };
  edtSearchFilterPeriod->OnClearAllFilters = [this](TQXFilterControl*) { UpdateBookingFilter(); };
  // Only the time records are bounded by realstart here; the other pages get the same two dates
  // through their OnCustomFilter.
  edtSearchFilterPeriod->OnExecuteFilters = [this](TQXFilterControl*, TClientSQLFilters& AFilters) {
    if (FBookingFilterStart > MinDateTime) AFilters.AddFilter("realstart", FBookingFilterStart, TFilterType::ftGreaterEqual);
    if (FBookingFilterEnd > MinDateTime) AFilters.AddFilter("realstart", FBookingFilterEnd, TFilterType::ftLessEqual);
  };
  ZAVRecordFilterBar->AddFilterControl(edtSearchFilterPeriod);
  ZAVRecordFilterBar->SetRecordSet(&qxrsTimeRecords);
  // The period applies to every page at once.
  ZAVRecordFilterBar->BeforeRefreshRecordSet = [this](TQXFilterBar*, bool& AHandled) {
    AHandled = true;
    UpdateBookingFilter();
    Run([this] { RefreshPages(); });
  };

  auto* Right = new QSplitter(Qt::Vertical, Split);
  auto* Top = new QWidget(Right);
  auto* TL = new QHBoxLayout(Top);
  TL->setContentsMargins(0, 0, 0, 0);
  auto* Info = new QVBoxLayout();
  lblNoEmployee = new QLabel(Top);
  lblNoEmployee->setObjectName("lblNoEmployee");
  lblNoEmployee->setStyleSheet("color: #a05000;");
  lblNoEmployee->hide();
  lblTotals = new QLabel(Top);
  lblTotals->setObjectName("lblTotals");
  lblTotals->setTextFormat(Qt::RichText);
  lblTotals->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Info->addWidget(lblNoEmployee);
  Info->addWidget(lblTotals, 1);
  TL->addLayout(Info);
  chtBalance = new TWorkTimeBalanceChart(Top);
  chtBalance->setObjectName("chtBalance");
  TL->addWidget(chtBalance, 1);
  Right->addWidget(Top);

  pgMain = new QTabWidget(Right);
  pgMain->setObjectName("pgMain");
  Right->addWidget(pgMain);
  Right->setStretchFactor(1, 1);
  Split->addWidget(Right);
  Split->setStretchFactor(1, 1);

  struct TDef {
    TQXGridView** Grid;
    const char* Name;
    TQXRecordSet* RS;
    std::vector<std::string> Columns;
    const TZAVLang* Captions;
  };
  // The time records' date is their start: the table has no booking date.
  TDef Defs[] = {
      {&gvTimeRecording, "gvTimeRecording", &qxrsTimeRecords,
       {"realstart", "realfinish", "realduration", "employeduration", "ownerid", "descr", "sourcearticleid", "surchargeid", "bookingstateid"},
       &LTimeRecordColumns},
      {&gvOvertime, "gvOvertime", &qxrsOverTimeBookings, {"bookingdate", "overtimeduration", "ispayout", "descr", "contracthours", "realduration", "isautocalc"}, &LOverTimeColumns},
      {&gvHolidayBookings, "gvHolidayBookings", &qxrsHolidayBookings, {"bookingdate", "dayscount", "bookingenddate", "realduration", "bookingstateid", "descr"}, &LHolidayColumns},
      {&gvHolidayEntitlement, "gvHolidayEntitlement", &qxrsHolidayEntitlement, {"validfrom", "dayscount", "dayscountunitid"}, &LEntitlementColumns},
      {&gvTargetWorkTime, "gvTargetWorkTime", &qxrsTargetWorkTime, {"validfrom", "validto", "workcontracttypeid"}, &LContractColumns},
  };
  // The array index becomes the TPage value, so the order of Defs must follow the TPage order;
  // PageGrid, PageRecordSet and the tab texts in SetLanguage rely on it.
  int Index = 0;
  for (auto& D : Defs) {
    const TPage Page = static_cast<TPage>(Index++);
    auto* PageWidget = new QWidget(pgMain);
    auto* PL = new QVBoxLayout(PageWidget);
    PL->setContentsMargins(2, 2, 2, 2);
    auto* G = new TQXGridView(PageWidget);
    *D.Grid = G;
    G->setObjectName(D.Name);
    G->GetModel().SetColumns(D.Columns);
    G->GetModel().SetColumnCaptions(*D.Captions);
    G->SetRecordSet(D.RS);
    G->SetMessageService(&GetMainInterface().GetMessageService());
    // Each click goes through Run, so a failing action shows its error instead of throwing into
    // Qt.
    auto Button = [this, G, Page](std::int64_t ATag, int APosition, std::function<void()> AClick) {
      G->AddUserButton({"", ATag, APosition, [AClick](std::int64_t) { Run(AClick); }});
      (void)Page;
    };
    // The gap warning sits above the contract grid and stays hidden until UpdateTotals finds gaps.
    if (Page == pgTargetWorkTime) {
      lblContractGaps = new QLabel(PageWidget);
      lblContractGaps->setObjectName("lblContractGaps");
      lblContractGaps->setWordWrap(true);
      lblContractGaps->setStyleSheet("color: #a02000;");
      lblContractGaps->hide();
      PL->addWidget(lblContractGaps);
    }
    PL->addWidget(G, 1);
    Button(TagNew, 1, [this, Page] { AddRow(Page); });
    Button(TagDelete, 2, [this, Page] { DeleteRow(Page); });
    Button(TagSave, 3, [this, Page] { SavePage(Page); });
    // The report exists only on the time records page and the recalculation only on the contract
    // page.
    if (Page == pgTimeRecords) Button(TagReport, 449, [this] { ExecuteReportingPopUpMenuListExecute(); });
    if (Page == pgTargetWorkTime) Button(TagRecalculate, 1001, [this] { RecalculateOvertimeFromContract(); });
    pgMain->addTab(PageWidget, QString());
  }
  // Calculated overtime rows belong to the calculation.
  gvOvertime->GetModel().OnEditingRow = [this](int ARecNo, int, bool& AAllow) {
    if (ARecNo >= 0 && ARecNo < qxrsOverTimeBookings.GetRecordCount() && qxrsOverTimeBookings.ValueByName(ARecNo, "isautocalc").GetAsBoolean()) AAllow = false;
  };
}

// pgTargetWorkTime leaves the switch and falls to the final return, so every TPage value returns a
// record set; PageGrid follows the same pattern.
TQXRecordSet& TfrmZAVTimeRecordingWorkTime::PageRecordSet(TPage APage) {
  switch (APage) {
    case pgTimeRecords: return qxrsTimeRecords;
    case pgOverTime: return qxrsOverTimeBookings;
    case pgHolidayBookings: return qxrsHolidayBookings;
    case pgHolidayEntitlement: return qxrsHolidayEntitlement;
    case pgTargetWorkTime: break;
  }
  return qxrsTargetWorkTime;
}

TQXGridView* TfrmZAVTimeRecordingWorkTime::PageGrid(TPage APage) const {
  switch (APage) {
    case pgTimeRecords: return gvTimeRecording;
    case pgOverTime: return gvOvertime;
    case pgHolidayBookings: return gvHolidayBookings;
    case pgHolidayEntitlement: return gvHolidayEntitlement;
    case pgTargetWorkTime: break;
  }
  return gvTargetWorkTime;
}

void TfrmZAVTimeRecordingWorkTime::SetLanguage(int ALanguage) {
  TCustomInplaceAddressDetailTab::SetLanguage(ALanguage);
  setWindowTitle(Q(siLang.GetText("IDS_Caption")));
  if (auto* G = findChild<QGroupBox*>("grpSearch")) G->setTitle(Q(siLang.GetText("IDS_Search")));
  edtSearchFilterPeriod->SetCaption(siLang.GetText("IDS_Period"));
  edtSearchFilterPeriod->SetLanguage();
  const char* PageKeys[] = {"IDS_PgTimeRecords", "IDS_PgOverTime", "IDS_PgHolidayBookings", "IDS_PgHolidayEntitlement", "IDS_PgTargetWorkTime"};
  // Five pages. Each grid is asked for all five tags; FindUserButton returns null for the buttons
  // a page lacks.
  for (int P = 0; P < 5; ++P) {
    pgMain->setTabText(P, Q(siLang.GetText(PageKeys[P])));
    auto* G = PageGrid(static_cast<TPage>(P));
    const std::pair<std::int64_t, const char*> Buttons[] = {
        {TagNew, "IDS_New"}, {TagDelete, "IDS_Delete"}, {TagSave, "IDS_Save"}, {TagReport, "IDS_Report"}, {TagRecalculate, "IDS_Recalculate"}};
    for (const auto& [Tag, Key] : Buttons)
      if (auto* B = G->FindUserButton(Tag)) B->setText(Q(siLang.GetText(Key)));
    // Covers every column, so the views read their captions again in the new language; max(0, …)
    // keeps the range valid when a grid has no columns.
    emit G->GetModel().headerDataChanged(Qt::Horizontal, 0, std::max(0, G->GetModel().columnCount() - 1));
  }
  lblNoEmployee->setText(Q(siLang.GetText("IDS_NoEmployee")));
  chtBalance->SetTitles(Q(siLang.GetText("IDS_ChartTitle")), Q(siLang.GetText("IDS_ChartHours")), Q(siLang.GetText("IDS_ChartEmpty")));
  // The totals table is built from siLang texts, so it is redrawn in the new language.
  UpdateTotals();
}

void TfrmZAVTimeRecordingWorkTime::UpdateBookingFilter() {
  // MinDateTime in either bound means that side is open; all users of these fields test for a
  // value above it.
  ComputePeriod(edtSearchFilterPeriod->GetSelection(), TClock::Today(), FBookingFilterStart, FBookingFilterEnd);
  // The end is the whole of its day.
  if (FBookingFilterEnd > MinDateTime) FBookingFilterEnd = EndOfTheDay(FBookingFilterEnd);
}

std::string TfrmZAVTimeRecordingWorkTime::GetItemType() const { return EmployeeAddressType; }

// Counts as an employee when the addresses plugin is missing or unavailable, so the warning
// appears only when the plugin can tell that the address is not an employee's.
bool TfrmZAVTimeRecordingWorkTime::IsEmployee() const {
  auto* A = TAddressesProPlugin::GetPlugin();
  return !A || !A->IsAvailable(false) || A->HasAddressType(FCurrentAddressID, EmployeeAddressType);
}

void TfrmZAVTimeRecordingWorkTime::SetAddressID(DBID AAddressID) {
  // What was edited for the previous employee is stored for that employee.
  if (AAddressID != FCurrentAddressID)
    for (int P = pgTimeRecords; P <= pgTargetWorkTime; ++P) SavePage(static_cast<TPage>(P));
  FCurrentAddressID = AAddressID;
  qxrsAddress = GetDetailHost() ? GetDetailHost()->GetDetailRecordSet() : nullptr;
  for (int P = pgTimeRecords; P <= pgTargetWorkTime; ++P) {
    auto& RS = PageRecordSet(static_cast<TPage>(P));
    // Item 0 is each set's first filter; for the time records that is employeid, so the address id
    // serves as the employee id.
    RS.GetFilters().GetItems(0).SetValue(TVariant(static_cast<long long>(AAddressID)));
    if (P != pgTimeRecords) RS.SetSchemaVariable("addressid", TVariant(static_cast<long long>(AAddressID)));
  }
  bool NoEmployee = false;
  if (AAddressID > 0) {
    try {
      NoEmployee = !IsEmployee();
    } catch (...) {
      // A failed employee check hides the warning instead of failing the address change.
      NoEmployee = false;
    }
  }
  lblNoEmployee->setVisible(NoEmployee);
  // A hidden page only remembers the address; it loads when it is shown.
  if (FVisible || AAddressID < 1) RefreshPages();
}

void TfrmZAVTimeRecordingWorkTime::SetInplaceVisible(bool AVisible) {
  // Repeated calls with the same state do nothing, so the timer is started and stopped only once
  // per change.
  if (FVisible == AVisible) return;
  FVisible = AVisible;
  if (AVisible) {
    Run([this] { RefreshPages(); });
    FPoll.start();
  } else {
    FPoll.stop();
    // Hiding the tab stores pending edits and stops polling.
    for (int P = pgTimeRecords; P <= pgTargetWorkTime; ++P) SavePage(static_cast<TPage>(P));
  }
}

void TfrmZAVTimeRecordingWorkTime::RefreshPages() {
  // Without an address, each open page is saved and closed; UpdateTotals then shows zeros, since
  // it sums only for an address above 0.
  if (FCurrentAddressID < 1) {
    for (int P = pgTimeRecords; P <= pgTargetWorkTime; ++P) {
      auto& RS = PageRecordSet(static_cast<TPage>(P));
      if (RS.GetActive()) {
        SavePage(static_cast<TPage>(P));
        RS.Close();
      }
    }
    UpdateTotals();
    UpdateButtons();
    return;
  }
  for (TPage P : {pgTargetWorkTime, pgTimeRecords, pgHolidayEntitlement, pgHolidayBookings, pgOverTime}) {
    auto& RS = PageRecordSet(P);
    // Each page is saved before it is opened or refreshed, so its pending rows are not lost; the
    // columns are refitted only after an open or a refresh that actually reloaded.
    SavePage(P);
    if (!RS.GetActive()) {
      RS.Open();
      FitColumnsToContents(PageGrid(P)->GetTableView());
    } else if (RS.CheckForRefresh()) {
      FitColumnsToContents(PageGrid(P)->GetTableView());
    }
  }
  UpdateTotals();
  UpdateButtons();
}

void TfrmZAVTimeRecordingWorkTime::PollChanges() {
  // Skips while a save is running and when no address is set.
  if (FCurrentAddressID < 1 || FSaving) return;
  bool Changed = false;
  for (int P = pgTimeRecords; P <= pgTargetWorkTime; ++P) {
    auto& RS = PageRecordSet(static_cast<TPage>(P));
    // Rows being edited are not pulled away from under the user.
    if (RS.GetActive() && !RS.HasPendingChanges()) Changed = RS.CheckForRefresh() || Changed;
  }
  if (Changed) UpdateTotals();
}

void TfrmZAVTimeRecordingWorkTime::CheckPending(TPage APage) {
  auto& RS = PageRecordSet(APage);
  for (int R = 0; R < RS.GetRecordCount(); ++R) {
    // Only inserted or modified rows are checked; a check that throws aborts the save in SavePage.
    if (!(RS.GetRecordState(R) & (rsInserted | rsModified))) continue;
    switch (APage) {
      case pgTimeRecords: break; // the editing rules keep time records right
      case pgOverTime: CheckManualOverTime(RS, R); break;
      case pgHolidayBookings: CheckHolidayBooking(RS, R); break;
      case pgHolidayEntitlement: CheckHolidayEntitlement(RS, R, TClock::Today()); break;
      case pgTargetWorkTime: CheckTargetWorkTime(RS, R); break;
    }
  }
}

void TfrmZAVTimeRecordingWorkTime::ScheduleSave(TPage APage) {
  // The per-page flag folds many edits into one deferred save.
  if (FSavePending[APage] || FSaving) return;
  auto& RS = PageRecordSet(APage);
  if (!RS.GetActive() || !RS.HasPendingChanges()) return;
  // One save after the edit and everything the rules wrote because of it. A new row of
  // the other pages waits until the user leaves it.
  if (APage != pgTimeRecords) {
    const int A = RS.GetActiveRecNo();
    // On the other pages the active row is still being edited, so the save waits;
    // OnAfterRecordChange schedules again when the user leaves it.
    if (A >= 0 && (RS.GetRecordState(A) & (rsInserted | rsModified))) return;
  }
  FSavePending[APage] = true;
  // The flag is cleared before saving, so edits made during the save can schedule a new one.
  PostDeferred([this, APage] {
    FSavePending[APage] = false;
    SavePage(APage);
  });
}

bool TfrmZAVTimeRecordingWorkTime::SavePage(TPage APage) {
  auto& RS = PageRecordSet(APage);
  // Nothing to save, or a save already running, counts as success; a nested call saves nothing.
  if (!RS.GetActive() || !RS.HasPendingChanges() || FSaving) return true;
  FSaving = true;
  struct TReset {
    bool& B;
    ~TReset() { B = false; }
  } Reset{FSaving};
  try {
    CheckPending(APage);
    RS.Save();
  } catch (...) {
    // Stored whole or not at all: the refused rows are dropped, the stored ones shown.
    TZAVExceptionUtils::ShowCurrent();
    RS.CancelChanges();
    UpdateTotals();
    return false;
  }
  UpdateTotals();
  return true;
}

// Requires an open page; a save that fails beforehand stops the new row, so the failed rows are
// not mixed with a new one.
void TfrmZAVTimeRecordingWorkTime::AddRow(TPage APage) {
  auto& RS = PageRecordSet(APage);
  if (!RS.GetActive()) return; // no employee, no rows
  if (!SavePage(APage)) return;
  // Holding Ctrl skips the dialog; a dialog that returns false falls through to a plain new row.
  if (APage == pgTimeRecords && !(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) && DayBookingDialog()) {
    if (DayBookingDialog()(*this)) {
      RefreshPages();
      return;
    }
  }
  const int R = RS.AddRecord();
  RS.SetActiveRecNo(R);
  PageGrid(APage)->GetTableView().selectRow(R);
  UpdateButtons();
}

void TfrmZAVTimeRecordingWorkTime::DeleteRow(TPage APage) {
  auto& RS = PageRecordSet(APage);
  const int R = RS.GetActive() ? RS.GetActiveRecNo() : -1;
  if (R < 0) return;
  // Refused with a message through Run; calculated rows stay under the calculation's control.
  if (APage == pgOverTime && RS.ValueByName(R, "isautocalc").GetAsBoolean()) throw EWorkTimeInput(siLang.GetText("IDS_AutoCalcReadOnly"));
  // The deletion is stored at once rather than waiting for a row change.
  RS.DeleteRecord(R, false);
  SavePage(APage);
  UpdateButtons();
}

void TfrmZAVTimeRecordingWorkTime::RecalculateOvertimeFromContract() {
  const int R = qxrsTargetWorkTime.GetActive() ? qxrsTargetWorkTime.GetActiveRecNo() : -1;
  if (R < 0) return;
  if (!SavePage(pgTargetWorkTime)) return;
  // The active row is read again after the save, since saving can change it.
  const int Row = qxrsTargetWorkTime.GetActiveRecNo();
  if (Row < 0) return;
  // The overtime job is started from the day part of the selected contract's start date.
  DM().StartOverTimeTodayPreCalcUpdateJob(DateOf(qxrsTargetWorkTime.ValueByName(Row, "validfrom").GetAsFloat()));
}

void TfrmZAVTimeRecordingWorkTime::UpdateButtons() {
  // Enabled only while the contract page is open and has an active row.
  if (auto* B = gvTargetWorkTime->FindUserButton(TagRecalculate))
    B->setEnabled(qxrsTargetWorkTime.GetActive() && qxrsTargetWorkTime.GetActiveRecNo() >= 0);
}

// Sums the overtime of every booking dated before AStart for the address, read from the database
// in its own record set rather than from the grid. With bookings of +2.5 and -1.0 before the start
// the result is 1.5; an open start or no address gives 0.
double TfrmZAVTimeRecordingWorkTime::BalanceBefore(TDateTime AStart) {
  if (AStart <= MinDateTime || FCurrentAddressID < 1) return 0;
  TQXRecordSet RS("timerecording_overtimebookings");
  RS.SetFieldNames({"overtimeduration"});
  RS.GetFilters().AddFilter("addressid", TVariant(static_cast<long long>(FCurrentAddressID)));
  RS.GetFilters().AddFilter("bookingdate", AStart, TFilterType::ftLess);
  RS.Open();
  double Sum = 0;
  const int F = RS.GetFieldIndex("overtimeduration");
  for (int R = 0; R < RS.GetRecordCount(); ++R) Sum += RS.GetFloatValue(R, F);
  return Sum;
}

void TfrmZAVTimeRecordingWorkTime::UpdateTotals() {
  TWorkTimeTotals T;
  std::vector<TWorkTimeOverTimeDay> Days;
  if (FCurrentAddressID > 0) {
    if (qxrsTimeRecords.GetActive())
      for (int R = 0; R < qxrsTimeRecords.GetRecordCount(); ++R) {
        T.WorkedHours += qxrsTimeRecords.ValueByName(R, "realduration").GetAsFloat();
        T.CreditedHours += qxrsTimeRecords.ValueByName(R, "employeduration").GetAsFloat();
      }
    if (qxrsOverTimeBookings.GetActive())
      for (int R = 0; R < qxrsOverTimeBookings.GetRecordCount(); ++R) {
        // Only what is stored counts; a row being entered is not yet part of the balance.
        if (qxrsOverTimeBookings.GetRecordState(R) & rsInserted) continue;
        const double H = qxrsOverTimeBookings.ValueByName(R, "overtimeduration").GetAsFloat();
        T.OverTime += H;
        if (qxrsOverTimeBookings.ValueByName(R, "ispayout").GetAsBoolean()) T.Payouts += H;
        // Target hours come only from calculated rows, through their contract hours.
        if (qxrsOverTimeBookings.ValueByName(R, "isautocalc").GetAsBoolean()) T.TargetHours += qxrsOverTimeBookings.ValueByName(R, "contracthours").GetAsFloat();
        Days.push_back({qxrsOverTimeBookings.ValueByName(R, "bookingdate").GetAsFloat(), H});
      }
    T.BalanceBefore = BalanceBefore(FBookingFilterStart);
    // Payout rows count in OverTime as well as in Payouts, so the end balance includes them: with
    // 1.5 before and rows of 3.0 and -2.0, BalanceEnd is 2.5.
    T.BalanceEnd = T.BalanceBefore + T.OverTime;
    // The holiday year is that of the period's end, or the current year when the period is open.
    WorkTimeHolidayYear(qxrsHolidayEntitlement, qxrsHolidayBookings, YearOf(FBookingFilterEnd > MinDateTime ? FBookingFilterEnd : TClock::Today()), T);
    if (qxrsTargetWorkTime.GetActive()) {
      std::vector<std::pair<TDateTime, TDateTime>> Contracts;
      for (int R = 0; R < qxrsTargetWorkTime.GetRecordCount(); ++R)
        Contracts.push_back({qxrsTargetWorkTime.ValueByName(R, "validfrom").GetAsFloat(), qxrsTargetWorkTime.ValueByName(R, "validto").GetAsFloat()});
      T.ContractGaps = WorkTimeContractGaps(std::move(Contracts));
    }
  }
  // The computed totals are kept in FTotals.
  FTotals = T;

  // The chart covers the period; without one, the days that have overtime.
  TDateTime From = FBookingFilterStart, To = FBookingFilterEnd;
  // Open ends take the earliest and latest overtime day, so a switched-off period still gives the
  // chart a range.
  if (!Days.empty()) {
    auto [Lo, Hi] = std::minmax_element(Days.begin(), Days.end(), [](const auto& A, const auto& B) { return A.Day < B.Day; });
    if (From <= MinDateTime) From = Lo->Day;
    if (To <= MinDateTime) To = Hi->Day;
  }
  // The chart gets no points without an address or without a full range.
  chtBalance->SetPoints(FCurrentAddressID > 0 && From > MinDateTime && To > MinDateTime ? WorkTimeBalanceByDay(T.BalanceBefore, Days, From, To)
                                                                                     : std::vector<TWorkTimeBalancePoint>{});

  auto Row = [](const std::string& ACaption, const std::string& AValue, bool ABold = false) {
    // Captions and values are escaped because the label shows rich text.
    const QString V = Q(AValue).toHtmlEscaped();
    return "<tr><td>" + Q(ACaption).toHtmlEscaped() + "</td><td align=right>&nbsp;&nbsp;" + (ABold ? "<b>" + V + "</b>" : V) + "</td></tr>";
  };
  auto H = [this](double AValue) { return siLang.Format("IDS_Hours", {Hours(AValue)}); };
  QString Html = "<table cellspacing=2>";
  Html += Row(siLang.GetText("IDS_TotWorked"), H(T.WorkedHours));
  Html += Row(siLang.GetText("IDS_TotCredited"), H(T.CreditedHours));
  Html += Row(siLang.GetText("IDS_TotTarget"), H(T.TargetHours));
  Html += Row(siLang.GetText("IDS_TotBefore"), H(T.BalanceBefore));
  Html += Row(siLang.GetText("IDS_TotOverTime"), H(T.OverTime));
  Html += Row(siLang.GetText("IDS_TotPayouts"), H(T.Payouts));
  Html += Row(siLang.GetText("IDS_TotEnd"), H(T.BalanceEnd), true);
  Html += "</table>";
  // The holiday paragraph appears only when WorkTimeHolidayYear set a year; its day figures are
  // formatted with Hours to two decimals.
  if (T.HolidayYear > 0)
    Html += "<p>" + Q(siLang.Format("IDS_TotHoliday", {std::to_string(T.HolidayYear)})).toHtmlEscaped() + ": " +
            Q(siLang.Format("IDS_TotHolidayText", {Hours(T.HolidayEntitled), Hours(T.HolidayTaken), Hours(T.HolidayLeft)})).toHtmlEscaped() + "</p>";
  lblTotals->setText(Html);

  QStringList Gaps;
  for (const auto& G : T.ContractGaps) Gaps << Q(siLang.Format("IDS_ContractGap", {DayText(G.From), DayText(G.To)}));
  // One line per gap; the label hides when there is none.
  lblContractGaps->setText(Gaps.join("\n"));
  lblContractGaps->setVisible(!Gaps.isEmpty());
}

void TfrmZAVTimeRecordingWorkTime::SaveFormData() {
  for (int P = pgTimeRecords; P <= pgTargetWorkTime; ++P) SavePage(static_cast<TPage>(P));
  // Stores the filter bar's state, which the constructor restores for this user.
  ZAVRecordFilterBar->StoreState();
  TCustomInplaceAddressDetailTab::SaveFormData();
}

void TfrmZAVTimeRecordingWorkTime::BeforeUnInit() {
  // Stops polling before the base class tears down.
  FPoll.stop();
  TCustomInplaceAddressDetailTab::BeforeUnInit();
}

bool TfrmZAVTimeRecordingWorkTime::ExecuteReportingPopUpMenuListExecute() {
  bool Result = false;
  Run([&] {
    // Without an address nothing is printed and the method returns false.
    if (FCurrentAddressID < 1) return;
    TReportVariables Vars;
    Vars.SetValue("FROMDATE", DateOf(FBookingFilterStart));
    Vars.SetValue("TODATE", DateOf(FBookingFilterEnd));
    TSortedIntegerList Ids;
    Ids.Add(FCurrentAddressID);
    Vars.SetIntegerList("DLV_CONTENT_IDLIST", Ids);
    const std::string Title = siLang.GetText("IDS_ReportTitle");
    // The report covers the period's day part and the one address in the id list.
    std::string PDF = TReportingPlugin::GetPlugin()->PrintTemplate(ReportSource, "3", Vars, "timerecording_timerecords");
    // A handler set in OnReportPrinted gets the title and the PDF bytes; otherwise the PDF goes to
    // a temp file named after the title and the current milliseconds and is opened by the desktop.
    if (OnReportPrinted) {
      OnReportPrinted(Title, PDF);
    } else {
      QString File = QDir::temp().filePath(Q(Title) + "-" + QString::number(QDateTime::currentMSecsSinceEpoch()) + ".pdf");
      QFile F(File);
      // A failed open or a short write throws; Run shows the error and Result stays false.
      if (!F.open(QIODevice::WriteOnly) || F.write(PDF.data(), static_cast<qint64>(PDF.size())) != static_cast<qint64>(PDF.size()))
        throw EZAVException("could not write the report " + File.toStdString());
      F.close();
      QDesktopServices::openUrl(QUrl::fromLocalFile(File));
    }
    Result = true;
  });
  return Result;
}

} // namespace Zavora

#include "common/_PluginModuleRegistration.h"
namespace Zavora {
ZAV_REGISTER_FORM_CLASS(TfrmZAVTimeRecordingWorkTime)
}
