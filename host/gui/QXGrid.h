#pragma once
#include "gui/RecordSetObservers.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QItemSelection;
class QPushButton;
class QTableView;

namespace Zavora {

class IMessageService;
class TDBSchemaField;
class TQXCustomRecordSet;
class TVariant;
class TZAVLang;

// A table model over a record set. Nothing is copied: every cell is read from the
// record set when the view asks, so a large set opens at once. Edits go through
// the record set (its field-changed event runs the editing rules).
class TQXRecordSetModel : public QAbstractTableModel {
  Q_OBJECT

public:
  explicit TQXRecordSetModel(QObject* AParent = nullptr);
  ~TQXRecordSetModel() override;

  // ARecordSet must outlive the binding (bind another one or none before it goes).
  void SetRecordSet(TQXCustomRecordSet* ARecordSet);
  TQXCustomRecordSet* GetRecordSet() const { return FRecordSet; }
  // Field names shown as columns; empty: every field but the id.
  void SetColumns(std::vector<std::string> AFieldNames);
  int GetFieldIndex(int AColumn) const;
  void SetReadOnly(bool AValue) { FReadOnly = AValue; }

  int rowCount(const QModelIndex& AParent = {}) const override;
  int columnCount(const QModelIndex& AParent = {}) const override;
  QVariant data(const QModelIndex& AIndex, int ARole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
  bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) override;

  // When set, edits are handed here instead of being written (the grid asks about several rows).
  std::function<void(int ARecNo, int AFieldIndex, const TVariant& AValue)> OnEditValue;
  // A header text in place of the schema's caption (a form's translated texts); empty: the caption.
  std::function<std::string(const std::string& AFieldName)> OnGetColumnCaption;
  // Header texts from a form's translations: key "IDS_Col_" and the field name (ALang must outlive the model).
  void SetColumnCaptions(const TZAVLang& ALang);
  // Asked per cell whether it may be edited; AAllow starts true.
  std::function<void(int AFieldIndex, bool& AAllow)> OnEditing;
  // The same with the row, for vetoes that depend on the row's values.
  std::function<void(int ARecNo, int AFieldIndex, bool& AAllow)> OnEditingRow;
  // A cell's text in place of the record set's display text (a form's own format); false: the usual text.
  std::function<bool(int ARecNo, int AFieldIndex, std::string& AText)> OnGetDisplayText;

  static TVariant ToVariant(const QVariant& AValue);
  static QVariant FromVariant(const TVariant& AValue);

private:
  void Rebind();
  TQXCustomRecordSet* FRecordSet = nullptr;
  std::unique_ptr<TRecordSetSubscription> FSubscription;
  std::vector<std::string> FColumnNames;
  std::vector<int> FColumns; // field indexes
  bool FReadOnly = false;
};

// Editors by field type: value lists as drop-downs (captions shown, keys written), dates
// with a date and time editor, numbers with the field's own decimals. An editor left
// without a change writes nothing back.
class TQXGridDelegate : public QStyledItemDelegate {
  Q_OBJECT

public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Day numbers and Qt's date-times, to the millisecond; the empty date is an invalid QDateTime.
  static QDateTime ToQDateTime(double ADateTime);
  static double FromQDateTime(const QDateTime& AValue);
  QWidget* createEditor(QWidget* AParent, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;
  void setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const override;
  void setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const override;
  // Runs on every new editor with the field's name (a form adds a button to some editors).
  std::function<void(const std::string& AFieldName, QWidget* AEditor)> OnInitEditEx;
  // A reference field's choices: "(none)" (−1) and the rows of the table it refers to, by their display field.
  static void FillReferenceItems(QComboBox& ABox, const TDBSchemaField& AField);
  // Yes/no fields show a check box, which a click toggles.
  void initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const override;
  bool editorEvent(QEvent* AEvent, QAbstractItemModel* AModel, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) override;

private:
  QWidget* CreateFieldEditor(QWidget* AParent, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const;
};

// A user button under a grid.
struct TQXGridUserButton {
  std::string Caption;
  std::int64_t Tag = 0;
  int Position = 0; // ordered by position, then by order of adding
  std::function<void(std::int64_t ATag)> OnClick;
};

// A grid view bound to a record set: several rows selectable and kept in step with
// the record set's selection, the active row with its active row, the question
// whether an edit goes to every selected row, and user buttons below the table.
class TQXGridView : public QWidget {
  Q_OBJECT

public:
  explicit TQXGridView(QWidget* AParent = nullptr);
  ~TQXGridView() override;

  void SetRecordSet(TQXCustomRecordSet* ARecordSet);
  TQXCustomRecordSet* GetRecordSet() const { return FModel->GetRecordSet(); }
  TQXRecordSetModel& GetModel() const { return *FModel; }
  QTableView& GetTableView() const { return *FTable; }
  // The question "every selected row?" goes through this service (tests answer it); null: dialogs.
  void SetMessageService(IMessageService* AService) { FMessages = AService; }

  QPushButton* AddUserButton(TQXGridUserButton AButton);
  QPushButton* FindUserButton(std::int64_t ATag) const;

  // Writes AValue into the row's field; when several rows are selected and the record
  // set allows it for this field, asks whether every selected row gets it.
  void EditValue(int ARecNo, int AFieldIndex, const TVariant& AValue);
  // The question's texts (the host's texts, German first).
  static std::string MultiEditQuestion(int ARowCount);
  // Shows the record set's selection. Runs on every reset and row change; the record set
  // raises nothing when only selection flags change, so code that sets them calls this.
  void SelectionToView();

private:
  void SelectionFromView();
  void LayoutUserButtons();
  TQXRecordSetModel* FModel;
  QTableView* FTable;
  QHBoxLayout* FButtonBar;
  std::vector<std::pair<TQXGridUserButton, QPointer<QPushButton>>> FUserButtons;
  IMessageService* FMessages = nullptr;
  bool FSyncing = false;
  std::unique_ptr<TRecordSetSubscription> FSubscription;
};

} // namespace Zavora
