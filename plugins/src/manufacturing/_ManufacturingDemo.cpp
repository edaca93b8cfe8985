/*
 * Fills a demo database with manufacturing data: a stock place, a buy price type, material and
 * product articles with prices and stock, job states, stations, work time types, resources and
 * station staff, then two production plans with their steps and formatted texts. Finally it
 * creates five jobs and drives them through TProductionJobData into different stages. Every new
 * row's id is stored in the TDemoContext under a key such as "article.M-100" or "plan.bench", and
 * later steps fetch it with GetID, so the order of creation matters: states, stations, work types
 * and resources before the plans, plans before the jobs. The last step logs a summary line.
 */
#include "_ManufacturingDemo.h"

#include "_ProductionJobData.h"
#include "_dmZAVManufacturingMain.h"
#include "articles/ArticlePlugin.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLangCatalog.h"
#include "demo/DemoData.h"
#include "stock/ArticleStock.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace Zavora {

namespace {
// Texts in German, English, French and Italian; the registration makes the table known to the
// language catalog under the given name.
const std::initializer_list<TZAVLangEntry> GDemoTextList = {
    {"IDS_DemoCaption", {"Fertigung", "Manufacturing", "Fabrication", "Produzione"}},
    {"IDS_DemoSummary",
     {"2 Pläne, 5 Aufträge (2 nicht begonnen, 2 laufend, 1 fertig)", "2 plans, 5 jobs (2 not started, 2 running, 1 finished)",
      "2 plans, 5 ordres (2 non commencés, 2 en cours, 1 terminé)", "2 piani, 5 ordini (2 non iniziati, 2 in corso, 1 terminato)"}},
};
const TZAVLang GDemoTexts(GDemoTextList);
const TZAVLangTableRegistration GDemoTextsListed("manufacturing/ManufacturingDemo", GDemoTextList);
} // namespace

// The caption in the language the text table currently uses.
std::string ManufacturingDemoCaption() { return GDemoTexts.GetText("IDS_DemoCaption"); }

