#pragma once
#include "areas/HostArea.h"
#include "core/base/DateTime.h"
#include "core/base/Lists.h"
#include "core/base/Variant.h"

#include <map>
#include <memory>
#include <vector>
#include <string>

namespace Zavora {

class TDBFieldSchema;
struct TArticleRow;

inline constexpr const char* BuyPriceTypesSchema = "article_buypricetypes";
inline constexpr const char* BuyPricesSchema = "article_buyprices";
inline constexpr const char* StockPlacesSchema = "article_stockplaces";
inline constexpr const char* StockInventorySchema = "article_stockinventory";
inline constexpr const char* StockStoragesSchema = "article_stockstorages";
inline constexpr const char* StockBookingsSchema = "article_stockbookings";
inline constexpr const char* ItemReportsSchema = "article_itemreports";

// The buy price type asked for when none is named: the one marked default.
inline constexpr DBID DefaultBuyPriceTypeID = -2;

// Stock state of a booked item, as the stock area and its clients number it.
enum TArticleStockState : int { astUnBooked = 0, astStockIrrelevant = 1, astReserved = 2, astBooked = 3 };

// When a client books the material it needs (the host's type; manufacturing stores it).
enum TManufactoringStockHandling : int {
  mshIgnore = 0,
  mshReserveOnJobStart = 1,
  mshCheckoutOnJobStart = 2,
  mshCheckoutOnStepStart = 3,
  mshReserveOnJobCreate = 4
};

// The storage of one client document (a production job, an order): the items it booked
// and the stock notifier that hears of their supplier state.
struct TArticleStockStorage {
  DBID ID = -1;
  std::string StorageUID;
  std::string NotifierIdent;
};

// What the purchasing side learnt of a booked item. Prices are for the whole amount.
struct TArticleSupplierReport {
  std::string NotifierIdent;
  std::string StorageUID; // the client document
  std::string ItemUID;    // the booked item
  TDateTime SupplierOrdered = MinDateTime, SupplierConfirmedShipDate = MinDateTime, SupplierShipDate = MinDateTime;
  double BuyPriceExcl = 0, BuyPriceIncl = 0;
  DBID TaxRateID = -1, CurrencyID = -1;
  bool HasValidBuyPrice = false;
};

// Where an article is bought: the supplier's address, its article number, delivery time
// in days and the price of the amount asked for (whole amount) in the supplier's currency.
struct TArticleSupplierInfo {
  DBID SupplierID = -1;
  std::string SupplierArticleNo;
  double DeliveryDays = 0;
  DBID CurrencyID = -1;
  double PriceIncl = 0, PriceExcl = 0;
};

// Stock of one article at one place: what was counted in, what is checked out and reserved.
struct TArticleStockAmounts {
  double Inventory = 0, Booked = 0, Reserved = 0;
  double OnHand() const { return Inventory - Booked; }
  double Available() const { return Inventory - Booked - Reserved; }
};

// One buy price asked for: AAmount units of an article in a currency, by price type.
struct TBuyPriceRequest {
  std::string ArticleUID;
  DBID BuyPriceTypeID = DefaultBuyPriceTypeID;
  DBID CurrencyID = -1;
  double Amount = 0;
  // Answer: the whole amount excluding and including tax; Found false leaves them 0.
  double PriceExcl = 0, PriceIncl = 0;
  bool Found = false;
};

// The stock area: buy prices per price type, stock places, inventory, and the items
// client documents reserve (2) and check out (3) in their storages.
class TArticleStockArea : public TCustomHostArea {
public:
  static TArticleStockArea* GetPlugin();

  // Articles by their global identifier; −1 / empty when unknown.
  DBID FindArticleByUID(const std::string& AArticleUID);
  std::string GetArticleUID(DBID AArticleID);

  // Buy price of AAmount units (whole amount) excluding and including tax, in ACurrencyID
  // (below 1: the local currency). ABuyPriceTypeID below 1 takes the default type. False
  // when the article is unknown, has no buy price, or the price cannot be converted; the
  // prices are 0 then.
  bool GetBuyPrice(const std::string& AArticleUID, DBID ABuyPriceTypeID, DBID ACurrencyID, double AAmount, double& APriceExcl, double& APriceIncl);
  // The same for many articles at once, with one query for the articles and one for their prices.
  void GetBuyPrices(std::vector<TBuyPriceRequest>& ARequests);
  // Identifiers of many articles at once; unknown ids are left out.
  std::map<DBID, std::string> GetArticleUIDs(const std::vector<DBID>& AArticleIDs);

  // The supplier of an article: its first buy price of the default type that names one.
  bool GetSupplier(const std::string& AArticleUID, double AAmount, TArticleSupplierInfo& AInfo);

  // The storage of a client document, made on first request.
  TArticleStockStorage GetStorage(const std::string& AStorageUID, const std::string& ANotifierIdent);

  // Moves an item of a storage into ATargetState (0 release, 2 reserve, 3 check out).
  // Refused (false, nothing changed) for an unknown or not stock-kept article, a stock
  // place that does not exist, an amount not above 0, a target other than 0, 2, 3, or
  // the release of an item that was never booked. AStockPlaceID below 1 takes the
  // default place. The booking, its dates cleared, lands in one transaction.
  // Reserving more than the place has available requests an order position for the
  // shortfall from the supplier orders module (when loaded); releasing withdraws it.
  bool Book(const TArticleStockStorage& AStorage, const std::string& AItemUID, const std::string& AArticleUID, DBID AArticleID, double AAmount,
            int ATargetState, DBID AStockPlaceID, std::string* AReason = nullptr);

  // The state of an item (0 when it was never booked).
  int GetItemState(const std::string& AItemUID);
  TArticleStockAmounts GetStockAmounts(DBID AArticleID, DBID AStockPlaceID);
  // The place marked default; −1 when none is.
  DBID GetDefaultStockPlaceID();

  // The purchasing side reports dates and prices of a booked item: they are kept with the
  // booking and posted to the storage's stock notifier when the caller's transaction commits
  // (delivered after this returns; dropped on rollback).
  // False when no booking has that item.
  bool ReportSupplierState(const std::string& AItemUID, TDateTime AOrdered, TDateTime AConfirmedShipDate, TDateTime AShipDate, double ABuyPriceExcl,
                           double ABuyPriceIncl, DBID ATaxRateID, DBID ACurrencyID, bool AHasValidBuyPrice);

private:
  TArticleStockArea();
  // Asks the supplier orders module for what the item lacks (0 withdraws its position).
  void RequestSupply(const TArticleStockStorage& AStorage, const std::string& AItemUID, const TArticleRow& AArticle, double AShortfall,
                     DBID AStockPlaceID);
};

void DeclareStockSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
