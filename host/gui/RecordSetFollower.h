#pragma once
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace Zavora {

class TQXCustomRecordSet;

// Follows what other connections and processes write to the table of an open record set
// while a form shows it. The table's change counter is read on every tick (one small
// query); when it moved, only the rows stamped since the last pass are read again, one by
// one. The set is reloaded as a whole only when rows join or leave it (a new row, a row
// deleted, a row that no longer matches the set's filters). Rows with unsaved changes are
// left alone. User interface thread only; the record set must outlive the follower.
class TRecordSetFollower : public QObject {
  Q_OBJECT

public:
  TRecordSetFollower(TQXCustomRecordSet& ARecordSet, QObject* AParent, int AIntervalMS = 400);

  // Takes the table's state as the loaded one and starts ticking; call after a full load.
  void Start();
  // Takes the table's state as the loaded one; the owner calls Follow on its own schedule.
  void TakeTableState();
  void Stop();
  bool IsRunning() const { return FTimer.isActive(); }
  // One pass now; answers whether the set changed.
  bool Follow();

  // After a pass that changed the set: whether it was reloaded as a whole.
  std::function<void(bool AReloaded)> OnFollowed;
  // How often the set was reloaded as a whole and how many rows were read again (tests).
  int GetFullReloads() const { return FFullReloads; }
  int GetRowReloads() const { return FRowReloads; }

private:
  TQXCustomRecordSet& FRecordSet;
  QTimer FTimer;
  std::int64_t FVersion = -1;
  std::int64_t FRowCount = 0;
  double FSince = 0;
  int FFullReloads = 0;
  int FRowReloads = 0;
  bool FBusy = false;
};

} // namespace Zavora
