#pragma once
#include "_ManufacturingJobRequests.h"
#include "_ManufacturingTypes.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/FormManager.h"
#include "core/plugin/PluginDataModule.h"
#include "core/plugin/PluginInterfaces.h"
#include "core/plugin/functions/ManufacturingFunctions.h"
#include "stock/ArticleSources.h"
#include "stock/StockNotify.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

namespace Zavora {

class TQXNumberCircleClient;
class TQXFilterHandlerClient;
class TReportTemplateSource;
class TReportEngineData;
class TGlobalSearchContext;
class TDBSchema;
class TCurrenciesPlugin;
class TAddressesProPlugin;
class TExtFuncBaseServerPublisher;
class TQXMUSServerSendCommand;
class TZAVBIAPIClient;
class TJobTicket;

// The data module of the manufacturing module, the same unit in its client and server build.
class TdmZAVManufacturingMain : public TPluginBaseDataModule, public IFuncPluginManufacturing {
public:
  explicit TdmZAVManufacturingMain(IClientPlugin& APlugin);
  ~TdmZAVManufacturingMain() override;

  void SetLanguage(int ALanguage) override;

  void RequestProductionJob(const std::string& AArticleSourceIdent, const std::string& AArticleUID, const std::string& AArticleNo,
                            const std::string& AArticleName, double AAmount, double AAdditionalAmount, const std::string& ASourceIdent,
                            const std::string& AItemIdent, DBID AProductionPlanID, DBID AStockPlaceID, const TNamedVariantList* AFieldValues,
                            double AReserved1, double AReserved2, double AReserved3) override;

  // Plan lookups, callable from any thread. A plan that does not exist gives −1 / false.
  DBID GetInitialProductionJobStateID(DBID AProductionPlanID);
  // Copies the plan's state, station and automation flags into the job row (not stored).
  bool ApplyPlanDefaults(DBID AProductionPlanID, TQXCustomRecordSet& AJobRecordSet, int AJobRecNo);
  // The employee (address id) with that identifier, −1 for none or an empty identifier.
  DBID FindEmployeeByUID(const std::string& AEmployeeUID);
  // The work time type with that identifier, −1 for none.
  DBID FindWorkTimeTypeByUID(const std::string& AWorkTimeTypeUID);

  // Handlers bound to the host components.
  void qxrsEmployeesCustomFilter(TQXCustomRecordSet* ASender);
  void QXFilterHandlerClientGetSchemaSupported(TQXFilterHandlerClient* ASender, int AItem, const TDBSchema& ASchema, bool& IsSupported);
  void QXFilterHandlerClientApplyFilter(TQXFilterHandlerClient* ASender, int AItem, const TDBSchema& ASchema, TGlobalSearchContext& AContext);
  void ReportingPluginCustomFilter(TReportTemplateSource* ASender, int ANumber, const std::string& AReportQuery, TReportEngineData& AEngineData);
  void ZAVArticleStockNotifyClientSupplierNotify(TZAVArticleStockNotifyClient* ASender, const TArticleSupplierReport& AReport);

  // Job functions (_ManufacturingJobFunctions.cpp): sent to the server when attached to one,
  // else queued here as background jobs. By name throws "Unknown job function ..." for a name not known.
  void ExecuteJobFunction(const std::string& AJobUID, const std::string& AFunctionName, const std::string& AEmployeeUID, const nlohmann::json* AParams);
  void ExecuteJobFunction(const std::string& AJobUID, TJobFunctionType AFunction, const std::string& AEmployeeUID, const nlohmann::json* AParams);
  void StartJob(const std::string& AJobUID);
  void ReCreateJob(const std::string& AJobUID);
  // Takes the document over; answers the queued job's ticket.
  std::shared_ptr<TJobTicket> QueueJobFunction(TJobFunctionType AFunction, nlohmann::json AParamData);
  void ExtFuncBaseServerPublisherClientRequest(TExtFuncBaseServerPublisher& ASender, const std::string& AInData, int AInCommandData);

  TCurrenciesPlugin& CurrenciesPlugin();
  TAddressesProPlugin& AddressesProPlugin();

  TZAVLang siLang;
  TQXPluginFormManager QXPluginFormManager;
  TQXRecordSet qxrsJobStates;
  TQXRecordSet qxrsProductionPlans;
  TQXRecordSet qxrsEmployees;
  TQXRecordSet qxrsWorkTimeTypes;
  TQXArticleSourceClient QXArticleSourceClient;
  std::unique_ptr<TZAVArticleStockNotifyClient> ZAVArticleStockNotifyClient;
  std::unique_ptr<TQXNumberCircleClient> QXNumberCircleClient;
  std::unique_ptr<TQXFilterHandlerClient> QXFilterHandlerClient;
  std::unique_ptr<TReportTemplateSource> ReportingPlugin;
  std::unique_ptr<TExtFuncBaseServerPublisher> ExtFuncBaseServerPublisher;
  std::unique_ptr<TQXMUSServerSendCommand> QXMUSServerSendCommand;
  std::unique_ptr<TZAVBIAPIClient> ZAVBIAPIClient;
  TProductionJobRequests JobRequests;

private:
  void RebuildValueLists();
  void InitJobFunctions();
};

// The module's single instance, set while it exists; jobs and forms reach it through this.
TdmZAVManufacturingMain* dmZAVManufacturingMain();

} // namespace Zavora
