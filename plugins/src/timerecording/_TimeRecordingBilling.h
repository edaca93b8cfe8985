#pragma once
#include "_TimeRecordingBillTemplates.h"
#include "core/base/Exceptions.h"
#include "core/base/DateTime.h"
#include "core/base/Lists.h"
#include "core/base/Variant.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace Zavora {

class TQXCustomRecordSet;
class TSalesOrder;
class TSalesPosition;
class TZAVLang;
class TSalesItemList;
class TSalesItemTypeList;
enum class TGroupPartsMode : int;

// A billing error: an order or bill that could not be made, a failed currency conversion.
class ETimeRecordingBillingError : public EZAVException {
public:
  using EZAVException::EZAVException;
};

// Implemented by whoever starts billing (the create order form, the command line).
class ITimeRecordingBillCreatorCallBack {
public:
  virtual ~ITimeRecordingBillCreatorCallBack() = default;
  // AStage 0: the order is about to be saved; 1: its bill is about to be created.
  virtual void OrderStep(TSalesOrder& AOrder, int AStage) = 0;
  virtual void Progress(const std::string& AText, int APosition, int ACount) = 0;
  // A record the run leaves unbilled (ARecord: its number, or "id N"), with the translated reason.
  virtual void Skipped(const std::string& ARecord, const std::string& AReason) {
    (void)ARecord;
    (void)AReason;
  }
};

// What one billing run shares: texts, the answers of the currency area (asked once
// per currency and pair), whether bills may ask the user, the tick counter of progress.
class TTimeRecordingBillingRun {
public:
  TTimeRecordingBillingRun(const TZAVLang& ALang, bool AUIAllowed);
  const TZAVLang& GetLang() const { return FLang; }
  bool GetUIAllowed() const { return FUIAllowed; }
  // −1 and other ids below 1 become the local currency's id.
  DBID RealCurrency(DBID ACurrencyID);
  // AAmount from one currency into another; throws ETimeRecordingBillingError with the currency area's text.
  double Convert(double AAmount, DBID AFromID, DBID AToID);
  // Milliseconds for throttling progress; tests replace it.
  std::function<std::int64_t()> TickFunc;

private:
  const TZAVLang& FLang;
  bool FUIAllowed;
  std::unordered_map<DBID, DBID> FRealCurrencies;
  std::map<std::pair<DBID, DBID>, double> FRates;
};

// One sales order being built for one customer and booking type.
class TSalesItemListItem {
public:
  explicit TSalesItemListItem(TSalesItemList& AList, std::unique_ptr<TSalesOrder> AOrder);
  ~TSalesItemListItem();

  TSalesOrder& GetSalesItem() { return *FSalesItem; }
  const TSortedIntegerList& GetAddedIDList() const { return FAddedIDList; }
  TGroupPartsMode GetGroupParts() const { return FGroupParts; }
  void SetGroupParts(TGroupPartsMode AValue) { FGroupParts = AValue; }
  DBID GetGroupingFavouriteID() const { return FGroupingFavouriteID; }
  void SetGroupingFavouriteID(DBID AValue) { FGroupingFavouriteID = AValue; }

  void AddRecord(TQXCustomRecordSet& ATimeRecordSet, int ARecNo, TQXCustomRecordSet& ATypesRecordSet, int ATypeRecNo);
  // Saves the order and marks its records billed where no other run billed them
  // first; positions of records another run took leave the order, an order left
  // with none is deleted. Answers the order's id, −1 when it has none.
  DBID SaveOrder(bool AShowForm);
  void CreateBill(TDateTime ABillDate, DBID ASalesProcessID, DBID ASalesProcessBillFunctionID, ITimeRecordingBillCreatorCallBack* ABillCreatorCallBack,
                  TSortedIntegerList* ANewBillIDList);

private:
  void FillArticlePosition(TSalesPosition& APosition, TQXCustomRecordSet& ARS, int ARecNo, bool ASubFlag);
  void SetLink(TSalesPosition& APosition, TQXCustomRecordSet& ARS, int ARecNo);
  void SetPrices(TSalesPosition& APosition, TQXCustomRecordSet& ARS, int ARecNo);
  void SetArticle(TSalesPosition& APosition, TQXCustomRecordSet& ARS, int ARecNo);
  void SetExtraValues(TSalesPosition& APosition, TQXCustomRecordSet& ARS, int ARecNo);
  TSalesPosition* FindGroup(TQXCustomRecordSet& ARS, int ARecNo, const std::string& AGroupTitle);
  TSalesPosition& CreateGroup(TQXCustomRecordSet& ARS, int ARecNo, const std::string& AGroupTitle, bool ACreateGroupTotal);
  void AddToGroup(TSalesPosition& AGroup, TQXCustomRecordSet& ARS, int ARecNo);
  std::string GroupNumber(TQXCustomRecordSet& ARS, int ARecNo);
  std::string GroupTitle(TQXCustomRecordSet& ARS, int ARecNo);
  void IndexGroup(TSalesPosition& APosition);
  // Takes the positions of records another run billed out of the order.
  int RemoveRecords(const TSortedIntegerList& ALost);

