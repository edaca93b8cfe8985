/*
 * Declares the article tables and computes an article's price data. GetArticleData either hands
 * the request to a registered external source or reads the article row and picks a net price. The
 * pick goes by price type, then by currency, then by quantity. It converts the net price into the
 * wanted currency where needed, then adds tax from the accounting area and rounds through the
 * currency area. Both of those areas are optional: without currencies, ids are used as given and
 * amounts rounded to two places; without accounting, the tax is 0. External sources live in a
 * lock-guarded list keyed by id.
 */
#include "areas/articles/ArticlePlugin.h"

#include "areas/AreaTables.h"
#include "areas/accounting/FibuPlugin.h"
#include "areas/currencies/CurrenciesPlugin.h"
#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"

#include <algorithm>
#include <cmath>

namespace Zavora {

void DeclareArticleSchemas(TDBFieldSchema& ARegistry) {
  auto& U = ARegistry.AddSchema(UnitsSchema);
  // Only the units schema is tested, so its "name" field stands guard for all five tables declared
  // here.
  if (U.HasField("name")) return;
  U.SetCaption("Einheiten");
  U.AddField("name", TFieldType::ftString).Caption("Einheit");
  U.AddField("descr", TFieldType::ftString).Caption("Bezeichnung");
  U.SetDisplayFields({"name"});
  U.SetDefaultOrder("name");

  auto& G = ARegistry.AddSchema(ArticleGroupsSchema);
  G.SetCaption("Artikelgruppen");
  G.AddField("descr", TFieldType::ftString).Caption("Bezeichnung");
  G.SetDisplayFields({"descr"});
  G.SetDefaultOrder("descr");

  auto& P = ARegistry.AddSchema(SellPriceTypesSchema);
  P.SetCaption("Verkaufspreisarten");
  P.AddField("descr", TFieldType::ftString).Caption("Bezeichnung");
  P.AddField("isdefault", TFieldType::ftBoolean).Caption("Standard");
  P.SetDisplayFields({"descr"});
  P.SetDefaultOrder("descr");

  auto& A = ARegistry.AddSchema(ArticlesSchema);
  A.SetCaption("Artikel");
  A.AddField("articlenr", TFieldType::ftString).Caption("Artikelnummer");
  A.AddField("title", TFieldType::ftString).Caption("Bezeichnung");
  A.AddField("descr", TFieldType::ftMemo).Caption("Beschreibung");
  A.AddField("articletype", TFieldType::ftInteger).Caption("Artikeltyp");
  A.AddField("unitid", TFieldType::ftReference).Reference(UnitsSchema, "name").Caption("Einheit");
  A.AddField("vatrateid", TFieldType::ftReference).Reference(VatRatesSchema, "descr").Caption("Steuersatz");
  A.AddField("groupid", TFieldType::ftReference).Reference(ArticleGroupsSchema, "descr").Caption("Artikelgruppe");
  A.AddField("costsiteid", TFieldType::ftReference).Reference(CostSitesSchema, "descr").Caption("Kostenstelle");
  A.AddField("fibuaccountid", TFieldType::ftReference).Reference(AccountsSchema, "descr").Caption("Erlöskonto");
  // Taken over by time records booked on the article.
  A.AddField("articletimecategoryid", TFieldType::ftReference).Reference("timerecording_articletimecategory", "descr").Caption("Zeitkategorie");
  A.AddField("timerecordtypeid", TFieldType::ftReference).Reference("timerecording_timerecordtypes", "descr").Caption("Buchungsart");
  A.AddField("timerecsellpricetypeid", TFieldType::ftReference).Reference(SellPriceTypesSchema, "descr").Caption("Preisart Zeiterfassung");
  A.AddField("active", TFieldType::ftBoolean).Default(true).Caption("Aktiv");
  // "globalrecuid" of a liquidity forecast calculation type; the module sets the value list.
  A.AddField("liqforecastcalctypeuid", TFieldType::ftString).Caption("Liquiditätsberechnung");
  A.SetDisplayFields({"articlenr", "title"});
  A.SetDefaultOrder("articlenr");
  // This index is not declared unique, so FindArticleByNumber takes the first of several articles
  // that share a number.
  A.AddIndex({"articlenr"});
  A.AddIndex({"articletype"});

  auto& R = ARegistry.AddSchema(ArticlePricesSchema);
  R.SetCaption("Artikelpreise");
  R.AddField("articleid", TFieldType::ftReference).Reference(ArticlesSchema, "title").Caption("Artikel");
  R.AddField("sellpricetypeid", TFieldType::ftReference).Reference(SellPriceTypesSchema, "descr").Caption("Preisart");
  R.AddField("currencyid", TFieldType::ftReference).Reference(CurrenciesSchema, "code").Caption("Währung");
  R.AddField("quantityfrom", TFieldType::ftFloat).Caption("Ab Menge");
  R.AddField("netprice", TFieldType::ftCurrency).Caption("Preis netto");
  R.SetDefaultOrder("articleid, sellpricetypeid, quantityfrom");
  R.AddIndex({"articleid", "sellpricetypeid"});
}

namespace {
// One price row with its raw currency id, the quantity from which it applies, and the net price.
struct TPriceRow {
  DBID Currency;
  double From;
  double Net;
};

// The row with the highest "from quantity" not above the quantity; the lowest when all are above.
const TPriceRow* PickByQuantity(const std::vector<const TPriceRow*>& ARows, double AQuantity) {
  const TPriceRow* Best = nullptr;
  for (const auto* R : ARows)
    if (R->From <= std::fabs(AQuantity) && (!Best || R->From >= Best->From)) Best = R;
  if (Best) return Best;
  for (const auto* R : ARows)
    if (!Best || R->From < Best->From) Best = R;
  return Best;
}

// A price type above 0 selects that type's rows. Otherwise only rows whose type is below 1 are
// read. Rows come sorted by "from quantity", and the currency id is read as an integer.
std::vector<TPriceRow> LoadPrices(DBID AArticleID, DBID ASellPriceTypeID) {
  TQXRecordSet RS(ArticlePricesSchema);
  RS.SetFieldNames({"currencyid", "quantityfrom", "netprice"});
  RS.GetFilters().AddFilter("articleid", AArticleID);
  if (ASellPriceTypeID > 0)
    RS.GetFilters().AddFilter("sellpricetypeid", ASellPriceTypeID);
  else
    RS.GetFilters().AddFilter("sellpricetypeid", 1, TFilterType::ftLess);
  RS.SetOrder("quantityfrom");
  RS.Open();
  std::vector<TPriceRow> Rows;
  int C = RS.GetFieldIndex("currencyid"), F = RS.GetFieldIndex("quantityfrom"), N = RS.GetFieldIndex("netprice");
  for (int Row = 0; Row < RS.GetRecordCount(); ++Row) Rows.push_back({RS.GetIntValue(Row, C), RS.GetFloatValue(Row, F), RS.GetFloatValue(Row, N)});
  return Rows;
}
} // namespace

TArticlePlugin::TArticlePlugin()
    : TCustomHostArea("articles", "Artikel", {ArticlesSchema, UnitsSchema, ArticleGroupsSchema, SellPriceTypesSchema, ArticlePricesSchema}) {}

TArticlePlugin* TArticlePlugin::GetPlugin() {
  static TArticlePlugin Plugin;
  return &Plugin;
}

bool TArticlePlugin::GetArticleData(DBID AArticleID, DBID ASourceID, DBID& ACurrencyID, double AQuantity, TNamedVariantList& ANamedValues,
                                    const std::string& ASellPriceTypeField, TArticleData& AData) {
  // The output is reset first, so no field from an earlier call survives an early return.
  AData = TArticleData();
  if (!IsAvailable(false)) {
    AData.ErrorText = "the article area is not available";
    return false;
  }
  // A positive source id sends the whole request to the external source, including the in/out
  // currency and the named values. None of the article table is read for it.
  if (ASourceID > 0) {
    auto Source = FindSource(ASourceID);
    if (!Source) {
      AData.ErrorText = "the article source " + std::to_string(ASourceID) + " does not exist";
      return false;
    }
    return Source->GetArticleData(AArticleID, ACurrencyID, AQuantity, ANamedValues, ASellPriceTypeField, AData);
  }

  TQXRecordSet Art(ArticlesSchema);
  Art.GetFilters().AddFilter("id", AArticleID);
  Art.Open();
  // The id is checked after the query, but an id below 1 still yields the same "does not exist"
  // error.
  if (AArticleID < 1 || Art.GetRecordCount() == 0) {
    AData.ErrorText = "the article " + std::to_string(AArticleID) + " does not exist";
    return false;
  }
  AData.Title = Art.ValueByName(0, "title").GetAsString();
  AData.ArticleNr = Art.ValueByName(0, "articlenr").GetAsString();
  AData.VatRateID = Art.ValueByName(0, "vatrateid").GetRealValue();
  AData.UnitID = Art.ValueByName(0, "unitid").GetRealValue();
  AData.ArticleType = static_cast<int>(Art.ValueByName(0, "articletype").GetRealValue());
  // Each requested name is replaced by the article's value when the article table has a column of
  // that name. Otherwise the caller's value is kept. The list keeps the caller's order.
  TNamedVariantList Filled;
  for (const auto& NV : ANamedValues) {
    int F = Art.GetFieldIndex(NV.Name);
    Filled.Add(NV.Name, F >= 0 ? Art.GetValue(0, F) : NV.Value);
  }
  ANamedValues = std::move(Filled);

  DBID PriceType = -1;
  // The price type may come from an article column named by the caller, but only if that column is
  // stored as an integer. A missing, non-integer or below-1 value falls back to the default type.
  int TypeField = ASellPriceTypeField.empty() ? -1 : Art.GetFieldIndex(ASellPriceTypeField);
  if (TypeField >= 0 && Art.GetFieldDef(TypeField).GetStorageClass() == TStorageClass::Integer) PriceType = Art.GetIntValue(0, TypeField);
  DBID DefaultType = GetDefaultSellPriceTypeID();
  if (PriceType < 1) PriceType = DefaultType;
  auto Prices = LoadPrices(AArticleID, PriceType);
  // When the article has no prices of its own type, the default type is tried once. Without that
  // second load, an article priced only under the default type would get no price.
  if (Prices.empty() && PriceType != DefaultType) {
    PriceType = DefaultType;
    Prices = LoadPrices(AArticleID, PriceType);
  }
  // The type is reported as −1 when no price row was found, and then NetPrice keeps its reset
  // value.
  AData.SellPriceTypeID = Prices.empty() ? -1 : PriceType;

  auto* Cur = TCurrenciesPlugin::GetPlugin();
  bool HaveCurrencies = Cur->IsAvailable(false);
  // Without the currency area, ids pass through unchanged, so currency comparisons fall back to
  // the raw ids.
  auto Real = [&](DBID AID) { return HaveCurrencies ? Cur->GetRealCurrencyDBID(AID) : AID; };
  DBID Wanted = Real(ACurrencyID);
  // Without a wanted currency (below 1 after mapping), the caller's id is kept for now. It may be
  // replaced by the currency of the price picked below.
  DBID Used = Wanted >= 1 ? Wanted : ACurrencyID;
  if (!Prices.empty()) {
    // The rows are sorted into three pools: those in the wanted currency, those in the local
    // currency, and all rows. The wanted pool is used first, then the local pool, then all rows.
    std::vector<const TPriceRow*> InWanted, InLocal, All;
    DBID Local = HaveCurrencies ? Cur->GetLocalCurrencyDBID() : -1;
    for (const auto& P : Prices) {
      DBID C = Real(P.Currency);
      All.push_back(&P);
      if (C == Wanted) InWanted.push_back(&P);
      if (C == Local) InLocal.push_back(&P);
    }
    if (!InWanted.empty()) {
      AData.NetPrice = PickByQuantity(InWanted, AQuantity)->Net;
    } else {
      const TPriceRow* P = PickByQuantity(InLocal.empty() ? All : InLocal, AQuantity);
      double Net = P->Net;
      DBID From = Real(P->Currency);
      // Conversion happens only when a currency was asked for and the picked price is in another
      // one. Otherwise the price's own currency becomes the one reported back.
      if (Wanted >= 1 && From != Wanted) {
        std::string Error;
        // Without the currency area, Error stays empty, so the message names the missing area. A
        // failed conversion leaves ACurrencyID unchanged.
        if (!HaveCurrencies || !Cur->ConvertCurrency(From, Wanted, Net, Error)) {
          AData.ErrorText = "the price of the article " + AData.ArticleNr + " cannot be given in the currency wanted: " +
                            (Error.empty() ? "the currency area is not available" : Error);
          return false;
        }
      } else {
        Used = From;
      }
      AData.NetPrice = Net;
    }
  }
  auto* Fibu = TFibuPlugin::GetPlugin();
  // Gross is net times (1 + percent/100). For example, a net of 100 with 19 percent gives 119
  // before rounding. A rate that is missing or an accounting area that is unavailable both give 0
  // percent, so gross equals net.
  double Percent = Fibu->IsAvailable(false) ? Fibu->GetFibu()->GetVatRatePercent(AData.VatRateID) : 0.0;
  double Gross = AData.NetPrice * (1.0 + Percent / 100.0);
  AData.GrossPrice = HaveCurrencies ? Cur->RoundCurrency(Gross, Used) : RoundAmount(Gross, 2, 0, TCurrencyRoundingMode::crmHalfAwayFromZero);
  // The currency the prices are finally given in is written back, so the caller learns whether its
  // wanted currency or the price's own currency was used.
  ACurrencyID = Used;
  return true;
}

std::string TArticlePlugin::GetUnitName(DBID AUnitID) {
  if (AUnitID < 1 || !IsAvailable(false)) return {};
  // The units table is cached per thread, like the tax rates, so unit names need no query per
  // call.
  thread_local TCachedTable Units(UnitsSchema);
  auto& RS = Units.Get();
  int Row = RS.GetRecNoByDBID(AUnitID);
  return Row < 0 ? std::string() : RS.ValueByName(Row, "name").GetAsString();
}

DBID TArticlePlugin::FindArticleByNumber(const std::string& AArticleNr) {
  if (!IsAvailable(false)) return -1;
  TQXRecordSet RS(ArticlesSchema);
  RS.SetFieldNames({"articlenr"});
  RS.GetFilters().AddFilter("articlenr", AArticleNr);
  RS.Open();
  return RS.GetRecordCount() > 0 ? RS.GetDBIDByRecNo(0) : -1;
}

// Among several price types marked as default, the one with the lowest id wins, because the query
// is ordered by id.
DBID TArticlePlugin::GetDefaultSellPriceTypeID() {
  if (!IsAvailable(false)) return -1;
  TQXRecordSet RS(SellPriceTypesSchema);
  RS.SetFieldNames({"isdefault"});
  RS.GetFilters().AddFilter("isdefault", true);
  RS.SetOrder("id");
  RS.Open();
  return RS.GetRecordCount() > 0 ? RS.GetDBIDByRecNo(0) : -1;
}

// Ids must be 1 or more, because GetArticleData treats a source id of 0 or less as "use the
// articles table". A second source with the same id is refused rather than replacing the first.
void TArticlePlugin::RegisterArticleSource(std::shared_ptr<IArticleSource> ASource) {
  if (!ASource || ASource->GetSourceID() < 1) throw EHostAreaError("an article source needs an id of 1 or more");
  std::lock_guard Lock(FSourcesLock);
  for (auto& S : FSources)
    if (S->GetSourceID() == ASource->GetSourceID()) throw EHostAreaError("the article source " + std::to_string(ASource->GetSourceID()) + " is registered already");
  FSources.push_back(std::move(ASource));
}

// An unknown id leaves the list unchanged.
void TArticlePlugin::UnregisterArticleSource(DBID ASourceID) {
  std::lock_guard Lock(FSourcesLock);
  FSources.erase(std::remove_if(FSources.begin(), FSources.end(), [&](auto& S) { return S->GetSourceID() == ASourceID; }), FSources.end());
}

// A shared pointer is returned, so the source stays alive while GetArticleData uses it after the
// lock is released, even if it is unregistered meanwhile.
std::shared_ptr<IArticleSource> TArticlePlugin::FindSource(DBID ASourceID) {
  std::lock_guard Lock(FSourcesLock);
  for (auto& S : FSources)
    if (S->GetSourceID() == ASourceID) return S;
  return nullptr;
}

} // namespace Zavora
