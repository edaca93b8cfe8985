#pragma once
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace Zavora {

// Turns the signals that end a session (SIGTERM, SIGHUP, SIGINT) into a call on the user
// interface thread, so that the client ends as if its window were closed: what runs is saved.
// One per process.
class TClientQuitSignals : public QObject {
  Q_OBJECT

public:
  explicit TClientQuitSignals(std::function<void(int ASignal)> AOnSignal, QObject* AParent = nullptr);
  ~TClientQuitSignals() override;

private:
  std::function<void(int)> FOnSignal;
  QSocketNotifier* FNotifier = nullptr;
};

} // namespace Zavora
