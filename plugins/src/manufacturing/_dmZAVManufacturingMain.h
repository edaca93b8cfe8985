#pragma once
#include "core/plugin/PluginDataModule.h"

namespace Zavora {

// The data module of the manufacturing module, the same unit in its client and server build.
class TdmZAVManufacturingMain : public TPluginBaseDataModule {
public:
  explicit TdmZAVManufacturingMain(IClientPlugin& APlugin);
  ~TdmZAVManufacturingMain() override;
};

// The module's single instance, set while it exists; jobs and forms reach it through this.
TdmZAVManufacturingMain* dmZAVManufacturingMain();

} // namespace Zavora
