/*
 * Builds a reusable pivot form: a ribbon of button groups, a tab control with a pivot-and-chart
 * page (grid above, chart below in a splitter) and a read-only data page, and a status bar.
 * SetRecordSet binds a record set; RecordSetChanged wraps it in a pivot source the form owns, and
 * each grid result change refreshes the chart unless a layout load is running. A layout is one
 * byte stream holding the grid's fields together with the chart's settings and limits. The multi
 * form adds a view group whose combo box lists presets from a store over qxrsPivotPresets. Saving,
 * overwriting and deleting presets follow the preset rules and then reload that list, with
 * FUpdateCount raised while the list changes.
 */
#include "gui/pivot/CustomPivotChartForm.h"

#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "gui/GUIServices.h"
#include "gui/QXGrid.h"
#include "gui/pivot/PivotExport.h"
#include "pivot/PivotTexts.h"

#include <QChartView>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace Zavora {

using namespace Pivot;

namespace {
// Looks up a pivot text by key and converts it for Qt widgets.
QString T(const char* AKey) { return QString::fromStdString(PivotText(AKey)); }

// Fallback message service for when no main interface is set: a function-local static, made on
// first use.
TDialogMessageService& DefaultMessages() {
  static TDialogMessageService S;
  return S;
}

// Appends a centred group box to the ribbon row and gives it its own horizontal layout; callers
// add buttons through G->layout(), and Retranslate sets the titles.
QGroupBox* RibbonGroup(QWidget* AParent, QHBoxLayout* ALayout) {
  auto* G = new QGroupBox(AParent);
  G->setAlignment(Qt::AlignHCenter);
  new QHBoxLayout(G);
  G->layout()->setContentsMargins(4, 2, 4, 2);
  ALayout->addWidget(G);
  return G;
}
} // namespace

