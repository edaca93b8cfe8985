/*
 * Builds the liquidity forecast's demo data: two forecast types, two states, a default calculation
 * type whose script puts each open bill's unpaid amount on its due date, and four demo bills. The
 * script uses the constants LiqFcT_Debitoren and LiqFcS_Erwartet, which match the scriptconstname
 * of rows inserted here. The calculation type's UID is written to the settings as the default.
 * When the data module is loaded, its type lists are reloaded before the open bills are forecast.
 */
#include "_LiquidityForecastDemo.h"

#include "_dmLiquidityForecastMain.h"
#include "core/data/QXRecordSet.h"
#include "core/settings/Settings.h"
#include "core/text/Utf16.h"
#include "demo/DemoData.h"

namespace Zavora {

// The script adds nothing for a bill with a nil, zero or negative unpaid amount, and falls back to
// the bill date when IsEmptyDate reports the due date as empty.
const char* const LiquidityForecastDemoScript =
    "-- Open bills: the unpaid amount is expected on the due date (the bill date when it has none).\n"
    "function CalculateLiquidityForecast(Source, Collection)\n"
    "  local Open = Source.Values['amountunpayed']\n"
    "  if Open == nil or Open <= 0 then return end\n"
    "  local Due = Source.Values['duedate']\n"
    "  if IsEmptyDate(Due) then Due = Source.Values['billdate'] end\n"
    "  Collection:Add(LiqFcT_Debitoren, Due, Open, LiqFcS_Erwartet, Source.Values['currencyid'])\n"
    "end\n";

namespace {
constexpr const char* DemoCalcTypeUID = "{6B1F0C8E-3A52-4D7B-9E14-C05A2F7D8B31}";
} // namespace

void CreateLiquidityForecastDemoData(TDemoContext& C) {
  C.SetID("liqforecast.type.receivables",
          InsertRecord("liqforecast_liqforecasttype", {{"descr", "Debitoren"}, {"scriptconstname", "LiqFcT_Debitoren"}}));
  C.SetID("liqforecast.type.payables", InsertRecord("liqforecast_liqforecasttype", {{"descr", "Kreditoren"}, {"scriptconstname", "LiqFcT_Kreditoren"}}));
  C.SetID("liqforecast.state.expected", InsertRecord("liqforecast_state", {{"descr", "Erwartet"}, {"scriptconstname", "LiqFcS_Erwartet"}}));
  C.SetID("liqforecast.state.certain", InsertRecord("liqforecast_state", {{"descr", "Sicher"}, {"scriptconstname", "LiqFcS_Sicher"}}));
  // The script is stored in the blob field as UTF-16LE bytes.
  C.SetID("liqforecast.calctype.bills",
          InsertRecord("liqforecast_liqforecastcalctype", {{"globalrecuid", DemoCalcTypeUID},
                                                           {"descr", "Offene Rechnungen"},
                                                           {"scriptconstname", "LiqFcC_OffeneRechnungen"},
                                                           {"calcscriptdata", TVariant(Utf8ToUtf16LE(LiquidityForecastDemoScript))}}));
  // Makes this type the default, which is the one used by source items that name no calculation
  // type.
  TSettingsStore::Global().WriteString(LiquidityForecastSection, DefaultCalcTypeKey, DemoCalcTypeUID);
  TSettingsStore::Global().Save();

  // Open bills of the demo customers, due over the coming weeks; the last one is paid.
  const TDateTime Today = C.GetToday();
  const auto Customers = C.GetIDs("customer.");
  const double Gross[] = {1190.0, 2380.5, 595.0, 4760.0};
  // Skipped entirely when there are no demo customers; with fewer than four customers, they are
  // reused in turn.
  for (int I = 0; I < 4 && !Customers.empty(); ++I) {
    // Gross amounts include 19% tax: e.g. 1190.0 / 1.19 = 1000.0 net and 190.0 tax.
    const double Net = Gross[I] / 1.19;
    C.SetID("liqforecast.bill." + std::to_string(I + 1),
            InsertRecord("bill_list", {{"billnumber", "RE-DEMO-" + std::to_string(I + 1)},
                                       {"title", "Rechnung " + std::to_string(I + 1)},
                                       {"billdate", Today - 20 + 7 * I},
                                       {"duedate", Today + 10 + 7 * I},
                                       {"customerid", Customers[static_cast<size_t>(I) % Customers.size()]},
                                       {"totalnet", Net},
                                       {"totaltax", Gross[I] - Net},
                                       {"totalgross", Gross[I]},
                                       {"amountunpayed", I == 3 ? 0.0 : Gross[I]}}));
  }
  // The open bills are forecast at once: the forecast is not empty until a server's daily run.
  if (auto* DM = dmLiquidityForecastMain()) {
    // Reloaded first, so that the constants of the rows inserted above exist when the script runs.
    DM->ReloadLiquidityForecastTypes();
    DM->CalculateBillsForecast(true);
  }
  C.Log() << "liquidity forecast: 2 forecast types, 2 states, calculation type 'Offene Rechnungen' (default), 4 bills (3 open)\n";
}

} // namespace Zavora
