/*
 * Shows a pivot result as a table and lets the user rearrange it through field headers placed in
 * four area bars. TZAVPivotGrid owns the engine, the layout and the current result. Every header
 * action, menu item or drop changes FLayout and then calls Refresh, which calculates a new result,
 * swaps it into TPivotResultModel and rebuilds all headers from the layout. Drops are queued,
 * because the rebuild deletes the header being dragged. Calls between BeginUpdate and EndUpdate
 * only mark a refresh as pending, so the layout is calculated once at the end.
 */
#include "gui/pivot/PivotGridView.h"

#include "pivot/PivotTexts.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QTableView>
#include <QVBoxLayout>

namespace Zavora::Pivot {

namespace {
// Format of the drag payload holding the dragged field's name; area bars accept only drags that
// carry it.
constexpr const char* FieldMime = "application/x-zavora-pivot-field";

QString Q(const std::string& AText) { return QString::fromStdString(AText); }
QString T(const char* AKey) { return Q(PivotText(AKey)); }

// An empty group value shows as the translated IDS_Empty text, in row headers, column headers and
// filter items alike.
QString GroupText(const std::string& AText) { return AText.empty() ? T("IDS_Empty") : Q(AText); }

QString AreaKey(TPivotArea AArea) {
  switch (AArea) {
    case TPivotArea::faFilter: return T("IDS_AreaFilter");
    case TPivotArea::faColumn: return T("IDS_AreaColumn");
    case TPivotArea::faRow: return T("IDS_AreaRow");
    case TPivotArea::faData: return T("IDS_AreaData");
  }
  return {};
}
} // namespace

// ---- the table ----

void TPivotResultModel::SetResult(const TPivotResult* AResult) {
  // The reset around the pointer change makes attached views query all counts and cells again.
  beginResetModel();
  FResult = AResult;
  endResetModel();
}

int TPivotResultModel::rowCount(const QModelIndex& AParent) const {
  // A flat table: valid parents have no children, and with no result the table is empty.
  return AParent.isValid() || !FResult ? 0 : static_cast<int>(FResult->Rows.size());
}

int TPivotResultModel::columnCount(const QModelIndex& AParent) const {
  if (AParent.isValid() || !FResult) return 0;
  // Example: RowLevels 2, three column headers and two data fields give 2 + 3 * 2 = 8 columns.
  // Without row fields one header column still remains.
  return std::max(1, FResult->RowLevels) + static_cast<int>(FResult->Columns.size()) * FResult->DataCount();
}

QString TPivotResultModel::FormatValue(double AValue) {
  // Cells without a value stay empty.
  if (!PivotHasValue(AValue)) return {};
  // The display format of every pivot value: thousands separated, two decimals, as the user's language writes them.
  static const QLocale::Language Languages[] = {QLocale::German, QLocale::English, QLocale::French, QLocale::Italian};
  const int L = TZAVLang::CurrentLanguage();
  // Example: 1234.5 in German gives "1.234,50". A language index outside 0..3 falls back to
  // German.
  return QLocale(L >= 0 && L < 4 ? Languages[L] : QLocale::German).toString(AValue, 'f', 2);
}

QString TPivotResultModel::RowHeaderText(int ARow, int ALevel) const {
  const auto& H = FResult->Rows[static_cast<size_t>(ARow)];
  // The grand total label appears only in the first header column.
  if (H.Kind == TPivotHeaderKind::GrandTotal) return ALevel == 0 ? T("IDS_GrandTotal") : QString();
  const size_t L = static_cast<size_t>(ALevel);
  if (L >= H.Texts.size()) return {};
  // A total row shows its label only at its deepest level: Texts {"A","B"} give "Total" of "B" in
  // column 1 and nothing in column 0.
  if (H.Kind == TPivotHeaderKind::Total) {
    if (L + 1 != H.Texts.size()) return {};
    return Q(PivotTexts().Format("IDS_Total", {GroupText(H.Texts[L]).toStdString()}));
  }
  // A group's text only on its first row, as a tree reads.
  if (ARow > 0) {
    const auto& P = FResult->Rows[static_cast<size_t>(ARow - 1)];
    if (P.Kind == TPivotHeaderKind::Value && P.Texts.size() > L && L + 1 < H.Texts.size() &&
        std::equal(H.Texts.begin(), H.Texts.begin() + static_cast<std::ptrdiff_t>(L + 1), P.Texts.begin()))
      return {};
  }
  return GroupText(H.Texts[L]);
}

QString TPivotResultModel::ColumnHeaderText(int AColumn) const {
  const int D = FResult->DataCount();
  // Data columns run data field fastest: with D 2, column 5 is column header 2, data field 1. max
  // guards the division when there are no data fields.
  const auto& H = FResult->Columns[static_cast<size_t>(AColumn / std::max(1, D))];
  QStringList Lines;
  if (H.Kind == TPivotHeaderKind::GrandTotal) Lines << T("IDS_GrandTotal");
  else {
    for (const auto& Text : H.Texts) Lines << GroupText(Text);
    if (H.Kind == TPivotHeaderKind::Total) Lines.back() = Q(PivotTexts().Format("IDS_Total", {Lines.back().toStdString()}));
  }
  // The data field's caption is added as a last line when several data fields share a column
  // group, or when there are no column fields to name the column.
  if (D > 1 || FResult->ColumnLevels == 0) Lines << Q(FResult->DataFieldCaptions[static_cast<size_t>(AColumn % D)]);
  return Lines.join('\n');
}

QVariant TPivotResultModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!FResult || !AIndex.isValid()) return {};
  const int Levels = std::max(1, FResult->RowLevels);
  const int Row = AIndex.row(), Col = AIndex.column();
  const auto& H = FResult->Rows[static_cast<size_t>(Row)];
  // Every cell of a total or grand total row is bold, the header cells included.
  if (ARole == Qt::FontRole && H.Kind != TPivotHeaderKind::Value) {
    QFont F;
    F.setBold(true);
    return F;
  }
  if (Col < Levels) {
    if (ARole == Qt::DisplayRole) return RowHeaderText(Row, Col);
    // Row header cells take the palette's alternate base as their background.
    if (ARole == Qt::BackgroundRole) return QApplication::palette().alternateBase();
    return {};
  }
  const int D = FResult->DataCount();
  // Without data fields the cells to the right of the row headers stay empty.
  if (D == 0) return {};
  const int C = (Col - Levels) / D, I = (Col - Levels) % D;
  if (ARole == Qt::DisplayRole) return FormatValue(FResult->Value(Row, C, I));
  if (ARole == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
  // Cells in total or grand total columns are bold as well.
  if (ARole == Qt::FontRole && FResult->Columns[static_cast<size_t>(C)].Kind != TPivotHeaderKind::Value) {
    QFont F;
    F.setBold(true);
    return F;
  }
  return {};
}

