/*
 * Implements the stock area: its schemas, article and buy price lookups, the storages of client
 * documents, and the bookings that move an item between released (0), reserved (2) and checked out
 * (3). Book reads the item's one booking, checks the article and stock place, measures the
 * shortfall with GetStockAmounts, saves, and only then calls RequestSupply. RequestSupply asks the
 * supplier orders module for a position and calls ReportSupplierState, which needs that saved
 * booking. ReportSupplierState writes dates and prices onto the booking and posts a
 * TArticleSupplierReport to the storage's notifier after commit. GetBuyPrices and GetSupplier use
 * the same price, tax and rounding steps.
 */
#include "areas/stock/ArticleStock.h"

#include "areas/accounting/FibuPlugin.h"
#include "areas/addresses/AddressesPlugin.h"
#include "areas/articles/ArticlePlugin.h"
#include "areas/currencies/CurrenciesPlugin.h"
#include "areas/stock/StockNotify.h"
#include "areas/stock/ArticleSources.h"
#include "areas/stock/SupplierOrderFunc.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

#include <algorithm>

namespace Zavora {

// The whole declaration is skipped when the buy price types schema already has "descr", so a
// second call adds no fields twice. This relies on every schema below being declared in the same
// call as that first one.
void DeclareStockSchemas(TDBFieldSchema& ARegistry) {
  auto& T = ARegistry.AddSchema(BuyPriceTypesSchema);
  if (T.HasField("descr")) return;
  T.SetCaption("Einkaufspreisarten");
  T.AddField("descr", TFieldType::ftString).Caption("Bezeichnung");
  T.AddField("isdefault", TFieldType::ftBoolean).Caption("Standard");
  T.SetDisplayFields({"descr"});
  T.SetDefaultOrder("descr");

  auto& P = ARegistry.AddSchema(BuyPricesSchema);
  P.SetCaption("Einkaufspreise");
  P.AddField("articleid", TFieldType::ftReference).Reference(ArticlesSchema, "title").Caption("Artikel");
  P.AddField("buypricetypeid", TFieldType::ftReference).Reference(BuyPriceTypesSchema, "descr").Caption("Preisart");
  P.AddField("currencyid", TFieldType::ftReference).Reference(CurrenciesSchema, "code").Caption("Währung");
  P.AddField("pricebuy", TFieldType::ftCurrency).Caption("Einkaufspreis netto"); // per unit
  P.AddField("supplierid", TFieldType::ftReference).Reference(AddressesSchema, "name").Caption("Lieferant");
  P.AddField("supplierarticleno", TFieldType::ftString).Caption("Artikelnummer Lieferant");
  P.AddField("deliverydays", TFieldType::ftFloat).Caption("Lieferzeit (Tage)");
  P.AddIndex({"articleid", "buypricetypeid"});

  auto& L = ARegistry.AddSchema(StockPlacesSchema);
  L.SetCaption("Lagerplätze");
  L.AddField("descr", TFieldType::ftString).Caption("Bezeichnung");
  L.AddField("isdefault", TFieldType::ftBoolean).Caption("Standard");
  L.SetDisplayFields({"descr"});
  L.SetDefaultOrder("descr");

  auto& I = ARegistry.AddSchema(StockInventorySchema);
  I.SetCaption("Lagerzugänge");
  I.AddField("articleid", TFieldType::ftReference).Reference(ArticlesSchema, "title").Caption("Artikel");
  I.AddField("stockplaceid", TFieldType::ftReference).Reference(StockPlacesSchema, "descr").Caption("Lagerplatz");
  I.AddField("amount", TFieldType::ftFloat).Caption("Menge");
  I.AddIndex({"articleid", "stockplaceid"});

  auto& S = ARegistry.AddSchema(StockStoragesSchema);
  S.SetCaption("Lagerbelege");
  S.AddField("storageuid", TFieldType::ftString).Caption("Beleg");
  S.AddField("notifierident", TFieldType::ftString).Caption("Benachrichtigung");
  // One storage per pair of document and notifier. GetStorage's retry after a failed insert counts
  // on this unique index rejecting the second insert of a pair.
  S.AddIndex({"storageuid", "notifierident"}, true);

  auto& B = ARegistry.AddSchema(StockBookingsSchema);
  B.SetCaption("Lagerbuchungen");
  B.AddField("storageid", TFieldType::ftReference).Reference(StockStoragesSchema, "storageuid");
  B.AddField("itemuid", TFieldType::ftString).Caption("Position");
  B.AddField("articleid", TFieldType::ftReference).Reference(ArticlesSchema, "title").Caption("Artikel");
  B.AddField("articleuid", TFieldType::ftString);
  B.AddField("stockplaceid", TFieldType::ftReference).Reference(StockPlacesSchema, "descr").Caption("Lagerplatz");
  B.AddField("amount", TFieldType::ftFloat).Caption("Menge");
  B.AddField("stockstateid", TFieldType::ftInteger).Caption("Lagerstatus");
  // Supplier dates of the booking. Book clears them on every state change, and ReportSupplierState
  // sets them.
  for (const char* N : {"supplierordered", "supplierconfirmedshipdate", "suppliershipdate"}) B.AddField(N, TFieldType::ftDateTime);
  B.AddField("pricebuy", TFieldType::ftCurrency);
  B.AddField("pricebuyincl", TFieldType::ftCurrency);
  B.AddField("taxrateid", TFieldType::ftReference).Reference(VatRatesSchema, "descr");
  B.AddField("currencyid", TFieldType::ftReference).Reference(CurrenciesSchema, "code");
  // An item has at most one booking across all storages. Book, GetItemState and
  // ReportSupplierState therefore read only record 0 of an itemuid filter.
  B.AddIndex({"itemuid"}, true);
  B.AddIndex({"storageid"});
  // Matches the filter of GetStockAmounts, which selects by article and place and then sums by
  // state.
  B.AddIndex({"articleid", "stockplaceid", "stockstateid"});

  auto& R = ARegistry.AddSchema(ItemReportsSchema);
  R.SetCaption("Positionsmeldungen");
  for (const char* N : {"articleuid", "itemuid", "sourceident", "itemident"}) R.AddField(N, TFieldType::ftString);
  R.AddField("amount", TFieldType::ftFloat);
  for (const char* N : {"startdate", "expecteddate", "finishdate"}) R.AddField(N, TFieldType::ftDateTime);
  R.AddField("priceexcl", TFieldType::ftCurrency);
  R.AddField("priceincl", TFieldType::ftCurrency);
  for (const char* N : {"currencyid", "taxrateid", "stockplaceid"}) R.AddField(N, TFieldType::ftReference);
  // Unique per item, so at most one report row exists for each item.
  R.AddIndex({"itemuid"}, true);

  // Articles kept in stock can be reserved and checked out.
  ARegistry.AddSchema(ArticlesSchema).AddField("stockkept", TFieldType::ftBoolean).Caption("Lagerartikel");
}

// The schemas passed here are the ones the area owns. The constructor is private, so GetPlugin
// makes the only instance.
TArticleStockArea::TArticleStockArea()
    : TCustomHostArea("stock", "Lager",
                      {ArticlesSchema, BuyPriceTypesSchema, BuyPricesSchema, StockPlacesSchema, StockInventorySchema, StockStoragesSchema, StockBookingsSchema,
                       ItemReportsSchema}) {}

// A function-local static: built on the first call, and the same pointer is returned for the life
// of the program.
TArticleStockArea* TArticleStockArea::GetPlugin() {
  static TArticleStockArea Area;
  return &Area;
}

// The article fields LoadArticle fills. The defaults (-1, empty, false) remain when nothing is
// loaded, as in the row Book passes to RequestSupply on a release.
struct TArticleRow {
  DBID ID = -1;
  std::string UID, No, Name;
  bool StockKept = false;
  DBID VatRateID = -1;
};

namespace {
// Filters the articles by one field and takes the first record. Returns false with ARow untouched
// when none matches. Lookup values are switched off for vatrateid, which is then read with
// GetIntValue as the rate's id.
bool LoadArticle(const char* AField, const TVariant& AValue, TArticleRow& ARow) {
  TQXRecordSet RS(ArticlesSchema);
  RS.SetFieldNames({"globalrecuid", "stockkept", "vatrateid", "articlenr", "title"});
  RS.GetSelectFieldOptions("vatrateid").NoLookupValues = true;
  RS.GetFilters().AddFilter(AField, AValue);
  RS.Open();
  if (RS.GetRecordCount() == 0) return false;
  ARow.ID = RS.GetDBIDByRecNo(0);
  ARow.UID = RS.GetTextValue(0, RS.GetFieldIndex("globalrecuid"));
  ARow.StockKept = RS.GetIntValue(0, RS.GetFieldIndex("stockkept")) != 0;
  ARow.VatRateID = RS.GetIntValue(0, RS.GetFieldIndex("vatrateid"));
  ARow.No = RS.GetTextValue(0, RS.GetFieldIndex("articlenr"));
  ARow.Name = RS.GetTextValue(0, RS.GetFieldIndex("title"));
  return true;
}

// Ids below 1 never exist and cost no query. This matters for Book, where a missing default stock
// place arrives here as -1.
bool RowExists(const char* ASchema, DBID AID) {
  if (AID < 1) return false;
  TQXRecordSet RS(ASchema);
  RS.SetFieldNames({"id"});
  RS.GetFilters().AddFilter("id", AID);
  RS.Open();
  return RS.GetRecordCount() > 0;
}

// Ordering by id makes the oldest row marked default win when several are marked. Returns -1 when
// none is marked.
DBID DefaultRow(const char* ASchema) {
  TQXRecordSet RS(ASchema);
  RS.SetFieldNames({"isdefault"});
  RS.GetFilters().AddFilter("isdefault", true);
  RS.SetOrder("id");
  RS.Open();
  return RS.GetRecordCount() > 0 ? RS.GetDBIDByRecNo(0) : -1;
}
} // namespace

// An empty identifier or an unavailable area gives -1 without a query.
DBID TArticleStockArea::FindArticleByUID(const std::string& AArticleUID) {
  TArticleRow Row;
  return !AArticleUID.empty() && IsAvailable(false) && LoadArticle("globalrecuid", AArticleUID, Row) ? Row.ID : -1;
}

std::string TArticleStockArea::GetArticleUID(DBID AArticleID) {
  TArticleRow Row;
  return AArticleID > 0 && IsAvailable(false) && LoadArticle("id", AArticleID, Row) ? Row.UID : std::string();
}

DBID TArticleStockArea::GetDefaultStockPlaceID() { return IsAvailable(false) ? DefaultRow(StockPlacesSchema) : -1; }

// Wraps one request into GetBuyPrices, so both follow the same rules. R always holds exactly that
// one element afterwards.
bool TArticleStockArea::GetBuyPrice(const std::string& AArticleUID, DBID ABuyPriceTypeID, DBID ACurrencyID, double AAmount, double& APriceExcl,
                                    double& APriceIncl) {
  std::vector<TBuyPriceRequest> R{{AArticleUID, ABuyPriceTypeID, ACurrencyID, AAmount}};
  GetBuyPrices(R);
  APriceExcl = R[0].PriceExcl;
  APriceIncl = R[0].PriceIncl;
  return R[0].Found;
}

// Every answer is reset first, so any request skipped below (unknown article, no price, failed
// conversion) ends with Found false and prices 0.
void TArticleStockArea::GetBuyPrices(std::vector<TBuyPriceRequest>& ARequests) {
  for (auto& Q : ARequests) {
    Q.PriceExcl = Q.PriceIncl = 0;
    Q.Found = false;
  }
  // Nothing more is done when the area is unavailable or no request names an article.
  if (!IsAvailable(false) || std::none_of(ARequests.begin(), ARequests.end(), [](const auto& Q) { return !Q.ArticleUID.empty(); })) return;
  // The articles asked for, by identifier.
  struct TArt {
    DBID ID;
    DBID VatRateID;
  };
  // Keyed by identifier, so requests repeating an article share one entry.
  std::map<std::string, TArt> Articles;
  {
    TQXRecordSet RS(ArticlesSchema);
    RS.SetFieldNames({"globalrecuid", "vatrateid"});
    RS.GetSelectFieldOptions("vatrateid").NoLookupValues = true;
    auto& F = RS.GetFilters();
    // The equality filters are joined by OR inside one parenthesised group, so one query fetches
    // every requested article.
    F.AddFilterGroup(TFilterParenthesis::fpOpen);
    for (const auto& Q : ARequests)
      if (!Q.ArticleUID.empty()) F.AddFilter("globalrecuid", Q.ArticleUID, TFilterType::ftEqual, TFilterLink::flOr);
    F.AddFilterGroup(TFilterParenthesis::fpClose);
    RS.Open();
    const int FU = RS.GetFieldIndex("globalrecuid"), FV = RS.GetFieldIndex("vatrateid");
    for (int R = 0; R < RS.GetRecordCount(); ++R) Articles[RS.GetTextValue(R, FU)] = {RS.GetDBIDByRecNo(R), RS.GetIntValue(R, FV)};
  }
  // None of the articles exists, so every request stays unfound.
  if (Articles.empty()) return;
  std::vector<DBID> Ids;
  for (auto& [U, A] : Articles) Ids.push_back(A.ID);
  struct TPrice {
    DBID Article, Type, Currency;
    double Unit;
  };
  std::vector<TPrice> Prices;
  {
    TQXRecordSet RS(BuyPricesSchema);
    RS.SetFieldNames({"articleid", "buypricetypeid", "currencyid", "pricebuy"});
    for (const char* N : {"articleid", "buypricetypeid", "currencyid"}) RS.GetSelectFieldOptions(N).NoLookupValues = true;
    std::string List;
    // Builds the comma-separated list the ftOneOf filter takes. For example, ids 4 and 9 give
    // "4,9".
    for (DBID Id : Ids) List += (List.empty() ? "" : ",") + std::to_string(Id);
    RS.GetFilters().AddFilter("articleid", List, TFilterType::ftOneOf);
    // Ordering by id makes "first matching price" below mean the oldest row.
    RS.SetOrder("id");
    RS.Open();
    const int FA = RS.GetFieldIndex("articleid"), FT = RS.GetFieldIndex("buypricetypeid"), FC = RS.GetFieldIndex("currencyid"), FP = RS.GetFieldIndex("pricebuy");
    for (int R = 0; R < RS.GetRecordCount(); ++R) Prices.push_back({RS.GetIntValue(R, FA), RS.GetIntValue(R, FT), RS.GetIntValue(R, FC), RS.GetFloatValue(R, FP)});
  }
  // Is -1 when no price type is marked default.
  const DBID DefaultType = DefaultRow(BuyPriceTypesSchema);
  auto* Cur = TCurrenciesPlugin::GetPlugin();
  const bool HaveCurrencies = Cur->IsAvailable(false);
  // Both the wanted currency and each price's currency go through GetRealCurrencyDBID, so the
  // comparisons below are made on the mapped ids. Without the currencies area the ids are compared
  // as given.
  auto Real = [&](DBID AID) { return HaveCurrencies ? Cur->GetRealCurrencyDBID(AID) : AID; };
  auto* Fibu = TFibuPlugin::GetPlugin();
  const bool HaveFibu = Fibu->IsAvailable(false);
  for (auto& Q : ARequests) {
    auto It = Articles.find(Q.ArticleUID);
    if (It == Articles.end()) continue;
    // A named type (1 or above) is used as is. Anything below 1, such as DefaultBuyPriceTypeID
    // (-2), takes the default type.
    const DBID Type = Q.BuyPriceTypeID >= 1 ? Q.BuyPriceTypeID : DefaultType;
    const DBID Wanted = Real(Q.CurrencyID);
    const TPrice* Pick = nullptr;
    for (const auto& P : Prices) {
      // With a type, only prices of that type count. When no default is marked (Type -1), only
      // prices without a type (below 1) count.
      if (P.Article != It->second.ID || (Type >= 1 ? P.Type != Type : P.Type >= 1)) continue;
      // The first price of the article and type is the fallback. A later one in the wanted
      // currency replaces it and ends the scan. For example, prices in EUR (id 5) and USD (id 7):
      // asking for USD picks id 7, asking for CHF picks id 5 and converts it.
      if (!Pick) Pick = &P;
      if (Real(P.Currency) == Wanted) {
        Pick = &P;
        break;
      }
    }
    if (!Pick) continue;
    double Unit = Pick->Unit;
    const DBID From = Real(Pick->Currency);
    // A price in another currency needs the currencies area and a successful conversion. Otherwise
    // the request stays unfound rather than answered in the wrong currency.
    if (From != Wanted) {
      std::string Error;
      if (!HaveCurrencies || !Cur->ConvertCurrency(From, Wanted, Unit, Error)) continue;
    }
    // The tax percent comes from the article's VAT rate through the accounting area. It is 0
    // without that area, and the price including tax then equals the price excluding it.
    const double Percent = HaveFibu ? Fibu->GetFibu()->GetVatRatePercent(It->second.VatRateID) : 0.0;
    // Prices are for the whole amount. For example, unit 2.50, amount 4 and 19 % give Excl 10.00
    // and Incl 11.90.
    const double Excl = Unit * Q.Amount, Incl = Excl * (1.0 + Percent / 100.0);
    Q.PriceExcl = HaveCurrencies ? Cur->RoundCurrency(Excl, Wanted) : Excl;
    Q.PriceIncl = HaveCurrencies ? Cur->RoundCurrency(Incl, Wanted) : Incl;
    Q.Found = true;
  }
}

// Ids below 1 are dropped before the query. An empty list or an unavailable area returns an empty
// map. Ids not found are simply absent from the result.
std::map<DBID, std::string> TArticleStockArea::GetArticleUIDs(const std::vector<DBID>& AArticleIDs) {
  std::map<DBID, std::string> R;
  std::string List;
  for (DBID Id : AArticleIDs)
    if (Id > 0) List += (List.empty() ? "" : ",") + std::to_string(Id);
  if (List.empty() || !IsAvailable(false)) return R;
  TQXRecordSet RS(ArticlesSchema);
  RS.SetFieldNames({"globalrecuid"});
  RS.GetFilters().AddFilter("id", List, TFilterType::ftOneOf);
  RS.Open();
  const int FU = RS.GetFieldIndex("globalrecuid");
  for (int Row = 0; Row < RS.GetRecordCount(); ++Row) R[RS.GetDBIDByRecNo(Row)] = RS.GetTextValue(Row, FU);
  return R;
}

// An empty document identifier throws. The notifier identifier is part of the key, so one document
// with two notifiers gets two storages.
TArticleStockStorage TArticleStockArea::GetStorage(const std::string& AStorageUID, const std::string& ANotifierIdent) {
  CheckAvailable();
  if (AStorageUID.empty()) throw EHostAreaError("a stock storage needs the identifier of its document");
  auto Find = [&](TArticleStockStorage& AOut) {
    TQXRecordSet RS(StockStoragesSchema);
    RS.SetFieldNames({"storageuid", "notifierident"});
    RS.GetFilters().AddFilter("storageuid", AStorageUID);
    RS.GetFilters().AddFilter("notifierident", ANotifierIdent);
    RS.Open();
    if (RS.GetRecordCount() == 0) return false;
    AOut = {RS.GetDBIDByRecNo(0), AStorageUID, ANotifierIdent};
    return true;
  };
  TArticleStockStorage S;
  if (Find(S)) return S;
  // A failed insert is retried as a lookup. Only when the pair is still missing is the database
  // error passed on.
  try {
    return {InsertRecord(StockStoragesSchema, {{"storageuid", AStorageUID}, {"notifierident", ANotifierIdent}}), AStorageUID, ANotifierIdent};
  } catch (const EDatabaseError&) {
    if (Find(S)) return S; // another caller made it at the same moment
    throw;
  }
}

bool TArticleStockArea::Book(const TArticleStockStorage& AStorage, const std::string& AItemUID, const std::string& AArticleUID, DBID AArticleID,
                             double AAmount, int ATargetState, DBID AStockPlaceID, std::string* AReason) {
  // Every refusal sets the optional reason and returns false before anything is saved.
  auto Refuse = [&](const std::string& AWhy) {
    if (AReason) *AReason = AWhy;
    return false;
  };
  if (!IsAvailable(false)) return Refuse("the stock area is not available");
  // Only 0, 2 and 3 can be targets. astStockIrrelevant (1) and unknown numbers are refused.
  if (ATargetState != astUnBooked && ATargetState != astReserved && ATargetState != astBooked)
    return Refuse("the stock state " + std::to_string(ATargetState) + " cannot be booked");
  if (AStorage.ID < 1 || AItemUID.empty()) return Refuse("the booking names no storage or item");
  TQXRecordSet B(StockBookingsSchema);
  B.GetFilters().AddFilter("itemuid", AItemUID);
  B.Open();
  const int FState = B.GetFieldIndex("stockstateid");
  // An item without a booking counts as unbooked.
  const int Current = B.GetRecordCount() > 0 ? static_cast<int>(B.GetIntValue(0, FState)) : astUnBooked;
  // An item stays with the storage that first booked it.
  if (B.GetRecordCount() > 0 && B.GetIntValue(0, B.GetFieldIndex("storageid")) != AStorage.ID)
    return Refuse("the item " + AItemUID + " belongs to another storage");
  // Releasing requires an earlier booking. A released booking keeps its row with state 0.
  if (B.GetRecordCount() == 0 && ATargetState == astUnBooked) return Refuse("the item " + AItemUID + " was never booked");
  // A call naming the state the item already has returns true and saves nothing, even when amount,
  // article or place differ. This also means no second supply request is made.
  if (Current == ATargetState) return true;
  int Row = 0;
  double Shortfall = 0;
  TArticleRow Requested;
  // A release skips the article checks. It only writes the state and clears the dates of the
  // existing row 0.
  if (ATargetState != astUnBooked) {
    TArticleRow Art;
    // The identifier is preferred. The id is used for the lookup only when the identifier is
    // empty.
    bool Found = !AArticleUID.empty() ? LoadArticle("globalrecuid", AArticleUID, Art) : AArticleID > 0 && LoadArticle("id", AArticleID, Art);
    if (!Found) return Refuse("the article " + (AArticleUID.empty() ? std::to_string(AArticleID) : AArticleUID) + " does not exist");
    // When both id and identifier are given, they must name the same article.
    if (AArticleID > 0 && AArticleID != Art.ID) return Refuse("the article id and identifier of the item " + AItemUID + " disagree");
    if (!Art.StockKept) return Refuse("the article " + Art.UID + " is not kept in stock");
    // Written as a negation so a NaN amount is refused too.
    if (!(AAmount > 0)) return Refuse("a booking needs an amount above 0");
    DBID Place = AStockPlaceID >= 1 ? AStockPlaceID : GetDefaultStockPlaceID();
    if (!RowExists(StockPlacesSchema, Place)) return Refuse("the stock place " + std::to_string(Place) + " does not exist");
    // The shortfall is measured only when leaving the unbooked state; a move from reserved to
    // checked out requests nothing. Available stock below 0 counts as 0. With inventory 10, booked
    // 3 and reserved 5 (available 2), reserving 6 gives a shortfall of 4. The new amount is not
    // saved yet, so it is not counted against itself.
    if (Current == astUnBooked) {
      Shortfall = AAmount - std::max(0.0, GetStockAmounts(Art.ID, Place).Available());
      Requested = Art;
      AStockPlaceID = Place;
    }
    // A new row is added only for the first booking. Its storage and item never change afterwards.
    if (B.GetRecordCount() == 0) {
      Row = B.AddRecord();
      B.ValueByName(Row, "storageid").SetRealValue(AStorage.ID);
      B.ValueByName(Row, "itemuid").SetAsString(AItemUID);
    }
    B.ValueByName(Row, "articleid").SetRealValue(Art.ID);
    B.ValueByName(Row, "articleuid").SetAsString(Art.UID);
    B.ValueByName(Row, "amount").SetAsFloat(AAmount);
    B.ValueByName(Row, "stockplaceid").SetRealValue(Place);
  }
  B.SetValue(Row, FState, ATargetState);
  for (const char* N : {"supplierordered", "supplierconfirmedshipdate", "suppliershipdate"}) B.ValueByName(Row, N).SetAsFloat(MinDateTime);
  B.Save();
  // Supply is requested after the save, because ReportSupplierState finds nothing without the
  // booking. A release always withdraws. Reserving or checking out requests supply only for a
  // positive shortfall, and only then is Requested filled.
  if (ATargetState == astUnBooked || Shortfall > 0) RequestSupply(AStorage, AItemUID, Requested, ATargetState == astUnBooked ? 0.0 : Shortfall, AStockPlaceID);
  return true;
}

// Does nothing when TSupplierOrderFunc::Get returns null.
void TArticleStockArea::RequestSupply(const TArticleStockStorage& AStorage, const std::string& AItemUID, const TArticleRow& AArticle, double AShortfall,
                                      DBID AStockPlaceID) {
  auto* Func = TSupplierOrderFunc::Get();
  if (!Func) return;
  if (AShortfall > 0) {
    Func->RequestOrderPosition(StandardArticleSourceIdent, AArticle.UID, AArticle.No, AArticle.Name, AShortfall, AStorage.StorageUID, AItemUID,
                               AArticle.VatRateID, AStockPlaceID, nullptr, MinDateTime, MinDateTime, MinDateTime);
    // The document hears that the item is to be ordered.
    ReportSupplierState(AItemUID, MinDateTime, MinDateTime, MinDateTime, 0, 0, -1, -1, false);
  } else {
    // A release: the position of the item, if it had one, is withdrawn.
    Func->RequestOrderPosition(StandardArticleSourceIdent, "", "", "", 0, AStorage.StorageUID, AItemUID, -1, -1, nullptr, MinDateTime, MinDateTime,
                               MinDateTime);
  }
}

// AInfo is cleared first, so a false result leaves its defaults. Only prices naming a supplier are
// read, oldest first. The first one of the default type wins, or the very first one when no
// default is marked. When none has the default type, the oldest price with a supplier is used.
bool TArticleStockArea::GetSupplier(const std::string& AArticleUID, double AAmount, TArticleSupplierInfo& AInfo) {
  AInfo = {};
  TArticleRow Art;
  if (AArticleUID.empty() || !IsAvailable(false) || !LoadArticle("globalrecuid", AArticleUID, Art)) return false;
  TQXRecordSet RS(BuyPricesSchema);
  RS.SetFieldNames({"buypricetypeid", "currencyid", "pricebuy", "supplierid", "supplierarticleno", "deliverydays"});
  for (const char* N : {"buypricetypeid", "currencyid", "supplierid"}) RS.GetSelectFieldOptions(N).NoLookupValues = true;
  RS.GetFilters().AddFilter("articleid", Art.ID);
  RS.GetFilters().AddFilter("supplierid", 0, TFilterType::ftGreater);
  RS.SetOrder("id");
  RS.Open();
  const DBID DefaultType = DefaultRow(BuyPriceTypesSchema);
  int Pick = -1;
  for (int R = 0; R < RS.GetRecordCount() && Pick < 0; ++R)
    if (DefaultType < 1 || RS.ValueByName(R, "buypricetypeid", true).GetRealValue() == DefaultType) Pick = R;
  if (Pick < 0 && RS.GetRecordCount() > 0) Pick = 0;
  if (Pick < 0) return false;
  AInfo.SupplierID = RS.ValueByName(Pick, "supplierid", true).GetRealValue();
  AInfo.SupplierArticleNo = RS.ValueByName(Pick, "supplierarticleno").GetAsString();
  AInfo.DeliveryDays = RS.ValueByName(Pick, "deliverydays").GetAsFloat();
  AInfo.CurrencyID = RS.ValueByName(Pick, "currencyid", true).GetRealValue();
  auto* Fibu = TFibuPlugin::GetPlugin();
  const double Percent = Fibu->IsAvailable(false) ? Fibu->GetFibu()->GetVatRatePercent(Art.VatRateID) : 0.0;
  auto* Cur = TCurrenciesPlugin::GetPlugin();
  // The unit price times the amount, with the article's tax. It is rounded in the price's own
  // currency and never converted. For example, 3.00 × 5 at 7 % gives 15.00 and 16.05.
  const double Excl = RS.ValueByName(Pick, "pricebuy").GetAsFloat() * AAmount, Incl = Excl * (1.0 + Percent / 100.0);
  AInfo.PriceExcl = Cur->IsAvailable(false) ? Cur->RoundCurrency(Excl, AInfo.CurrencyID) : Excl;
  AInfo.PriceIncl = Cur->IsAvailable(false) ? Cur->RoundCurrency(Incl, AInfo.CurrencyID) : Incl;
  return true;
}

// No availability check is made here. An item without a booking reads as 0.
int TArticleStockArea::GetItemState(const std::string& AItemUID) {
  TQXRecordSet B(StockBookingsSchema);
  B.SetFieldNames({"stockstateid"});
  B.GetFilters().AddFilter("itemuid", AItemUID);
  B.Open();
  return B.GetRecordCount() > 0 ? static_cast<int>(B.GetIntValue(0, B.GetFieldIndex("stockstateid"))) : astUnBooked;
}

// Inventory rows are summed as they are. Bookings are summed by state, so released (0) and state 1
// rows count nowhere. Example: inventory 10 and 5, one reservation of 4 and one checkout of 6 give
// OnHand 9 and Available 5.
TArticleStockAmounts TArticleStockArea::GetStockAmounts(DBID AArticleID, DBID AStockPlaceID) {
  TArticleStockAmounts A;
  TQXRecordSet I(StockInventorySchema);
  I.SetFieldNames({"amount"});
  I.GetFilters().AddFilter("articleid", AArticleID);
  I.GetFilters().AddFilter("stockplaceid", AStockPlaceID);
  I.Open();
  const int FI = I.GetFieldIndex("amount");
  for (int R = 0; R < I.GetRecordCount(); ++R) A.Inventory += I.GetFloatValue(R, FI);
  TQXRecordSet B(StockBookingsSchema);
  B.SetFieldNames({"amount", "stockstateid"});
  B.GetFilters().AddFilter("articleid", AArticleID);
  B.GetFilters().AddFilter("stockplaceid", AStockPlaceID);
  B.Open();
  const int FA = B.GetFieldIndex("amount"), FS = B.GetFieldIndex("stockstateid");
  for (int R = 0; R < B.GetRecordCount(); ++R) {
    auto State = B.GetIntValue(R, FS);
    if (State == astReserved) A.Reserved += B.GetFloatValue(R, FA);
    if (State == astBooked) A.Booked += B.GetFloatValue(R, FA);
  }
  return A;
}

bool TArticleStockArea::ReportSupplierState(const std::string& AItemUID, TDateTime AOrdered, TDateTime AConfirmedShipDate, TDateTime AShipDate,
                                            double ABuyPriceExcl, double ABuyPriceIncl, DBID ATaxRateID, DBID ACurrencyID, bool AHasValidBuyPrice) {
  // False for an empty item, an unavailable area, an item without a booking, or a booking whose
  // storage row is gone. Nothing is saved or posted then.
  if (AItemUID.empty() || !IsAvailable(false)) return false;
  TQXRecordSet B(StockBookingsSchema);
  B.GetFilters().AddFilter("itemuid", AItemUID);
  B.Open();
  if (B.GetRecordCount() == 0) return false;
  TQXRecordSet S(StockStoragesSchema);
  S.GetFilters().AddFilter("id", B.GetIntValue(0, B.GetFieldIndex("storageid")));
  S.Open();
  if (S.GetRecordCount() == 0) return false;
  // Dates are always overwritten; RequestSupply passes MinDateTime for all three. Prices, tax rate
  // and currency change only when AHasValidBuyPrice is set.
  B.ValueByName(0, "supplierordered").SetAsFloat(AOrdered);
  B.ValueByName(0, "supplierconfirmedshipdate").SetAsFloat(AConfirmedShipDate);
  B.ValueByName(0, "suppliershipdate").SetAsFloat(AShipDate);
  if (AHasValidBuyPrice) {
    B.ValueByName(0, "pricebuy").SetAsFloat(ABuyPriceExcl);
    B.ValueByName(0, "pricebuyincl").SetAsFloat(ABuyPriceIncl);
    B.ValueByName(0, "taxrateid").SetRealValue(ATaxRateID);
    B.ValueByName(0, "currencyid").SetRealValue(ACurrencyID);
  }
  B.Save();
  // The report carries the storage's notifier and document identifier, read from the storage row
  // and not from the caller.
  TArticleSupplierReport R;
  R.NotifierIdent = S.ValueByName(0, "notifierident").GetAsString();
  R.StorageUID = S.ValueByName(0, "storageuid").GetAsString();
  R.ItemUID = AItemUID;
  R.SupplierOrdered = AOrdered;
  R.SupplierConfirmedShipDate = AConfirmedShipDate;
  R.SupplierShipDate = AShipDate;
  R.BuyPriceExcl = ABuyPriceExcl;
  R.BuyPriceIncl = ABuyPriceIncl;
  R.TaxRateID = ATaxRateID;
  R.CurrencyID = ACurrencyID;
  R.HasValidBuyPrice = AHasValidBuyPrice;
  // Posted once the work that caused it is committed: the notifier reads on a connection of
  // its own and would not see the booking's document before (a report dropped).
  if (auto* Db = DB::TDatabase::GetDefault())
    Db->GetConnection().RunAfterCommit([R] { TArticleStockNotify::Post(R); });
  else
    TArticleStockNotify::Post(std::move(R));
  return true;
}

} // namespace Zavora
