/*
 * Declares the accounting tables and answers tax-rate questions for other areas. The answers come
 * from a per-thread cached copy of the tax-rate table. TFibuPlugin is a single lazily built area
 * object that owns the TFibu module. Each TFibu method first checks the area without a message and
 * returns a neutral value (false, 0 or −1) when it is unavailable, so callers such as article
 * pricing never see an exception from these lookups.
 */
#include "areas/accounting/FibuPlugin.h"

#include "areas/AreaTables.h"
#include "core/schema/DBSchema.h"

namespace Zavora {

void DeclareAccountingSchemas(TDBFieldSchema& ARegistry) {
  auto& V = ARegistry.AddSchema(VatRatesSchema);
  // Only the tax-rate schema is tested, so its "percentage" field stands guard for all three
  // tables declared here.
  if (V.HasField("percentage")) return;
  V.SetCaption("Steuersätze");
  V.AddField("code", TFieldType::ftString).Caption("Code");
  V.AddField("descr", TFieldType::ftString).Caption("Bezeichnung");
  V.AddField("percentage", TFieldType::ftFloat).Caption("Prozent");
  V.AddField("isdefault", TFieldType::ftBoolean).Caption("Standard");
  V.SetDisplayFields({"descr"});
  V.SetDefaultOrder("code");
  V.AddIndex({"code"}, true);

  auto& A = ARegistry.AddSchema(AccountsSchema);
  A.SetCaption("Konten");
  A.AddField("accountnumber", TFieldType::ftString).Caption("Kontonummer");
  A.AddField("descr", TFieldType::ftString).Caption("Bezeichnung");
  A.SetDisplayFields({"accountnumber", "descr"});
  A.SetDefaultOrder("accountnumber");
  A.AddIndex({"accountnumber"}, true);

  auto& C = ARegistry.AddSchema(CostSitesSchema);
  C.SetCaption("Kostenstellen");
  C.AddField("code", TFieldType::ftString).Caption("Code");
  C.AddField("descr", TFieldType::ftString).Caption("Bezeichnung");
  C.SetDisplayFields({"code", "descr"});
  C.SetDefaultOrder("code");
  C.AddIndex({"code"}, true);
}

namespace {
TQXRecordSet& VatRates() {
  // Each thread keeps its own cache and record set, so the cache needs no lock. A thread's first
  // call loads the whole table.
  thread_local TCachedTable Table(VatRatesSchema);
  return Table.Get();
}
} // namespace

bool TFibu::GetVatRate(DBID AVatRateID, TVatRateInfo& AInfo) {
  // IDs below 1 are refused before the cache is touched. GetVatRatePercent turns that refusal into
  // 0.0, which leaves a gross price equal to its net price.
  if (AVatRateID < 1 || !TFibuPlugin::GetPlugin()->IsAvailable(false)) return false;
  auto& RS = VatRates();
  int Row = RS.GetRecNoByDBID(AVatRateID);
  if (Row < 0) return false;
  AInfo.ID = AVatRateID;
  AInfo.Code = RS.ValueByName(Row, "code").GetAsString();
  AInfo.Descr = RS.ValueByName(Row, "descr").GetAsString();
  AInfo.Percentage = RS.ValueByName(Row, "percentage").GetAsFloat();
  AInfo.IsDefault = RS.ValueByName(Row, "isdefault").GetAsBoolean();
  return true;
}

double TFibu::GetVatRatePercent(DBID AVatRateID) {
  TVatRateInfo I;
  return GetVatRate(AVatRateID, I) ? I.Percentage : 0.0;
}

DBID TFibu::GetDefaultVatRateID() {
  if (!TFibuPlugin::GetPlugin()->IsAvailable(false)) return -1;
  auto& RS = VatRates();
  // The search looks for the value true in the "isdefault" column of the cached rows. No query is
  // sent.
  int Row = RS.FindLocalRecord(RS.GetFieldIndex("isdefault"), true);
  return Row < 0 ? -1 : RS.GetDBIDByRecNo(Row);
}

DBID TFibu::FindVatRateByCode(const std::string& ACode) {
  if (!TFibuPlugin::GetPlugin()->IsAvailable(false)) return -1;
  auto& RS = VatRates();
  // The trailing true is the case-ignoring search that the header's "compared without case" refers
  // to. The same flag is used for user names.
  int Row = RS.FindLocalRecord(RS.GetFieldIndex("code"), ACode, true);
  return Row < 0 ? -1 : RS.GetDBIDByRecNo(Row);
}

TFibuPlugin::TFibuPlugin() : TCustomHostArea("accounting", "Buchhaltung", {VatRatesSchema, AccountsSchema, CostSitesSchema}) {}

// The constructor is private, so this function-local static is the only instance. It is built on
// the first call.
TFibuPlugin* TFibuPlugin::GetPlugin() {
  static TFibuPlugin Plugin;
  return &Plugin;
}

// Unlike the TFibu lookups, this getter throws EHostAreaError when the area is unavailable.
// Callers that must not throw check IsAvailable first, as article pricing does.
TFibu* TFibuPlugin::GetFibu() {
  CheckAvailable();
  return &FFibu;
}

} // namespace Zavora