QVariant TPivotResultModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  // Only horizontal display texts are given; the table hides its vertical header.
  if (!FResult || ARole != Qt::DisplayRole || AOrientation != Qt::Horizontal) return {};
  const int Levels = std::max(1, FResult->RowLevels);
  if (ASection < Levels)
    return FResult->RowLevels ? Q(FResult->RowFieldCaptions[static_cast<size_t>(ASection)]) : QString();
  if (FResult->DataCount() == 0) return {};
  return ColumnHeaderText(ASection - Levels);
}

// Builds the first-line-headers table that ExportPivotTable takes. Multi-line column headers are
// joined with " - ", and values stay formatted texts, so the XLSX writer parses them back into
// numbers.
std::vector<std::vector<QString>> TPivotResultModel::ToTable() const {
  std::vector<std::vector<QString>> R;
  const int Cols = columnCount(), Rows = rowCount();
  std::vector<QString> Head;
  for (int C = 0; C < Cols; ++C) Head.push_back(headerData(C, Qt::Horizontal, Qt::DisplayRole).toString().replace('\n', " - "));
  R.push_back(std::move(Head));
  for (int Row = 0; Row < Rows; ++Row) {
    std::vector<QString> Line;
    for (int C = 0; C < Cols; ++C) Line.push_back(data(index(Row, C), Qt::DisplayRole).toString());
    R.push_back(std::move(Line));
  }
  return R;
}

