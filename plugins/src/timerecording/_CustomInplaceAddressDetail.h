#pragma once
#include "_InplaceTimeRecordingMain.h"
#include "_frmZAVTimeRecordingAddBooking.h"
#include "core/lang/ZAVLang.h"
#include "gui/InplaceDetail.h"
#include "gui/PluginForm.h"

#include <QPointer>

namespace Zavora {

// Base of the module's address details: the host tells it the current address.
class TCustomInplaceAddressDetail : public TPluginForm, public IInplaceDetailForm {
  Q_OBJECT

public:
  static constexpr const char* FormGroup = "{855CC79D-4898-4DFB-98C3-A2ED332F9ED6}";
  TCustomInplaceAddressDetail(TClientPluginBaseGUI& APlugin, QWidget* AParent);

  std::string GetMenuCaption() const override { return windowTitle().toStdString(); }
  std::string GetInplaceFormGroup() const override { return FormGroup; }
  bool GetShowAsTab() const override { return true; }
  void SetDetailHost(IInplaceDetailHost* AHost) override { FHost = AHost; }
  IInplaceDetailHost* GetDetailHost() const { return FHost; }
  void SetCurrentItem(DBID AItemID) override { SetAddressID(AItemID); }
  void SetInplaceVisible(bool) override {}
  virtual void SetAddressID(DBID AAddressID) { (void)AAddressID; }

protected:
  // The host's row of the address, or -1.
  int HostRow(DBID AAddressID) const;

private:
  IInplaceDetailHost* FHost = nullptr;
};

// Shown as a group above the address's tabs.
class TCustomInplaceAddressDetailGroup : public TCustomInplaceAddressDetail {
  Q_OBJECT

public:
  static constexpr const char* FormGroup = "{FCC892D1-C8FD-4469-9DC7-0B961A556500}";
  using TCustomInplaceAddressDetail::TCustomInplaceAddressDetail;
  std::string GetInplaceFormGroup() const override { return FormGroup; }
  bool GetShowAsTab() const override { return false; }
};

// Shown as a tab of the address.
class TCustomInplaceAddressDetailTab : public TCustomInplaceAddressDetail {
  Q_OBJECT

public:
  static constexpr const char* FormGroup = "{A01192C9-08B0-4613-84B7-8E24382AE2B7}";
  using TCustomInplaceAddressDetail::TCustomInplaceAddressDetail;
  std::string GetInplaceFormGroup() const override { return FormGroup; }
};

// The tab with the address's time records.
class TfrmZAVTimeRecordingAddressDetail : public TCustomInplaceAddressDetailTab {
  Q_OBJECT

public:
  TfrmZAVTimeRecordingAddressDetail(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TfrmZAVTimeRecordingAddressDetail() override;
  void SetAddressID(DBID AAddressID) override;
  void SetInplaceVisible(bool AVisible) override;
  void SetLanguage(int ALanguage) override;
  void BeforeUnInit() override;
  TInplaceTimeRecordingAddressDetail* GetList() const { return FForm.data(); }

private:
  QPointer<TInplaceTimeRecordingAddressDetail> FForm;
  bool FVisible = false;
};

// The stop-watch strip of an address, as a group above its tabs.
class TfrmZAVTimeAddBookingAddressDetail : public TCustomInplaceAddressDetailGroup {
  Q_OBJECT

public:
  TfrmZAVTimeAddBookingAddressDetail(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TfrmZAVTimeAddBookingAddressDetail() override;
  void SetAddressID(DBID AAddressID) override;
  void SetInplaceVisible(bool AVisible) override;
  void SetLanguage(int ALanguage) override;
  void BeforeUnInit() override;
  void FormBeforeStartRecording();
  DBID GetAddressID() const { return FAddressID; }
  TInplaceTimeRecordingBookingAdd* GetStrip() const { return FForm.data(); }
  // The recording key of an address: its global record id, "address:<id>" when it has none.
  static std::string RecordingKey(const std::string& AGlobalRecUID, DBID AAddressID);
  TZAVLang siLang;

private:
  void Attach();
  QPointer<TInplaceTimeRecordingBookingAdd> FForm;
  DBID FAddressID = -1;
  std::string FKey;
  bool FVisible = false;
};

} // namespace Zavora