// Members are initialised in declaration order, which this list follows: the splitter needs
// tbsPivotChart, the grid needs the splitter and the chart connection needs the grid. The two tab
// pages start without a parent; addTab below reparents them into the tab widget.
TfrmZAVCustomPivotChartForm::TfrmZAVCustomPivotChartForm(QWidget* AParent)
    : QWidget(AParent), FRibbon(new QWidget(this)), FRibbonGroups(new QWidget(FRibbon)), cxQXPageControlMain(new QTabWidget(this)),
      tbsPivotChart(new QWidget), tbsDataTable(new QWidget), FSplitter(new QSplitter(Qt::Vertical, tbsPivotChart)),
      cxDBPivotGrid(new TZAVPivotGrid(FSplitter)), FPivotGridChartConnection(new TcxZAVPivotGridChartConnection(*cxDBPivotGrid, FSplitter)),
      gvData(new QTableView(tbsDataTable)), FDataModel(std::make_unique<TQXRecordSetModel>()), FStatusBar(new QStatusBar(this)) {
  setObjectName("TfrmZAVCustomPivotChartForm");
  FRibbon->setObjectName("dxRibbon");
  auto* RibbonLayout = new QHBoxLayout(FRibbon);
  RibbonLayout->setContentsMargins(0, 0, 0, 0);
  RibbonLayout->addWidget(FRibbonGroups);
  RibbonLayout->addStretch();
  auto* Groups = new QHBoxLayout(FRibbonGroups);
  Groups->setContentsMargins(2, 2, 2, 2);
  FGrpDialog = RibbonGroup(FRibbonGroups, Groups);
  FGrpPivot = RibbonGroup(FRibbonGroups, Groups);
  FGrpChart = RibbonGroup(FRibbonGroups, Groups);
  btnClose = new QPushButton(FGrpDialog);
  btnClose->setObjectName("btnClose");
  FGrpDialog->layout()->addWidget(btnClose);
  btnPrintPivot = new QPushButton(FGrpPivot);
  btnPrintPivot->setObjectName("btnPrintPivot");
  btnExport = new QPushButton(FGrpPivot);
  btnExport->setObjectName("btnExport");
  FGrpPivot->layout()->addWidget(btnPrintPivot);
  FGrpPivot->layout()->addWidget(btnExport);
  btnPrintChart = new QPushButton(FGrpChart);
  btnPrintChart->setObjectName("btnPrintChart");
  FGrpChart->layout()->addWidget(btnPrintChart);

  cxQXPageControlMain->setObjectName("cxQXPageControlMain");
  tbsPivotChart->setObjectName("tbsPivotChart");
  tbsDataTable->setObjectName("tbsDataTable");
  auto* PivotLayout = new QVBoxLayout(tbsPivotChart);
  PivotLayout->setContentsMargins(0, 0, 0, 0);
  PivotLayout->addWidget(FSplitter);
  // Equal stretch and equal sizes give the grid and the chart half the page height each; setSizes
  // only uses the two numbers as proportions.
  FSplitter->setStretchFactor(0, 1);
  FSplitter->setStretchFactor(1, 1);
  FSplitter->setSizes({1000, 1000});
  auto* DataLayout = new QVBoxLayout(tbsDataTable);
  DataLayout->setContentsMargins(0, 0, 0, 0);
  DataLayout->addWidget(gvData);
  gvData->setObjectName("gvData");
  gvData->horizontalHeader()->setDefaultSectionSize(100);
  // The data model stays without a record set until the data page is shown (see PageChanged).
  FDataModel->SetReadOnly(true);
  // The tabs start without titles; Retranslate sets them by index, so page 0 must be the pivot
  // page and page 1 the data page.
  cxQXPageControlMain->addTab(tbsPivotChart, QString());
  cxQXPageControlMain->addTab(tbsDataTable, QString());
  FStatusBar->setObjectName("dxStatusBar");

  auto* Main = new QVBoxLayout(this);
  Main->setContentsMargins(0, 0, 0, 0);
  Main->setSpacing(2);
  Main->addWidget(FRibbon);
  Main->addWidget(cxQXPageControlMain, 1);
  Main->addWidget(FStatusBar);

  // The chart is rebuilt from the grid's result on every change. LoadConfigFromStream sets
  // FIsLoading so that a layout load does not rebuild it step by step.
  cxDBPivotGrid->OnResultChanged = [this] {
    if (!FIsLoading) FPivotGridChartConnection->Refresh();
  };
  cxDBPivotGrid->OnError = [this](const std::string& AText) { ShowError(AText); };
  connect(cxQXPageControlMain, &QTabWidget::currentChanged, this, [this](int I) { PageChanged(I); });
  // Closes the top-level window, not only this widget, so a form that embeds this one closes as
  // well.
  connect(btnClose, &QPushButton::clicked, this, [this] { window()->close(); });
  // An empty printer name prints to the default printer, after the print dialog; type 0 prints the
  // grid and type 1 prints the chart.
  connect(btnPrintPivot, &QPushButton::clicked, this, [this] { Print("", true, 0); });
  connect(btnPrintChart, &QPushButton::clicked, this, [this] { Print("", true, 1); });
  // A cancelled file dialog returns an empty name and nothing happens. Export errors become an
  // error message rather than leaving the slot as an exception.
  connect(btnExport, &QPushButton::clicked, this, [this] {
    const QString File = QFileDialog::getSaveFileName(this, T("IDS_Export"), QString(), T("IDS_ExportFilter"));
    if (File.isEmpty()) return;
    try {
      ExportChart(File.toStdString());
    } catch (const std::exception& E) {
      ShowError(E.what());
    }
  });
  // Inside a constructor this call always reaches this class's Retranslate, even when building the
  // multi form; the multi form's constructor translates again at its end.
  Retranslate();
}

TfrmZAVCustomPivotChartForm::~TfrmZAVCustomPivotChartForm() {
  // No new result while the widgets go: the source is only let go.
  cxDBPivotGrid->OnResultChanged = nullptr;
  // FDataModel and FSource are members, so they are destroyed before the QWidget base deletes the
  // child view and grid. Detaching both here keeps the children from pointing at freed objects.
  gvData->setModel(nullptr);
  cxDBPivotGrid->GetEngine().SetSource(nullptr);
}

// Uses the main interface's message service when one is set, and the static fallback otherwise.
IMessageService& TfrmZAVCustomPivotChartForm::Messages() const {
  return FMainInterface ? FMainInterface->GetMessageService() : static_cast<IMessageService&>(DefaultMessages());
}