// ---- menu items ----

TFieldMenuItem::TFieldMenuItem(const QString& ACaption, std::string AField, QObject* AParent) : QAction(ACaption, AParent), FField(std::move(AField)) {}

// The item is checked when the field already uses this interval. It carries the field's name, so
// its triggered handler knows which field to change.
TGroupIntervalMenuItem::TGroupIntervalMenuItem(std::string AField, TPivotGroupInterval AInterval, const TPivotField& ACurrent, QObject* AParent)
    : TFieldMenuItem(T(GroupIntervalName(AInterval)), std::move(AField), AParent), FGroupInterval(AInterval) {
  setCheckable(true);
  setChecked(ACurrent.GroupInterval == AInterval);
}

TSummaryTypeMenuItem::TSummaryTypeMenuItem(std::string AField, TPivotSummaryType AType, const TPivotField& ACurrent, QObject* AParent)
    : TFieldMenuItem(T(SummaryTypeName(AType)), std::move(AField), AParent), FSummaryType(AType) {
  setCheckable(true);
  setChecked(ACurrent.SummaryType == AType);
}

TSummaryVariationMenuItem::TSummaryVariationMenuItem(std::string AField, TPivotSummaryVariation AVariation, const TPivotField& ACurrent,
                                                     QObject* AParent)
    : TFieldMenuItem(T(SummaryVariationName(AVariation)), std::move(AField), AParent), FSummaryVariation(AVariation) {
  setCheckable(true);
  setChecked(ACurrent.SummaryVariation == AVariation);
}

// ---- field headers and areas ----

TPivotFieldHeader::TPivotFieldHeader(TZAVPivotGrid& AGrid, const TPivotField& AField, QWidget* AParent)
    : QToolButton(AParent), FGrid(AGrid), FField(AField.Name) {
  // The object name is "hdr" plus the field's layout name.
  setObjectName(Q("hdr" + AField.Name));
  QString Text = Q(AField.Caption);
  // The caption shows a non-sum summary type in parentheses for data fields, a marker for
  // descending sort and another marker when values are excluded by the filter.
  if (AField.Area == TPivotArea::faData && AField.SummaryType != TPivotSummaryType::stSum)
    Text += " (" + T(SummaryTypeName(AField.SummaryType)) + ")";
  if (AField.SortOrder == TPivotSortOrder::soDescending) Text += QString::fromUtf8(" \u25BC");
  if (!AField.ExcludedValues.empty()) Text += QString::fromUtf8(" \u25CF");
  setText(Text);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto* Filter = new QMenu(this);
  // The drop-down is cleared and filled again each time before it opens, so it always lists the
  // current values and exclusions.
  connect(Filter, &QMenu::aboutToShow, this, [this, Filter] {
    Filter->clear();
    FGrid.FillFilterMenu(*Filter, FField);
  });
  setMenu(Filter);
}

void TPivotFieldHeader::mousePressEvent(QMouseEvent* AEvent) {
  FPressPos = AEvent->pos();
  FDragged = false;
  // The left press is kept from the button so that it neither presses nor opens; release and move
  // decide between click and drag.
  if (AEvent->button() == Qt::LeftButton) return; // a click opens the drop-down on release, a drag moves the field
  QToolButton::mousePressEvent(AEvent);
}

void TPivotFieldHeader::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton) return QToolButton::mouseReleaseEvent(AEvent);
  // The filter drop-down opens only for a click: no drag in between, and a release inside the
  // button.
  if (!FDragged && rect().contains(AEvent->pos())) showMenu();
}

