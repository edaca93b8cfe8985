#include "_TimeRecordingGridColumns.h"

#include "core/lang/ZAVLang.h"
#include "gui/QXGrid.h"

namespace Zavora {

namespace {
const TZAVLang GCaptions{
    {"timrecnumber", {"Nummer", "Number", "Numéro", "Numero"}},
    {"realstart", {"Datum", "Date", "Date", "Data"}},
    {"ownerid", {"Kunde", "Customer", "Client", "Cliente"}},
    {"employeid", {"Mitarbeiter", "Employee", "Collaborateur", "Collaboratore"}},
    {"descr", {"Beschreibung", "Description", "Description", "Descrizione"}},
    {"realduration", {"Dauer effektiv", "Actual duration", "Durée effective", "Durata effettiva"}},
    {"duration", {"Dauer verrechnet", "Billed duration", "Durée facturée", "Durata fatturata"}},
    {"sourcearticleid", {"Artikel", "Article", "Article", "Articolo"}},
    {"totalpricesale", {"Betrag", "Amount", "Montant", "Importo"}},
    {"timerecordtypeid", {"Verrechnungsart", "Billing type", "Type de facturation", "Tipo di fatturazione"}},
    {"bookingstateid", {"Status", "State", "Statut", "Stato"}},
    {"timrecfolderid", {"Ablageordner", "Folder", "Dossier", "Cartella"}},
    {"salesid", {"Auftrag", "Order", "Commande", "Ordine"}},
    {"noaccounting", {"Nicht verrechnen", "Not billable", "Non facturable", "Non fatturabile"}},
};
} // namespace

const std::vector<std::string>& TimeRecordListColumns() {
  static const std::vector<std::string> Fields = {"timrecnumber", "realstart", "ownerid", "employeid", "descr", "realduration", "duration",
                                                  "sourcearticleid", "totalpricesale", "timerecordtypeid", "bookingstateid", "timrecfolderid",
                                                  "salesid", "noaccounting"};
  return Fields;
}

void SetupTimeRecordColumns(TQXGridView& AGrid, const std::vector<std::string>& AFields) {
  AGrid.GetModel().SetColumns(AFields);
  for (const auto& F : AFields) AGrid.GetModel().SetColumnCaption(F, GCaptions.GetText(F));
}

} // namespace Zavora
