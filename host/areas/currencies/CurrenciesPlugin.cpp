/*
 * Keeps the currency table: its schema, the rounding of amounts, and lookups and conversions
 * through a singleton host area. Each public method first checks that the area is available. It
 * then reads rows through Lookup from a per-thread cached copy of the currencies table, where ids
 * below 1 map to the row marked local. ReadCurrency turns a row into a TCurrencyInfo.
 * ConvertCurrency and RoundCurrency pass its rate, decimals, cash step and mode on to RoundAmount,
 * which does all of the rounding.
 */
#include "areas/currencies/CurrenciesPlugin.h"

#include "areas/AreaTables.h"
#include "core/base/Lists.h"
#include "core/schema/DBSchema.h"

#include <algorithm>
#include <cmath>

namespace Zavora {

// Calling this again is harmless: once the schema already has its code field, the function returns
// before it adds the fields, the unique code index or the list data a second time.
void DeclareCurrencySchemas(TDBFieldSchema& ARegistry) {
  auto& C = ARegistry.AddSchema(CurrenciesSchema);
  if (C.HasField("code")) return;
  C.SetCaption("Währungen");
  C.AddField("code", TFieldType::ftString).Size(3).Caption("Code");
  C.AddField("name", TFieldType::ftString).Caption("Bezeichnung");
  C.AddField("symbol", TFieldType::ftString).Caption("Symbol");
  C.AddField("rate", TFieldType::ftFloat).Default(1.0).Caption("Kurs");
  C.AddField("decimals", TFieldType::ftInteger).Default(2).Caption("Nachkommastellen");
  C.AddField("cashrounding", TFieldType::ftFloat).Caption("Rundung Bargeld");
  C.AddField("roundingmode", TFieldType::ftInteger).Caption("Rundungsart");
  C.AddField("islocal", TFieldType::ftBoolean).Caption("Landeswährung");
  C.SetDisplayFields({"code", "name"});
  C.SetDefaultOrder("code");
  C.AddIndex({"code"}, true);
  // The list numbers 0 to 3 match the values of TCurrencyRoundingMode, and ReadCurrency accepts
  // only that range.
  SetFieldListData(ARegistry, CurrenciesSchema, "roundingmode",
                   {"0=Kaufmännisch (Hälfte weg von null)", "1=Hälfte zur geraden Zahl", "2=Immer aufrunden", "3=Immer abrunden"});
}

double RoundAmount(double AValue, int ADecimals, double AStep, TCurrencyRoundingMode AMode) {
  if (!std::isfinite(AValue)) return AValue;
  // Decimals outside 0..9 are clamped, so -1 acts as 0 and 12 acts as 9.
  ADecimals = std::clamp(ADecimals, 0, 9);
  const double Pow = std::pow(10.0, ADecimals);
  // Scaled counts steps. With AStep 0.05 and a value of 1.23 it is 24.6; with 2 decimals and 2.675
  // it is about 267.5.
  double Scaled = AStep > 0 ? AValue / AStep : AValue * Pow;
  // Amounts are meant in decimals: 2.675 is stored as 2.67499999..., which must round as a half.
  if (std::fabs(Scaled) < 1e9) Scaled = std::round(Scaled * 1e6) / 1e6;
  // Whole and Frac both keep the sign of Scaled, so the modes below work on the magnitude and move
  // by Sign away from zero.
  double Whole = std::trunc(Scaled);
  double Frac = Scaled - Whole;
  double Sign = Scaled < 0 ? -1.0 : 1.0;
  double R = Whole;
  switch (AMode) {
    case TCurrencyRoundingMode::crmHalfAwayFromZero: R = std::round(Scaled); break;
    case TCurrencyRoundingMode::crmHalfEven:
      // Only an exact half, after the noise clean-up, goes to the even neighbour. So 266.5 stays
      // 266 (2.665 gives 2.66), 267.5 becomes 268, and -2.5 becomes -2 because fmod(-2, 2) is
      // zero.
      if (std::fabs(Frac) == 0.5)
        R = std::fmod(Whole, 2.0) == 0.0 ? Whole : Whole + Sign;
      else
        R = std::round(Scaled);
      break;
    // Any nonzero fraction moves one step away from zero, so -1.2 gives -2.
    case TCurrencyRoundingMode::crmUp: R = Frac == 0.0 ? Whole : Whole + Sign; break;
    case TCurrencyRoundingMode::crmDown: R = Whole; break;
  }
  // With a step, the count of steps is multiplied back and rounded to ADecimals: 1.23 with step
  // 0.05 gives 25 steps, then 125 / 100 = 1.25.
  double Result = AStep > 0 ? std::round(R * AStep * Pow) / Pow : R / Pow;
  return Result + 0.0; // no negative zero
}

namespace {
// Each thread holds its own cached copy of the table.
TCachedTable& Currencies() {
  thread_local TCachedTable Table(CurrenciesSchema);
  return Table;
}

TCurrencyInfo ReadCurrency(TQXRecordSet& ARS, int ARow) {
  TCurrencyInfo I;
  I.ID = ARS.GetDBIDByRecNo(ARow);
  I.Code = ARS.ValueByName(ARow, "code").GetAsString();
  I.Name = ARS.ValueByName(ARow, "name").GetAsString();
  I.Symbol = ARS.ValueByName(ARow, "symbol").GetAsString();
  I.Rate = ARS.ValueByName(ARow, "rate").GetAsFloat();
  I.Decimals = static_cast<int>(ARS.ValueByName(ARow, "decimals").GetRealValue());
  I.CashRounding = ARS.ValueByName(ARow, "cashrounding").GetAsFloat();
  auto Mode = ARS.ValueByName(ARow, "roundingmode").GetRealValue();
  // Stored values outside 0..3 fall back to rounding halves away from zero.
  I.RoundingMode = Mode >= 0 && Mode <= 3 ? static_cast<TCurrencyRoundingMode>(Mode) : TCurrencyRoundingMode::crmHalfAwayFromZero;
  I.IsLocal = ARS.ValueByName(ARow, "islocal").GetAsBoolean();
  return I;
}

std::string Describe(DBID AID) { return AID < 1 ? std::string("the local currency") : "currency " + std::to_string(AID); }

// The lookups below assume the area is available; each public call checks once.
int LocalRow(TQXRecordSet& ARS) {
  // Scans the rows in record order and returns the first one with islocal set, so if several are
  // marked, the first wins; -1 when none is marked.
  int F = ARS.GetFieldIndex("islocal");
  for (int R = 0; R < ARS.GetRecordCount(); ++R)
    if (ARS.GetIntValue(R, F) != 0) return R;
  return -1;
}

bool Lookup(DBID AID, TCurrencyInfo& AInfo) {
  auto& RS = Currencies().Get();
  // Ids below 1, such as LocalCurrencyDBID, resolve to the local row. An unknown id, or no local
  // currency, gives a negative row and false.
  int Row = AID < 1 ? LocalRow(RS) : RS.GetRecNoByDBID(AID);
  if (Row < 0) return false;
  AInfo = ReadCurrency(RS, Row);
  return true;
}
} // namespace

TCurrenciesPlugin::TCurrenciesPlugin() : TCustomHostArea("currencies", "Währungen", {CurrenciesSchema}) {}

TCurrenciesPlugin* TCurrenciesPlugin::GetPlugin() {
  // Built on the first call. The constructor is private, so this is the only instance.
  static TCurrenciesPlugin Plugin;
  return &Plugin;
}

DBID TCurrenciesPlugin::GetLocalCurrencyDBID() {
  if (!IsAvailable(false)) return -1;
  auto& RS = Currencies().Get();
  int Row = LocalRow(RS);
  return Row < 0 ? -1 : RS.GetDBIDByRecNo(Row);
}

// Does not check that a positive id exists.
DBID TCurrenciesPlugin::GetRealCurrencyDBID(DBID AID) { return AID < 1 ? GetLocalCurrencyDBID() : AID; }

bool TCurrenciesPlugin::GetCurrency(DBID AID, TCurrencyInfo& AInfo) { return IsAvailable(false) && Lookup(AID, AInfo); }

DBID TCurrenciesPlugin::FindCurrencyByCode(const std::string& ACode) {
  if (!IsAvailable(false)) return -1;
  auto& RS = Currencies().Get();
  int Row = RS.FindLocalRecord(RS.GetFieldIndex("code"), ACode, true);
  return Row < 0 ? -1 : RS.GetDBIDByRecNo(Row);
}

bool TCurrenciesPlugin::ConvertCurrency(DBID AFromID, DBID AToID, double& AAmount, double& ARate, double AFixedRate, bool ARound,
                                        std::string& AErrorText) {
  AErrorText.clear();
  if (!IsAvailable(false)) {
    AErrorText = "the currency area is not available";
    return false;
  }
  TCurrencyInfo From, To;
  if (!Lookup(AFromID, From)) {
    AErrorText = "cannot convert from " + Describe(AFromID) + ": it does not exist";
    return false;
  }
  if (!Lookup(AToID, To)) {
    AErrorText = "cannot convert into " + Describe(AToID) + ": it does not exist";
    return false;
  }
  double Rate = 1.0;
  // A positive fixed rate is used even between the same currency; zero or a negative value falls
  // through to the stored rates.
  if (AFixedRate > 0) {
    Rate = AFixedRate;
  } else if (From.ID != To.ID) {
    // Rates are checked only when the currencies differ; the negated test also rejects NaN.
    for (const auto* C : {&From, &To})
      if (!(C->Rate > 0) || !std::isfinite(C->Rate)) {
        AErrorText = "the currency " + C->Code + " has no exchange rate";
        return false;
      }
    // Both rates give the value of one unit in the local currency. For example, 100 CHF at 1.06
    // converted into USD at 0.92 uses 1.06 / 0.92, about 1.1522, which gives 115.22 after
    // rounding.
    Rate = From.Rate / To.Rate;
  }
  double Result = AAmount * Rate;
  // Rounds by the target's decimals and mode only; its cash step is never applied here.
  if (ARound) Result = RoundAmount(Result, To.Decimals, 0, To.RoundingMode);
  // The output parameters are written only after every check has passed.
  AAmount = Result;
  ARate = Rate;
  return true;
}

bool TCurrenciesPlugin::ConvertCurrency(DBID AFromID, DBID AToID, double& AAmount, std::string& AErrorText) {
  double Rate = 0;
  // Uses the stored rates and always rounds; the rate that was used is discarded.
  return ConvertCurrency(AFromID, AToID, AAmount, Rate, 0.0, true, AErrorText);
}

double TCurrenciesPlugin::RoundCurrency(double AValue, DBID ACurrencyID, bool ACashRounding, bool AUnknownAsLocal) {
  TCurrencyInfo C;
  // Falls back to the local currency only when the id itself is not found. When the area is
  // unavailable, both lookups are skipped.
  bool Known = IsAvailable(false) && (Lookup(ACurrencyID, C) || (AUnknownAsLocal && Lookup(LocalCurrencyDBID, C)));
  if (!Known) return RoundAmount(AValue, 2, 0, TCurrencyRoundingMode::crmHalfAwayFromZero);
  // A currency whose CashRounding is 0 rounds by its decimals even when ACashRounding is set.
  return RoundAmount(AValue, C.Decimals, ACashRounding ? C.CashRounding : 0, C.RoundingMode);
}

} // namespace Zavora
