/*
 * Lists every row of "workload_workload" in a grid and lets the user print it. The grid shows a
 * fixed set of columns followed by each source kind's tie column. Only "finishdate" and
 * "timespent" can be edited, and each edit is saved through a deferred call. The record set opens
 * on the form's first AfterShow and is checked for a refresh whenever the form is shown again. A
 * user button opens a popup menu that lists the data module's non-statistic report templates;
 * choosing one prints it through PrintReport and either passes the PDF to OnReportPrinted or shows
 * it.
 */
#include "workload/_frmZAVWorkLoadMain.h"

#include "common/_PluginModuleRegistration.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/GridColumns.h"
#include "gui/QXGrid.h"
#include "gui/QXPopupMenu.h"
#include "gui/ReportDocument.h"
#include "reporting/ReportingPlugin.h"
#include "workload/_WorkLoadSources.h"
#include "workload/_dmZAVWorkLoadMain.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// siLang reads these texts; "IDS_Caption" serves both as the window title and as the report
// button's text.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Caption", {"Auslastungsliste", "Workload list", "Liste de charge", "Elenco carichi di lavoro"}},
    {"IDS_NoReport", {"Kein Bericht vorhanden.", "No report available.", "Aucun rapport disponible.", "Nessun report disponibile."}},
    {"IDS_Col_uniqueident", {"Kennung", "Identifier", "Identifiant", "Identificativo"}},
    {"IDS_Col_workloadtypeid", {"Auslastungsart", "Workload type", "Type de charge", "Tipo di carico"}},
    {"IDS_Col_startdate", {"Beginn", "Start", "Début", "Inizio"}},
    {"IDS_Col_duedate", {"Fällig", "Due", "Échéance", "Scadenza"}},
    {"IDS_Col_duration", {"Dauer", "Duration", "Durée", "Durata"}},
    {"IDS_Col_workloadcalctypeid", {"Berechnung", "Calculation", "Calcul", "Calcolo"}},
    {"IDS_Col_finishdate", {"Erledigt", "Finished", "Terminé", "Completato"}},
    {"IDS_Col_timespent", {"Aufgewendet", "Time spent", "Temps passé", "Tempo impiegato"}},
    {"IDS_Col_projectid", {"Projekt", "Project", "Projet", "Progetto"}},
};
// Names the report button twice: once when it is added, and again when ApplyTexts and the popup
// look it up with FindUserButton.
constexpr std::int64_t TagReport = 0;
} // namespace

TfrmZAVWorkLoadMain::TfrmZAVWorkLoadMain(TClientPluginBaseGUI& APlugin, QWidget* AParent) : TPluginForm(APlugin, AParent), siLang(Texts) {
  qxrsWorkLoads.SetSchemaName("workload_workload");
  qxrsWorkLoads.SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll));
  // An edit is stored once the grid has handed it over.
  qxrsWorkLoads.OnFieldChanged = [this](TQXCustomRecordSet*, int, int) {
    // The save runs after OnFieldChanged has returned, so the grid has finished its edit. The
    // check skips the save if the record set was closed meanwhile or an earlier deferred save
    // already stored the change.
    PostDeferred([this] {
      if (qxrsWorkLoads.GetActive() && qxrsWorkLoads.HasPendingChanges()) qxrsWorkLoads.Save(true);
    });
  };
  resize(1000, 560);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  cxQXGrid1 = new TQXGridView(this);
  cxQXGrid1->setObjectName("cxQXGrid1");
  cxQXGrid1->SetMessageService(&GetMainInterface().GetMessageService());
  cxQXGrid1->GetModel().OnEditing = [this](int AField, bool& AAllow) { cxQXGrid1QXTableView1Editing(AField, AAllow); };
  // What the list is about; the host's own columns (key, stamps) stay hidden.
  std::vector<std::string> Columns = {"uniqueident", "workloadtypeid", "startdate", "duedate", "duration", "finishdate", "timespent", "workloadcalctypeid"};
  // Each source kind adds its tie column, so a new kind appears in the list without changing the
  // fixed names above.
  for (const auto& Kind : WorkLoadSourceKinds()) Columns.push_back(Kind.StorageField);
  cxQXGrid1->GetModel().SetColumns(std::move(Columns));
  cxQXGrid1->SetRecordSet(&qxrsWorkLoads);
  cxQXGrid1->GetTableView().horizontalHeader()->setStretchLastSection(true);
  Layout->addWidget(cxQXGrid1);
  ExecuteReportingPopUpMenu = new TQXPopupMenu(this);
  ExecuteReportingPopUpMenu->setObjectName("ExecuteReportingPopUpMenu");
  ExecuteReportingPopUpMenu->OnInvalidate = [this](TQXPopupMenu*) { FillReportMenu(); };
  // The button starts without text; ApplyTexts gives it the caption, and it finds the button by
  // TagReport.
  cxQXGrid1->AddUserButton({std::string(), TagReport, 1000, [this](std::int64_t) {
                              ExecuteReportingPopUpMenu->PopupAtCursor(cxQXGrid1->FindUserButton(TagReport));
                            }});
  ApplyTexts();
}

