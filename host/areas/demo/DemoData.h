#pragma once
#include "core/base/DateTime.h"
#include "core/base/Variant.h"

#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace Zavora {

// What the demo data made so far, by key ("customer.1", "employee.anna",
// "article.A-100", "currency.local"), so that later procedures can refer to it.
class TDemoContext {
public:
  TDemoContext(std::ostream& ALog, TDateTime AToday) : FLog(ALog), FToday(AToday) {}
  // Throws EHostAreaError when nothing is known by that key.
  DBID GetID(const std::string& AKey) const;
  // −1 when nothing is known by that key.
  DBID FindID(const std::string& AKey) const;
  void SetID(const std::string& AKey, DBID AID);
  // The ids of every key beginning with APrefix, in key order.
  std::vector<DBID> GetIDs(const std::string& APrefix) const;
  // The day the demo is made for; dates of the demo lie around it.
  TDateTime GetToday() const { return FToday; }
  std::ostream& Log() { return FLog; }

private:
  std::ostream& FLog;
  TDateTime FToday;
  std::map<std::string, DBID> FIDs;
};

using TDemoDataProc = std::function<void(TDemoContext& AContext)>;

// The procedures that fill a new database with demo data: the host's areas come
// first (order 0), modules register theirs with a higher order (100 and up).
class TDemoDataRegistry {
public:
  struct TEntry {
    std::string Name;
    int Order = 0;
    TDemoDataProc Proc;
    std::function<std::string()> Caption; // in the output language; the name where it is empty
  };
  // A name registered again replaces the earlier entry.
  static void Register(const std::string& AName, int AOrder, TDemoDataProc AProc, std::function<std::string()> ACaption = {});
  static void Unregister(const std::string& AName);
  // Ordered by order, then by registration.
  static std::vector<TEntry> GetEntries();
};

struct TDemoSummary {
  std::vector<std::string> Procedures;
};

// Creates every declared table of the default database and fills it with the demo
// company in one transaction. Throws EHostAreaError when the database holds data already.
TDemoSummary CreateDemoData(std::ostream& ALog);
// True while the default database holds none of the data a company keeps (addresses, articles, ...).
bool DatabaseIsEmpty(std::string* AInUseTable = nullptr);

// The host areas' part of the demo (registered under "host areas" with order 0).
void CreateAreaDemoData(TDemoContext& AContext);

} // namespace Zavora
