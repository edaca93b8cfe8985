/*
 * Carries the shared life cycle of a calculation module. It wires the delete cascade and the type
 * script cache at construction, loads types once their tables exist, and runs each calculation
 * inside a storage bracket guarded against unloading and nesting. A thread-local stack records
 * which modules are calculating on the thread.
 */
#include "calculation/_CalcDataModule.h"

#include "common/_ZAVDBUtils.h"
#include "core/db/Database.h"
#include "core/schema/HostSchemas.h"
#include "core/script/GlobalScriptModules.h"
#include "core/settings/Settings.h"
#include "core/tools/ExceptionUtils.h"
#include "demo/DemoData.h"
#include "reporting/ReportingPlugin.h"

#include <algorithm>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// The modules calculating on this thread: a script must not start another calculation of
// its module beneath its own, which would run the thread's engine again inside the call.
thread_local std::vector<const TCalcDataModule*> GCalculating;

struct TCalculating {
  // Pushes on construction and pops on destruction, so the stack stays balanced when the body
  // throws.
  explicit TCalculating(const TCalcDataModule& AModule) { GCalculating.push_back(&AModule); }
  ~TCalculating() { GCalculating.pop_back(); }
  TCalculating(const TCalculating&) = delete;
  TCalculating& operator=(const TCalculating&) = delete;
};

// For the first source whose schema the deletion touches, phase 0 asks to be called again after
// the delete; the later call removes the module's rows whose tie field points at the deleted rows.
TQXSQLDeleteNotifyListener::TExecuteEvent DeleteCascade(const TCalcModuleConfig& AConfig) {
  // Copies: the listener may outlive the module's other members while it goes.
  return [Sources = AConfig.Sources, Rows = AConfig.RowSchema](TQXSQLDeleteNotifyListener*, TSQLDeleteNotifyEvent& AEvent) {
    if (!Sources) return;
    for (const auto& Source : Sources()) {
      if (!AEvent.IsSchema(Source.Schema)) continue;
      if (AEvent.GetPhase() == 0) {
        AEvent.CallAgainAfterDelete();
        return;
      }
      // The rows of a source that is gone go with it.
      if (AEvent.HasDeletedRows()) AEvent.DeleteReferencingRows(Rows, Source.TieField);
      return;
    }
  };
}
} // namespace

TCalcDataModule::TCalcDataModule(IClientPlugin& APlugin, std::initializer_list<TZAVLangEntry> ATexts, TCalcModuleConfig AConfig,
                                 TCalcTypeScriptCache::THooks AHooks)
    : TPluginBaseDataModule(APlugin), siLang(ATexts), QXPluginFormManager(*this), QXSQLDeleteNotifyListener(DeleteCascade(AConfig)),
      FConfig(std::move(AConfig)), FLoadConstants(AHooks.LoadConstants), FRaise(AHooks.Raise) {
  SetSelfIsExtFunc(true);
  // The host areas whose rows are sources came with this library.
  RegisterHostSchemas(GetDBFieldSchema());
  // The cache gets its text and timestamp hooks here, before it takes them. The text lambda
  // captures this, so the cache must not outlive the module; the destructor resets it first.
  AHooks.NotFoundText = [this](const std::string& AUID) { return siLang.Format(FConfig.NotFoundTextKey, {AUID}); };
  AHooks.LastChangeTimestamp = [](TQXCustomRecordSet& ATable) { return GetLastChangeTimestamp(ATable); };
  FScriptList = std::make_unique<TCalcTypeScriptCache>(FConfig.Tables, std::move(AHooks));
}

TCalcDataModule::~TCalcDataModule() {
  if (!FDemo.empty()) TDemoDataRegistry::Unregister(FDemo);
  FScriptList.reset();
}

void TCalcDataModule::SetTypeRecordSets(TQXRecordSet& ACalcTypes, std::vector<TQXRecordSet*> AConstants) {
  // The record sets pair with the config's constant schemas by position, so the counts must agree.
  if (AConstants.size() != FConfig.Tables.ConstantSchemas.size()) throw EPluginError("the constant tables of " + GetClassName() + " do not match its record sets");
  ACalcTypes.SetSchemaName(FConfig.Tables.CalcTypesSchema);
  for (size_t I = 0; I < AConstants.size(); ++I) AConstants[I]->SetSchemaName(FConfig.Tables.ConstantSchemas[I]);
  // The type table joins the list at the front only so the loop below gives it the same options;
  // the assign afterwards skips that first entry, leaving FConstantTables with the constant tables
  // alone.
  AConstants.insert(AConstants.begin(), &ACalcTypes);
  for (auto* RS : AConstants) {
    RS->SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll) | RecordSetOption(TQXRecordSetOption::rsoDisableScripting));
    RS->SetLoadAfterShow(false);
  }
  FConstantTables.assign(AConstants.begin() + 1, AConstants.end());
}