void TfrmZAVCustomPivotChartForm::ShowError(const std::string& AText) const {
  Messages().MessageDlg(PivotText("IDS_Caption"), AText, TMsgDlgType::mtError, mbOK, TModalResult::mrOk);
}

// Order matters: field captions come before the grid's own Retranslate, so the grid shows the new
// captions.
void TfrmZAVCustomPivotChartForm::Retranslate() {
  FGrpDialog->setTitle(T("IDS_GrpDialog"));
  FGrpPivot->setTitle(T("IDS_GrpPivot"));
  FGrpChart->setTitle(T("IDS_GrpChart"));
  btnClose->setText(T("IDS_Close"));
  btnPrintPivot->setText(T("IDS_PrintPivot"));
  btnPrintChart->setText(T("IDS_PrintChart"));
  btnExport->setText(T("IDS_Export"));
  cxQXPageControlMain->setTabText(0, T("IDS_TabPivot"));
  cxQXPageControlMain->setTabText(1, T("IDS_TabData"));
  setWindowTitle(T("IDS_Caption"));
  ApplyFieldCaptions();
  cxDBPivotGrid->Retranslate();
  FPivotGridChartConnection->Retranslate();
}

// Hides only the tab bar; both pages remain and can still be switched in code.
void TfrmZAVCustomPivotChartForm::SetPageTabsVisible(bool AValue) { cxQXPageControlMain->tabBar()->setVisible(AValue); }

// For each layout field, starts from its own caption, replaces it with the caption of the source
// field of the same name (the last match wins) and passes the result through OnFieldCaption.
// Example: layout field "Amount" with caption "Amt" and source caption "Sum" becomes
// OnFieldCaption("Amount", "Sum"). Nothing changes without a source or a callback.
void TfrmZAVCustomPivotChartForm::ApplyFieldCaptions() {
  if (!FSource || !OnFieldCaption) return;
  for (auto& F : cxDBPivotGrid->GetLayout().Fields) {
    std::string Base = F.Caption;
    for (const auto& S : FSource->GetFields())
      if (S.Name == F.FieldName) Base = S.Caption;
    F.Caption = OnFieldCaption(F.FieldName, Base);
  }
}

// Unbinds in order (data model, view, grid source) before the old source is freed, so nothing
// refers to it afterwards. Null stops here and leaves both pages empty.
void TfrmZAVCustomPivotChartForm::SetRecordSet(TQXCustomRecordSet* ARecordSet) {
  FRecordSet = ARecordSet;
  FDataModel->SetRecordSet(nullptr);
  gvData->setModel(nullptr);
  cxDBPivotGrid->SetSource(nullptr);
  FSource.reset();
  if (!ARecordSet) return;
  RecordSetChanged();
}

// The grid switches to the new source inside Begin/EndUpdate before the move frees the old one, so
// it never refers to a freed source. The layout is not touched, only the captions are applied
// again.
void TfrmZAVCustomPivotChartForm::RecordSetChanged() {
  if (!FRecordSet) return;
  // The source reads the record set's rows; it is made anew when they were loaded again.
  auto Source = std::make_unique<TQXRecordSetPivotSource>(*FRecordSet);
  cxDBPivotGrid->BeginUpdate();
  cxDBPivotGrid->SetSource(Source.get());
  FSource = std::move(Source);
  FPivotFieldsLoaded = true;
  ApplyFieldCaptions();
  cxDBPivotGrid->EndUpdate();
  // If the data page is visible, it is rebound to the reloaded rows right away.
  if (cxQXPageControlMain->currentWidget() == tbsDataTable) PageChanged(cxQXPageControlMain->currentIndex());
}

// Print and export are enabled only on the pivot page. The data page opens the record set if it is
// closed and binds the model only when it is first shown.
void TfrmZAVCustomPivotChartForm::PageChanged(int AIndex) {
  const bool Pivot = cxQXPageControlMain->widget(AIndex) == tbsPivotChart;
  btnPrintPivot->setEnabled(Pivot);
  btnPrintChart->setEnabled(Pivot);
  btnExport->setEnabled(Pivot);
  if (Pivot || !FRecordSet) return;
  // The data page: a virtual table over the record set, every column 100 pixels wide.
  if (!FRecordSet->GetActive()) FRecordSet->Open();
  FDataModel->SetRecordSet(FRecordSet);
  gvData->setModel(FDataModel.get());
  // Columns exist only once the model is set, so the widths are applied after setModel.
  for (int C = 0; C < FDataModel->columnCount(); ++C) gvData->setColumnWidth(C, 100);
}

