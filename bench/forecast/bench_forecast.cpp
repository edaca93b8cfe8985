// 100,000 open bills through a calculation type whose script adds two items per
// bill, stored (one transaction per bill), against the same Lua calls on a bare
// Lua state and raw inserts of the same rows (one transaction per bill), in one run.
// Then a second pass over the unchanged bills, which must write nothing.
#include "common/CalcModuleBench.h"
#include "common/SteadyPairs.h"
#include "liquidityforecast/_dmLiquidityForecastMain.h"

#include <lua.hpp>
#include <sqlite3.h>

#include <cstdio>
#include <random>
#include <vector>

using namespace Zavora;

namespace {

int Bills = 100000; // --bills N for a shorter run (profiling)

const char* const Script =
    "function CalculateLiquidityForecast(S, C)\n"
    "  local Open, Due = S.Values['amountunpayed'], S.Values['duedate']\n"
    "  C:Add(LiqFcT_Bench, Due, Open / 2)\n"
    "  C:Add(LiqFcT_Bench, Due + 30, Open / 2)\n"
    "end\n";

// The same calls on a bare state: the host hands over the two values and an Add.
const char* const RawScript =
    "function Calc(Open, Due, Add)\n"
    "  Add(1, Due, Open / 2)\n"
    "  Add(1, Due + 30, Open / 2)\n"
    "end\n";

void Fill(Bench::TCalcModuleBench& B) {
  std::mt19937 Rng(2026);
  B.Exec("BEGIN");
  B.Exec("INSERT INTO liqforecast_liqforecasttype (descr, scriptconstname) VALUES ('Bench', 'LiqFcT_Bench')");
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(B.Raw(), "INSERT INTO bill_list (billnumber, title, billdate, duedate, totalgross, amountunpayed) VALUES (?, ?, ?, ?, ?, ?)", -1, &S,
                     nullptr);
  for (int B = 1; B <= Bills; ++B) {
    const std::string Nr = "RE-" + std::to_string(B);
    const double Due = 46000 + static_cast<double>(Rng() % 90), Amount = 10.0 * (1 + Rng() % 1000);
    sqlite3_bind_text(S, 1, Nr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(S, 2, Nr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(S, 3, Due - 30);
    sqlite3_bind_double(S, 4, Due);
    sqlite3_bind_double(S, 5, Amount);
    sqlite3_bind_double(S, 6, Amount);
    sqlite3_step(S);
    sqlite3_reset(S);
  }
  sqlite3_finalize(S);
  B.Exec("COMMIT");
  B.AddDefaultCalcType("liqforecast_liqforecastcalctype", "{0D5C1E2B-7A43-4F8E-9B61-3C2D8E7F1A05}", Script, LiquidityForecastSection, DefaultCalcTypeKey);
}

struct TRawItem {
  std::int64_t Type;
  double Date, Amount;
};
std::vector<TRawItem>* GRawItems = nullptr;

int RawAdd(lua_State* L) {
  GRawItems->push_back({lua_tointeger(L, 1), lua_tonumber(L, 2), lua_tonumber(L, 3)});
  return 0;
}

// Read the open bills, call the function per bill, insert its rows: one transaction per bill.
void RawRun(Bench::TCalcModuleBench& B) {
  Bench::TRawLua L(RawScript);
  std::vector<TRawItem> Items;
  GRawItems = &Items;
  const auto Open = B.ReadSources("SELECT id, amountunpayed, duedate FROM bill_list WHERE amountunpayed > 0");
  sqlite3_stmt* Ins = nullptr;
  sqlite3_prepare_v2(B.Raw(),
                     "INSERT INTO liqforecast_liqforecast (liqforecasttypeid, valdate, amount, amount_lc, currencyid, liqforecaststateid, "
                     "liqforecastcalctypeid, billid, globalrecuid, creadate, lastchangedtsp) VALUES (?, ?, ?, ?, -1, -1, 1, ?, ?, 46000, 46000)",
                     -1, &Ins, nullptr);
  std::int64_t N = 0;
  for (const auto& Bill : Open) {
    Items.clear();
    L.Call("Calc", Bill.First, Bill.Second, RawAdd); // open amount, due date
    sqlite3_exec(B.Raw(), "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& I : Items) {
      const std::string UID = "{RAW-" + std::to_string(++N) + "}";
      sqlite3_bind_int64(Ins, 1, I.Type);
      sqlite3_bind_double(Ins, 2, I.Date);
      sqlite3_bind_double(Ins, 3, I.Amount);
      sqlite3_bind_double(Ins, 4, I.Amount);
      sqlite3_bind_int64(Ins, 5, Bill.ID);
      sqlite3_bind_text(Ins, 6, UID.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(Ins);
      sqlite3_reset(Ins);
    }
    sqlite3_exec(B.Raw(), "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(Ins);
}

} // namespace

int main(int argc, char** argv) {
  Bills = Bench::SizeOption(argc, argv, "--bills", Bills);
  int Result = 0;
  {
    Bench::TCalcModuleBench Module("bench_forecast", "{46074AFD-46D0-4E99-8A6B-A6F80537708E}");
    auto* DM = dmLiquidityForecastMain();
    Fill(Module);
    DM->ReloadLiquidityForecastTypes();

    Bench::TSteadyRunner Runner(argc, argv);
    std::int64_t Rows = 0;
    TBillsForecastResult Last;
    Runner.Run({std::to_string(Bills) + " open bills, 2 items each, stored (one transaction per bill)", 2.0,
                [&] { Module.Exec("DELETE FROM liqforecast_liqforecast"); },
                [&] {
                  Last = DM->CalculateBillsForecast(true);
                  Rows = Module.Count("SELECT COUNT(*) FROM liqforecast_liqforecast");
                  Module.Checkpoint(); // each side's time ends with its rows in the database file
                },
                [&] {
                  RawRun(Module);
                  Module.Checkpoint();
                }});
    std::printf("  ours: %d bills, %d failed, %lld rows\n", Last.Bills, Last.Failed, static_cast<long long>(Rows));

    // A second pass over unchanged bills: every row is found again, nothing is written.
    Bench::TCalcModuleBench::PrintSecondPass("bills", "rows", Module.SecondPass("liqforecast_liqforecast", [&] { DM->CalculateBillsForecast(true); }));
    Result = Runner.Finish();
  }
  return Result;
}
