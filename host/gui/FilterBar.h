#pragma once
#include "core/base/DateTime.h"
#include "core/base/Variant.h"

#include <QByteArray>
#include <QGroupBox>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QDateEdit;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace Zavora {

class TClientSQLFilters;
class TQXCustomRecordSet;
class TQXFilterBar;

// The stored state of a filter control: a binary stream of 32-bit integers, booleans
// and variants. Reading past the end or a value of another kind throws EZAVException,
// so a damaged stored state never sets a control to garbage.
class TFilterStream {
public:
  TFilterStream() = default;
  explicit TFilterStream(QByteArray AData) : FData(std::move(AData)) {}
  void WriteInt32(std::int32_t AValue);
  void WriteBoolean(bool AValue);
  void WriteVariant(const TVariant& AValue);
  std::int32_t ReadInt32();
  bool ReadBoolean();
  TVariant ReadVariant();
  bool AtEnd() const { return FPos >= FData.size(); }
  const QByteArray& GetData() const { return FData; }

private:
  char ReadTag(char AExpected);
  QByteArray Take(qsizetype ACount);
  QByteArray FData;
  qsizetype FPos = 0;
};

// One control of a filter bar: a group box whose check box is the on/off switch
// (when it has one). What it filters, clears, stores and restores is either its own
// (subclasses) or the form's (events).
class TQXFilterControl : public QGroupBox {
  Q_OBJECT

public:
  explicit TQXFilterControl(const std::string& AName, QWidget* AParent = nullptr);

  // The on/off switch; a control without one is always on.
  void SetHasSwitch(bool AValue);
  bool GetFilterOn() const;
  void SetFilterOn(bool AValue);
  // The caption of the group (the switch's text).
  void SetCaption(const std::string& ACaption);
  // Collapsed controls show their editors only while switched on.
  void SetCollapsed(bool AValue);
  QVBoxLayout& ContentLayout() const { return *FContent; }
  QWidget& Content() const { return *FContentWidget; }

  // Adds the control's conditions (only when it is on).
  void ExecuteFilters(TClientSQLFilters& AFilters);
  void ClearAllFilters();
  bool GetHasActiveFilters();
  void Store(TFilterStream& AStream);
  void Restore(TFilterStream& AStream);
  // A value of the control changed: the bar runs its filters again.
  void EditFilterValueChanged();

  TQXFilterBar* GetFilterBar() const { return FBar; }

  std::function<void(TQXFilterControl* ASender, TClientSQLFilters& AFilters)> OnExecuteFilters;
  std::function<void(TQXFilterControl* ASender)> OnClearAllFilters;
  std::function<void(TQXFilterControl* ASender, bool& AActive)> OnGetHasActiveFilters;
  std::function<void(TQXFilterControl* ASender, TFilterStream& AStream)> OnStore;
  std::function<void(TQXFilterControl* ASender, TFilterStream& AStream)> OnRestore;
  std::function<void(TQXFilterControl* ASender)> OnEditFilterValueChanged;

protected:
  virtual void DoExecuteFilters(TClientSQLFilters& AFilters) { (void)AFilters; }
  virtual void DoClearAllFilters() {}
  virtual bool DoGetHasActiveFilters() { return false; }
  virtual void DoStore(TFilterStream& AStream) { (void)AStream; }
  virtual void DoRestore(TFilterStream& AStream) { (void)AStream; }

private:
  friend class TQXFilterBar;
  void SwitchToggled(bool AOn);
  TQXFilterBar* FBar = nullptr;
  QWidget* FContentWidget;
  QVBoxLayout* FContent;
  bool FHasSwitch = false;
  bool FCollapsed = false;
};

// Checked rows of a lookup table: "field one of the checked ids".
class TQXCheckListFilter : public TQXFilterControl {
  Q_OBJECT

public:
  TQXCheckListFilter(const std::string& AName, std::string AFieldName, QWidget* AParent = nullptr);
  // The rows offered: ids and the display field of an open record set.
  void SetListRecordSet(TQXCustomRecordSet& ARecordSet, const std::string& ADisplayField);
  void SetChecked(std::int64_t AID, bool AValue);
  std::vector<std::int64_t> GetCheckedIDs() const;
  QListWidget& GetList() const { return *FList; }

protected:
  void DoExecuteFilters(TClientSQLFilters& AFilters) override;
  void DoClearAllFilters() override;
  bool DoGetHasActiveFilters() override;
  void DoStore(TFilterStream& AStream) override;
  void DoRestore(TFilterStream& AStream) override;

private:
  std::string FFieldName;
  QListWidget* FList;
};

// A folder tree with check boxes over a record set of folders (parent field, display field).
// The folders reported for the filter are the checked ones with all their sub-folders.
class TQXDBTree : public QWidget {
  Q_OBJECT

public:
  explicit TQXDBTree(QWidget* AParent = nullptr);
  void SetRecordSet(TQXCustomRecordSet* ARecordSet, const std::string& AParentField, const std::string& ADisplayField);
  TQXCustomRecordSet* GetRecordSet() const { return FRecordSet; }
  // Builds the tree again from the record set's rows, keeping what was checked.
  void Rebuild();
  void SetChecked(std::int64_t AID, bool AValue);
  std::vector<std::int64_t> GetCheckedIDs() const;
  // The checked folders and their sub-folders, as comma text ("" when none).
  std::string GetSelectedIDsText() const;
  void ClearSelection();
  QTreeWidget& GetTree() const { return *FTree; }

