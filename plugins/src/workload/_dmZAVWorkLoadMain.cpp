#include "workload/_dmZAVWorkLoadMain.h"

#include "common/_PluginModuleRegistration.h"

namespace Zavora {

namespace {
TdmZAVWorkLoadMain* GInstance = nullptr;
}

TdmZAVWorkLoadMain::TdmZAVWorkLoadMain(IClientPlugin& APlugin) : TPluginBaseDataModule(APlugin) { GInstance = this; }

TdmZAVWorkLoadMain::~TdmZAVWorkLoadMain() {
  if (GInstance == this) GInstance = nullptr;
}

TdmZAVWorkLoadMain* dmZAVWorkLoadMain() { return GInstance; }

ZAV_REGISTER_DATA_MODULE(TdmZAVWorkLoadMain)

} // namespace Zavora