namespace {
// Inserts a row into the schema and returns the new row's id.
DBID Add(const char* ASchema, std::vector<std::pair<std::string, TVariant>> AValues) { return InsertRecord(ASchema, AValues); }

// Reads one row's globalrecuid by its id and gives an empty string when no row has that id; the
// job functions below take UIDs, not ids.
std::string UIDOf(const char* ASchema, DBID AID) {
  TQXRecordSet RS(ASchema);
  RS.SetFieldNames({"globalrecuid"});
  RS.GetFilters().AddFilter("id", AID);
  RS.Open();
  return RS.GetRecordCount() > 0 ? RS.ValueByName(0, "globalrecuid").GetAsString() : std::string();
}

// Handling is the stock handling type stored with the material, such as mshCheckoutOnJobStart.
struct TMaterial {
  const char* Article;
  double Amount;
  int Handling;
};
// Minutes go to planedworktime, and PerPiece to timeperpice.
struct TWork {
  const char* Type;
  double Minutes;
  bool PerPiece;
};
// StateWhileRunning and StateAfter are context keys or nullptr; a null key is stored as DBID 0.
struct TStep {
  const char* Title;
  const char* Station;
  const char *StateWhileRunning, *StateAfter;
  double LayMinutes;
  std::vector<TMaterial> Material;
  std::vector<const char*> Resources;
  std::vector<TWork> Work;
};

// Each plan starts in state "jobstate.new", finishes in "jobstate.done" and begins at
// "station.cut", so those keys must exist before the first call.
void Plan(TDemoContext& C, const char* AKey, const char* ANo, const char* ADescr, const std::vector<TStep>& ASteps) {
  DBID PlanID = Add("manufacturing_productionplans", {{"planno", ANo},
                                                    {"descr", ADescr},
                                                    {"initialstateid", C.GetID("jobstate.new")},
                                                    {"finishstateid", C.GetID("jobstate.done")},
                                                    {"initialproductionstationid", C.GetID("station.cut")},
                                                    {"buypricetypeid", C.GetID("buypricetype.standard")}});
  C.SetID(std::string("plan.") + AKey, PlanID);
  // Step numbers go up in tens: the bench's three steps get 10, 20 and 30.
  int No = 10;
  for (const auto& S : ASteps) {
    DBID Step = Add("manufacturing_productionplansteps", {{"productionplanid", PlanID},
                                                          {"stepno", No},
                                                          {"title", S.Title},
                                                          {"productionstationid", C.GetID(S.Station)},
                                                          {"productionjobstateid", S.StateWhileRunning ? C.GetID(S.StateWhileRunning) : DBID(0)},
                                                          {"productionfinishjobstateid", S.StateAfter ? C.GetID(S.StateAfter) : DBID(0)},
                                                          {"productionquantity", 1.0},
                                                          {"avglaytime", S.LayMinutes},
                                                          {"minlaytime", S.LayMinutes}});
    No += 10;
    for (const auto& M : S.Material)
      Add("manufacturing_productionplanstepmaterial", {{"productionplanstepid", Step},
                                                       {"articleid", C.GetID(M.Article)},
                                                       {"amount", M.Amount},
                                                       {"stockhandlingtypeid", M.Handling},
                                                       {"stockplaceid", C.GetID("stockplace.main")}});
    // Each resource of a step gets the same working time of 6.0.
    for (const char* R : S.Resources)
      Add("manufacturing_productionplanstepresources", {{"productionplanstepid", Step}, {"manufacturingresourceid", C.GetID(R)}, {"workingtime", 6.0}});
    for (const auto& W : S.Work)
      Add("manufacturing_productionplanstepworktypes",
          {{"productionplanstepid", Step}, {"productionworktimetypeid", C.GetID(W.Type)}, {"planedworktime", W.Minutes}, {"timeperpice", W.PerPiece}});
  }
}

// Descriptions and work instructions of the plans and their steps (formatted texts).
void AddPlanTexts(TDemoContext& C) {
  // The keys must be ones Plan has stored; a plan that cannot be found is skipped.
  const std::pair<const char*, const char*> Plans[] = {
      {"plan.bench", "<p>Werkbank aus Stahlblech mit Buchenholzplatte, <b>1 Stück</b> je Auftrag.</p>"},
      {"plan.shelf", "<p>Wandregal aus Stahlblech, pulverbeschichtet in RAL 7016.</p>"}};
  for (auto [Key, Notes] : Plans) {
    TQXRecordSet Plan("manufacturing_productionplans");
    Plan.GetFilters().AddFilter("id", C.GetID(Key));
    Plan.Open();
    if (Plan.GetRecordCount() == 0) continue;
    Plan.ValueByName(0, "plannotes").SetAsString(Notes);
    Plan.Save();
    TQXRecordSet Steps("manufacturing_productionplansteps");
    Steps.GetFilters().AddFilter("productionplanid", C.GetID(Key));
    Steps.Open();
    // Each step's notes come from its title, so "Zuschnitt" gives "<p>Zuschnitt nach
    // Zeichnung.</p>"; all steps get the same work instructions.
    for (int R = 0; R < Steps.GetRecordCount(); ++R) {
      const std::string Title = Steps.ValueByName(R, "title").GetAsString();
      Steps.ValueByName(R, "stepnotes").SetAsString("<p>" + Title + " nach Zeichnung.</p>");
      Steps.ValueByName(R, "workinstructions").SetAsString("<ul><li>Schutzbrille tragen</li><li>Masse nach dem Schritt prüfen</li></ul>");
    }
    Steps.Save();
  }
}

// The product's number and title are copied into the job. The job starts in state new at the
// cutting station, with the requested and the production amount both set to AAmount.
DBID NewJob(TDemoContext& C, const char* APlan, const char* AProduct, double AAmount) {
  auto* Stock = TArticleStockArea::GetPlugin();
  TQXRecordSet Art(ArticlesSchema);
  Art.SetFieldNames({"articlenr", "title"});
  Art.GetFilters().AddFilter("id", C.GetID(AProduct));
  Art.Open();
  return Add("manufacturing_productionjob", {{"articleuid", Stock->GetArticleUID(C.GetID(AProduct))},
                                             {"articlesourceident", StandardArticleSourceIdent},
                                             {"articleno", Art.ValueByName(0, "articlenr").GetAsString()},
                                             {"articlename", Art.ValueByName(0, "title").GetAsString()},
                                             {"productionplanid", C.GetID(APlan)},
                                             {"productionjobstateid", C.GetID("jobstate.new")},
                                             {"productionstationid", C.GetID("station.cut")},
                                             {"requestedproductionamount", AAmount},
                                             {"productionamount", AAmount},
                                             {"stockplaceid", C.GetID("stockplace.main")}});
}
} // namespace