  // The checked folders or the current folder changed.
  std::function<void(TQXDBTree* ASender)> OnRecordChanged;

private:
  TQXCustomRecordSet* FRecordSet = nullptr;
  std::string FParentField, FDisplayField;
  QTreeWidget* FTree;
  bool FBuilding = false;
};

// The period of a filter: a fixed month (year, month) or a range from/to.
struct TPeriodSelection {
  bool On = false;
  bool FixedPeriod = true; // false: from/to
  int Year = 0;            // 0: the current year
  int Month = 0;           // 1..12; 0: the current month; −1: the previous month
  TDateTime From = MinDateTime, To = MinDateTime;
};

// The first and the last moment of the period, MinDateTime for an open side. An empty
// date stays open (never "the end of the empty day"); the previous month of January
// is December of the previous year.
void ComputePeriod(const TPeriodSelection& ASelection, TDateTime AToday, TDateTime& AStart, TDateTime& AEnd);

// The period filter with its editors: "Fixer Zeitraum" with year and month, "Variabler
// Zeitraum" with from and to. The form decides which field the period filters.
class TQXPeriodFilter : public TQXFilterControl {
  Q_OBJECT

public:
  explicit TQXPeriodFilter(const std::string& AName, QWidget* AParent = nullptr);
  TPeriodSelection GetSelection() const;
  void SetSelection(const TPeriodSelection& ASelection);
  // Texts in the current language; the month choice is filled anew (never twice).
  void SetLanguage();

  QRadioButton* rbPeriodFix;
  QRadioButton* rbPeriodFromTo;
  QSpinBox* edtPeriodYear;
  QComboBox* edtPeriodMonth;
  QDateEdit* dtePeriodFrom;
  QDateEdit* dtePeriodTo;

protected:
  void DoClearAllFilters() override;
  void DoStore(TFilterStream& AStream) override;
  void DoRestore(TFilterStream& AStream) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  void UpdateEnabled();
  bool FSetting = false;
};

// A search text handed to a search handler; the handler adds its conditions.
class TQXSearchFilter : public TQXFilterControl {
  Q_OBJECT

public:
  explicit TQXSearchFilter(const std::string& AName, QWidget* AParent = nullptr);
  QLineEdit& GetEdit() const { return *FEdit; }
  std::string GetSearchText() const;
  void SetSearchText(const std::string& AText);

  std::function<void(const std::string& AText, TClientSQLFilters& AFilters)> OnApplySearch;

protected:
  void DoExecuteFilters(TClientSQLFilters& AFilters) override;
  void DoClearAllFilters() override;
  bool DoGetHasActiveFilters() override;

private:
  QLineEdit* FEdit;
  QTimer* FDelay;
};

// The filter bar of a record set: its controls add their conditions to every load of
// the record set, a change of any control reloads it, and the controls' states are
// stored per user under the bar's identity.
class TQXFilterBar : public QWidget {
  Q_OBJECT

public:
  explicit TQXFilterBar(QWidget* AParent = nullptr);
  ~TQXFilterBar() override;

  // Takes over the record set's custom-filter event; the earlier handler runs after the controls.
  void SetRecordSet(TQXCustomRecordSet* ARecordSet);
  TQXCustomRecordSet* GetRecordSet() const { return FRecordSet; }
  // Where the states are stored: an identity per bar and the user (0: not stored).
  void SetIdentity(const std::string& AIdentity, std::int64_t AUserID);
  const std::string& GetIdentity() const { return FIdentity; }

  TQXFilterControl* AddFilterControl(TQXFilterControl* AControl);
  const std::vector<QPointer<TQXFilterControl>>& GetControls() const { return FControls; }
  TQXFilterControl* FindControl(const std::string& AName) const;

  void ExecuteFilters(TClientSQLFilters& AFilters);
  void ClearAllFilters();
  bool GetHasActiveFilters();
  // Reloads the record set (when open); nothing while the bar is locked.
  void RefreshRecordSet();
  void BeginUpdate() { ++FLock; }
  void EndUpdate();

  // The states of the controls: stored per user, restored (a damaged state is skipped).
  void StoreState();
  void RestoreState();

  // Before the record set reloads; set AHandled to reload it another way.
  std::function<void(TQXFilterBar* ASender, bool& AHandled)> BeforeRefreshRecordSet;

private:
  std::string StateKey(const TQXFilterControl& AControl) const;
  // The states as last stored or restored: closing a list with the same filters writes nothing.
  std::map<std::string, std::string> FStoredStates;
  TQXCustomRecordSet* FRecordSet = nullptr;
  std::function<void(TQXCustomRecordSet*)> FOuterFilter;
  std::string FIdentity;
  std::int64_t FUserID = 0;
  std::vector<QPointer<TQXFilterControl>> FControls;
  QVBoxLayout* FLayout;
  int FLock = 0;
  bool FPending = false;
};

// A date editor whose lowest date stands for "empty" (no text); its value as a day number (MinDateTime when empty).
QDateEdit* NewEmptyableDateEdit(const char* AName, QWidget* AParent);
TDateTime DateEditValue(const QDateEdit* AEdit);
void SetDateEditValue(QDateEdit* AEdit, TDateTime AValue);

// The host's translations of month names ("IDS_MONTHNAME1".."12") and the filter texts.
std::string FilterBarText(const std::string& AKey);

} // namespace Zavora
