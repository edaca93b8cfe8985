#pragma once
// The pivot grid: the field headers in four areas (filter, columns, rows, values),
// dragged between them to change the layout, each with its filter drop-down and its
// header menu, above a table of the calculated pivot.
#include "pivot/PivotEngine.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QFrame>
#include <QToolButton>

#include <functional>
#include <memory>

class QHBoxLayout;
class QMenu;
class QTableView;

namespace Zavora::Pivot {

// The calculated pivot as a table: the row groups first, then one column per column group and value field.
class TPivotResultModel : public QAbstractTableModel {
  Q_OBJECT

public:
  using QAbstractTableModel::QAbstractTableModel;
  void SetResult(const TPivotResult* AResult);
  int rowCount(const QModelIndex& AParent = {}) const override;
  int columnCount(const QModelIndex& AParent = {}) const override;
  QVariant data(const QModelIndex& AIndex, int ARole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;

  // The texts as shown, for export: the header lines, then one line per pivot row.
  std::vector<std::vector<QString>> ToTable() const;
  static QString FormatValue(double AValue);

private:
  QString RowHeaderText(int ARow, int ALevel) const;
  QString ColumnHeaderText(int AColumn) const;
  const TPivotResult* FResult = nullptr;
};

class TZAVPivotGrid;

// The items of the header menu, each acting on one field.
class TFieldMenuItem : public QAction {
  Q_OBJECT

public:
  TFieldMenuItem(const QString& ACaption, std::string AField, QObject* AParent);
  const std::string& GetField() const { return FField; }
  void Assign(const TFieldMenuItem& ASource) { FField = ASource.FField; }

protected:
  std::string FField;
};

class TGroupIntervalMenuItem : public TFieldMenuItem {
  Q_OBJECT

public:
  TGroupIntervalMenuItem(std::string AField, TPivotGroupInterval AInterval, const TPivotField& ACurrent, QObject* AParent);
  TPivotGroupInterval FGroupInterval;
};

class TSummaryTypeMenuItem : public TFieldMenuItem {
  Q_OBJECT

public:
  TSummaryTypeMenuItem(std::string AField, TPivotSummaryType AType, const TPivotField& ACurrent, QObject* AParent);
  TPivotSummaryType FSummaryType;
};

class TSummaryVariationMenuItem : public TFieldMenuItem {
  Q_OBJECT

public:
  TSummaryVariationMenuItem(std::string AField, TPivotSummaryVariation AVariation, const TPivotField& ACurrent, QObject* AParent);
  TPivotSummaryVariation FSummaryVariation;
};

// One field's header: dragged to another area, clicked for the filter drop-down, its menu on the right button.
class TPivotFieldHeader : public QToolButton {
  Q_OBJECT

public:
  TPivotFieldHeader(TZAVPivotGrid& AGrid, const TPivotField& AField, QWidget* AParent);
  const std::string& GetFieldName() const { return FField; }

protected:
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void contextMenuEvent(QContextMenuEvent* AEvent) override;

private:
  TZAVPivotGrid& FGrid;
  std::string FField;
  QPoint FPressPos;
  bool FDragged = false;
};

// An area that takes dropped field headers.
class TPivotAreaBar : public QFrame {
  Q_OBJECT

public:
  TPivotAreaBar(TZAVPivotGrid& AGrid, TPivotArea AArea, QWidget* AParent);
  TPivotArea GetArea() const { return FArea; }
  QHBoxLayout& GetLayout() const { return *FLayout; }

protected:
  void dragEnterEvent(QDragEnterEvent* AEvent) override;
  void dropEvent(QDropEvent* AEvent) override;

private:
  TZAVPivotGrid& FGrid;
  TPivotArea FArea;
  QHBoxLayout* FLayout;
};

class TZAVPivotGrid : public QWidget {
  Q_OBJECT

public:
  explicit TZAVPivotGrid(QWidget* AParent = nullptr);
  ~TZAVPivotGrid() override;

  // A new source rebuilds the automatic fields (every source field hidden in the filter area).
  void SetSource(const IPivotDataSource* ASource);
  TPivotEngine& GetEngine() { return FEngine; }
  TPivotLayout& GetLayout() { return FLayout; }
  void SetLayout(TPivotLayout ALayout);
  const TPivotResult& GetResult() const { return FResult; }
  QTableView& GetTableView() const { return *FTable; }
  TPivotResultModel& GetModel() const { return *FModel; }

  // Layout changes are gathered between these and calculated once at the end.
  void BeginUpdate();
  void EndUpdate();
  // Calculates the layout anew (once per change of the layout, never per row).
  void Refresh();
  int GetCalculationCount() const { return FCalculations; }

  // The layout operations of the headers and menus.
  void MoveField(const std::string& AName, TPivotArea AArea, int AIndex);
  void SetGroupInterval(const std::string& AName, TPivotGroupInterval AInterval);
  void SetSummaryType(const std::string& AName, TPivotSummaryType AType);
  void SetSummaryVariation(const std::string& AName, TPivotSummaryVariation AVariation);
  void SetSortOrder(const std::string& AName, TPivotSortOrder AOrder);
  void SetExcludedValues(const std::string& AName, std::set<std::string> AValues);
  std::string DuplicateField(const std::string& AName);
  void HideField(const std::string& AName);

  // The header menu of a field: three submenus and "Feld duplizieren" after the given actions.
  void FillFieldHeaderMenu(QMenu& AMenu, const std::string& AName);
  // The filter drop-down of a field.
  void FillFilterMenu(QMenu& AMenu, const std::string& AName);
  TPivotFieldKind GetFieldKind(const std::string& AName) const;

  // Header menus are offered here before they open (the form may add to them).
  std::function<void(QMenu& AMenu, const std::string& AField)> OnPopupMenusPopup;
  // Every new result.
  std::function<void()> OnResultChanged;
  // An error of a calculation (a field the data lacks): shown, the old result stays.
  std::function<void(const std::string& AText)> OnError;

  void Retranslate();

private:
  void RebuildHeaders();
  TPivotEngine FEngine;
  TPivotLayout FLayout;
  TPivotResult FResult;
  TPivotResultModel* FModel;
  QTableView* FTable;
  std::vector<TPivotAreaBar*> FBars;
  std::vector<QWidget*> FBarLabels;
  int FUpdateCount = 0;
  bool FPending = false;
  int FCalculations = 0;
};

} // namespace Zavora::Pivot