void TPivotFieldHeader::mouseMoveEvent(QMouseEvent* AEvent) {
  // A drag starts once the left button is held and the pointer has moved the platform's start
  // distance. The payload is the field's name, and exec runs the drag until the drop.
  if (!(AEvent->buttons() & Qt::LeftButton) || (AEvent->pos() - FPressPos).manhattanLength() < QApplication::startDragDistance()) return;
  FDragged = true;
  auto* Drag = new QDrag(this);
  auto* Mime = new QMimeData;
  Mime->setData(FieldMime, QByteArray::fromStdString(FField));
  Drag->setMimeData(Mime);
  Drag->setPixmap(grab());
  Drag->exec(Qt::MoveAction);
}

void TPivotFieldHeader::contextMenuEvent(QContextMenuEvent* AEvent) {
  // The header menu is built afresh for each right click and lives only while it is open.
  QMenu Menu(this);
  FGrid.FillFieldHeaderMenu(Menu, FField);
  Menu.exec(AEvent->globalPos());
}

TPivotAreaBar::TPivotAreaBar(TZAVPivotGrid& AGrid, TPivotArea AArea, QWidget* AParent)
    : QFrame(AParent), FGrid(AGrid), FArea(AArea), FLayout(new QHBoxLayout(this)) {
  setAcceptDrops(true);
  setFrameShape(QFrame::StyledPanel);
  setMinimumHeight(30);
  FLayout->setContentsMargins(4, 2, 4, 2);
  // The stretch stays as the bar's last layout item; RebuildHeaders removes everything before it
  // and inserts new headers ahead of it.
  FLayout->addStretch();
}

void TPivotAreaBar::dragEnterEvent(QDragEnterEvent* AEvent) {
  // Only field drags are accepted, so dropEvent sees no other payload.
  if (AEvent->mimeData()->hasFormat(FieldMime)) AEvent->acceptProposedAction();
}

void TPivotAreaBar::dropEvent(QDropEvent* AEvent) {
  const std::string Field = AEvent->mimeData()->data(FieldMime).toStdString();
  // The position among the headers the drop is left of.
  int Index = 0;
  // Counts the headers whose centre lies left of the drop point. Example: centres at 50, 150 and
  // 250 and a drop at x 200 give Index 2. The stretch has no widget and is never counted.
  for (int I = 0; I < FLayout->count(); ++I)
    if (auto* W = FLayout->itemAt(I)->widget(); W && W->geometry().center().x() < AEvent->position().toPoint().x()) ++Index;
  AEvent->acceptProposedAction();
  // After the drag has ended: the move rebuilds the headers, the dragged one among them.
  QMetaObject::invokeMethod(&FGrid, [G = &FGrid, Field, Area = FArea, Index] { G->MoveField(Field, Area, Index); }, Qt::QueuedConnection);
}

// ---- the grid ----

TZAVPivotGrid::TZAVPivotGrid(QWidget* AParent) : QWidget(AParent), FModel(new TPivotResultModel(this)), FTable(new QTableView(this)) {
  setObjectName("cxDBPivotGrid");
  auto* Main = new QVBoxLayout(this);
  Main->setContentsMargins(0, 0, 0, 0);
  Main->setSpacing(2);
  // The bars and their labels are created in this order, and Retranslate relies on FBarLabels
  // keeping it.
  for (auto Area : {TPivotArea::faFilter, TPivotArea::faData, TPivotArea::faColumn, TPivotArea::faRow}) {
    auto* Line = new QHBoxLayout;
    auto* Label = new QLabel(AreaKey(Area), this);
    Label->setMinimumWidth(70);
    FBarLabels.push_back(Label);
    auto* Bar = new TPivotAreaBar(*this, Area, this);
    Bar->setObjectName(QString("area%1").arg(static_cast<int>(Area)));
    FBars.push_back(Bar);
    Line->addWidget(Label);
    Line->addWidget(Bar, 1);
    Main->addLayout(Line);
  }
  FTable->setObjectName("tvPivot");
  FTable->setModel(FModel);
  FTable->verticalHeader()->hide();
  FTable->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  FTable->setSelectionMode(QAbstractItemView::ContiguousSelection);
  Main->addWidget(FTable, 1);
  // The model reads the member FResult directly for the grid's whole life; the destructor detaches
  // it first.
  FModel->SetResult(&FResult);
}