// Combines the grid's field layout with the chart settings and the three chart options into one
// config and serialises it.
TBytes TfrmZAVCustomPivotChartForm::SaveConfigToStream() const {
  TPivotConfig C = ConfigFromLayout(cxDBPivotGrid->GetLayout());
  C.Chart = FPivotGridChartConnection->GetSettings();
  C.LimitSerieCount = FPivotGridChartConnection->GetLimitSerieCount();
  C.LimitValuesCount = FPivotGridChartConnection->GetLimitValuesCount();
  C.SortByFirstSeries = FPivotGridChartConnection->GetSortByFirstSeries();
  return SavePivotConfig(C);
}

void TfrmZAVCustomPivotChartForm::LoadConfigFromStream(const TBytes& AData) {
  // Gathers the current state just as SaveConfigToStream does and passes it to LoadPivotConfig
  // together with the bytes.
  TPivotConfig Current = ConfigFromLayout(cxDBPivotGrid->GetLayout());
  Current.Chart = FPivotGridChartConnection->GetSettings();
  Current.LimitSerieCount = FPivotGridChartConnection->GetLimitSerieCount();
  Current.LimitValuesCount = FPivotGridChartConnection->GetLimitValuesCount();
  Current.SortByFirstSeries = FPivotGridChartConnection->GetSortByFirstSeries();
  // Read whole before anything changes: a damaged stream leaves the layout as it is.
  TPivotConfig C = LoadPivotConfig(AData, Current);
  // Keeps only fields that the current source has, in stream order. Example: the stream has A, B,
  // X and the source has A, B, so X is dropped. Without a source every field is kept.
  if (FSource) {
    std::vector<TPivotField> Known;
    for (auto& F : C.Fields)
      for (const auto& S : FSource->GetFields())
        if (S.Name == F.FieldName) {
          Known.push_back(F);
          break;
        }
    C.Fields = std::move(Known);
  }
  // Both loading flags hold back the per-setter refreshes. They are cleared before the grid's
  // Refresh, so the result change it raises reaches the chart once.
  FIsLoading = true;
  auto& Chart = *FPivotGridChartConnection;
  Chart.SetLoading(true);
  cxDBPivotGrid->BeginUpdate();
  ApplyConfigToLayout(C, cxDBPivotGrid->GetLayout());
  // Captions go after ApplyConfigToLayout, which may bring back the stored captions.
  ApplyFieldCaptions();
  Chart.SetSettings(C.Chart);
  Chart.SetLimitSerieCount(C.LimitSerieCount);
  Chart.SetLimitValuesCount(C.LimitValuesCount);
  Chart.SetSortByFirstSeries(C.SortByFirstSeries);
  Chart.SetLoading(false);
  FIsLoading = false;
  cxDBPivotGrid->Refresh();
  cxDBPivotGrid->EndUpdate();
}

// These options are kept by the chart connection; the form only passes them through.
void TfrmZAVCustomPivotChartForm::SetLimitSerieCount(int ACount) { FPivotGridChartConnection->SetLimitSerieCount(ACount); }
int TfrmZAVCustomPivotChartForm::GetLimitSerieCount() const { return FPivotGridChartConnection->GetLimitSerieCount(); }
void TfrmZAVCustomPivotChartForm::SetLimitValuesCount(int ACount) { FPivotGridChartConnection->SetLimitValuesCount(ACount); }
void TfrmZAVCustomPivotChartForm::SetSortByFirstSeries(bool AValue) { FPivotGridChartConnection->SetSortByFirstSeries(AValue); }

