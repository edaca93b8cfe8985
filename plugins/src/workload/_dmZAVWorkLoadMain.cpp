#include "workload/_dmZAVWorkLoadMain.h"

#include "_WorkLoadDemo.h"
#include "_WorkLoadRTTI.h"
#include "_WorkLoadSchemas.h"
#include "common/_PluginModuleRegistration.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/db/Database.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"
#include "reporting/ReportingPlugin.h"

#include <optional>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_ModuleTitle", {"Auslastungsplanung", "Workload planning", "Planification de la charge", "Pianificazione del carico"}},
    {"IDS_WLTUIDNF",
     {"Auslastungstyp mit UID '%s' nicht gefunden!", "Workload type with UID '%s' not found!", "Type de charge avec l'UID '%s' introuvable !",
      "Tipo di carico con UID '%s' non trovato!"}},
    {"IDS_WLUNLOADED",
     {"Die Auslastungsplanung wird beendet.", "Workload planning is shutting down.", "La planification de la charge s'arrête.",
      "La pianificazione del carico si sta chiudendo."}},
    {"IDS_WLNESTED",
     {"Eine Auslastungsberechnung kann keine weitere Berechnung starten.", "A workload calculation cannot start another calculation.",
      "Un calcul de charge ne peut pas en lancer un autre.", "Un calcolo del carico non può avviarne un altro."}},
};
const TZAVLangTableRegistration GTextsListed("workload/dmZAVWorkLoadMain", Texts);

constexpr const char* CalcTypesSchema = "workload_workloadcalctype";
constexpr const char* TypesSchema = "workload_workloadtype";
constexpr const char* ValidField = "workloadcalcvalid";

// Marks the sources AIDs (at most WorkLoadSourcesPerTransaction) calculated and answers
// how many rows it changed. The statement always has as many places as a batch has
// sources, so that its text stays the same; the places left over repeat the first id.
std::int64_t SetMark(DB::IConnection& AConnection, const TWorkLoadSourceKind& AKind, const std::vector<DBID>& AIDs) {
  if (AIDs.empty()) return 0;
  std::string Places;
  for (int I = 0; I < WorkLoadSourcesPerTransaction; ++I) Places += I ? ", ?" : "?";
  auto S = AConnection.PrepareCached("UPDATE " + AKind.Schema + " SET " + ValidField + " = 1 WHERE id IN (" + Places + ")");
  for (int I = 0; I < WorkLoadSourcesPerTransaction; ++I) S->BindInt(I, AIDs[static_cast<size_t>(I) < AIDs.size() ? static_cast<size_t>(I) : 0]);
  const std::int64_t Changed = S->Execute();
  S->Reset();
  return Changed;
}

const TWorkLoadSourceKind* KindOfSchema(const std::string& ASchema) {
  for (const auto& K : WorkLoadSourceKinds())
    if (SameText(K.Schema, ASchema)) return &K;
  return nullptr;
}

TCalcModuleConfig Config() {
  TCalcModuleConfig C;
  C.Tables = {CalcTypesSchema, "calcscriptdata", {TypesSchema}};
  C.SettingsSection = WorkLoadSection;
  C.DefaultKey = DefaultWorkLoadCalcTypeKey;
  C.ScriptFunction = "CalculateWorkLoad";
  C.GlobalModule = WorkLoadCalculationModule;
  C.Calculation = "a workload calculation";
  C.NotFoundTextKey = "IDS_WLTUIDNF";
  C.UnloadingTextKey = "IDS_WLUNLOADED";
  C.NestedTextKey = "IDS_WLNESTED";
  C.RowSchema = "workload_workload";
  C.Sources = [] {
    std::vector<TCalcSourceTie> Ties;
    for (const auto& K : WorkLoadSourceKinds()) Ties.push_back({K.Schema, K.StorageField});
    return Ties;
  };
  return C;
}

