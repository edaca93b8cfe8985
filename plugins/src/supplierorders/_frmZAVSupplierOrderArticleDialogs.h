#pragma once
#include "_SupplierOrderFormParts.h"
#include "core/base/DateTime.h"
#include "core/base/Variant.h"
#include "gui/RibbonBaseDialog.h"

class QAction;
class QComboBox;
class QDateTimeEdit;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;

namespace Zavora {

// A ribbon dialog with one date and time; "Heute Übernehmen" takes now and confirms. What
// the user changes marks the dialog modified; values set by the caller do not.
class TfrmZAVSupplierOrderArticleDateDialog : public TfrmZAVCustomRibbonBaseDialog {
  Q_OBJECT

public:
  TfrmZAVSupplierOrderArticleDateDialog(TClientPluginBaseGUI& APlugin, QWidget* AParent, std::string ACaptionKey, std::string ALabelKey);
  // The editor's date; the smallest date when it is empty. Writing the smallest date empties it.
  TDateTime GetDate() const;
  void SetDate(TDateTime AValue);
  void SetLanguage(int ALanguage) override;
  void dxBarLargeButton1Click();

  QDateTimeEdit* edtDate;
  QLabel* lblDate;
  QToolBar* dxBarManager1Bar1;
  QAction* dxBarLargeButton1;
  TZAVLang siLang;

protected:
  // Rows of further editors below the date.
  QGridLayout* FEditors;

private:
  std::string FCaptionKey, FLabelKey;
};

// Confirmed ship date, buy prices and tax rate of one position. The prices follow each
// other by the tax rate; setting them from code never does.
class TfrmZAVSupplierOrderArticleConfirmShipDate : public TfrmZAVSupplierOrderArticleDateDialog {
  Q_OBJECT

public:
  TfrmZAVSupplierOrderArticleConfirmShipDate(TClientPluginBaseGUI& APlugin, QWidget* AParent);

  TDateTime GetConfirmedShipDate() const { return GetDate(); }
  void SetConfirmedShipDate(TDateTime AValue) { SetDate(AValue); }
  double GetBuyPriceIncl() const;
  void SetBuyPriceIncl(double AValue);
  double GetBuyPriceExcl() const;
  void SetBuyPriceExcl(double AValue);
  // The chosen tax rate, 0 when none.
  DBID GetVatRateID() const;
  void SetVatRateID(DBID AValue);
  // The rate the prices follow: the chosen one, else the accounting area's default (−1 when none).
  DBID GetSelectedVatRateID() const;
  double SelectedVATRate() const;
  DBID GetCurrencyID() const { return FCurrencyID; }
  void SetCurrencyID(DBID AValue);
  DBID GetSelectedCurrencyID() const;
  // The prices in the position's currency; throws when the currencies cannot be converted.
  double GetBuyPriceInclInCurrency() const;
  double GetBuyPriceExclInCurrency() const;
  void SetLanguage(int ALanguage) override;

  void edtBuyPriceInclPropertiesEditValueChanged();
  void edtBuyPriceExklPropertiesEditValueChanged();

  QDoubleSpinBox* edtBuyPriceIncl;
  QDoubleSpinBox* edtBuyPriceExkl;
  QComboBox* edtVatRateID;
  QComboBox* edtCurrency;

private:
  double Convert(double AValue) const;
  double Round(double AValue) const;
  QLabel *FLblIncl, *FLblExcl, *FLblVat, *FLblCurrency;
  int FPriceUpdateCount = 0;
  DBID FCurrencyID = -1;
};

// One order date for the selected positions.
class TfrmZAVSupplierOrderArticleSetOrderDate : public TfrmZAVSupplierOrderArticleDateDialog {
  Q_OBJECT

public:
  TfrmZAVSupplierOrderArticleSetOrderDate(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  TDateTime GetOrderDate() const { return GetDate(); }
  void SetOrderDate(TDateTime AValue) { SetDate(AValue); }
};

// One delivery date for the selected positions.
class TfrmZAVSupplierOrderArticleDeliveryProcessing : public TfrmZAVSupplierOrderArticleDateDialog {
  Q_OBJECT

public:
  TfrmZAVSupplierOrderArticleDeliveryProcessing(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  TDateTime GetShipDate() const { return GetDate(); }
  void SetShipDate(TDateTime AValue) { SetDate(AValue); }
};

} // namespace Zavora
