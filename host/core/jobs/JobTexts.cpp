/*
 * Holds the texts that job and server messages use and serves them as one TZAVLang. Each entry
 * pairs an identifier with the same message in German, English, French and Italian, in that order.
 * The caller's Format arguments fill the %s marks in order. A static object registers the table
 * under "host/jobs" at load time, and JobTexts builds its TZAVLang on its first call.
 */
#include "core/jobs/JobTexts.h"

#include "core/lang/ZAVLangCatalog.h"

namespace Zavora {

namespace {
// Every language of an entry needs the same number of %s marks with the same meaning in the same
// order. IDS_JobRunsFailed takes identifier, failed, count and stopped, so failed 1, count 3 and
// stopped 0 give "background job X: 1 of 3 run(s) failed, 0 stopped". IDS_JobRuns and IDS_JobAsked
// start with a space because they are appended directly after another line's text.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_JobFinished",
     {"Hintergrundauftrag %s beendet in %s, %s geschrieben", "background job %s finished in %s, %s written",
      "tâche de fond %s terminée en %s, %s écrite(s)", "processo in background %s terminato in %s, %s scritta/e"}},
    {"IDS_JobStopped",
     {"Hintergrundauftrag %s angehalten nach %s, %s geschrieben", "background job %s stopped after %s, %s written",
      "tâche de fond %s arrêtée après %s, %s écrite(s)", "processo in background %s fermato dopo %s, %s scritta/e"}},
    {"IDS_JobFailed",
     {"Hintergrundauftrag %s fehlgeschlagen nach %s: %s", "background job %s failed after %s: %s", "tâche de fond %s en échec après %s : %s",
      "processo in background %s fallito dopo %s: %s"}},
    {"IDS_JobRow", {"1 Zeile", "1 row", "1 ligne", "1 riga"}},
    {"IDS_JobRows", {"%s Zeilen", "%s rows", "%s lignes", "%s righe"}},
    {"IDS_JobRuns", {" (%s Läufe)", " (%s runs)", " (%s exécutions)", " (%s esecuzioni)"}},
    {"IDS_JobRunsFailed",
     {"Hintergrundauftrag %s: %s von %s Läufen fehlgeschlagen, %s angehalten", "background job %s: %s of %s run(s) failed, %s stopped",
      "tâche de fond %s : %s exécution(s) sur %s en échec, %s arrêtée(s)", "processo in background %s: %s esecuzioni su %s fallite, %s fermate"}},
    {"IDS_JobsWaiting",
     {"warte auf %s Hintergrundauftrag/-aufträge, die dieser Befehl gestartet hat", "waiting for %s background job(s) this command started",
      "attente de %s tâche(s) de fond lancée(s) par cette commande", "in attesa di %s processo/i in background avviato/i da questo comando"}},
    {"IDS_JobLeftToServer",
     {"dem Server überlassen: Hintergrundauftrag %s", "left to the server: background job %s", "laissée au serveur : tâche de fond %s",
      "lasciato al server: processo in background %s"}},
    {"IDS_JobAsked", {" (%s-mal angefordert)", " (asked %s times)", " (demandée %s fois)", " (richiesto %s volte)"}},
    {"IDS_ServerRunning", {"Server %s läuft", "server %s is running", "le serveur %s est en marche", "il server %s è in esecuzione"}},
    {"IDS_ServerStopped", {"Server %s ist angehalten", "server %s has stopped", "le serveur %s s'est arrêté", "il server %s si è fermato"}},
    {"IDS_AskingStop",
     {"die laufenden Hintergrundaufträge werden gebeten anzuhalten", "asking the running background jobs to stop",
      "les tâches de fond en cours sont priées de s'arrêter", "si chiede ai processi in background in corso di fermarsi"}},
    {"IDS_StillRunning",
     {"Hintergrundaufträge laufen noch; ihre Einträge gehen in die Warteschlange zurück", "background jobs are still running; their queue entries are given back",
      "des tâches de fond sont encore en cours ; leurs entrées retournent dans la file",
      "processi in background ancora in corso; le loro voci tornano nella coda"}},
    {"IDS_NoHeartbeatRemoved",
     {"der Server konnte seinen Heartbeat nicht entfernen: %s", "the server could not remove its heartbeat: %s",
      "le serveur n'a pas pu supprimer son battement de cœur : %s", "il server non ha potuto rimuovere il suo heartbeat: %s"}},
    {"IDS_LostLease",
     {"der Server hat die Lease auf den Warteschlangeneintrag %s (Auftrag %s) verloren; ein anderer Server kann ihn ausführen, dieser Lauf wird angehalten",
      "the server lost its lease on queue entry %s (job %s); another server may run it, this run is stopped",
      "le serveur a perdu son bail sur l'entrée de file %s (tâche %s) ; un autre serveur peut l'exécuter, cette exécution est arrêtée",
      "il server ha perso il lease sulla voce di coda %s (processo %s); un altro server può eseguirlo, questa esecuzione viene fermata"}},
    {"IDS_Released",
     {"%s Warteschlangeneinträge mit abgelaufener Lease gingen in die Warteschlange zurück",
      "%s queue entries whose lease ran out were given back to the queue", "%s entrées de file dont le bail a expiré sont retournées dans la file",
      "%s voci di coda con lease scaduto sono tornate nella coda"}},
    {"IDS_RemovedHeartbeats",
     {"Heartbeat von %s Server(n) entfernt, die länger als ihre Lease verschwunden waren",
      "removed the heartbeat of %s server(s) gone for longer than their lease",
      "battement de cœur supprimé pour %s serveur(s) absent(s) plus longtemps que leur bail",
      "rimosso l'heartbeat di %s server assenti più a lungo del loro lease"}},
    {"IDS_NoServerBeats",
     {"kein Server hat in letzter Zeit seinen Heartbeat gegeben; die Arbeit ist eingereiht und wartet, bis ein Server läuft",
      "no server has beaten its heartbeat lately; the work is queued and waits until a server runs",
      "aucun serveur n'a donné de battement de cœur récemment ; le travail est en file et attend qu'un serveur tourne",
      "nessun server ha dato l'heartbeat di recente; il lavoro è in coda e attende che un server sia in esecuzione"}},
};
// Texts is defined above it in this file, so it is already built when this namespace-scope object
// is constructed during static initialisation.
const TZAVLangTableRegistration GTextsListed("host/jobs", Texts);
} // namespace

const TZAVLang& JobTexts() {
  // A function-local static is built once, on the first call, with thread-safe initialisation;
  // each later call returns the same object.
  static const TZAVLang T(Texts);
  return T;
}

} // namespace Zavora