TCalcTypeScriptCache::THooks Hooks() {
  TCalcTypeScriptCache::THooks H;
  H.CreateScript = [](const std::string& AName) { return std::make_unique<TWorkLoadScript>(AName); };
  H.LoadConstants = [](const std::vector<TQXCustomRecordSet*>& ATables) { TWorkLoadRTTIFunctions::LoadWorkLoadTypes(*ATables.at(0)); };
  H.Raise = [](const std::string& AText) { throw EWorkLoadException(AText); };
  return H;
}
} // namespace

TdmZAVWorkLoadMain::TdmZAVWorkLoadMain(IClientPlugin& APlugin)
    : TCalcDataModule(APlugin, Texts, Config(), Hooks()), ZAVServerBackgroundJobClient(*this),
      QXSQLEditNotifyListener([this](TQXSQLEditNotifyListener* S, TSQLEditNotifyEvent& E) { QXSQLEditNotifyListenerExecuteEvent(S, E); }) {
  PublishInstance(*this);
  RegisterWorkLoadSchemas(GetDBFieldSchema());
  QXPluginFormManager.SetModuleTitle("Auslastungsplanung");
  QXPluginFormManager.AddForm({"TfrmZAVWorkLoadMain", "Planung", "Auslastungsliste", 237, true, false});
  QXPluginFormManager.AddForm({"TfrmZAVWorkLoadSettings", "Konfiguration", "Auslastungsplanung", 237, false, true});
  SetTypeRecordSets(qxrsWorkLoadCalcTypes, {&qxrsWorkLoadTypes});

  ReportingPlugin = std::make_unique<TReportTemplateSource>("{0E82139E-76BF-420D-BF9F-5C2EFB0B7DFC}", "Requested reporting engine '%s' not found!");
  ReportingPlugin->AddTemplate(8100, "Auslastungsliste", "0");
  ReportingPlugin->AddTemplate(8100, "Auslastungsliste", "1", true);

  auto& Job = ZAVServerBackgroundJobClient.AddItem("Auslastungsplanung geänderte Quellen berechnen", WorkLoadUpdateJobGUID);
  Job.SetJobClass<TWorkLoadUpdateBackgroundJob>("TWorkLoadUpdateBackgroundJob");

  // After the host's demo companies and projects and the production jobs.
  RegisterDemo("workload", 310, CreateWorkLoadDemoData, WorkLoadDemoCaption);
}

TdmZAVWorkLoadMain::~TdmZAVWorkLoadMain() = default;

TdmZAVWorkLoadMain* dmZAVWorkLoadMain() { return static_cast<TdmZAVWorkLoadMain*>(DataModuleSlot<TdmZAVWorkLoadMain>().Get()); }

// ---- types and scripts ----

// Read on the caller's thread: other areas call this from theirs.
std::vector<std::string> TdmZAVWorkLoadMain::GetCalcTypes() { return GetCalcTypeLines(); }

TWorkLoadScript& TdmZAVWorkLoadMain::GetScriptByWorkLoadTypeUID(const std::string& AWorkLoadTypeUID, bool ACheckForErrors) {
  return static_cast<TWorkLoadScript&>(GetScriptCache().GetScriptByUID(AWorkLoadTypeUID, ACheckForErrors));
}

TWorkLoadScript& TdmZAVWorkLoadMain::GetScriptByWorkLoadTypeUID(int ARecNo, TQXCustomRecordSet& ARecordSet, bool ACheckForErrors) {
  return static_cast<TWorkLoadScript&>(GetScriptCache().GetScriptByRow(ARecordSet, ARecNo, ACheckForErrors));
}

// ---- calculation ----

std::shared_ptr<IWorkLoadStorage> TdmZAVWorkLoadMain::CreateStorage(const TNamedVariantList& AFilters) {
  auto Storage = std::make_shared<TWorkLoadStorage>();
  Storage->Open(AFilters);
  return Storage;
}

void TdmZAVWorkLoadMain::Calculate(const std::shared_ptr<IWorkLoadSourceItem>& ASourceItem, const std::shared_ptr<IWorkLoadStorage>& AStorage) {
  CalculateSource(ASourceItem, AStorage);
}

