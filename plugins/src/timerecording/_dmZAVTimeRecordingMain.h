#pragma once
#include "core/plugin/PluginDataModule.h"

namespace Zavora {

// The data module of the time recording module, the same unit in its client and server build.
class TdmZAVTimeRecordingMain : public TPluginBaseDataModule {
public:
  explicit TdmZAVTimeRecordingMain(IClientPlugin& APlugin);
  ~TdmZAVTimeRecordingMain() override;
};

// The module's single instance, set while it exists; jobs and forms reach it through this.
TdmZAVTimeRecordingMain* dmZAVTimeRecordingMain();

} // namespace Zavora
