#pragma once
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "gui/InplaceDetail.h"
#include "gui/PluginForm.h"

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;

namespace Zavora {

class TQXGridView;

// What a host list shows: its table, the columns, the fields its search looks in, and
// the kind of record whose detail panels it holds.
struct THostListSpec {
  std::string SchemaName;
  std::string RecordKind;
  std::string CaptionKey; // the form's caption in the form's texts
  std::string Order;      // empty: the table's own order
  std::vector<std::string> Columns;
  std::vector<std::string> SearchFields;
};

// A host area's list: a search line, the rows in a grid edited in place (new, delete,
// save), and below them the detail panels the modules register for the current row.
class TfrmHostRecordList : public TPluginForm, public IInplaceDetailHost {
  Q_OBJECT

public:
  TfrmHostRecordList(TClientPluginBaseGUI& APlugin, QWidget* AParent, THostListSpec ASpec);
  ~TfrmHostRecordList() override;

  TQXCustomRecordSet* GetDetailRecordSet() override { return &qxrsList; }
  TInplaceDetailArea& GetDetails() const { return *FDetails; }
  const THostListSpec& GetSpec() const { return FSpec; }

  // Loads the list (and creates the detail panels) when it is not loaded yet.
  void EnsureOpen();
  // Searches the text as it stands (quotes, % and _ are plain characters) and reloads.
  void SetSearchText(const std::string& AText);
  void RefreshList();
  // The row with this id becomes the current one; false when the list does not hold it.
  bool Locate(DBID AID);
  // Grid buttons.
  void btnNewClick();
  void btnDeleteClick();
  void btnSaveClick();

  void AfterShow() override;
  // For pictures: the detail panel of that class shown for the first row it is meant for.
  QWidget* OpenDialogForScreenshot(const std::string& APanelClass) override;
  void SaveFormData() override;
  void BeforeUnInit() override;
  void SetLanguage(int ALanguage) override;

  TQXRecordSet qxrsList;
  QLineEdit* edtSearch;
  QPushButton* btnSearch;
  QLabel* lblCount;
  TQXGridView* gvList;
  TZAVLang siLang;

protected:
  // Filters of the form's own (the address kind); the search is added after them.
  virtual void DoCustomFilter(TQXCustomRecordSet* ASender);
  // Rows saved for the first time (ids given by the save).
  virtual void DoRowsInserted(const std::vector<DBID>& AIDs);
  // Controls of the form's own go here, in front of the search line.
  QWidget* GetToolArea() const { return FToolArea; }
  void showEvent(QShowEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;

private:
  void CurrentRowChanged();
  void UpdateCount();
  void ApplyTexts();
  THostListSpec FSpec;
  std::string FSearchText;
  QWidget* FToolArea;
  QSplitter* FSplitter;
  TInplaceDetailArea* FDetails;
  std::unique_ptr<class TRecordSetSubscription> FSubscription;
  DBID FShownItem = -2;
};

} // namespace Zavora