bool TdmZAVWorkLoadMain::CalculateSource(const std::shared_ptr<IWorkLoadSourceItem>& ASourceItem, const std::shared_ptr<IWorkLoadStorage>& AStorage) {
  return CalculateInto<IInternalWorkLoadStorage>(ASourceItem, AStorage, [&](TWorkLoadStorage& AOwn) {
    for (int I = 0; I < ASourceItem->WorkLoadCalcTypeCount(); ++I) CalculateCalcType(ASourceItem->WorkLoadCalcTypeUID(I), ASourceItem, AOwn);
  });
}

void TdmZAVWorkLoadMain::CalculateCalcType(const std::string& AUID, const std::shared_ptr<IWorkLoadSourceItem>& ASourceItem, TWorkLoadStorage& AStorage) {
  auto& Script = GetScriptByWorkLoadTypeUID(AUID, true);
  TWorkLoadCollection Collection;
  if (RunCalcTypeScript(Script, TScriptValue(ASourceItem), TScriptValue(&Collection))) StoreCollection(Script.GetWorkLoadCalcTypeDBID(), *ASourceItem, Collection, AStorage);
}

void TdmZAVWorkLoadMain::StoreCollection(DBID AWorkLoadCalcTypeDBID, IWorkLoadSourceItem& ASourceItem, const TWorkLoadCollection& ACollection,
                                         TWorkLoadStorage& AStorage) {
  // Rows found again are confirmed; new and changed rows are stored with the rest of
  // the pass when its outermost bracket ends (a batch of sources saves once).
  for (int I = 0; I < ACollection.Count(); ++I) {
    const auto& Item = ACollection.Items(I);
    int Row = AStorage.FindRecordByWorkLoadItem(Item, ASourceItem);
    if (Row < 0) {
      AStorage.AddRecordByWorkLoadItem(Item, AWorkLoadCalcTypeDBID, ASourceItem);
      continue;
    }
    AStorage.UpdateRecordByWorkLoadItem(Row, Item, AWorkLoadCalcTypeDBID, ASourceItem);
    AStorage.RecordSaved(AStorage.GetRecordSet().GetDBIDByRecNo(Row));
  }
}

// ---- sources ----

bool TdmZAVWorkLoadMain::CalculateSourceByID(const TWorkLoadSourceKind& AKind, DBID AID) {
  if (AID < 1) return true;
  return CalculateSourceBatch(AKind, {AID}) == -1;
}