void TCalcDataModule::RegisterDemo(const std::string& AName, int AOrder, std::function<void(TDemoContext&)> ACreate, std::function<std::string()> ACaption) {
  TDemoDataRegistry::Register(AName, AOrder, std::move(ACreate), std::move(ACaption));
  FDemo = AName;
}

void TCalcDataModule::Raise(const std::string& AText) const {
  if (FRaise) FRaise(AText);
  // When FRaise returns instead of throwing, the generic EZAVException is thrown, so the function
  // never returns.
  throw EZAVException(AText);
}

bool TCalcDataModule::TablesExist() {
  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) return false;
  auto& Conn = Db->GetConnection();
  // Both the constant tables and the type table must exist; without a default database none do.
  return std::all_of(FConfig.Tables.ConstantSchemas.begin(), FConfig.Tables.ConstantSchemas.end(), [&](const std::string& S) { return Conn.TableExists(S); }) &&
         Conn.TableExists(FConfig.Tables.CalcTypesSchema);
}

void TCalcDataModule::Init() {
  TPluginBaseDataModule::Init();
  // A database that is not created yet has no types; AfterStartup loads them then.
  if (TablesExist()) ReloadCalcTypes();
}

void TCalcDataModule::AfterStartup() {
  TPluginBaseDataModule::AfterStartup();
  if (TablesExist()) ReloadCalcTypes();
}

void TCalcDataModule::BeforeUnInit() {
  TPluginBaseDataModule::BeforeUnInit();
  FScriptList->Clear();
}

// ---- types and settings ----

void TCalcDataModule::ReloadCalcTypes() {
  std::vector<TQXCustomRecordSet*> Tables;
  for (auto* RS : FConstantTables) {
    // A table opened before is only checked for a refresh, not reopened.
    if (!RS->GetActive())
      RS->Open();
    else
      RS->CheckForRefresh();
    Tables.push_back(RS);
  }
  if (FLoadConstants) FLoadConstants(Tables);
  FScriptList->Invalidate();
}

std::vector<std::string> TCalcDataModule::GetCalcTypeLines() { return FScriptList->GetCalcTypeLines(); }

std::string TCalcDataModule::GetDefaultCalcTypeUID() { return GetGlobalSettings().ReadString(FConfig.SettingsSection, FConfig.DefaultKey); }

void TCalcDataModule::SetDefaultCalcTypeUID(const std::string& AUID) {
  GetGlobalSettings().WriteString(FConfig.SettingsSection, FConfig.DefaultKey, AUID);
  GetGlobalSettings().Save();
}

// ---- calculation ----

bool TCalcDataModule::IsCalculating() const { return std::find(GCalculating.begin(), GCalculating.end(), this) != GCalculating.end(); }

// The checks run in a fixed order: the module's hold, then completeness, then nesting. Each Raise
// throws into the catch below, which shows the error and answers false.
bool TCalcDataModule::CalculateInBracket(bool AComplete, const TBracket& ABracket, const std::function<void()>& ABody) {
  bool Begun = false;
  try {
    // Use holds the module for the whole call, so unloading waits until the calculation ends; an
    // empty hold means it is unloading.
    auto Use = UseSelf();
    if (!Use.Get()) Raise(siLang.GetText(FConfig.UnloadingTextKey));
    if (!AComplete) Raise(FConfig.Calculation + " needs a source and a storage");
    if (IsCalculating()) Raise(siLang.GetText(FConfig.NestedTextKey));
    TCalculating Calculating(*this);
    ABracket.Begin();
    Begun = true;
    ABody();
    // Begun is cleared before End, so a failure inside End itself is shown but not followed by
    // Abort.
    Begun = false;
    ABracket.End();
    return true;
  } catch (...) {
    // The bracket is balanced without writing; the scope's rows stay as they were.
    if (Begun && ABracket.Abort) ABracket.Abort();
    TZAVExceptionUtils::ShowCurrent();
    return false;
  }
}

bool TCalcDataModule::RunCalcTypeScript(TCalcTypeScript& AScript, const TScriptValue& ASource, const TScriptValue& ACollection) {
  bool Ran = false;
  if (AScript.FCompiled) {
    AScript.FScript->CallFunction(FConfig.ScriptFunction, {ASource, ACollection});
    Ran = true;
  }
  auto& Modules = TGlobalScriptModules::Instance();
  // After the type's own script: the global function sees the filled collection.
  if (Modules.HasFunction(FConfig.GlobalModule, FConfig.ScriptFunction)) {
    // The global function also receives the type's constant name, and it runs even when the type's
    // own script did not compile.
    Modules.CallFunction(FConfig.GlobalModule, FConfig.ScriptFunction, {ASource, ACollection, TScriptValue(AScript.FScriptConstName)});
    Ran = true;
  }
  return Ran;
}

} // namespace Zavora
