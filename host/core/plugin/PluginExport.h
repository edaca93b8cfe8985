#pragma once
#include "core/plugin/ClientPlugin.h"

#include <memory>

// The single entry every plug-in library exports under this name.
#define ZAV_INIT_PROC_NAME "InitProc"
#define ZAV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace Zavora {
using TInitProc = std::shared_ptr<IClientPlugin> (*)();
}
