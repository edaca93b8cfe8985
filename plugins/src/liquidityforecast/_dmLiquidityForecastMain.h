#pragma once
#include "core/plugin/PluginDataModule.h"

namespace Zavora {

// The data module of the liquidity forecast module, the same unit in its client and server build.
class TdmLiquidityForecastMain : public TPluginBaseDataModule {
public:
  explicit TdmLiquidityForecastMain(IClientPlugin& APlugin);
  ~TdmLiquidityForecastMain() override;
};

// The module's single instance, set while it exists; jobs and forms reach it through this.
TdmLiquidityForecastMain* dmLiquidityForecastMain();

} // namespace Zavora
