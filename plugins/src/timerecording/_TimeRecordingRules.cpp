#include "_TimeRecordingRules.h"

#include "accounting/FibuPlugin.h"
#include "articles/ArticlePlugin.h"
#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/HostServices.h"
#include "currencies/CurrenciesPlugin.h"

#include <cmath>

namespace Zavora {

namespace {
// Reads of a missing field give 0, as for an empty value.
double Float(TQXCustomRecordSet& RS, int Row, const char* AField) {
  int I = RS.GetFieldIndex(AField);
  return I < 0 ? 0.0 : RS.GetFloatValue(Row, I);
}
DBID Int(TQXCustomRecordSet& RS, int Row, const char* AField) {
  int I = RS.GetFieldIndex(AField);
  return I < 0 ? 0 : RS.GetIntValue(Row, I);
}
void Set(TQXCustomRecordSet& RS, int Row, const char* AField, const TVariant& AValue) {
  int I = RS.GetFieldIndex(AField);
  if (I >= 0) RS.SetValue(Row, I, AValue);
}
bool LeftAlone(TQXCustomRecordSet& RS, int Row) { return (RS.GetRecordState(Row) & (rsLoading | rsDeleting)) != 0; }

double RoundMoney(double AValue, DBID ACurrency) {
  auto* Currencies = TCurrenciesPlugin::GetPlugin();
  return Currencies && Currencies->IsAvailable(false) ? Currencies->RoundCurrency(AValue, ACurrency, false, true) : RoundTo2(AValue);
}

// The data module's record set, read on this call's own copy.
class TClone {
public:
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

TTimeRecordingRules::TTimeRecordingRules(TQXCustomRecordSet& ASurcharges, TQXCustomRecordSet& ABookingTypes, const TZAVLang& ALang)
    : FSurcharges(ASurcharges), FBookingTypes(ABookingTypes), FLang(ALang) {}

double TTimeRecordingRules::HourSpan(double A, double B) { return std::fabs(A - B) * 24.0; }

void TTimeRecordingRules::RecalculateDurations(TQXCustomRecordSet& RS, int Row) {
  TClone Surcharges(FSurcharges);
  int SurchargeRow = Surcharges->GetRecNoByDBID(Int(RS, Row, "surchargeid"));
  const double Start = Float(RS, Row, "realstart"), Finish = Float(RS, Row, "realfinish");
  const double Real = Float(RS, Row, "realduration"), Pause = Float(RS, Row, "realpauseduration");
  const double Base = (Start > 0 && Finish > 0) ? RoundTo2(HourSpan(Start, Finish) - Pause) : Real;
  // A booking type that is not found gives full price.
  double TypePercent = 100.0;
  {
    TClone Types(FBookingTypes);
    int TypeRow = Types->GetRecNoByDBID(Int(RS, Row, "timerecordtypeid"));
    if (TypeRow >= 0) TypePercent = Float(*Types, TypeRow, "percentsale");
  }
  if (SurchargeRow < 0) {
    Set(RS, Row, "employeduration", Real);
    Set(RS, Row, "duration", Base);
    Set(RS, Row, "percentsale", TypePercent);
  } else {
    Set(RS, Row, "employeduration", Real * Float(*Surcharges, SurchargeRow, "employetimefactor") / 100.0);
    Set(RS, Row, "duration", Base * Float(*Surcharges, SurchargeRow, "timefactor") / 100.0);
    Set(RS, Row, "percentsale", TypePercent + (Float(*Surcharges, SurchargeRow, "pricefactor") - 100.0));
  }
  Set(RS, Row, "pauseduration", Pause);
}

void TTimeRecordingRules::ReCalculateBySourceArticle(TQXCustomRecordSet& RS, int Row) {
  DBID Currency = Int(RS, Row, "currencyid");
  TNamedVariantList Values;
  for (const char* N : {"articletimecategoryid", "timerecordtypeid", "costsiteid", "fibuaccountid", "groupid"}) Values.Add(N, std::int64_t{0});
  DBID Article = Int(RS, Row, "sourcearticleid");
  if (Article <= 0) return;
  auto* Articles = TArticlePlugin::GetPlugin();
  if (!Articles || !Articles->IsAvailable(false)) return;
  TArticleData Data;
  if (!Articles->GetArticleData(Article, -1, Currency, Float(RS, Row, "duration"), Values, "timerecsellpricetypeid", Data)) return;
  Set(RS, Row, "articleno", Data.ArticleNr);
  Set(RS, Row, "articletitle", Data.Title);
  Set(RS, Row, "unit", Articles->GetUnitName(Data.UnitID));
  Set(RS, Row, "currencyid", Currency);
  Set(RS, Row, "articletype", Data.ArticleType);
  Set(RS, Row, "singleprice", Data.NetPrice);
  Set(RS, Row, "singlepriceincl", Data.GrossPrice);
  const double Duration = Float(RS, Row, "duration");
  Set(RS, Row, "totalprice", RoundMoney(Duration * Float(RS, Row, "singleprice"), Currency));
  Set(RS, Row, "totalpriceincl", RoundMoney(Duration * Float(RS, Row, "singlepriceincl"), Currency));
  Set(RS, Row, "vatrateid", Data.VatRateID);
  auto Named = [&](const char* AName) -> std::int64_t {
    auto V = Values.GetValue(AName);
    if (V.GetType() == TVarType::vtInteger) return V.AsInteger();
    std::int64_t I = 0;
    return (V.GetType() == TVarType::vtString && TryStrToInt64(V.AsString(), I)) ? I : -1;
  };
  for (const char* N : {"articletimecategoryid", "costsiteid", "fibuaccountid", "groupid"}) Set(RS, Row, N, Named(N));
  if (auto Type = Named("timerecordtypeid"); Type > 0) Set(RS, Row, "timerecordtypeid", Type);
}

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
  for (int Row = 0; Row < RS.GetRecordCount(); ++Row) {
    if (ASelectedOnly && !RS.GetRecordSelected(Row)) continue;
    if (AOnlyUnBilled && RS.GetIntValue(Row, Sales) > 0) continue;
    if (Handle >= 0 && AProgress->CanUpdate(Handle)) AProgress->UpdateProgress(Handle, Row, RS.GetRecordCount());
    RecalculateDurations(RS, Row);
    ReCalculateBySourceArticle(RS, Row);
  }
}

void TTimeRecordingRules::DoTimeRecordsFieldChanged(TQXCustomRecordSet& RS, int Row, int AFieldIndex) {
  if (LeftAlone(RS, Row)) return;
  const std::string& F = RS.GetFieldName(AFieldIndex);
  auto Is = [&](std::initializer_list<const char*> ANames) {
    for (const char* N : ANames)
      if (F == N) return true;
    return false;
  };
  if (Is({"duration", "sourcearticleid"})) {
    ReCalculateBySourceArticle(RS, Row);
  } else if (F == "vatrateid") {
    auto* Fibu = TFibuPlugin::GetPlugin();
    bool Present = Fibu && Fibu->IsAvailable(false);
    Set(RS, Row, "vatrate", Present ? Fibu->GetFibu()->GetVatRatePercent(Int(RS, Row, "vatrateid")) : 0.0);
  }
  const DBID Currency = Int(RS, Row, "currencyid");
  auto Sale = [&](const char* ABase, const char* ATarget) {
    Set(RS, Row, ATarget, RoundMoney(Float(RS, Row, ABase) * Float(RS, Row, "percentsale") / 100.0, Currency));
  };
  if (Is({"singleprice", "percentsale"})) Sale("singleprice", "pricesale");
  if (Is({"singlepriceincl", "percentsale"})) Sale("singlepriceincl", "pricesaleincl");
  if (Is({"totalprice", "percentsale"})) Sale("totalprice", "totalpricesale");
  if (Is({"totalpriceincl", "percentsale"})) Sale("totalpriceincl", "totalpricesaleincl");
  if (Is({"realstart", "realfinish", "realpauseduration"})) {
    const double Start = Float(RS, Row, "realstart"), Finish = Float(RS, Row, "realfinish");
    if (Start > 0 && Finish > 0) Set(RS, Row, "realduration", RoundTo2(HourSpan(Start, Finish) - Float(RS, Row, "realpauseduration")));
    if (F == "realstart") Set(RS, Row, "start", Start);
    if (F == "realfinish") Set(RS, Row, "finish", Finish);
  }
  if (Is({"surchargeid", "realduration", "realstart", "realfinish", "timerecordtypeid"})) RecalculateDurations(RS, Row);
}

void TTimeRecordingRules::DoTimeRecordsGetAllowMultiEditField(TQXCustomRecordSet& RS, int Row, int AFieldIndex, bool& AAllow) {
  const std::string& F = RS.GetFieldName(AFieldIndex);
  if (F == "duration") AAllow = AAllow && IsEmptyDate(Float(RS, Row, "finish"));
  else if (F == "realduration") AAllow = AAllow && IsEmptyDate(Float(RS, Row, "realfinish"));
}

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
  const double Days = Float(RS, Row, "dayscount");
  if (Days < 1) return;
  const double N = std::trunc(Days);
  const double Minutes = std::nearbyint((Days - N) * 1440.0); // halves to even
  Set(RS, Row, "bookingenddate", Float(RS, Row, "bookingdate") + (N - 1) + Minutes / 1440.0);
}

} // namespace Zavora
