#pragma once
#include "core/base/Exceptions.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Zavora {

// An error of one of the host's areas (unknown currency, refused import, ...).
class EHostAreaError : public EZAVException {
public:
  using EZAVException::EZAVException;
};

// How the areas show a message to the user. The programs set it (a dialog in the
// client, the log elsewhere); without one the text goes to standard error.
class TAreaMessages {
public:
  using TShowProc = std::function<void(const std::string& ACaption, const std::string& AText)>;
  static void SetShowProc(TShowProc AProc);
  static void Show(const std::string& ACaption, const std::string& AText);
};

// Base of the area objects the modules reach through GetPlugin(). An area is
// available when the host offers it (enabled) and a database with the area's
// tables is open.
class TCustomHostArea {
public:
  TCustomHostArea(std::string AName, std::string ACaption, std::vector<std::string> ATables);
  virtual ~TCustomHostArea() = default;
  TCustomHostArea(const TCustomHostArea&) = delete;
  TCustomHostArea& operator=(const TCustomHostArea&) = delete;

  const std::string& GetName() const { return FName; }
  const std::string& GetCaption() const { return FCaption; }

  // With AShowMessage an unavailable area says so through TAreaMessages.
  bool IsAvailable(bool AShowMessage);
  // Throws EHostAreaError naming the area when it is not available.
  void CheckAvailable();
  // The host offers the area (true) or not; programs and tests switch it.
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  bool GetEnabled() const { return FEnabled; }

protected:
  // The reason the area cannot work now, empty when it can.
  virtual std::string UnavailableReason();

private:
  std::string FName, FCaption;
  std::vector<std::string> FTables;
  std::atomic<bool> FEnabled{true};
  // Databases (by URL) known to have the area's tables; tables are never dropped.
  std::mutex FKnownLock;
  std::set<std::string> FKnownDatabases;
};

} // namespace Zavora
