#pragma once
// Reusable forms that show any record set as a pivot with its chart, a data page,
// printing and export, and a stored layout; the multi form adds named presets.
#include "core/data/QXRecordSet.h"
#include "gui/pivot/PivotChartView.h"
#include "pivot/PivotConfigStream.h"
#include "gui/pivot/PivotGridView.h"
#include "pivot/PivotPresets.h"
#include "pivot/PivotRecordSetSource.h"

#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTableView;

namespace Zavora {

class IMainInterface;
class IMessageService;
class TQXRecordSetModel;

class TfrmZAVCustomPivotChartForm : public QWidget {
  Q_OBJECT

public:
  explicit TfrmZAVCustomPivotChartForm(QWidget* AParent = nullptr);
  ~TfrmZAVCustomPivotChartForm() override;

  // Binds the pivot and the data page to the record set (null unbinds); it must outlive the binding.
  void SetRecordSet(TQXCustomRecordSet* ARecordSet);
  TQXCustomRecordSet* GetRecordSet() const { return FRecordSet; }
  // The record set was loaded anew: the pivot reads its rows again, the layout stays.
  void RecordSetChanged();
  void SetMainInterface(IMainInterface* AMainInterface) { FMainInterface = AMainInterface; }
  IMainInterface* GetMainInterface() const { return FMainInterface; }
  // The captions of the source's fields, e.g. translated by the owner.
  std::function<std::string(const std::string& AFieldName, const std::string& ACaption)> OnFieldCaption;

  virtual void InitEdits() {}

  // The whole layout: a damaged stream raises EPivotConfigError and changes nothing.
  void LoadConfigFromStream(const TBytes& AData);
  TBytes SaveConfigToStream() const;

  // Type 0 prints the pivot, 1 the chart; an empty printer name is the default printer.
  void Print(const std::string& APrinterName, bool AShowDialog, int APrintingType);
  // Exports the pivot by the file's extension (PDF with the chart, CSV, XLSX).
  void ExportChart(const std::string& AFileName);

  void SetLimitSerieCount(int ACount);
  int GetLimitSerieCount() const;
  void SetLimitValuesCount(int ACount);
  void SetSortByFirstSeries(bool AValue);

  Pivot::TZAVPivotGrid& GetPivotGrid() const { return *cxDBPivotGrid; }
  Pivot::TcxZAVPivotGridChartConnection& GetChartConnection() const { return *FPivotGridChartConnection; }
  QTabWidget& GetPageControl() const { return *cxQXPageControlMain; }
  QTableView& GetDataView() const { return *gvData; }
  // The ribbon (the owner may take it into its own) and the status bar.
  QWidget& GetRibbon() const { return *FRibbon; }
  QStatusBar& GetStatusBar() const { return *FStatusBar; }

  virtual void Retranslate();
  void SetPageTabsVisible(bool AValue);

protected:
  IMessageService& Messages() const;
  void ShowError(const std::string& AText) const;
  QWidget* FRibbon;
  QWidget* FRibbonGroups; // the groups of the ribbon, in a row
  IMainInterface* FMainInterface = nullptr;
  bool FIsLoading = false;
  bool FPivotFieldsLoaded = false;

private:
  void PageChanged(int AIndex);
  void ApplyFieldCaptions();
  QTabWidget* cxQXPageControlMain;
  QWidget* tbsPivotChart;
  QWidget* tbsDataTable;
  QSplitter* FSplitter;
  Pivot::TZAVPivotGrid* cxDBPivotGrid;
  Pivot::TcxZAVPivotGridChartConnection* FPivotGridChartConnection;
  QTableView* gvData;
  std::unique_ptr<TQXRecordSetModel> FDataModel;
  QStatusBar* FStatusBar;
  QGroupBox *FGrpDialog, *FGrpPivot, *FGrpChart;
  QPushButton *btnClose, *btnPrintPivot, *btnPrintChart, *btnExport;
  TQXCustomRecordSet* FRecordSet = nullptr;
  std::unique_ptr<Pivot::TQXRecordSetPivotSource> FSource;
};

class TfrmZAVCustomMultiPivotChartForm : public TfrmZAVCustomPivotChartForm {
  Q_OBJECT

public:
  explicit TfrmZAVCustomMultiPivotChartForm(QWidget* AParent = nullptr);

  void SetPivotStoreSchemaName(const std::string& AName);
  const std::string& GetPivotStoreSchemaName() const { return qxrsPivotPresets.GetSchemaName(); }
  // Loads the presets into the gallery.
  void InitEdits() override;

  // The gallery: the id of the selected preset, −1 for none.
  std::int64_t GetSelectedPresetID() const;
  void SelectPreset(std::int64_t AID);
  // Loads the preset's layout (what clicking it in the gallery does).
  void LoadPreset(std::int64_t AID);
  void SavePreset(Pivot::TPresetKind AKind);
  void DeleteSelectedPreset();
  std::vector<Pivot::TPivotPreset> GetPresets() const { return FPresets; }

  bool FHasGlobalPreSetEditRight = true;
  int FPreSetGlobalImageIndex = 37;
  TQXRecordSet qxrsPivotPresets;

  void Retranslate() override;

private:
  Pivot::TPivotPresetStore Store();
  std::int64_t UserAddressID() const;
  void FillGallery(std::int64_t ASelect);
  int FUpdateCount = 0;
  std::vector<Pivot::TPivotPreset> FPresets;
  QGroupBox* FGrpView = nullptr;
  QLabel* FPresetsLabel = nullptr;
  QComboBox* dxRibbonGalleryItemPreSets = nullptr;
  QPushButton *dxBarLargeButton1 = nullptr, *dxBarLargeButton2 = nullptr, *dxBarLargeButton3 = nullptr;
};

} // namespace Zavora