void TfrmZAVCustomPivotChartForm::Print(const std::string& APrinterName, bool AShowDialog, int APrintingType) {
  // High resolution and landscape are set before the dialog, so the dialog starts with them and
  // the user can change them.
  QPrinter Printer(QPrinter::HighResolution);
  if (!APrinterName.empty()) Printer.setPrinterName(QString::fromStdString(APrinterName));
  Printer.setDocName(windowTitle());
  Printer.setPageOrientation(QPageLayout::Landscape);
  if (AShowDialog) {
    QPrintDialog Dialog(&Printer, this);
    if (Dialog.exec() != QDialog::Accepted) return;
  }
  // Type 1 prints the chart; any other value prints the grid's table view.
  QWidget* What = APrintingType == 1 ? static_cast<QWidget*>(&FPivotGridChartConnection->GetChartView())
                                     : static_cast<QWidget*>(&cxDBPivotGrid->GetTableView());
  QPainter P;
  // If the printer cannot be opened, the error message names it.
  if (!P.begin(&Printer)) {
    ShowError(PivotTexts().Format("IDS_ExportFailed", {Printer.printerName().toStdString()}));
    return;
  }
  // grab() copies the widget at its current on-screen size, so the print shows what the widget
  // shows right now.
  const QPixmap Pic = What->grab();
  const QRect Page = P.viewport();
  // The top twentieth of the page holds the window title; the picture fills the remaining 19/20,
  // scaled to keep its aspect. Example: a 4000×3000 viewport gives a 150-high title band and fits
  // the picture into 4000×2850 starting at y=150.
  P.drawText(QRect(0, 0, Page.width(), Page.height() / 20), Qt::AlignLeft | Qt::AlignVCenter, windowTitle());
  const QSize S = Pic.size().scaled(Page.width(), Page.height() * 19 / 20, Qt::KeepAspectRatio);
  P.drawPixmap(QRect(QPoint(0, Page.height() / 20), S), Pic);
  P.end();
}

void TfrmZAVCustomPivotChartForm::ExportChart(const std::string& AFileName) {
  // Hands the grid's result table, the window title and the chart view to ExportPivotTable.
  ExportPivotTable(cxDBPivotGrid->GetModel().ToTable(), QString::fromStdString(AFileName), windowTitle(),
                   &FPivotGridChartConnection->GetChartView());
}

// ---- the multi form ----

TfrmZAVCustomMultiPivotChartForm::TfrmZAVCustomMultiPivotChartForm(QWidget* AParent) : TfrmZAVCustomPivotChartForm(AParent) {
  setObjectName("TfrmZAVCustomMultiPivotChartForm");
  // Reuses the base class's ribbon row, so the view group appears to the right of the chart group.
  auto* Groups = static_cast<QHBoxLayout*>(FRibbonGroups->layout());
  FGrpView = RibbonGroup(FRibbonGroups, Groups);
  FPresetsLabel = new QLabel(FGrpView);
  dxRibbonGalleryItemPreSets = new QComboBox(FGrpView);
  dxRibbonGalleryItemPreSets->setObjectName("dxRibbonGalleryItemPreSets");
  dxRibbonGalleryItemPreSets->setMinimumWidth(220);
  dxBarLargeButton1 = new QPushButton(FGrpView);
  dxBarLargeButton1->setObjectName("dxBarLargeButton1");
  dxBarLargeButton2 = new QPushButton(FGrpView);
  dxBarLargeButton2->setObjectName("dxBarLargeButton2");
  dxBarLargeButton3 = new QPushButton(FGrpView);
  dxBarLargeButton3->setObjectName("dxBarLargeButton3");
  for (QWidget* W : std::initializer_list<QWidget*>{FPresetsLabel, dxRibbonGalleryItemPreSets, dxBarLargeButton1, dxBarLargeButton2, dxBarLargeButton3})
    FGrpView->layout()->addWidget(W);
  // The preset record set loads all of its rows.
  qxrsPivotPresets.SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll));
  // activated fires only on user choices. The blank row and the two header rows carry -1, so only
  // a real preset ID above 0 is loaded, and only while FUpdateCount is 0.
  connect(dxRibbonGalleryItemPreSets, &QComboBox::activated, this, [this](int I) {
    const auto ID = dxRibbonGalleryItemPreSets->itemData(I).toLongLong();
    if (FUpdateCount == 0 && ID > 0) LoadPreset(ID);
  });
  // Wraps a slot so that an exception becomes an error message instead of leaving the Qt slot.
  auto Guarded = [this](auto AWork) {
    return [this, AWork] {
      try {
        AWork();
      } catch (const std::exception& E) {
        ShowError(E.what());
      }
    };
  };
  connect(dxBarLargeButton1, &QPushButton::clicked, this, Guarded([this] { SavePreset(TPresetKind::Personal); }));
  connect(dxBarLargeButton2, &QPushButton::clicked, this, Guarded([this] { SavePreset(TPresetKind::Global); }));
  connect(dxBarLargeButton3, &QPushButton::clicked, this, Guarded([this] { DeleteSelectedPreset(); }));
  // The preset widgets exist now, so this call reaches the override and translates them.
  Retranslate();
}

