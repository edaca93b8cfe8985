/*
 * Builds a record-set grid in three parts. TQXRecordSetModel exposes a record set's fields as a Qt
 * table model. TQXGridDelegate picks an editor for each field type and writes back only changed
 * values. TQXGridView joins a table, that model and a bar of user buttons. A subscription rebuilds
 * the model's column map when the record set is reset and emits dataChanged when a row changes.
 * The view mirrors row selection both ways between the table and the rows' selected flag, and
 * routes every cell edit through EditValue, which can apply one value to all selected rows after a
 * confirmation.
 */
#include "gui/QXGrid.h"

#include "core/base/DateTime.h"
#include "core/base/Variant.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/HostServices.h"
#include "core/schema/DBSchema.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/GUIServices.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Each text key carries four translations; the %s in IDS_MultiEdit takes the row count that
// MultiEditQuestion passes in.
const std::initializer_list<TZAVLangEntry> GTextsList = {
    {"IDS_MultiEditCaption", {"Mehrfachbearbeitung", "Multiple edit", "Modification multiple", "Modifica multipla"}},
    {"IDS_MultiEdit",
     {"Soll der Wert für alle %s markierten Zeilen übernommen werden?", "Apply the value to all %s selected rows?",
      "Appliquer la valeur aux %s lignes sélectionnées ?", "Applicare il valore a tutte le %s righe selezionate?"}},
    {"IDS_NoReference", {"(keine)", "(none)", "(aucun)", "(nessuno)"}},
};
const TZAVLang GTexts(GTextsList);
const TZAVLangTableRegistration GTextsListed("host/QXGrid", GTextsList);
QString Q(const std::string& AText) { return QString::fromStdString(AText); }
} // namespace

// ---- model ----

TQXRecordSetModel::TQXRecordSetModel(QObject* AParent) : QAbstractTableModel(AParent) {}

TQXRecordSetModel::~TQXRecordSetModel() = default;

void TQXRecordSetModel::SetRecordSet(TQXCustomRecordSet* ARecordSet) {
  // The reset brackets the whole switch, so views never see the old columns together with the new
  // record set.
  beginResetModel();
  FSubscription.reset();
  FRecordSet = ARecordSet;
  Rebind();
  if (FRecordSet)
    FSubscription = std::make_unique<TRecordSetSubscription>(
        *FRecordSet,
        [this] {
          // A reset of the record set rebuilds the column map, since field indexes may differ
          // after it.
          beginResetModel();
          Rebind();
          endResetModel();
        },
        [this](int ARecNo) {
          // Row numbers outside the model are ignored; a valid change marks every column of that
          // row, and std::max keeps the range valid when there are no columns.
          if (ARecNo < 0 || ARecNo >= rowCount()) return;
          emit dataChanged(index(ARecNo, 0), index(ARecNo, std::max(0, columnCount() - 1)));
        });
  endResetModel();
}

void TQXRecordSetModel::SetColumns(std::vector<std::string> AFieldNames) {
  beginResetModel();
  FColumnNames = std::move(AFieldNames);
  Rebind();
  endResetModel();
}

// Field indexes are known once the record set is open; they are looked up again after each reset.
void TQXRecordSetModel::Rebind() {
  FColumns.clear();
  // A closed record set gets no columns, and rowCount then reports no rows.
  if (!FRecordSet || !FRecordSet->GetActive()) return;
  // When no column names are given, every field except id is shown, in record-set order.
  if (FColumnNames.empty()) {
    for (int I = 0; I < FRecordSet->GetFieldCount(); ++I)
      if (FRecordSet->GetFieldName(I) != "id") FColumns.push_back(I);
    return;
  }
  // Named columns keep the given order, and names the record set lacks are dropped. For example,
  // names {a, x, b} with x missing map column 0 to a and column 1 to b.
  for (const auto& N : FColumnNames)
    if (int I = FRecordSet->GetFieldIndex(N); I >= 0) FColumns.push_back(I);
}

int TQXRecordSetModel::GetFieldIndex(int AColumn) const {
  // Answers -1 for a column outside the map, which callers treat as no field.
  return AColumn >= 0 && AColumn < static_cast<int>(FColumns.size()) ? FColumns[static_cast<size_t>(AColumn)] : -1;
}

