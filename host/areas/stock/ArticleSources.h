#pragma once
#include "areas/stock/ArticleStock.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zavora {

// The source that owns the articles of the article area and their stock.
inline constexpr const char* StandardArticleSourceIdent = "{E6D93D3C-FF00-47B2-88CF-EF583C37C9BD}";

// Capability bits of an article source.
inline constexpr unsigned ascItemReports = 1u; // takes progress reports of requested items

// Progress of one item a source's document requested from another area (a produced article).
struct TArticleItemReport {
  std::string ArticleUID, ItemUID;
  double Amount = 0;
  TDateTime StartDate = MinDateTime, ExpectedDate = MinDateTime, FinishDate = MinDateTime;
  std::string SourceIdent, ItemIdent; // the requesting document and its item
  double PriceExcl = 0, PriceIncl = 0;
  DBID CurrencyID = -1, TaxRateID = -1, StockPlaceID = -1;
};

// An area that owns articles (the article area itself, sales documents, supplier orders)
// as the other areas see it, found by its identifier.
class IArticleStockSource {
public:
  virtual ~IArticleStockSource() = default;
  virtual std::string GetIdent() const = 0;
  virtual std::string GetCaption() const { return GetIdent(); }
  virtual unsigned GetCapabilities() const = 0;
  virtual bool GetBuyPrice(const std::string& AArticleUID, DBID ABuyPriceTypeID, DBID ACurrencyID, double AAmount, double& APriceExcl, double& APriceIncl);
  // Many buy prices at once (by default one GetBuyPrice each).
  virtual void GetBuyPrices(std::vector<TBuyPriceRequest>& ARequests);
  // Null when the source keeps no stock.
  virtual std::shared_ptr<TArticleStockStorage> GetStockStorage(const std::string& AStorageUID, const std::string& ANotifierIdent);
  // AValues carries "articleid" (the article's id) where the client knows it.
  virtual bool BookStock(const TArticleStockStorage& AStorage, const std::string& AItemUID, const std::string& AArticleUID, double AAmount, int ATargetState,
                         const TNamedVariantList& AValues, DBID AStockPlaceID);
  // Only called on sources with ascItemReports.
  virtual void ItemReport(const TArticleItemReport& AReport);
  // The supplier of an article, for sources with ascItemReports; false when none is known.
  virtual bool GetSupplier(const std::string& AArticleUID, double AAmount, TArticleSupplierInfo& AInfo);
  // An item this source had requested from another area was deleted there.
  virtual void ItemDeleted(const std::string& AItemUID);
};

// The standard source: the article area's articles with the stock area behind them.
// It keeps the last item report per item.
class TStandardArticleSource : public IArticleStockSource {
public:
  std::string GetIdent() const override { return StandardArticleSourceIdent; }
  std::string GetCaption() const override { return "Artikel"; }
  unsigned GetCapabilities() const override { return ascItemReports; }
  bool GetBuyPrice(const std::string& AArticleUID, DBID ABuyPriceTypeID, DBID ACurrencyID, double AAmount, double& APriceExcl, double& APriceIncl) override;
  void GetBuyPrices(std::vector<TBuyPriceRequest>& ARequests) override;
  std::shared_ptr<TArticleStockStorage> GetStockStorage(const std::string& AStorageUID, const std::string& ANotifierIdent) override;
  bool BookStock(const TArticleStockStorage& AStorage, const std::string& AItemUID, const std::string& AArticleUID, double AAmount, int ATargetState,
                 const TNamedVariantList& AValues, DBID AStockPlaceID) override;
  // A report on a booked item (the item identifier is the booking's) is also kept with
  // the booking and posted to its storage's stock notifier.
  void ItemReport(const TArticleItemReport& AReport) override;
  // From the article's buy price of the default type that names a supplier.
  bool GetSupplier(const std::string& AArticleUID, double AAmount, TArticleSupplierInfo& AInfo) override;
  void ItemDeleted(const std::string& AItemUID) override;
};

// The registry of article sources. The standard source is always there while the stock
// area is available.
class TArticleSources {
public:
  // A second source under an identifier replaces the first.
  static void Register(std::shared_ptr<IArticleStockSource> ASource);
  static void Unregister(const std::string& AIdent);
  // Null when no source has that identifier (compared without case and braces' spelling).
  static std::shared_ptr<IArticleStockSource> ByIdent(const std::string& AIdent);
  // Every source available now, in registration order.
  static std::vector<std::shared_ptr<IArticleStockSource>> GetSources();
};

// A data module's client of the registry (it owns no sources).
class TQXArticleSourceClient {
public:
  std::shared_ptr<IArticleStockSource> ByIdent(const std::string& AIdent) const { return TArticleSources::ByIdent(AIdent); }
};

} // namespace Zavora
