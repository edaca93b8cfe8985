/*
 * Checks and cascades behind storing the manufacturing configuration, each refusal raised as
 * EManufacturingConfig with a translated text. Two static tables drive the database work: Uses
 * lists, for each configuration table, the columns elsewhere that refer to its rows, and Owned
 * lists the rows that go with an owner row. CheckNotInUse queries every referring column with a
 * one-of filter on the ids and reports the first used row. DeleteOwnedRows walks Owned depth-first
 * and checks each level's children with CheckNotInUse before deleting them. The row checks (unique
 * texts, plan steps) read only the rows loaded in a record set, and the running-jobs pair builds
 * the question asked before plan edits are stored.
 */
#include "_frmZAVManufacturingConfigRules.h"

#include "core/base/DateTime.h"
#include "core/base/Lists.h"
#include "core/data/ClientSQL.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/text/MessageText.h"

#include <algorithm>
#include <map>
#include <set>

namespace Zavora::ManufacturingConfigRules {

namespace {
// Each key has four translations, in the same language order in every entry. Table names double as
// keys, so a message can name the table that holds a use; every referring table in Uses has an
// entry here.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_CFGINUSE",
     {"'%s' wird noch verwendet (%s) und kann nicht gelöscht werden.", "'%s' is still in use (%s) and cannot be deleted.",
      "'%s' est encore utilisé (%s) et ne peut pas être supprimé.", "'%s' è ancora in uso (%s) e non può essere eliminato."}},
    {"IDS_CFGEMPTY",
     {"%s: die Zeile %s hat keine Bezeichnung.", "%s: row %s has no name.", "%s : la ligne %s n'a pas de désignation.",
      "%s: la riga %s non ha una denominazione."}},
    {"IDS_CFGDUP",
     {"%s: '%s' gibt es mehrfach.", "%s: '%s' exists more than once.", "%s : '%s' existe plusieurs fois.", "%s: '%s' esiste più volte."}},
    {"IDS_CFGNOSTATION",
     {"Der Arbeitsschritt %s '%s' des Produktionsplans '%s' hat keine Station.", "Work step %s '%s' of production plan '%s' has no station.",
      "L'étape %s '%s' du plan de production '%s' n'a pas de poste.", "La fase %s '%s' del piano di produzione '%s' non ha una postazione."}},
    {"IDS_CFGSTEPDUP",
     {"Die Schrittnummer %s gibt es im Produktionsplan '%s' mehrfach.", "Step number %s exists more than once in production plan '%s'.",
      "Le numéro d'étape %s existe plusieurs fois dans le plan de production '%s'.",
      "Il numero di fase %s esiste più volte nel piano di produzione '%s'."}},
    {"IDS_CFGRUNNING",
     {"Aus diesem Produktionsplan laufen Fertigungsaufträge (%s).\r\nLaufende Aufträge behalten ihre Arbeitsschritte, ihr Material und ihre "
      "Ressourcen; Status und Liegezeiten der Arbeitsschritte gelten für sie ab dem nächsten Schritt. Noch nicht gestartete Aufträge werden beim "
      "Start nach dem geänderten Plan aufgebaut.\r\nÄnderungen speichern?",
      "Production jobs run from this production plan (%s).\r\nRunning jobs keep their work steps, material and resources; the states and lay "
      "times of the steps apply to them from their next step on. Jobs not started yet are built from the changed plan when they start.\r\nSave "
      "the changes?",
      "Des ordres de fabrication sont en cours selon ce plan de production (%s).\r\nLes ordres en cours gardent leurs étapes, leur matériel et "
      "leurs ressources ; les états et temps d'attente des étapes s'appliquent à eux dès l'étape suivante. Les ordres pas encore lancés sont "
      "construits selon le plan modifié à leur lancement.\r\nEnregistrer les modifications ?",
      "Da questo piano di produzione sono in corso ordini di produzione (%s).\r\nGli ordini in corso mantengono le loro fasi, il materiale e le "
      "risorse; gli stati e i tempi di attesa delle fasi valgono per loro dalla fase successiva. Gli ordini non ancora avviati vengono costruiti "
      "secondo il piano modificato all'avvio.\r\nSalvare le modifiche?"}},
    {"manufacturing_productionplans", {"Produktionspläne", "production plans", "plans de production", "piani di produzione"}},
    {"manufacturing_productionplansteps", {"Arbeitsschritte", "work steps", "étapes de travail", "fasi di lavoro"}},
    {"manufacturing_productionplanstepresources", {"Ressourcen der Arbeitsschritte", "resources of work steps", "ressources des étapes",
                                                   "risorse delle fasi"}},
    {"manufacturing_productionplanstepworktypes", {"Arbeitsvorgänge der Arbeitsschritte", "work of work steps", "opérations des étapes",
                                                   "lavorazioni delle fasi"}},
    {"manufacturing_productionjob", {"Fertigungsaufträge", "production jobs", "ordres de fabrication", "ordini di produzione"}},
    {"manufacturing_productionjobsteps", {"Arbeitsschritte der Fertigungsaufträge", "work steps of production jobs", "étapes des ordres de fabrication",
                                          "fasi degli ordini di produzione"}},
    {"manufacturing_productionjobresources", {"Ressourcen der Fertigungsaufträge", "resources of production jobs", "ressources des ordres de fabrication",
                                              "risorse degli ordini di produzione"}},
    {"manufacturing_productionjobstepworktime", {"Arbeitszeiten der Fertigungsaufträge", "work times of production jobs",
                                                 "temps de travail des ordres de fabrication", "tempi di lavoro degli ordini di produzione"}},
};
// GTexts formats the messages below; GTextsListed hands the same entry list to
// TZAVLangTableRegistration under a catalogue name.
const TZAVLang GTexts(Texts);
const TZAVLangTableRegistration GTextsListed("manufacturing/frmZAVManufacturingConfigRules", Texts);

