#pragma once
#include "core/plugin/PluginDataModule.h"

namespace Zavora {

// The data module of the workload module, the same unit in its client and server build.
class TdmZAVWorkLoadMain : public TPluginBaseDataModule {
public:
  explicit TdmZAVWorkLoadMain(IClientPlugin& APlugin);
  ~TdmZAVWorkLoadMain() override;
};

// The module's single instance, set while it exists; jobs and forms reach it through this.
TdmZAVWorkLoadMain* dmZAVWorkLoadMain();

} // namespace Zavora
