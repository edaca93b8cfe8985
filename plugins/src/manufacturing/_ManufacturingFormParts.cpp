/*
 * Shared parts of the manufacturing forms: a four-language text table with column captions and job
 * function messages, lookups of the module and of a row's global identifier, the job action path,
 * step colouring and small read-only widgets. SendJobAction reads the job row again, checks the
 * wanted action against its start and finish dates and the running step, and registers a fresh
 * call tag with TJobFunctionWatch. It then puts that tag into the parameters as "call" and hands
 * everything to the module's ExecuteJobFunction. After the form reads its job rows again,
 * TakeRefusals finds that tag in "jobfunctionerror" and returns the engine's message for the user.
 * ShowRowFields fills a viewer made by NewFieldViewer, and TJobStepColourDelegate and
 * RunningStepRow read the same step record set by row number.
 */
#include "_ManufacturingFormParts.h"

#include "_dmZAVManufacturingMain.h"
#include "_ProductionJobData.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/base/DateTime.h"
#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "gui/PluginForm.h"
#include "gui/QXGrid.h"

#include <nlohmann/json.hpp>

#include <QColor>
#include <QHeaderView>
#include <QTableView>
#include <QTableWidget>

namespace Zavora {

namespace {
// Each entry is a key with the same text in four languages. Column captions are keyed "IDS_Col_"
// plus the field name, which is the key ShowRowFields builds. IDS_STEPMOVED and IDS_REFUSED take
// one "%s" argument through ALang.Format.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Col_jobnumber", {"Auftrag", "Job", "Ordre", "Ordine"}},
    {"IDS_Col_articleno", {"Artikelnummer", "Article number", "Numéro d'article", "Numero articolo"}},
    {"IDS_Col_articlename", {"Artikel", "Article", "Article", "Articolo"}},
    {"IDS_Col_productionamount", {"Menge", "Quantity", "Quantité", "Quantità"}},
    {"IDS_Col_requestedproductionamount", {"Angeforderte Menge", "Requested quantity", "Quantité demandée", "Quantità richiesta"}},
    {"IDS_Col_productionplanid", {"Arbeitsplan", "Production plan", "Plan de production", "Piano di produzione"}},
    {"IDS_Col_productionjobstateid", {"Status", "State", "État", "Stato"}},
    {"IDS_Col_productionstationid", {"Station", "Station", "Poste", "Postazione"}},
    {"IDS_Col_currentjobstepid", {"Aktueller Schritt", "Current step", "Étape en cours", "Fase attuale"}},
    {"IDS_Col_jobstartdate", {"Gestartet", "Started", "Lancé", "Avviato"}},
    {"IDS_Col_jobfinishdate", {"Abgeschlossen", "Finished", "Terminé", "Completato"}},
    {"IDS_Col_expectedjobfinishdate", {"Voraussichtlich fertig", "Expected finish", "Fin prévue", "Fine prevista"}},
    {"IDS_Col_supplierorderstateid", {"Lieferstatus", "Supply state", "État d'approvisionnement", "Stato di fornitura"}},
    {"IDS_Col_jobfunctionerror", {"Fehler der letzten Auftragsfunktion", "Error of the last job function", "Erreur de la dernière fonction d'ordre",
                                  "Errore dell'ultima funzione dell'ordine"}},
    {"IDS_Col_stockplaceid", {"Lagerort", "Stock place", "Emplacement", "Ubicazione"}},
    {"IDS_Col_totalproductionpriceexcl", {"Herstellkosten", "Production cost", "Coût de fabrication", "Costo di produzione"}},
    {"IDS_Col_stepno", {"Schritt", "Step", "Étape", "Fase"}},
    {"IDS_Col_productionplanstepid", {"Arbeitsschritt", "Work step", "Étape de travail", "Fase di lavoro"}},
    {"IDS_Col_productionjobstepid", {"Schritt", "Step", "Étape", "Fase"}},
    {"IDS_Col_stepstartdate", {"Begonnen", "Started", "Commencé", "Iniziato"}},
    {"IDS_Col_stepfinishdate", {"Beendet", "Finished", "Terminé", "Terminato"}},
    {"IDS_Col_stepstartedemployeeid", {"Begonnen von", "Started by", "Commencé par", "Iniziato da"}},
    {"IDS_Col_productionquantity", {"Menge", "Quantity", "Quantité", "Quantità"}},
    {"IDS_Col_articleid", {"Artikel", "Article", "Article", "Articolo"}},
    {"IDS_Col_amount", {"Menge", "Quantity", "Quantité", "Quantità"}},
    {"IDS_Col_stockhandlingtypeid", {"Lagerbuchung", "Stock booking", "Mouvement de stock", "Registrazione di magazzino"}},
    {"IDS_Col_stockstateid", {"Lagerstatus", "Stock state", "État du stock", "Stato di magazzino"}},
    {"IDS_Col_suppliershipdate", {"Geliefert", "Delivered", "Livré", "Consegnato"}},
    {"IDS_Col_supplierconfirmedshipdate", {"Lieferdatum bestätigt", "Confirmed delivery", "Livraison confirmée", "Consegna confermata"}},
    {"IDS_Col_manufacturingresourceid", {"Ressource", "Resource", "Ressource", "Risorsa"}},
    {"IDS_Col_workingtime", {"Belegungszeit (Min.)", "Time used (min)", "Temps d'occupation (min)", "Tempo di utilizzo (min)"}},
    {"IDS_Col_employeeid", {"Mitarbeiter", "Employee", "Collaborateur", "Collaboratore"}},
    {"IDS_Col_productionworktimetypeid", {"Arbeitsart", "Kind of work", "Type de travail", "Tipo di lavoro"}},
    {"IDS_Col_timestart", {"Beginn", "Start", "Début", "Inizio"}},
    {"IDS_Col_timefinish", {"Ende", "End", "Fin", "Fine"}},
    {"IDS_Col_duration", {"Dauer (Min.)", "Duration (min)", "Durée (min)", "Durata (min)"}},
    {"IDS_JOBAR", {"Dieser Fertigungsauftrag läuft bereits!", "This production job is already running!", "Cet ordre de fabrication est déjà en cours !",
                   "Questo ordine di produzione è già in corso!"}},
    {"IDS_JOBARF", {"Dieser Fertigungsauftrag wurde bereits abgeschlossen!", "This production job has already been finished!",
                    "Cet ordre de fabrication est déjà terminé !", "Questo ordine di produzione è già stato completato!"}},
    {"IDS_JOBNOTSTARTED", {"Dieser Fertigungsauftrag wurde noch nicht gestartet!", "This production job has not been started yet!",
                           "Cet ordre de fabrication n'a pas encore été lancé !", "Questo ordine di produzione non è ancora stato avviato!"}},
    {"IDS_STEPMOVED",
     {"Der Arbeitsschritt wurde inzwischen an anderer Stelle abgeschlossen. Jetzt läuft: %s", "The work step was finished elsewhere meanwhile. Now running: %s",
      "L'étape a été terminée ailleurs entre-temps. En cours : %s", "La fase è stata completata altrove nel frattempo. Ora in corso: %s"}},
    {"IDS_NOSTEP", {"Es läuft kein Arbeitsschritt.", "No work step is running.", "Aucune étape n'est en cours.", "Nessuna fase in corso."}},
    {"IDS_NOEMPLOYEE",
     {"Bitte wählen Sie einen Mitarbeiter; ohne Mitarbeiter wird keine Arbeitszeit erfasst.", "Please choose an employee; no work time is recorded without one.",
      "Veuillez choisir un collaborateur ; sans collaborateur, aucun temps n'est saisi.",
      "Scegliere un collaboratore; senza collaboratore non viene registrato alcun tempo."}},
    {"IDS_REFUSED", {"Die Auftragsfunktion wurde nicht ausgeführt:\r\n%s", "The job function was not carried out:\r\n%s",
                     "La fonction d'ordre n'a pas été exécutée :\r\n%s", "La funzione dell'ordine non è stata eseguita:\r\n%s"}},
};
// Registers the table under this name at static initialisation; AddManufacturingFormTexts adds the
// same entries to a form's own language object.
const TZAVLangTableRegistration GTextsListed("manufacturing/ManufacturingFormParts", Texts);

// True when the field holds a date; IsEmptyDate decides on the field's float value, so an unset
// date reads as false.
bool DateSet(TQXCustomRecordSet& ARS, int ARecNo, const char* AField) { return !IsEmptyDate(ARS.ValueByName(ARecNo, AField).GetAsFloat()); }
} // namespace

