#pragma once
#include "areas/HostArea.h"
#include "core/base/Lists.h"
#include "core/base/Variant.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zavora {

class TDBFieldSchema;

inline constexpr const char* ArticlesSchema = "article_article";
inline constexpr const char* UnitsSchema = "article_units";
inline constexpr const char* ArticleGroupsSchema = "article_groups";
inline constexpr const char* SellPriceTypesSchema = "article_sellpricetypes";
inline constexpr const char* ArticlePricesSchema = "article_prices";

// What the article data query answers.
struct TArticleData {
  std::string Title;
  std::string ArticleNr;
  double GrossPrice = 0; // unit price including tax
  double NetPrice = 0;   // unit price excluding tax
  DBID VatRateID = -1;
  DBID UnitID = -1;
  int ArticleType = 0;
  DBID SellPriceTypeID = -1; // the price list the prices came from, −1 when the article has none
  std::string ErrorText;     // why the query failed
};

// A source of articles with their own prices and stock (a warehouse, a supplier
// catalogue). Sources register themselves; the query hands articles asked for
// with a source id to the source of that id.
class IArticleSource {
public:
  virtual ~IArticleSource() = default;
  virtual DBID GetSourceID() const = 0;
  virtual bool GetArticleData(DBID AArticleID, DBID& ACurrencyID, double AQuantity, TNamedVariantList& ANamedValues,
                              const std::string& ASellPriceTypeField, TArticleData& AData) = 0;
};

// The article area: articles with units, groups, sell price types and prices.
class TArticlePlugin : public TCustomHostArea {
public:
  static TArticlePlugin* GetPlugin();

  // The data of an article for a quantity in a currency.
  // - ASourceID: −1 for the article's own prices, else a registered article source.
  // - ACurrencyID in: the currency wanted (−1 the local one); out: the currency of the prices.
  //   Prices kept in the wanted currency are taken as they are, others are converted.
  // - AQuantity chooses among scaled prices (the row with the highest "from quantity" not above it).
  // - ANamedValues: every name that is a field of the article gets the article's value.
  // - ASellPriceTypeField: a field of the article naming the sell price type to use;
  //   when the article has no such field or it is empty, the default sell price type.
  // False with AData.ErrorText for an unknown article or source, or a failed conversion.
  bool GetArticleData(DBID AArticleID, DBID ASourceID, DBID& ACurrencyID, double AQuantity, TNamedVariantList& ANamedValues,
                      const std::string& ASellPriceTypeField, TArticleData& AData);

  // The unit's name ("h", "Stk"); empty for an unknown unit.
  std::string GetUnitName(DBID AUnitID);
  // −1 when no article has that number.
  DBID FindArticleByNumber(const std::string& AArticleNr);
  // The sell price type marked as default; −1 when none is.
  DBID GetDefaultSellPriceTypeID();

  void RegisterArticleSource(std::shared_ptr<IArticleSource> ASource);
  void UnregisterArticleSource(DBID ASourceID);

private:
  TArticlePlugin();
  std::shared_ptr<IArticleSource> FindSource(DBID ASourceID);

  std::mutex FSourcesLock;
  std::vector<std::shared_ptr<IArticleSource>> FSources;
};

void DeclareArticleSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