  TSalesItemList& FList;
  std::unique_ptr<TSalesOrder> FSalesItem;
  TSortedIntegerList FAddedIDList;
  TGroupPartsMode FGroupParts;
  DBID FGroupingFavouriteID = 0;
  std::unordered_map<DBID, double> FDurations; // billed hours by record, to undo a record
  // The first group position of an article, a number text, a group title.
  std::unordered_map<DBID, TSalesPosition*> FGroupsByArticle;
  std::unordered_map<std::string, TSalesPosition*> FGroupsByNumber, FGroupsByTitle;
};

// The orders of one booking type, by customer, with the type's billing settings.
class TSalesItemList {
public:
  TSalesItemList(TSalesItemTypeList& AOwner, TQXCustomRecordSet& ATypes, int ATypeRecNo);
  ~TSalesItemList();

  TSalesItemTypeList& GetOwner() { return FOwner; }
  TSalesItemListItem* GetOrderByCustomer(DBID ACustomerID, bool AllowCreate);
  void SaveAndCreateBill(TDateTime ABillDate, ITimeRecordingBillCreatorCallBack* ABillCreatorCallBack, TSortedIntegerList* ANewBillIDList);
  int Count() const { return static_cast<int>(FItems.size()); }

  DBID SalesTemplateID = 0;
  TGroupPartsMode GroupParts;
  DBID GroupingFavouriteID = 0;
  DBID SalesProcessID = 0;
  DBID SalesProcessBillFunctionID = 0;
  DBID PaymentTermID = 0;
  std::string OrderTitle;
  // The type's templates, parsed once.
  TBillTextTemplate ArticleTitleTemplate, ArticleTextTemplate, GroupTitleTemplate, GroupTotalTemplate;
  bool CreateGroupTotal = false;

  // The answers of the sales area for this type, asked once for all its orders.
  struct TSalesAnswers;
  TSalesAnswers& Answers();

private:
  TSalesItemTypeList& FOwner;
  std::unique_ptr<TSalesAnswers> FAnswers;
  std::map<DBID, std::unique_ptr<TSalesItemListItem>> FItems;
};

// The lists of a run by booking type.
class TSalesItemTypeList {
public:
  explicit TSalesItemTypeList(TTimeRecordingBillingRun& ARun) : FRun(ARun) {}
  TTimeRecordingBillingRun& GetRun() { return FRun; }
  // The type's list, made on first use from the type's row.
  TSalesItemList& GetList(DBID ATypeID, TQXCustomRecordSet& ATypes, int ATypeRecNo);
  std::map<DBID, std::unique_ptr<TSalesItemList>>& GetLists() { return FLists; }

private:
  TTimeRecordingBillingRun& FRun;
  std::map<DBID, std::unique_ptr<TSalesItemList>> FLists;
};

// The billing run: unbilled records of ATimeRecordSet become one order per booking
// type and customer, each saved with its bill in one transaction.
void CreateTimeRecordingOrders(TTimeRecordingBillingRun& ARun, TQXCustomRecordSet& ATimeRecordSet, TDateTime ABillDate, bool AOnlySelected,
                               ITimeRecordingBillCreatorCallBack* ABillCreatorCallBack, TSortedIntegerList* ANewBillIDList);

} // namespace Zavora
