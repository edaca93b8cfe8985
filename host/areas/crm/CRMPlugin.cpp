/*
 * Keeps the CRM area's tables and its registry of delivery sources, and turns a source's printed
 * report into an outbox entry with recipients. TCRMDeliverySourceList objects add sources to the
 * plugin's shared FSources vector under FLock and remove their own entries when destroyed.
 * FindDeliverySource and GetDeliverySources read copies under the same lock. Deliver looks up a
 * source and checks the recipients, then prints the report and writes the outbox row and its
 * recipient rows in one transaction. GetWorkTimeInfo reads an employee's working-time slots.
 */
#include "areas/crm/CRMPlugin.h"

#include "areas/addresses/AddressesPlugin.h"
#include "areas/addresses/Users.h"
#include "areas/projects/ProjectsPlugin.h"
#include "areas/reporting/ReportingPlugin.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

#include <algorithm>

namespace Zavora {

void DeclareCRMSchemas(TDBFieldSchema& ARegistry) {
  auto& J = ARegistry.AddSchema(JournalSchema);
  // A schema that already has "ownerid" was declared before, so a repeated call changes nothing.
  if (J.HasField("ownerid")) return;
  J.SetCaption("Journal");
  J.AddField("ownerid", TFieldType::ftReference).Reference(AddressesSchema, "companyname").Caption("Adresse");
  J.AddField("employeid", TFieldType::ftReference).Reference(AddressesSchema, "surname").Caption("Mitarbeiter");
  J.AddField("projectid", TFieldType::ftReference).Reference(ProjectsSchema, "title").Caption("Projekt");
  J.AddField("actiondate", TFieldType::ftDateTime).Caption("Datum");
  J.AddField("subject", TFieldType::ftString).Caption("Betreff");
  J.AddField("descr", TFieldType::ftMemo).Caption("Beschreibung");
  J.SetDisplayFields({"subject"});
  J.SetDefaultOrder("actiondate desc");
  J.AddIndex({"ownerid", "actiondate"});

  auto& W = ARegistry.AddSchema(WorkTimeSlotsSchema);
  W.SetCaption("Standard-Arbeitszeiten");
  W.AddField("addressid", TFieldType::ftReference).Reference(AddressesSchema, "surname").Caption("Mitarbeiter");
  W.AddField("daycode", TFieldType::ftInteger).Caption("Tag");
  W.AddField("starttime", TFieldType::ftFloat).Caption("Von");
  W.AddField("endtime", TFieldType::ftFloat).Caption("Bis");
  W.AddIndex({"addressid", "daycode"});
  // The codes here match WeekdayCode, so Monday is 4 through Saturday 9 and Sunday is 3.
  SetFieldListData(ARegistry, WorkTimeSlotsSchema, "daycode",
                   {"4=Montag", "5=Dienstag", "6=Mittwoch", "7=Donnerstag", "8=Freitag", "9=Samstag", "3=Sonntag"});

  auto& O = ARegistry.AddSchema(DeliveryOutboxSchema);
  O.SetCaption("Postausgang");
  O.AddField("sourceident", TFieldType::ftString).Caption("Quelle");
  O.AddField("subject", TFieldType::ftString).Caption("Betreff");
  O.AddField("documentname", TFieldType::ftString).Caption("Dokument");
  O.AddField("document", TFieldType::ftBlob).Caption("Inhalt");
  O.AddField("contentids", TFieldType::ftMemo).Caption("Datensätze");
  O.AddField("createdby", TFieldType::ftReference).Reference("sys_users", "username").Caption("Erstellt von");
  O.AddField("state", TFieldType::ftInteger).Caption("Status");
  O.SetDisplayFields({"subject"});
  O.SetDefaultOrder("creadate desc");
  SetFieldListData(ARegistry, DeliveryOutboxSchema, "state", {"0=Bereit", "1=Versendet", "2=Fehler"});

  auto& R = ARegistry.AddSchema(DeliveryRecipientsSchema);
  R.SetCaption("Empfänger");
  R.AddField("outboxid", TFieldType::ftReference).Reference(DeliveryOutboxSchema, "subject").Caption("Sendung");
  R.AddField("addressid", TFieldType::ftReference).Reference(AddressesSchema, "companyname").Caption("Adresse");
  R.AddField("name", TFieldType::ftString).Caption("Name");
  R.AddField("email", TFieldType::ftString).Caption("E-Mail");
  R.AddIndex({"outboxid"});
}

// Under the plugin's lock, the destructor removes only the sources whose identifiers this list
// added. Sources added by other lists stay registered.
TCRMDeliverySourceList::~TCRMDeliverySourceList() {
  auto* P = TCRMPlugin::GetPlugin();
  std::lock_guard Lock(P->FLock);
  auto& S = P->FSources;
  S.erase(std::remove_if(S.begin(), S.end(),
                         [&](const TCRMDeliverySource& D) { return std::find(FIdentifiers.begin(), FIdentifiers.end(), D.Identifier) != FIdentifiers.end(); }),
          S.end());
}

void TCRMDeliverySourceList::AddSource(const TCRMDeliverySource& ASource) {
  // The source is validated before the lock is taken.
  if (ASource.Identifier.empty() || ASource.SchemaName.empty()) throw EHostAreaError("a delivery source needs an identifier and a table");
  auto* P = TCRMPlugin::GetPlugin();
  std::lock_guard Lock(P->FLock);
  // Identifiers are compared with SameText, the same comparison FindDeliverySource uses for
  // lookups.
  for (const auto& S : P->FSources)
    if (SameText(S.Identifier, ASource.Identifier)) throw EHostAreaError("the delivery source " + ASource.Identifier + " is registered already");
  // The source goes into the shared vector before the list records its identifier. A duplicate
  // throws above, and then neither one changes.
  P->FSources.push_back(ASource);
  FIdentifiers.push_back(ASource.Identifier);
}

TCRMPlugin::TCRMPlugin() : TCustomHostArea("crm", "CRM", {JournalSchema, WorkTimeSlotsSchema, DeliveryOutboxSchema, DeliveryRecipientsSchema}) {}

TCRMPlugin* TCRMPlugin::GetPlugin() {
  static TCRMPlugin Plugin;
  return &Plugin;
}

int TCRMPlugin::WeekdayCode(TDateTime ADate) {
  // The day code is the weekday number plus 3, except that Sunday (7) maps to 3. For example,
  // Wednesday (3) gives 6.
  int D = DayOfTheWeek(ADate); // 1 Monday ... 7 Sunday
  return D == 7 ? 3 : D + 3;
}

std::vector<TWorkTimeSlot> TCRMPlugin::GetWorkTimeInfo(DBID AEmployeeID) {
  std::vector<TWorkTimeSlot> Slots;
  // An id below 1, or an area that is not available, gives an empty list without a query.
  if (AEmployeeID < 1 || !IsAvailable(false)) return Slots;
  TQXRecordSet RS(WorkTimeSlotsSchema);
  RS.SetFieldNames({"daycode", "starttime", "endtime"});
  RS.GetFilters().AddFilter("addressid", AEmployeeID);
  // Because Sunday's code is 3, Sunday slots sort ahead of Monday's.
  RS.SetOrder("daycode, starttime");
  RS.Open();
  for (int R = 0; R < RS.GetRecordCount(); ++R)
    Slots.push_back({RS.ValueByName(R, "starttime").GetAsFloat(), RS.ValueByName(R, "endtime").GetAsFloat(),
                     static_cast<int>(RS.ValueByName(R, "daycode").GetRealValue())});
  return Slots;
}

bool TCRMPlugin::FindDeliverySource(const std::string& AIdentifier, TCRMDeliverySource& ASource) {
  std::lock_guard Lock(FLock);
  for (const auto& S : FSources)
    if (SameText(S.Identifier, AIdentifier)) {
      // The source is copied while the lock is held, so the caller's copy stays valid after the
      // lock is released.
      ASource = S;
      return true;
    }
  return false;
}

std::vector<TCRMDeliverySource> TCRMPlugin::GetDeliverySources() {
  std::lock_guard Lock(FLock);
  // A copy is returned, so the caller can iterate it without holding FLock.
  return FSources;
}

DBID TCRMPlugin::Deliver(const std::string& ASourceIdentifier, const TSortedIntegerList& AContentIDs, const std::vector<DBID>& ARecipientIDs,
                         const std::string& ASubject) {
  CheckAvailable();
  TCRMDeliverySource Source;
  if (!FindDeliverySource(ASourceIdentifier, Source)) throw EHostAreaError("there is no delivery source " + ASourceIdentifier);
  if (ARecipientIDs.empty()) throw EHostAreaError("a delivery of \"" + Source.Caption + "\" needs a recipient");

  // All recipients are checked before anything is printed or written. An unknown address id throws
  // before the outbox is touched.
  TQXRecordSet Recipients(AddressesSchema);
  Recipients.SetFieldNames({"companyname", "name", "surname", "email"});
  TSortedIntegerList Wanted;
  // The sorted list builds the comma text for the one-of filter.
  for (DBID Id : ARecipientIDs) Wanted.Add(Id);
  Recipients.GetFilters().AddFilter("id", Wanted.GetCommaText(), TFilterType::ftOneOf);
  Recipients.Open();
  for (DBID Id : ARecipientIDs)
    if (Recipients.GetRecNoByDBID(Id) < 0) throw EHostAreaError("the recipient address " + std::to_string(Id) + " does not exist");

  TReportVariables Vars;
  Vars.SetIntegerList("DLV_CONTENT_IDLIST", AContentIDs);
  // The report is printed before the transaction starts. Its PDF bytes are stored in the
  // "document" field below.
  std::string Pdf = TReportingPlugin::GetPlugin()->PrintTemplate(Source.TemplateSourceIdentifier, Source.ReportIdentifier, Vars, Source.SchemaName);

  auto& C = DB::TDatabase::GetDefault()->GetConnection();
  DB::TTransaction T(C);
  TQXRecordSet Out(DeliveryOutboxSchema);
  Out.OpenEmpty();
  int Row = Out.AddRecord();
  Out.ValueByName(Row, "sourceident").SetAsString(Source.Identifier);
  // An empty subject falls back to the source's caption, which also names the document.
  Out.ValueByName(Row, "subject").SetAsString(ASubject.empty() ? Source.Caption : ASubject);
  Out.ValueByName(Row, "documentname").SetAsString(Source.Caption + ".pdf");
  Out.ValueByName(Row, "document").SetAsBinary(TBytes(Pdf.begin(), Pdf.end()));
  Out.ValueByName(Row, "contentids").SetAsString(AContentIDs.GetCommaText());
  Out.ValueByName(Row, "createdby").SetRealValue(TCurrentUser::GetUserID());
  Out.Save();
  DBID OutboxID = Out.GetDBIDByRecNo(Row);

  TQXRecordSet To(DeliveryRecipientsSchema);
  To.OpenEmpty();
  for (DBID Id : ARecipientIDs) {
    // A is always a valid row, because every recipient id was found in the check above.
    int A = Recipients.GetRecNoByDBID(Id);
    int R = To.AddRecord();
    To.ValueByName(R, "outboxid").SetRealValue(OutboxID);
    To.ValueByName(R, "addressid").SetRealValue(Id);
    // The name comes from the addresses plugin for each id. The e-mail address comes from the
    // queried address row.
    To.ValueByName(R, "name").SetAsString(TAddressesProPlugin::GetPlugin()->GetAddressName(Id));
    To.ValueByName(R, "email").SetAsString(Recipients.ValueByName(A, "email").GetAsString());
  }
  To.Save();
  // The outbox row and its recipient rows are committed together, after both saves.
  T.Commit();
  return OutboxID;
}

} // namespace Zavora