void TfrmZAVCustomMultiPivotChartForm::Retranslate() {
  TfrmZAVCustomPivotChartForm::Retranslate();
  if (!dxBarLargeButton1) return; // the base constructor translates before the presets exist
  FGrpView->setTitle(T("IDS_View"));
  FPresetsLabel->setText(T("IDS_Presets"));
  dxBarLargeButton1->setText(T("IDS_SavePersonal"));
  dxBarLargeButton2->setText(T("IDS_SaveGlobal"));
  dxBarLargeButton3->setText(T("IDS_DeletePreset"));
  // Refills the gallery so the header rows get the new language, keeping the selected preset.
  FillGallery(GetSelectedPresetID());
}

void TfrmZAVCustomMultiPivotChartForm::SetPivotStoreSchemaName(const std::string& AName) {
  // The record set is closed before the schema changes, so the next Store().Load reads from the
  // new schema.
  qxrsPivotPresets.Close();
  qxrsPivotPresets.SetSchemaName(AName);
}

std::int64_t TfrmZAVCustomMultiPivotChartForm::UserAddressID() const {
  // Without a main interface the user address ID is 0.
  return FMainInterface ? FMainInterface->GetUserAccess().GetUserAddressID() : 0;
}

// Builds a store for each use over the shared record set, with the current edit right and user ID.
TPivotPresetStore TfrmZAVCustomMultiPivotChartForm::Store() { return TPivotPresetStore(qxrsPivotPresets, FHasGlobalPreSetEditRight, UserAddressID()); }

void TfrmZAVCustomMultiPivotChartForm::InitEdits() {
  FPresets = Store().Load();
  FillGallery(GetSelectedPresetID());
}

// Row layout: one blank row, a bold disabled header, the global presets indented, then a header
// and the personal presets. Any ASelect ≤ 0, or an ID not in the list, selects the blank row 0.
void TfrmZAVCustomMultiPivotChartForm::FillGallery(std::int64_t ASelect) {
  if (!dxRibbonGalleryItemPreSets) return;
  ++FUpdateCount;
  auto* Gallery = dxRibbonGalleryItemPreSets;
  Gallery->clear();
  Gallery->addItem(QString(), QVariant::fromValue<qlonglong>(-1));
  auto Header = [&](const char* AKey) {
    Gallery->addItem(T(AKey), QVariant::fromValue<qlonglong>(-1));
    // Headers can be disabled and made bold only when the combo's model is a QStandardItemModel.
    if (auto* M = qobject_cast<QStandardItemModel*>(Gallery->model())) {
      auto* Item = M->item(Gallery->count() - 1);
      Item->setEnabled(false);
      QFont F = Item->font();
      F.setBold(true);
      Item->setFont(F);
    }
  };
  for (bool Global : {true, false}) {
    Header(Global ? "IDS_GlobalPresets" : "IDS_PersonalPresets");
    for (const auto& P : FPresets)
      if (P.IsGlobal() == Global) Gallery->addItem("   " + QString::fromStdString(P.Descr), QVariant::fromValue<qlonglong>(P.ID));
  }
  const int I = Gallery->findData(QVariant::fromValue<qlonglong>(ASelect));
  Gallery->setCurrentIndex(ASelect > 0 && I >= 0 ? I : 0);
  --FUpdateCount;
}

std::int64_t TfrmZAVCustomMultiPivotChartForm::GetSelectedPresetID() const {
  // The blank row and the header rows also give -1.
  if (!dxRibbonGalleryItemPreSets || dxRibbonGalleryItemPreSets->currentIndex() < 0) return -1;
  return dxRibbonGalleryItemPreSets->currentData().toLongLong();
}