// One referring or owned column: the table (schema) and its column that holds the id of the row in
// question.
struct TUse {
  const char* Schema;
  const char* Field;
};

// Who refers to rows of each configuration table. Rows that belong to a row (a station's
// staff, a plan's steps) are not uses: they go with it.
const std::map<std::string, std::vector<TUse>>& Uses() {
  // Keyed by the table whose rows are used. For example, a job state is in use while a plan names
  // it as initial or finish state, a plan step names it, or a job is in it. Built once on first
  // call.
  static const std::map<std::string, std::vector<TUse>> M = {
      {"manufacturing_productionjobstates",
       {{"manufacturing_productionplans", "initialstateid"},
        {"manufacturing_productionplans", "finishstateid"},
        {"manufacturing_productionplansteps", "productionjobstateid"},
        {"manufacturing_productionplansteps", "productionfinishjobstateid"},
        {"manufacturing_productionjob", "productionjobstateid"}}},
      {"manufacturing_resources",
       {{"manufacturing_productionplanstepresources", "manufacturingresourceid"}, {"manufacturing_productionjobresources", "manufacturingresourceid"}}},
      {"manufacturing_productionstations",
       {{"manufacturing_productionplans", "initialproductionstationid"},
        {"manufacturing_productionplansteps", "productionstationid"},
        {"manufacturing_productionjob", "productionstationid"},
        {"manufacturing_productionjobsteps", "productionstationid"}}},
      {"manufacturing_productionworktimetypes",
       {{"manufacturing_productionplanstepworktypes", "productionworktimetypeid"},
        {"manufacturing_productionjobstepworktime", "productionworktimetypeid"}}},
      {"manufacturing_productionplans", {{"manufacturing_productionjob", "productionplanid"}}},
      {"manufacturing_productionplansteps", {{"manufacturing_productionjobsteps", "productionplanstepid"}}},
  };
  return M;
}

// Rows owned by a row: deleted with it.
const std::map<std::string, std::vector<TUse>>& Owned() {
  // Keyed by owner table. Only plans and plan steps nest: deleting a plan reaches its steps, and
  // through them the steps' material, resources and kinds of work. The step details own nothing,
  // so the recursion stops there.
  static const std::map<std::string, std::vector<TUse>> M = {
      {"manufacturing_productionplans", {{"manufacturing_productionplansteps", "productionplanid"}}},
      {"manufacturing_productionplansteps",
       {{"manufacturing_productionplanstepmaterial", "productionplanstepid"},
        {"manufacturing_productionplanstepresources", "productionplanstepid"},
        {"manufacturing_productionplanstepworktypes", "productionplanstepid"}}},
      {"manufacturing_productionstations", {{"manufacturing_productionstationemployees", "productionstationid"}}},
  };
  return M;
}

// Joins the positive ids for a one-of filter. Zero and negative ids are dropped, so an empty
// result means there is no stored row to ask about, and callers return early.
std::string CommaText(const std::vector<DBID>& AIDs) {
  TSortedIntegerList L;
  for (DBID Id : AIDs)
    if (Id > 0) L.Add(Id);
  return L.GetCommaText();
}

