/*
 * Keeps a plug-in's forms. A form class is registered as a name plus a factory in a class list;
 * CreateNewPluginForm looks one up, builds the form, stamps it with the class name and appends it
 * to FForms. FForms holds QPointers, so a form deleted elsewhere drops out of GetForms. Closing
 * goes through QueryCloseForm (the form's CloseQuery, where an exception counts as a refusal).
 * Destruction goes through DestroyPluginForm (BeforeUnInit, SaveFormData, delete). Teardown
 * destroys the remaining forms newest first, before the base class releases the data modules.
 */
#include "gui/ClientPluginGUI.h"

#include "core/lang/ZAVLangCatalog.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/InplaceDetail.h"
#include "gui/PluginForm.h"

#include <algorithm>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
const std::initializer_list<TZAVLangEntry> GTextsList = {
    {"IDS_NotClosed",
     {"Die Änderungen konnten nicht gespeichert werden; das Formular bleibt mit ihnen geöffnet.",
      "The changes could not be stored; the form stays open with them.",
      "Les modifications n'ont pas pu être enregistrées ; le formulaire reste ouvert avec elles.",
      "Le modifiche non sono state salvate; il modulo resta aperto con esse."}},
};
const TZAVLang GTexts(GTextsList);
// The same entries that GTexts reads are also registered under a name with the language catalogue.
const TZAVLangTableRegistration GTextsListed("host/ClientPluginGUI", GTextsList);
} // namespace

TPluginFormClassRef::TPluginFormClassRef(std::string AClassName, TFactory AFactory)
    : TPluginClassRef(std::move(AClassName)), FFactory(std::move(AFactory)) {
  // An empty std::function is refused here, so Create can call FFactory without checking it.
  if (!FFactory) throw EPluginError("the form class " + GetClassName() + " has no factory");
}

TPluginForm* TPluginFormClassRef::Create(TClientPluginBaseGUI& APlugin, QWidget* AParent) const {
  auto* Form = FFactory(APlugin, AParent);
  if (!Form) throw EPluginError("the form class " + GetClassName() + " created no form");
  // The class name and object name are set after the factory returns, so a form's constructor does
  // not yet see them.
  Form->FFormClassName = GetClassName();
  Form->setObjectName(QString::fromStdString(GetClassName()));
  return Form;
}

TClientPluginBaseGUI::TClientPluginBaseGUI(std::string AModuleIdentifier, std::uint32_t AModuleInstance, TPluginClassList* ADataModuleClassList,
                                           TPluginClassList* AFormClassList, bool ACreateDataModules)
    : TClientPluginBase(std::move(AModuleIdentifier), AModuleInstance, ADataModuleClassList, ACreateDataModules),
      FFormClassList(AFormClassList) {
  // FFormClassList is only set here, so it is non-null for the object's whole life and
  // CreateNewPluginForm dereferences it unchecked.
  if (!FFormClassList) throw EPluginError("the client plug-in " + GetModuleIdentifier() + " was given no form class list");
}

TClientPluginBaseGUI::~TClientPluginBaseGUI() {
  // The forms go first, and only then is the plug-in taken out of the inplace-detail registry.
  DestroyAllForms();
  TInplaceDetailRegistry::UnregisterPlugin(*this);
}

void TClientPluginBaseGUI::RegisterPluginFormClass(const TPluginFormClassRef& AClass, TPluginClassList* AList) {
  if (!AList) throw EPluginError("no class list to register " + AClass.GetClassName() + " in");
  // make_shared copies AClass, so the caller's object may go away after registration.
  AList->Add(std::make_shared<TPluginFormClassRef>(AClass));
}

TPluginForm* TClientPluginBaseGUI::CreateNewPluginForm(const std::string& AClassName, QWidget* AParent) {
  // A class registered under this name that is not a form class reference fails the dynamic_cast
  // and is reported like an unknown name.
  const auto* Ref = dynamic_cast<const TPluginFormClassRef*>(FFormClassList->FindByName(AClassName));
  if (!Ref) throw EPluginError("the plug-in " + GetModuleIdentifier() + " has no form class " + AClassName);
  return CreateNewPluginForm(*Ref, AParent);
}

