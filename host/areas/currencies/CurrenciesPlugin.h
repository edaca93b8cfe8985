#pragma once
#include "areas/HostArea.h"
#include "core/base/Variant.h"

#include <string>

namespace Zavora {

class TDBFieldSchema;

inline constexpr const char* CurrenciesSchema = "currency_currencies";

// How a currency rounds an amount that lies exactly between two steps, and
// which way any other amount goes.
enum class TCurrencyRoundingMode : int {
  crmHalfAwayFromZero = 0, // commercial rounding, the usual one
  crmHalfEven = 1,         // banker's rounding
  crmUp = 2,               // always away from zero
  crmDown = 3              // always toward zero
};

struct TCurrencyInfo {
  DBID ID = -1;
  std::string Code, Name, Symbol;
  double Rate = 1.0;       // value of one unit in the local currency
  int Decimals = 2;
  double CashRounding = 0; // smallest cash step (0.05), 0 when the decimals rule alone
  TCurrencyRoundingMode RoundingMode = TCurrencyRoundingMode::crmHalfAwayFromZero;
  bool IsLocal = false;
};

// Rounds to ADecimals places, or to multiples of AStep when AStep > 0. The value is
// first freed from binary noise, so 2.675 counts as the half it was meant to be.
double RoundAmount(double AValue, int ADecimals, double AStep, TCurrencyRoundingMode AMode);

// The currency area: currencies with exchange rates and rounding rules, the local currency.
class TCurrenciesPlugin : public TCustomHostArea {
public:
  // −1 (and any id below 1) stands for the local currency.
  static constexpr DBID LocalCurrencyDBID = -1;

  static TCurrenciesPlugin* GetPlugin();

  // The local currency's id; −1 when none is marked local.
  DBID GetLocalCurrencyDBID();
  // Ids below 1 become the local currency's id; others are answered as they are.
  DBID GetRealCurrencyDBID(DBID AID);
  // False when the currency does not exist (or no local one is marked for ids below 1).
  bool GetCurrency(DBID AID, TCurrencyInfo& AInfo);
  // −1 when no currency has that code (compared without case).
  DBID FindCurrencyByCode(const std::string& ACode);

  // Converts AAmount in place from one currency into another. AFixedRate 0 takes the
  // stored rates, otherwise it is the factor from AFromID to AToID. ARate receives the
  // factor used; with ARound the result is rounded in the target currency. On failure
  // the amount is left alone and AErrorText says why.
  bool ConvertCurrency(DBID AFromID, DBID AToID, double& AAmount, double& ARate, double AFixedRate, bool ARound, std::string& AErrorText);
  // The same without the rate.
  bool ConvertCurrency(DBID AFromID, DBID AToID, double& AAmount, std::string& AErrorText);

  // AValue rounded by the rules of the currency (decimals, or its cash step when
  // ACashRounding). An unknown currency rounds as the local one when AUnknownAsLocal,
  // else to two decimals, halves away from zero.
  double RoundCurrency(double AValue, DBID ACurrencyID, bool ACashRounding = false, bool AUnknownAsLocal = true);

private:
  TCurrenciesPlugin();
};

void DeclareCurrencySchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
