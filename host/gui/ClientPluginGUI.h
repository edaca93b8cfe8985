#pragma once
#include "core/plugin/ClientPlugin.h"

#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace Zavora {

class TClientPluginBaseGUI;
class TPluginForm;

// A registered form class: the name and a factory for new forms.
class TPluginFormClassRef : public TPluginClassRef {
public:
  using TFactory = std::function<TPluginForm*(TClientPluginBaseGUI& APlugin, QWidget* AParent)>;
  TPluginFormClassRef(std::string AClassName, TFactory AFactory);
  // Throws EPluginError when the factory yields no form.
  TPluginForm* Create(TClientPluginBaseGUI& APlugin, QWidget* AParent) const;

  template <class T>
  static TPluginFormClassRef Of(std::string AClassName) {
    return TPluginFormClassRef(std::move(AClassName), [](TClientPluginBaseGUI& APlugin, QWidget* AParent) -> TPluginForm* {
      return new T(APlugin, AParent);
    });
  }

private:
  TFactory FFactory;
};

// The plug-in object of a client library: data modules as on the server, plus the
// forms it creates on demand from its form class list and owns until they are destroyed.
class TClientPluginBaseGUI : public TClientPluginBase {
public:
  TClientPluginBaseGUI(std::string AModuleIdentifier, std::uint32_t AModuleInstance, TPluginClassList* ADataModuleClassList,
                       TPluginClassList* AFormClassList, bool ACreateDataModules);
  ~TClientPluginBaseGUI() override;

  static void RegisterPluginFormClass(const TPluginFormClassRef& AClass, TPluginClassList* AList);

  const TPluginClassList* GetFormClassList() const override { return FFormClassList; }

  // A new form of a registered class, owned by the plug-in object. Throws EPluginError for an unknown class.
  TPluginForm* CreateNewPluginForm(const std::string& AClassName, QWidget* AParent = nullptr);
  void ShowPluginForm(TPluginForm* AForm);
  // Lets the form save its state, then frees it.
  void DestroyPluginForm(TPluginForm* AForm);
  std::vector<TPluginForm*> GetForms() const;

  // The data modules, then every open form.
  void SetLanguage(int ALanguage) override;
  // Forms go before the data modules they use.
  void BeforeUnInit() override;

private:
  void DestroyAllForms();
  TPluginClassList* FFormClassList;
  std::vector<QPointer<TPluginForm>> FForms;
};

} // namespace Zavora
