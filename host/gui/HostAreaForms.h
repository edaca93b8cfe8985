#pragma once
#include "gui/HostRecordList.h"

class QComboBox;

namespace Zavora {

// The host's own client plug-in: the forms of its areas in the client's menus.
inline constexpr const char* HostFormsPluginID = "{7D3F1A52-8C64-4B0E-A9D1-52E8F3C6B417}";

// Addresses (customers, employees, suppliers or all) with their detail panels.
class TfrmHostAddresses : public TfrmHostRecordList {
  Q_OBJECT

public:
  TfrmHostAddresses(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  // 0 all, 1 customers, 2 employees, 3 suppliers.
  void SetAddressKind(int AKind);
  void SetLanguage(int ALanguage) override;
  // A panel meant for one type of address is shown for the first address of that type.
  QWidget* OpenDialogForScreenshot(const std::string& APanelClass) override;
  QComboBox* cbAddressKind;

protected:
  void DoCustomFilter(TQXCustomRecordSet* ASender) override;
  // New addresses listed under a kind get that kind.
  void DoRowsInserted(const std::vector<DBID>& AIDs) override;

private:
  void FillKinds();
};

// The CRM journal: entries of addresses, with their detail panels.
class TfrmHostCRMJournal : public TfrmHostRecordList {
  Q_OBJECT

public:
  TfrmHostCRMJournal(TClientPluginBaseGUI& APlugin, QWidget* AParent);
};

// Projects of customers, with their detail panels.
class TfrmHostProjects : public TfrmHostRecordList {
  Q_OBJECT

public:
  TfrmHostProjects(TClientPluginBaseGUI& APlugin, QWidget* AParent);
};

// The host's client plug-in object (the programs add it to their loader like the bill administration).
std::shared_ptr<IClientPlugin> CreateHostFormsPlugin();

} // namespace Zavora