// FindID below zero means the key is not in the context yet, so a stock place or price type that
// is already there is reused rather than created again.
void CreateManufacturingDemoData(TdmZAVManufacturingMain& AModule, TDemoContext& C) {
  // The stock the material comes from.
  if (C.FindID("stockplace.main") < 0) C.SetID("stockplace.main", Add(StockPlacesSchema, {{"descr", "Hauptlager"}, {"isdefault", true}}));
  if (C.FindID("buypricetype.standard") < 0) C.SetID("buypricetype.standard", Add(BuyPriceTypesSchema, {{"descr", "Standard"}, {"isdefault", true}}));
  struct TArticle {
    const char *Nr, *Title;
    double BuyPrice;
    bool Material;
  };
  // The four M articles are material and get a standard buy price and, except the wood, 500 in
  // stock. The two F articles are the products and get only an article row.
  const TArticle Articles[] = {{"M-100", "Stahlblech 2 mm", 18.50, true},  {"M-110", "Schrauben M6 (100 Stk)", 4.20, true},
                               {"M-120", "Pulverlack RAL 7016", 12.00, true}, {"M-130", "Buchenholzplatte", 32.00, true},
                               {"F-100", "Werkbank", 0, false},               {"F-200", "Wandregal", 0, false}};
  for (const auto& A : Articles) {
    DBID Id = Add(ArticlesSchema, {{"articlenr", A.Nr},
                                   {"title", A.Title},
                                   {"unitid", C.FindID("unit.pcs")},
                                   {"vatrateid", C.FindID("vatrate.standard")},
                                   {"stockkept", true}});
    C.SetID(std::string("article.") + A.Nr, Id);
    if (!A.Material) continue;
    Add(BuyPricesSchema, {{"articleid", Id}, {"buypricetypeid", C.GetID("buypricetype.standard")}, {"currencyid", C.FindID("currency.local")}, {"pricebuy", A.BuyPrice}});
    // The wood is out of stock, so a job reserving it has some bought.
    if (std::string(A.Nr) != "M-130") Add(StockInventorySchema, {{"articleid", Id}, {"stockplaceid", C.GetID("stockplace.main")}, {"amount", 500.0}});
  }

  // These keys are looked up by Plan and NewJob further down, so they must be set before either is
  // called.
  for (auto [Key, Descr] : {std::pair{"jobstate.new", "Neu"}, {"jobstate.work", "In Arbeit"}, {"jobstate.paint", "Lackierung"}, {"jobstate.done", "Fertig"}})
    C.SetID(Key, Add("manufacturing_productionjobstates", {{"descr", Descr}}));
  for (auto [Key, Descr] : {std::pair{"station.cut", "Zuschnitt"}, {"station.assembly", "Montage"}, {"station.paint", "Lackiererei"}})
    C.SetID(Key, Add("manufacturing_productionstations", {{"descr", Descr}}));
  for (auto [Key, Descr] : {std::pair{"worktype.setup", "Rüsten"}, {"worktype.make", "Fertigen"}, {"worktype.check", "Prüfen"}})
    C.SetID(Key, Add("manufacturing_productionworktimetypes", {{"descr", Descr}}));
  for (auto [Key, Descr] : {std::pair{"resource.laser", "Laserschneider"}, {"resource.booth", "Lackierkabine"}})
    C.SetID(Key, Add("manufacturing_resources", {{"descr", Descr}}));
  // Three employees work at the stations.
  auto Employees = C.GetIDs("employee.");
  if (Employees.size() > 3) Employees.resize(3);
  const char* Stations[] = {"station.cut", "station.assembly", "station.paint"};
  for (size_t I = 0; I < Employees.size(); ++I)
    Add("manufacturing_productionstationemployees", {{"productionstationid", C.GetID(Stations[I])}, {"employeeid", Employees[I]}});

  // Bench: cutting checks out 4 steel sheets and reserves 1 wood board at job start, uses the
  // laser, and plans 15 minutes of setup once plus 10 minutes per piece; assembly checks out
  // screws at step start; the final check takes 5 minutes per piece.
  Plan(C, "bench", "PL-100", "Werkbank",
       {{"Zuschnitt", "station.cut", "jobstate.work", nullptr, 0,
         {{"article.M-100", 4, mshCheckoutOnJobStart}, {"article.M-130", 1, mshReserveOnJobStart}}, {"resource.laser"},
         {{"worktype.setup", 15, false}, {"worktype.make", 10, true}}},
        {"Montage", "station.assembly", nullptr, nullptr, 0, {{"article.M-110", 1, mshCheckoutOnStepStart}}, {}, {{"worktype.make", 20, true}}},
        {"Endkontrolle", "station.assembly", nullptr, nullptr, 0, {}, {}, {{"worktype.check", 5, true}}}});
  // Shelf: cutting reserves 2 sheets when the job is created, lays 30 minutes and sets the state
  // to paint once it is done; the paint step checks out half a unit of powder coat at step start
  // and uses the booth.
  Plan(C, "shelf", "PL-200", "Wandregal",
       {{"Zuschnitt", "station.cut", "jobstate.work", "jobstate.paint", 30, {{"article.M-100", 2, mshReserveOnJobCreate}}, {"resource.laser"},
         {{"worktype.make", 8, true}}},
        {"Lackieren", "station.paint", nullptr, nullptr, 0, {{"article.M-120", 0.5, mshCheckoutOnStepStart}}, {"resource.booth"},
         {{"worktype.setup", 10, false}, {"worktype.make", 5, true}}}});

  AddPlanTexts(C);

  // Throws EManufacturingError when the job just inserted cannot be loaded by its UID.
  auto Load = [&](TProductionJobData& AJob, DBID AID) {
    if (!AJob.LoadJob(UIDOf("manufacturing_productionjob", AID))) throw EManufacturingError("the demo job " + std::to_string(AID) + " was not stored");
  };
  // Without employees the worker is −1.
  const DBID Worker = Employees.empty() ? DBID(-1) : Employees.front();
  // Not started: built from their plans, material reserved where the plan says so.
  for (auto [PlanKey, Product, Amount] : {std::tuple{"plan.bench", "article.F-100", 2.0}, {"plan.shelf", "article.F-200", 10.0}}) {
    TProductionJobData Job(AModule);
    Load(Job, NewJob(C, PlanKey, Product, Amount));
    Job.RebuildJob(Worker);
  }
  // Running: the first step done, the second one under way with work time recorded.
  {
    TProductionJobData Job(AModule);
    DBID Id = NewJob(C, "plan.bench", "article.F-100", 1.0);
    Load(Job, Id);
    Job.StartJob(Worker);
    Job.FinishCurrentStep(Worker, true);
    if (!Employees.empty()) {
      const int Step = Job.FindCurrentStepIndex();
      nlohmann::json Doc = {{"job-uid", UIDOf("manufacturing_productionjob", Id)},
                            {"employee-uid", UIDOf("adrpro_addresses_det", Worker)},
                            {"params", {{"step", Step >= 0 ? Job.JobSteps().ValueByName(Step, "globalrecuid").GetAsString() : std::string()},
                                        {"worktimetype", UIDOf("manufacturing_productionworktimetypes", C.GetID("worktype.make"))}}}};
      Job.ExecuteFuntion(jfStartStepTime, Doc);
    }
  }
  // Running at the paint shop: cut to size, the paint step next.
  {
    TProductionJobData Job(AModule);
    Load(Job, NewJob(C, "plan.shelf", "article.F-200", 6.0));
    Job.StartJob(Worker);
    Job.FinishCurrentStep(Worker, true);
  }
  // Finished: every step run to the end.
  {
    TProductionJobData Job(AModule);
    Load(Job, NewJob(C, "plan.shelf", "article.F-200", 4.0));
    Job.StartJob(Worker);
    // Finishes steps until the job has a finish date; the guard stops the loop after ten calls if
    // the date stays empty.
    for (int Guard = 0; Guard < 10 && IsEmptyDate(Job.GetJobData()->ValueByName(0, "jobfinishdate").GetAsFloat()); ++Guard) Job.FinishCurrentStep(Worker, true);
  }
  C.Log() << "  " << GDemoTexts.GetText("IDS_DemoSummary") << "\n";
}

} // namespace Zavora
