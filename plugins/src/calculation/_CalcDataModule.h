#pragma once
// The data module both calculation modules (liquidity forecast, workload) are made on:
// calculation types and their per-thread scripts, the default type, one calculation of a
// source inside a bracket of its storage, and the removal of a deleted source's rows.
// A calculation holds its module while it runs (the rule at TPluginBaseDataModule), so
// unloading waits for it and refuses new ones.
#include "core/data/QXRecordSet.h"
#include "core/data/SQLNotify.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/FormManager.h"
#include "core/plugin/PluginDataModule.h"
#include "core/script/CalcTypeScripts.h"
#include "core/script/ScriptValue.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class TDemoContext;
class TReportTemplateSource;

// A table of sources and the column of the module's rows that ties rows to its ids.
struct TCalcSourceTie {
  std::string Schema;
  std::string TieField;
};

// What makes a calculation module, besides its own classes and texts.
struct TCalcModuleConfig {
  TCalcTypeTables Tables;
  std::string SettingsSection; // where the default type's "globalrecuid" is kept
  std::string DefaultKey;
  std::string ScriptFunction;  // what a type's script defines: "CalculateWorkLoad"
  std::string GlobalModule;    // the global script module whose function of that name runs after it
  std::string Calculation;     // one calculation in messages: "a workload calculation"
  // Keys of the module's texts: a key that names no type ("%s": the key), a calculation
  // refused while the module unloads, one refused beneath another on its thread.
  std::string NotFoundTextKey, UnloadingTextKey, NestedTextKey;
  std::string RowSchema; // the rows calculations store
  // The sources whose deletion takes their rows with them; asked on every deletion.
  std::function<std::vector<TCalcSourceTie>()> Sources;
};

class TCalcDataModule : public TPluginBaseDataModule {
public:
  ~TCalcDataModule() override;

  // The types are loaded when the database has their tables (a new one has them after startup).
  void Init() override;
  void AfterStartup() override;
  // Waits for running calculations and refuses new ones (the base), then frees every
  // thread's scripts.
  void BeforeUnInit() override;

  const TCalcModuleConfig& GetCalcConfig() const { return FConfig; }
  TCalcTypeScriptCache& GetScriptCache() { return *FScriptList; }
  // "globalrecuid=descr" per type, read on the caller's thread: other areas call it from theirs.
  std::vector<std::string> GetCalcTypeLines();
  std::string GetDefaultCalcTypeUID();
  void SetDefaultCalcTypeUID(const std::string& AUID);
  // Opens the constant tables (or reads them again), rebuilds the script constants from
  // them, and has every thread load its scripts again.
  virtual void ReloadCalcTypes();
  // Whether the calling thread runs a calculation of this module.
  bool IsCalculating() const;

  TZAVLang siLang;
  TQXPluginFormManager QXPluginFormManager;
  TQXSQLDeleteNotifyListener QXSQLDeleteNotifyListener;
  std::unique_ptr<TReportTemplateSource> ReportingPlugin;

protected:
  // AHooks: the module's script holder (CreateScript), constants (LoadConstants) and
  // exception (Raise); the base adds the rest. The module publishes its instance itself.
  TCalcDataModule(IClientPlugin& APlugin, std::initializer_list<TZAVLangEntry> ATexts, TCalcModuleConfig AConfig, TCalcTypeScriptCache::THooks AHooks);

  // The module's record sets of its type table and of its constant tables (in the order of
  // the config's constant schemas), made to load whole.
  void SetTypeRecordSets(TQXRecordSet& ACalcTypes, std::vector<TQXRecordSet*> AConstants);
  // The module's demo data, taken back when the module goes.
  void RegisterDemo(const std::string& AName, int AOrder, std::function<void(TDemoContext&)> ACreate, std::function<std::string()> ACaption);
  // Throws the module's exception.
  [[noreturn]] void Raise(const std::string& AText) const;

  // One calculation of ASource into AStorage: refused while the module unloads and beneath
  // another calculation of the module on this thread. ABody runs with the module's own
  // storage (TInternal::GetStorage) inside one bracket of AStorage; a storage that is not
  // the module's gets the bracket only. A failure ends the bracket without writing (the
  // scope's rows stay as they were) and is shown. Answers whether it went through.
  template <class TInternal, class TSource, class TStorage, class TBody>
  bool CalculateInto(const std::shared_ptr<TSource>& ASource, const std::shared_ptr<TStorage>& AStorage, TBody&& ABody) {
    auto* Internal = dynamic_cast<TInternal*>(AStorage.get());
    TBracket Bracket{[&] { AStorage->BeginCalculation(); }, [&] { AStorage->EndCalculation(); }, nullptr};
    if (Internal) Bracket.Abort = [Internal] { Internal->GetStorage().AbortCalculation(); };
    return CalculateInBracket(ASource && AStorage, Bracket, [&] {
      if (Internal) ABody(Internal->GetStorage());
    });
  }
  // Runs the type's script (when it compiled) and then the global module's function into
  // the collection; answers whether either ran.
  bool RunCalcTypeScript(TCalcTypeScript& AScript, const TScriptValue& ASource, const TScriptValue& ACollection);

private:
  struct TBracket {
    std::function<void()> Begin, End;
    std::function<void()> Abort; // null: the storage is not the module's own
  };
  bool CalculateInBracket(bool AComplete, const TBracket& ABracket, const std::function<void()>& ABody);
  bool TablesExist();

  TCalcModuleConfig FConfig;
  std::function<void(const std::vector<TQXCustomRecordSet*>&)> FLoadConstants;
  std::function<void(const std::string&)> FRaise;
  std::unique_ptr<TCalcTypeScriptCache> FScriptList;
  std::vector<TQXRecordSet*> FConstantTables;
  std::string FDemo;
};

} // namespace Zavora