void AddManufacturingFormTexts(TZAVLang& ALang) {
  for (const auto& E : Texts) ALang.Add(E);
}

TdmZAVManufacturingMain& ManufacturingModule() {
  auto* DM = dmZAVManufacturingMain();
  if (!DM) throw EManufacturingError("the manufacturing module is not loaded");
  return *DM;
}

// Identifiers below 1 mean "none" and give an empty string without a query. Otherwise one
// "globalrecuid" column is read for that id, and a missing row also gives an empty string. For
// example, RowUID(schema, 0) is "".
std::string RowUID(const std::string& ASchema, DBID AID) {
  if (AID < 1) return {};
  TQXRecordSet RS(ASchema);
  RS.SetFieldNames({"globalrecuid"});
  RS.GetFilters().AddFilter("id", AID);
  RS.Open();
  return RS.GetRecordCount() ? RS.ValueByName(0, "globalrecuid").GetAsString() : std::string();
}

// Keyed by the job's DBID, so a second call for the same job replaces the earlier tag and time,
// and only the latest call is watched. The tag is a new global id, so it cannot match an older
// outcome.
std::string TJobFunctionWatch::Sent(TQXCustomRecordSet& AJobs, int ARecNo) {
  auto& Call = FPending[AJobs.GetDBIDByRecNo(ARecNo)];
  Call.Tag = NewGlobalRecUID();
  Call.Sent = std::chrono::steady_clock::now();
  return Call.Tag;
}

