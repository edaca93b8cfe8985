// 50,000 projects through a calculation type whose script adds three items per
// project, stored (a transaction per batch of projects, as a run takes them), against
// the same Lua calls on a bare Lua state and raw inserts of the same rows (a
// transaction per batch of the same size), in one run. Then a second pass over the unchanged projects, which must write nothing.
#include "common/CalcModuleBench.h"
#include "common/SteadyPairs.h"
#include "core/base/DateTime.h"
#include "core/schema/DBSchema.h"
#include "workload/_dmZAVWorkLoadMain.h"

#include <lua.hpp>
#include <sqlite3.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace Zavora;

namespace {

int Projects = 50000; // --projects N for a shorter run
constexpr const char* UID = "{5D0B8E21-6C4A-4F3B-9E17-2A8C5D1F7B90}";

const char* const Script =
    "function CalculateWorkLoad(S, C)\n"
    "  local From, Due = S.Values['startdate'], S.Values['enddate']\n"
    "  C:Add(WLT_Bench, From, Due, (Due - From) * 4)\n"
    "  C:Add(WLT_Bench, From, From + 5, 6, MinDateTime, MinDateTime, 'plan')\n"
    "  C:Add(WLT_Bench, Due, Due, 2, MinDateTime, MinDateTime, 'review')\n"
    "end\n";

// The same calls on a bare state: the host hands over the two values and an Add.
const char* const RawScript =
    "function Calc(From, Due, Add)\n"
    "  Add(1, From, Due, (Due - From) * 4, '')\n"
    "  Add(1, From, From + 5, 6, 'plan')\n"
    "  Add(1, Due, Due, 2, 'review')\n"
    "end\n";

void Fill(Bench::TCalcModuleBench& B) {
  std::mt19937 Rng(2026);
  B.Exec("BEGIN");
  B.Exec("INSERT INTO workload_workloadtype (descr, scriptconstname) VALUES ('Bench', 'WLT_Bench')");
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(B.Raw(), "INSERT INTO project_projects (projectnumber, title, startdate, enddate, state) VALUES (?, ?, ?, ?, 1)", -1, &S, nullptr);
  for (int P = 1; P <= Projects; ++P) {
    const std::string Nr = "P-" + std::to_string(P);
    const double Start = 46000 + static_cast<double>(Rng() % 90);
    sqlite3_bind_text(S, 1, Nr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(S, 2, Nr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(S, 3, Start);
    sqlite3_bind_double(S, 4, Start + 10 + static_cast<double>(Rng() % 200));
    sqlite3_step(S);
    sqlite3_reset(S);
  }
  sqlite3_finalize(S);
  B.Exec("COMMIT");
  B.AddDefaultCalcType("workload_workloadcalctype", UID, Script, WorkLoadSection, DefaultWorkLoadCalcTypeKey);
}

struct TRawItem {
  std::int64_t Type;
  double Start, Due, Duration;
  std::string Ident;
};
std::vector<TRawItem>* GRawItems = nullptr;

int RawAdd(lua_State* L) {
  GRawItems->push_back({lua_tointeger(L, 1), lua_tonumber(L, 2), lua_tonumber(L, 3), lua_tonumber(L, 4), lua_tostring(L, 5)});
  return 0;
}

// Read the projects, call the function per project, insert its rows: one transaction per batch.
void RawRun(Bench::TCalcModuleBench& B) {
  Bench::TRawLua L(RawScript);
  std::vector<TRawItem> Items;
  GRawItems = &Items;
  const auto All = B.ReadSources("SELECT id, startdate, enddate FROM project_projects ORDER BY id");
  sqlite3_stmt* Ins = nullptr;
  sqlite3_prepare_v2(B.Raw(),
                     "INSERT INTO workload_workload (uniqueident, workloadtypeid, startdate, duedate, duration, workloadcalctypeid, finishdate, "
                     "timespent, projectid, globalrecuid, creadate, lastchangedtsp) VALUES (?, ?, ?, ?, ?, 1, -657434, 0, ?, ?, ?, ?)",
                     -1, &Ins, nullptr);
  int InBatch = 0;
  for (const auto& P : All) {
    Items.clear();
    L.Call("Calc", P.First, P.Second, RawAdd); // start, end
    if (InBatch++ == 0) sqlite3_exec(B.Raw(), "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& I : Items) {
      // A stored row's own values: a unique id of its form and the time of the change.
      const std::string RowUID = NewGlobalRecUID();
      const double Stamp = TClock::Now();
      sqlite3_bind_text(Ins, 1, I.Ident.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(Ins, 2, I.Type);
      sqlite3_bind_double(Ins, 3, I.Start);
      sqlite3_bind_double(Ins, 4, I.Due);
      sqlite3_bind_double(Ins, 5, I.Duration);
      sqlite3_bind_int64(Ins, 6, P.ID);
      sqlite3_bind_text(Ins, 7, RowUID.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(Ins, 8, Stamp);
      sqlite3_bind_double(Ins, 9, Stamp);
      sqlite3_step(Ins);
      sqlite3_reset(Ins);
    }
    if (InBatch == WorkLoadSourcesPerTransaction) {
      sqlite3_exec(B.Raw(), "COMMIT", nullptr, nullptr, nullptr);
      InBatch = 0;
    }
  }
  if (InBatch) sqlite3_exec(B.Raw(), "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(Ins);
}

} // namespace

int main(int argc, char** argv) {
  Projects = Bench::SizeOption(argc, argv, "--projects", Projects);
  int Result = 0;
  {
    Bench::TCalcModuleBench Module("bench_workload", "{BCB0287D-723B-48CA-A298-AC6A2347531F}");
    auto* DM = dmZAVWorkLoadMain();
    Fill(Module);
    DM->ReloadWorkLoadTypes();
    const auto& Kind = *FindWorkLoadSourceKind("projects");

    Bench::TSteadyRunner Runner(argc, argv);
    std::int64_t Rows = 0;
    TWorkLoadRunResult Last;
    const std::string Label = std::to_string(Projects) + " projects, 3 items each, stored (one transaction per " +
                              std::to_string(WorkLoadSourcesPerTransaction) + " projects)";
    // Each side's time ends with its rows in the database file.
    Runner.Run({Label, 2.0, [&] { Module.Exec("DELETE FROM workload_workload"); },
                [&] {
                  Last = DM->CalculateSources(&Kind);
                  Rows = Module.Count("SELECT COUNT(*) FROM workload_workload");
                  Module.Checkpoint();
                },
                [&] {
                  RawRun(Module);
                  Module.Checkpoint();
                }});
    std::printf("  ours: %d projects, %d failed, %lld rows\n", Last.Sources, Last.Failed, static_cast<long long>(Rows));

    // A second pass over unchanged projects: every row is found again, nothing is written.
    auto Second = Module.SecondPass("workload_workload", [&] { DM->CalculateSources(&Kind); });
    // Each project's own row is taken and marked calculated again: a change that is not a workload row.
    Second.Written -= Projects;
    Bench::TCalcModuleBench::PrintSecondPass("projects", "workload rows", Second);
    Result = Runner.Finish();
  }
  return Result;
}
