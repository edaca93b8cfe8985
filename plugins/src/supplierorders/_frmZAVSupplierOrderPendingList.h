#pragma once
#include "_SupplierOrderFormParts.h"
#include "core/data/QXRecordSet.h"

#include <string>

class QGroupBox;
class QPushButton;

namespace Zavora {

class TfrmZAVSupplierOrderArticleConfirmShipDate;

class TQXGridView;
struct TPDFTable;

// The list of order positions ("Bestellliste"): suppliers found, positions put on orders,
// order dates, confirmed ship dates with prices and deliveries set, filtered by state and searched.
class TfrmZAVSupplierOrderPendingList : public TPluginForm {
  Q_OBJECT

public:
  TfrmZAVSupplierOrderPendingList(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TfrmZAVSupplierOrderPendingList() override;

  void AfterShow() override;
  // The position dialogs for the focused position, as the buttons open them.
  QWidget* OpenDialogForScreenshot(const std::string& ADialogClass) override;
  void SetLanguage(int ALanguage) override;
  void CreateOrders();
  void ShowSupplier();
  void SetOrderDateOfSelection();
  void ConfirmShipDate();
  void ProcessDelivery();
  void AddPosition();
  void DeletePositions();
  void CopyPosition();
  // The list as the report prints it: the positions as filtered and shown.
  TPDFTable ListReportTable();
  void PrintList(const std::string& AFileName);

  void gvPendingArticlesEditing(int ARecNo, int AFieldIndex, bool& AAllow);
  void gvPendingArticlesUserButtonClick(std::int64_t ATag);
  void qxrsOrderArticlesCustomFilter(TQXCustomRecordSet* ASender);
  void qxrsOrderArticlesAfterRecordChange(TQXCustomRecordSet* ASender, int ANewRecNo);
  void qxrsOrderArticlesFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex);
  void rbStateFilterPropertiesEditValueChanged();

  QGroupBox* QXGroupBoxEx1;
  QGroupBox* QXGroupBoxEx3;
  TQXGridView* gvPendingArticles;
  TSupplierOrderSearchControl* cxQXFilterHandlerControl1;
  TSupplierOrderSearchControl* cxQXFilterHandlerControl2;
  TSupplierOrderStateRadioGroup* rbStateFilter;
  TQXRecordSet qxrsOrderArticles;
  // The standard buttons 4 (delete) and 6 (copy) follow the focused position.
  QPushButton* btnStandard4;
  QPushButton* btnStandard6;
  TZAVLang siLang;

private:
  void Refresh();
  void FillConfirmDialog(TfrmZAVSupplierOrderArticleConfirmShipDate& ADialog, int ARecNo);
  void SaveEdits();
  int FocusedRow() const;
  void ShowError(const std::string& AText);
};

} // namespace Zavora