int TQXRecordSetModel::rowCount(const QModelIndex& AParent) const {
  // Rows exist only while there are columns, so a closed record set shows an empty table.
  return AParent.isValid() || !FRecordSet || FColumns.empty() ? 0 : FRecordSet->GetRecordCount();
}

int TQXRecordSetModel::columnCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : static_cast<int>(FColumns.size()); }

QVariant TQXRecordSetModel::data(const QModelIndex& AIndex, int ARole) const {
  // Rows beyond the record count answer nothing, which covers a view that is briefly ahead of a
  // shrinking record set.
  if (!FRecordSet || !AIndex.isValid() || AIndex.row() >= FRecordSet->GetRecordCount()) return {};
  const int Field = GetFieldIndex(AIndex.column());
  if (Field < 0) return {};
  try {
    switch (ARole) {
      case Qt::DisplayRole: {
        // When OnGetDisplayText answers true, its text replaces the record set's display text.
        if (std::string Own; OnGetDisplayText && OnGetDisplayText(AIndex.row(), Field, Own)) return Q(Own);
        auto Text = FRecordSet->GetDisplayText(AIndex.row(), Field);
        // Value lists declared in German show in the user's language.
        return Q(FRecordSet->GetFieldDef(Field).HasListData() ? TZAVPhrases::Translate(Text) : Text);
      }
      // The edit role gives the raw value; the delegate's editors and the check-box drawing read
      // it.
      case Qt::EditRole: return FromVariant(FRecordSet->GetValue(AIndex.row(), Field));
      case Qt::TextAlignmentRole: {
        auto T = FRecordSet->GetFieldDef(Field).GetFieldType();
        // Number fields align right, except value-list fields, which show captions.
        bool Number = (T == TFieldType::ftFloat || T == TFieldType::ftCurrency || T == TFieldType::ftInteger) && !FRecordSet->GetFieldDef(Field).HasListData();
        return QVariant::fromValue(Number ? (Qt::AlignRight | Qt::AlignVCenter) : (Qt::AlignLeft | Qt::AlignVCenter));
      }
      default: return {};
    }
  } catch (const std::exception& E) {
    // An error while a cell is read shows its message as the cell text; other roles answer
    // nothing.
    return ARole == Qt::DisplayRole ? QVariant(Q(E.what())) : QVariant();
  }
}

QVariant TQXRecordSetModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (ARole != Qt::DisplayRole) return {};
  // Row headers are one-based: row 0 shows 1.
  if (AOrientation == Qt::Vertical) return ASection + 1;
  const int Field = GetFieldIndex(ASection);
  if (Field < 0) return {};
  // GetFieldIndex answered a field, so a record set is bound here.
  const auto& Def = FRecordSet->GetFieldDef(Field);
  if (OnGetColumnCaption)
    if (std::string Caption = OnGetColumnCaption(Def.GetName()); !Caption.empty()) return Q(Caption);
  return Q(Def.GetCaption().empty() ? Def.GetName() : TZAVPhrases::Translate(Def.GetCaption()));
}

void TQXRecordSetModel::SetColumnCaptions(const TZAVLang& ALang) {
  // The language table is captured by reference and must outlive the model. A text IDS_Col_ plus
  // the field name overrides the caption; otherwise the answer is empty and the schema caption is
  // used.
  OnGetColumnCaption = [&ALang](const std::string& AField) {
    return ALang.HasText("IDS_Col_" + AField) ? ALang.GetText("IDS_Col_" + AField) : std::string();
  };
  // Column headers are redrawn with the new captions.
  if (columnCount() > 0) emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

Qt::ItemFlags TQXRecordSetModel::flags(const QModelIndex& AIndex) const {
  auto F = QAbstractTableModel::flags(AIndex);
  // A read-only model or an invalid index gets the base flags, without ItemIsEditable.
  if (FReadOnly || !AIndex.isValid()) return F;
  bool Allow = true;
  // OnEditing decides per field and OnEditingRow per row and field. Either can refuse, and
  // OnEditingRow runs only if OnEditing allowed the edit.
  if (OnEditing) OnEditing(GetFieldIndex(AIndex.column()), Allow);
  if (Allow && OnEditingRow) OnEditingRow(AIndex.row(), GetFieldIndex(AIndex.column()), Allow);
  if (Allow) F |= Qt::ItemIsEditable;
  return F;
}

bool TQXRecordSetModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) {
  // setData repeats the flags check, so an edit that OnEditing refused cannot come in through the
  // check-box toggle either.
  if (ARole != Qt::EditRole || !FRecordSet || !AIndex.isValid() || !(flags(AIndex) & Qt::ItemIsEditable)) return false;
  const int Field = GetFieldIndex(AIndex.column());
  if (Field < 0) return false;
  try {
    // When set, OnEditValue does the write in place of the record set; the view sets it to route
    // edits through EditValue.
    if (OnEditValue)
      OnEditValue(AIndex.row(), Field, ToVariant(AValue));
    else
      FRecordSet->SetValue(AIndex.row(), Field, ToVariant(AValue));
    return true;
  } catch (...) {
    // The error is shown, and false tells the view that the edit was not applied.
    TZAVExceptionUtils::ShowCurrent();
    return false;
  }
}

