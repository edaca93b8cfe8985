/*
 * Registers a demo step that gives the demo company its billing settings: it inserts two payment
 * terms, a sales process with a bill function and a sales template holding one text position, then
 * writes billing settings into up to three booking types that an earlier step made. The new ids go
 * into the demo context under fixed keys, and the booking types are found there by theirs. Caption
 * and log summary come from a text table with four texts per key. A static object registers the
 * step when the module loads and unregisters it when it unloads.
 */
#include "_TimeRecordingBillingDemo.h"

#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLangCatalog.h"
#include "demo/DemoData.h"
#include "sales/SalesPlugin.h"

#include <utility>
#include <vector>

namespace Zavora {

namespace {
// The same list feeds both the lookup object and the registration below, so a key added here
// reaches both.
const std::initializer_list<TZAVLangEntry> GDemoTextList = {
    {"IDS_DemoCaption",
     {"Verrechnung der Zeiterfassung", "Time recording billing", "Facturation de la saisie des temps", "Fatturazione della rilevazione tempi"}},
    {"IDS_DemoSummary",
     {"Verkaufsprozess, Rechnungsfunktion, Vorlage und Einstellungen der Buchungsarten",
      "sales process, bill function, template and booking type settings",
      "processus de vente, fonction de facturation, modèle et réglages des types de saisie",
      "processo di vendita, funzione di fatturazione, modello e impostazioni dei tipi di registrazione"}},
};
const TZAVLang GDemoTexts(GDemoTextList);
const TZAVLangTableRegistration GDemoTextsListed("timerecording/TimeRecordingBillingDemo", GDemoTextList);
} // namespace

// The text is looked up on each call, so the caption follows the language current at that moment.
std::string TimeRecordingBillingDemoCaption() { return GDemoTexts.GetText("IDS_DemoCaption"); }

namespace {
using TValues = std::vector<std::pair<std::string, TVariant>>;


// Changes one existing row by id: the filter leaves at most that row open, each name and value
// pair is written into row 0, and all of them are saved with a single Save.
void SetValues(const std::string& ASchema, DBID AID, const TValues& AValues) {
  TQXRecordSet RS(ASchema);
  RS.GetFilters().AddFilter("id", AID);
  RS.Open();
  // An id with no row is skipped without an error and without saving.
  if (RS.GetRecordCount() == 0) return;
  for (const auto& [N, V] : AValues) RS.ValueByName(0, N).SetAsVariant(V);
  RS.Save();
}
} // namespace

// The inserts run in dependency order: the terms come first because the process refers to Days30,
// and the process comes before the bill function and the template that refer to it.
void CreateTimeRecordingBillingDemoData(TDemoContext& C) {
  const DBID Days14 = InsertRecord(PaymentTermsSchema, {{"descr", "14 Tage netto"}, {"duedays", 14}});
  const DBID Days30 = InsertRecord(PaymentTermsSchema, {{"descr", "30 Tage netto"}, {"duedays", 30}});
  const DBID Process = InsertRecord(SalesProcessesSchema, {{"descr", "Dienstleistungsauftrag"}, {"paymenttermid", Days30}});
  const DBID Final = InsertRecord(SalesBillFunctionsSchema, {{"processid", Process}, {"identifier", "{0B6C2E54-7A1D-4F38-9C65-2D8E4B1A7F03}"},
                                                       {"descr", "Schlussrechnung"}, {"percentage", 100.0}});
  const DBID Template = InsertRecord(SalesTemplatesSchema, {{"descr", "Leistungsnachweis Projekt"}, {"processid", Process}, {"title", "Leistungsnachweis"},
                                                      {"paymenttermid", Days30}, {"headertext", "Wir berechnen Ihnen unsere Leistungen im Projekt."}});
  // The template's single position is a text line, so orders made from the template start with
  // this heading.
  InsertRecord(SalesPositionsSchema, {{"salestemplateid", Template}, {"kind", spkText}, {"title", "Leistungen laut Zeiterfassung"}});
  // Four ids are published; Days30 is only referred to and gets no key.
  C.SetID("sales.process.services", Process);
  C.SetID("sales.billfunction.final", Final);
  C.SetID("sales.template.project", Template);
  C.SetID("sales.paymentterm.14", Days14);

  const std::string Type = "timerecording_timerecordtypes";
  // Each booking type is changed only when the context knows it (FindID above 0), so a missing
  // type is passed over quietly.
  if (DBID Support = C.FindID("tr.type.support"); Support > 0)
    SetValues(Type, Support, {{"articlebookingmodeid", 0}, {"salesopyprocessid", Process}, {"salesprocessbillfunctionid", Final},
                              {"paymenttermid", Days14}, {"ordertitle", "Abrechnung Support"},
                              {"articletitletemplate", "%articletitle% am [start:dd.MM.yyyy hh:mm|dd.MM.yyyy]"},
                              {"articletexttemplate", "<html><p><b>%descr%</b></p><p>[FROMTO], %employeid%</p></html>"}});
  if (DBID Project = C.FindID("tr.type.project"); Project > 0)
    SetValues(Type, Project, {{"articlebookingmodeid", 3}, {"salestemplateid", Template}, {"salesopyprocessid", Process},
                              {"salesprocessbillfunctionid", Final}, {"ordertitle", "Abrechnung Projektarbeit"},
                              {"grouptitletemplate", "%articletitle%"}, {"creategrouptotal", true},
                              {"articletitletemplate", "%descr%"},
                              {"articletexttemplate", "[start:dd.MM.yyyy hh:mm] bis [finish:hh:mm] Uhr, %employeid%"}});
  if (DBID Goodwill = C.FindID("tr.type.goodwill"); Goodwill > 0)
    SetValues(Type, Goodwill, {{"articlebookingmodeid", 2}, {"salesopyprocessid", Process}, {"salesprocessbillfunctionid", Final},
                               {"ordertitle", "Kulanzleistungen"}, {"articletitletemplate", "%descr% ([start:dd.MM.yyyy|dd.MM.yyyy])"},
                               {"articletexttemplate", "%employeid%: [duration:0.00] h"}});
  // One summary line per run, indented under the log of the surrounding demo steps.
  C.Log() << "  " << GDemoTexts.GetText("IDS_DemoSummary") << "\n";
}

namespace {
// After the module's own demo rows (order 100), which make the booking types.
struct TBillingDemoRegistrar {
  // Priority 110 sorts this step after the module's own rows, whose booking types the step looks
  // up.
  TBillingDemoRegistrar() { TDemoDataRegistry::Register("timerecording billing", 110, CreateTimeRecordingBillingDemoData, TimeRecordingBillingDemoCaption); }
  // Unregisters under the same name used to register, so a reloaded module does not leave its old
  // entry behind.
  ~TBillingDemoRegistrar() { TDemoDataRegistry::Unregister("timerecording billing"); }
} GBillingDemoRegistrar;
} // namespace

} // namespace Zavora