TZAVPivotGrid::~TZAVPivotGrid() { FModel->SetResult(nullptr); }

void TZAVPivotGrid::SetSource(const IPivotDataSource* ASource) {
  FEngine.SetSource(ASource);
  if (ASource) {
    // Fields the layout shows stay when the new source has them as well (a reload of the same data).
    auto Fresh = TPivotLayout::FromSource(ASource->GetFields());
    if (FLayout.Fields.empty()) FLayout = std::move(Fresh);
    else {
      std::vector<TPivotField> Kept;
      for (auto& F : FLayout.Fields) {
        bool Known = false;
        for (const auto& S : ASource->GetFields()) Known |= S.Name == F.FieldName;
        if (Known) Kept.push_back(std::move(F));
      }
      for (auto& N : Fresh.Fields) {
        bool Have = false;
        for (const auto& K : Kept) Have |= K.CreatedAutomatically && K.FieldName == N.FieldName;
        if (!Have) Kept.push_back(std::move(N));
      }
      FLayout.Fields = std::move(Kept);
    }
  }
  Refresh();
}

void TZAVPivotGrid::SetLayout(TPivotLayout ALayout) {
  FLayout = std::move(ALayout);
  Refresh();
}

void TZAVPivotGrid::BeginUpdate() { ++FUpdateCount; }

void TZAVPivotGrid::EndUpdate() {
  // Only the outermost EndUpdate refreshes, and only when a Refresh was asked for meanwhile; an
  // EndUpdate without BeginUpdate is ignored.
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FPending) Refresh();
}

void TZAVPivotGrid::Refresh() {
  if (FUpdateCount > 0) {
    FPending = true;
    return;
  }
  FPending = false;
  // The calculation runs before the model is touched, so a throwing calculation leaves the old
  // result shown. The model is detached while FResult is replaced, so views never read it half
  // moved.
  try {
    TPivotResult R = FEngine.Calculate(FLayout);
    FModel->SetResult(nullptr);
    FResult = std::move(R);
    FModel->SetResult(&FResult);
    // Counts only successful calculations.
    ++FCalculations;
  } catch (const std::exception& E) {
    if (OnError) OnError(E.what());
  }
  // Headers are rebuilt and OnResultChanged called even after an error, since the layout itself
  // has changed.
  RebuildHeaders();
  FTable->resizeColumnsToContents();
  FTable->resizeRowsToContents();
  if (OnResultChanged) OnResultChanged();
}

void TZAVPivotGrid::RebuildHeaders() {
  for (auto* Bar : FBars) {
    auto& L = Bar->GetLayout();
    // Removes every item but the final stretch.
    while (L.count() > 1) {
      auto* Item = L.takeAt(0);
      if (auto* W = Item->widget()) {
        W->hide(); // gone from sight now, freed once its events are done (it may be the dragged one)
        W->deleteLater();
      }
      delete Item;
    }
    std::vector<const TPivotField*> Fields = FLayout.AreaFields(Bar->GetArea());
    // The filter area also lists the hidden fields, after the visible ones.
    if (Bar->GetArea() == TPivotArea::faFilter)
      for (const auto& F : FLayout.Fields)
        if (!F.Visible) Fields.push_back(&F);
    int I = 0;
    for (const auto* F : Fields) {
      auto* H = new TPivotFieldHeader(*this, *F, Bar);
      // Hidden fields appear greyed.
      if (!F->Visible) H->setStyleSheet("color: palette(mid);");
      L.insertWidget(I++, H);
    }
  }
}

