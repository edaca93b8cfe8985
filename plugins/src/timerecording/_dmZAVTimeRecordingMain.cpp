#include "timerecording/_dmZAVTimeRecordingMain.h"

#include "common/_PluginModuleRegistration.h"

namespace Zavora {

namespace {
TdmZAVTimeRecordingMain* GInstance = nullptr;
}

TdmZAVTimeRecordingMain::TdmZAVTimeRecordingMain(IClientPlugin& APlugin) : TPluginBaseDataModule(APlugin) { GInstance = this; }

TdmZAVTimeRecordingMain::~TdmZAVTimeRecordingMain() {
  if (GInstance == this) GInstance = nullptr;
}

TdmZAVTimeRecordingMain* dmZAVTimeRecordingMain() { return GInstance; }

ZAV_REGISTER_DATA_MODULE(TdmZAVTimeRecordingMain)

} // namespace Zavora
