/*
 * Proposes and books one day of time records for an employee. The user picks a date, working
 * hours, an optional start time, a surcharge, an article and a beneficiary; Recalculate feeds
 * these to FDayBooking and writes the computed rows into the in-memory qxrsTimeRecords, which the
 * grid shows. PostEdit books those rows into the caller's record set or into one the dialog owns,
 * then clears the proposal. FUpdateCount, raised by TUpdating, keeps the change handlers quiet
 * while the dialog sets controls itself. FTimeRecordsUpdatePending merges bursts of changes into
 * one deferred recalculation, and FShown keeps any day from loading before the first show.
 */
#include "_frmZAVTimeRecordingAddEmployeeTime.h"

#include "_dmZAVTimeRecordingMain.h"
#include "areas/addresses/AddressesPlugin.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/MainInterface.h"
#include "core/settings/Settings.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/ClientPluginGUI.h"
#include "gui/GridColumns.h"
#include "gui/QXGrid.h"

#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Each key carries one text per language; the table is registered below under the form's path.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Caption", {"Mitarbeiter Zeiterfassung", "Employee time recording", "Saisie des temps du collaborateur", "Rilevazione tempi del collaboratore"}},
    {"IDS_GrpTimeRecording", {"Zeiterfassung", "Time recording", "Saisie des temps", "Rilevazione tempi"}},
    {"IDS_Date", {"Datum:", "Date:", "Date :", "Data:"}},
    {"IDS_RealDuration", {"Arbeitszeit:", "Working time:", "Temps de travail :", "Orario di lavoro:"}},
    {"IDS_StartTime", {"Startzeit:", "Start time:", "Heure de début :", "Ora di inizio:"}},
    {"IDS_Surcharge", {"Überzeit Zuschlag:", "Overtime surcharge:", "Majoration heures sup. :", "Maggiorazione straordinari:"}},
    {"IDS_InclSurcharge", {"Inkl. Überzeitzuschlag", "Incl. overtime surcharge", "Majoration heures sup. incluse", "Maggiorazione straordinari inclusa"}},
    {"IDS_ExclSurcharge", {"Exkl. Überzeitzuschlag", "Excl. overtime surcharge", "Majoration heures sup. exclue", "Maggiorazione straordinari esclusa"}},
    {"IDS_Article", {"Artikel:", "Article:", "Article :", "Articolo:"}},
    {"IDS_Beneficiary", {"Leistungsempfänger:", "Service recipient:", "Bénéficiaire :", "Destinatario della prestazione:"}},
    {"IDS_GrpEntries", {"Einträge", "Entries", "Entrées", "Voci"}},
    {"IDS_WORKTIMEHDR",
     {"Standard Arbeitszeit: %s (davon gebuch: %s)", "Standard working time: %s (booked: %s)", "Temps de travail standard : %s (dont saisi : %s)",
      "Orario di lavoro standard: %s (di cui registrato: %s)"}},
    {"IDS_HolidayDay",
     {"Für diesen Tag sind Ferien gebucht.", "A holiday is booked for this day.", "Des vacances sont saisies pour ce jour.",
      "Per questo giorno sono registrate ferie."}},
    {"IDS_NoContract",
     {"Für dieses Datum besteht kein Arbeitsvertrag.", "There is no work contract for this date.", "Aucun contrat de travail pour cette date.",
      "Nessun contratto di lavoro per questa data."}},
    {"IDS_NoStandardTime",
     {"Keine Standard-Arbeitszeit an diesem Tag: alle Stunden sind Überzeit.", "No standard working time on this day: every hour is overtime.",
      "Pas de temps de travail standard ce jour : toutes les heures sont supplémentaires.",
      "Nessun orario di lavoro standard in questo giorno: tutte le ore sono straordinari."}},
    {"IDS_None", {"(keine Angabe)", "(none)", "(aucun)", "(nessuno)"}},
    {"IDS_Col_realstart", {"Beginn", "Start", "Début", "Inizio"}},
    {"IDS_Col_realfinish", {"Ende", "End", "Fin", "Fine"}},
    {"IDS_Col_realduration", {"Dauer", "Duration", "Durée", "Durata"}},
    {"IDS_Col_duration", {"Dauer verrechnet", "Billed duration", "Durée facturée", "Durata fatturata"}},
    {"IDS_Col_employeduration", {"Dauer Mitarbeiter", "Employee duration", "Durée collaborateur", "Durata dipendente"}},
    {"IDS_Col_surchargeid", {"Zuschlag", "Surcharge", "Majoration", "Maggiorazione"}},
    {"IDS_Col_sourcearticleid", {"Artikel", "Article", "Article", "Articolo"}},
    {"IDS_Col_ownerid", {"Leistungsempfänger", "Service recipient", "Bénéficiaire", "Destinatario"}},
    {"IDS_Col_descr", {"Beschreibung", "Description", "Description", "Descrizione"}},
};
// Registered as a namespace-scope object, so the table is known as soon as the module is loaded.
const TZAVLangTableRegistration GTextsListed("timerecording/frmZAVTimeRecordingAddEmployeeTime", Texts);