void TZAVPivotGrid::MoveField(const std::string& AName, TPivotArea AArea, int AIndex) {
  FLayout.MoveField(AName, AArea, AIndex);
  Refresh();
}

void TZAVPivotGrid::SetGroupInterval(const std::string& AName, TPivotGroupInterval AInterval) {
  // An unknown name changes nothing and does not refresh, unlike the setters below, which refresh
  // in any case.
  auto* F = FLayout.Find(AName);
  if (!F) return;
  // Choosing the interval the field has already returns it to the default.
  F->GroupInterval = F->GroupInterval == AInterval ? TPivotGroupInterval::giDefault : AInterval;
  // The exclusions are cleared, because a new interval produces different group values.
  F->ExcludedValues.clear();
  Refresh();
}

void TZAVPivotGrid::SetSummaryType(const std::string& AName, TPivotSummaryType AType) {
  if (auto* F = FLayout.Find(AName)) F->SummaryType = AType;
  Refresh();
}

void TZAVPivotGrid::SetSummaryVariation(const std::string& AName, TPivotSummaryVariation AVariation) {
  if (auto* F = FLayout.Find(AName)) F->SummaryVariation = AVariation;
  Refresh();
}

void TZAVPivotGrid::SetSortOrder(const std::string& AName, TPivotSortOrder AOrder) {
  if (auto* F = FLayout.Find(AName)) F->SortOrder = AOrder;
  Refresh();
}

void TZAVPivotGrid::SetExcludedValues(const std::string& AName, std::set<std::string> AValues) {
  if (auto* F = FLayout.Find(AName)) F->ExcludedValues = std::move(AValues);
  Refresh();
}

// Returns the name the layout gave the new field.
std::string TZAVPivotGrid::DuplicateField(const std::string& AName) {
  auto Name = FLayout.DuplicateField(AName);
  Refresh();
  return Name;
}

void TZAVPivotGrid::HideField(const std::string& AName) {
  FLayout.HideField(AName);
  Refresh();
}

// The header's layout name is looked up first, then its FieldName in the source; with no such
// field, no source or no match the kind is Text.
TPivotFieldKind TZAVPivotGrid::GetFieldKind(const std::string& AName) const {
  const auto* F = FLayout.Find(AName);
  if (F && FEngine.GetSource())
    for (const auto& S : FEngine.GetSource()->GetFields())
      if (S.Name == F->FieldName) return S.Kind;
  return TPivotFieldKind::Text;
}