// The ids of the rows of ASchema whose AField is one of AIDs.
std::vector<std::pair<DBID, DBID>> Referring(const char* ASchema, const char* AField, const std::string& AIDs) {
  // Reads only the referring column, as the raw id (NoLookupValues) rather than a looked-up text,
  // so GetIntValue yields the referenced row's id.
  TQXRecordSet RS(ASchema);
  RS.SetFieldNames({AField});
  RS.GetSelectFieldOptions(AField).NoLookupValues = true;
  RS.GetFilters().AddFilter(AField, AIDs, TFilterType::ftOneOf);
  RS.Open();
  std::vector<std::pair<DBID, DBID>> Rows;
  const int F = RS.GetFieldIndex(AField);
  // Each pair is (id of the referring row, id it refers to); each caller uses one side.
  for (int R = 0; R < RS.GetRecordCount(); ++R) Rows.emplace_back(RS.GetDBIDByRecNo(R), RS.GetIntValue(R, F));
  return Rows;
}

// Falls back to the id as text when the row is not found or every display field is empty, so a
// message always has something to name.
std::string NameOf(const std::string& ASchema, DBID AID) {
  TQXRecordSet RS(ASchema);
  RS.GetFilters().AddFilter("id", AID);
  RS.Open();
  if (RS.GetRecordCount() == 0) return std::to_string(AID);
  // Display fields are tried in the schema's order and the first non-empty text wins; fields not
  // loaded in RS (index below 0) are skipped.
  for (const auto& Field : RS.GetSchema()->GetDisplayFields())
    if (int F = RS.GetFieldIndex(Field); F >= 0)
      if (auto Text = RS.GetDisplayText(0, F); !Text.empty()) return Text;
  return std::to_string(AID);
}

} // namespace

std::map<DBID, std::string> NamesOf(const std::string& ASchema, const std::vector<DBID>& AIDs) {
  std::map<DBID, std::string> Names;
  // One query per id; a repeated id is read again and keeps one entry.
  for (DBID Id : AIDs) Names[Id] = NameOf(ASchema, Id);
  return Names;
}

void CheckNotInUse(const std::string& ASchema, const std::vector<DBID>& AIDs, const std::map<DBID, std::string>* ANames) {
  auto It = Uses().find(ASchema);
  const std::string IDs = CommaText(AIDs);
  // Tables without uses (step details, a station's staff) and id lists with no stored row pass
  // without a query.
  if (It == Uses().end() || IDs.empty()) return;
  // For each used id, the distinct captions of the tables that refer to it. For example, station 7
  // named by two plan steps and one job gives {7: [work steps, production jobs]}.
  std::map<DBID, std::vector<std::string>> Where;
  for (const auto& U : It->second)
    for (const auto& [Row, Used] : Referring(U.Schema, U.Field, IDs)) {
      (void)Row;
      auto& W = Where[Used];
      // The table name serves as text key, so the caption comes out translated.
      const std::string What = GTexts.GetText(U.Schema);
      if (std::find(W.begin(), W.end(), What) == W.end()) W.push_back(What);
    }
  if (Where.empty()) return;
  // std::map orders by id, so the message names only the lowest used id, even when several are in
  // use.
  const auto& [Id, Places] = *Where.begin();
  std::string List;
  for (const auto& P : Places) List += (List.empty() ? "" : ", ") + P;
  // With ANames null, Named is left default and never compared; the name then comes from NameOf,
  // which falls back to the id.
  const auto Named = ANames ? ANames->find(Id) : std::map<DBID, std::string>::const_iterator();
  throw EManufacturingConfig(GTexts.Format("IDS_CFGINUSE", {ANames && Named != ANames->end() ? Named->second : NameOf(ASchema, Id), List}));
}

void DeleteOwnedRows(const std::string& ASchema, const std::vector<DBID>& AIDs) {
  auto It = Owned().find(ASchema);
  const std::string IDs = CommaText(AIDs);
  // A table with no owned rows, or a list with no stored id, ends here; this is also where the
  // recursion stops.
  if (It == Owned().end() || IDs.empty()) return;
  for (const auto& O : It->second) {
    // What belongs to the owned rows goes first (a plan's steps own their details).
    std::vector<DBID> Children;
    // Children of any of the owner ids; only the child row ids matter here.
    for (const auto& [Row, Owner] : Referring(O.Schema, O.Field, IDs)) {
      (void)Owner;
      Children.push_back(Row);
    }
    if (Children.empty()) continue;
    // Owned rows can themselves be in use, such as a plan step that job steps point to, so each
    // level is checked before anything of it is deleted.
    CheckNotInUse(O.Schema, Children);
    // Depth-first: the children's own rows go before the children, e.g. a plan's step material
    // before its steps.
    DeleteOwnedRows(O.Schema, Children);
    TClientSQL Del(O.Schema, TSQLStatementKind::skDelete);
    Del.GetFilters().AddFilter("id", CommaText(Children), TFilterType::ftOneOf);
    Del.ExecuteSQL();
  }
}

