/*
 * Sets up the liquidity forecast server module for each test and gives the tests short ways to
 * insert forecast types, states, calculation types and bills, and to read the stored forecast rows
 * back. SetUp runs first: it starts the module under its GUID, passes a callback that clears the
 * TLiquidityForecastRTTIFunctions lists, and then fetches the data module into DM. The helpers
 * write straight to tables through the base test's record functions. Only MakeDefault goes through
 * DM. Rows reads liqforecast_liqforecast back into plain TRow values that tests can compare.
 */
#pragma once
#include "support/CalcModuleTest.h"

#include "liquidityforecast/_LiquidityForecastRTTI.h"
#include "liquidityforecast/_dmLiquidityForecastMain.h"

#include <string>
#include <vector>

namespace Zavora::Test {

// The server module as the programs start it; shown errors are collected.
class LiquidityForecastTest : public TCalcModuleTest {
protected:
  void SetUp() override {
    // When SetUpModule reports failure, SetUp returns before DM is fetched, so DM stays null.
    if (!SetUpModule("{46074AFD-46D0-4E99-8A6B-A6F80537708E}", "liquidityforecast", [] { TLiquidityForecastRTTIFunctions::ClearLists(); })) return;
    DM = dmLiquidityForecastMain();
    ASSERT_NE(DM, nullptr);
  }

  DBID AddType(const std::string& ADescr, const std::string& AConst = "") {
    return InsertRecord("liqforecast_liqforecasttype", {{"descr", ADescr}, {"scriptconstname", AConst}});
  }
  DBID AddState(const std::string& ADescr, const std::string& AConst = "") {
    return InsertRecord("liqforecast_state", {{"descr", ADescr}, {"scriptconstname", AConst}});
  }
  DBID AddCalcType(const std::string& AUID, const std::string& AScript, const std::string& AConst = "") {
    return InsertCalcType("liqforecast_liqforecastcalctype", AUID, AScript, AConst);
  }
  void SetScript(DBID ACalcType, const std::string& AScript) {
    // The script column holds UTF-16LE bytes, so the UTF-8 text is converted before it is stored.
    SetField("liqforecast_liqforecastcalctype", ACalcType, "calcscriptdata", TVariant(Utf8ToUtf16LE(AScript)));
  }
  DBID AddBill(double AUnpaid, TDateTime ADue, const std::string& ANumber = "RE-1") {
    // Both totalgross and the unpaid amount take AUnpaid, and the bill date is set 30 days before
    // the due date. For example, AddBill(100, 46000) gives billdate 45970.
    return InsertRecord("bill_list", {{"billnumber", ANumber}, {"title", "Bill " + ANumber}, {"duedate", ADue}, {"billdate", ADue - 30},
                                      {"totalgross", AUnpaid}, {"amountunpayed", AUnpaid}});
  }
  void MakeDefault(const std::string& AUID) { DM->SetDefaultLiquidityForecastTypeUID(AUID); }

  // Key columns are read as real values, and tests compare unset keys such as State or Currency
  // against -1.
  struct TRow {
    DBID ID, Type, State, Currency, CalcType, Bill;
    TDateTime ValDate;
    double Amount, Local;
  };
  // The forecast rows of a bill (all rows with ABill 0), in id order.
  std::vector<TRow> Rows(DBID ABill = 0) {
    TQXRecordSet RS("liqforecast_liqforecast");
    if (ABill) RS.GetFilters().AddFilter("billid", ABill);
    // Tests pick rows by position (R[0], R[1]), so the order by id has to stay.
    RS.SetOrder("id");
    RS.Open();
    std::vector<TRow> R;
    for (int I = 0; I < RS.GetRecordCount(); ++I)
      R.push_back({RS.GetDBIDByRecNo(I), RS.ValueByName(I, "liqforecasttypeid", true).GetRealValue(),
                   RS.ValueByName(I, "liqforecaststateid", true).GetRealValue(), RS.ValueByName(I, "currencyid", true).GetRealValue(),
                   RS.ValueByName(I, "liqforecastcalctypeid", true).GetRealValue(), RS.ValueByName(I, "billid", true).GetRealValue(),
                   RS.ValueByName(I, "valdate").GetAsFloat(), RS.ValueByName(I, "amount").GetAsFloat(), RS.ValueByName(I, "amount_lc").GetAsFloat()});
    return R;
  }

  TdmLiquidityForecastMain* DM = nullptr;
};

} // namespace Zavora::Test
