/*
 * Shows one row of a record set as a column of label and editor pairs, one per requested field,
 * and picks each editor's kind from the schema field definition. A subscription re-displays the
 * active row when the record set is reset or when that row changes, and editor signals write edits
 * back through WriteValue. The FShowing flag and signal blockers keep values that are only being
 * displayed from being written back into the row.
 */
#include "gui/QXFieldViewer.h"

#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/schema/DBSchema.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/QXGrid.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <limits>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
QString Q(const std::string& AText) { return QString::fromStdString(AText); }
// A dynamic property that holds the field name on each editor; FindEditor matches on it.
constexpr const char* FieldProperty = "zavField";
} // namespace

TQXFieldViewer::TQXFieldViewer(QWidget* AParent) : QWidget(AParent), FLayout(new QFormLayout(this)) {
  FLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
}

// The subscription ends before the members and child widgets go, so no record-set callback reaches
// a half-destroyed viewer.
TQXFieldViewer::~TQXFieldViewer() { FSubscription.reset(); }

void TQXFieldViewer::SetRecordSet(TQXCustomRecordSet* ARecordSet, std::vector<std::string> AFields) {
  // The old subscription is dropped before FRecordSet changes, so it cannot call back while the
  // new binding is being set.
  FSubscription.reset();
  FRecordSet = ARecordSet;
  FFields = std::move(AFields);
  if (FRecordSet)
    FSubscription = std::make_unique<TRecordSetSubscription>(
        *FRecordSet, [this] { ShowActiveRow(); },
        [this](int ARecNo) {
          // Changes to rows other than the active one leave the editors as they are.
          if (FRecordSet && ARecNo == FRecordSet->GetActiveRecNo()) ShowActiveRow();
        });
  Rebuild();
}

void TQXFieldViewer::SetReadOnly(bool AValue) {
  FReadOnly = AValue;
  ShowActiveRow();
}

void TQXFieldViewer::Rebuild() {
  while (FLayout->rowCount() > 0) FLayout->removeRow(0);
  FEditors.clear();
  if (!FRecordSet) return;
  const auto* Schema = FRecordSet->GetSchema();
  if (!Schema) return;
  for (const auto& Name : FFields) {
    const auto& Def = Schema->FieldByName(Name);
    // The caption comes from OnGetCaption first. An empty answer falls back to the schema caption,
    // translated, and when that is empty too, to the field name.
    std::string Caption = OnGetCaption ? OnGetCaption(Name) : std::string();
    if (Caption.empty()) Caption = Def.GetCaption().empty() ? Name : TZAVPhrases::Translate(Def.GetCaption());
    auto* Label = new QLabel(Q(Caption), this);
    QWidget* Editor = nullptr;
    if (Def.GetFieldType() == TFieldType::ftBoolean) {
      auto* E = new QCheckBox(this);
      // Yes/no values are written as the integers 0 and 1.
      connect(E, &QCheckBox::toggled, this, [this, Name](bool AOn) { WriteValue(Name, QVariant::fromValue<qlonglong>(AOn ? 1 : 0)); });
      Editor = E;
    } else if (Def.IsReference() && !Def.GetRefSchema().empty()) {
      auto* E = new QComboBox(this);
      TQXGridDelegate::FillReferenceItems(*E, Def);
      // activated fires only on a choice by the user, not on the setCurrentIndex in ShowActiveRow.
      connect(E, &QComboBox::activated, this, [this, Name, E](int) { WriteValue(Name, E->currentData()); });
      Editor = E;
    } else if (Def.HasListData()) {
      auto* E = new QComboBox(this);
      // Items show the translated caption and carry the stored key as data, which is what gets
      // written.
      for (const auto& Item : Def.GetListData()) E->addItem(Q(TZAVPhrases::Translate(Item.Caption)), Q(Item.Key));
      connect(E, &QComboBox::activated, this, [this, Name, E](int) { WriteValue(Name, E->currentData()); });
      Editor = E;
    } else if (Def.GetFieldType() == TFieldType::ftFloat || Def.GetFieldType() == TFieldType::ftCurrency) {
      auto* E = new QDoubleSpinBox(this);
      E->setDecimals(Def.GetDecimals());
      E->setRange(-1e15, 1e15);
      // editingFinished writes once, when the user leaves the box or presses Enter, not on each
      // step.
      connect(E, &QDoubleSpinBox::editingFinished, this, [this, Name, E] { WriteValue(Name, E->value()); });
      Editor = E;
    } else if (Def.GetFieldType() == TFieldType::ftInteger) {
      auto* E = new QSpinBox(this);
      // Uses the full int range, since a QSpinBox otherwise allows only 0 to 99.
      E->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
      connect(E, &QSpinBox::editingFinished, this, [this, Name, E] { WriteValue(Name, QVariant::fromValue<qlonglong>(E->value())); });
      Editor = E;
    } else {
      auto* E = new QLineEdit(this);
      connect(E, &QLineEdit::editingFinished, this, [this, Name, E] { WriteValue(Name, E->text()); });
      Editor = E;
    }
    // Editors are named edt_ plus the field name so they can be found by object name.
    Editor->setObjectName(Q("edt_" + Name));
    Editor->setProperty(FieldProperty, Q(Name));
    FLayout->addRow(Label, Editor);
    FEditors.emplace_back(Label, Editor);
  }
  ShowActiveRow();
}

