#pragma once
#include "core/base/Variant.h"

#include <memory>
#include <string>

namespace Zavora {

class TQXCustomRecordSet;
class TProgressService;
class TZAVLang;

// The rules that derive billed and credited hours and prices of time records
// from what was recorded, and the end date of holiday bookings. They work on
// any record set over those tables; the data module attaches them to its forms.
class TTimeRecordingRules {
public:
  // ASurcharges and ABookingTypes are the data module's record sets; each rule
  // call reads them through threaded clones.
  TTimeRecordingRules(TQXCustomRecordSet& ASurcharges, TQXCustomRecordSet& ABookingTypes, const TZAVLang& ALang);

  // Rule A: billed and credited hours and the sales percentage from recorded hours and surcharge.
  void RecalculateDurations(TQXCustomRecordSet& ARecordSet, int ARecNo);
  // Rule B: article data and prices from the source article.
  void ReCalculateBySourceArticle(TQXCustomRecordSet& ARecordSet, int ARecNo);
  // Rule E: rules A and B for the (selected, unbilled) rows, with a progress display.
  void ReCalculateBySourceArticle(TQXCustomRecordSet& ARecordSet, bool ASelectedOnly, bool AOnlyUnBilled, TProgressService* AProgress);
  // Rule C: the field-changed event of time records.
  void DoTimeRecordsFieldChanged(TQXCustomRecordSet& ASender, int ARecNo, int AFieldIndex);
  // The same with a cache its caller keeps over many rows (from NewRunCache): the configuration
  // and the other areas' answers are read once for all of them, not once per change.
  class TRunCache;
  void DoTimeRecordsFieldChanged(TQXCustomRecordSet& ASender, int ARecNo, int AFieldIndex, TRunCache& ACache);
  // Rule D: a duration that follows from an end time is not edited for several rows at once.
  void DoTimeRecordsGetAllowMultiEditField(TQXCustomRecordSet& ASender, int ARecNo, int AFieldIndex, bool& AAllow);
  // Rule F: the recorded values become the billed ones.
  void AdjustRecordedTimeToRule(TQXCustomRecordSet& ARecordSet, int ARecNo);
  // Rule G: the field-changed event of holiday bookings.
  void DoHolidayBookingRecordsFieldChanged(TQXCustomRecordSet& ASender, int ARecNo, int AFieldIndex);

  // Hours between two points of time, always positive.
  static double HourSpan(double A, double B);

  // What one rule call (or one run of Rule E) reads of the configuration and the
  // other areas, read once and reused.
  std::shared_ptr<TRunCache> NewRunCache();

private:
  void RecalculateDurations(TQXCustomRecordSet& ARecordSet, int ARecNo, TRunCache& ACache);
  // Answers whether the article changed the record's booking type.
  bool ReCalculateBySourceArticle(TQXCustomRecordSet& ARecordSet, int ARecNo, TRunCache& ACache);
  void RecalculateSalePrices(TQXCustomRecordSet& ARecordSet, int ARecNo, TRunCache& ACache);

  TQXCustomRecordSet& FSurcharges;
  TQXCustomRecordSet& FBookingTypes;
  const TZAVLang& FLang;
};

} // namespace Zavora