std::vector<std::string> TJobFunctionWatch::TakeRefusals(TQXCustomRecordSet& AJobs) {
  // A call that succeeded leaves no trace on the row; after a while it is no longer watched.
  constexpr auto Forget = std::chrono::minutes(2);
  // An entry leaves the map once its refusal is found or two minutes have passed. If the job row
  // is no longer in AJobs, its error reads as empty and only the timeout removes the entry.
  std::vector<std::string> Out;
  for (auto It = FPending.begin(); It != FPending.end();) {
    const int R = AJobs.GetRecNoByDBID(It->first);
    const std::string Error = R < 0 ? std::string() : AJobs.ValueByName(R, "jobfunctionerror").GetAsString();
    // The outcome is written as "<function> [<tag>]: <message>"; the user gets the message.
    const std::string Mark = " [" + It->second.Tag + "]: ";
    // The background job writes "<function> [<call>]: <message>". For tag "T1" the mark is " [T1]:
    // ", so "start_job [T1]: no stock" gives "no stock". An outcome without this tag, from another
    // sender, is left alone.
    if (auto P = Error.find(Mark); P != std::string::npos) {
      Out.push_back(Error.substr(P + Mark.size()));
      It = FPending.erase(It);
    } else if (std::chrono::steady_clock::now() - It->second.Sent > Forget)
      It = FPending.erase(It);
    else
      ++It;
  }
  return Out;
}

