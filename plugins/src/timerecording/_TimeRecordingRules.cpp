/*
 * Derives a time record's billed hours, credited hours, sales percentage, article data, prices and
 * tax rate from what was recorded, and a holiday booking's end date from its day count. Each
 * public rule makes a TRunCache, which clones the surcharge and booking type record sets on first
 * use and remembers the answers of the article, currency and accounting areas per key. The
 * multi-row run, and callers holding a NewRunCache, reuse one cache over many rows. Fields are
 * read and written by literal name through a per-thread index cache.
 */
#include "_TimeRecordingRules.h"

#include "accounting/FibuPlugin.h"
#include "articles/ArticlePlugin.h"
#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/HostServices.h"
#include "currencies/CurrenciesPlugin.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>

namespace Zavora {

namespace {
// Reads of a missing field give 0, as for an empty value.
// The rules name their fields by literal: remember each name's index per field layout,
// so a run over many rows looks each one up once.
int FieldIndex(TQXCustomRecordSet& RS, const char* AField) {
  struct TEntry {
    std::uint64_t Layout = 0;
    const char* Name = nullptr;
    int Index = -1;
  };
  // One slot per hash of the literal's address and the layout ID; an entry for another layout or
  // name is overwritten, so a clash only costs a fresh lookup. Names match by pointer, so equal
  // text at another address gets its own entry.
  thread_local std::array<TEntry, 256> Cache;
  const std::uint64_t Layout = RS.GetLayoutID();
  auto& E = Cache[(reinterpret_cast<std::uintptr_t>(AField) ^ (Layout * 0x9E3779B97F4A7C15ull)) % Cache.size()];
  if (E.Layout != Layout || E.Name != AField) E = {Layout, AField, RS.GetFieldIndex(AField)};
  return E.Index;
}
double Float(TQXCustomRecordSet& RS, int Row, const char* AField) {
  int I = FieldIndex(RS, AField);
  return I < 0 ? 0.0 : RS.GetFloatValue(Row, I);
}
DBID Int(TQXCustomRecordSet& RS, int Row, const char* AField) {
  int I = FieldIndex(RS, AField);
  return I < 0 ? 0 : RS.GetIntValue(Row, I);
}
// A write to a field the layout lacks is dropped, so a rule runs on record sets that carry only
// some of the columns.
void Set(TQXCustomRecordSet& RS, int Row, const char* AField, const TVariant& AValue) {
  int I = FieldIndex(RS, AField);
  if (I >= 0) RS.SetValue(Row, I, AValue);
}
// Rows being loaded or deleted take no derived values.
bool LeftAlone(TQXCustomRecordSet& RS, int Row) { return (RS.GetRecordState(Row) & (rsLoading | rsDeleting)) != 0; }

// The data module's record set, read on this call's own copy.
class TClone {
public:
  // Opens the clone when it is not yet active and refreshes it, so the rule reads current
  // configuration; the destructor gives it back through DestroyThreadedClone.
  explicit TClone(TQXCustomRecordSet& ASource) : FClone(ASource.CreateThreadedClone()) {
    if (!FClone->GetActive()) FClone->Open();
    FClone->CheckForRefresh();
  }
  ~TClone() { TQXCustomRecordSet::DestroyThreadedClone(FClone); }
  TQXRecordSet* operator->() { return FClone.get(); }
  TQXRecordSet& operator*() { return *FClone; }

private:
  std::unique_ptr<TQXRecordSet> FClone;
};
} // namespace

// Each source is cloned lazily on first use and kept for the cache's lifetime; each map keeps one
// answer per key, failures included.
class TTimeRecordingRules::TRunCache {
public:
  TRunCache(TQXCustomRecordSet& ASurcharges, TQXCustomRecordSet& ABookingTypes) : FSurchargesSource(ASurcharges), FTypesSource(ABookingTypes) {}

  TQXRecordSet& Surcharges() {
    if (!FSurcharges) FSurcharges = std::make_unique<TClone>(FSurchargesSource);
    return **FSurcharges;
  }
  TQXRecordSet& Types() {
    if (!FTypes) FTypes = std::make_unique<TClone>(FTypesSource);
    return **FTypes;
  }

