#include "supplierorders/_dmZAVSupplierOrderMain.h"

#include "common/_PluginModuleRegistration.h"

namespace Zavora {

namespace {
TdmZAVSupplierOrderMain* GInstance = nullptr;
}

TdmZAVSupplierOrderMain::TdmZAVSupplierOrderMain(IClientPlugin& APlugin) : TPluginBaseDataModule(APlugin) { GInstance = this; }

TdmZAVSupplierOrderMain::~TdmZAVSupplierOrderMain() {
  if (GInstance == this) GInstance = nullptr;
}

TdmZAVSupplierOrderMain* dmZAVSupplierOrderMain() { return GInstance; }

ZAV_REGISTER_DATA_MODULE(TdmZAVSupplierOrderMain)

} // namespace Zavora
