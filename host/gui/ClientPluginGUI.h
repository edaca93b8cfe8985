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
  // A new form of a class that is not offered in menus (dialogs, strips), owned the same way.
  TPluginForm* CreateNewPluginForm(const TPluginFormClassRef& AClass, QWidget* AParent = nullptr);
  template <class T>
  T* CreateNewPluginForm(const std::string& AClassName, QWidget* AParent = nullptr) {
    return static_cast<T*>(CreateNewPluginForm(TPluginFormClassRef::Of<T>(AClassName), AParent));
  }
  // The first open form of a class, or null.
  TPluginForm* FindForm(const std::string& AClassName) const;
  void ShowPluginForm(TPluginForm* AForm);
  // Lets the form release what it holds (BeforeUnInit) and save its state, then frees it.
  // A form that is not (or no longer) the plug-in's is left alone.
  void DestroyPluginForm(TPluginForm* AForm);
  // The user closes the form: it may store its edits first (CloseQuery). A refusal is shown and
  // keeps the form as it is; answers whether it may be destroyed.
  bool QueryCloseForm(TPluginForm* AForm);
  std::vector<TPluginForm*> GetForms() const;

  // The data modules, then every open form.
  void SetLanguage(int ALanguage) override;
  // Forms go before the data modules they use.
  void BeforeUnInit() override;
  // The client is about to end: every open form may store its edits first, and keep it from ending.
  bool CanShutDown() override;

private:
  void DestroyAllForms();
  TPluginClassList* FFormClassList;
  std::vector<QPointer<TPluginForm>> FForms;
};

} // namespace Zavora
