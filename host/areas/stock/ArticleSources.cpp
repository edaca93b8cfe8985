/*
 * Provides default behaviour for article stock sources, a standard source that forwards to the
 * article stock area, and a process-wide registry of sources keyed by identifier. The base methods
 * answer "nothing found", so a derived source overrides only what it supports. The standard source
 * passes prices, bookings and suppliers to the stock area and keeps item reports as rows of the
 * item report schema, looked up by item UID. The registry starts with the standard source and is
 * guarded by one mutex.
 */
#include "areas/stock/ArticleSources.h"

#include "core/base/Lists.h"
#include "core/data/QXRecordSet.h"

#include <algorithm>
#include <mutex>

namespace Zavora {

bool IArticleStockSource::GetBuyPrice(const std::string&, DBID, DBID, double, double& APriceExcl, double& APriceIncl) {
  APriceExcl = APriceIncl = 0;
  return false;
}
void IArticleStockSource::GetBuyPrices(std::vector<TBuyPriceRequest>& ARequests) {
  // Each request is filled by one GetBuyPrice call, so a source that overrides only GetBuyPrice
  // also serves batch requests.
  for (auto& Q : ARequests) Q.Found = GetBuyPrice(Q.ArticleUID, Q.BuyPriceTypeID, Q.CurrencyID, Q.Amount, Q.PriceExcl, Q.PriceIncl);
}
std::shared_ptr<TArticleStockStorage> IArticleStockSource::GetStockStorage(const std::string&, const std::string&) { return nullptr; }
bool IArticleStockSource::BookStock(const TArticleStockStorage&, const std::string&, const std::string&, double, int, const TNamedVariantList&, DBID) {
  return false;
}
void IArticleStockSource::ItemReport(const TArticleItemReport&) {}
bool IArticleStockSource::GetSupplier(const std::string&, double, TArticleSupplierInfo&) { return false; }
void IArticleStockSource::ItemDeleted(const std::string&) {}

bool TStandardArticleSource::GetBuyPrice(const std::string& AArticleUID, DBID ABuyPriceTypeID, DBID ACurrencyID, double AAmount, double& APriceExcl,
                                         double& APriceIncl) {
  return TArticleStockArea::GetPlugin()->GetBuyPrice(AArticleUID, ABuyPriceTypeID, ACurrencyID, AAmount, APriceExcl, APriceIncl);
}

void TStandardArticleSource::GetBuyPrices(std::vector<TBuyPriceRequest>& ARequests) { TArticleStockArea::GetPlugin()->GetBuyPrices(ARequests); }

std::shared_ptr<TArticleStockStorage> TStandardArticleSource::GetStockStorage(const std::string& AStorageUID, const std::string& ANotifierIdent) {
  auto* Area = TArticleStockArea::GetPlugin();
  // Null when the stock area is unavailable or the storage UID is empty; otherwise a shared copy
  // of the area's storage.
  if (!Area->IsAvailable(false) || AStorageUID.empty()) return nullptr;
  return std::make_shared<TArticleStockStorage>(Area->GetStorage(AStorageUID, ANotifierIdent));
}

bool TStandardArticleSource::BookStock(const TArticleStockStorage& AStorage, const std::string& AItemUID, const std::string& AArticleUID, double AAmount,
                                       int ATargetState, const TNamedVariantList& AValues, DBID AStockPlaceID) {
  // The article id is read from the values list under "articleid" and is -1 when that entry is
  // absent.
  DBID ArticleID = AValues.GetValue("articleid", TVariant(std::int64_t(-1))).AsInteger();
  return TArticleStockArea::GetPlugin()->Book(AStorage, AItemUID, AArticleUID, ArticleID, AAmount, ATargetState, AStockPlaceID);
}

void TStandardArticleSource::ItemReport(const TArticleItemReport& AReport) {
  if (AReport.ItemUID.empty() || !TArticleStockArea::GetPlugin()->IsAvailable(false)) return;
  TQXRecordSet RS(ItemReportsSchema);
  RS.GetFilters().AddFilter("itemuid", AReport.ItemUID);
  RS.Open();
  // Reuses the first row already stored for this item UID, or adds a row when there is none, so
  // reporting an item again overwrites its earlier report.
  int Row = RS.GetRecordCount() > 0 ? 0 : RS.AddRecord();
  auto Set = [&](const char* AName, const TVariant& AValue) { RS.ValueByName(Row, AName).SetAsVariant(AValue); };
  Set("itemuid", AReport.ItemUID);
  Set("articleuid", AReport.ArticleUID);
  Set("sourceident", AReport.SourceIdent);
  Set("itemident", AReport.ItemIdent);
  Set("amount", AReport.Amount);
  Set("startdate", AReport.StartDate);
  Set("expecteddate", AReport.ExpectedDate);
  Set("finishdate", AReport.FinishDate);
  Set("priceexcl", AReport.PriceExcl);
  Set("priceincl", AReport.PriceIncl);
  Set("currencyid", AReport.CurrencyID);
  Set("taxrateid", AReport.TaxRateID);
  Set("stockplaceid", AReport.StockPlaceID);
  RS.Save();
  // An item of a stock storage: the purchasing side's dates and prices go to the document
  // that booked it (ordered, confirmed ship date, delivered).
  if (!AReport.ItemIdent.empty())
    TArticleStockArea::GetPlugin()->ReportSupplierState(AReport.ItemIdent, AReport.StartDate, AReport.ExpectedDate, AReport.FinishDate, AReport.PriceExcl,
                                                        AReport.PriceIncl, AReport.TaxRateID, AReport.CurrencyID, AReport.PriceExcl != 0 || AReport.PriceIncl != 0);
}

bool TStandardArticleSource::GetSupplier(const std::string& AArticleUID, double AAmount, TArticleSupplierInfo& AInfo) {
  return TArticleStockArea::GetPlugin()->GetSupplier(AArticleUID, AAmount, AInfo);
}

void TStandardArticleSource::ItemDeleted(const std::string& AItemUID) {
  if (AItemUID.empty() || !TArticleStockArea::GetPlugin()->IsAvailable(false)) return;
  TQXRecordSet RS(ItemReportsSchema);
  RS.SetFieldNames({"itemuid"});
  RS.GetFilters().AddFilter("itemuid", AItemUID);
  RS.Open();
  // Deletes from the last row back so that each deletion leaves the indices still to be visited
  // unchanged.
  for (int R = RS.GetRecordCount() - 1; R >= 0; --R) RS.DeleteRecord(R);
}

namespace {
std::mutex GLock;
// A function-local static builds the list on first use, seeded with the standard source, so it
// exists before any Register call.
std::vector<std::shared_ptr<IArticleStockSource>>& Sources() {
  static std::vector<std::shared_ptr<IArticleStockSource>> S{std::make_shared<TStandardArticleSource>()};
  return S;
}
} // namespace

void TArticleSources::Register(std::shared_ptr<IArticleStockSource> ASource) {
  // Rejects a null source or an empty identifier before taking the lock.
  if (!ASource || ASource->GetIdent().empty()) throw EHostAreaError("an article source needs an identifier");
  std::lock_guard Lock(GLock);
  auto& S = Sources();
  const auto Ident = ASource->GetIdent();
  // Any source with the same identifier (compared with SameText) is removed before appending, so
  // identifiers stay unique and the newest registration replaces the old one at the end of the
  // list.
  S.erase(std::remove_if(S.begin(), S.end(), [&](auto& E) { return SameText(E->GetIdent(), Ident); }), S.end());
  S.push_back(std::move(ASource));
}

void TArticleSources::Unregister(const std::string& AIdent) {
  std::lock_guard Lock(GLock);
  auto& S = Sources();
  S.erase(std::remove_if(S.begin(), S.end(), [&](auto& E) { return SameText(E->GetIdent(), AIdent); }), S.end());
}

std::shared_ptr<IArticleStockSource> TArticleSources::ByIdent(const std::string& AIdent) {
  if (AIdent.empty()) return nullptr;
  {
    std::lock_guard Lock(GLock);
    for (auto& E : Sources())
      if (SameText(E->GetIdent(), AIdent)) {
        // The standard source stays registered but is hidden while the stock area is unavailable.
        if (SameText(AIdent, StandardArticleSourceIdent) && !TArticleStockArea::GetPlugin()->IsAvailable(false)) return nullptr;
        return E;
      }
  }
  return nullptr;
}

std::vector<std::shared_ptr<IArticleStockSource>> TArticleSources::GetSources() {
  std::vector<std::shared_ptr<IArticleStockSource>> R;
  {
    std::lock_guard Lock(GLock);
    // The list is copied under the lock and filtered only after the lock is released, because
    // ByIdent takes the same non-recursive mutex and would deadlock if called while it is held.
    R = Sources();
  }
  // Keeps only sources ByIdent still returns: the standard source drops out while the stock area
  // is unavailable, as does any source unregistered after the copy was taken.
  std::erase_if(R, [](const auto& E) { return !TArticleSources::ByIdent(E->GetIdent()); });
  return R;
}

} // namespace Zavora
