#pragma once
#include "areas/HostArea.h"
#include "core/base/Variant.h"

#include <string>

namespace Zavora {

class TDBFieldSchema;

inline constexpr const char* VatRatesSchema = "fibu_vatrates";
inline constexpr const char* AccountsSchema = "fibu_accounts";
inline constexpr const char* CostSitesSchema = "fibu_costsites";

struct TVatRateInfo {
  DBID ID = -1;
  std::string Code, Descr;
  double Percentage = 0;
  bool IsDefault = false;
};

// The accounting module behind the accounting area: tax rates.
class TFibu {
public:
  // The percentage of a tax rate; 0 when the rate does not exist.
  double GetVatRatePercent(DBID AVatRateID);
  // False when the rate does not exist.
  bool GetVatRate(DBID AVatRateID, TVatRateInfo& AInfo);
  // The rate marked as default; −1 when none is.
  DBID GetDefaultVatRateID();
  // −1 when no rate has that code (compared without case).
  DBID FindVatRateByCode(const std::string& ACode);
};

// The accounting area: tax rates, accounts and cost sites.
class TFibuPlugin : public TCustomHostArea {
public:
  static TFibuPlugin* GetPlugin();
  // The accounting module; throws EHostAreaError when the area is not available.
  TFibu* GetFibu();

private:
  TFibuPlugin();
  TFibu FFibu;
};

void DeclareAccountingSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
