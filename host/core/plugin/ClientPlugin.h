#pragma once
#include "core/plugin/ClassList.h"
#include "core/plugin/PluginInterfaces.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class IMainInterface;
class TPluginBaseDataModule;

// The plug-in object's interface, as InitProc hands it to the host.
class IClientPlugin : public IZAVInterface {
public:
  static constexpr const char* IID = "{3F0A9C27-5B1E-4D8A-A6C4-0E72B9D51F38}";
  bool SupportsIID(const std::string& AIID) const override;

  virtual const std::string& GetModuleIdentifier() const = 0;
  virtual std::uint32_t GetModuleInstance() const = 0;
  virtual const TPluginClassList& GetDataModuleClassList() const = 0;
  // Null for a server plug-in object, which is given no form list.
  virtual const TPluginClassList* GetFormClassList() const = 0;

  virtual void SetMainInterface(IMainInterface* AMain) = 0;
  virtual IMainInterface* GetMainInterface() const = 0;

  // Life cycle, driven by the plug-in loader.
  virtual void CreateDataModules() = 0;
  virtual void InitDataModules() = 0;
  virtual void AfterStartup() = 0;
  virtual void AfterStartupEx(int AStartUpLevel) = 0;
  virtual void SetLanguage(int ALanguage) = 0;
  virtual bool CanShutDown() = 0;
  virtual void BeforeUnInit() = 0;
  // Destroys the data modules in reverse order. Answers false when one of them is
  // still referenced elsewhere: its code must then stay loaded.
  virtual bool DestroyDataModules() = 0;

  virtual int GetDataModuleCount() const = 0;
  virtual TPluginBaseDataModule& GetDataModule(int AIndex) const = 0;

  // The plug-in's interface of that identifier, or null.
  virtual std::shared_ptr<IZAVInterface> GetInterface(const std::string& AIID) = 0;
};

// The plug-in object of a server library (and the base of the client's).
class TClientPluginBase : public IClientPlugin, public std::enable_shared_from_this<TClientPluginBase> {
public:
  // ACreateDataModules false keeps the registered data module classes for reading only.
  TClientPluginBase(std::string AModuleIdentifier, std::uint32_t AModuleInstance, TPluginClassList* ADataModuleClassList,
                    bool ACreateDataModules);
  ~TClientPluginBase() override;

  static void RegisterPluginDataModule(const TDataModuleClassRef& AClass, TPluginClassList* AList);

  const std::string& GetModuleIdentifier() const override { return FModuleIdentifier; }
  std::uint32_t GetModuleInstance() const override { return FModuleInstance; }
  const TPluginClassList& GetDataModuleClassList() const override { return *FDataModuleClassList; }
  const TPluginClassList* GetFormClassList() const override { return nullptr; }

  void SetMainInterface(IMainInterface* AMain) override { FMainInterface = AMain; }
  IMainInterface* GetMainInterface() const override { return FMainInterface; }

  void CreateDataModules() override;
  void InitDataModules() override;
  void AfterStartup() override;
  void AfterStartupEx(int AStartUpLevel) override;
  void SetLanguage(int ALanguage) override;
  bool CanShutDown() override;
  void BeforeUnInit() override;
  bool DestroyDataModules() override;

  int GetDataModuleCount() const override { return static_cast<int>(FDataModules.size()); }
  TPluginBaseDataModule& GetDataModule(int AIndex) const override;

  std::shared_ptr<IZAVInterface> GetInterface(const std::string& AIID) override;
  // Publishes an interface of the plug-in under an identifier (host areas use it).
  void RegisterInterface(const std::string& AIID, std::shared_ptr<IZAVInterface> AInterface);

protected:
  // Calls AProc for every data module; a failure is shown and the others still get their call.
  template <class TProc>
  void ForEachDataModule(const char* AStep, TProc AProc);

private:
  std::string FModuleIdentifier;
  std::uint32_t FModuleInstance;
  TPluginClassList* FDataModuleClassList;
  bool FCreateDataModules;
  IMainInterface* FMainInterface = nullptr;
  std::vector<std::shared_ptr<TPluginBaseDataModule>> FDataModules;
  std::map<std::string, std::shared_ptr<IZAVInterface>> FInterfaces; // upper-case identifier
};

} // namespace Zavora
