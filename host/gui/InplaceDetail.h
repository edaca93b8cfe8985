#pragma once
#include "core/base/Variant.h"
#include "gui/ClientPluginGUI.h"

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

class QTabWidget;
class QVBoxLayout;

namespace Zavora {

class TQXCustomRecordSet;
class TPluginForm;

// Kinds of records whose host forms show the detail panels that modules register.
inline constexpr const char* InplaceKindAddress = "address";
inline constexpr const char* InplaceKindCRMJournal = "crmjournal";
inline constexpr const char* InplaceKindProject = "project";

// What a detail panel sees of the host form it sits in.
class IInplaceDetailHost {
public:
  virtual ~IInplaceDetailHost() = default;
  // The host form's record set; its active row is the current item.
  virtual TQXCustomRecordSet* GetDetailRecordSet() = 0;
};

// A module's form placed in a host form's detail area. The host tells it which record is
// current and when it is shown or hidden.
class IInplaceDetailForm {
public:
  virtual ~IInplaceDetailForm() = default;
  virtual std::string GetMenuCaption() const = 0;
  virtual std::string GetInplaceFormGroup() const = 0;
  // A tab of the detail area; otherwise a group above the tabs.
  virtual bool GetShowAsTab() const = 0;
  virtual void SetDetailHost(IInplaceDetailHost* AHost) = 0;
  // The current record changed; below 1: none.
  virtual void SetCurrentItem(DBID AItemID) = 0;
  // The host shows the panel (its tab chosen, the host form open) or hides it.
  virtual void SetInplaceVisible(bool AVisible) = 0;
  // The type of record the panel is meant for (an address type); empty: every record.
  virtual std::string GetItemType() const { return {}; }
};

// A panel class a module offers for a kind of record.
struct TInplaceDetailClass {
  std::string RecordKind;
  TClientPluginBaseGUI* Plugin = nullptr;
  TPluginFormClassRef FormClass;
  int RightID = -1; // a right of the module the user needs; -1: none
};

// The panel classes of the loaded modules, by kind of record. User interface thread only.
class TInplaceDetailRegistry {
public:
  static void Register(const std::string& AKind, TClientPluginBaseGUI& APlugin, const TPluginFormClassRef& AClass, int ARightID = -1);
  // Every class of the plug-in (it unloads).
  static void UnregisterPlugin(const TClientPluginBaseGUI& APlugin);
  static std::vector<TInplaceDetailClass> GetClasses(const std::string& AKind);
};

// The detail area of a host form: the registered panels of its kind, groups on top and
// tabs below. It creates them through their plug-ins, tells them the current record and
// which of them are visible, and destroys them through their plug-ins when it goes.
class TInplaceDetailArea : public QWidget {
  Q_OBJECT

public:
  TInplaceDetailArea(std::string AKind, IInplaceDetailHost& AHost, QWidget* AParent);
  ~TInplaceDetailArea() override;

  // Creates the panels of the kind (once; later calls add panels of modules loaded since).
  void CreatePanels();
  // Destroys the panels through their plug-ins (before the host form's record set goes).
  void DestroyPanels();
  void SetCurrentItem(DBID AItemID);
  DBID GetCurrentItem() const { return FCurrentItem; }
  // The host form is shown or closed.
  void SetAreaVisible(bool AVisible);
  std::vector<TPluginForm*> GetPanels() const;
  TPluginForm* FindPanel(const std::string& AClassName) const;
  // Makes the panel's tab the current one (groups are always shown).
  void ShowPanel(TPluginForm* APanel);
  QTabWidget* GetTabs() const { return tabDetails; }
  // Captions follow the language.
  void UpdateCaptions();

private:
  void UpdateVisibility();
  std::string FKind;
  IInplaceDetailHost& FHost;
  QVBoxLayout* FGroups;
  QTabWidget* tabDetails;
  std::vector<QPointer<TPluginForm>> FPanels;
  DBID FCurrentItem = -1;
  bool FAreaVisible = false;
};

} // namespace Zavora
