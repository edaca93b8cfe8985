/*
 * Starts the workload server module for each test and gives helpers that insert workload types,
 * calculation types and projects straight into the database. It also sets the default calculation
 * type in the global settings and reads stored workload rows back as plain structs for comparison.
 * SetUp must run before anything else, because every helper that calculates goes through the
 * module object it fetches. A separate source item stub returns fixed values so scripts and
 * storage can be driven without real projects or jobs.
 */
#pragma once
#include "support/CalcModuleTest.h"

#include "workload/_WorkLoadRTTI.h"
#include "workload/_dmZAVWorkLoadMain.h"

#include <string>
#include <vector>

namespace Zavora::Test {

// The server module as the programs start it; shown errors are collected.
class WorkLoadTest : public TCalcModuleTest {
protected:
  void SetUp() override {
    // SetUpModule gets the module's id, its name and a callback that calls
    // TWorkLoadRTTIFunctions::ClearList; when it returns false, SetUp returns early and DM stays
    // nullptr.
    if (!SetUpModule("{BCB0287D-723B-48CA-A298-AC6A2347531F}", "workload", [] { TWorkLoadRTTIFunctions::ClearList(); })) return;
    DM = dmZAVWorkLoadMain();
    ASSERT_NE(DM, nullptr);
  }

  // With AConst left empty the row is stored with an empty scriptconstname, and the module then
  // derives a constant from the description (see ConstantsAreNamedAfterTheRows).
  DBID AddType(const std::string& ADescr, const std::string& AConst = "") {
    return InsertRecord("workload_workloadtype", {{"descr", ADescr}, {"scriptconstname", AConst}});
  }
  DBID AddCalcType(const std::string& AUID, const std::string& AScript, const std::string& AConst = "") {
    return InsertCalcType("workload_workloadcalctype", AUID, AScript, AConst);
  }
  // The script text is stored as the UTF-16LE bytes of the given UTF-8 text in calcscriptdata.
  void SetScript(DBID ACalcType, const std::string& AScript) { SetField("workload_workloadcalctype", ACalcType, "calcscriptdata", TVariant(Utf8ToUtf16LE(AScript))); }
  // ACalcTypes goes into workloadcalctypeuid; the sources tests show that a project naming a type
  // there runs that type instead of the default.
  DBID AddProject(const std::string& ANumber, TDateTime AStart, TDateTime AEnd, const std::string& ACalcTypes = "") {
    return InsertRecord("project_projects",
                        {{"projectnumber", ANumber}, {"title", "Project " + ANumber}, {"startdate", AStart}, {"enddate", AEnd}, {"workloadcalctypeuid", ACalcTypes}});
  }
  // Saves right after writing, so the stored settings hold the new default UID under
  // WorkLoadSection.
  void MakeDefault(const std::string& AUID) {
    TSettingsStore::Global().WriteString(WorkLoadSection, DefaultWorkLoadCalcTypeKey, AUID);
    TSettingsStore::Global().Save();
  }

  // One stored workload row; the three ids are read as real values of the lookup fields, and the
  // dates and hours as floats.
  struct TRow {
    DBID ID, Type, CalcType, Project;
    TDateTime Start, Due, Finish;
    double Duration, TimeSpent;
    std::string Ident;
  };
  // The workload rows of a project (all rows with AProject 0), in id order.
  std::vector<TRow> Rows(DBID AProject = 0) {
    TQXRecordSet RS("workload_workload");
    // The filter is added only for a nonzero project, so Rows() with no argument returns the rows
    // of every source.
    if (AProject) RS.GetFilters().AddFilter("projectid", AProject);
    // Ordering by id keeps the vectors comparable across runs, which the IDs(...) equality checks
    // rely on.
    RS.SetOrder("id");
    RS.Open();
    std::vector<TRow> R;
    for (int I = 0; I < RS.GetRecordCount(); ++I)
      R.push_back({RS.GetDBIDByRecNo(I), RS.ValueByName(I, "workloadtypeid", true).GetRealValue(), RS.ValueByName(I, "workloadcalctypeid", true).GetRealValue(),
                   RS.ValueByName(I, "projectid", true).GetRealValue(), RS.ValueByName(I, "startdate").GetAsFloat(), RS.ValueByName(I, "duedate").GetAsFloat(),
                   RS.ValueByName(I, "finishdate").GetAsFloat(), RS.ValueByName(I, "duration").GetAsFloat(), RS.ValueByName(I, "timespent").GetAsFloat(),
                   RS.ValueByName(I, "uniqueident").GetAsString()});
    return R;
  }
  // The source kind registered under "projects", passed to CalculateSources for full runs over all
  // projects.
  const TWorkLoadSourceKind& Projects() { return *FindWorkLoadSourceKind("projects"); }

  TdmZAVWorkLoadMain* DM = nullptr;
};

// A source item answering fixed values, for the storage and script tests.
class TTestSourceItem : public IWorkLoadSourceItem {
public:
  // The default name is the one ScriptSurface asserts as S.Name.
  std::string FName = "Job 1";
  std::string FStorageFieldName;
  TVariant FStorageFieldValue;
  std::vector<std::string> FUIDs;
  std::vector<std::pair<std::string, TVariant>> FValues;
  std::vector<std::shared_ptr<IWorkLoadSourceDataItem>> FChildren;
  int FReCalculated = 0;

  std::string Name() override { return FName; }
  // Linear search where the first matching name wins; an unknown name gives an empty TVariant,
  // which a script sees as nil.
  TVariant Values(const std::string& AName) override {
    for (const auto& [N, V] : FValues)
      if (N == AName) return V;
    return {};
  }
  std::shared_ptr<IWorkLoadSourceDataItem> ParentDataItem() override { return nullptr; }
  std::shared_ptr<IWorkLoadSourceItem> RootItem() override { return nullptr; }
  // at() throws std::out_of_range for an index outside FChildren.
  std::shared_ptr<IWorkLoadSourceDataItem> DataItems(int AIndex) override { return FChildren.at(static_cast<size_t>(AIndex)); }
  int DataItemCount() override { return static_cast<int>(FChildren.size()); }
  std::string StorageFieldName() override { return FStorageFieldName; }
  TVariant StorageFieldValue() override { return FStorageFieldValue; }
  int WorkLoadCalcTypeCount() override { return static_cast<int>(FUIDs.size()); }
  std::string WorkLoadCalcTypeUID(int AIndex) override { return FUIDs.at(static_cast<size_t>(AIndex)); }
  // Only counts calls, so a test can check that the script invoked S:Do_ReCalculate().
  void Do_ReCalculate() override { ++FReCalculated; }
};

} // namespace Zavora::Test
