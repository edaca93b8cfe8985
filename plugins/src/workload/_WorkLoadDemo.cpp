/*
 * Seeds the demo database with three workload types and one calculation type whose script is
 * WorkLoadDemoScript, and makes that calculation type the default in the global settings. It then
 * gives each open demo project an end date some months ahead. Next it reloads the types and
 * calculates every source through the loaded workload module. Finally it counts the workload rows
 * found afterwards for a summary line. The caption and the summary come from a text table in the
 * output language.
 */
#include "_WorkLoadDemo.h"

#include "_dmZAVWorkLoadMain.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/settings/Settings.h"
#include "core/text/Utf16.h"
#include "demo/DemoData.h"

namespace Zavora {

namespace {
// One text per output language. In the summary, %s takes the calculation type's description and
// the two %d places take the project and production job row counts.
const std::initializer_list<TZAVLangEntry> GDemoTextList = {
    {"IDS_DemoCaption", {"Auslastungsplanung", "Workload planning", "Planification de la charge", "Pianificazione del carico"}},
    {"IDS_DemoSummary",
     {"3 Auslastungsarten, Berechnungsart '%s' (Vorgabe), %d Auslastungszeilen der Projekte, %d der Fertigungsaufträge (je Arbeitsstation)",
      "3 workload types, calculation type '%s' (default), %d workload rows of the projects, %d of the production jobs (per station)",
      "3 types de charge, type de calcul « %s » (par défaut), %d lignes de charge des projets, %d des ordres de fabrication (par poste de travail)",
      "3 tipi di carico, tipo di calcolo '%s' (predefinito), %d righe di carico dei progetti, %d degli ordini di produzione (per postazione)"}},
};
const TZAVLang GDemoTexts(GDemoTextList);
const TZAVLangTableRegistration GDemoTextsListed("workload/WorkLoadDemo", GDemoTextList);
} // namespace

std::string WorkLoadDemoCaption() { return GDemoTexts.GetText("IDS_DemoCaption"); }

// CalculateWorkLoad is the entry point; it hands sources whose storage field is "productionjobid"
// to CalculateJob. For a project with no end, where DaysBetween gives 90, Hours = 91 × 5 / 7 × 4 =
// 260 under the type key, plus 26 keyed 'PL'. For a job, unfinished steps add their resources'
// working time per station: 90 + 60 minutes at one station give one row of 2.5 hours keyed
// 'station ' plus the station id.
const char* const WorkLoadDemoScript =
    "-- Production jobs not finished: the planned minutes of the steps still to do, as\n"
    "-- hours per production station, due at the expected finish (in two weeks when not known).\n"
    "local function CalculateJob(Source, Collection)\n"
    "  if not IsEmptyDate(Source.Values['jobfinishdate']) or not IsEmptyDate(Source.Values['jobcanceldate']) then return end\n"
    "  local From = Today()\n"
    "  local Due = Source.Values['expectedjobfinishdate']\n"
    "  if IsEmptyDate(Due) or Due < From then Due = IncDay(From, 14) end\n"
    "  local Minutes = {}\n"
    "  for I = 0, Source.DataItemCount - 1 do\n"
    "    local Step = Source.DataItems[I]\n"
    "    if IsEmptyDate(Step.Values['stepfinishdate']) then\n"
    "      local Station = Step.Values['productionstationid']\n"
    "      local Sum = Minutes[Station] or 0\n"
    "      for R = 0, Step.DataItemCount - 1 do Sum = Sum + Step.DataItems[R].Values['workingtime'] end\n"
    "      Minutes[Station] = Sum\n"
    "    end\n"
    "  end\n"
    "  for Station, Sum in pairs(Minutes) do\n"
    "    if Sum > 0 then Collection:Add(WLT_Fertigung, From, Due, Sum / 60, MinDateTime, MinDateTime, 'station ' .. Station) end\n"
    "  end\n"
    "end\n"
    "\n"
    "-- Open projects: the hours left from today (or the start) up to the end, four a\n"
    "-- working day, for the project work; a tenth of them for managing it.\n"
    "function CalculateWorkLoad(Source, Collection)\n"
    "  if Source.StorageFieldName == 'productionjobid' then return CalculateJob(Source, Collection) end\n"
    "  if Source.Values['state'] == 2 then return end\n"
    "  local From = Source.Values['startdate']\n"
    "  if IsEmptyDate(From) or From < Today() then From = Today() end\n"
    "  local Due = Source.Values['enddate']\n"
    "  if IsEmptyDate(Due) then Due = IncDay(From, 90) end\n"
    "  if Due < From then Due = From end\n"
    "  local Hours = (DaysBetween(From, Due) + 1) * 5 / 7 * 4\n"
    "  Collection:Add(WLT_Projektarbeit, From, Due, Hours)\n"
    "  Collection:Add(WLT_Projektleitung, From, Due, Hours / 10, MinDateTime, MinDateTime, 'PL')\n"
    "end\n";

namespace {
// The fixed global key of the demo calculation type, written both into its row and into the
// settings as the default.
constexpr const char* DemoCalcTypeUID = "{9A3E51C7-2D84-4B6F-8E05-71C3D9A2B4E6}";
} // namespace

void CreateWorkLoadDemoData(TDemoContext& C) {
  C.SetID("workload.type.work", InsertRecord("workload_workloadtype", {{"descr", "Projektarbeit"}, {"scriptconstname", "WLT_Projektarbeit"}}));
  C.SetID("workload.type.management", InsertRecord("workload_workloadtype", {{"descr", "Projektleitung"}, {"scriptconstname", "WLT_Projektleitung"}}));
  C.SetID("workload.type.manufacturing", InsertRecord("workload_workloadtype", {{"descr", "Fertigung"}, {"scriptconstname", "WLT_Fertigung"}}));
  // The script goes into the blob as UTF-16LE text.
  C.SetID("workload.calctype.projects", InsertRecord("workload_workloadcalctype", {{"globalrecuid", DemoCalcTypeUID},
                                                                                  {"descr", "Restaufwand Projekte und Fertigung"},
                                                                                  {"scriptconstname", "WLC_Projekte"},
                                                                                  {"calcscriptdata", TVariant(Utf8ToUtf16LE(WorkLoadDemoScript))}}));
  // Written to the default-type key and saved, so a source whose workloadcalctypeuid names no type
  // runs this one.
  TSettingsStore::Global().WriteString(WorkLoadSection, DefaultWorkLoadCalcTypeKey, DemoCalcTypeUID);
  TSettingsStore::Global().Save();

  // The open projects end in a few months.
  const TDateTime Today = C.GetToday();
  // Open projects get end dates 60, 105, 150 and so on days after the demo's today, in the order
  // C.GetIDs returns them. Projects in state 2, which the script also skips, keep their end date.
  int Days = 60;
  for (DBID Project : C.GetIDs("project.")) {
    TQXRecordSet RS("project_projects");
    RS.GetFilters().AddFilter("id", Project);
    RS.Open();
    if (RS.GetRecordCount() == 1 && RS.ValueByName(0, "state").GetAsInteger() != 2) {
      RS.ValueByName(0, "enddate").SetAsFloat(Today + Days);
      RS.Save();
      Days += 45;
    }
  }
  int Projects = 0, Jobs = 0;
  // Without a loaded module nothing is calculated and both counts stay 0. The types are reloaded
  // after the inserts above and before the calculation, whose script names them by their WLT_
  // constants.
  if (auto* DM = dmZAVWorkLoadMain()) {
    DM->ReloadWorkLoadTypes();
    DM->CalculateSources(nullptr);
    TQXRecordSet W("workload_workload");
    W.Open();
    // A row whose production job tie is above 0 counts as a job's row; every other row counts as a
    // project's.
    for (int R = 0; R < W.GetRecordCount(); ++R) (W.ValueByName(R, "productionjobid", true).GetRealValue() > 0 ? Jobs : Projects) += 1;
  }
  C.Log() << "  " << GDemoTexts.Format("IDS_DemoSummary", {"Restaufwand Projekte und Fertigung", std::to_string(Projects), std::to_string(Jobs)}) << "\n";
}

} // namespace Zavora