  // False when the article area has no answer (then the rule changes nothing).
  bool Article(DBID AArticle, DBID& ACurrency, double AQuantity, TNamedVariantList& AValues, TArticleData& AData) {
    // Keyed by article, incoming currency and quantity, since the quantity goes into the article
    // query.
    auto Key = std::make_tuple(AArticle, ACurrency, AQuantity);
    auto It = FArticles.find(Key);
    if (It == FArticles.end()) {
      TAnswer A;
      A.Currency = ACurrency;
      A.Values = AValues;
      auto* Articles = TArticlePlugin::GetPlugin();
      // Works on copies: the currency and values list as the article area leaves them are stored
      // with the answer and handed out on every hit.
      A.Ok = Articles && Articles->IsAvailable(false) &&
             Articles->GetArticleData(AArticle, -1, A.Currency, AQuantity, A.Values, "timerecsellpricetypeid", A.Data);
      It = FArticles.emplace(Key, std::move(A)).first;
    }
    // A failed answer is kept too, so the same key is not asked again.
    if (!It->second.Ok) return false;
    ACurrency = It->second.Currency;
    AValues = It->second.Values;
    AData = It->second.Data;
    return true;
  }

  std::string UnitName(DBID AUnit) {
    auto It = FUnits.find(AUnit);
    if (It == FUnits.end()) {
      auto* Articles = TArticlePlugin::GetPlugin();
      It = FUnits.emplace(AUnit, Articles ? Articles->GetUnitName(AUnit) : std::string()).first;
    }
    return It->second;
  }

  // The currency's rounding, read once per currency; two decimals without a currency area.
  double RoundMoney(double AValue, DBID ACurrency) {
    auto It = FCurrencies.find(ACurrency);
    if (It == FCurrencies.end()) {
      TCurrencyInfo Info;
      Info.Decimals = 2;
      auto* Currencies = TCurrenciesPlugin::GetPlugin();
      // Without an available currency area, Info keeps two decimals and its default rounding mode.
      if (Currencies && Currencies->IsAvailable(false) && !Currencies->GetCurrency(ACurrency, Info))
        Currencies->GetCurrency(TCurrenciesPlugin::LocalCurrencyDBID, Info); // unknown ones round as the local currency
      It = FCurrencies.emplace(ACurrency, Info).first;
    }
    return RoundAmount(AValue, It->second.Decimals, 0, It->second.RoundingMode);
  }

