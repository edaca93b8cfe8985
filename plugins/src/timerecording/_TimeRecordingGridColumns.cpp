/*
 * Defines the time-record list's default columns and their captions in four languages.
 * TimeRecordListColumns gives the field order, and SetupTimeRecordColumns puts a field list into a
 * grid's model together with the caption table.
 */
#include "_TimeRecordingGridColumns.h"

#include "core/lang/ZAVLang.h"
#include "gui/QXGrid.h"

namespace Zavora {

namespace {
// One entry per field of TimeRecordListColumns, keyed "IDS_Col_" plus the field name, all fourteen
// present.
const TZAVLang GCaptions{
    {"IDS_Col_timrecnumber", {"Nummer", "Number", "Numéro", "Numero"}},
    {"IDS_Col_realstart", {"Datum", "Date", "Date", "Data"}},
    {"IDS_Col_ownerid", {"Kunde", "Customer", "Client", "Cliente"}},
    {"IDS_Col_employeid", {"Mitarbeiter", "Employee", "Collaborateur", "Collaboratore"}},
    {"IDS_Col_descr", {"Beschreibung", "Description", "Description", "Descrizione"}},
    {"IDS_Col_realduration", {"Dauer effektiv", "Actual duration", "Durée effective", "Durata effettiva"}},
    {"IDS_Col_duration", {"Dauer verrechnet", "Billed duration", "Durée facturée", "Durata fatturata"}},
    {"IDS_Col_sourcearticleid", {"Artikel", "Article", "Article", "Articolo"}},
    {"IDS_Col_totalpricesale", {"Betrag", "Amount", "Montant", "Importo"}},
    {"IDS_Col_timerecordtypeid", {"Verrechnungsart", "Billing type", "Type de facturation", "Tipo di fatturazione"}},
    {"IDS_Col_bookingstateid", {"Status", "State", "Statut", "Stato"}},
    {"IDS_Col_timrecfolderid", {"Ablageordner", "Folder", "Dossier", "Cartella"}},
    {"IDS_Col_salesid", {"Auftrag", "Order", "Commande", "Ordine"}},
    {"IDS_Col_noaccounting", {"Nicht verrechnen", "Not billable", "Non facturable", "Non fatturabile"}},
};
} // namespace

// The static list is built once, on the first call, and every caller shares it by reference.
const std::vector<std::string>& TimeRecordListColumns() {
  static const std::vector<std::string> Fields = {"timrecnumber", "realstart", "ownerid", "employeid", "descr", "realduration", "duration",
                                                  "sourcearticleid", "totalpricesale", "timerecordtypeid", "bookingstateid", "timrecfolderid",
                                                  "salesid", "noaccounting"};
  return Fields;
}

// The columns are set before the captions. Any field list may be passed, not only
// TimeRecordListColumns.
void SetupTimeRecordColumns(TQXGridView& AGrid, const std::vector<std::string>& AFields) {
  AGrid.GetModel().SetColumns(AFields);
  AGrid.GetModel().SetColumnCaptions(GCaptions);
}

} // namespace Zavora