TPluginForm* TClientPluginBaseGUI::CreateNewPluginForm(const TPluginFormClassRef& AClass, QWidget* AParent) {
  auto* Form = AClass.Create(*this, AParent);
  // FForms is appended in creation order, which is what lets DestroyAllForms take back() as the
  // newest form.
  FForms.emplace_back(Form);
  return Form;
}

// Returns the first match in creation order.
TPluginForm* TClientPluginBaseGUI::FindForm(const std::string& AClassName) const {
  for (auto* F : GetForms())
    if (F->GetFormClassName() == AClassName) return F;
  return nullptr;
}

void TClientPluginBaseGUI::ShowPluginForm(TPluginForm* AForm) {
  if (!AForm) return;
  AForm->show();
  AForm->raise();
  AForm->activateWindow();
}

void TClientPluginBaseGUI::DestroyPluginForm(TPluginForm* AForm) {
  if (!AForm) return;
  auto It = std::find(FForms.begin(), FForms.end(), AForm);
  if (It == FForms.end()) throw EPluginError("the form does not belong to " + GetModuleIdentifier());
  // The form is taken out of FForms before any of its code runs, so a nested destroy pass started
  // from its BeforeUnInit cannot pick it up again.
  FForms.erase(It);
  QPointer<TPluginForm> Guard(AForm);
  try {
    AForm->BeforeUnInit();
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent("the form " + AForm->GetFormClassName() + " could not release its parts");
  }
  // BeforeUnInit may have deleted the form itself; the QPointer is then null, and saving and
  // deleting are skipped.
  if (!Guard) return;
  try {
    // A failed save is shown, and the form is deleted all the same.
    AForm->SaveFormData();
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent("the form " + AForm->GetFormClassName() + " could not save its data");
  }
  delete Guard.data();
}

bool TClientPluginBaseGUI::QueryCloseForm(TPluginForm* AForm) {
  if (!AForm) return false;
  try {
    return AForm->CloseQuery();
  } catch (...) {
    // Destroying the form now would throw its edits away.
    TZAVExceptionUtils::ShowCurrent(GTexts.GetText("IDS_NotClosed"));
    return false;
  }
}

bool TClientPluginBaseGUI::CanShutDown() {
  // The first form that refuses stops the loop, and the later forms are not asked.
  for (auto* F : GetForms())
    if (!QueryCloseForm(F)) return false;
  return TClientPluginBase::CanShutDown();
}

std::vector<TPluginForm*> TClientPluginBaseGUI::GetForms() const {
  std::vector<TPluginForm*> R;
  // Null QPointers, left by forms that were deleted by other code, are skipped.
  for (const auto& F : FForms)
    if (F) R.push_back(F.data());
  return R;
}

void TClientPluginBaseGUI::SetLanguage(int ALanguage) {
  TClientPluginBase::SetLanguage(ALanguage);
  // A failure in one form is shown, and the remaining forms still switch language.
  for (auto* F : GetForms()) {
    try {
      F->SetLanguage(ALanguage);
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent("the form " + F->GetFormClassName() + " could not switch its language");
    }
  }
}

void TClientPluginBaseGUI::BeforeUnInit() {
  DestroyAllForms();
  TClientPluginBase::BeforeUnInit();
}

void TClientPluginBaseGUI::DestroyAllForms() {
  // Newest first: a form may refer to the one that opened it. A form may destroy
  // others while it goes (an overview its strips), so the list is read afresh each time.
  while (true) {
    auto Live = GetForms();
    if (Live.empty()) break;
    // back() is the newest live form, because FForms keeps creation order.
    DestroyPluginForm(Live.back());
  }
  // Drops null QPointers that may remain for forms deleted by other code.
  FForms.clear();
}

} // namespace Zavora