int TdmZAVWorkLoadMain::CalculateSourceBatch(const TWorkLoadSourceKind& AKind, const std::vector<DBID>& AIDs) {
  auto Use = UseSelf();
  int Current = -1; // the position of the source being calculated
  try {
    if (!Use.Get()) throw EWorkLoadException(siLang.GetText("IDS_WLUNLOADED"));
    if (AIDs.empty()) return -1;
    if (AIDs.size() > static_cast<size_t>(WorkLoadSourcesPerTransaction)) throw EWorkLoadException("too many sources for one batch");
    TSortedIntegerList IDs;
    for (DBID ID : AIDs) IDs.Add(ID);
    // One transaction holding the source rows: two programs recalculating the same source
    // take turns, a change made meanwhile waits and marks it again, and a failed pass
    // leaves the sources' rows as they were.
    auto& Conn = DB::HostConnection();
    DB::TTransaction Transaction(Conn);
    // The mark is set as the rows are taken: only a committed pass keeps it, and a change
    // waiting for the rows clears it again after the commit.
    if (SetMark(Conn, AKind, AIDs) == 0) return -1; // deleted meanwhile: their rows went with them

    TQXRecordSet Sources(AKind.Schema);
    Sources.SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll));
    // Scripts read ids of references, never their display texts.
    if (const auto* Schema = Sources.GetSchema())
      for (int I = 0; I < Schema->GetFieldCount(); ++I)
        if (Schema->GetField(I).IsReference()) Sources.GetSelectFieldOptions(Schema->GetField(I).GetName()).NoLookupValues = true;
    // A range keeps the statement's text the same from batch to batch; rows of other sources in it are passed over.
    Sources.GetFilters().AddFilter("id", TVariant(IDs[0]), TFilterType::ftGreaterEqual);
    Sources.GetFilters().AddFilter("id", TVariant(IDs[IDs.Count() - 1]), TFilterType::ftLessEqual);
    Sources.Open();

    auto Storage = std::make_shared<TWorkLoadStorage>();
    Storage->OpenSources(AKind.StorageField, IDs);
    // Types another program changed are seen by the next batch.
    TCalcTypeScriptCache::TCheckOnce CheckOnce(GetScriptCache());
    std::optional<std::string> Default;
    // The batch is one bracket of the storage: its end deletes the rows no source confirmed.
    Storage->BeginCalculation();
    for (size_t I = 0; I < AIDs.size(); ++I) {
      const int Row = Sources.GetRecNoByDBID(AIDs[I]);
      if (Row < 0) continue; // deleted meanwhile
      Current = static_cast<int>(I);
      auto UIDs = SplitCalcTypeUIDs(Sources.ValueByName(Row, "workloadcalctypeuid").GetAsString());
      if (UIDs.empty()) {
        if (!Default) Default = GetDefaultWorkLoadCalcTypeUID();
        if (!Default->empty()) UIDs.push_back(*Default);
      }
      auto Item = std::make_shared<TRecordSetWorkLoadSourceItem>(&Sources, Row, AKind.StorageField, std::move(UIDs));
      Item->LoadDetails(AKind.Details);
      if (!CalculateSource(Item, Storage)) {
        Storage->AbortCalculation();
        return Current;
      }
    }
    Current = -1;
    Storage->EndCalculation();
    Transaction.Commit();
    return -1;
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
    return Current >= 0 ? Current : -2;
  }
}

TWorkLoadRunResult TdmZAVWorkLoadMain::CalculateSourceList(const TWorkLoadSourceKind& AKind, bool APendingOnly, const std::function<void()>& AStep) {
  // Ids only; the sources are read again batch by batch, in their transactions.
  TQXRecordSet IDs(AKind.Schema);
  IDs.SetFieldNames({ValidField});
  if (APendingOnly) IDs.GetFilters().AddFilter(ValidField, TVariant(static_cast<std::int64_t>(0)));
  IDs.SetOrder("id");
  IDs.SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll));
  IDs.Open();
  std::vector<DBID> All;
  for (int Row = 0; Row < IDs.GetRecordCount(); ++Row) All.push_back(IDs.GetDBIDByRecNo(Row));
  IDs.Close();

  TWorkLoadRunResult Result;
  Result.Sources = static_cast<int>(All.size());
  auto Step = [&](size_t ACount) {
    if (AStep)
      for (size_t I = 0; I < ACount; ++I) AStep();
  };
  // A source that failed is counted once and not run again; the sources of its batch
  // before it are calculated again without it, those after it in the next batch.
  std::vector<char> KnownFailed(All.size(), 0);
  size_t From = 0, OneByOneUntil = 0;
  while (From < All.size()) {
    if (KnownFailed[From]) {
      ++Result.Failed;
      Step(1);
      ++From;
      continue;
    }
    size_t To = From < OneByOneUntil ? From + 1 : std::min(From + WorkLoadSourcesPerTransaction, All.size());
    // A batch reads the range of ids from its first to its last source: sparse ids make it shorter.
    constexpr DBID MaxSpan = 4 * WorkLoadSourcesPerTransaction;
    for (size_t I = From + 1; I < To; ++I)
      if (KnownFailed[I] || All[I] - All[From] >= MaxSpan) {
        To = I;
        break;
      }
    const int Failed = CalculateSourceBatch(AKind, std::vector<DBID>(All.begin() + static_cast<std::ptrdiff_t>(From), All.begin() + static_cast<std::ptrdiff_t>(To)));
    if (Failed == -1) {
      Step(To - From);
      From = To;
    } else if (Failed >= 0) {
      KnownFailed[From + static_cast<size_t>(Failed)] = 1;
    } else if (To - From > 1) {
      // The batch failed as a whole (not one of its sources): its sources one by one.
      OneByOneUntil = To;
    } else {
      ++Result.Failed;
      Step(1);
      From = To;
    }
  }
  return Result;
}