TVariant TQXRecordSetModel::ToVariant(const QVariant& AValue) {
  // An invalid or null QVariant becomes an empty TVariant.
  if (!AValue.isValid() || AValue.isNull()) return {};
  switch (AValue.typeId()) {
    case QMetaType::Bool: return TVariant(AValue.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    // Every integer type, unsigned ones too, is stored as a 64-bit integer through toLongLong.
    case QMetaType::ULongLong: return TVariant(static_cast<std::int64_t>(AValue.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float: return TVariant(AValue.toDouble());
    // Any other type is stored as its text.
    default: return TVariant(AValue.toString().toStdString());
  }
}

QVariant TQXRecordSetModel::FromVariant(const TVariant& AValue) {
  switch (AValue.GetType()) {
    case TVarType::vtNull: return {};
    case TVarType::vtBoolean: return AValue.AsBoolean();
    case TVarType::vtInteger: return QVariant::fromValue<qlonglong>(AValue.AsInteger());
    case TVarType::vtFloat: return AValue.AsFloat();
    case TVarType::vtString: return Q(AValue.AsString());
    // Bytes have no cell form and show as empty.
    case TVarType::vtBytes: return {};
  }
  return {};
}

// ---- delegate ----

namespace {
// Gives the field definition of a cell when its model is a TQXRecordSetModel with a record set,
// and null otherwise, so callers fall back to the default Qt behaviour.
const TDBSchemaField* FieldOf(const QModelIndex& AIndex) {
  const auto* M = qobject_cast<const TQXRecordSetModel*>(AIndex.model());
  if (!M || !M->GetRecordSet()) return nullptr;
  int Field = M->GetFieldIndex(AIndex.column());
  if (Field < 0) return nullptr;
  return &M->GetRecordSet()->GetFieldDef(Field);
}

const TDBSchemaField* ListField(const QModelIndex& AIndex) {
  const auto* Def = FieldOf(AIndex);
  return Def && Def->HasListData() ? Def : nullptr;
}

// What the editor showed when it opened: leaving it unchanged writes nothing, so a
// value with more precision than the editor shows is never rounded.
constexpr const char* OpenedValue = "zavOpenedValue";
} // namespace

QDateTime TQXGridDelegate::ToQDateTime(double ADateTime) {
  // The empty date maps to an invalid QDateTime.
  if (IsEmptyDate(ADateTime)) return {};
  int Y, M, D, H, Mi, S, MS;
  DecodeDate(ADateTime, Y, M, D);
  DecodeTime(ADateTime, H, Mi, S, MS);
  // Wall-clock values without a zone: no daylight-saving gap may make one invalid.
  return QDateTime(QDate(Y, M, D), QTime(H, Mi, S, MS), Qt::UTC);
}

double TQXGridDelegate::FromQDateTime(const QDateTime& AValue) {
  // An invalid QDateTime is stored as MinDateTime.
  if (!AValue.isValid()) return MinDateTime;
  // Converts to UTC so that the date and time fields read here are the wall-clock fields
  // ToQDateTime wrote.
  const QDateTime V = AValue.toTimeSpec(Qt::UTC);
  const QDate D = V.date();
  const QTime T = V.time();
  return EncodeDateTime(D.year(), D.month(), D.day(), T.hour(), T.minute(), T.second(), T.msec());
}

QWidget* TQXGridDelegate::createEditor(QWidget* AParent, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const {
  auto* Editor = CreateFieldEditor(AParent, AOption, AIndex);
  // OnInitEditEx gets each created editor with its field name. Plain yes/no fields create no
  // editor, so it is not called for them.
  if (OnInitEditEx && Editor)
    if (const auto* Def = FieldOf(AIndex)) OnInitEditEx(Def->GetName(), Editor);
  return Editor;
}

void TQXGridDelegate::FillReferenceItems(QComboBox& ABox, const TDBSchemaField& AField) {
  ABox.clear();
  // Item 0 is the "none" entry with id -1. Both this file and the field viewer fall back to it for
  // ids they cannot find.
  ABox.addItem(Q(GTexts.GetText("IDS_NoReference")), QVariant::fromValue<qlonglong>(-1));
  const auto* Target = TDBFieldSchema::Global().GetSchemaByName(AField.GetRefSchema());
  if (!Target) return;
  TQXRecordSet Rows(Target->GetName());
  // The display field is the field's named one when the target schema has it; otherwise it is id.
  const std::string Display = AField.GetRefDisplayField().empty() || !Target->HasField(AField.GetRefDisplayField()) ? "id" : AField.GetRefDisplayField();
  // Only the display field is requested; for id no field list is set.
  if (Display != "id") Rows.SetFieldNames({Display});
  // The referenced rows are read again on each call, so each filled box reflects the current rows.
  Rows.Open();
  const int F = Rows.GetFieldIndex(Display);
  for (int R = 0; R < Rows.GetRecordCount(); ++R)
    ABox.addItem(Q(Rows.GetDisplayText(R, F)), QVariant::fromValue<qlonglong>(Rows.GetDBIDByRecNo(R)));
}

namespace {
bool IsBooleanField(const QModelIndex& AIndex) {
  const auto* Def = FieldOf(AIndex);
  // Yes/no fields with a value list use the combo box instead of a check box.
  return Def && Def->GetFieldType() == TFieldType::ftBoolean && !Def->HasListData();
}
} // namespace

void TQXGridDelegate::initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const {
  QStyledItemDelegate::initStyleOption(AOption, AIndex);
  if (!IsBooleanField(AIndex)) return;
  AOption->features |= QStyleOptionViewItem::HasCheckIndicator;
  // The cell is checked when the stored value is non-zero, and its text is cleared so only the
  // check box shows.
  AOption->checkState = AIndex.data(Qt::EditRole).toLongLong() != 0 ? Qt::Checked : Qt::Unchecked;
  AOption->text.clear();
}

bool TQXGridDelegate::editorEvent(QEvent* AEvent, QAbstractItemModel* AModel, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) {
  if (!IsBooleanField(AIndex)) return QStyledItemDelegate::editorEvent(AEvent, AModel, AOption, AIndex);
  const bool Click = AEvent->type() == QEvent::MouseButtonRelease;
  const bool Key = AEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Space;
  // Only a mouse release or the Space key toggles, and only on editable cells; any other event on
  // a yes/no cell is left unhandled.
  if (!(Click || Key) || !(AModel->flags(AIndex) & Qt::ItemIsEditable)) return false;
  // Writes the inverse as an integer: 0 becomes 1, and any non-zero value becomes 0.
  return AModel->setData(AIndex, QVariant::fromValue<qlonglong>(AIndex.data(Qt::EditRole).toLongLong() != 0 ? 0 : 1), Qt::EditRole);
}

QWidget* TQXGridDelegate::CreateFieldEditor(QWidget* AParent, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const {
  const auto* Def = FieldOf(AIndex);
  if (!Def) return QStyledItemDelegate::createEditor(AParent, AOption, AIndex);
  if (Def->GetFieldType() == TFieldType::ftBoolean && !Def->HasListData()) return nullptr; // toggled by a click
  if (Def->IsReference() && !Def->GetRefSchema().empty()) {
    auto* Box = new QComboBox(AParent);
    // The object names tell setEditorData and setModelData which kind of combo box they are
    // handling.
    Box->setObjectName("cbReference");
    FillReferenceItems(*Box, *Def);
    return Box;
  }
  if (Def->HasListData()) {
    auto* Box = new QComboBox(AParent);
    Box->setObjectName("cbValueList");
    for (const auto& Item : Def->GetListData()) Box->addItem(Q(TZAVPhrases::Translate(Item.Caption)), Q(Item.Key));
    return Box;
  }
  switch (Def->GetFieldType()) {
    case TFieldType::ftDateTime: {
      auto* Edit = new QDateTimeEdit(AParent);
      Edit->setObjectName("deDateTime");
      Edit->setTimeSpec(Qt::UTC);
      Edit->setDisplayFormat("yyyy-MM-dd HH:mm:ss");
      Edit->setCalendarPopup(true);
      // The lowest date stands for the empty date and shows as nothing.
      Edit->setMinimumDateTime(QDateTime(QDate(100, 1, 1), QTime(0, 0), Qt::UTC));
      // A single space, since an empty special-value text would turn the blank display of the
      // minimum off.
      Edit->setSpecialValueText(" ");
      return Edit;
    }
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: {
      auto* Spin = new QDoubleSpinBox(AParent);
      Spin->setObjectName("seNumber");
      Spin->setDecimals(Def->GetDecimals());
      Spin->setRange(-1e15, 1e15);
      // No frame, so the spin box fits inside the cell.
      Spin->setFrame(false);
      return Spin;
    }
    // Integers, texts and any other type use Qt's default editor for the edit-role value.
    default: return QStyledItemDelegate::createEditor(AParent, AOption, AIndex);
  }
}

void TQXGridDelegate::setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const {
  if (auto* Box = qobject_cast<QComboBox*>(AEditor); Box && Box->objectName() == "cbReference") {
    // Unknown ids, including -1, select item 0, the "none" entry.
    const int I = Box->findData(QVariant::fromValue<qlonglong>(AIndex.data(Qt::EditRole).toLongLong()));
    Box->setCurrentIndex(I < 0 ? 0 : I);
    // The opened choice is kept, so a box closed unchanged writes nothing.
    Box->setProperty(OpenedValue, Box->currentData());
    return;
  }
  if (auto* Box = qobject_cast<QComboBox*>(AEditor); Box && ListField(AIndex)) {
    // Value lists match by key text and keep no opened value, so every commit writes the chosen
    // key.
    Box->setCurrentIndex(Box->findData(AIndex.data(Qt::EditRole).toString()));
    return;
  }
  if (auto* Edit = qobject_cast<QDateTimeEdit*>(AEditor)) {
    QDateTime V = ToQDateTime(AIndex.data(Qt::EditRole).toDouble());
    // An empty date shows as the minimum, which the special-value text displays as blank.
    Edit->setDateTime(V.isValid() ? V : Edit->minimumDateTime());
    Edit->setProperty(OpenedValue, Edit->dateTime());
    return;
  }
  if (auto* Spin = qobject_cast<QDoubleSpinBox*>(AEditor)) {
    Spin->setValue(AIndex.data(Qt::EditRole).toDouble());
    Spin->setProperty(OpenedValue, Spin->value());
    return;
  }
  QStyledItemDelegate::setEditorData(AEditor, AIndex);
}

void TQXGridDelegate::setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const {
  if (auto* Box = qobject_cast<QComboBox*>(AEditor); Box && Box->objectName() == "cbReference") {
    // currentIndex is -1 only for an empty box. An unchanged reference writes nothing.
    if (Box->currentIndex() >= 0 && Box->currentData() != Box->property(OpenedValue)) AModel->setData(AIndex, Box->currentData(), Qt::EditRole);
    return;
  }
  if (auto* Box = qobject_cast<QComboBox*>(AEditor); Box && ListField(AIndex)) {
    if (Box->currentIndex() >= 0) AModel->setData(AIndex, Box->currentData(), Qt::EditRole);
    return;
  }
  if (auto* Edit = qobject_cast<QDateTimeEdit*>(AEditor)) {
    // An unchanged date writes nothing. The minimum becomes an invalid QDateTime, which
    // FromQDateTime stores as MinDateTime.
    if (Edit->dateTime() == Edit->property(OpenedValue).toDateTime()) return;
    QDateTime V = Edit->dateTime() == Edit->minimumDateTime() ? QDateTime() : Edit->dateTime();
    AModel->setData(AIndex, FromQDateTime(V), Qt::EditRole);
    return;
  }
  if (auto* Spin = qobject_cast<QDoubleSpinBox*>(AEditor)) {
    // Compares the shown value only: a stored 1.23456 in a box with two decimals stays as it is
    // unless the user changes the value.
    if (Spin->value() == Spin->property(OpenedValue).toDouble()) return;
    AModel->setData(AIndex, Spin->value(), Qt::EditRole);
    return;
  }
  // Other editors use Qt's default transfer.
  QStyledItemDelegate::setModelData(AEditor, AModel, AIndex);
}

// ---- view ----

TQXGridView::TQXGridView(QWidget* AParent) : QWidget(AParent), FModel(new TQXRecordSetModel(this)), FTable(new QTableView(this)) {
  FTable->setObjectName("tvRecords");
  FTable->setModel(FModel);
  // The table owns the delegate as its parent.
  FTable->setItemDelegate(new TQXGridDelegate(FTable));
  FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Row height is the font height plus 6 pixels; a 16-pixel font gives 22-pixel rows.
  FTable->verticalHeader()->setDefaultSectionSize(FTable->fontMetrics().height() + 6);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(FTable);
  FButtonBar = new QHBoxLayout;
  FButtonBar->setObjectName("lyUserButtons");
  Layout->addLayout(FButtonBar);
  // Every cell edit goes through EditValue, which may apply the value to more rows.
  FModel->OnEditValue = [this](int ARecNo, int AField, const TVariant& AValue) { EditValue(ARecNo, AField, AValue); };
  // A change of the table's selection is copied into the rows' selected flags.
  connect(FTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { SelectionFromView(); });
  connect(FTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& ACurrent) {
    // The table's current row becomes the record set's active row, except while a selection sync
    // is running.
    if (FSyncing || !GetRecordSet() || !ACurrent.isValid()) return;
    try {
      GetRecordSet()->SetActiveRecNo(ACurrent.row());
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
    }
  });
  // After a model reset, the table selection is rebuilt from the rows' flags.
  connect(FModel, &QAbstractItemModel::modelReset, this, [this] { SelectionToView(); });
}

TQXGridView::~TQXGridView() {
  // Both subscriptions, the view's and the model's, end before the members go, so no callback
  // reaches a view that is being destroyed.
  FSubscription.reset();
  FModel->SetRecordSet(nullptr);
}

void TQXGridView::SetRecordSet(TQXCustomRecordSet* ARecordSet) {
  FSubscription.reset();
  FModel->SetRecordSet(ARecordSet);
  // Rows selected by code (a selection flag written on the record set) show in the view.
  if (ARecordSet)
    FSubscription = std::make_unique<TRecordSetSubscription>(*ARecordSet, nullptr, [this](int) {
      // FSyncing stops the row changes caused by SetRecordSelected in SelectionFromView from being
      // copied back into the table.
      if (!FSyncing) SelectionToView();
    });
}

void TQXGridView::SelectionFromView() {
  auto* RS = GetRecordSet();
  if (FSyncing || !RS) return;
  FSyncing = true;
  try {
    const auto Rows = FTable->selectionModel()->selectedRows();
    // Holds one flag per row, false unless the row is in the table selection; selected rows beyond
    // the record count are ignored.
    std::vector<bool> Selected(static_cast<size_t>(RS->GetRecordCount()), false);
    for (const auto& I : Rows)
      if (I.row() < RS->GetRecordCount()) Selected[static_cast<size_t>(I.row())] = true;
    for (int R = 0; R < RS->GetRecordCount(); ++R) {
      const bool Now = (RS->GetRecordState(R) & rsSelected) != 0;
      // Only rows whose flag differs are written, so unchanged rows raise no change notices.
      if (Now != Selected[static_cast<size_t>(R)]) RS->SetRecordSelected(R, Selected[static_cast<size_t>(R)]);
    }
  } catch (...) {
    // FSyncing is cleared on the error path too; otherwise later selection syncs would stay
    // blocked.
    FSyncing = false;
    TZAVExceptionUtils::ShowCurrent();
    return;
  }
  FSyncing = false;
}

void TQXGridView::SelectionToView() {
  auto* RS = GetRecordSet();
  if (FSyncing || !RS || !RS->GetActive()) return;
  FSyncing = true;
  QItemSelection Sel;
  for (int R = 0; R < RS->GetRecordCount(); ++R)
    if (RS->GetRecordState(R) & rsSelected) Sel.select(FModel->index(R, 0), FModel->index(R, std::max(0, FModel->columnCount() - 1)));
  // ClearAndSelect replaces the whole table selection; when no row is flagged, it clears the
  // selection.
  FTable->selectionModel()->select(Sel, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FSyncing = false;
}

void TQXGridView::EditValue(int ARecNo, int AFieldIndex, const TVariant& AValue) {
  auto* RS = GetRecordSet();
  if (!RS) return;
  std::vector<int> Rows;
  // Collects the other selected rows, without the edited one.
  for (int R : RS->GetSelectedRecNos())
    if (R != ARecNo) Rows.push_back(R);
  // The edited cell is always written, before any question is asked.
  RS->SetValue(ARecNo, AFieldIndex, AValue);
  // Stops when no other row is selected or the field does not allow multi-row edits.
  if (Rows.empty() || !RS->GetAllowMultiEditField(AFieldIndex)) return;
  TDialogMessageService Dialogs;
  // FMessages, when set, answers the question; otherwise a dialog service on the stack does.
  IMessageService& Messages = FMessages ? *FMessages : static_cast<IMessageService&>(Dialogs);
  // The count includes the edited row: one edited row plus 2 other selected rows asks about 3. The
  // default answer is No, and any answer other than Yes leaves the other rows unchanged.
  if (Messages.MessageDlg(GTexts.GetText("IDS_MultiEditCaption"), MultiEditQuestion(static_cast<int>(Rows.size()) + 1), TMsgDlgType::mtConfirmation,
                          mbYes | mbNo, TModalResult::mrNo) != TModalResult::mrYes)
    return;
  // An error here stops at that row and reaches setData's handler; the rows already written keep
  // the new value.
  for (int R : Rows) RS->SetValue(R, AFieldIndex, AValue);
}

std::string TQXGridView::MultiEditQuestion(int ARowCount) { return GTexts.Format("IDS_MultiEdit", {std::to_string(ARowCount)}); }

QPushButton* TQXGridView::AddUserButton(TQXGridUserButton AButton) {
  auto* B = new QPushButton(Q(AButton.Caption), this);
  // The object name is btnUser plus the tag, and the tag is also stored as a property on the
  // button.
  B->setObjectName(QString("btnUser%1").arg(AButton.Tag));
  B->setProperty("tag", QVariant::fromValue<qlonglong>(AButton.Tag));
  if (AButton.OnClick)
    connect(B, &QPushButton::clicked, this, [Handler = AButton.OnClick, Tag = AButton.Tag] {
      try {
        Handler(Tag);
      } catch (...) {
        TZAVExceptionUtils::ShowCurrent();
      }
    });
  // The button is kept with its definition for sorting and for lookup by tag.
  FUserButtons.emplace_back(std::move(AButton), B);
  LayoutUserButtons();
  return B;
}

QPushButton* TQXGridView::FindUserButton(std::int64_t ATag) const {
  for (const auto& [Def, B] : FUserButtons)
    if (Def.Tag == ATag) return B.data();
  return nullptr;
}

void TQXGridView::LayoutUserButtons() {
  // The stable sort by Position keeps the adding order among buttons with equal positions.
  std::stable_sort(FUserButtons.begin(), FUserButtons.end(), [](const auto& A, const auto& B) { return A.first.Position < B.first.Position; });
  while (FButtonBar->count() > 0) delete FButtonBar->takeAt(0);
  for (const auto& [Def, B] : FUserButtons)
    if (B) FButtonBar->addWidget(B);
  // A trailing stretch keeps the buttons packed to the left.
  FButtonBar->addStretch();
}

} // namespace Zavora
