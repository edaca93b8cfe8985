#pragma once
#include "core/base/Variant.h"
#include "core/lang/ZAVLang.h"
#include "gui/ClientPluginGUI.h"
#include "gui/PluginForm.h"

#include <functional>
#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QButtonGroup;

namespace Zavora {

class IMessageService;
class TClientSQLFilters;
class TQXCustomRecordSet;
class TQXGridView;

// Texts the supplier order forms share: the state filter, the search, the column headers.
const TZAVLang& SupplierOrderFormTexts();
std::string SupplierOrderText(const std::string& AKey);
// Translated column headers for a grid over orders or positions.
void TranslateColumnHeaders(TQXGridView& AGrid);

// Shows the supplier's address; an error message when there is none.
void ShowSupplierAddress(IMessageService& AMessages, DBID ASupplierID, const std::string& ANoSupplierText);

// An edit in a grid of orders or positions: a confirmed or delivery date before the row's
// order date is refused with a message, before anything is written.
void CheckDateEdit(const TQXCustomRecordSet& ARecordSet, int ARecNo, int AFieldIndex, const TVariant& AValue);

// A dialog of the plug-in for one use: destroyed through the plug-in object, also on failure.
template <class T>
class TPluginDialog {
public:
  TPluginDialog(TClientPluginBaseGUI& APlugin, const char* AClassName, QWidget* AParent)
      : FPlugin(APlugin), FForm(APlugin.CreateNewPluginForm<T>(AClassName, AParent)) {}
  ~TPluginDialog() { FPlugin.DestroyPluginForm(FForm); }
  TPluginDialog(const TPluginDialog&) = delete;
  TPluginDialog& operator=(const TPluginDialog&) = delete;
  T* operator->() const { return FForm; }
  T& operator*() const { return *FForm; }

private:
  TClientPluginBaseGUI& FPlugin;
  T* FForm;
};

// Around a bulk action: the grid does not repaint and the form shows it is busy, until the end, also on failure.
class TBusyBracket {
public:
  TBusyBracket(TPluginForm& AForm, QWidget& AGrid);
  ~TBusyBracket();
  TBusyBracket(const TBusyBracket&) = delete;
  TBusyBracket& operator=(const TBusyBracket&) = delete;

private:
  TPluginForm& FForm;
  QWidget& FGrid;
};

// The states by which lists filter orders and positions.
enum TSupplierOrderStateFilter { sfAll = 0, sfNew = 1, sfWaitingForConfirmation = 2, sfWaitingForDelivery = 3, sfOverdue = 4 };
// The filters of a state on the position table; on the order table the overdue state
// takes the orders with at least one overdue position.
void AddStateFilter(TClientSQLFilters& AFilters, int AState, bool AOnOrders);

// A search over a list: the handler (one of the host's search handlers for the table,
// the choice kept per user) and the text, searched for literally.
class TSupplierOrderSearchControl : public QWidget {
  Q_OBJECT

public:
  TSupplierOrderSearchControl(QWidget* AParent, std::string ASchemaName, const std::string& ADefaultHandler, std::string AStoreKey);
  // Adds the chosen handler's filters when a text is entered.
  void ApplyFilter(TClientSQLFilters& AFilters) const;
  void SetText(const std::string& AText);
  void SetHandler(const std::string& AIdentifier);
  std::string GetHandler() const;
  void SetLanguage();
  // The search changed: the list is to be loaded again.
  std::function<void()> OnChanged;

  QLabel* lblSearch;
  QComboBox* cbxHandler;
  QLineEdit* edtSearch;

private:
  std::string FSchemaName, FStoreKey;
};

// The state filter as a radio group, initially "waiting for delivery".
class TSupplierOrderStateRadioGroup : public QWidget {
  Q_OBJECT

public:
  explicit TSupplierOrderStateRadioGroup(QWidget* AParent);
  int GetItemIndex() const;
  void SetItemIndex(int AIndex);
  void SetLanguage();
  std::function<void()> OnEditValueChanged;

private:
  QGroupBox* FBox;
  QButtonGroup* FGroup;
};

// The search box both lists share: two searches on the left (order number and article by
// default, kept per user under AStorePrefix), the state filter on the right.
struct TSupplierOrderSearchGroup {
  QGroupBox* Box;
  TSupplierOrderSearchControl* Search1;
  TSupplierOrderSearchControl* Search2;
  TSupplierOrderStateRadioGroup* StateFilter;
};
TSupplierOrderSearchGroup CreateSupplierOrderSearchGroup(QWidget* AParent, const std::string& ASchemaName, const std::string& AStorePrefix,
                                                         const std::function<void()>& AOnSearchChanged);

} // namespace Zavora
