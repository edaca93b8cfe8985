#pragma once
#include "_frmZAVTimeRecordingAddBooking.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "gui/InplaceDetail.h"
#include "gui/PluginForm.h"

#include <QPointer>

#include <cstdint>
#include <string>

class QVBoxLayout;

namespace Zavora {

class TQXFilterBar;
class TQXGridView;
class TQXPeriodFilter;
class TQXSearchFilter;
class TfrmZAVTimeRecordingRecordBooking;

// The time records of one address, edited in place (the list the detail panels hold).
class TInplaceTimeRecordingMain : public TPluginForm {
  Q_OBJECT

public:
  // The filter bar's settings are kept per user under AFilterIdentity, one for each kind of list.
  TInplaceTimeRecordingMain(TClientPluginBaseGUI& APlugin, QWidget* AParent, const char* AFilterIdentity = FilterIdentity);
  ~TInplaceTimeRecordingMain() override;
  static constexpr const char* FilterIdentity = "{ABED8533-9428-462B-BE1F-5CB1AD0FC85B}";

  void SetAddressID(DBID AAddressID) { SetAddressIDEx(AAddressID, true); }
  // With ARefresh: below 1 closes the list, otherwise reloads it.
  void SetAddressIDEx(DBID AAddressID, bool ARefresh);
  DBID GetAddressID() const { return FAddressID; }
  void CloseList();
  void ReloadList();
  // Loads the list and makes the row with this id the current one.
  void LoadAndActivate(DBID AID);
  void SetLanguage(int ALanguage) override;
  void SaveFormData() override;
  void BeforeUnInit() override;

  void btnNewClick();
  void btnDeleteClick();
  void btnSaveClick();

  TQXRecordSet qxrsTimeRecords;
  QVBoxLayout* pnlMain;
  TQXFilterBar* sbLeftFilter;
  TQXSearchFilter* edtGlobalSearch;
  TQXPeriodFilter* edtSearchFilterPeriod;
  TQXGridView* gvTimeRecords;
  TZAVLang siLang;

protected:
  // Conditions of the list's own (the address); the record set's custom filter calls it.
  virtual void DoCustomFilter(TQXCustomRecordSet* ASender);
  // Values of a new row.
  virtual void DoDefaultValuesLoaded(TQXCustomRecordSet* ASender, int ARecNo);
  DBID FAddressID = -1;
};

// The list of an address's time records inside the address tab.
class TInplaceTimeRecordingAddressDetail : public TInplaceTimeRecordingMain {
  Q_OBJECT

public:
  TInplaceTimeRecordingAddressDetail(TClientPluginBaseGUI& APlugin, QWidget* AParent)
      : TInplaceTimeRecordingMain(APlugin, AParent, FilterIdentity) {}
  static constexpr const char* FilterIdentity = "{44093B05-EA35-4E1A-A024-204E73B5820B}";
};

// What tells a journal entry's list from a project's.
struct TInplaceItemKind {
  const char* ItemField;       // the time record's reference to the item
  const char* OwnerField;      // the item's address
  const char* NumberField;     // the item's field shown before the title in the recording caption
  const char* TitleField;      // the item's title in the recording caption
  const char* KeyPrefix;       // the recording key: prefix and id
  const char* FormGroup;       // the in-place form group
  const char* FilterIdentity;  // where the list's filter bar keeps its settings
};

// The time records of a journal entry or a project with a stop-watch strip above them.
class TInplaceItemTimeRecordingDetail : public TInplaceTimeRecordingMain, public IInplaceDetailForm {
  Q_OBJECT

public:
  TInplaceItemTimeRecordingDetail(TClientPluginBaseGUI& APlugin, QWidget* AParent, const TInplaceItemKind& AKind);
  ~TInplaceItemTimeRecordingDetail() override;

  std::string GetMenuCaption() const override { return windowTitle().toStdString(); }
  std::string GetInplaceFormGroup() const override { return FKind.FormGroup; }
  bool GetShowAsTab() const override { return true; }
  void SetDetailHost(IInplaceDetailHost* AHost) override { FHost = AHost; }
  void SetCurrentItem(DBID AItemID) override;
  void SetInplaceVisible(bool AVisible) override;
  void BeforeUnInit() override;

  DBID GetItemID() const { return FItemID; }
  TInplaceTimeRecordingBookingAdd* GetStrip() const { return FForm.data(); }
  void FormBeforeStartRecording();
  void FormRecordingSaved(DBID ANewDBID);

protected:
  void DoCustomFilter(TQXCustomRecordSet* ASender) override;
  void DoDefaultValuesLoaded(TQXCustomRecordSet* ASender, int ARecNo) override;

private:
  // The host's current row when it is the item, else -1.
  int HostRow() const;
  DBID ReadOwner() const;
  const TInplaceItemKind& FKind;
  IInplaceDetailHost* FHost = nullptr;
  QPointer<TInplaceTimeRecordingBookingAdd> FForm;
  DBID FItemID = -1;
  bool FVisible = false;
};

class TInplaceCRMJournalTimeRecordingDetail : public TInplaceItemTimeRecordingDetail {
  Q_OBJECT

public:
  TInplaceCRMJournalTimeRecordingDetail(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  static const TInplaceItemKind Kind;
};

class TInplaceProjectTimeRecordingDetail : public TInplaceItemTimeRecordingDetail {
  Q_OBJECT

public:
  TInplaceProjectTimeRecordingDetail(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  static const TInplaceItemKind Kind;
};

} // namespace Zavora