// Works on the loaded rows, edits included; a record set that is closed or lacks AField passes
// unchecked.
void CheckUniqueTexts(TQXCustomRecordSet& ARows, const std::string& AField, const std::string& ATableCaption) {
  const int F = ARows.GetFieldIndex(AField);
  if (!ARows.GetActive() || F < 0) return;
  std::set<std::string> Seen;
  for (int R = 0; R < ARows.GetRecordCount(); ++R) {
    // Trimmed before both checks, so a name of spaces counts as empty and ' Drill' clashes with
    // 'drill'.
    const std::string Text = Trimmed(ARows.GetTextValue(R, F));
    // The row number in the message counts from 1 in record order.
    if (Text.empty()) throw EManufacturingConfig(GTexts.Format("IDS_CFGEMPTY", {ATableCaption, std::to_string(R + 1)}));
    // Compared in lower case, but the message shows the trimmed text of the later row as written.
    if (!Seen.insert(LowerCase(Text)).second) throw EManufacturingConfig(GTexts.Format("IDS_CFGDUP", {ATableCaption, Text}));
  }
}

// Rows are checked in record order. The first row without a station (id below 1) or with a step
// number seen before raises, and the station check comes first for each row.
void CheckPlanSteps(TQXCustomRecordSet& ASteps, const std::string& APlanCaption) {
  if (!ASteps.GetActive()) return;
  const int FNo = ASteps.GetFieldIndex("stepno"), FStation = ASteps.GetFieldIndex("productionstationid"), FTitle = ASteps.GetFieldIndex("title");
  std::set<std::int64_t> Numbers;
  for (int R = 0; R < ASteps.GetRecordCount(); ++R) {
    const std::string No = std::to_string(ASteps.GetIntValue(R, FNo));
    if (ASteps.GetIntValue(R, FStation) < 1)
      throw EManufacturingConfig(GTexts.Format("IDS_CFGNOSTATION", {No, ASteps.GetTextValue(R, FTitle), APlanCaption}));
    if (!Numbers.insert(ASteps.GetIntValue(R, FNo)).second) throw EManufacturingConfig(GTexts.Format("IDS_CFGSTEPDUP", {No, APlanCaption}));
  }
}

std::vector<std::string> RunningJobsOfPlans(const std::vector<DBID>& APlanIDs) {
  const std::string IDs = CommaText(APlanIDs);
  // Plans without a stored id give no query and no jobs.
  if (IDs.empty()) return {};
  TQXRecordSet Jobs("manufacturing_productionjob");
  Jobs.SetFieldNames({"jobnumber"});
  auto& F = Jobs.GetFilters();
  F.AddFilter("productionplanid", IDs, TFilterType::ftOneOf);
  // A job counts when its start date lies after MinDateTime and neither its finish nor its cancel
  // date lies after it.
  F.AddFilter("jobstartdate", MinDateTime, TFilterType::ftGreater);
  F.AddFilter("jobfinishdate", MinDateTime, TFilterType::ftLessEqual);
  F.AddFilter("jobcanceldate", MinDateTime, TFilterType::ftLessEqual);
  Jobs.Open();
  std::vector<std::string> Numbers;
  for (int R = 0; R < Jobs.GetRecordCount(); ++R) Numbers.push_back(Jobs.ValueByName(R, "jobnumber").GetAsString());
  return Numbers;
}

// At most ten numbers are listed: with twelve running jobs the first ten appear, followed by ',
// …'. The list fills the %s of IDS_CFGRUNNING.
std::string RunningJobsQuestion(const std::vector<std::string>& AJobNumbers) {
  std::string List;
  for (size_t I = 0; I < AJobNumbers.size() && I < 10; ++I) List += (List.empty() ? "" : ", ") + AJobNumbers[I];
  if (AJobNumbers.size() > 10) List += ", …";
  return GTexts.Format("IDS_CFGRUNNING", {List});
}

} // namespace Zavora::ManufacturingConfigRules
