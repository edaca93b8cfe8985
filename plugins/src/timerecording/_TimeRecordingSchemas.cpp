/*
 * Registers the database schemas of the time recording area: time records with their recorded and
 * billed times and prices, booking types, surcharges, contracts, holiday and overtime bookings,
 * several description-only lists and the XML import mapping. Each table is built by one helper
 * that adds fields by type, references naming the target table and its shown field, defaults and
 * indexes. Captions are added after all tables exist, and registration is skipped when the time
 * records table is already known.
 */
#include "_TimeRecordingSchemas.h"

#include "_TimeRecordingCaptions.h"

#include "core/schema/DBSchema.h"

#include <string>

namespace Zavora {

namespace {
// Short aliases for the field types keep each field list on one line.
constexpr auto I = TFieldType::ftInteger;
constexpr auto B = TFieldType::ftBoolean;
constexpr auto R = TFieldType::ftReference;
constexpr auto F = TFieldType::ftFloat;
constexpr auto C = TFieldType::ftCurrency;
constexpr auto D = TFieldType::ftDateTime;
constexpr auto S = TFieldType::ftString;
constexpr auto M = TFieldType::ftMemo;

// Adds a reference field with the table it points to and the field shown in its place.
void Ref(TDBSchema& ASchema, const char* AName, const char* ATarget, const char* ADisplay) {
  ASchema.AddField(AName, R).Reference(ATarget, ADisplay);
}

void TimeRecords(TDBFieldSchema& AReg) {
  auto& T = AReg.AddSchema("timerecording_timerecords");
  T.AddField("timrecnumber", S);
  T.AddField("descr", M);
  Ref(T, "timrecfolderid", "timerecording_folders", "descr");
  Ref(T, "ownerid", "adrpro_addresses_det", "companyname");
  Ref(T, "employeid", "adrpro_addresses_det", "name");
  Ref(T, "projectid", "project_projects", "title");
  Ref(T, "crmactionid", "crm_journal", "descr");
  // The real fields hold what was recorded; the plain ones hold the billed values the rules derive
  // from them.
  for (const char* N : {"realstart", "realfinish", "start", "finish"}) T.AddField(N, D);
  for (const char* N : {"realpauseduration", "realduration", "pauseduration", "duration", "employeduration"}) T.AddField(N, F);
  Ref(T, "timerecordtypeid", "timerecording_timerecordtypes", "descr");
  Ref(T, "bookingstateid", "timerecording_bookingstate", "descr");
  Ref(T, "surchargeid", "timerecording_surcharges", "descr");
  Ref(T, "sourcearticleid", "article_article", "title");
  T.AddField("articleno", S);
  T.AddField("articletitle", S);
  T.AddField("unit", S);
  T.AddField("articletype", I);
  T.AddField("currencyid", R).Default(-1);
  T.AddField("vatrateid", R);
  T.AddField("vatrate", F);
  for (const char* N : {"singleprice", "singlepriceincl", "totalprice", "totalpriceincl", "pricesale", "pricesaleincl", "totalpricesale",
                        "totalpricesaleincl"})
    T.AddField(N, C);
  // Sale prices are base times this percentage over 100, so the default 100 bills the base
  // unchanged.
  T.AddField("percentsale", F).Default(100.0);
  Ref(T, "articletimecategoryid", "timerecording_articletimecategory", "descr");
  for (const char* N : {"costsiteid", "fibuaccountid"}) T.AddField(N, R);
  // The article group: its text titles the group positions of a bill.
  Ref(T, "groupid", "article_groups", "descr");
  T.AddField("salesid", R);
  T.AddField("noaccounting", B);
  // Set false by the statement notifications when hours change.
  T.AddField("otrecalcvalid", B);
  T.SetDisplayFields({"timrecnumber", "descr"});
  T.SetDefaultOrder("realstart");
  // What the module asks: by day, by employee and day, billed by order, not yet counted for overtime.
  T.AddIndex({"realstart"});
  T.AddIndex({"employeid", "realstart"});
  T.AddIndex({"salesid"});
  T.AddIndex({"otrecalcvalid"});
}

void BookingTypes(TDBFieldSchema& AReg) {
  auto& T = AReg.AddSchema("timerecording_timerecordtypes");
  T.AddField("descr", S);
  // Read as the type's sale percentage by the duration rule; a type that is not found counts as
  // 100.
  T.AddField("percentsale", F).Default(100.0);
  T.AddField("salestemplateid", R);
  T.AddField("articlebookingmodeid", I);
  T.AddField("groupingfavposid", R);
  T.AddField("salesopyprocessid", R);
  T.AddField("salesprocessbillfunctionid", R);
  T.AddField("paymenttermid", R);
  for (const char* N : {"ordertitle", "grouptitletemplate", "grouptotaltemplate", "articletitletemplate"}) T.AddField(N, S);
  T.AddField("articletexttemplate", M);
  T.AddField("creategrouptotal", B);
  T.SetDisplayFields({"descr"});
  T.SetDefaultOrder("descr");
}

// A lookup table of descriptions only, shown and ordered by descr.
void Simple(TDBFieldSchema& AReg, const char* AName) {
  auto& T = AReg.AddSchema(AName);
  T.AddField("descr", S);
  T.SetDisplayFields({"descr"});
  T.SetDefaultOrder("descr");
}

void Surcharges(TDBFieldSchema& AReg) {
  auto& T = AReg.AddSchema("timerecording_surcharges");
  T.AddField("descr", S);
  // Factors are in percent: 100 leaves hours or price as they are, and 150 turns 8 billed hours
  // into 12.
  T.AddField("timefactor", F).Default(100.0);
  T.AddField("employetimefactor", F).Default(100.0);
  T.AddField("pricefactor", F).Default(100.0);
  T.SetDisplayFields({"descr"});
  T.SetDefaultOrder("descr");
}

void Contracts(TDBFieldSchema& AReg) {
  auto& T = AReg.AddSchema("timerecording_workcontracttypes");
  T.AddField("descr", S);
  T.AddField("hourscountunitid", I);
  // One column per weekday: workhrs1 to workhrs7 and supplementid1 to supplementid7.
  for (int Day = 1; Day <= 7; ++Day) T.AddField("workhrs" + std::to_string(Day), F);
  for (int Day = 1; Day <= 7; ++Day) T.AddField("supplementid" + std::to_string(Day), R);
  T.SetDisplayFields({"descr"});
  T.SetDefaultOrder("descr");

  // Links an employee to a contract type for a validity period, indexed for lookup by employee and
  // start.
  auto& W = AReg.AddSchema("timerecording_targetworktime");
  Ref(W, "addressid", "adrpro_addresses_det", "name");
  Ref(W, "workcontracttypeid", "timerecording_workcontracttypes", "descr");
  W.AddField("validfrom", D);
  W.AddField("validto", D);
  W.AddIndex({"addressid", "validfrom"});
}

void Holidays(TDBFieldSchema& AReg) {
  auto& H = AReg.AddSchema("timerecording_holidaybookings");
  Ref(H, "addressid", "adrpro_addresses_det", "name");
  H.AddField("bookingdate", D);
  // A float, so part days can be booked; the end date is derived from it by the holiday rule.
  H.AddField("dayscount", F);
  H.AddField("bookingenddate", D);
  H.AddField("realduration", F);
  H.AddField("bookingstateid", I);
  H.AddField("descr", S);
  H.AddField("otrecalcvalid", B);
  H.AddIndex({"addressid", "bookingdate"});
  H.AddIndex({"otrecalcvalid"});

  auto& E = AReg.AddSchema("timerecording_holidayentitlement");
  Ref(E, "addressid", "adrpro_addresses_det", "name");
  E.AddField("dayscount", F);
  E.AddField("dayscountunitid", I);
  E.AddField("validfrom", D);
  E.AddIndex({"addressid", "validfrom"});
}

void Overtime(TDBFieldSchema& AReg) {
  auto& O = AReg.AddSchema("timerecording_overtimebookings");
  Ref(O, "addressid", "adrpro_addresses_det", "name");
  O.AddField("bookingdate", D);
  O.AddField("realduration", F);
  O.AddField("contracthours", F);
  O.AddField("overtimeduration", F);
  // The notifications add rows with isautocalc true and otrecalcvalid false as markers for days to
  // recalculate.
  O.AddField("isautocalc", B);
  O.AddField("otrecalcvalid", B);
  O.AddField("ispayout", B);
  O.AddField("descr", S);
  O.AddIndex({"addressid", "bookingdate"});
  O.AddIndex({"bookingdate"});
}

// How XML names of an imported time record map to its fields.
void ImportTranslation(TDBFieldSchema& AReg) {
  auto& X = AReg.AddSchema("timerecording_timerecords_qxxml");
  X.AddField("xmlname", S);
  X.AddField("fieldname", S);
  X.AddIndex({"xmlname"}, true);
}
} // namespace

void RegisterTimeRecordingSchemas(TDBFieldSchema& AReg) {
  // Only the time records table is checked, so a second call adds nothing.
  if (AReg.GetSchemaByName("timerecording_timerecords")) return;
  TimeRecords(AReg);
  BookingTypes(AReg);
  Simple(AReg, "timerecording_bookingstate");
  Simple(AReg, "timerecording_folders");
  // The folder table refers to itself, so a folder can name a parent folder.
  AReg.SchemaByName("timerecording_folders").AddField("parentfolderid", R).Reference("timerecording_folders", "descr");
  Surcharges(AReg);
  Simple(AReg, "timerecording_articletimecategory");
  Contracts(AReg);
  Holidays(AReg);
  Overtime(AReg);
  ImportTranslation(AReg);
  // Captions come last, once every table above is registered.
  CaptionTimeRecordingSchemas(AReg);
}

} // namespace Zavora
