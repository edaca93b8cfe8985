#include "manufacturing/_dmZAVManufacturingMain.h"

#include "common/_PluginModuleRegistration.h"

namespace Zavora {

namespace {
TdmZAVManufacturingMain* GInstance = nullptr;
}

TdmZAVManufacturingMain::TdmZAVManufacturingMain(IClientPlugin& APlugin) : TPluginBaseDataModule(APlugin) { GInstance = this; }

TdmZAVManufacturingMain::~TdmZAVManufacturingMain() {
  if (GInstance == this) GInstance = nullptr;
}

TdmZAVManufacturingMain* dmZAVManufacturingMain() { return GInstance; }

ZAV_REGISTER_DATA_MODULE(TdmZAVManufacturingMain)

} // namespace Zavora
