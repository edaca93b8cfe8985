#pragma once
#include "areas/HostArea.h"
#include "core/base/DateTime.h"
#include "core/base/Lists.h"
#include "core/base/Variant.h"

#include <mutex>
#include <string>
#include <vector>

namespace Zavora {

class TDBFieldSchema;

inline constexpr const char* JournalSchema = "crm_journal";
inline constexpr const char* WorkTimeSlotsSchema = "crm_worktimeslots";
inline constexpr const char* DeliveryOutboxSchema = "crm_deliveryoutbox";
inline constexpr const char* DeliveryRecipientsSchema = "crm_deliveryrecipients";

// One standard working-time slot of an employee on a kind of day.
struct TWorkTimeSlot {
  TDateTime StartTime = 0; // time of day as a fraction of a day
  TDateTime EndTime = 0;
  int DayCode = 0;         // see TCRMPlugin::WeekdayCode
};

// A kind of document the CRM area can deliver: a report of a module over its rows.
struct TCRMDeliverySource {
  std::string Identifier, Caption;
  std::string TemplateSourceIdentifier; // the module's report template source
  std::string ReportIdentifier;         // the template printed
  std::string SchemaName;               // the rows delivered
  bool SupportsSpecificPresets = false; // the source keeps preset settings of its own
};

// The component of a data module that offers delivery sources to the CRM area.
class TCRMDeliverySourceList {
public:
  TCRMDeliverySourceList() = default;
  ~TCRMDeliverySourceList();
  TCRMDeliverySourceList(const TCRMDeliverySourceList&) = delete;
  TCRMDeliverySourceList& operator=(const TCRMDeliverySourceList&) = delete;
  // Throws EHostAreaError for an identifier in use.
  void AddSource(const TCRMDeliverySource& ASource);
  const std::vector<std::string>& GetIdentifiers() const { return FIdentifiers; }

private:
  std::vector<std::string> FIdentifiers;
};

// The CRM area: journal entries, the employees' working-time slots and deliveries.
class TCRMPlugin : public TCustomHostArea {
public:
  static TCRMPlugin* GetPlugin();

  // The day code of a date's weekday: 4 Monday ... 9 Saturday, 3 Sunday.
  static int WeekdayCode(TDateTime ADate);
  // The standard working-time slots of an employee, ordered by day code and start.
  std::vector<TWorkTimeSlot> GetWorkTimeInfo(DBID AEmployeeID);

  bool FindDeliverySource(const std::string& AIdentifier, TCRMDeliverySource& ASource);
  std::vector<TCRMDeliverySource> GetDeliverySources();
  // Prints the source's report over the rows AContentIDs (as the report variable
  // DLV_CONTENT_IDLIST) and puts it with its recipients (addresses) into the outbox.
  // Answers the outbox row's id; throws EHostAreaError for an unknown source or recipient.
  DBID Deliver(const std::string& ASourceIdentifier, const TSortedIntegerList& AContentIDs, const std::vector<DBID>& ARecipientIDs,
               const std::string& ASubject);

private:
  friend class TCRMDeliverySourceList;
  TCRMPlugin();
  std::mutex FLock;
  std::vector<TCRMDeliverySource> FSources;
};

void DeclareCRMSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
