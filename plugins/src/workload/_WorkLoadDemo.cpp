#include "_WorkLoadDemo.h"

#include "_dmZAVWorkLoadMain.h"
#include "core/data/QXRecordSet.h"
#include "core/settings/Settings.h"
#include "core/text/Utf16.h"
#include "demo/DemoData.h"

namespace Zavora {

const char* const WorkLoadDemoScript =
    "-- Open projects: the hours left from today (or the start) up to the end, four a\n"
    "-- working day, for the project work; a tenth of them for managing it.\n"
    "function CalculateWorkLoad(Source, Collection)\n"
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
constexpr const char* DemoCalcTypeUID = "{9A3E51C7-2D84-4B6F-8E05-71C3D9A2B4E6}";
} // namespace

void CreateWorkLoadDemoData(TDemoContext& C) {
  C.SetID("workload.type.work", InsertRecord("workload_workloadtype", {{"descr", "Projektarbeit"}, {"scriptconstname", "WLT_Projektarbeit"}}));
  C.SetID("workload.type.management", InsertRecord("workload_workloadtype", {{"descr", "Projektleitung"}, {"scriptconstname", "WLT_Projektleitung"}}));
  C.SetID("workload.calctype.projects", InsertRecord("workload_workloadcalctype", {{"globalrecuid", DemoCalcTypeUID},
                                                                                  {"descr", "Projekte Restaufwand"},
                                                                                  {"scriptconstname", "WLC_Projekte"},
                                                                                  {"calcscriptdata", TVariant(Utf8ToUtf16LE(WorkLoadDemoScript))}}));
  TSettingsStore::Global().WriteString(WorkLoadSection, DefaultWorkLoadCalcTypeKey, DemoCalcTypeUID);
  TSettingsStore::Global().Save();

  // The open projects end in a few months.
  const TDateTime Today = C.GetToday();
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
  int Rows = 0;
  if (auto* DM = dmZAVWorkLoadMain()) {
    DM->ReloadWorkLoadTypes();
    DM->CalculateSources(nullptr);
    TQXRecordSet W("workload_workload");
    W.Open();
    Rows = W.GetRecordCount();
  }
  C.Log() << "workload: 2 workload types, calculation type 'Projekte Restaufwand' (default), " << Rows << " workload rows of the projects\n";
}

} // namespace Zavora