// Rebuilds the gallery from FPresets without reading the store again.
void TfrmZAVCustomMultiPivotChartForm::SelectPreset(std::int64_t AID) { FillGallery(AID); }

void TfrmZAVCustomMultiPivotChartForm::LoadPreset(std::int64_t AID) {
  // A failure in GetData is not caught here. Only a failure while applying the layout becomes an
  // error message.
  const TBytes Data = Store().GetData(AID);
  try {
    LoadConfigFromStream(Data);
  } catch (const std::exception& E) {
    ShowError(E.what());
  }
}

void TfrmZAVCustomMultiPivotChartForm::SavePreset(TPresetKind AKind) {
  ++FUpdateCount;
  // The guard lowers FUpdateCount on every return path, including exceptions thrown by the store.
  struct TGuard {
    int& Count;
    ~TGuard() { --Count; }
  } Guard{FUpdateCount};
  auto S = Store();
  const std::int64_t Selected = GetSelectedPresetID();
  TPresetSelection Sel;
  if (Selected > 0) Sel = S.Select(Selected);
  // mrNo is the default, so when the rules ask nothing the flow goes straight to creating a new
  // preset. Yes overwrites the selected preset, and Cancel ends without change.
  auto Answer = TModalResult::mrNo;
  if (TPivotPresetRules::SaveStep(Sel, AKind, FHasGlobalPreSetEditRight, UserAddressID()) == TPivotPresetRules::TSaveStep::AskOverwrite)
    Answer = Messages().MessageDlg(PivotText("IDS_Caption"), PivotTexts().Format("IDS_OVPR", {Sel.Caption}), TMsgDlgType::mtConfirmation,
                                   mbYes | mbNo | mbCancel, TModalResult::mrCancel);
  if (Answer == TModalResult::mrYes) {
    S.Overwrite(Selected, SaveConfigToStream());
    FPresets = S.Load();
    FillGallery(Selected);
    return;
  }
  if (Answer != TModalResult::mrNo) return;
  std::string Name = PivotText("IDS_NEWPRESETDEFNAME");
  // Cancelling the name prompt ends without adding anything.
  if (!Messages().InputQuery(PivotText("IDS_NEWPRESET"), PivotText("IDS_NEWPRESETNAME"), Name)) return;
  // The preset rules decide who owns the new row from its kind, the edit right and the user.
  const auto ID = S.Add(Name, TPivotPresetRules::NewRowOwner(AKind, FHasGlobalPreSetEditRight, UserAddressID()), SaveConfigToStream());
  FPresets = S.Load();
  FillGallery(ID);
}

void TfrmZAVCustomMultiPivotChartForm::DeleteSelectedPreset() {
  ++FUpdateCount;
  struct TGuard {
    int& Count;
    ~TGuard() { --Count; }
  } Guard{FUpdateCount};
  auto S = Store();
  const std::int64_t Selected = GetSelectedPresetID();
  TPresetSelection Sel;
  if (Selected > 0) Sel = S.Select(Selected);
  // The rules choose between doing nothing, refusing with a message, or asking. Only a Yes to the
  // question deletes.
  switch (TPivotPresetRules::DeleteStep(Sel, FHasGlobalPreSetEditRight, UserAddressID())) {
    case TPivotPresetRules::TDeleteStep::Nothing: return;
    case TPivotPresetRules::TDeleteStep::Refuse:
      Messages().MessageDlg(PivotText("IDS_Caption"), PivotText("IDS_DELPSNAL"), TMsgDlgType::mtError, mbOK, TModalResult::mrOk);
      return;
    case TPivotPresetRules::TDeleteStep::Ask: break;
  }
  if (Messages().MessageDlg(PivotText("IDS_Caption"), PivotTexts().Format("IDS_AskD", {Sel.Caption}), TMsgDlgType::mtConfirmation,
                            mbYes | mbNo | mbCancel, TModalResult::mrCancel) != TModalResult::mrYes)
    return;
  S.Delete(Selected);
  FPresets = S.Load();
  // After deleting, the gallery selects the blank row.
  FillGallery(-1);
}

} // namespace Zavora
