#pragma once
#include "_SupplierOrderFormParts.h"
#include "core/data/QXRecordSet.h"

#include <vector>

class QGroupBox;
class QLabel;

namespace Zavora {

class TQXGridView;

// The supplier orders with the positions of the active order: orders made from the open
// positions, sent to their suppliers through the CRM delivery, confirmed and delivered.
class TfrmZAVSupplierOrderMain : public TPluginForm {
  Q_OBJECT

public:
  TfrmZAVSupplierOrderMain(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TfrmZAVSupplierOrderMain() override;

  void AfterShow() override;
  void SetLanguage(int ALanguage) override;
  void cxGridQXTableView1UserButtonClick(std::int64_t ATag);
  void qxrsSupplierOrdersCustomFilter(TQXCustomRecordSet* ASender);
  void qxrsOrderArticlesCustomFilter(TQXCustomRecordSet* ASender);
  void qxrsOrderArticlesFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex);
  void rbStateFilterPropertiesEditValueChanged();
  // After the CRM delivery made one delivery: the orders it covered are ordered now.
  void ExecuteReportingPopUpMenuCRMDeliveryPostProcessedItem(const std::vector<DBID>& AContentIDs);

  void SendOrders();
  void CreateFromPendingList();
  void ShowSupplier();
  // Order dialog (1 confirm, 2 deliver) over the active order.
  void ExecuteOrderDialog(std::int64_t ATag);
  // The order dialogs over the active order, as the buttons open them.
  QWidget* OpenDialogForScreenshot(const std::string& ADialogClass) override;

  QGroupBox* QXGroupBoxEx1;
  QGroupBox* QXGroupBoxEx2;
  QGroupBox* QXGroupBoxEx3;
  TQXGridView* cxGridQXTableView1;
  TQXGridView* gvSupplierOrderArticle;
  TSupplierOrderSearchControl* cxQXFilterHandlerControl1;
  TSupplierOrderSearchControl* cxQXFilterHandlerControl2;
  TSupplierOrderStateRadioGroup* rbStateFilter;
  TQXRecordSet qxrsSupplierOrders;
  TQXRecordSet qxrsOrderArticles;
  TZAVLang siLang;

private:
  void Refresh();
  void ReloadPositions();
  DBID FShownOrder = -1;
};

// The module's configuration form: it has no settings of its own.
class TfrmZAVSupplierOrderSettings : public TPluginForm {
  Q_OBJECT

public:
  TfrmZAVSupplierOrderSettings(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  void SetLanguage(int ALanguage) override;

  TZAVLang siLang;

private:
  QLabel* FInfo;
};

} // namespace Zavora
