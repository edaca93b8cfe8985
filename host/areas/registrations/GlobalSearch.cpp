/*
 * Collects search handlers from live TQXFilterHandlerClient instances and runs them for the host's
 * global search. Each client adds itself on construction and lists items. An item is offered for a
 * table only when its OnGetSchemaSupported callback says yes, and ApplyFilter hands the chosen
 * item a TGlobalSearchContext through OnApplyFilter. The lock is recursive, so callbacks that run
 * while it is held may call back into these functions on the same thread.
 */
#include "areas/registrations/GlobalSearch.h"

#include "areas/HostArea.h"
#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"
#include "core/settings/Settings.h"

#include <algorithm>
#include <mutex>

namespace Zavora {

namespace {
std::recursive_mutex GLock;
std::vector<TQXFilterHandlerClient*>& Clients() {
  static std::vector<TQXFilterHandlerClient*> List;
  return List;
}

bool Supports(TQXFilterHandlerClient* AClient, int AItem, const TDBSchema& ASchema) {
  // Starts false, so a client without OnGetSchemaSupported offers no item for any table.
  bool Supported = false;
  if (AClient->OnGetSchemaSupported) AClient->OnGetSchemaSupported(AClient, AItem, ASchema, Supported);
  return Supported;
}
} // namespace

TQXFilterHandlerClient::TQXFilterHandlerClient() {
  std::lock_guard Lock(GLock);
  Clients().push_back(this);
}

TQXFilterHandlerClient::~TQXFilterHandlerClient() {
  std::lock_guard Lock(GLock);
  auto& L = Clients();
  L.erase(std::remove(L.begin(), L.end(), this), L.end());
}

int TQXFilterHandlerClient::AddItem(const std::string& AIdentifier, const std::string& ACaption, const std::string& AHint) {
  if (AIdentifier.empty()) throw EHostAreaError("a search handler needs an identifier");
  std::lock_guard Lock(GLock);
  FItems.push_back({AIdentifier, ACaption, AHint});
  // This is the index that callbacks receive as AItem; the first item gets 0.
  return static_cast<int>(FItems.size()) - 1;
}

std::vector<TFilterHandlerItem> TGlobalSearch::GetHandlers(const std::string& ASchemaName) {
  const auto& Schema = TDBFieldSchema::Global().SchemaByName(ASchemaName);
  std::lock_guard Lock(GLock);
  std::vector<TFilterHandlerItem> Result;
  for (auto* C : Clients())
    for (int I = 0; I < static_cast<int>(C->GetItems().size()); ++I)
      if (Supports(C, I, Schema)) Result.push_back(C->GetItems()[static_cast<size_t>(I)]);
  return Result;
}

void TGlobalSearch::ApplyFilter(const std::string& AHandlerIdentifier, const std::string& ASchemaName, const TVariant& AValue, TClientSQLFilters& AFilters) {
  const auto& Schema = TDBFieldSchema::Global().SchemaByName(ASchemaName);
  std::lock_guard Lock(GLock);
  for (auto* C : Clients())
    for (int I = 0; I < static_cast<int>(C->GetItems().size()); ++I) {
      // The first item with this identifier, in client registration order, decides; a later item
      // with the same identifier is never tried, even when this one refuses the table.
      if (C->GetItems()[static_cast<size_t>(I)].Identifier != AHandlerIdentifier) continue;
      if (!Supports(C, I, Schema))
        throw EHostAreaError("the search handler \"" + C->GetItems()[static_cast<size_t>(I)].Caption + "\" does not search \"" + ASchemaName + "\"");
      TGlobalSearchContext Context(AValue, AFilters, GetFullAndSlowSearch());
      // Without OnApplyFilter no filter is added, and the call still succeeds.
      if (C->OnApplyFilter) C->OnApplyFilter(C, I, Schema, Context);
      return;
    }
  throw EHostAreaError("there is no search handler " + AHandlerIdentifier);
}

std::unique_ptr<TQXRecordSet> TGlobalSearch::Search(const std::string& AHandlerIdentifier, const std::string& ASchemaName, const TVariant& AValue) {
  auto RS = std::make_unique<TQXRecordSet>(ASchemaName);
  ApplyFilter(AHandlerIdentifier, ASchemaName, AValue, RS->GetFilters());
  // The record set opens only after the handler's filters are in place, and the caller owns it.
  RS->Open();
  return RS;
}

bool TGlobalSearch::GetFullAndSlowSearch() { return TSettingsStore::Global().ReadBool("GlobalSearch", "FullSlowSearch", false); }

void TGlobalSearch::SetFullAndSlowSearch(bool AValue) {
  auto& S = TSettingsStore::Global();
  S.WriteBool("GlobalSearch", "FullSlowSearch", AValue);
  // Saved at once, so the setting persists without a further Save.
  S.Save();
}

} // namespace Zavora
