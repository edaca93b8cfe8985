/*
 * Declares the manufacturing tables in a schema registry: lookup tables, production plans with
 * their steps, material, resources and work types, and production jobs with their steps, material,
 * resources and work times. Small helpers add the fields several tables share, such as editor
 * references and supplier state. The job detail tables all carry the job's id next to their step
 * id, so they can be read or deleted for a whole job at once. RegisterManufacturingSchemas returns
 * early once the job table is registered, so a second call adds nothing.
 */
#include "_ManufacturingSchemas.h"

#include "core/schema/DBSchema.h"

namespace Zavora {

namespace {
// One-letter aliases for the field types, to keep the table declarations short.
constexpr auto I = TFieldType::ftInteger;
constexpr auto B = TFieldType::ftBoolean;
constexpr auto R = TFieldType::ftReference;
constexpr auto F = TFieldType::ftFloat;
constexpr auto C = TFieldType::ftCurrency;
constexpr auto D = TFieldType::ftDateTime;
constexpr auto S = TFieldType::ftString;
constexpr auto M = TFieldType::ftMemo;

// References default to none (−1), as the module writes them.
void Ref(TDBSchema& ASchema, const char* AName, const char* ATarget, const char* ADisplay) {
  // Every reference added here defaults to -1, so a new row points at nothing until the module
  // sets it.
  ASchema.AddField(AName, R).Reference(ATarget, ADisplay).Default(-1);
}

// Last-changed and creator references to addresses, shared by jobs, job steps and work times.
void Editors(TDBSchema& T) {
  Ref(T, "lastchangedid", "adrpro_addresses_det", "name");
  Ref(T, "creaid", "adrpro_addresses_det", "name");
}

// A supplier order state, an integer holding a TArticleSupplierOrderState value, with three dates;
// jobs, job steps and job material all carry it.
void SupplierState(TDBSchema& T) {
  T.AddField("supplierorderstateid", I);
  for (const char* N : {"supplierordered", "supplierconfirmedshipdate", "suppliershipdate"}) T.AddField(N, D);
}

void Jobs(TDBFieldSchema& AReg) {
  auto& T = AReg.AddSchema("manufacturing_productionjob");
  T.SetCaption("Fertigungsaufträge");
  T.AddField("jobnumber", S).Caption("Auftragsnummer");
  // A numeric copy of the job number, which is the default order below.
  T.AddField("jobnumberint", I);
  T.AddField("articleuid", S);
  T.AddField("articlesourceident", S);
  T.AddField("articleno", S).Caption("Artikelnummer");
  T.AddField("articlename", S).Caption("Artikel");
  T.AddField("sourceident", S);
  T.AddField("itemident", S);
  Ref(T, "productionplanid", "manufacturing_productionplans", "descr");
  Ref(T, "productionjobstateid", "manufacturing_productionjobstates", "descr");
  Ref(T, "productionstationid", "manufacturing_productionstations", "descr");
  Ref(T, "currentjobstepid", "manufacturing_productionjobsteps", "stepno");
  // The requested amount is what the job was asked for; step quantities, material amounts and
  // resource times are scaled by it when the steps are built.
  T.AddField("requestedproductionamount", F).Caption("Angeforderte Menge");
  T.AddField("productionamount", F).Caption("Menge");
  for (const char* N : {"jobstartdate", "jobfinishdate", "jobcanceldate", "expectedjobfinishdate"}) T.AddField(N, D);
  T.AddField("isautostart", B);
  T.AddField("isautocreate", B);
  Ref(T, "stockplaceid", "article_stockplaces", "descr");
  Ref(T, "currencyid", "currency_currencies", "code");
  Ref(T, "taxrateid", "fibu_vatrates", "descr");
  SupplierState(T);
  T.AddField("totalcycletime", F);
  T.AddField("totalcyclerealplanedtime", F);
  // The failure of the job's last job function, wherever it ran; empty after one that succeeded.
  T.AddField("jobfunctionerror", TFieldType::ftMemo).Caption("Fehler der letzten Auftragsfunktion");
  for (const char* N : {"totalproductionpriceexcl", "totalproductionpriceincl", "productionpriceexcl", "productionpriceincl"}) T.AddField(N, C);
  Editors(T);
  T.SetDisplayFields({"jobnumber", "articlename"});
  T.SetDefaultOrder("jobnumberint");
  // Jobs are found by identifier (job functions), by requesting item, and as shared stock jobs.
  T.AddIndex({"globalrecuid"});
  // Matches the lookup of the job that belongs to one requesting item.
  T.AddIndex({"itemident", "sourceident"});
  // Matches the lookup of a stock job shared by article and plan.
  T.AddIndex({"articleuid", "articlesourceident", "productionplanid"});
  T.AddIndex({"jobnumber"});
}

void JobDetails(TDBFieldSchema& AReg) {
  auto& St = AReg.AddSchema("manufacturing_productionjobsteps");
  St.SetCaption("Arbeitsschritte");
  Ref(St, "productionjobid", "manufacturing_productionjob", "jobnumber");
  Ref(St, "productionplanstepid", "manufacturing_productionplansteps", "title");
  St.AddField("stepno", I).Caption("Schritt");
  Ref(St, "productionstationid", "manufacturing_productionstations", "descr");
  Ref(St, "stepstartedemployeeid", "adrpro_addresses_det", "name");
  // The base quantity is the plan step's quantity; the requested and actual quantities are that
  // times the job's requested amount.
  for (const char* N : {"baseproductionquantity", "requestedproductionquantity", "productionquantity"}) St.AddField(N, F);
  // On job steps, minlaytime and maxlaytime are dates, worked out when the step is finished from
  // the plan step's lay times in minutes.
  for (const char* N : {"stepstartdate", "stepfinishdate", "laytimestart", "minlaytime", "maxlaytime"}) St.AddField(N, D);
  SupplierState(St);
  Editors(St);
  St.SetDisplayFields({"stepno"});
  St.SetDefaultOrder("stepno");
  // Steps are read per job in step order, which is the order in which they are started.
  St.AddIndex({"productionjobid", "stepno"});
  St.AddIndex({"globalrecuid"});

  auto& Ma = AReg.AddSchema("manufacturing_productionjobmaterial");
  Ma.SetCaption("Rüstliste");
  Ref(Ma, "productionjobid", "manufacturing_productionjob", "jobnumber");
  Ref(Ma, "productionjobstepid", "manufacturing_productionjobsteps", "stepno");
  Ref(Ma, "articleid", "article_article", "title");
  Ma.AddField("articleuid", S);
  Ma.AddField("articlesourceident", S);
  Ma.AddField("amount", F).Caption("Menge");
  Ma.AddField("stockhandlingtypeid", I).Caption("Lagerbuchung");
  Ref(Ma, "stockplaceid", "article_stockplaces", "descr");
  Ma.AddField("stockstateid", I).Caption("Lagerstatus");
  Ma.AddField("pricebuy", C);
  Ma.AddField("pricebuyincl", C);
  Ref(Ma, "taxrateid", "fibu_vatrates", "descr");
  SupplierState(Ma);
  // Material is read by step list and deleted by job, so both columns are indexed.
  Ma.AddIndex({"productionjobstepid"});
  Ma.AddIndex({"productionjobid"});
  Ma.AddIndex({"globalrecuid"});

  auto& Re = AReg.AddSchema("manufacturing_productionjobresources");
  Ref(Re, "productionjobid", "manufacturing_productionjob", "jobnumber");
  Ref(Re, "productionjobstepid", "manufacturing_productionjobsteps", "stepno");
  Ref(Re, "manufacturingresourceid", "manufacturing_resources", "descr");
  Re.AddField("workingtime", F);
  // Resources are indexed by step and by job, like the material.
  Re.AddIndex({"productionjobstepid"});
  Re.AddIndex({"productionjobid"});

  // Work times are rows of one employee on one step; an unfinished row is one whose finish date is
  // still empty.
  auto& W = AReg.AddSchema("manufacturing_productionjobstepworktime");
  Ref(W, "productionjobid", "manufacturing_productionjob", "jobnumber");
  Ref(W, "productionjobstepid", "manufacturing_productionjobsteps", "stepno");
  Ref(W, "employeeid", "adrpro_addresses_det", "name");
  Ref(W, "productionworktimetypeid", "manufacturing_productionworktimetypes", "descr");
  W.AddField("timestart", D);
  W.AddField("timefinish", D);
  W.AddField("duration", F); // minutes
  Editors(W);
  W.AddIndex({"productionjobstepid"});
  W.AddIndex({"productionjobid"});
  // The running work time of an employee is looked up at every start and stop.
  W.AddIndex({"employeeid", "timefinish"});
}

void Plans(TDBFieldSchema& AReg) {
  auto& P = AReg.AddSchema("manufacturing_productionplans");
  P.SetCaption("Produktionspläne");
  P.AddField("planno", S).Caption("Plannummer");
  P.AddField("descr", S).Caption("Bezeichnung");
  P.AddField("plannotes", M);
  Ref(P, "initialstateid", "manufacturing_productionjobstates", "descr");
  Ref(P, "finishstateid", "manufacturing_productionjobstates", "descr");
  Ref(P, "initialproductionstationid", "manufacturing_productionstations", "descr");
  P.AddField("isautostart", B);
  P.AddField("isautocreate", B);
  Ref(P, "buypricetypeid", "article_buypricetypes", "descr");
  P.SetDisplayFields({"descr"});
  P.SetDefaultOrder("planno");

  auto& St = AReg.AddSchema("manufacturing_productionplansteps");
  Ref(St, "productionplanid", "manufacturing_productionplans", "descr");
  St.AddField("stepno", I);
  St.AddField("title", S);
  St.AddField("stepnotes", M);
  St.AddField("workinstructions", M);
  Ref(St, "productionstationid", "manufacturing_productionstations", "descr");
  St.AddField("productionjobstateid", R).Reference("manufacturing_productionjobstates", "descr");
  St.AddField("productionfinishjobstateid", R).Reference("manufacturing_productionjobstates", "descr");
  // A plan step produces 1 by default; a job for 5 then gets a step quantity of 5.
  St.AddField("productionquantity", F).Default(1.0);
  // Plan step lay times are plain numbers, minutes, and not dates.
  St.AddField("avglaytime", F);
  St.AddField("canlayparallel", B);
  St.AddField("minlaytime", F);
  St.AddField("maxlaytime", F);
  St.SetDisplayFields({"title"});
  St.SetDefaultOrder("stepno");
  St.AddIndex({"productionplanid", "stepno"});

  // Material per plan step; its buy price type may be left unset, so that the plan's type or the
  // default one is used.
  auto& Ma = AReg.AddSchema("manufacturing_productionplanstepmaterial");
  Ref(Ma, "productionplanstepid", "manufacturing_productionplansteps", "title");
  Ref(Ma, "articleid", "article_article", "title");
  Ma.AddField("amount", F);
  Ma.AddField("stockhandlingtypeid", I);
  Ref(Ma, "stockplaceid", "article_stockplaces", "descr");
  Ref(Ma, "buypricetypeid", "article_buypricetypes", "descr");
  Ma.AddIndex({"productionplanstepid"});

  auto& Re = AReg.AddSchema("manufacturing_productionplanstepresources");
  Ref(Re, "productionplanstepid", "manufacturing_productionplansteps", "title");
  Ref(Re, "manufacturingresourceid", "manufacturing_resources", "descr");
  Re.AddField("workingtime", F);
  Re.AddIndex({"productionplanstepid"});

  auto& W = AReg.AddSchema("manufacturing_productionplanstepworktypes");
  Ref(W, "productionplanstepid", "manufacturing_productionplansteps", "title");
  Ref(W, "productionworktimetypeid", "manufacturing_productionworktimetypes", "descr");
  W.AddField("planedworktime", F);
  W.AddField("timeperpice", B);
  W.AddIndex({"productionplanstepid"});
}

// A lookup table with only a description, shown and ordered by it.
void Simple(TDBFieldSchema& AReg, const char* AName, const char* ACaption) {
  auto& T = AReg.AddSchema(AName);
  T.SetCaption(ACaption);
  T.AddField("descr", S).Caption("Bezeichnung");
  T.SetDisplayFields({"descr"});
  T.SetDefaultOrder("descr");
}
} // namespace

void RegisterManufacturingSchemas(TDBFieldSchema& ARegistry) {
  // The job table being present means everything below was already registered.
  if (ARegistry.GetSchemaByName("manufacturing_productionjob")) return;
  // Lookup tables first, then plans, jobs and the job details that refer to them.
  Simple(ARegistry, "manufacturing_productionjobstates", "Auftragsstatus");
  Simple(ARegistry, "manufacturing_productionstations", "Arbeitsstationen");
  Simple(ARegistry, "manufacturing_productionworktimetypes", "Arbeitsarten");
  Simple(ARegistry, "manufacturing_resources", "Ressourcen");
  // Which employees belong to which station, read per station.
  auto& SE = ARegistry.AddSchema("manufacturing_productionstationemployees");
  Ref(SE, "productionstationid", "manufacturing_productionstations", "descr");
  Ref(SE, "employeeid", "adrpro_addresses_det", "name");
  SE.AddIndex({"productionstationid"});
  Plans(ARegistry);
  Jobs(ARegistry);
  JobDetails(ARegistry);
  // Work time types get an identifier index; job functions name a work time type by its
  // identifier.
  ARegistry.SchemaByName("manufacturing_productionworktimetypes").AddIndex({"globalrecuid"});
}

} // namespace Zavora