// The grid is a child widget and lives until the base destructor deletes it, after the form's
// members are gone, so it is detached from the record set first.
TfrmZAVWorkLoadMain::~TfrmZAVWorkLoadMain() { cxQXGrid1->SetRecordSet(nullptr); }

void TfrmZAVWorkLoadMain::ApplyTexts() {
  setWindowTitle(QString::fromStdString(siLang.GetText("IDS_Caption")));
  if (auto* B = cxQXGrid1->FindUserButton(TagReport)) B->setText(QString::fromStdString(siLang.GetText("IDS_Caption")));
  cxQXGrid1->GetModel().SetColumnCaptions(siLang);
}

void TfrmZAVWorkLoadMain::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  ApplyTexts();
}

void TfrmZAVWorkLoadMain::AfterShow() {
  TPluginForm::AfterShow();
  // Opened only once; later shows refresh it in showEvent instead.
  if (!qxrsWorkLoads.GetActive()) {
    qxrsWorkLoads.Open();
    // Dates with a time would be cut at the default width.
    FitColumnsToContents(cxQXGrid1->GetTableView());
  }
}

void TfrmZAVWorkLoadMain::showEvent(QShowEvent* AEvent) {
  // Read before the base handler runs, so only a show that follows an earlier one counts as shown
  // again.
  const bool ShownBefore = GetAfterShowDone();
  TPluginForm::showEvent(AEvent);
  // Shown again: what the calculation wrote meanwhile.
  if (ShownBefore && qxrsWorkLoads.GetActive()) {
    try {
      qxrsWorkLoads.CheckForRefresh();
    } catch (...) {
      // Refresh errors are shown to the user rather than thrown out of the Qt event handler.
      TZAVExceptionUtils::ShowCurrent();
    }
  }
}

void TfrmZAVWorkLoadMain::SaveFormData() {
  TPluginForm::SaveFormData();
  if (qxrsWorkLoads.GetActive() && qxrsWorkLoads.HasPendingChanges()) qxrsWorkLoads.Save();
}

void TfrmZAVWorkLoadMain::cxQXGrid1QXTableView1Editing(int AFieldIndex, bool& AAllow) {
  // The calculation owns every other column and would overwrite an edit at its next pass.
  const std::string& Name = AFieldIndex >= 0 ? qxrsWorkLoads.GetFieldName(AFieldIndex) : std::string();
  AAllow = Name == "finishdate" || Name == "timespent";
}

TQXRecordSet* TfrmZAVWorkLoadMain::ExecuteReportingPopUpMenuCustomRecordSet(int, const std::string& AReportQuerySchema) {
  // Only the list's own schema maps to a record set; any other query schema answers null.
  return AReportQuerySchema == qxrsWorkLoads.GetSchemaName() ? &qxrsWorkLoads : nullptr;
}

std::string TfrmZAVWorkLoadMain::PrintReport(const std::string& ATemplateIdentifier) {
  auto* DM = dmZAVWorkLoadMain();
  auto* Reporting = TReportingPlugin::GetPlugin();
  // A missing module, template source or reporting plugin all give the same "no report" message.
  if (!DM || !DM->ReportingPlugin || !Reporting) throw EWorkLoadException(siLang.GetText("IDS_NoReport"));
  auto* Template = DM->ReportingPlugin->FindTemplate(ATemplateIdentifier);
  if (!Template) throw EWorkLoadException(siLang.GetText("IDS_NoReport"));
  if (!qxrsWorkLoads.GetActive()) qxrsWorkLoads.Open();
  // A template without queries prints the list's table: the rows as the list shows them.
  if (Template->Queries.empty())
    if (auto* RS = ExecuteReportingPopUpMenuCustomRecordSet(Template->Number, qxrsWorkLoads.GetSchemaName()))
      return Reporting->PrintRecordSet(*RS, Template->Caption);
  // A template that has queries is printed through the module's template source, with no
  // variables.
  TReportVariables Variables;
  return Reporting->PrintTemplate(DM->ReportingPlugin->GetIdentifier(), ATemplateIdentifier, Variables, qxrsWorkLoads.GetSchemaName());
}

void TfrmZAVWorkLoadMain::FillReportMenu() {
  // Cleared and rebuilt on each invalidate, so the menu always reflects the current template list.
  ExecuteReportingPopUpMenu->clear();
  auto* DM = dmZAVWorkLoadMain();
  if (!DM || !DM->ReportingPlugin) return;
  for (const auto& T : DM->ReportingPlugin->GetTemplates()) {
    if (T->IsStatistic) continue;
    // Copied so that the action keeps its own identifier instead of referring into the template
    // list.
    const std::string Identifier = T->Identifier;
    ExecuteReportingPopUpMenu->AddItem(T->Caption, T->Caption, T->Number, [this, Identifier](QAction*) {
      try {
        const std::string PDF = PrintReport(Identifier);
        // When a handler is set, it receives the PDF and the document is not shown.
        if (OnReportPrinted) {
          OnReportPrinted(PDF);
          return;
        }
        ShowReportDocument(windowTitle().toStdString(), PDF);
      } catch (...) {
        TZAVExceptionUtils::ShowCurrent();
      }
    });
  }
}

ZAV_REGISTER_FORM_CLASS(TfrmZAVWorkLoadMain)

} // namespace Zavora
