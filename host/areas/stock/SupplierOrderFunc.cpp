/*
 * Holds the registered supplier order function in one atomic pointer: Register overwrites it, and
 * Unregister clears it only while it still holds the caller's pointer, leaving a later
 * registration in place.
 */
#include "areas/stock/SupplierOrderFunc.h"

#include <atomic>

namespace Zavora {

namespace {
std::atomic<IFuncPluginSupplierOrder*> GFunc{nullptr};
}

bool IFuncPluginSupplierOrder::SupportsIID(const std::string& AIID) const { return SameGUID(AIID, IID) || IExtFuncPlugin::SupportsIID(AIID); }

void TSupplierOrderFunc::Register(IFuncPluginSupplierOrder* AFunc) { GFunc = AFunc; }
void TSupplierOrderFunc::Unregister(IFuncPluginSupplierOrder* AFunc) {
  IFuncPluginSupplierOrder* Expected = AFunc;
  GFunc.compare_exchange_strong(Expected, nullptr);
}
IFuncPluginSupplierOrder* TSupplierOrderFunc::Get() { return GFunc; }

} // namespace Zavora
