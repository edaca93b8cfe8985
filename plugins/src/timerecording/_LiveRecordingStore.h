#pragma once
#include "core/base/DateTime.h"
#include "core/base/Lists.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zavora {

class TDBFieldSchema;

// One running stop-watch as it is kept in the database, so that it outlives the client
// that runs it and every client of the same user sees it.
struct TLiveRecordingState {
  DBID ID = -1;
  std::int64_t UserID = 0;
  std::string RecordingUID, Caption, ClientID;
  DBID ArticleID = -1;
  std::uint16_t ArticleTypes = 0;
  bool Permanent = false;
  TDateTime Start = 0;
  std::int64_t PauseTime = 0;
  bool Paused = false;
  TDateTime PauseStart = 0;
  std::int64_t PauseStartPauseTime = 0;
  TNamedVariantList Values;
  std::string Remarks;
  // The last moment a client was known to run it.
  TDateTime LastAlive = 0;
};

// The running stop-watches of one user in "timerecording_liverecordings".
class TLiveRecordingStore {
public:
  static constexpr const char* SchemaName = "timerecording_liverecordings";
  explicit TLiveRecordingStore(std::int64_t AUserID) : FUserID(AUserID) {}

  std::vector<TLiveRecordingState> Load() const;
  // Answers the new row's id.
  DBID Insert(const TLiveRecordingState& AState) const;
  // False when the row is gone (another client stopped the run).
  bool Update(const TLiveRecordingState& AState) const;
  // True only for the one caller that removed the row.
  bool Delete(DBID AID) const;
  void TouchAlive(DBID AID, const std::string& AClientID, TDateTime AAt) const;
  // Changes whenever any client wrote the table.
  std::int64_t Version() const;
  std::int64_t GetUserID() const { return FUserID; }

  // The values as text: one "name<TAB>kind<TAB>value" line each.
  static std::string EncodeValues(const TNamedVariantList& AValues);
  static TNamedVariantList DecodeValues(const std::string& AText);

private:
  std::int64_t FUserID;
};

void RegisterLiveRecordingSchema(TDBFieldSchema& ARegistry);

} // namespace Zavora
