#pragma once
#include "_SupplierOrderFormParts.h"
#include "core/base/DateTime.h"
#include "gui/ModalPluginForm.h"

#include <functional>
#include <map>

class QAction;
class QDateEdit;
class QGroupBox;
class QLabel;
class QToolBar;

namespace Zavora {

class TQXCustomRecordSet;
class TQXGridView;
class TZAVRibbon;

// The confirmed ship date of a whole order: the order's date, which the positions follow
// unless one was given a date of its own, and each position's date in the grid. The rows
// are held in edit mode while the dialog is open; they are stored or dropped as it closes.
// A plug-in form with a ribbon, shown modally.
class TfrmZAVSupplierOrderConfirmShipDate : public TModalPluginForm {
  Q_OBJECT

public:
  TfrmZAVSupplierOrderConfirmShipDate(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TfrmZAVSupplierOrderConfirmShipDate() override;

  TQXCustomRecordSet* GetSupplierOrdersRS() const { return FSupplierOrdersRS; }
  void SetSupplierOrdersRS(TQXCustomRecordSet* AValue) { FSupplierOrdersRS = AValue; }
  TQXCustomRecordSet* GetSupplierOrderArticlesRS() const { return FSupplierOrderArticlesRS; }
  void SetSupplierOrderArticlesRS(TQXCustomRecordSet* AValue) { FSupplierOrderArticlesRS = AValue; }
  bool GetModified() const { return true; }
  // The field the dialog edits on the order and its positions.
  virtual const char* GetDateField() const { return "supplierconfirmedshipdate"; }

  void AfterShow() override;
  void SetLanguage(int ALanguage) override;
  void dxBarLargeButton1Click();
  void dxBarLargeButton2Click();
  void QXRecordSetNotifierOrderFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex);

  QDateEdit* edtOrderDate;
  QLabel* lblOrderDate;
  QGroupBox* grpArticles;
  TQXGridView* gvSupOrdAticles;
  TZAVRibbon* dxRibbon;
  QToolBar* dxBarManager1Bar1;
  QAction* dxBarLargeButton1;
  QAction* dxBarLargeButton2;
  TZAVLang siLang;

protected:
  bool CloseQuery() override;
  void FormClosed(TModalResult AResult) override;
  virtual std::string CaptionKey() const { return "IDS_CAPTION"; }

private:
  void BeginEditMode();
  void EndEditMode();
  void PostEdits();
  void CancelEdits();
  int OrderRow() const;
  void WriteOrderDate(const QDate& ADate);

  TQXCustomRecordSet* FSupplierOrdersRS = nullptr;
  TQXCustomRecordSet* FSupplierOrderArticlesRS = nullptr;
  TDateTime FLastOverallDate = MinDateTime;
  std::function<void(TQXCustomRecordSet*, int, int)> FOuterOrderFieldChanged;
  std::map<int, TDateTime> FOpeningDates; // position row -> its date when the dialog opened
  bool FEditing = false;
  bool FSyncingEditor = false;
  bool FPosting = false;
};

// The same for the delivery date of an order.
class TfrmZAVSupplierOrderDeliveryProcessing : public TfrmZAVSupplierOrderConfirmShipDate {
  Q_OBJECT

public:
  using TfrmZAVSupplierOrderConfirmShipDate::TfrmZAVSupplierOrderConfirmShipDate;
  const char* GetDateField() const override { return "suppliershipdate"; }

protected:
  std::string CaptionKey() const override { return "IDS_CAPTIONDLV"; }
};

} // namespace Zavora
