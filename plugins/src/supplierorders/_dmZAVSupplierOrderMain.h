#pragma once
#include "core/plugin/PluginDataModule.h"

namespace Zavora {

// The data module of the supplier orders module, the same unit in its client and server build.
class TdmZAVSupplierOrderMain : public TPluginBaseDataModule {
public:
  explicit TdmZAVSupplierOrderMain(IClientPlugin& APlugin);
  ~TdmZAVSupplierOrderMain() override;
};

// The module's single instance, set while it exists; jobs and forms reach it through this.
TdmZAVSupplierOrderMain* dmZAVSupplierOrderMain();

} // namespace Zavora
