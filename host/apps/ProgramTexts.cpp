/*
 * Holds the host programs' own texts (command usage, argument errors, job states, server messages)
 * and looks them up in the output language. A single key table is the source of two
 * namespace-scope objects: a lookup object that answers ProgramText, and a registration under the
 * name "host/programs". Each entry is a key followed by four texts, in the order German, English,
 * French, Italian, matching the languages accepted by --language. Callers pass the key and the
 * values for each "%s" in order. ProgramText reads a namespace-scope object of this file, so call
 * it only after static initialization has run, for example from main.
 */
#include "ProgramTexts.h"

#include "core/lang/ZAVLang.h"
#include "core/lang/ZAVLangCatalog.h"

namespace Zavora {

namespace {
// Each entry must carry all four texts, or `lang check` lists it as a gap. All four texts of one
// entry must also use the same number of "%s", in the same order. The arguments are filled in
// position, so a missing "%s" would drop a value and an extra one would have nothing to take. For
// example, IDS_NoFile names the same path twice in every language, so the caller passes it twice.
// IDS_ListenExpects carries the same wording that TRestServerOptions::FromSettings throws in
// English for a malformed --listen value.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Usage",
     {"Aufruf: zavora [--db URL] [--plugins ORDNER] BEFEHL\n"
      "  init                       alle Tabellen des Hosts und aller Module anlegen oder aktualisieren\n"
      "  modules [--json]           die Plug-in-Bibliotheken mit ihren Versionen und Klassen auflisten\n"
      "  job GUID                   einen Server-Hintergrundauftrag hier und jetzt ausführen\n"
      "  job --list                 die Server-Hintergrundaufträge der Module mit ihren Bezeichnungen auflisten\n"
      "  action GUID INDEX          eine geplante Aktion hier und jetzt ausführen\n"
      "  action --list              die geplanten Aktionen der Module mit ihren Bezeichnungen auflisten\n"
      "  script-module set NAME DATEI | list | show NAME | delete NAME\n"
      "  script run DATEI [--function NAME] [ARG...]   ein Benutzerskript mit den eingestellten Grenzen ausprobieren\n"
      "  demo                       eine neue Datenbank mit der Demo-Firma füllen\n"
      "  import-xml DATEI           eine Datei über die Import-Elemente der Module einlesen\n"
      "  lang check                 die Texte des Hosts und der Module auflisten, denen eine der vier Sprachen fehlt\n"
      "  token create --name NAME --api API [--api API...] | list | revoke NAME   REST-Zugangsschlüssel\n"
      "  timerecording bill --date D [--customer ID] [--from D --to D]   nicht verrechnete Zeiteinträge verrechnen\n"
      "--language de|en|fr|it legt die Sprache der Ausgabe fest (Vorgabe: die der Umgebung, sonst Englisch).\n"
      "Die Datenbank ist ein Dateipfad (SQLite), postgresql://... oder ein libpq-Text \"host=... dbname=...\"; Vorgabe ist\n"
      "var/demo.db. Nur init und demo legen eine fehlende Datenbankdatei an.\n",
      "usage: zavora [--db URL] [--plugins DIR] COMMAND\n"
      "  init                       create or upgrade every table of the host and of every module\n"
      "  modules [--json]           list the plug-in libraries with their versions and classes\n"
      "  job GUID                   run one server background job here and now\n"
      "  job --list                 list the server background jobs of the modules with their captions\n"
      "  action GUID INDEX          run one scheduled action here and now\n"
      "  action --list              list the scheduled actions of the modules with their captions\n"
      "  script-module set NAME FILE | list | show NAME | delete NAME\n"
      "  script run FILE [--function NAME] [ARG...]   try a user script with the configured limits\n"
      "  demo                       fill a new database with the demo company\n"
      "  import-xml FILE            import a file through the modules' import items\n"
      "  lang check                 list the texts of the host and the modules that lack one of the four languages\n"
      "  token create --name NAME --api API [--api API...] | list | revoke NAME   REST access tokens\n"
      "  timerecording bill --date D [--customer ID] [--from D --to D]   bill unbilled time records\n"
      "--language de|en|fr|it sets the language of the output (default: the environment's, else English).\n"
      "The database is a file path (SQLite), postgresql://... or a libpq string \"host=... dbname=...\"; the default is\n"
      "var/demo.db. Only init and demo create a missing database file.\n",
      "utilisation : zavora [--db URL] [--plugins DOSSIER] COMMANDE\n"
      "  init                       créer ou mettre à jour toutes les tables de l'hôte et de chaque module\n"
      "  modules [--json]           lister les bibliothèques de plug-ins avec leurs versions et classes\n"
      "  job GUID                   exécuter ici et maintenant une tâche de fond du serveur\n"
      "  job --list                 lister les tâches de fond du serveur des modules avec leurs libellés\n"
      "  action GUID INDEX          exécuter ici et maintenant une action planifiée\n"
      "  action --list              lister les actions planifiées des modules avec leurs libellés\n"
      "  script-module set NOM FICHIER | list | show NOM | delete NOM\n"
      "  script run FICHIER [--function NOM] [ARG...]   essayer un script utilisateur avec les limites configurées\n"
      "  demo                       remplir une nouvelle base de données avec l'entreprise de démonstration\n"
      "  import-xml FICHIER         importer un fichier par les éléments d'importation des modules\n"
      "  lang check                 lister les textes de l'hôte et des modules auxquels manque l'une des quatre langues\n"
      "  token create --name NOM --api API [--api API...] | list | revoke NOM   clés d'accès REST\n"
      "  timerecording bill --date D [--customer ID] [--from D --to D]   facturer les entrées de temps non facturées\n"
      "--language de|en|fr|it fixe la langue de la sortie (par défaut : celle de l'environnement, sinon l'anglais).\n"
      "La base de données est un chemin de fichier (SQLite), postgresql://... ou un texte libpq \"host=... dbname=...\" ;\n"
      "par défaut var/demo.db. Seuls init et demo créent un fichier de base de données manquant.\n",
      "uso: zavora [--db URL] [--plugins CARTELLA] COMANDO\n"
      "  init                       creare o aggiornare tutte le tabelle dell'host e di ogni modulo\n"
      "  modules [--json]           elencare le librerie plug-in con le loro versioni e classi\n"
      "  job GUID                   eseguire qui e ora un processo in background del server\n"
      "  job --list                 elencare i processi in background del server dei moduli con le loro descrizioni\n"
      "  action GUID INDEX          eseguire qui e ora un'azione pianificata\n"
      "  action --list              elencare le azioni pianificate dei moduli con le loro descrizioni\n"
      "  script-module set NOME FILE | list | show NOME | delete NOME\n"
      "  script run FILE [--function NOME] [ARG...]   provare uno script utente con i limiti configurati\n"
      "  demo                       riempire un nuovo database con l'azienda dimostrativa\n"
      "  import-xml FILE            importare un file tramite gli elementi di importazione dei moduli\n"
      "  lang check                 elencare i testi dell'host e dei moduli a cui manca una delle quattro lingue\n"
      "  token create --name NOME --api API [--api API...] | list | revoke NOME   chiavi di accesso REST\n"
      "  timerecording bill --date D [--customer ID] [--from D --to D]   fatturare le voci di tempo non fatturate\n"
      "--language de|en|fr|it imposta la lingua dell'output (predefinita: quella dell'ambiente, altrimenti l'inglese).\n"
      "Il database è un percorso di file (SQLite), postgresql://... o un testo libpq \"host=... dbname=...\"; il predefinito è\n"
      "var/demo.db. Solo init e demo creano un file di database mancante.\n"}},
    {"IDS_ServerUsage",
     {"Aufruf: zavora-server --db postgresql://... [--listen 127.0.0.1:8470] [--plugins ORDNER] [--stop-grace SEKUNDEN] [--lease SEKUNDEN]\n"
      "Bei SIGTERM nimmt der Server keine neue Arbeit an; laufende Aufträge haben SEKUNDEN (Vorgabe 10) Zeit zum Beenden, bevor sie\n"
      "angehalten werden, und was nicht fertig wurde, geht in die Warteschlange zurück. Ein Auftrag oder Befehl, den der Server\n"
      "übernommen hat, gehört ihm für die Dauer der Lease (Vorgabe 30 Sekunden), die sein Heartbeat erneuert; ein länger stummer\n"
      "Server verliert ihn an die anderen.\n"
      "Mit --listen beantwortet der Server die REST-API unter dieser Adresse (HTTPS, wenn die Einstellungen Rest/CertificateFile und\n"
      "Rest/KeyFile gesetzt sind); ohne wird kein HTTP-Port geöffnet.\n",
      "usage: zavora-server --db postgresql://... [--listen 127.0.0.1:8470] [--plugins DIR] [--stop-grace SECONDS] [--lease SECONDS]\n"
      "On SIGTERM the server takes no new work; running jobs get SECONDS (default 10) to finish before they are asked to stop,\n"
      "and whatever did not finish goes back to the queue. A job or command the server has taken is its own for the lease\n"
      "(default 30 seconds), which its heartbeat renews; a server silent for longer loses it to the others.\n"
      "With --listen the server answers the REST API on that address (HTTPS when the settings Rest/CertificateFile and\n"
      "Rest/KeyFile are set); without it no HTTP port is opened.\n",
      "utilisation : zavora-server --db postgresql://... [--listen 127.0.0.1:8470] [--plugins DOSSIER] [--stop-grace SECONDES] [--lease SECONDES]\n"
      "Sur SIGTERM, le serveur ne prend plus de nouveau travail ; les tâches en cours ont SECONDES (10 par défaut) pour finir avant\n"
      "qu'on leur demande de s'arrêter, et ce qui n'est pas terminé retourne dans la file. Une tâche ou commande prise par le serveur\n"
      "lui appartient pendant le bail (30 secondes par défaut), que son battement de cœur renouvelle ; un serveur muet plus longtemps\n"
      "la perd au profit des autres.\n"
      "Avec --listen, le serveur répond à l'API REST à cette adresse (HTTPS si les paramètres Rest/CertificateFile et Rest/KeyFile\n"
      "sont définis) ; sans lui, aucun port HTTP n'est ouvert.\n",
      "uso: zavora-server --db postgresql://... [--listen 127.0.0.1:8470] [--plugins CARTELLA] [--stop-grace SECONDI] [--lease SECONDI]\n"
      "Con SIGTERM il server non accetta nuovo lavoro; i processi in corso hanno SECONDI (predefinito 10) per finire prima che venga\n"
      "chiesto loro di fermarsi, e ciò che non è finito torna nella coda. Un processo o comando preso dal server è suo per la durata\n"
      "del lease (predefinito 30 secondi), che il suo heartbeat rinnova; un server silenzioso più a lungo lo perde a favore degli altri.\n"
      "Con --listen il server risponde all'API REST a quell'indirizzo (HTTPS se le impostazioni Rest/CertificateFile e Rest/KeyFile\n"
      "sono impostate); senza, nessuna porta HTTP viene aperta.\n"}},
    {"IDS_NoCommand", {"kein Befehl angegeben", "no command given", "aucune commande indiquée", "nessun comando indicato"}},
    {"IDS_TakesArgs",
     {"%s nimmt %s Argument(e)", "%s takes %s argument(s)", "%s prend %s argument(s)", "%s accetta %s argomento/i"}},
    {"IDS_ModulesJson", {"modules nimmt nur --json", "modules takes only --json", "modules ne prend que --json", "modules accetta solo --json"}},
    {"IDS_LangCheck", {"lang nimmt check", "lang takes check", "lang prend check", "lang accetta check"}},
    {"IDS_UnknownCommand", {"unbekannter Befehl %s", "unknown command %s", "commande inconnue %s", "comando sconosciuto %s"}},
    {"IDS_ActionIndex",
     {"der Index der Aktion muss eine Zahl ab 0 sein", "the action index must be a number from 0", "l'index de l'action doit être un nombre à partir de 0",
      "l'indice dell'azione deve essere un numero da 0"}},
    {"IDS_ScriptTakes",
     {"script nimmt run DATEI [--function NAME] [ARG...]", "script takes run FILE [--function NAME] [ARG...]",
      "script prend run FICHIER [--function NOM] [ARG...]", "script accetta run FILE [--function NOME] [ARG...]"}},
    {"IDS_NoScriptEngine", {"dieser Build hat keine Skript-Engine", "this build has no script engine", "cette version n'a pas de moteur de scripts",
                            "questa build non ha un motore di script"}},
    {"IDS_NoAreas", {"dieser Build hat keine Host-Bereiche", "this build has no host areas", "cette version n'a pas de domaines hôtes",
                     "questa build non ha aree host"}},
    {"IDS_DatabaseReady",
     {"Datenbank bereit: %s Module, %s fehlgeschlagen", "database ready: %s modules, %s failed", "base de données prête : %s modules, %s en échec",
      "database pronto: %s moduli, %s falliti"}},
    {"IDS_PluginFolder",
     {"der Plug-in-Ordner %s kann nicht gelesen werden: %s", "cannot read the plug-in folder %s: %s", "impossible de lire le dossier de plug-ins %s : %s",
      "impossibile leggere la cartella dei plug-in %s: %s"}},
    {"IDS_JobState",
     {"der Server-Hintergrundauftrag %s ist %s", "the server background job %s %s", "la tâche de fond du serveur %s est %s",
      "il processo in background del server %s è %s"}},
    {"IDS_Queued", {"eingereiht", "queued", "en file", "in coda"}},
    {"IDS_Running", {"läuft", "running", "en cours", "in esecuzione"}},
    {"IDS_Succeeded", {"erfolgreich", "succeeded", "réussie", "riuscito"}},
    {"IDS_Failed", {"fehlgeschlagen", "failed", "en échec", "fallito"}},
    {"IDS_Stopped", {"angehalten", "stopped", "arrêtée", "fermato"}},
    {"IDS_Cancelled", {"abgebrochen", "cancelled", "annulée", "annullato"}},
    {"IDS_DailyAfterMidnight", {"  (täglich nach Mitternacht)", "  (daily after midnight)", "  (chaque jour après minuit)", "  (ogni giorno dopo mezzanotte)"}},
    {"IDS_EveryMinutes", {"  (alle %s Minuten)", "  (every %s minutes)", "  (toutes les %s minutes)", "  (ogni %s minuti)"}},
    {"IDS_ActionNoSuccess",
     {"die geplante Aktion %s (Index %s) meldete keinen Erfolg", "the scheduled action %s (index %s) reported no success",
      "l'action planifiée %s (index %s) n'a signalé aucun succès", "l'azione pianificata %s (indice %s) non ha segnalato alcun successo"}},
    {"IDS_NoFile",
     {"die Datenbankdatei %s existiert nicht; \"zavora --db %s init\" legt eine leere an, \"demo\" eine mit der Demo-Firma",
      "the database file %s does not exist; \"zavora --db %s init\" creates an empty one, \"demo\" one with the demo company",
      "le fichier de base de données %s n'existe pas ; \"zavora --db %s init\" en crée un vide, \"demo\" un avec l'entreprise de démonstration",
      "il file di database %s non esiste; \"zavora --db %s init\" ne crea uno vuoto, \"demo\" uno con l'azienda dimostrativa"}},
    {"IDS_NoFolder",
     {"der Ordner %s für die Datenbank kann nicht angelegt werden: %s", "cannot create the folder %s for the database: %s",
      "impossible de créer le dossier %s pour la base de données : %s", "impossibile creare la cartella %s per il database: %s"}},
    {"IDS_NeedsValue", {"%s braucht einen Wert", "%s needs a value", "%s demande une valeur", "%s richiede un valore"}},
    {"IDS_DbNeedsValue",
     {"--db braucht eine Datenbank: einen Dateipfad, postgresql://... oder \"host=... dbname=...\"",
      "--db needs a database: a file path, postgresql://... or \"host=... dbname=...\"",
      "--db demande une base de données : un chemin de fichier, postgresql://... ou \"host=... dbname=...\"",
      "--db richiede un database: un percorso di file, postgresql://... o \"host=... dbname=...\""}},
    {"IDS_UnknownLanguage",
     {"unbekannte Sprache %s (de, en, fr oder it)", "unknown language %s (de, en, fr or it)", "langue inconnue %s (de, en, fr ou it)",
      "lingua sconosciuta %s (de, en, fr o it)"}},
    {"IDS_ListenExpects",
     {"--listen erwartet host:port, nicht \"%s\"", "--listen expects host:port, not \"%s\"", "--listen attend hôte:port, pas \"%s\"",
      "--listen richiede host:porta, non \"%s\""}},
    {"IDS_GraceExpects",
     {"--stop-grace erwartet Sekunden von 0 bis 86400", "--stop-grace expects seconds from 0 to 86400", "--stop-grace attend des secondes de 0 à 86400",
      "--stop-grace richiede secondi da 0 a 86400"}},
    {"IDS_LeaseExpects",
     {"--lease erwartet Sekunden von 1 bis 3600", "--lease expects seconds from 1 to 3600", "--lease attend des secondes de 1 à 3600",
      "--lease richiede secondi da 1 a 3600"}},
    {"IDS_UnknownArgument", {"unbekanntes Argument %s", "unknown argument %s", "argument inconnu %s", "argomento sconosciuto %s"}},
    {"IDS_DbRequired", {"--db ist nötig", "--db is required", "--db est obligatoire", "--db è obbligatorio"}},
    {"IDS_ServerOnPg",
     {"der Server arbeitet auf einer PostgreSQL-Datenbank (postgresql://...)", "the server works on a PostgreSQL database (postgresql://...)",
      "le serveur travaille sur une base de données PostgreSQL (postgresql://...)", "il server lavora su un database PostgreSQL (postgresql://...)"}},
    {"IDS_StoppingOn", {"Halt auf %s", "stopping on %s", "arrêt sur %s", "arresto su %s"}},
    {"IDS_ModuleNoShutdown",
     {"ein Modul bat, nicht herunterzufahren; der Server hält trotzdem an", "a module asked not to shut down; the server stops anyway",
      "un module a demandé de ne pas s'arrêter ; le serveur s'arrête quand même", "un modulo ha chiesto di non arrestarsi; il server si ferma comunque"}},
};
// Built from the same initializer_list as the registration below. The array behind a
// namespace-scope initializer_list lives as long as the list, so both objects read the same
// entries for the whole run. Both are declared after Texts in this file, so they are initialized
// after it.
const TZAVLang GTexts(Texts);
// Registers the table under the source name "host/programs". According to LangCheck.h,
// FindLangGaps checks every listed key table, so this name is what a gap in these texts is
// reported under.
const TZAVLangTableRegistration GTextsListed("host/programs", Texts);
} // namespace

// Looks up the key in the current output language and fills each "%s" with the next argument. For
// example, ProgramText("IDS_TakesArgs", {"job", "1"}) gives "job takes 1 argument(s)" in English
// and "job nimmt 1 Argument(e)" in German. An entry without placeholders, such as IDS_Usage, takes
// no arguments.
std::string ProgramText(const std::string& AKey, const std::vector<std::string>& AArgs) { return GTexts.Format(AKey, AArgs); }

} // namespace Zavora
