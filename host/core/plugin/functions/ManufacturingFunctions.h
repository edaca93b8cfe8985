#pragma once
// What the host declares of manufacturing for other areas and modules; the module implements it.
#include "core/base/Lists.h"
#include "core/base/Variant.h"
#include "core/plugin/PluginInterfaces.h"

#include <string>

namespace Zavora {

// What other host areas reach of manufacturing (they request production jobs through it).
class IFuncPluginManufacturing : public IExtFuncPlugin {
public:
  static constexpr const char* IID = "{50F69DE0-1855-4E8D-B80C-61B904539968}";
  bool SupportsIID(const std::string& AIID) const override { return SameGUID(AIID, IID) || IExtFuncPlugin::SupportsIID(AIID); }

  // Creates, changes or withdraws the production job of an article (a stock job when no item
  // is given) or of a requesting item. The three trailing values are not used.
  virtual void RequestProductionJob(const std::string& AArticleSourceIdent, const std::string& AArticleUID, const std::string& AArticleNo,
                                    const std::string& AArticleName, double AAmount, double AAdditionalAmount, const std::string& ASourceIdent,
                                    const std::string& AItemIdent, DBID AProductionPlanID, DBID AStockPlaceID, const TNamedVariantList* AFieldValues,
                                    double AReserved1 = 0, double AReserved2 = 0, double AReserved3 = 0) = 0;
};

} // namespace Zavora