bool SendJobAction(TPluginForm& AForm, const TZAVLang& ALang, TQXCustomRecordSet& AJobs, int ARecNo, const TJobActionRequest& ARequest,
                   TJobFunctionWatch& AWatch) {
  // An out-of-range row sends nothing and tells the user nothing.
  if (ARecNo < 0 || ARecNo >= AJobs.GetRecordCount()) return false;
  const DBID Job = AJobs.GetDBIDByRecNo(ARecNo);
  // Decide on what the database holds now, not on what the list showed.
  AJobs.ReloadRecord(ARecNo);
  // Reloading can move the row, so it is found again by its DBID; a job that is gone returns false
  // silently.
  ARecNo = AJobs.GetRecNoByDBID(Job);
  if (ARecNo < 0) return false;
  // Shows the text under the form's title and returns false, so each check can end with "return
  // Tell(...)".
  auto Tell = [&](const std::string& AText) {
    AForm.GetMainInterface().GetMessageService().ShowMessage(AForm.windowTitle().toStdString(), "", AText);
    return false;
  };
  const bool Started = DateSet(AJobs, ARecNo, "jobstartdate"), Finished = DateSet(AJobs, ARecNo, "jobfinishdate");
  auto& DM = ManufacturingModule();
  const std::string JobUID = AJobs.ValueByName(ARecNo, "globalrecuid").GetAsString();
  // Always a JSON object, because ExecuteJobFunction throws for parameters that are not an object.
  nlohmann::json Params = nlohmann::json::object();
  TJobFunctionType Function = jfNone;
  switch (ARequest.Action) {
    case TJobAction::jaStart:
      if (Started) return Tell(ALang.GetText("IDS_JOBAR"));
      Function = jfStartJob;
      break;
    case TJobAction::jaNextStep: {
      // The finished check comes first, so a finished job reports "already finished" rather than
      // "not started".
      if (Finished) return Tell(ALang.GetText("IDS_JOBARF"));
      if (!Started) return Tell(ALang.GetText("IDS_JOBNOTSTARTED"));
      // The step the user saw running must still be the running one.
      const DBID Current = AJobs.ValueByName(ARecNo, "currentjobstepid", true).GetAsInteger();
      // With no current step, Current is 0 and CurrentUID is empty, so any non-empty StepUID
      // differs and the message names "-". An empty StepUID skips this check and sends no "step"
      // parameter.
      const std::string CurrentUID = RowUID("manufacturing_productionjobsteps", Current);
      if (!ARequest.StepUID.empty() && CurrentUID != ARequest.StepUID)
        return Tell(ALang.Format("IDS_STEPMOVED", {Current > 0 ? AJobs.GetDisplayText(ARecNo, AJobs.GetFieldIndex("currentjobstepid")) : "-"}));
      if (!ARequest.StepUID.empty()) Params["step"] = ARequest.StepUID;
      Function = jfFinishCurrentStep;
      break;
    }
    case TJobAction::jaStartWorkTime:
    case TJobAction::jaStopWorkTime:
      // Both work-time actions need an employee. Stopping is sent without the started, finished or
      // step checks; starting needs a started, unfinished job and a step.
      if (ARequest.EmployeeUID.empty()) return Tell(ALang.GetText("IDS_NOEMPLOYEE"));
      if (ARequest.Action == TJobAction::jaStopWorkTime) {
        Function = jfFinishStepTime;
        break;
      }
      if (!Started) return Tell(ALang.GetText("IDS_JOBNOTSTARTED"));
      if (Finished) return Tell(ALang.GetText("IDS_JOBARF"));
      if (ARequest.StepUID.empty()) return Tell(ALang.GetText("IDS_NOSTEP"));
      Params["step"] = ARequest.StepUID;
      Params["worktimetype"] = ARequest.WorkTypeUID;
      Function = jfStartStepTime;
      break;
  }
  // The tag is stored before the call goes out, so a refusal written at once can still be matched.
  // The background job reads it back from params "call".
  Params["call"] = AWatch.Sent(AJobs, ARecNo);
  DM.ExecuteJobFunction(JobUID, Function, ARequest.EmployeeUID, &Params);
  // True only means the function was handed on; its failure surfaces later through TakeRefusals.
  return true;
}

