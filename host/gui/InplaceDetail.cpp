/*
 * Keeps a process-wide registry of detail-panel form classes by record kind, and builds those
 * panels into a detail area below a list. Plug-ins register classes per kind. An area made for one
 * kind asks the registry for its classes, lets each owning plug-in create the form, and puts it
 * either in a tab or in a group box above the tabs. The area passes the host's current item id to
 * every panel and tells each one whether it is visible; for a tab this means the area is visible
 * and that tab is current.
 */
#include "gui/InplaceDetail.h"

#include "core/lang/ZAVLang.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/PluginForm.h"

#include <QGroupBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// A function-local static, so the list exists before any registration made during static
// initialisation.
std::vector<TInplaceDetailClass>& Classes() {
  static std::vector<TInplaceDetailClass> C;
  return C;
}

// Null when the form does not implement the detail interface. Every panel stored by CreatePanels
// has passed this check.
IInplaceDetailForm* AsDetail(TPluginForm* AForm) { return dynamic_cast<IInplaceDetailForm*>(AForm); }

QString Q(const std::string& AText) { return QString::fromStdString(AText); }
} // namespace

// A second registration of the same class by the same plug-in for the same kind is ignored. The
// same class under another kind or another plug-in is added as a new entry.
void TInplaceDetailRegistry::Register(const std::string& AKind, TClientPluginBaseGUI& APlugin, const TPluginFormClassRef& AClass, int ARightID) {
  auto& C = Classes();
  for (const auto& E : C)
    if (E.Plugin == &APlugin && E.RecordKind == AKind && E.FormClass.GetClassName() == AClass.GetClassName()) return;
  C.push_back({AKind, &APlugin, AClass, ARightID});
}

// Removes every entry of that plug-in. Areas already built keep the panels they hold.
void TInplaceDetailRegistry::UnregisterPlugin(const TClientPluginBaseGUI& APlugin) {
  auto& C = Classes();
  C.erase(std::remove_if(C.begin(), C.end(), [&](const TInplaceDetailClass& E) { return E.Plugin == &APlugin; }), C.end());
}

// Returns copies in registration order, and CreatePanels builds the panels in that order.
std::vector<TInplaceDetailClass> TInplaceDetailRegistry::GetClasses(const std::string& AKind) {
  std::vector<TInplaceDetailClass> R;
  for (const auto& E : Classes())
    if (E.RecordKind == AKind) R.push_back(E);
  return R;
}

// Group boxes stack in FGroups above the tab widget, and the tab widget takes the remaining
// height.
TInplaceDetailArea::TInplaceDetailArea(std::string AKind, IInplaceDetailHost& AHost, QWidget* AParent)
    : QWidget(AParent), FKind(std::move(AKind)), FHost(AHost) {
  setObjectName("pnlInplaceDetails");
  auto* L = new QVBoxLayout(this);
  L->setContentsMargins(0, 0, 0, 0);
  FGroups = new QVBoxLayout;
  L->addLayout(FGroups);
  tabDetails = new QTabWidget(this);
  tabDetails->setObjectName("tabDetails");
  tabDetails->setDocumentMode(true);
  L->addWidget(tabDetails, 1);
  // A tab switch changes which tab panel counts as visible.
  connect(tabDetails, &QTabWidget::currentChanged, this, [this] { UpdateVisibility(); });
}

TInplaceDetailArea::~TInplaceDetailArea() { DestroyPanels(); }

// QPointer entries become null when a panel was deleted elsewhere, and those are skipped. A
// failing destroy is shown, and the remaining panels are still destroyed.
void TInplaceDetailArea::DestroyPanels() {
  // Panels belong to their plug-ins: each goes through its own, so that it releases what it holds.
  for (auto& P : FPanels) {
    if (!P) continue;
    try {
      P->GetPlugin().DestroyPluginForm(P.data());
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
    }
  }
  FPanels.clear();
}