QWidget* TQXFieldViewer::FindEditor(const std::string& AFieldName) const {
  for (const auto& [Label, Editor] : FEditors)
    if (Editor->property(FieldProperty).toString() == Q(AFieldName)) return Editor;
  return nullptr;
}

void TQXFieldViewer::ShowActiveRow() {
  if (FShowing) return;
  FShowing = true;
  // Row is -1 when there is no record set, it is closed, or no row is active; the editors are then
  // disabled and emptied.
  const int Row = FRecordSet && FRecordSet->GetActive() ? FRecordSet->GetActiveRecNo() : -1;
  for (size_t I = 0; I < FEditors.size() && I < FFields.size(); ++I) {
    QWidget* W = FEditors[I].second;
    W->setEnabled(Row >= 0 && !FReadOnly);
    // A field that the record set lacks shows as empty.
    const int Field = FRecordSet ? FRecordSet->GetFieldIndex(FFields[I]) : -1;
    const QVariant V = Row >= 0 && Field >= 0 ? TQXRecordSetModel::FromVariant(FRecordSet->GetValue(Row, Field)) : QVariant();
    // The blocker keeps the setters below from firing the write handlers; FShowing guards any
    // write that gets through anyway.
    const QSignalBlocker Block(W);
    if (auto* E = qobject_cast<QCheckBox*>(W)) {
      E->setChecked(V.toLongLong() != 0);
    } else if (auto* E = qobject_cast<QComboBox*>(W)) {
      const bool Reference = FRecordSet && Field >= 0 && FRecordSet->GetFieldDef(Field).IsReference();
      // References match by id, and an unknown id selects item 0, the "none" entry. Value lists
      // match by key text, and an unknown key leaves the box with no selection (index -1).
      const int At = Reference ? E->findData(QVariant::fromValue<qlonglong>(V.toLongLong())) : E->findData(V.toString());
      E->setCurrentIndex(At < 0 && Reference ? 0 : At);
    } else if (auto* E = qobject_cast<QDoubleSpinBox*>(W)) {
      E->setValue(V.toDouble());
    } else if (auto* E = qobject_cast<QSpinBox*>(W)) {
      E->setValue(static_cast<int>(V.toLongLong()));
    } else if (auto* E = qobject_cast<QLineEdit*>(W)) {
      E->setText(V.toString());
    }
  }
  FShowing = false;
}

void TQXFieldViewer::WriteValue(const std::string& AFieldName, const QVariant& AValue) {
  // Nothing is written while values are being shown, in read-only mode, or without an open record
  // set.
  if (FShowing || FReadOnly || !FRecordSet || !FRecordSet->GetActive()) return;
  const int Row = FRecordSet->GetActiveRecNo(), Field = FRecordSet->GetFieldIndex(AFieldName);
  if (Row < 0 || Field < 0) return;
  try {
    FRecordSet->SetValue(Row, Field, TQXRecordSetModel::ToVariant(AValue));
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
    // After a rejected write, the editors show the row's stored values again in place of the
    // user's input.
    ShowActiveRow();
  }
}

} // namespace Zavora