  // 0 without an accounting area.
  double VatPercent(DBID AVatRate) {
    auto It = FVat.find(AVatRate);
    if (It == FVat.end()) {
      auto* Fibu = TFibuPlugin::GetPlugin();
      bool Present = Fibu && Fibu->IsAvailable(false);
      // An unavailable accounting area gives 0 %, and that 0 is cached for the rate.
      It = FVat.emplace(AVatRate, Present ? Fibu->GetFibu()->GetVatRatePercent(AVatRate) : 0.0).first;
    }
    return It->second;
  }

private:
  struct TAnswer {
    bool Ok = false;
    DBID Currency = -1;
    TNamedVariantList Values;
    TArticleData Data;
  };
  TQXCustomRecordSet& FSurchargesSource;
  TQXCustomRecordSet& FTypesSource;
  std::unique_ptr<TClone> FSurcharges, FTypes;
  std::map<std::tuple<DBID, DBID, double>, TAnswer> FArticles;
  std::map<DBID, std::string> FUnits;
  std::map<DBID, TCurrencyInfo> FCurrencies;
  std::map<DBID, double> FVat;
};

TTimeRecordingRules::TTimeRecordingRules(TQXCustomRecordSet& ASurcharges, TQXCustomRecordSet& ABookingTypes, const TZAVLang& ALang)
    : FSurcharges(ASurcharges), FBookingTypes(ABookingTypes), FLang(ALang) {}

// Days to hours regardless of order: 0.25 and 0.625 (06:00 and 15:00) give 9.
double TTimeRecordingRules::HourSpan(double A, double B) { return std::fabs(A - B) * 24.0; }

void TTimeRecordingRules::RecalculateDurations(TQXCustomRecordSet& RS, int Row) {
  TRunCache Cache(FSurcharges, FBookingTypes);
  RecalculateDurations(RS, Row, Cache);
}

void TTimeRecordingRules::RecalculateDurations(TQXCustomRecordSet& RS, int Row, TRunCache& Cache) {
  auto& Surcharges = Cache.Surcharges();
  int SurchargeRow = Surcharges.GetRecNoByDBID(Int(RS, Row, "surchargeid"));
  const double Start = Float(RS, Row, "realstart"), Finish = Float(RS, Row, "realfinish");
  const double Real = Float(RS, Row, "realduration"), Pause = Float(RS, Row, "realpauseduration");
  // With both ends set, the billed base is the span minus the pause, to two decimals: 08:00 to
  // 17:00 with a 0.5 h pause gives 8.5. Otherwise the recorded duration stands.
  const double Base = (Start > 0 && Finish > 0) ? RoundTo2(HourSpan(Start, Finish) - Pause) : Real;
  // A booking type that is not found gives full price.
  double TypePercent = 100.0;
  auto& Types = Cache.Types();
  int TypeRow = Types.GetRecNoByDBID(Int(RS, Row, "timerecordtypeid"));
  if (TypeRow >= 0) TypePercent = Float(Types, TypeRow, "percentsale");
  // Without a surcharge, credited hours equal the recorded duration and billed hours equal the
  // base.
  if (SurchargeRow < 0) {
    Set(RS, Row, "employeduration", Real);
    Set(RS, Row, "duration", Base);
    Set(RS, Row, "percentsale", TypePercent);
  } else {
    // Factors are percent: 8.5 recorded hours at employetimefactor 125 credit 10.625, and the base
    // 8.5 at timefactor 150 bills 12.75.
    Set(RS, Row, "employeduration", Real * Float(Surcharges, SurchargeRow, "employetimefactor") / 100.0);
    Set(RS, Row, "duration", Base * Float(Surcharges, SurchargeRow, "timefactor") / 100.0);
    // The surcharge adds its distance from 100 to the type's percentage: type 100 and pricefactor
    // 120 give 120.
    Set(RS, Row, "percentsale", TypePercent + (Float(Surcharges, SurchargeRow, "pricefactor") - 100.0));
  }
  Set(RS, Row, "pauseduration", Pause);
}

void TTimeRecordingRules::ReCalculateBySourceArticle(TQXCustomRecordSet& RS, int Row) {
  TRunCache Cache(FSurcharges, FBookingTypes);
  ReCalculateBySourceArticle(RS, Row, Cache);
}

bool TTimeRecordingRules::ReCalculateBySourceArticle(TQXCustomRecordSet& RS, int Row, TRunCache& Cache) {
  DBID Currency = Int(RS, Row, "currencyid");
  TNamedVariantList Values;
  // Each name is preset to 0 so the article area can fill it. Named then reads integers as they
  // are, numeric strings parsed, and anything else as -1.
  for (const char* N : {"articletimecategoryid", "timerecordtypeid", "costsiteid", "fibuaccountid", "groupid"}) Values.Add(N, std::int64_t{0});
  DBID Article = Int(RS, Row, "sourcearticleid");
  if (Article <= 0) return false;
  TArticleData Data;
  if (!Cache.Article(Article, Currency, Float(RS, Row, "duration"), Values, Data)) return false;
  Set(RS, Row, "articleno", Data.ArticleNr);
  Set(RS, Row, "articletitle", Data.Title);
  Set(RS, Row, "unit", Cache.UnitName(Data.UnitID));
  Set(RS, Row, "currencyid", Currency);
  Set(RS, Row, "articletype", Data.ArticleType);
  Set(RS, Row, "singleprice", Data.NetPrice);
  Set(RS, Row, "singlepriceincl", Data.GrossPrice);
  const double Duration = Float(RS, Row, "duration");
  // Totals are duration times unit price, rounded by the currency: 2.5 h at 80.00 give 200.00.
  Set(RS, Row, "totalprice", Cache.RoundMoney(Duration * Float(RS, Row, "singleprice"), Currency));
  Set(RS, Row, "totalpriceincl", Cache.RoundMoney(Duration * Float(RS, Row, "singlepriceincl"), Currency));
  Set(RS, Row, "vatrateid", Data.VatRateID);
  auto Named = [&](const char* AName) -> std::int64_t {
    auto V = Values.GetValue(AName);
    if (V.GetType() == TVarType::vtInteger) return V.AsInteger();
    std::int64_t I = 0;
    return (V.GetType() == TVarType::vtString && TryStrToInt64(V.AsString(), I)) ? I : -1;
  };
  for (const char* N : {"articletimecategoryid", "costsiteid", "fibuaccountid", "groupid"}) Set(RS, Row, N, Named(N));
  const DBID Type = Named("timerecordtypeid");
  // True only when the article names a positive booking type other than the record's, which
  // changes the percentage the durations rule reads.
  if (Type <= 0 || Type == Int(RS, Row, "timerecordtypeid")) return false;
  Set(RS, Row, "timerecordtypeid", Type);
  return true;
}

void TTimeRecordingRules::RecalculateSalePrices(TQXCustomRecordSet& RS, int Row, TRunCache& Cache) {
  const DBID Currency = Int(RS, Row, "currencyid");
  const double Percent = Float(RS, Row, "percentsale");
  for (auto [Base, Target] : {std::pair{"singleprice", "pricesale"}, {"singlepriceincl", "pricesaleincl"}, {"totalprice", "totalpricesale"},
                              {"totalpriceincl", "totalpricesaleincl"}})
    Set(RS, Row, Target, Cache.RoundMoney(Float(RS, Row, Base) * Percent / 100.0, Currency));
}

// TClose ends the progress on every exit, including when the check below throws.
void TTimeRecordingRules::ReCalculateBySourceArticle(TQXCustomRecordSet& RS, bool ASelectedOnly, bool AOnlyUnBilled, TProgressService* AProgress) {
  int Handle = AProgress ? AProgress->BeginProgress(FLang.GetText("IDS_AREC")) : -1;
  struct TClose {
    TProgressService* P;
    int H;
    ~TClose() {
      if (P && H >= 0) P->EndProgress(H);
    }
  } Close{AProgress, Handle};
  if (AOnlyUnBilled && RS.GetFieldIndex("salesid") < 0)
    throw EZAVException("ReCalculateBySourceArticle with param AOnlyUnBilled where field salesid is missing on RS!");
  const int Sales = RS.GetFieldIndex("salesid");
  // The configuration and the other areas' answers are read once for the whole run.
  // The rows' own field events are held back: the run derives everything they would
  // (a changed booking type once more, then tax rate and sale prices) in one pass per row.
  TRunCache Cache(FSurcharges, FBookingTypes);
  // TEnd releases the held events even when a rule throws.
  RS.BeginEventUpdate();
  struct TEnd {
    TQXCustomRecordSet& RS;
    ~TEnd() { RS.EndEventUpdate(); }
  } End{RS};
  for (int Row = 0; Row < RS.GetRecordCount(); ++Row) {
    if (ASelectedOnly && !RS.GetRecordSelected(Row)) continue;
    // A salesid above 0 marks a billed row, which an unbilled-only run skips.
    if (AOnlyUnBilled && RS.GetIntValue(Row, Sales) > 0) continue;
    if (Handle >= 0 && AProgress->CanUpdate(Handle)) AProgress->UpdateProgress(Handle, Row, RS.GetRecordCount());
    RecalculateDurations(RS, Row, Cache);
    // A changed booking type changes the sale percentage, so durations run again, and then the
    // article runs once more with the new duration. The second answer is not followed further, so
    // a row takes at most two rounds.
    if (ReCalculateBySourceArticle(RS, Row, Cache)) {
      RecalculateDurations(RS, Row, Cache);
      ReCalculateBySourceArticle(RS, Row, Cache);
    }
    // Tax rate and sale prices come last, from the final prices and percentage.
    Set(RS, Row, "vatrate", Cache.VatPercent(Int(RS, Row, "vatrateid")));
    RecalculateSalePrices(RS, Row, Cache);
  }
}

// Shared, so a caller can keep one cache over many DoTimeRecordsFieldChanged calls.
std::shared_ptr<TTimeRecordingRules::TRunCache> TTimeRecordingRules::NewRunCache() { return std::make_shared<TRunCache>(FSurcharges, FBookingTypes); }

// Skips before building a cache, so rows that are loading or being deleted clone nothing.
void TTimeRecordingRules::DoTimeRecordsFieldChanged(TQXCustomRecordSet& RS, int Row, int AFieldIndex) {
  if (LeftAlone(RS, Row)) return;
  TRunCache Cache(FSurcharges, FBookingTypes);
  DoTimeRecordsFieldChanged(RS, Row, AFieldIndex, Cache);
}

void TTimeRecordingRules::DoTimeRecordsFieldChanged(TQXCustomRecordSet& RS, int Row, int AFieldIndex, TRunCache& Cache) {
  if (LeftAlone(RS, Row)) return;
  const std::string& F = RS.GetFieldName(AFieldIndex);
  auto Is = [&](std::initializer_list<const char*> ANames) {
    for (const char* N : ANames)
      if (F == N) return true;
    return false;
  };
  // A new duration or source article reprices the row from the article; a new tax rate id only
  // refreshes the percent.
  if (Is({"duration", "sourcearticleid"})) {
    ReCalculateBySourceArticle(RS, Row, Cache);
  } else if (F == "vatrateid") {
    Set(RS, Row, "vatrate", Cache.VatPercent(Int(RS, Row, "vatrateid")));
  }
  const DBID Currency = Int(RS, Row, "currencyid");
  auto Sale = [&](const char* ABase, const char* ATarget) {
    Set(RS, Row, ATarget, Cache.RoundMoney(Float(RS, Row, ABase) * Float(RS, Row, "percentsale") / 100.0, Currency));
  };
  // Each sale price follows its own base field, and all four follow a percentage change:
  // singleprice 80 at 120 % gives 96.
  if (Is({"singleprice", "percentsale"})) Sale("singleprice", "pricesale");
  if (Is({"singlepriceincl", "percentsale"})) Sale("singlepriceincl", "pricesaleincl");
  if (Is({"totalprice", "percentsale"})) Sale("totalprice", "totalpricesale");
  if (Is({"totalpriceincl", "percentsale"})) Sale("totalpriceincl", "totalpricesaleincl");
  // A change of either end or of the pause recomputes the recorded duration when both ends are
  // set, and copies only the changed end to the billed time.
  if (Is({"realstart", "realfinish", "realpauseduration"})) {
    const double Start = Float(RS, Row, "realstart"), Finish = Float(RS, Row, "realfinish");
    if (Start > 0 && Finish > 0) Set(RS, Row, "realduration", RoundTo2(HourSpan(Start, Finish) - Float(RS, Row, "realpauseduration")));
    if (F == "realstart") Set(RS, Row, "start", Start);
    if (F == "realfinish") Set(RS, Row, "finish", Finish);
  }
  // Billed hours, credited hours and the percentage then follow from the new values.
  if (Is({"surchargeid", "realduration", "realstart", "realfinish", "timerecordtypeid"})) RecalculateDurations(RS, Row, Cache);
}

void TTimeRecordingRules::DoTimeRecordsGetAllowMultiEditField(TQXCustomRecordSet& RS, int Row, int AFieldIndex, bool& AAllow) {
  const std::string& F = RS.GetFieldName(AFieldIndex);
  // AAllow is only narrowed: a row with a billed finish time refuses a multi-edit of the duration,
  // and likewise for the recorded pair.
  if (F == "duration") AAllow = AAllow && IsEmptyDate(Float(RS, Row, "finish"));
  else if (F == "realduration") AAllow = AAllow && IsEmptyDate(Float(RS, Row, "realfinish"));
}

// Times are copied as they are; durations are rounded to two decimals.
void TTimeRecordingRules::AdjustRecordedTimeToRule(TQXCustomRecordSet& RS, int Row) {
  Set(RS, Row, "start", Float(RS, Row, "realstart"));
  Set(RS, Row, "finish", Float(RS, Row, "realfinish"));
  Set(RS, Row, "duration", RoundTo2(Float(RS, Row, "realduration")));
  Set(RS, Row, "pauseduration", RoundTo2(Float(RS, Row, "realpauseduration")));
}

void TTimeRecordingRules::DoHolidayBookingRecordsFieldChanged(TQXCustomRecordSet& RS, int Row, int AFieldIndex) {
  if (LeftAlone(RS, Row)) return;
  const std::string& F = RS.GetFieldName(AFieldIndex);
  if (F != "bookingdate" && F != "dayscount") return;
  // A negative count is taken as 0, so the end date never lies before the booking date.
  const double Days = std::max(0.0, Float(RS, Row, "dayscount"));
  const double Date = Float(RS, Row, "bookingdate");
  // Minutes of the part day, halves to even.
  auto Minutes = [](double AFraction) { return std::nearbyint(AFraction * 1440.0) / 1440.0; };
  if (Days < 1) {
    // Below one day: the booking date itself plus the fraction, the day the overtime counts it on.
    Set(RS, Row, "bookingenddate", Date + Minutes(Days));
    return;
  }
  // Whole days count from the booking day itself: 2.5 days from D end at D + 1.5, noon of the
  // following day, and exactly 1 day ends on D.
  const double N = std::trunc(Days);
  Set(RS, Row, "bookingenddate", Date + (N - 1) + Minutes(Days - N));
}

} // namespace Zavora