// Repeated calls add only classes not yet present, so EnsureOpen and RefreshList call it each
// time. A class with a RightID of 0 or more is skipped when the user lacks that right. A form that
// is not a detail is destroyed and reported. Any failure affects only that one class.
void TInplaceDetailArea::CreatePanels() {
  for (const auto& C : TInplaceDetailRegistry::GetClasses(FKind)) {
    if (FindPanel(C.FormClass.GetClassName())) continue;
    try {
      if (C.RightID >= 0) {
        auto* Main = C.Plugin->GetMainInterface();
        if (Main && !Main->GetUserAccess().HasRight(C.Plugin->GetModuleIdentifier(), C.RightID, true)) continue;
      }
      auto* Form = C.Plugin->CreateNewPluginForm(C.FormClass, this);
      auto* D = AsDetail(Form);
      if (!D) {
        C.Plugin->DestroyPluginForm(Form);
        throw EPluginError("the form " + C.FormClass.GetClassName() + " is no in-place detail");
      }
      // Stored before the host and the item are set, so if a later step in this block throws,
      // DestroyPanels still finds the panel.
      FPanels.emplace_back(Form);
      D->SetDetailHost(&FHost);
      if (D->GetShowAsTab()) {
        tabDetails->addTab(Form, Q(D->GetMenuCaption()));
      } else {
        auto* Box = new QGroupBox(Q(D->GetMenuCaption()), this);
        Box->setObjectName(Q("grp" + C.FormClass.GetClassName()));
        auto* BL = new QVBoxLayout(Box);
        BL->setContentsMargins(2, 2, 2, 2);
        BL->addWidget(Form);
        FGroups->addWidget(Box);
      }
      // A new panel starts on the item that is already current in the area.
      D->SetCurrentItem(FCurrentItem);
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent("the detail " + C.FormClass.GetClassName() + " could not be created");
    }
  }
  UpdateVisibility();
}

std::vector<TPluginForm*> TInplaceDetailArea::GetPanels() const {
  std::vector<TPluginForm*> R;
  for (const auto& P : FPanels)
    if (P) R.push_back(P.data());
  return R;
}

TPluginForm* TInplaceDetailArea::FindPanel(const std::string& AClassName) const {
  for (auto* P : GetPanels())
    if (P->GetFormClassName() == AClassName) return P;
  return nullptr;
}

// Only tab panels can be brought forward; a panel in a group box is always laid out in view.
void TInplaceDetailArea::ShowPanel(TPluginForm* APanel) {
  const int I = tabDetails->indexOf(APanel);
  if (I >= 0) tabDetails->setCurrentIndex(I);
}

// Ids below 1 become -1. Every panel is updated even if an earlier one throws.
void TInplaceDetailArea::SetCurrentItem(DBID AItemID) {
  FCurrentItem = AItemID < 1 ? -1 : AItemID;
  for (auto* P : GetPanels()) {
    try {
      AsDetail(P)->SetCurrentItem(FCurrentItem);
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
    }
  }
}

// Repeated values are ignored, so the panels are told only on a real change.
void TInplaceDetailArea::SetAreaVisible(bool AVisible) {
  if (FAreaVisible == AVisible) return;
  FAreaVisible = AVisible;
  UpdateVisibility();
}

// Example: with the area visible and tab B current, tab A gets false, B gets true and every
// group-box panel gets true. With the area hidden, every panel gets false.
void TInplaceDetailArea::UpdateVisibility() {
  for (auto* P : GetPanels()) {
    auto* D = AsDetail(P);
    const bool Tab = tabDetails->indexOf(P) >= 0;
    const bool Visible = FAreaVisible && (!Tab || tabDetails->currentWidget() == P);
    try {
      D->SetInplaceVisible(Visible);
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
    }
  }
}

// Tab panels get a new tab text; the others get a new title on the group box CreatePanels made for
// them.
void TInplaceDetailArea::UpdateCaptions() {
  for (auto* P : GetPanels()) {
    const auto Caption = Q(AsDetail(P)->GetMenuCaption());
    if (const int I = tabDetails->indexOf(P); I >= 0)
      tabDetails->setTabText(I, Caption);
    else if (auto* Box = qobject_cast<QGroupBox*>(P->parentWidget()))
      Box->setTitle(Caption);
  }
}

} // namespace Zavora