void TZAVPivotGrid::FillFieldHeaderMenu(QMenu& AMenu, const std::string& AName) {
  const auto* F = FLayout.Find(AName);
  if (!F) return;
  // A copy, so the checked states below do not read through a pointer into FLayout.Fields after
  // OnPopupMenusPopup has run.
  const TPivotField Field = *F;
  auto* Asc = AMenu.addAction(T("IDS_SortAsc"), this, [this, AName] { SetSortOrder(AName, TPivotSortOrder::soAscending); });
  auto* Desc = AMenu.addAction(T("IDS_SortDesc"), this, [this, AName] { SetSortOrder(AName, TPivotSortOrder::soDescending); });
  Asc->setCheckable(true);
  Desc->setCheckable(true);
  // Ascending is checked for every sort order other than descending.
  Asc->setChecked(Field.SortOrder != TPivotSortOrder::soDescending);
  Desc->setChecked(Field.SortOrder == TPivotSortOrder::soDescending);
  if (Field.Visible) AMenu.addAction(T("IDS_HideField"), this, [this, AName] { HideField(AName); });
  // Actions the form adds come after the sort and hide items and before the submenus.
  if (OnPopupMenusPopup) OnPopupMenusPopup(AMenu, AName);
  AMenu.addSeparator();
  const auto Kind = GetFieldKind(AName);
  auto* Intervals = AMenu.addMenu(T("IDS_GrpInterval"));
  Intervals->setObjectName("mnuGroupInterval");
  for (int I = 0; I < PivotGroupIntervalCount; ++I) {
    const auto Interval = static_cast<TPivotGroupInterval>(I);
    // Which intervals are offered depends on the field's kind in the source.
    if (!IsGroupIntervalOffered(Kind, Interval)) continue;
    auto* Item = new TGroupIntervalMenuItem(AName, Interval, Field, Intervals);
    // Each item is parented to its submenu, so it lives as long as the menu that triggers it.
    connect(Item, &QAction::triggered, this, [this, Item] { SetGroupInterval(Item->GetField(), Item->FGroupInterval); });
    Intervals->addAction(Item);
  }
  auto* Summaries = AMenu.addMenu(T("IDS_SummaryType"));
  Summaries->setObjectName("mnuSummaryType");
  for (int I = 0; I < PivotSummaryTypeCount; ++I) {
    const auto Type = static_cast<TPivotSummaryType>(I);
    // The custom summary type is never offered.
    if (Type == TPivotSummaryType::stCustom) continue;
    auto* Item = new TSummaryTypeMenuItem(AName, Type, Field, Summaries);
    connect(Item, &QAction::triggered, this, [this, Item] { SetSummaryType(Item->GetField(), Item->FSummaryType); });
    Summaries->addAction(Item);
  }
  auto* Variations = AMenu.addMenu(T("IDS_SummaryVariation"));
  Variations->setObjectName("mnuSummaryVariation");
  for (int I = 0; I < PivotSummaryVariationCount; ++I) {
    auto* Item = new TSummaryVariationMenuItem(AName, static_cast<TPivotSummaryVariation>(I), Field, Variations);
    connect(Item, &QAction::triggered, this, [this, Item] { SetSummaryVariation(Item->GetField(), Item->FSummaryVariation); });
    Variations->addAction(Item);
  }
  AMenu.addSeparator();
  auto* Dup = AMenu.addAction(T("IDS_DUPFIELD"), this, [this, AName] { DuplicateField(AName); });
  Dup->setObjectName("actDuplicateField");
}

void TZAVPivotGrid::FillFilterMenu(QMenu& AMenu, const std::string& AName) {
  const auto* F = FLayout.Find(AName);
  if (!F) return;
  const auto Excluded = F->ExcludedValues;
  AMenu.addAction(T("IDS_ShowAll"), this, [this, AName] { SetExcludedValues(AName, {}); });
  AMenu.addSeparator();
  std::vector<std::string> Values;
  // When the engine cannot list the values the error is reported, and only "show all" remains in
  // the menu.
  try {
    Values = FEngine.GetFieldValues(*F);
  } catch (const std::exception& E) {
    if (OnError) OnError(E.what());
  }
  for (const auto& V : Values) {
    auto* A = AMenu.addAction(GroupText(V));
    A->setCheckable(true);
    A->setChecked(!Excluded.count(V));
    // Each toggle reads the exclusions currently in the layout rather than the copy taken when the
    // menu opened, then sets them and refreshes.
    connect(A, &QAction::toggled, this, [this, AName, V](bool AOn) {
      const auto* Now = FLayout.Find(AName);
      if (!Now) return;
      auto Set = Now->ExcludedValues;
      if (AOn) Set.erase(V);
      else Set.insert(V);
      SetExcludedValues(AName, std::move(Set));
    });
  }
}

void TZAVPivotGrid::Retranslate() {
  const TPivotArea Areas[] = {TPivotArea::faFilter, TPivotArea::faData, TPivotArea::faColumn, TPivotArea::faRow};
  // Labels are renamed in the constructor's area order. The headers are rebuilt for the translated
  // summary names, and setting the result again makes the views refetch translated totals and
  // captions.
  for (size_t I = 0; I < FBarLabels.size(); ++I) static_cast<QLabel*>(FBarLabels[I])->setText(AreaKey(Areas[I]));
  RebuildHeaders();
  FModel->SetResult(&FResult);
}

} // namespace Zavora::Pivot
