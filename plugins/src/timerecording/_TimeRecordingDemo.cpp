#include "_TimeRecordingDemo.h"

#include "_OverTimeCalculation.h"

#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/settings/Settings.h"
#include "demo/DemoData.h"
#include "timerecording/_dmZAVTimeRecordingMain.h"

#include <map>
#include <random>

namespace Zavora {

namespace {
const std::initializer_list<TZAVLangEntry> GDemoTextList = {
    {"IDS_DemoCaption", {"Zeiterfassung", "Time recording", "Saisie des temps", "Rilevazione tempi"}},
    {"IDS_DemoSummary", {"%d Zeiteinträge", "%d time records", "%d saisies de temps", "%d registrazioni di tempo"}},
};
const TZAVLang GDemoTexts(GDemoTextList);
const TZAVLangTableRegistration GDemoTextsListed("timerecording/TimeRecordingDemo", GDemoTextList);
} // namespace

std::string TimeRecordingDemoCaption() { return GDemoTexts.GetText("IDS_DemoCaption"); }

namespace {
using TValues = std::vector<std::pair<std::string, TVariant>>;

// The first row per address of a table's address field (in the table's order): a customer's
// project, an address's newest journal entry.
std::map<DBID, DBID> FirstByAddress(const char* ASchema, const char* AAddressField, const char* AOrder) {
  std::map<DBID, DBID> R;
  TQXRecordSet RS(ASchema);
  if (!RS.GetSchema()) return R;
  RS.SetFieldNames({AAddressField});
  RS.GetSelectFieldOptions(AAddressField).NoLookupValues = true;
  RS.SetOrder(AOrder);
  RS.Open();
  for (int I = 0; I < RS.GetRecordCount(); ++I) R.emplace(RS.ValueByName(I, AAddressField).GetRealValue(), RS.GetDBIDByRecNo(I));
  return R;
}

} // namespace

void CreateTimeRecordingDemoData(TdmZAVTimeRecordingMain& DM, TDemoContext& C) {
  for (const char* S : {"Offen", "Erledigt", "Abgerechnet"}) C.SetID(std::string("tr.state.") + S, InsertRecord("timerecording_bookingstate", {{"descr", S}}));
  C.SetID("tr.type.support", InsertRecord("timerecording_timerecordtypes", {{"descr", "Support"}, {"percentsale", 100.0}}));
  C.SetID("tr.type.project", InsertRecord("timerecording_timerecordtypes", {{"descr", "Projektarbeit"}, {"percentsale", 100.0}}));
  C.SetID("tr.type.goodwill", InsertRecord("timerecording_timerecordtypes", {{"descr", "Kulanz"}, {"percentsale", 0.0}}));
  for (const char* F : {"Allgemein", "Projekte", "Intern"}) C.SetID(std::string("tr.folder.") + F, InsertRecord("timerecording_folders", {{"descr", F}}));
  C.SetID("tr.surcharge.night", InsertRecord("timerecording_surcharges", {{"descr", "Nachtarbeit"}, {"timefactor", 125.0}, {"employetimefactor", 125.0}, {"pricefactor", 125.0}}));
  C.SetID("tr.surcharge.weekend", InsertRecord("timerecording_surcharges", {{"descr", "Wochenende"}, {"timefactor", 150.0}, {"employetimefactor", 150.0}, {"pricefactor", 150.0}}));
  for (const char* T : {"Beratung", "Entwicklung", "Schulung"}) InsertRecord("timerecording_articletimecategory", {{"descr", T}});

  auto Contract = [&](const char* AName, double AHours, int ADays, int AUnit) {
    TValues V{{"descr", AName}, {"hourscountunitid", AUnit}};
    for (int D = 1; D <= ADays; ++D) V.push_back({"workhrs" + std::to_string(D), AHours});
    return InsertRecord("timerecording_workcontracttypes", V);
  };
  const DBID FullTime = Contract("Vollzeit 40 Stunden", 8, 5, 0);
  const DBID PartTime = Contract("Teilzeit 24 Stunden", 8, 3, 0);
  Contract("Stundenlohn", 0, 0, 2);

  int Y, M, D;
  DecodeDate(C.GetToday(), Y, M, D);
  const TDateTime YearStart = EncodeDate(Y, 1, 1);
  for (const char* E : {"anna", "ben", "clara", "david"}) {
    DBID Addr = C.FindID(std::string("employee.") + E);
    if (Addr < 1) continue;
    // The contracts begin with the records below: from 1 January a demo employee would owe
    // every working day before them and open with a deep negative balance.
    InsertRecord("timerecording_targetworktime",
                 {{"addressid", Addr}, {"workcontracttypeid", std::string(E) == "clara" ? PartTime : FullTime}, {"validfrom", DateOf(C.GetToday()) - 21}});
    InsertRecord("timerecording_holidayentitlement", {{"addressid", Addr}, {"dayscount", 30.0}, {"dayscountunitid", 0}, {"validfrom", YearStart}});
  }
  DM.SetDefaultBookingStateNewDBID(C.GetID("tr.state.Offen"));
  DM.SetDefaultBookingTypeNewDBID(C.GetID("tr.type.support"));
  DM.GetGlobalSettings().Save();

  // Three weeks of work for the customers, priced by the editing rules.
  std::mt19937 Rng(2026);
  const auto Customers = C.GetIDs("customer.");
  const char* Articles[] = {"article.A-100", "article.A-110", "article.A-120"};
  const char* Texts[] = {"Abstimmung Anforderungen", "Umsetzung Schnittstelle", "Fehleranalyse Hotline", "Test und Abnahme", "Dokumentation"};
  TQXRecordSet RS("timerecording_timerecords");
  RS.OnFieldChanged = [&DM](TQXCustomRecordSet* S, int R, int F) { DM.DoTimeRecordsFieldChanged(S, R, F); };
  RS.OpenEmpty();
  // Project work goes to the customer's project, support to the customer's newest journal entry.
  const auto Projects = FirstByAddress("project_projects", "customerid", "projectnumber");
  const auto Journal = FirstByAddress("crm_journal", "ownerid", "actiondate desc");
  const TDateTime Today = DateOf(C.GetToday());
  for (const char* E : {"anna", "ben", "clara", "david"}) {
    DBID Addr = C.FindID(std::string("employee.") + E);
    if (Addr < 1 || Customers.empty()) continue;
    for (TDateTime Day = Today - 21; Day < Today; Day += 1) {
      if (DayOfTheWeek(Day) > (std::string(E) == "clara" ? 3 : 5)) continue;
      double Start = Day + 8.0 / 24;
      for (int Part = 0; Part < 2; ++Part) {
        double Hours = 2.0 + static_cast<double>(Rng() % 9) * 0.25;
        int R = RS.AddRecord();
        auto V = [&](const char* F) { return RS.ValueByName(R, F); };
        V("employeid").SetRealValue(Addr);
        const DBID Owner = Customers[Rng() % Customers.size()];
        V("ownerid").SetRealValue(Owner);
        const auto& Item = Part == 0 ? Journal : Projects;
        if (auto It = Item.find(Owner); It != Item.end()) V(Part == 0 ? "crmactionid" : "projectid").SetRealValue(It->second);
        V("timerecordtypeid").SetRealValue(C.GetID(Part == 0 ? "tr.type.support" : "tr.type.project"));
        V("bookingstateid").SetRealValue(C.GetID("tr.state.Offen"));
        V("timrecfolderid").SetRealValue(C.GetID(Part == 0 ? "tr.folder.Allgemein" : "tr.folder.Projekte"));
        V("descr").SetAsString(Texts[Rng() % 5]);
        V("realstart").SetAsFloat(Start);
        V("realfinish").SetAsFloat(Start + Hours / 24);
        V("sourcearticleid").SetRealValue(C.GetID(Articles[Rng() % 3]));
        Start += Hours / 24 + 0.5 / 24;
      }
    }
    // A week of holidays a fortnight ahead.
    InsertRecord("timerecording_holidaybookings", {{"addressid", Addr}, {"bookingdate", Today + 14}, {"dayscount", 5.0}, {"bookingenddate", Today + 18},
                                              {"bookingstateid", 1}, {"descr", "Urlaub"}});
  }
  RS.Save();
  // The overtime of the new records and holidays, calculated with them: the two overtime jobs the
  // saves start find nothing left to do, so the rows do not depend on which of them runs first
  // (the one up to today, run first, would leave out the days between today and the holidays).
  TOverTimeCalculation([&DM](DBID AAddressID) { return DM.Get_EmployeeWorkTimeData(AAddressID); }, [] { return false; }).CalculateByChangedBookings();
  C.Log() << "  " << GDemoTexts.Format("IDS_DemoSummary", {std::to_string(RS.GetRecordCount())}) << "\n";
}

} // namespace Zavora
