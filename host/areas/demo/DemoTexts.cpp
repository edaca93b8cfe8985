/*
 * Holds the demo data's messages and makes them available by key; each key has texts in German,
 * English, French and Italian, in that order. The same list builds GTexts, which DemoText formats
 * with, and is passed to a TZAVLangTableRegistration named host/Demo.
 */
#include "areas/demo/DemoTexts.h"

#include "core/lang/ZAVLangCatalog.h"

namespace Zavora {

namespace {
// Placeholders are %d or %s, but every argument reaches DemoText as a string; counts are passed
// through std::to_string.
const std::initializer_list<TZAVLangEntry> GTextList = {
    {"IDS_DemoCreated",
     {"Demodaten angelegt (%d Teile)", "demo data created (%d parts)", "données de démonstration créées (%d parties)",
      "dati dimostrativi creati (%d parti)"}},
    {"IDS_DemoNothingStored",
     {"Es wurde nichts gespeichert.", "Nothing was stored.", "Rien n'a été enregistré.", "Non è stato salvato nulla."}},
    {"IDS_DemoPart", {"Demodaten: %s", "demo data: %s", "données de démonstration : %s", "dati dimostrativi: %s"}},
    {"IDS_DemoHostAreas", {"Bereiche des Hosts", "Host areas", "Domaines de l'hôte", "Aree dell'host"}},
    {"IDS_DemoAreasSummary",
     {"%d Kunden, %d Mitarbeiter, %d Artikel, %d Projekte, %d Journaleinträge",
      "%d customers, %d employees, %d articles, %d projects, %d journal entries",
      "%d clients, %d employés, %d articles, %d projets, %d entrées de journal",
      "%d clienti, %d dipendenti, %d articoli, %d progetti, %d voci di giornale"}},
    {"IDS_DemoInUse",
     {"die Datenbank enthält schon Daten (Tabelle \"%s\"); Demodaten kommen nur in eine neue Datenbank",
      "the database holds data already (table \"%s\"); demo data goes only into a new database",
      "la base de données contient déjà des données (table « %s ») ; les données de démonstration ne vont que dans une nouvelle base",
      "il database contiene già dei dati (tabella \"%s\"); i dati dimostrativi vanno solo in un database nuovo"}},
    {"IDS_DemoPartFailed",
     {"die Demodaten \"%s\" sind fehlgeschlagen: %s", "the demo data \"%s\" failed: %s",
      "les données de démonstration « %s » ont échoué : %s", "i dati dimostrativi \"%s\" non sono riusciti: %s"}},
    {"IDS_DemoNoDatabase",
     {"keine Datenbank ist geöffnet", "no database is open", "aucune base de données n'est ouverte", "nessun database è aperto"}},
    {"IDS_DemoUnknownKey",
     {"die Demodaten enthalten nichts namens \"%s\"", "the demo data has nothing called \"%s\"",
      "les données de démonstration ne contiennent rien du nom de « %s »", "i dati dimostrativi non contengono nulla chiamato \"%s\""}},
    {"IDS_DemoNeedsName",
     {"Demodaten brauchen einen Namen und eine Prozedur", "demo data needs a name and a procedure",
      "les données de démonstration demandent un nom et une procédure", "i dati dimostrativi richiedono un nome e una procedura"}},
};
// Defined after the list in the same file, so the list is initialised first.
const TZAVLang GTexts(GTextList);
const TZAVLangTableRegistration GTextsListed("host/Demo", GTextList);
} // namespace

// The arguments fill the key's placeholders in order, for example IDS_DemoPart with the caption of
// the part being run.
std::string DemoText(const std::string& AKey, const std::vector<std::string>& AArgs) { return GTexts.Format(AKey, AArgs); }

} // namespace Zavora