TWorkLoadRunResult TdmZAVWorkLoadMain::CalculateSources(const TWorkLoadSourceKind* AKind, const std::function<void(int, int)>& AProgress) {
  std::vector<const TWorkLoadSourceKind*> Kinds;
  if (AKind)
    Kinds.push_back(AKind);
  else
    for (const auto& K : WorkLoadSourceKinds()) Kinds.push_back(&K);
  int Count = 0;
  for (const auto* K : Kinds) {
    auto C = DB::HostConnection().PrepareCached("SELECT COUNT(*) FROM " + K->Schema);
    C->Step();
    Count += static_cast<int>(C->GetInt(0));
    C->Reset();
  }
  TWorkLoadRunResult Total;
  int Position = 0;
  for (const auto* K : Kinds) {
    auto R = CalculateSourceList(*K, false, [&] {
      if (AProgress) AProgress(++Position, Count);
    });
    Total.Sources += R.Sources;
    Total.Failed += R.Failed;
  }
  return Total;
}

TWorkLoadRunResult TdmZAVWorkLoadMain::CalculatePendingSources() {
  TWorkLoadRunResult Total;
  for (const auto& K : WorkLoadSourceKinds()) {
    auto R = CalculateSourceList(K, true, nullptr);
    Total.Sources += R.Sources;
    Total.Failed += R.Failed;
  }
  return Total;
}

void TdmZAVWorkLoadMain::StartUpdateJob() { GetMainInterface().RunServerBackgroundJob(WorkLoadUpdateJobGUID); }

void TdmZAVWorkLoadMain::QXSQLEditNotifyListenerExecuteEvent(TQXSQLEditNotifyListener*, TSQLEditNotifyEvent& AEvent) {
  if (!KindOfSchema(AEvent.GetStatement().GetSchema().GetName())) return;
  auto& St = AEvent.GetStatement();
  if (AEvent.GetPhase() != 0) {
    // Once the change is committed; a rolled back change starts nothing.
    if (AEvent.GetMark() == 1) AEvent.GetConnection().RunAfterCommit([] {
        if (TDataModuleUse<TdmZAVWorkLoadMain> DM; DM) DM->StartUpdateJob();
      });
    return;
  }
  if (St.GetKind() == TSQLStatementKind::skDelete) return;
  // A statement that only sets the mark is the calculation's own.
  bool Other = false;
  for (int I = 0; I < St.GetFieldCount() && !Other; ++I) Other = !SameText(St.GetFieldName(I), ValidField);
  if (!Other) return;
  St.AddFieldValue(ValidField, TVariant(false));
  AEvent.SetMark(1);
}

TWorkLoadUpdateBackgroundJob::TWorkLoadUpdateBackgroundJob() { SetCaption("Update Workload"); }

void TWorkLoadUpdateBackgroundJob::InternalExcute() {
  TCustomPluginComponentBackgroundJob::InternalExcute();
  TDataModuleUse<TdmZAVWorkLoadMain> DM;
  if (!DM) throw EWorkLoadException("the workload module is not loaded");
  const auto Result = DM->CalculatePendingSources();
  if (Result.Failed > 0)
    throw EWorkLoadException("the workload of " + std::to_string(Result.Failed) + " of " + std::to_string(Result.Sources) +
                             " changed sources could not be calculated");
}

ZAV_REGISTER_DATA_MODULE(TdmZAVWorkLoadMain)

} // namespace Zavora
