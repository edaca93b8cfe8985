#pragma once
#include "_ManufacturingTypes.h"
#include "core/base/Lists.h"
#include "core/data/QXRecordSet.h"

#include <functional>
#include <string>

namespace Zavora {

class TdmZAVManufacturingMain;

// What another area asks of manufacturing: a stock job (no item) for an article and plan,
// or the job of one requesting item.
struct TProductionJobRequest {
  std::string ArticleSourceIdent, ArticleUID, ArticleNo, ArticleName;
  double Amount = 0, AdditionalAmount = 0;
  std::string SourceIdent, ItemIdent;
  DBID ProductionPlanID = -1, StockPlaceID = -1;
  const TNamedVariantList* FieldValues = nullptr;
};

// Creates, changes or withdraws production jobs for the requests of other areas. A started
// job keeps what it was started with: its amount, plan, state and station stay, and it is
// never withdrawn. Fields the job engine keeps cannot be written by a request.
class TProductionJobRequests {
public:
  explicit TProductionJobRequests(TdmZAVManufacturingMain& AOwner);

  void RequestProductionJob(const TProductionJobRequest& ARequest);

  // How a request starts or rebuilds its job (by the job's identifier). Unset, the module's own
  // job functions do it (forwarded to the server when attached, else queued locally).
  std::function<void(const std::string& AJobUID, TJobFunctionType AFunction)> RunJobFunction;

  // Whether a request may write that job field through its field values.
  static bool IsRequestWritableField(const std::string& AField, bool AJobStarted);

private:
  void RunFunction(const std::string& AJobUID, TJobFunctionType AFunction);
  void WithdrawJob(TQXCustomRecordSet& AJobs, int ARecNo);
  void CheckAmounts(const TProductionJobRequest& ARequest);

  TdmZAVManufacturingMain& FOwner;
};


} // namespace Zavora
