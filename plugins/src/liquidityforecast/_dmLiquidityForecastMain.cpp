#include "liquidityforecast/_dmLiquidityForecastMain.h"

#include "common/_PluginModuleRegistration.h"

namespace Zavora {

namespace {
TdmLiquidityForecastMain* GInstance = nullptr;
}

TdmLiquidityForecastMain::TdmLiquidityForecastMain(IClientPlugin& APlugin) : TPluginBaseDataModule(APlugin) { GInstance = this; }

TdmLiquidityForecastMain::~TdmLiquidityForecastMain() {
  if (GInstance == this) GInstance = nullptr;
}

TdmLiquidityForecastMain* dmLiquidityForecastMain() { return GInstance; }

ZAV_REGISTER_DATA_MODULE(TdmLiquidityForecastMain)

} // namespace Zavora
