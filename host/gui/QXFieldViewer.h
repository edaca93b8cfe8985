#pragma once
#include "gui/RecordSetObservers.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFormLayout;
class QLabel;

namespace Zavora {

class TQXCustomRecordSet;

// The fields of a record set's active row, one editor each below the other (the
// properties of one row): texts, numbers, yes/no, value lists and references by their
// display texts. An edit is written into the row at once (stored when the record set is).
class TQXFieldViewer : public QWidget {
  Q_OBJECT

public:
  explicit TQXFieldViewer(QWidget* AParent = nullptr);
  ~TQXFieldViewer() override;

  // AFields: the fields shown, in this order. The record set must outlive the binding.
  void SetRecordSet(TQXCustomRecordSet* ARecordSet, std::vector<std::string> AFields);
  void SetReadOnly(bool AValue);
  // A caption in place of the schema's (a form's translated texts); empty: the schema's caption.
  std::function<std::string(const std::string& AFieldName)> OnGetCaption;
  // Captions and reference choices again (after a language switch or a change of the referenced rows).
  void Rebuild();
  // Shows the record set's active row (the owner calls it when the active row changed).
  void ShowActiveRow();
  // The editor of a field (tests), or null.
  QWidget* FindEditor(const std::string& AFieldName) const;

private:
  void WriteValue(const std::string& AFieldName, const QVariant& AValue);
  TQXCustomRecordSet* FRecordSet = nullptr;
  std::vector<std::string> FFields;
  std::vector<std::pair<QLabel*, QWidget*>> FEditors;
  std::unique_ptr<TRecordSetSubscription> FSubscription;
  QFormLayout* FLayout;
  bool FReadOnly = false;
  bool FShowing = false;
};

} // namespace Zavora
