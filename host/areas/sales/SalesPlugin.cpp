/*
 * Declares the sales tables and keeps a sales order in memory as one header row in a record set
 * plus a tree of positions, with totals calculated using the order currency's rounding. Saving
 * runs in one transaction: it writes the totals into the header and stores it, then deletes the
 * order's old positions and writes the tree level by level, so each sub-position gets its parent's
 * new id. Loading rebuilds the tree from those parent ids. The area object creates orders from
 * processes or templates and finds processes and bill functions, while TSalesBillCreator hands a
 * stored order with a selected bill function to the bill administration. Totals are recalculated
 * after loading, before saving, on cancel and when the last position update ends.
 */
#include "areas/sales/SalesPlugin.h"

#include "areas/addresses/AddressesPlugin.h"
#include "areas/billadmin/BillAdminPlugin.h"
#include "areas/currencies/CurrenciesPlugin.h"
#include "areas/registrations/NumberCircles.h"
#include "core/data/ClientSQL.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

#include <nlohmann/json.hpp>

#include <map>
#include <unordered_map>

namespace Zavora {

void DeclareSalesSchemas(TDBFieldSchema& ARegistry) {
  // One-letter aliases for the field types used below.
  constexpr auto I = TFieldType::ftInteger, R = TFieldType::ftReference, F = TFieldType::ftFloat, C = TFieldType::ftCurrency,
                 D = TFieldType::ftDateTime, S = TFieldType::ftString, M = TFieldType::ftMemo;
  auto& T = ARegistry.AddSchema(PaymentTermsSchema);
  // Only the payment terms table is checked: once it has its field, every table here is taken as
  // declared and nothing is added a second time.
  if (T.HasField("descr")) return;
  T.SetCaption("Zahlungsbedingungen");
  T.AddField("descr", S).Caption("Bezeichnung");
  T.AddField("duedays", I).Default(30).Caption("Zahlungsziel (Tage)");
  T.SetDisplayFields({"descr"});
  T.SetDefaultOrder("descr");

  auto& P = ARegistry.AddSchema(SalesProcessesSchema);
  P.SetCaption("Verkaufsprozesse");
  P.AddField("descr", S).Caption("Bezeichnung");
  P.AddField("currencyid", R).Reference(CurrenciesSchema, "code").Caption("Währung");
  P.AddField("paymenttermid", R).Reference(PaymentTermsSchema, "descr").Caption("Zahlungsbedingung");
  P.SetDisplayFields({"descr"});
  P.SetDefaultOrder("descr");

  auto& B = ARegistry.AddSchema(SalesBillFunctionsSchema);
  B.SetCaption("Rechnungsfunktionen");
  B.AddField("processid", R).Reference(SalesProcessesSchema, "descr").Caption("Verkaufsprozess");
  B.AddField("identifier", S).Caption("Kennung");
  B.AddField("descr", S).Caption("Bezeichnung");
  B.AddField("percentage", F).Default(100.0).Caption("Anteil in %");
  B.SetDisplayFields({"descr"});
  B.SetDefaultOrder("descr");
  B.AddIndex({"processid"});

  auto& Tp = ARegistry.AddSchema(SalesTemplatesSchema);
  Tp.SetCaption("Verkaufsvorlagen");
  Tp.AddField("descr", S).Caption("Bezeichnung");
  Tp.AddField("processid", R).Reference(SalesProcessesSchema, "descr").Caption("Verkaufsprozess");
  Tp.AddField("title", S).Caption("Titel");
  Tp.AddField("paymenttermid", R).Reference(PaymentTermsSchema, "descr").Caption("Zahlungsbedingung");
  Tp.AddField("currencyid", R).Reference(CurrenciesSchema, "code").Caption("Währung");
  Tp.AddField("headertext", M).Caption("Kopftext");
  Tp.SetDisplayFields({"descr"});
  Tp.SetDefaultOrder("descr");

  auto& O = ARegistry.AddSchema(SalesSchema);
  O.SetCaption("Aufträge");
  O.AddField("ordernumber", S).Caption("Auftragsnummer");
  O.AddField("processid", R).Reference(SalesProcessesSchema, "descr").Caption("Verkaufsprozess");
  O.AddField("templateid", R).Reference(SalesTemplatesSchema, "descr").Caption("Vorlage");
  O.AddField("customerid", R).Reference(AddressesSchema, "companyname").Caption("Kunde");
  O.AddField("addresstext", M).Caption("Anschrift");
  O.AddField("title", S).Caption("Titel");
  O.AddField("paymenttermid", R).Reference(PaymentTermsSchema, "descr").Caption("Zahlungsbedingung");
  O.AddField("duedays", I).Caption("Zahlungsziel (Tage)");
  O.AddField("currencyid", R).Default(-1).Reference(CurrenciesSchema, "code").Caption("Währung");
  O.AddField("orderdate", D).Caption("Datum");
  O.AddField("headertext", M).Caption("Kopftext");
  O.AddField("totalnet", C).Caption("Netto");
  O.AddField("totaltax", C).Caption("Steuer");
  O.AddField("totalgross", C).Caption("Brutto");
  // "globalrecuid" of a liquidity forecast calculation type; the module sets the value list.
  O.AddField("liqforecastcalctypeuid", S).Caption("Liquiditätsberechnung");
  O.SetDisplayFields({"ordernumber", "title"});
  O.SetDefaultOrder("ordernumber");
  O.AddIndex({"customerid"});

  // Favourites and order positions share these fields, so AddFavouritePosition can copy a
  // favourite field by field.
  auto AddPositionFields = [&](TDBSchema& A) {
    A.AddField("kind", I).Default(spkArticle).Caption("Art");
    A.AddField("flags", I).Caption("Merkmale");
    A.AddField("posnumber", S).Caption("Nummer");
    A.AddField("title", S).Caption("Bezeichnung");
    A.AddField("longtext", M).Caption("Langtext");
    A.AddField("unit", S).Caption("Einheit");
    A.AddField("articleid", R).Reference("article_article", "title").Caption("Artikel");
    A.AddField("netprice", C).Caption("Einzelpreis netto");
    A.AddField("grossprice", C).Caption("Einzelpreis brutto");
    A.AddField("vatrate", F).Caption("Steuersatz");
    A.AddField("factor1", F).Default(1.0).Caption("Faktor 1");
    A.AddField("factor2", F).Default(1.0).Caption("Faktor 2");
  };
  auto& Fav = ARegistry.AddSchema(SalesFavouritePositionsSchema);
  Fav.SetCaption("Favoritenpositionen");
  Fav.AddField("descr", S).Caption("Favorit");
  AddPositionFields(Fav);
  Fav.SetDisplayFields({"descr"});
  Fav.SetDefaultOrder("descr");

  auto& Pos = ARegistry.AddSchema(SalesPositionsSchema);
  Pos.SetCaption("Auftragspositionen");
  Pos.AddField("salesid", R).Reference(SalesSchema, "ordernumber").Caption("Auftrag");
  Pos.AddField("salestemplateid", R).Reference(SalesTemplatesSchema, "descr").Caption("Vorlage");
  // parentid points into the same table and builds the position tree; Save leaves it empty for
  // top-level positions.
  Pos.AddField("parentid", R).Reference(SalesPositionsSchema, "title").Caption("Übergeordnete Position");
  // posindex is the place within the parent's list, written by Save.
  Pos.AddField("posindex", I).Caption("Reihenfolge");
  AddPositionFields(Pos);
  Pos.AddField("quantity", F).Caption("Menge");
  Pos.AddField("quantity2", F).Caption("Menge 2");
  Pos.AddField("currencyid", R).Reference(CurrenciesSchema, "code").Caption("Währung");
  Pos.AddField("liqforecastcalctypeuid", S).Caption("Liquiditätsberechnung");
  Pos.AddField("pricesourceid", S).Caption("Preisquelle");
  Pos.AddField("linkschema", S).Caption("Quelle Tabelle");
  Pos.AddField("linkid", S).Caption("Quelle Zeile");
  Pos.AddField("linkglobalrecuid", S).Caption("Quelle Kennung");
  Pos.AddField("extravalues", M).Caption("Zusatzwerte");
  Pos.AddField("placement", I).Caption("Platzierung");
  Pos.AddField("totalprice", C).Caption("Gesamtpreis netto");
  Pos.SetDisplayFields({"title"});
  Pos.SetDefaultOrder("salesid, id");
  Pos.AddIndex({"salesid"});
  Pos.AddIndex({"salestemplateid"});

  // Bills are made from orders: their tables come with the sales tables.
  DeclareBillAdminSchemas(ARegistry);
}

// ---- position lists ----

TSalesPosition& TSalesPositionList::Insert(std::unique_ptr<TSalesPosition> APosition) {
  // Positions kept last (a group's subtotal) stay behind whatever is added later.
  auto At = FItems.end();
  while (At != FItems.begin() && (*(At - 1))->GetPlacement() == SalesPlacementKeepLast) --At;
  // For example, with [A, S] where S is kept last, inserting B gives [A, B, S]; when several such
  // positions end the list, B goes before all of them. Answers the inserted position.
  return **FItems.insert(At, std::move(APosition));
}

// The new position belongs to this list's order, which gives it its currency.
TSalesPosition& TSalesPositionList::Append() { return Insert(std::make_unique<TSalesPosition>(*FOrder)); }

void TSalesPositionList::Delete(int AIndex) {
  // An out-of-range index throws instead of erasing anything.
  if (AIndex < 0 || AIndex >= Count()) throw EHostAreaError("no sales position " + std::to_string(AIndex) + " to delete");
  FItems.erase(FItems.begin() + AIndex);
}

// A position has no currency of its own: it uses its order's.
DBID TSalesPosition::GetCurrencyID() const { return FSubPositions.GetOrder().GetCurrencyID(); }

// ---- orders ----

TSalesOrder::TSalesOrder() : FHeader(std::make_unique<TQXRecordSet>(SalesSchema)), FPositions(*this) {}
TSalesOrder::~TSalesOrder() = default;

int TSalesOrder::GetHeaderFieldIndex(const std::string& AName) const {
  int I = FHeader->GetFieldIndex(AName);
  // An unknown name throws, so a misspelt field never turns into a negative index.
  if (I < 0) throw EHostAreaError("a sales order has no field \"" + AName + "\"");
  return I;
}

void TSalesOrder::SetHeaderValue(int AFieldIndex, const TVariant& AValue, bool AApply) {
  FHeader->SetValue(0, AFieldIndex, AValue);
  const auto& Name = FHeader->GetFieldName(AFieldIndex);
  // The currency is mirrored into FCurrencyID because CalculateTotals reads it from there, not
  // from the header. Totals are not recalculated here.
  if (Name == "currencyid") FCurrencyID = FHeader->GetIntValue(0, AFieldIndex);
  // With AApply, fields derived from this value are filled in as well.
  if (AApply) ApplyHeaderValue(Name, AValue);
}

void TSalesOrder::ApplyHeaderValue(const std::string& AName, const TVariant& AValue) {
  // A customer fills the address text with the address name, then the street, then zip and city,
  // on three lines; an unknown id clears it.
  if (AName == "customerid") {
    TQXRecordSet A(AddressesSchema);
    A.SetFieldNames({"companyname", "name", "surname", "street", "zip", "city"});
    A.GetFilters().AddFilter("id", AValue.AsInteger());
    A.Open();
    std::string Text;
    if (A.GetRecordCount() > 0) {
      Text = TAddressesProPlugin::GetPlugin()->GetAddressName(AValue.AsInteger());
      Text += "\n" + A.ValueByName(0, "street").GetAsString() + "\n" + A.ValueByName(0, "zip").GetAsString() + " " +
              A.ValueByName(0, "city").GetAsString();
    }
    FHeader->ValueByName(0, "addresstext").SetAsString(Text);
  } else if (AName == "paymenttermid") {
    TQXRecordSet T(PaymentTermsSchema);
    T.SetFieldNames({"duedays"});
    T.GetFilters().AddFilter("id", AValue.AsInteger());
    T.Open();
    // The term's due days are copied only when the term exists; otherwise the order keeps its old
    // value.
    if (T.GetRecordCount() > 0) FHeader->ValueByName(0, "duedays").SetRealValue(T.ValueByName(0, "duedays").GetRealValue());
  }
}

TVariant TSalesOrder::GetHeaderValue(const std::string& AName) const { return FHeader->GetValue(0, GetHeaderFieldIndex(AName)); }

DBID TSalesOrder::GetID() const {
  // A new, unsaved header row has no positive id, so -1 means both that there is no row and that
  // the row is not yet stored.
  DBID Id = FHeader->GetRecordCount() > 0 ? FHeader->GetDBIDByRecNo(0) : -1;
  return Id > 0 ? Id : -1;
}

DBID TSalesOrder::GetProcessID() const { return FHeader->GetIntValue(0, GetHeaderFieldIndex("processid")); }

void TSalesOrder::EndUpdatePositions() {
  // The counter never goes below zero, and each call that leaves it at zero recalculates,
  // including calls without a matching begin.
  if (FPositionUpdates > 0) --FPositionUpdates;
  if (FPositionUpdates == 0) CalculateTotals();
}

TSalesPosition& TSalesOrder::AddFavouritePosition(DBID AFavouriteID) {
  TQXRecordSet F(SalesFavouritePositionsSchema);
  F.GetFilters().AddFilter("id", AFavouriteID);
  F.Open();
  // The lookup runs first, but an id below 1 is refused even if a row came back.
  if (AFavouriteID < 1 || F.GetRecordCount() == 0) throw EHostAreaError("the favourite position " + std::to_string(AFavouriteID) + " does not exist");
  auto& P = FPositions.Append();
  // The favourite's values are copied; quantities and the link are not set, and totals are not
  // recalculated here.
  P.SetKind(static_cast<int>(F.ValueByName(0, "kind").GetRealValue()));
  P.SetFlags(static_cast<int>(F.ValueByName(0, "flags").GetRealValue()));
  P.SetNumber(F.ValueByName(0, "posnumber").GetAsString());
  P.SetTitle(F.ValueByName(0, "title").GetAsString());
  P.SetLongText(F.ValueByName(0, "longtext").GetAsString());
  P.SetUnit(F.ValueByName(0, "unit").GetAsString());
  P.SetArticleID(F.ValueByName(0, "articleid").GetRealValue());
  P.SetNetPrice(F.ValueByName(0, "netprice").GetAsFloat());
  P.SetGrossPrice(F.ValueByName(0, "grossprice").GetAsFloat());
  P.SetVatRate(F.ValueByName(0, "vatrate").GetAsFloat());
  P.SetFactor1(F.ValueByName(0, "factor1").GetAsFloat());
  P.SetFactor2(F.ValueByName(0, "factor2").GetAsFloat());
  return P;
}

// The priced total of a list. ATaxBases (net, rate) collects what the order is charged;
// null for itemising sub-positions, whose totals are shown but not charged.
double TSalesOrder::CalculateList(TSalesPositionList& AList, std::vector<std::pair<double, double>>& ATaxBases) {
  // Sum is the list total; SinceSubTotal collects totals since the last subtotal position or the
  // start of the list.
  double Sum = 0, SinceSubTotal = 0;
  // Collects the tax bases of sub-positions that are not charged; they are dropped when the call
  // returns.
  std::vector<std::pair<double, double>> Ignored;
  for (int I = 0; I < AList.Count(); ++I) {
    auto& P = AList.Items(I);
    // For example, A 100, B 50, subtotal S, C 20, subtotal S2: S shows 150 and S2 shows 20, and
    // the list sums to 170 because subtotals add nothing.
    if (P.FKind == spkSubTotal) {
      P.FTotal = SinceSubTotal;
      SinceSubTotal = 0;
      continue;
    }
    double Total = 0;
    if (P.FKind == spkArticle) {
      // For example, quantity 2, factors 1 and 1.5 and net price 10 give 30, rounded to the
      // currency.
      double Own = Round(P.FQuantity * P.FFactor1 * P.FFactor2 * P.FNetPrice);
      // Zero amounts add no tax base.
      if (Own != 0) ATaxBases.emplace_back(Own, P.FVatRate);
      bool Itemising = (P.FFlags & spfGroupingArticle) != 0;
      // For a grouping article the sub-positions still get their totals, but they are neither
      // taxed nor added: an own amount of 30 with sub-positions of 20 gives 50 normally, and 30
      // when grouping.
      double Subs = CalculateList(P.FSubPositions, Itemising ? Ignored : ATaxBases);
      Total = Own + (Itemising ? 0 : Subs);
    } else if (P.FKind == spkGroup) {
      // A group's total is that of its sub-positions, which are charged.
      Total = CalculateList(P.FSubPositions, ATaxBases);
    } else {
      // Other kinds total 0; their sub-positions are calculated for display only.
      CalculateList(P.FSubPositions, Ignored);
    }
    P.FTotal = Total;
    Sum += Total;
    SinceSubTotal += Total;
  }
  return Sum;
}

void TSalesOrder::CalculateTotals() {
  // The currency's rule is read once per calculation, not once per position.
  auto* Currencies = TCurrenciesPlugin::GetPlugin();
  TCurrencyInfo Info;
  // With currency info, rounding uses its decimals and mode; otherwise the currencies area rounds
  // by id. Round must be set before CalculateList runs, because it uses it.
  if (Currencies->GetCurrency(Currencies->GetRealCurrencyDBID(FCurrencyID), Info))
    Round = [Info](double V) { return RoundAmount(V, Info.Decimals, 0, Info.RoundingMode); };
  else
    Round = [Currencies, Id = FCurrencyID](double V) { return Currencies->RoundCurrency(V, Id, false, true); };
  std::vector<std::pair<double, double>> Bases;
  FTotalNet = CalculateList(FPositions, Bases);
  std::map<double, double> ByRate;
  // Bases are added up per rate (as exact double keys), and tax is rounded once per rate. For
  // example, five positions of 0.02 at 19%, rounded ordinarily to two decimals, give 0.02 tax,
  // where rounding each 0.0038 separately would give 0.
  for (const auto& [Net, Rate] : Bases) ByRate[Rate] += Net;
  FTotalTax = 0;
  for (const auto& [Rate, Net] : ByRate) FTotalTax += Round(Net * Rate / 100.0);
  // Gross is net plus the rounded tax, with no further rounding.
  FTotalGross = FTotalNet + FTotalTax;
}

namespace {
std::string ExtraValuesText(const TNamedVariantList& AList) {
  // An empty list gives an empty text rather than an empty JSON object.
  if (AList.Count() == 0) return {};
  // ordered_json keeps the values in list order; a repeated name ends up with its last value.
  nlohmann::ordered_json J = nlohmann::ordered_json::object();
  for (const auto& NV : AList) {
    switch (NV.Value.GetType()) {
      case TVarType::vtNull: J[NV.Name] = nullptr; break;
      case TVarType::vtBoolean: J[NV.Name] = NV.Value.AsBoolean(); break;
      case TVarType::vtInteger: J[NV.Name] = NV.Value.AsInteger(); break;
      case TVarType::vtFloat: J[NV.Name] = NV.Value.AsFloat(); break;
      // Any other variant type is stored as its string.
      default: J[NV.Name] = NV.Value.AsString();
    }
  }
  return J.dump();
}

void ReadExtraValues(const std::string& AText, TNamedVariantList& AList) {
  if (AText.empty()) return;
  // Parsing with exceptions off: malformed text gives a discarded value, which is not an object
  // and adds nothing.
  auto J = nlohmann::json::parse(AText, nullptr, false);
  if (!J.is_object()) return;
  // nlohmann::json keeps object keys sorted, so values come back in name order, not in the order
  // they were written. They are appended to AList, which is not cleared.
  for (auto It = J.begin(); It != J.end(); ++It) {
    const auto& V = It.value();
    // Integers are tested before other numbers so that they stay integers; arrays, objects and
    // null become empty variants.
    if (V.is_boolean()) AList.Add(It.key(), V.get<bool>());
    else if (V.is_number_integer()) AList.Add(It.key(), V.get<std::int64_t>());
    else if (V.is_number()) AList.Add(It.key(), V.get<double>());
    else if (V.is_string()) AList.Add(It.key(), V.get<std::string>());
    else AList.Add(It.key(), TVariant());
  }
}

// Field indexes of the positions table, looked up once per save.
struct TPositionFields {
  // A field the table lacks gives a negative index, which is not checked here.
  explicit TPositionFields(const TQXRecordSet& RS)
      : Sales(RS.GetFieldIndex("salesid")), Template(RS.GetFieldIndex("salestemplateid")), Parent(RS.GetFieldIndex("parentid")),
        Index(RS.GetFieldIndex("posindex")), Kind(RS.GetFieldIndex("kind")), Flags(RS.GetFieldIndex("flags")), Number(RS.GetFieldIndex("posnumber")),
        Title(RS.GetFieldIndex("title")), LongText(RS.GetFieldIndex("longtext")), Unit(RS.GetFieldIndex("unit")),
        Article(RS.GetFieldIndex("articleid")), Net(RS.GetFieldIndex("netprice")), Gross(RS.GetFieldIndex("grossprice")),
        Vat(RS.GetFieldIndex("vatrate")), F1(RS.GetFieldIndex("factor1")), F2(RS.GetFieldIndex("factor2")), Qty(RS.GetFieldIndex("quantity")),
        Qty2(RS.GetFieldIndex("quantity2")), Currency(RS.GetFieldIndex("currencyid")), PriceSource(RS.GetFieldIndex("pricesourceid")),
        LinkSchema(RS.GetFieldIndex("linkschema")), LinkID(RS.GetFieldIndex("linkid")), LinkUID(RS.GetFieldIndex("linkglobalrecuid")),
        Extra(RS.GetFieldIndex("extravalues")), Placement(RS.GetFieldIndex("placement")), Total(RS.GetFieldIndex("totalprice")) {}
  int Sales, Template, Parent, Index, Kind, Flags, Number, Title, LongText, Unit, Article, Net, Gross, Vat, F1, F2, Qty, Qty2, Currency,
      PriceSource, LinkSchema, LinkID, LinkUID, Extra, Placement, Total;
};

void WritePosition(TQXRecordSet& RS, const TPositionFields& F, int Row, const TSalesPosition& P) {
  RS.SetValue(Row, F.Kind, P.GetKind());
  // Optional values are written only when set, leaving the new row's field empty; kind, title,
  // prices, factors, quantities, currency and total are always written.
  if (P.GetFlags()) RS.SetValue(Row, F.Flags, P.GetFlags());
  if (!P.GetNumber().empty()) RS.SetValue(Row, F.Number, P.GetNumber());
  RS.SetValue(Row, F.Title, P.GetTitle());
  if (!P.GetLongText().empty()) RS.SetValue(Row, F.LongText, P.GetLongText());
  if (!P.GetUnit().empty()) RS.SetValue(Row, F.Unit, P.GetUnit());
  if (P.GetArticleID() > 0) RS.SetValue(Row, F.Article, P.GetArticleID());
  RS.SetValue(Row, F.Net, P.GetNetPrice());
  RS.SetValue(Row, F.Gross, P.GetGrossPrice());
  RS.SetValue(Row, F.Vat, P.GetVatRate());
  RS.SetValue(Row, F.F1, P.GetFactor1());
  RS.SetValue(Row, F.F2, P.GetFactor2());
  RS.SetValue(Row, F.Qty, P.GetQuantity());
  RS.SetValue(Row, F.Qty2, P.GetQuantity2());
  // The currency comes from the order, not from the position.
  RS.SetValue(Row, F.Currency, P.GetCurrencyID());
  if (!P.GetPriceSourceID().empty()) RS.SetValue(Row, F.PriceSource, P.GetPriceSourceID());
  // The three link fields are written together, and only when the link names a table.
  if (!P.GetLink().SchemaName.empty()) {
    RS.SetValue(Row, F.LinkSchema, P.GetLink().SchemaName);
    RS.SetValue(Row, F.LinkID, P.GetLink().RowID);
    RS.SetValue(Row, F.LinkUID, P.GetLink().GlobalRecUID);
  }
  if (P.GetExtraValues().Count()) RS.SetValue(Row, F.Extra, ExtraValuesText(P.GetExtraValues()));
  if (P.GetPlacement()) RS.SetValue(Row, F.Placement, P.GetPlacement());
  // The total is the one from the last calculation; Save calculates just before writing.
  RS.SetValue(Row, F.Total, P.GetTotal());
}

void ReadPosition(TQXRecordSet& RS, const TPositionFields& F, int Row, TSalesPosition& P) {
  // Totals and currency are not read: totals come from the recalculation after loading, and the
  // currency comes from the order.
  P.SetKind(static_cast<int>(RS.GetIntValue(Row, F.Kind)));
  P.SetFlags(static_cast<int>(RS.GetIntValue(Row, F.Flags)));
  P.SetNumber(RS.GetTextValue(Row, F.Number));
  P.SetTitle(RS.GetTextValue(Row, F.Title));
  P.SetLongText(RS.GetTextValue(Row, F.LongText));
  P.SetUnit(RS.GetTextValue(Row, F.Unit));
  P.SetArticleID(RS.GetIntValue(Row, F.Article));
  P.SetNetPrice(RS.GetFloatValue(Row, F.Net));
  P.SetGrossPrice(RS.GetFloatValue(Row, F.Gross));
  P.SetVatRate(RS.GetFloatValue(Row, F.Vat));
  P.SetFactor1(RS.GetFloatValue(Row, F.F1));
  P.SetFactor2(RS.GetFloatValue(Row, F.F2));
  P.SetQuantity(RS.GetFloatValue(Row, F.Qty));
  P.SetQuantity2(RS.GetFloatValue(Row, F.Qty2));
  P.SetPriceSourceID(RS.GetTextValue(Row, F.PriceSource));
  P.SetLink(RS.GetTextValue(Row, F.LinkSchema), RS.GetTextValue(Row, F.LinkID), RS.GetTextValue(Row, F.LinkUID));
  ReadExtraValues(RS.GetTextValue(Row, F.Extra), P.GetExtraValues());
  P.SetPlacement(static_cast<int>(RS.GetIntValue(Row, F.Placement)));
}
} // namespace

void TSalesOrder::Save() {
  // Header and positions are written in one transaction, which is committed only at the end.
  DB::TTransaction T(DB::HostConnection());
  // Totals are calculated and put into the header before it is stored.
  CalculateTotals();
  auto& H = *FHeader;
  H.ValueByName(0, "totalnet").SetAsFloat(FTotalNet);
  H.ValueByName(0, "totaltax").SetAsFloat(FTotalTax);
  H.ValueByName(0, "totalgross").SetAsFloat(FTotalGross);
  // Taken before saving, because saving gives a new header its id.
  const bool IsNew = GetID() < 1;
  H.Save();
  const DBID Id = GetID();
  // Without an id after saving there is nothing to hang the positions on, so the save fails.
  if (Id < 1) throw EHostAreaError("the sales order was not stored");
  if (!IsNew) {
    // A stored order's positions are deleted and written anew, so positions get new ids on every
    // save.
    TClientSQL Del(SalesPositionsSchema, TSQLStatementKind::skDelete);
    Del.GetFilters().AddFilter("salesid", Id);
    Del.ExecuteSQL();
  }
  // Level by level, so that every sub-position knows its parent's id.
  TQXRecordSet RS(SalesPositionsSchema);
  // Opened empty, so only new rows are written.
  RS.OpenEmpty();
  const TPositionFields F(RS);
  struct TPending {
    const TSalesPositionList* List;
    DBID ParentID;
  };
  // The first level is the order's top list, with no parent.
  std::vector<TPending> Level{{&FPositions, 0}};
  while (!Level.empty()) {
    std::vector<std::pair<const TSalesPosition*, int>> Rows;
    for (const auto& L : Level)
      for (int I = 0; I < L.List->Count(); ++I) {
        const auto& P = L.List->Items(I);
        int Row = RS.AddRecord();
        RS.SetValue(Row, F.Sales, Id);
        if (L.ParentID > 0) RS.SetValue(Row, F.Parent, L.ParentID);
        // posindex is the index within the position's own list.
        RS.SetValue(Row, F.Index, I);
        WritePosition(RS, F, Row, P);
        Rows.emplace_back(&P, Row);
      }
    // Each level is saved before the next so that its rows have ids. For example, three top
    // positions are saved first, then the sub-positions of each, carrying those ids as parentid.
    RS.Save();
    std::vector<TPending> Next;
    for (const auto& [P, Row] : Rows)
      if (P->GetSubPositions().Count()) Next.push_back({&P->GetSubPositions(), RS.GetDBIDByRecNo(Row)});
    Level = std::move(Next);
  }
  T.Commit();
}

bool TSalesOrder::Edit() {
  auto& Handler = TSalesPlugin::GetPlugin()->OnEditOrder;
  // Without a handler nothing is edited and the answer is false.
  return Handler ? Handler(*this) : false;
}

void TSalesOrder::Cancel() {
  // Unsaved header changes are dropped and the positions are re-read from the database; an order
  // that was never stored is left with no positions.
  FHeader->CancelChanges();
  FPositions.FItems.clear();
  if (GetID() > 0) TSalesPlugin::GetPlugin()->ReadPositions(*this, "salesid", GetID());
  CalculateTotals();
}

std::unique_ptr<TSalesBillCreator> TSalesOrder::GetBillCreator() { return std::make_unique<TSalesBillCreator>(*this); }

// ---- bill creator ----

bool TSalesBillCreator::SelectBillFunction(const std::string& AIdentifier) {
  // Looks the function up by identifier within the order's process; the outcome is remembered for
  // CreateBill.
  FSelected = TSalesPlugin::GetPlugin()->FindBillFunctionByIdentifier(FOrder.GetProcessID(), AIdentifier, FFunction);
  return FSelected;
}

bool TSalesBillCreator::SelectBillFunction(const TBillFunctionInfo& AFunction) {
  // Only a stored function of the order's own process is accepted; a refused one leaves the
  // previous function in FFunction, but unselected.
  FSelected = AFunction.ID > 0 && AFunction.ProcessID == FOrder.GetProcessID();
  if (FSelected) FFunction = AFunction;
  return FSelected;
}

bool TSalesBillCreator::CreateBill(bool AUIAllowed, DBID& ABillID) {
  // ABillID stays -1 on every path that creates no bill.
  ABillID = -1;
  // Nothing is created without a selected function, or for an order that was never stored.
  if (!FSelected || FOrder.GetID() < 1) return false;
  auto& Confirm = TSalesPlugin::GetPlugin()->OnConfirmBill;
  // The confirm handler is asked only when UI is allowed and a handler is set; a refusal creates
  // nothing.
  if (AUIAllowed && Confirm && !Confirm(FOrder, FFunction)) return false;
  // An empty bill date means today.
  ABillID = TBillAdminPlugin::GetPlugin()->CreateBillFromOrder(FOrder, FFunction, IsEmptyDate(FBillDate) ? TClock::Today() : FBillDate);
  return ABillID > 0;
}

// ---- the area ----

TSalesPlugin::TSalesPlugin()
    : TCustomHostArea("sales", "Verkauf", {SalesSchema, SalesPositionsSchema, SalesProcessesSchema, SalesBillFunctionsSchema, SalesTemplatesSchema,
                                           SalesFavouritePositionsSchema, PaymentTermsSchema}),
      FOrderNumbers(std::make_unique<TQXNumberCircleClient>(SalesOrderNumberCircle, "Aufträge", SalesSchema, "ordernumber", "AU-", 5)) {}

TSalesPlugin* TSalesPlugin::GetPlugin() {
  // Created on first use, with thread-safe initialisation of the local static.
  static TSalesPlugin Plugin;
  return &Plugin;
}

bool TSalesPlugin::FindSalesProcess(DBID AProcessID, TSalesProcessInfo& AInfo) {
  // Reset first, so a false answer always leaves a default-filled AInfo.
  AInfo = TSalesProcessInfo();
  if (AProcessID < 1) return false;
  TQXRecordSet P(SalesProcessesSchema);
  P.GetFilters().AddFilter("id", AProcessID);
  P.Open();
  if (P.GetRecordCount() == 0) return false;
  AInfo.ID = AProcessID;
  AInfo.Descr = P.ValueByName(0, "descr").GetAsString();
  AInfo.CurrencyID = P.ValueByName(0, "currencyid").GetRealValue();
  AInfo.PaymentTermID = P.ValueByName(0, "paymenttermid").GetRealValue();
  return true;
}

namespace {
bool ReadBillFunction(TQXRecordSet& B, TBillFunctionInfo& AInfo) {
  // The caller sets the filters; the first row found is read.
  B.Open();
  if (B.GetRecordCount() == 0) return false;
  AInfo.ID = B.GetDBIDByRecNo(0);
  AInfo.ProcessID = B.ValueByName(0, "processid").GetRealValue();
  AInfo.Identifier = B.ValueByName(0, "identifier").GetAsString();
  AInfo.Descr = B.ValueByName(0, "descr").GetAsString();
  AInfo.Percentage = B.ValueByName(0, "percentage").GetAsFloat();
  return true;
}
} // namespace

bool TSalesPlugin::FindBillFunction(DBID AProcessID, DBID ABillFunctionID, TBillFunctionInfo& AInfo) {
  AInfo = TBillFunctionInfo();
  // Both ids are filtered, so a function of another process is not found.
  if (AProcessID < 1 || ABillFunctionID < 1) return false;
  TQXRecordSet B(SalesBillFunctionsSchema);
  B.GetFilters().AddFilter("id", ABillFunctionID);
  B.GetFilters().AddFilter("processid", AProcessID);
  return ReadBillFunction(B, AInfo);
}

bool TSalesPlugin::FindBillFunctionByIdentifier(DBID AProcessID, const std::string& AIdentifier, TBillFunctionInfo& AInfo) {
  AInfo = TBillFunctionInfo();
  if (AProcessID < 1 || AIdentifier.empty()) return false;
  TQXRecordSet B(SalesBillFunctionsSchema);
  B.GetFilters().AddFilter("processid", AProcessID);
  B.GetFilters().AddFilter("identifier", AIdentifier);
  return ReadBillFunction(B, AInfo);
}

std::unique_ptr<TSalesOrder> TSalesPlugin::CreateOrderFromProcess(DBID AProcessID, int) {
  CheckAvailable();
  TSalesProcessInfo Info;
  if (!FindSalesProcess(AProcessID, Info)) throw EHostAreaError("the sales process " + std::to_string(AProcessID) + " does not exist");
  // The trailing int is not used. The process's currency is resolved through GetRealCurrencyDBID
  // before the order is built.
  return CreateOrderFromProcess(Info, TCurrenciesPlugin::GetPlugin()->GetRealCurrencyDBID(Info.CurrencyID));
}

std::unique_ptr<TSalesOrder> TSalesPlugin::CreateOrderFromProcess(const TSalesProcessInfo& AProcess, DBID ARealCurrencyID) {
  CheckAvailable();
  if (AProcess.ID < 1) throw EHostAreaError("the sales process " + std::to_string(AProcess.ID) + " does not exist");
  auto O = std::make_unique<TSalesOrder>();
  // The header is opened empty and gets its single new row before any value is set.
  O->FHeader->OpenEmpty();
  O->FHeader->AddRecord();
  O->SetHeaderValue("processid", AProcess.ID, false);
  O->SetHeaderValue("orderdate", TClock::Today(), false);
  // Set through SetHeaderValue so that FCurrencyID follows.
  O->SetHeaderValue("currencyid", ARealCurrencyID, false);
  // Only the payment term is applied, which copies the term's due days into the order.
  if (AProcess.PaymentTermID > 0) O->SetHeaderValue("paymenttermid", AProcess.PaymentTermID, true);
  return O;
}

std::unique_ptr<TSalesOrder> TSalesPlugin::CreateOrderFromTemplate(DBID ATemplateID) {
  CheckAvailable();
  TQXRecordSet T(SalesTemplatesSchema);
  T.GetFilters().AddFilter("id", ATemplateID);
  T.Open();
  // The template is queried first; an id below 1 or no row throws.
  if (ATemplateID < 1 || T.GetRecordCount() == 0) throw EHostAreaError("the sales template " + std::to_string(ATemplateID) + " does not exist");
  DBID Process = T.ValueByName(0, "processid").GetRealValue();
  std::unique_ptr<TSalesOrder> O;
  // A template with a process starts from that process; without one, the order gets today's date
  // and the local currency.
  if (Process > 0) {
    O = CreateOrderFromProcess(Process);
  } else {
    O = std::make_unique<TSalesOrder>();
    O->FHeader->OpenEmpty();
    O->FHeader->AddRecord();
    O->SetHeaderValue("orderdate", TClock::Today(), false);
    O->SetHeaderValue("currencyid", TCurrenciesPlugin::GetPlugin()->GetLocalCurrencyDBID(), false);
  }
  O->SetHeaderValue("templateid", ATemplateID, false);
  if (auto Title = T.ValueByName(0, "title").GetAsString(); !Title.empty()) O->SetHeaderValue("title", Title, false);
  // Template values override the process's: a payment term (applied, so its due days are copied)
  // and a currency, taken as stored without resolving it to a real currency. Title, term and
  // currency are set only when the template has them.
  if (auto Term = T.ValueByName(0, "paymenttermid").GetRealValue(); Term > 0) O->SetHeaderValue("paymenttermid", Term, true);
  if (auto Cur = T.ValueByName(0, "currencyid").GetRealValue(); Cur > 0) O->SetHeaderValue("currencyid", Cur, false);
  // The header text is always copied, even when it is empty.
  O->SetHeaderValue("headertext", T.ValueByName(0, "headertext").GetAsString(), false);
  // Positions come from the template's rows and are recalculated right after.
  ReadPositions(*O, "salestemplateid", ATemplateID);
  O->CalculateTotals();
  return O;
}

void TSalesPlugin::ReadPositions(TSalesOrder& AOrder, const char* AOwnerField, DBID AOwnerID) {
  TQXRecordSet RS(SalesPositionsSchema);
  RS.GetFilters().AddFilter(AOwnerField, AOwnerID);
  RS.SetOrder("id"); // parents are stored before their sub-positions, each list in its order
  RS.Open();
  const TPositionFields F(RS);
  std::unordered_map<DBID, TSalesPosition*> ById;
  for (int Row = 0; Row < RS.GetRecordCount(); ++Row) {
    DBID Parent = RS.GetIntValue(Row, F.Parent);
    auto It = ById.find(Parent);
    // A position goes under its parent when the parent has already been read; a missing or unknown
    // parent puts it in the order's top list.
    auto& List = Parent > 0 && It != ById.end() ? It->second->GetSubPositions() : AOrder.FPositions;
    // Appended as stored: a position kept last was stored last.
    List.FItems.push_back(std::make_unique<TSalesPosition>(AOrder));
    auto& P = *List.FItems.back();
    ReadPosition(RS, F, Row, P);
    // Positions are held by unique_ptr, so the pointers in ById stay valid as the lists grow.
    ById[RS.GetDBIDByRecNo(Row)] = &P;
  }
}

std::unique_ptr<TSalesOrder> TSalesPlugin::LoadOrder(DBID AOrderID) {
  CheckAvailable();
  auto O = std::make_unique<TSalesOrder>();
  O->FHeader->GetFilters().AddFilter("id", AOrderID);
  O->FHeader->Open();
  // The query runs first; an id below 1 or no row answers null instead of throwing.
  if (AOrderID < 1 || O->FHeader->GetRecordCount() == 0) return nullptr;
  // Set directly because loading bypasses SetHeaderValue, and CalculateTotals needs the currency.
  O->FCurrencyID = O->FHeader->ValueByName(0, "currencyid").GetRealValue();
  ReadPositions(*O, "salesid", AOrderID);
  O->CalculateTotals();
  return O;
}

void TSalesPlugin::DeleteOrder(DBID AOrderID) {
  CheckAvailable();
  DB::TTransaction T(DB::HostConnection());
  // Positions are deleted before the header, both in one transaction; an unknown id deletes
  // nothing and raises no error.
  TClientSQL Pos(SalesPositionsSchema, TSQLStatementKind::skDelete);
  Pos.GetFilters().AddFilter("salesid", AOrderID);
  Pos.ExecuteSQL();
  TClientSQL Del(SalesSchema, TSQLStatementKind::skDelete);
  Del.GetFilters().AddFilter("id", AOrderID);
  Del.ExecuteSQL();
  T.Commit();
}

} // namespace Zavora
