/*
 * Gives the module's tables and fields German captions in the shared schema registry. A helper
 * looks up one schema by name, sets its caption, then sets the caption of each listed field that
 * the schema has; the public function calls it once per table. Schemas and fields the registry
 * does not know are passed over without an error, so the lists may name more than a given database
 * holds. Each call touches only the schema it names, so the order of the calls does not change the
 * result.
 */
#include "_TimeRecordingCaptions.h"

#include "core/schema/DBSchema.h"

namespace Zavora {

namespace {
// A field name and its caption; both point to string literals, which live as long as the program.
struct TCaption {
  const char* Field;
  const char* Caption;
};

// The whole list is applied to one schema looked up once by name; fields are matched through
// FindField, not by position.
void Caption(TDBFieldSchema& AReg, const char* ASchema, const char* ACaption, std::initializer_list<TCaption> AFields) {
  auto* S = AReg.GetSchemaByName(ASchema);
  // An unknown schema leaves the registry unchanged, and its table caption is not set either.
  if (!S) return;
  S->SetCaption(ACaption);
  // A negative index from FindField means the schema has no such field, and that entry is skipped.
  for (const auto& F : AFields)
    if (const int I = S->FindField(F.Field); I >= 0) S->GetField(I).Caption(F.Caption);
}
} // namespace

void CaptionTimeRecordingSchemas(TDBFieldSchema& AReg) {
  // Recorded and billed values are separate fields: realstart, realfinish, realpauseduration and
  // realduration carry the plain captions, while start, finish, pauseduration and duration add
  // "verrechnet", so grids can tell the pairs apart.
  Caption(AReg, "timerecording_timerecords", "Zeiterfassung",
          {{"timrecnumber", "Nummer"}, {"descr", "Beschreibung"}, {"timrecfolderid", "Ablageordner"}, {"ownerid", "Leistungsempfänger"}, {"employeid", "Mitarbeiter"}, {"projectid", "Projekt"}, {"crmactionid", "Journaleintrag"}, {"realstart", "Beginn"}, {"realfinish", "Ende"}, {"start", "Beginn verrechnet"}, {"finish", "Ende verrechnet"}, {"realpauseduration", "Pause"}, {"realduration", "Dauer"}, {"pauseduration", "Pause verrechnet"}, {"duration", "Dauer verrechnet"}, {"employeduration", "Dauer Mitarbeiter"}, {"timerecordtypeid", "Verrechnungsart"}, {"bookingstateid", "Status"}, {"surchargeid", "Zuschlag"}, {"sourcearticleid", "Artikel"}, {"articleno", "Artikelnummer"}, {"articletitle", "Artikelbezeichnung"}, {"unit", "Einheit"}, {"articletype", "Artikeltyp"}, {"currencyid", "Währung"}, {"vatrateid", "Steuersatz"}, {"vatrate", "UST-Satz"}, {"singleprice", "Einzelpreis netto"}, {"singlepriceincl", "Einzelpreis brutto"}, {"totalprice", "Gesamtpreis netto"}, {"totalpriceincl", "Gesamtpreis brutto"}, {"pricesale", "Verkaufspreis netto"}, {"pricesaleincl", "Verkaufspreis brutto"}, {"totalpricesale", "Verkauf gesamt netto"}, {"totalpricesaleincl", "Verkauf gesamt brutto"}, {"percentsale", "Verrechnung in %"}, {"articletimecategoryid", "Zeitkategorie"}, {"costsiteid", "Kostenstelle"}, {"fibuaccountid", "Erlöskonto"}, {"groupid", "Artikelgruppe"}, {"salesid", "Auftrag"}, {"noaccounting", "Nicht verrechnen"}, {"otrecalcvalid", "Überzeit gerechnet"}});
  // These are the fields that the billing demo writes into the booking types, among them the
  // template texts and creategrouptotal.
  Caption(AReg, "timerecording_timerecordtypes", "Verrechnungsarten",
          {{"descr", "Bezeichnung"}, {"percentsale", "Verrechnung in %"}, {"salestemplateid", "Verkaufsvorlage"}, {"articlebookingmodeid", "Artikel zusammenfassen"}, {"groupingfavposid", "Gruppierungsposition"}, {"salesopyprocessid", "Verkaufsprozess"}, {"salesprocessbillfunctionid", "Rechnungsfunktion"}, {"paymenttermid", "Zahlungsbedingung"}, {"ordertitle", "Auftragstitel"}, {"grouptitletemplate", "Vorlage Gruppentitel"}, {"grouptotaltemplate", "Vorlage Gruppentotal"}, {"articletitletemplate", "Vorlage Artikeltitel"}, {"articletexttemplate", "Vorlage Artikeltext"}, {"creategrouptotal", "Gruppentotal erstellen"}});
  Caption(AReg, "timerecording_bookingstate", "Status",
          {{"descr", "Bezeichnung"}});
  Caption(AReg, "timerecording_folders", "Ablageordner",
          {{"descr", "Bezeichnung"}, {"parentfolderid", "Übergeordneter Ordner"}});
  Caption(AReg, "timerecording_articletimecategory", "Zeit-Kategorien",
          {{"descr", "Bezeichnung"}});
  Caption(AReg, "timerecording_surcharges", "Zuschläge",
          {{"descr", "Bezeichnung"}, {"timefactor", "Zeitfaktor in %"}, {"employetimefactor", "Zeitfaktor Mitarbeiter in %"}, {"pricefactor", "Preisfaktor in %"}});
  // The workhrsN and supplementidN fields are numbered by weekday; the captions fix 1 as Monday
  // and 7 as Sunday.
  Caption(AReg, "timerecording_workcontracttypes", "Vertragsarten",
          {{"descr", "Bezeichnung"}, {"hourscountunitid", "Stundenzählung"}, {"workhrs1", "Stunden Mo"}, {"workhrs2", "Stunden Di"}, {"workhrs3", "Stunden Mi"}, {"workhrs4", "Stunden Do"}, {"workhrs5", "Stunden Fr"}, {"workhrs6", "Stunden Sa"}, {"workhrs7", "Stunden So"}, {"supplementid1", "Zuschlag Mo"}, {"supplementid2", "Zuschlag Di"}, {"supplementid3", "Zuschlag Mi"}, {"supplementid4", "Zuschlag Do"}, {"supplementid5", "Zuschlag Fr"}, {"supplementid6", "Zuschlag Sa"}, {"supplementid7", "Zuschlag So"}});
  Caption(AReg, "timerecording_targetworktime", "Sollarbeitszeiten",
          {{"addressid", "Mitarbeiter"}, {"workcontracttypeid", "Vertragsart"}, {"validfrom", "Gültig ab"}, {"validto", "Gültig bis"}});
  // realduration and otrecalcvalid carry the same captions here as in the time records, so both
  // grids name them alike.
  Caption(AReg, "timerecording_holidaybookings", "Ferienbuchungen",
          {{"addressid", "Mitarbeiter"}, {"bookingdate", "Datum"}, {"dayscount", "Tage"}, {"bookingenddate", "Bis"}, {"realduration", "Dauer"}, {"bookingstateid", "Status"}, {"descr", "Beschreibung"}, {"otrecalcvalid", "Überzeit gerechnet"}});
  Caption(AReg, "timerecording_holidayentitlement", "Ferienanspruch",
          {{"addressid", "Mitarbeiter"}, {"dayscount", "Tage"}, {"dayscountunitid", "Einheit"}, {"validfrom", "Gültig ab"}});
  // Overtime bookings share addressid, bookingdate and descr captions with the holiday bookings
  // above.
  Caption(AReg, "timerecording_overtimebookings", "Überzeit",
          {{"addressid", "Mitarbeiter"}, {"bookingdate", "Datum"}, {"realduration", "Dauer"}, {"contracthours", "Sollstunden"}, {"overtimeduration", "Überzeit"}, {"isautocalc", "Berechnet"}, {"otrecalcvalid", "Überzeit gerechnet"}, {"ispayout", "Auszahlung"}, {"descr", "Beschreibung"}});
}

} // namespace Zavora