void TJobStepColourDelegate::initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const {
  // The base style comes first, so only the background is changed on top of it.
  QStyledItemDelegate::initStyleOption(AOption, AIndex);
  const int R = AIndex.row();
  // Selected cells keep the selection colours. View rows are used as record numbers in FSteps, and
  // a row outside the set is left as it is.
  if ((AOption->state & QStyle::State_Selected) || R < 0 || R >= FSteps.GetRecordCount()) return;
  // The finish date is tested first, so a step with both dates counts as finished (grey); one with
  // only a start date is the running one (green).
  if (DateSet(FSteps, R, "stepfinishdate"))
    AOption->backgroundBrush = QColor(Qt::lightGray);
  else if (DateSet(FSteps, R, "stepstartdate"))
    AOption->backgroundBrush = QColor(166, 255, 166); // 10944422
}

int RunningStepRow(TQXCustomRecordSet& ASteps) {
  // For steps [finished, running, not started] this gives 1. With no running step it gives 0, and
  // with no rows it gives -1.
  for (int R = 0; R < ASteps.GetRecordCount(); ++R)
    if (DateSet(ASteps, R, "stepstartdate") && !DateSet(ASteps, R, "stepfinishdate")) return R;
  return ASteps.GetRecordCount() > 0 ? 0 : -1;
}

QTableWidget* NewFieldViewer(const char* AName, QWidget* AParent) {
  // Two columns, caption and value, with no rows yet; ShowRowFields sets the rows. The parent
  // widget owns the viewer.
  auto* V = new QTableWidget(0, 2, AParent);
  V->setObjectName(AName);
  V->horizontalHeader()->hide();
  V->verticalHeader()->hide();
  V->horizontalHeader()->setStretchLastSection(true);
  V->setEditTriggers(QAbstractItemView::NoEditTriggers);
  V->setSelectionMode(QAbstractItemView::NoSelection);
  return V;
}

void ShowRowFields(QTableWidget& AView, TQXCustomRecordSet& ARecordSet, int ARecNo, const std::vector<std::string>& AFields, const TZAVLang& ALang) {
  // A row outside the set clears the view to zero rows.
  const bool Row = ARecNo >= 0 && ARecNo < ARecordSet.GetRecordCount();
  AView.setRowCount(Row ? static_cast<int>(AFields.size()) : 0);
  if (!Row) return;
  for (int I = 0; I < static_cast<int>(AFields.size()); ++I) {
    const auto& F = AFields[static_cast<size_t>(I)];
    const int Index = ARecordSet.GetFieldIndex(F);
    // The caption key is "IDS_Col_" plus the field name, e.g. "IDS_Col_jobnumber" gives "Job" in
    // English.
    auto* Caption = new QTableWidgetItem(QString::fromStdString(ALang.GetText("IDS_Col_" + F)));
    QFont Bold = Caption->font();
    Bold.setBold(true);
    Caption->setFont(Bold);
    AView.setItem(I, 0, Caption);
    // A field the record set does not have shows an empty value. New items replace the earlier
    // ones, which the table frees.
    AView.setItem(I, 1, new QTableWidgetItem(QString::fromStdString(Index >= 0 ? ARecordSet.GetDisplayText(ARecNo, Index) : std::string())));
  }
  // Only the caption column is fitted; the value column takes the rest because the last section
  // stretches.
  AView.resizeColumnToContents(0);
}

TQXGridView* NewReadOnlyGrid(const char* AName, QWidget* AParent, TPluginForm& AForm, const TZAVLang& ALang) {
  // The grid reports through the form's message service. Editing is off both in the model and in
  // the table view, and captions come from ALang.
  auto* G = new TQXGridView(AParent);
  G->setObjectName(AName);
  G->SetMessageService(&AForm.GetMainInterface().GetMessageService());
  G->GetModel().SetReadOnly(true);
  G->GetModel().SetColumnCaptions(ALang);
  G->GetTableView().setEditTriggers(QAbstractItemView::NoEditTriggers);
  G->GetTableView().horizontalHeader()->setStretchLastSection(true);
  return G;
}

} // namespace Zavora