// The keys below are read when the dialog starts and rewritten each time the user changes the
// surcharge or article combo.
constexpr const char* SettingsSection = "TimeRecording";
constexpr const char* LastSurchargeKey = "DlgEmplTimeAddLastSurCTypeID";
constexpr const char* LastArticleKey = "DlgEmplTimeAddLastArticleID";

QString Q(const std::string& AText) { return QString::fromStdString(AText); }


// Formats hours with two decimals for the header; for example, 7.5 becomes "7.50".
std::string Hours2(double AHours) {
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%.2f", AHours);
  return Buf;
}

// A counted bracket: the choice handlers stay still while the dialog sets its controls.
struct TUpdating {
  // Refers to the dialog's counter, so brackets may nest: the handlers run again only when the
  // outermost one ends.
  int& Count;
  explicit TUpdating(int& ACount) : Count(ACount) { ++Count; }
  // Runs on scope exit even when an exception leaves the scope, so the counter cannot stay raised.
  ~TUpdating() { --Count; }
};
} // namespace

// A static hook that Execute calls after setup and before the dialog is shown.
std::function<void(TfrmZAVTimeRecordingAddEmployeeTime*)> TfrmZAVTimeRecordingAddEmployeeTime::OnDialogCreated;

TfrmZAVTimeRecordingAddEmployeeTime::TfrmZAVTimeRecordingAddEmployeeTime(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TfrmZAVCustomRibbonBaseDialog(APlugin, AParent), siLang(Texts), qxrsTimeRecords("timerecording_timerecords"), FAddresses(AddressesSchema) {
  resize(1000, 600);
  // Setting checked states and values below emits signals; the raised counter keeps the handlers
  // from reacting to them.
  TUpdating Updating(FUpdateCount);

  grpTimeRecording = new QGroupBox(this);
  grpTimeRecording->setObjectName("grpTimeRecording");
  auto* Form = new QFormLayout(grpTimeRecording);
  cxDateEdit = new QDateEdit(grpTimeRecording);
  cxDateEdit->setObjectName("cxDateEdit");
  cxDateEdit->setCalendarPopup(true);
  cxDateEdit->setDisplayFormat("dd.MM.yyyy");
  edtRealDuration = new QDoubleSpinBox(grpTimeRecording);
  edtRealDuration->setObjectName("edtRealDuration");
  edtRealDuration->setDecimals(2);
  // Hours of one day; a step of 0.25 is a quarter hour.
  edtRealDuration->setRange(0, 24);
  edtRealDuration->setSingleStep(0.25);
  edtStartTime = new QLineEdit(grpTimeRecording);
  edtStartTime->setObjectName("edtStartTime");
  edtStartTime->setPlaceholderText("hh:mm");
  // Accepts an empty field or an hour from 0 to 23 with an optional colon and minute digits, so
  // "8", "8:30" and "0830" are all allowed while typing.
  edtStartTime->setValidator(new QRegularExpressionValidator(QRegularExpression("^(|([01]?\\d|2[0-3]):?[0-5]?\\d?)$"), edtStartTime));
  comboBoxSurcharges = new QComboBox(grpTimeRecording);
  comboBoxSurcharges->setObjectName("comboBoxSurcharges");
  cxRGOvertimeSettings = new QGroupBox(grpTimeRecording);
  cxRGOvertimeSettings->setObjectName("cxRGOvertimeSettings");
  cxRGOvertimeSettings->setFlat(true);
  auto* RG = new QHBoxLayout(cxRGOvertimeSettings);
  RG->setContentsMargins(0, 0, 0, 0);
  rbInclSurcharge = new QRadioButton(cxRGOvertimeSettings);
  rbInclSurcharge->setObjectName("rbInclSurcharge");
  rbExclSurcharge = new QRadioButton(cxRGOvertimeSettings);
  rbExclSurcharge->setObjectName("rbExclSurcharge");
  RG->addWidget(rbInclSurcharge);
  RG->addWidget(rbExclSurcharge);
  RG->addStretch();
  // Including the surcharge is the default mode.
  rbInclSurcharge->setChecked(true);
  comboBoxArticles = new QComboBox(grpTimeRecording);
  comboBoxArticles->setObjectName("comboBoxArticles");
  comboBoxBeneficiary = new QComboBox(grpTimeRecording);
  comboBoxBeneficiary->setObjectName("comboBoxBeneficiary");
  // Typing filters the addresses by any part of their name.
  comboBoxBeneficiary->setEditable(true);
  // Typed text never becomes a new item, so only loaded address rows can be chosen.
  comboBoxBeneficiary->setInsertPolicy(QComboBox::NoInsert);
  comboBoxBeneficiary->completer()->setFilterMode(Qt::MatchContains);
  comboBoxBeneficiary->completer()->setCompletionMode(QCompleter::PopupCompletion);
  comboBoxBeneficiary->completer()->setCaseSensitivity(Qt::CaseInsensitive);
  // Each row gets an empty label; SetLanguage fills the labels by row index, so this order must
  // match its Labels array.
  for (QWidget* W : std::initializer_list<QWidget*>{cxDateEdit, edtRealDuration, edtStartTime, comboBoxSurcharges, cxRGOvertimeSettings, comboBoxArticles,
                                                   comboBoxBeneficiary})
    Form->addRow(new QLabel(grpTimeRecording), W);
  Body().addWidget(grpTimeRecording);

  grpEntries = new QGroupBox(this);
  grpEntries->setObjectName("grpEntries");
  auto* EL = new QVBoxLayout(grpEntries);
  lblWorkTimeInfo = new QLabel(grpEntries);
  lblWorkTimeInfo->setObjectName("lblWorkTimeInfo");
  lblDayInfo = new QLabel(grpEntries);
  lblDayInfo->setObjectName("lblDayInfo");
  lblDayInfo->setWordWrap(true);
  gvTimeRecording = new TQXGridView(grpEntries);
  gvTimeRecording->setObjectName("gvTimeRecording");
  EL->addWidget(lblWorkTimeInfo);
  EL->addWidget(lblDayInfo);
  EL->addWidget(gvTimeRecording, 1);
  Body().addWidget(grpEntries, 1);

  // The proposal lives in memory; nothing is written before the booking.
  qxrsTimeRecords.SetOrder("realstart");
  // Opens with no rows; rows appear only through Recalculate.
  qxrsTimeRecords.OpenEmpty();
  // Routes grid edits of proposal rows to the shared field-change logic.
  qxrsTimeRecords.OnFieldChanged = [this](TQXCustomRecordSet* S, int R, int F) { qxrsTimeRecordsFieldChanged(S, R, F); };
  gvTimeRecording->SetRecordSet(&qxrsTimeRecords);
  auto& Model = gvTimeRecording->GetModel();
  Model.SetColumns({"realstart", "realfinish", "realduration", "duration", "employeduration", "surchargeid", "sourcearticleid", "ownerid", "descr"});
  Model.SetColumnCaptions(siLang);
  // Times of day only: the date is the dialog's.
  Model.OnGetDisplayText = [this](int ARecNo, int AFieldIndex, std::string& AText) {
    const auto& Name = qxrsTimeRecords.GetFieldName(AFieldIndex);
    if (Name != "start" && Name != "finish" && Name != "realstart" && Name != "realfinish") return false;
    const double Value = qxrsTimeRecords.GetFloatValue(ARecNo, AFieldIndex);
    // Stored values are date-times in days. Subtracting the dialog's date and multiplying by 86400
    // gives seconds of the day, for example date + 0.375 gives 32400, shown as 09:00. llround
    // keeps a value such as 32399.9999 from becoming 08:59.
    AText = IsEmptyDate(Value) ? std::string() : FormatDaySeconds(static_cast<TDaySeconds>(std::llround((Value - GetDate()) * 86400.0)));
    return true;
  };
  // Times and durations follow from the proposal.
  Model.OnEditing = [this](int AFieldIndex, bool& AAllow) {
    const auto& Name = qxrsTimeRecords.GetFieldName(AFieldIndex);
    // The substring test blocks realduration, duration and employeduration together.
    if (Name == "start" || Name == "finish" || Name == "realstart" || Name == "realfinish" || Name == "employeid" ||
        Name.find("duration") != std::string::npos)
      AAllow = false;
  };

  // Every handler first checks FUpdateCount, so these connections react only to user changes.
  connect(cxDateEdit, &QDateEdit::dateChanged, this, [this] { cxDateEditPropertiesEditValueChanged(); });
  connect(edtRealDuration, &QDoubleSpinBox::valueChanged, this, [this] { edtRealDurationPropertiesEditValueChanged(); });
  connect(edtStartTime, &QLineEdit::editingFinished, this, [this] { edtStartTimePropertiesEditValueChanged(); });
  connect(comboBoxSurcharges, &QComboBox::currentIndexChanged, this, [this] { comboBoxSurchargesPropertiesEditValueChanged(); });
  connect(rbInclSurcharge, &QRadioButton::toggled, this, [this] { cxRGOvertimeSettingsPropertiesEditValueChanged(); });
  connect(comboBoxArticles, &QComboBox::currentIndexChanged, this, [this] { comboBoxArticlesPropertiesEditValueChanged(); });
  connect(comboBoxBeneficiary, &QComboBox::currentIndexChanged, this, [this] { comboBoxBeneficiaryPropertiesEditValueChanged(); });

  // At this point the combos are still empty, so SetLanguage renames no "(none)" item;
  // InitializeUIState fills them afterwards.
  SetLanguage(TZAVLang::CurrentLanguage());
  InitializeUIState();
}

// The grid is a child widget and is deleted after the members, qxrsTimeRecords included; detaching
// here keeps it from reaching a destroyed record set.
TfrmZAVTimeRecordingAddEmployeeTime::~TfrmZAVTimeRecordingAddEmployeeTime() { gvTimeRecording->SetRecordSet(nullptr); }

void TfrmZAVTimeRecordingAddEmployeeTime::SetLanguage(int ALanguage) {
  TfrmZAVCustomRibbonBaseDialog::SetLanguage(ALanguage);
  grpTimeRecording->setTitle(Q(siLang.GetText("IDS_GrpTimeRecording")));
  auto* Form = static_cast<QFormLayout*>(grpTimeRecording->layout());
  // One entry per form row; the null entry leaves the radio-button row unlabelled.
  const char* Labels[] = {"IDS_Date", "IDS_RealDuration", "IDS_StartTime", "IDS_Surcharge", nullptr, "IDS_Article", "IDS_Beneficiary"};
  for (int I = 0; I < Form->rowCount(); ++I)
    if (auto* L = qobject_cast<QLabel*>(Form->itemAt(I, QFormLayout::LabelRole)->widget())) L->setText(Labels[I] ? Q(siLang.GetText(Labels[I])) : QString());
  rbInclSurcharge->setText(Q(siLang.GetText("IDS_InclSurcharge")));
  rbExclSurcharge->setText(Q(siLang.GetText("IDS_ExclSurcharge")));
  grpEntries->setTitle(Q(siLang.GetText("IDS_GrpEntries")));
  for (auto* Combo : {comboBoxSurcharges, comboBoxArticles, comboBoxBeneficiary})
    if (Combo->count() > 0) Combo->setItemText(0, Q(siLang.GetText("IDS_None")));
  UpdateCaption();
  UpdateHeader();
  gvTimeRecording->GetModel().SetColumnCaptions(siLang);
}

void TfrmZAVTimeRecordingAddEmployeeTime::UpdateCaption() {
  const std::string Caption = siLang.GetText("IDS_Caption");
  setWindowTitle(Q(FEmployeeName.empty() ? Caption : Caption + " - " + FEmployeeName));
}

void TfrmZAVTimeRecordingAddEmployeeTime::InitializeUIState() {
  auto* DM = dmZAVTimeRecordingMain();
  // Refreshes surcharges before filling, so the combo lists current rows.
  DM->Fresh(DM->qxrsSurcharges);
  FillLookups();
  TUpdating Updating(FUpdateCount);
  TSettingsStore User(GetMainInterface().GetUserAccess().GetUserID());
  // A stored choice whose row is gone is not restored.
  if (const DBID S = User.ReadInt64(SettingsSection, LastSurchargeKey, 0); S > 0) SetComboValue(comboBoxSurcharges, S);
  // SetComboValue falls back to "(none)" when the stored id is no longer listed.
  if (const DBID A = User.ReadInt64(SettingsSection, LastArticleKey, 0); A > 0) SetComboValue(comboBoxArticles, A);
}

void TfrmZAVTimeRecordingAddEmployeeTime::FillLookups() {
  TUpdating Updating(FUpdateCount);
  auto* DM = dmZAVTimeRecordingMain();
  // Keeps the current choice across a refill: it reads the id, rebuilds the list with "(none)" as
  // id 0 followed by rows with positive ids, then selects the old id again, or "(none)" if that id
  // is gone.
  auto Fill = [this](QComboBox* ACombo, auto&& AEach) {
    const DBID Kept = ComboValue(ACombo);
    ACombo->clear();
    ACombo->addItem(Q(siLang.GetText("IDS_None")), QVariant::fromValue<qlonglong>(0));
    AEach([ACombo](const std::string& AText, DBID AId) {
      if (AId > 0) ACombo->addItem(Q(AText), QVariant::fromValue<qlonglong>(AId));
    });
    SetComboValue(ACombo, Kept);
  };
  Fill(comboBoxSurcharges, [DM](auto AAdd) {
    auto& RS = DM->qxrsSurcharges;
    for (int R = 0; R < RS.GetRecordCount(); ++R) AAdd(RS.ValueByName(R, "descr").GetAsString(), RS.GetDBIDByRecNo(R));
  });
  DM->Fresh(DM->qxrsTimeRecArticles);
  Fill(comboBoxArticles, [DM](auto AAdd) {
    auto& RS = DM->qxrsTimeRecArticles;
    for (int R = 0; R < RS.GetRecordCount(); ++R)
      AAdd(RS.ValueByName(R, "articlenr").GetAsString() + " " + RS.ValueByName(R, "title").GetAsString(), RS.GetDBIDByRecNo(R));
  });
  // The first call opens the addresses with three fields; later calls only refresh the set that is
  // already open.
  if (!FAddresses.GetActive()) {
    FAddresses.SetFieldNames({"companyname", "name", "surname"});
    FAddresses.SetOrder("companyname, surname, name");
    FAddresses.Open();
  } else {
    FAddresses.CheckForRefresh();
  }
  Fill(comboBoxBeneficiary, [this](auto AAdd) {
    for (int R = 0; R < FAddresses.GetRecordCount(); ++R) {
      std::string Name = FAddresses.ValueByName(R, "companyname").GetAsString();
      // An address without a company name is listed as "name surname".
      if (Name.empty()) Name = FAddresses.ValueByName(R, "name").GetAsString() + " " + FAddresses.ValueByName(R, "surname").GetAsString();
      AAdd(Name, FAddresses.GetDBIDByRecNo(R));
    }
  });
}

DBID TfrmZAVTimeRecordingAddEmployeeTime::ComboValue(const QComboBox* ACombo) const {
  // A combo with no current index counts as no choice, id 0.
  return ACombo->currentIndex() < 0 ? 0 : ACombo->currentData().toLongLong();
}

void TfrmZAVTimeRecordingAddEmployeeTime::SetComboValue(QComboBox* ACombo, DBID AValue) {
  const int I = ACombo->findData(QVariant::fromValue<qlonglong>(AValue));
  // An id that is not found, such as a deleted row, selects "(none)".
  ACombo->setCurrentIndex(I < 0 ? 0 : I);
}

void TfrmZAVTimeRecordingAddEmployeeTime::SetEmployeeID(DBID AValue) {
  FEmployeeID = AValue;
  FEmployeeName.clear();
  // An id of zero or less leaves the name empty, so the caption shows only the title.
  if (AValue > 0) {
    TQXRecordSet A(AddressesSchema);
    A.SetFieldNames({"name", "surname"});
    A.GetFilters().AddFilter("id", AValue);
    A.Open();
    if (A.GetRecordCount() > 0) FEmployeeName = A.ValueByName(0, "name").GetAsString() + " " + A.ValueByName(0, "surname").GetAsString();
  }
  UpdateCaption();
  // Before the first show only the id is stored; FormShow loads the day later.
  if (FShown) LoadDay();
}

TDateTime TfrmZAVTimeRecordingAddEmployeeTime::GetDate() const {
  const QDate D = cxDateEdit->date();
  // The day at midnight, as a TDateTime.
  return EncodeDate(D.year(), D.month(), D.day());
}

void TfrmZAVTimeRecordingAddEmployeeTime::SetDate(TDateTime AValue) {
  int Y, M, D;
  DecodeDate(AValue, Y, M, D);
  // setDate emits no dateChanged for an unchanged date, so the handler is called directly to still
  // load the day.
  if (cxDateEdit->date() == QDate(Y, M, D)) {
    cxDateEditPropertiesEditValueChanged();
    return;
  }
  cxDateEdit->setDate(QDate(Y, M, D));
}

std::optional<TDaySeconds> TfrmZAVTimeRecordingAddEmployeeTime::GetStartTime() const {
  const QString Text = edtStartTime->text().trimmed();
  if (Text.isEmpty()) return std::nullopt;
  // Without a colon the first two characters are the hour. For example, "0830" gives 8 and 30, so
  // 30600 seconds; "8" gives hour 8 and an empty minute, taken as 0, so 28800.
  const auto Parts = Text.contains(':') ? Text.split(':') : QStringList{Text.left(2), Text.mid(2)};
  bool OkH = false, OkM = true;
  const int Hour = Parts.value(0).toInt(&OkH);
  const int Minute = Parts.value(1).isEmpty() ? 0 : Parts.value(1).toInt(&OkM);
  // Out-of-range values such as "24" yield no start time instead of an error.
  if (!OkH || !OkM || Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59) return std::nullopt;
  return Hour * 3600 + Minute * 60;
}

void TfrmZAVTimeRecordingAddEmployeeTime::showEvent(QShowEvent* AEvent) {
  TfrmZAVCustomRibbonBaseDialog::showEvent(AEvent);
  if (!FShown) {
    // Set before FormShow, so SetEmployeeID and SetDate inside it see the dialog as shown and load
    // the day.
    FShown = true;
    FormShow();
  }
}

void TfrmZAVTimeRecordingAddEmployeeTime::FormShow() {
  // Without an employee given, the user books a day of their own.
  if (FEmployeeID < 1) SetEmployeeID(GetMainInterface().GetUserAccess().GetUserAddressID());
  // A date from PrepareScreenshot wins; otherwise today is shown.
  SetDate(IsEmptyDate(FShownDate) ? TClock::Today() : FShownDate);
}

void TfrmZAVTimeRecordingAddEmployeeTime::PrepareScreenshot(const std::string& AState) {
  if (TDateTime Day; TryParseDateTime(AState, Day)) {
    // Only the date part is kept.
    FShownDate = DateOf(Day);
    if (FShown) SetDate(FShownDate);
  }
}

void TfrmZAVTimeRecordingAddEmployeeTime::cxDateEditPropertiesEditValueChanged() {
  // Ignores changes made by the dialog itself and any made before the first show.
  if (FUpdateCount == 0 && FShown) LoadDay();
}

void TfrmZAVTimeRecordingAddEmployeeTime::LoadDay() {
  try {
    {
      // Inside the bracket, setting the duration does not ask for another recalculation.
      TUpdating Updating(FUpdateCount);
      ClearProposal();
      FDayInfo = TTimeRecordingDayBookingStore::LoadDay(FEmployeeID, GetDate());
      FDayBooking.LoadDay(FDayInfo.Day);
      // Proposes the day's work time as the hours to book.
      edtRealDuration->setValue(FDayBooking.GetWorkTimeDuration());
      edtStartTime->clear();
    }
    UpdateHeader();
    // Drops any queued deferred recalculation, which checks this flag, because Recalculate runs
    // right now.
    FTimeRecordsUpdatePending = false;
    Recalculate();
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

void TfrmZAVTimeRecordingAddEmployeeTime::UpdateHeader() {
  lblWorkTimeInfo->setText(
      Q(siLang.Format("IDS_WORKTIMEHDR", {Hours2(FDayBooking.GetDefaultWorkTimeDuration()), Hours2(FDayBooking.GetAllreadyBookedWorkTime())})));
  std::string Info;
  // Joins the notes with single spaces.
  auto Add = [&](const char* AKey) { Info += (Info.empty() ? "" : " ") + siLang.GetText(AKey); };
  // Day notes are shown only when an employee is set.
  if (FEmployeeID > 0) {
    if (FDayInfo.IsHoliday) Add("IDS_HolidayDay");
    if (FDayInfo.Day.Slots.empty()) Add("IDS_NoStandardTime");
    if (!FDayInfo.HasContract) Add("IDS_NoContract");
  }
  lblDayInfo->setText(Q(Info));
  // The label takes no space when there is no note.
  lblDayInfo->setVisible(!Info.empty());
}

void TfrmZAVTimeRecordingAddEmployeeTime::edtRealDurationPropertiesEditValueChanged() {
  if (FUpdateCount == 0) RequestRecalculate();
}

void TfrmZAVTimeRecordingAddEmployeeTime::edtStartTimePropertiesEditValueChanged() {
  // Only a start time is taken; an emptied field is filled by the next proposal.
  if (FUpdateCount == 0 && GetStartTime()) RequestRecalculate();
}

void TfrmZAVTimeRecordingAddEmployeeTime::comboBoxSurchargesPropertiesEditValueChanged() {
  if (FUpdateCount > 0) return;
  TSettingsStore User(GetMainInterface().GetUserAccess().GetUserID());
  // Stored per user, so the next dialog opens with this surcharge.
  User.WriteInt64(SettingsSection, LastSurchargeKey, ComboValue(comboBoxSurcharges));
  User.Save();
  RequestRecalculate();
}

void TfrmZAVTimeRecordingAddEmployeeTime::cxRGOvertimeSettingsPropertiesEditValueChanged() {
  if (FUpdateCount == 0) RequestRecalculate();
}

void TfrmZAVTimeRecordingAddEmployeeTime::comboBoxArticlesPropertiesEditValueChanged() {
  if (FUpdateCount > 0) return;
  TSettingsStore User(GetMainInterface().GetUserAccess().GetUserID());
  User.WriteInt64(SettingsSection, LastArticleKey, ComboValue(comboBoxArticles));
  User.Save();
  // A new article only rewrites the existing rows; no recalculation is needed.
  SetAllRows("sourcearticleid", ComboValue(comboBoxArticles));
}

void TfrmZAVTimeRecordingAddEmployeeTime::comboBoxBeneficiaryPropertiesEditValueChanged() {
  if (FUpdateCount == 0) SetAllRows("ownerid", ComboValue(comboBoxBeneficiary));
}

void TfrmZAVTimeRecordingAddEmployeeTime::SetAllRows(const std::string& AField, DBID AValue) {
  try {
    const int F = qxrsTimeRecords.GetFieldIndex(AField);
    // Negative ids are stored as 0.
    for (int R = 0; R < qxrsTimeRecords.GetRecordCount(); ++R) qxrsTimeRecords.SetValue(R, F, TVariant(static_cast<long long>(std::max<DBID>(AValue, 0))));
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

void TfrmZAVTimeRecordingAddEmployeeTime::RequestRecalculate() {
  // One recalculation for a burst of changes.
  if (FTimeRecordsUpdatePending) return;
  FTimeRecordsUpdatePending = true;
  // The deferred call checks the flag again, because LoadDay or FinishEditing may already have
  // recalculated and cleared it.
  PostDeferred([this] {
    if (!FTimeRecordsUpdatePending) return;
    FTimeRecordsUpdatePending = false;
    Recalculate();
  });
}

void TfrmZAVTimeRecordingAddEmployeeTime::FinishEditing() {
  TfrmZAVCustomRibbonBaseDialog::FinishEditing();
  // Runs a pending recalculation at once, so the rows reflect the latest inputs without waiting
  // for the deferred call.
  if (FTimeRecordsUpdatePending) {
    FTimeRecordsUpdatePending = false;
    Recalculate();
  }
}

void TfrmZAVTimeRecordingAddEmployeeTime::Recalculate() {
  try {
    auto* DM = dmZAVTimeRecordingMain();
    TDayBookingInput In;
    In.Hours = edtRealDuration->value();
    In.StartTime = GetStartTime();
    In.IncludeSurcharge = rbInclSurcharge->isChecked();
    DBID Surcharge = ComboValue(comboBoxSurcharges);
    // A positive surcharge id supplies the time factor from the refreshed surcharge set.
    if (Surcharge > 0) {
      DM->Fresh(DM->qxrsSurcharges);
      const int Row = DM->qxrsSurcharges.GetRecNoByDBID(Surcharge);
      if (Row >= 0) {
        In.HasSurcharge = true;
        In.TimeFactor = DM->qxrsSurcharges.ValueByName(Row, "timefactor").GetAsFloat();
      } else {
        Surcharge = 0; // deleted meanwhile: none
      }
    }
    FDayBooking.Recalculate(In);
    {
      TUpdating Updating(FUpdateCount);
      const auto Start = FDayBooking.GetStartTime();
      // Writes the computed start back only when it differs; for example, a proposal starting at
      // 08:00 fills an empty field with 08:00.
      if (Start && GetStartTime() != Start) edtStartTime->setText(Q(FormatDaySeconds(*Start)));
    }
    // The rows get the dialog's date and, in this order, the employee, beneficiary, article,
    // default booking state and surcharge (0 when it was found missing above).
    TTimeRecordingDayBookingStore::WriteRows(FDayBooking.GetRows(), qxrsTimeRecords, GetDate(),
                                             {FEmployeeID, ComboValue(comboBoxBeneficiary), ComboValue(comboBoxArticles),
                                              DM->GetDefaultBookingStateNewDBID(), Surcharge});
    // Marks the dialog modified only when there is something to book.
    SetModified(!FDayBooking.GetRows().empty());
    FitColumnsToContents(gvTimeRecording->GetTableView());
    // Shown as a note: the rows stay as computed for the user to correct.
    if (FDayBooking.GetExceedsDay())
      GetMainInterface().GetMessageService().MessageDlg(windowTitle().toStdString(), TTimeRecordingDayBookingStore::GetText("IDS_InputExceeded"),
                                                        TMsgDlgType::mtInformation, mbOK, TModalResult::mrOk);
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

void TfrmZAVTimeRecordingAddEmployeeTime::qxrsTimeRecordsFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex) {
  // Changes to the record type are not forwarded to the shared handler.
  if (ASender->GetFieldName(AFieldIndex) == "timerecordtypeid") return;
  dmZAVTimeRecordingMain()->DoTimeRecordsFieldChanged(ASender, ARecNo, AFieldIndex);
}

void TfrmZAVTimeRecordingAddEmployeeTime::PostEdit() {
  TfrmZAVCustomRibbonBaseDialog::PostEdit();
  TQXCustomRecordSet* Target = FTimeRecordsRS;
  // Without a caller's set, an empty set owned by the dialog takes the booked rows and lives as
  // long as the dialog.
  if (!Target) {
    FOwnTarget = std::make_unique<TQXRecordSet>("timerecording_timerecords");
    FOwnTarget->OpenEmpty();
    Target = FOwnTarget.get();
  }
  // Execute reads FBookedRows to decide its result.
  FBookedRows = TTimeRecordingDayBookingStore::Book(qxrsTimeRecords, *Target, FEmployeeID, GetDate());
  // Booked once: the proposal is gone, a second save books nothing.
  TUpdating Updating(FUpdateCount);
  ClearProposal();
  SetModified(false);
}

void TfrmZAVTimeRecordingAddEmployeeTime::ClearProposal() {
  while (qxrsTimeRecords.GetRecordCount() > 0) qxrsTimeRecords.DeleteRecord(qxrsTimeRecords.GetRecordCount() - 1, false);
}

void TfrmZAVTimeRecordingAddEmployeeTime::CancelEdit() { TfrmZAVCustomRibbonBaseDialog::CancelEdit(); }

bool TfrmZAVTimeRecordingAddEmployeeTime::Execute(TClientPluginBaseGUI& APlugin, DBID AEmployeeID, TQXCustomRecordSet* ATimeRecords) {
  auto* Dialog = APlugin.CreateNewPluginForm<TfrmZAVTimeRecordingAddEmployeeTime>("TfrmZAVTimeRecordingAddEmployeeTime");
  // Destroys the dialog on every exit from Execute, exceptions included; the QPointer is null if
  // the form was destroyed elsewhere, and then nothing is destroyed twice.
  struct TDestroy {
    TClientPluginBaseGUI& P;
    QPointer<TPluginForm> F;
    ~TDestroy() {
      if (F) P.DestroyPluginForm(F);
    }
  } Destroy{APlugin, Dialog};
  Dialog->SetEmployeeID(AEmployeeID);
  Dialog->SetTimeRecordsRS(ATimeRecords);
  if (OnDialogCreated) OnDialogCreated(Dialog);
  Dialog->ShowModal();
  // Evaluated before the dialog is destroyed; if the form vanished during the modal loop, the
  // short-circuit skips GetBookedRows and the result is false.
  return Destroy.F && !Dialog->GetBookedRows().empty();
}

} // namespace Zavora

#include "common/_PluginModuleRegistration.h"
namespace Zavora {
// Offered to pictures of the client; no menu opens it.
ZAV_REGISTER_FORM_CLASS(TfrmZAVTimeRecordingAddEmployeeTime)
} // namespace Zavora
