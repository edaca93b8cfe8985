/*
 * Declares the module's five tables in the schema registry: calculation types with their scripts,
 * forecast types and states, forecast rows tied to bills and sales, and stored pivot layouts.
 */
#include "_LiquidityForecastSchemas.h"

#include "core/schema/DBSchema.h"

#include <utility>

namespace Zavora {

void RegisterLiquidityForecastSchemas(TDBFieldSchema& AReg) {
  constexpr auto R = TFieldType::ftReference, D = TFieldType::ftDateTime, S = TFieldType::ftString, B = TFieldType::ftBlob;

  auto& Calc = AReg.AddSchema("liqforecast_liqforecastcalctype");
  // If the calculation type schema already has descr, the tables were registered before; the whole
  // function returns, so a second call adds no duplicate fields.
  if (Calc.HasField("descr")) return;
  Calc.SetCaption("Liquiditätsberechnungen");
  Calc.AddField("descr", S).Caption("Bezeichnung");
  Calc.AddField("scriptconstname", S).Caption("Skript-Konstante");
  Calc.AddField("calcscriptdata", B).Caption("Skript");
  Calc.SetDisplayFields({"descr"});
  Calc.SetDefaultOrder("id");
  // Calculation types are found by globalrecuid, the value the demo stores as the default in the
  // settings.
  Calc.AddIndex({"globalrecuid"});

  // Forecast types and states share one layout: a description and the constant name that scripts
  // see.
  for (auto [Name, Caption] : {std::pair{"liqforecast_liqforecasttype", "Liquiditätsarten"}, std::pair{"liqforecast_state", "Liquiditätsstatus"}}) {
    auto& T = AReg.AddSchema(Name);
    T.SetCaption(Caption);
    T.AddField("descr", S).Caption("Bezeichnung");
    T.AddField("scriptconstname", S).Caption("Skript-Konstante");
    T.SetDisplayFields({"descr"});
    T.SetDefaultOrder("id");
  }

  // Amounts and dates are doubles, so that a stored row compares equal to the item it was made of.
  auto& F = AReg.AddSchema("liqforecast_liqforecast");
  F.SetCaption("Liquiditäts Forecast");
  F.AddField("liqforecasttypeid", R).Reference("liqforecast_liqforecasttype", "descr").Caption("Liquiditätsart");
  F.AddField("valdate", D).Caption("Valuta");
  F.AddCurrencyField("amount").Caption("Betrag");
  // The default of -1 matches the items' -1 for the local currency and, in the next field, for no
  // state.
  F.AddField("currencyid", R).Default(-1).Reference("currency_currencies", "code").Caption("Währung");
  F.AddField("liqforecaststateid", R).Default(-1).Reference("liqforecast_state", "descr").Caption("Status");
  F.AddField("liqforecastcalctypeid", R).Reference("liqforecast_liqforecastcalctype", "descr").Caption("Berechnung");
  F.AddField("billid", R).Reference("bill_list", "billnumber").Caption("Rechnung");
  F.AddField("salesid", R).Reference("sales_sales", "ordernumber").Caption("Auftrag");
  F.AddField("salespositionid", R).Reference("sales_positions", "title").Caption("Auftragsposition");
  F.SetDefaultOrder("valdate");
  // These indices serve storages opened with a filter on one bill, sales order or position, and
  // the default order by valdate.
  F.AddIndex({"billid"});
  F.AddIndex({"salesid"});
  F.AddIndex({"salespositionid"});
  F.AddIndex({"valdate"});

  // Pivot layouts of the main form: useraddressid 0 or less is global, else one user's own.
  auto& P = AReg.AddSchema("liqforecast_pivotstore");
  P.SetCaption("Pivot-Vorgaben");
  P.AddField("descr", S).Caption("Bezeichnung");
  P.AddField("useraddressid", TFieldType::ftInteger).Caption("Benutzer");
  P.AddField("pivotdata", B).Caption("Pivot");
  P.SetDefaultOrder("descr");
}

} // namespace Zavora
