#pragma once
#include "core/data/QXRecordSet.h"
#include "core/data/SQLNotify.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/FormManager.h"
#include "core/plugin/PluginDataModule.h"
#include "stock/ArticleSources.h"
#include "stock/SupplierOrderFunc.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Zavora {

class TQXNumberCircleClient;
class TReportTemplateSource;
class TReportEngineData;
class TCRMDeliverySourceList;
class TQXFilterHandlerClient;
class TGlobalSearchContext;
class TDBSchema;

// Summary dates of one order over its positions: a date is the latest of its positions
// once every position has it, empty while one lacks it.
struct TSupplierOrderDates {
  TDateTime Ordered = MinDateTime, ConfirmedShipDate = MinDateTime, ShipDate = MinDateTime, ExpectedShipDate = MinDateTime;
};

// The data module of the supplier orders module (client only).
class TdmZAVSupplierOrderMain : public TPluginBaseDataModule, public IFuncPluginSupplierOrder {
public:
  explicit TdmZAVSupplierOrderMain(IClientPlugin& APlugin);
  ~TdmZAVSupplierOrderMain() override;

  void AfterStartup() override;
  void SetLanguage(int ALanguage) override;

  void RequestOrderPosition(const std::string& AArticleSourceIdent, const std::string& AArticleUID, const std::string& AArticleNo,
                            const std::string& AArticleName, double AOrderAmount, const std::string& ASourceIdent, const std::string& AItemIdent,
                            DBID ATaxRateID, DBID AStockPlaceID, const TNamedVariantList* AFieldValues, TDateTime ASupplierOrderDate,
                            TDateTime ASupplierConfirmedShipDate, TDateTime ASupplierShipDate) override;

  void InvalidateSupplier(TQXCustomRecordSet& ARecordSet, int ARecNo);
  void InvalidateSuppliersOnOrderArticles(TQXCustomRecordSet& ARecordSet);
  void CreateOrderForOrderArticles(TQXCustomRecordSet& ARecordSet, int& AProcessedArticleCount, bool ACheckSelection);
  bool SetOrderDate(TQXCustomRecordSet& ARecordSet, TDateTime AOrderDate);
  void SetOrderSupplierShipDate(TQXCustomRecordSet& ARecordSet, int ARecNo, TDateTime AShipDate);
  // A confirmed or delivery date before the day of ordering is refused with a message.
  void CheckNotBeforeOrdered(TDateTime AOrdered, TDateTime ADate) const;
  void CheckNotBeforeOrdered(const TQXCustomRecordSet& ARecordSet, int ARecNo, TDateTime ADate) const;
  void SetOrderStateIsOrdered(TQXCustomRecordSet& AOrders, int AOrderRecNo, TQXCustomRecordSet& APositions);
  void SetOrderStateIsOrdered(const std::vector<DBID>& AOrderIDs);
  void DoOrderArticlesFieldChanged(TQXCustomRecordSet& ASender, int ARecNo, int AFieldIndex, bool AUpdateOrder, TQXCustomRecordSet* AOrderRS);
  void UpdateSupplierOrderDates(DBID AOrderID, TQXCustomRecordSet* AOrderRS);
  static TSupplierOrderDates ReadOrderDates(DBID AOrderID);
  static void AddReminderFilterForOrderPostions(TClientSQLFilters& AFilters);
  void DetachOrphanPositions();
  // Sends each order to its supplier through the CRM delivery (the order report as PDF in
  // the outbox) and marks it ordered once its delivery is made. Answers the outbox ids.
  std::vector<DBID> SendOrders(const std::vector<DBID>& AOrderIDs);

  void QXFilterHandlerClientGetSchemaSupported(TQXFilterHandlerClient* ASender, int AItem, const TDBSchema& ASchema, bool& IsSupported);
  void QXFilterHandlerClientApplyFilter(TQXFilterHandlerClient* ASender, int AItem, const TDBSchema& ASchema, TGlobalSearchContext& AContext);
  void ReportingPluginCustomFilter(TReportTemplateSource* ASender, int ANumber, const std::string& AReportQuery, TReportEngineData& AEngineData);
  void QXSQLDeleteNotifyListenerExecute(TQXSQLDeleteNotifyListener* ASender, TSQLDeleteNotifyEvent& AEvent);

  bool GetAfterStartUpDone() const { return FAfterStartUpDone; }

  TZAVLang siLang;
  TQXPluginFormManager QXPluginFormManager;
  TQXArticleSourceClient QXArticleSourceClient;
  std::unique_ptr<TQXNumberCircleClient> QXNumberCircleClient;
  std::unique_ptr<TQXFilterHandlerClient> QXFilterHandlerClient;
  TQXSQLDeleteNotifyListener QXSQLDeleteNotifyListener;
  std::unique_ptr<TReportTemplateSource> ReportingPlugin;
  std::unique_ptr<TCRMDeliverySourceList> CRMPlugin;

private:
  // The article source of a position when it exists and takes item reports.
  std::shared_ptr<IArticleStockSource> ReportingSource(const std::string& AIdent) const;
  // The open order of the supplier in that currency, made when there is none.
  DBID GetOrCreateSupplierOrder(DBID ASupplierID, DBID ACurrencyID);
  // Expected ship date from the order date and the delivery time (not stored).
  static void ComputeExpectedShipDate(TQXCustomRecordSet& ARecordSet, int ARecNo);
  void ReportPosition(TQXCustomRecordSet& ARecordSet, int ARecNo);
  void FillArticleSourceList();
  void DetachOrderPositions(const std::vector<DBID>& AOrderIDs);

  bool FAfterStartUpDone = false;
  // Positions this module deletes itself (a withdrawn request): their requester knows.
  static thread_local std::set<std::string> FOwnDeletions;
};

// The module's single instance, set while it exists; forms reach it through this.
TdmZAVSupplierOrderMain* dmZAVSupplierOrderMain();

} // namespace Zavora
