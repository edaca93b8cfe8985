#pragma once
#include "core/base/DateTime.h"
#include "core/base/Lists.h"
#include "core/plugin/PluginInterfaces.h"

#include <string>

namespace Zavora {

// What other areas reach of the supplier orders module: they request order positions
// for what they need bought, naming their article source and their document and item.
class IFuncPluginSupplierOrder : public IExtFuncPlugin {
public:
  static constexpr const char* IID = "{DD86F845-81DD-4D33-A688-54A0ED01BDEF}";
  bool SupportsIID(const std::string& AIID) const override;
  // An amount of 0 withdraws an item's position. AFieldValues may be null.
  virtual void RequestOrderPosition(const std::string& AArticleSourceIdent, const std::string& AArticleUID, const std::string& AArticleNo,
                                    const std::string& AArticleName, double AOrderAmount, const std::string& ASourceIdent, const std::string& AItemIdent,
                                    DBID ATaxRateID, DBID AStockPlaceID, const TNamedVariantList* AFieldValues, TDateTime ASupplierOrderDate,
                                    TDateTime ASupplierConfirmedShipDate, TDateTime ASupplierShipDate) = 0;
};

// The supplier order function of the loaded module, if any. The module enrols its data
// module while it exists; host areas call it on their own thread.
class TSupplierOrderFunc {
public:
  static void Register(IFuncPluginSupplierOrder* AFunc);
  static void Unregister(IFuncPluginSupplierOrder* AFunc);
  static IFuncPluginSupplierOrder* Get();
};

} // namespace Zavora
