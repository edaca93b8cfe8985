#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

namespace DB {
class TDatabase;
class IConnection;
} // namespace DB

// Waits for PostgreSQL notifications on a connection of its own. A lost
// connection is opened again on the next wait; until then the wait times out as usual.
class TPgNotificationListener {
public:
  TPgNotificationListener(DB::TDatabase& ADatabase, std::vector<std::string> AChannels);
  ~TPgNotificationListener();
  TPgNotificationListener(const TPgNotificationListener&) = delete;
  TPgNotificationListener& operator=(const TPgNotificationListener&) = delete;

  // True when a notification arrived (or Wake was called) before the timeout.
  bool Wait(std::chrono::milliseconds ATimeout);
  // Ends a running Wait at once; callable from any thread.
  void Wake();

private:
  void Connect();
  bool Drain();

  DB::TDatabase& FDatabase;
  std::vector<std::string> FChannels;
  std::unique_ptr<DB::IConnection> FConnection;
  int FWakePipe[2] = {-1, -1};
};

} // namespace Zavora
