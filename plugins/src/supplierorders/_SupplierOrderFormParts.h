#pragma once
#include "core/base/Variant.h"
#include "core/lang/ZAVLang.h"
#include "gui/ClientPluginGUI.h"
#include "gui/PluginForm.h"

#include <functional>
#include <string>

class QAction;
class QComboBox;
class QEventLoop;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolBar;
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

// A form shown modally: Execute answers its modal result (1 confirmed, 2 cancelled).
// Escape and the window's close button end it with 2; the close query may keep it open.
class TSupplierOrderModalForm : public TPluginForm {
  Q_OBJECT

public:
  TSupplierOrderModalForm(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TSupplierOrderModalForm() override;

  int Execute();
  int GetModalResult() const { return FModalResult; }
  // Ends the form with AResult unless the close query keeps it open; answers whether it closed.
  bool CloseWith(int AResult);
  bool GetClosed() const { return FClosed; }

  // When set, Execute shows the form, runs this instead of waiting for the user (tests
  // act on the form here) and answers the result the form closed with (2 when still open).
  static std::function<void(TSupplierOrderModalForm& AForm)> OnExecute;

protected:
  // Asked before the form closes with FModalResult set; false keeps it open.
  virtual bool FormCloseQuery() { return true; }
  // The form is closing with this result.
  virtual void FormClosed(int AResult) { (void)AResult; }
  void closeEvent(QCloseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  // A ribbon bar at the top with large buttons.
  QToolBar* AddRibbonBar(const std::string& AName);
  QAction* AddLargeButton(QToolBar* ABar, const std::string& AName, int AStandardIcon);

  int FModalResult = 0;

private:
  QEventLoop* FLoop = nullptr;
  bool FClosed = false;
};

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
