#pragma once
#include "core/base/Variant.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class TDBSchema;
class TClientSQLFilters;
class TQXRecordSet;

// What a search handler gets to narrow a search: the value the user typed,
// the filters of the record set that lists the hits, and the host's setting
// for searching anywhere in texts (full and slow).
class TGlobalSearchContext {
public:
  TGlobalSearchContext(TVariant AValue, TClientSQLFilters& AFilters, bool AFullAndSlow)
      : FValue(std::move(AValue)), FFilters(AFilters), FFullAndSlow(AFullAndSlow) {}
  const TVariant& GetSearchValue() const { return FValue; }
  TClientSQLFilters& GetFilters() { return FFilters; }
  bool GetFullAndSlowSearch() const { return FFullAndSlow; }

private:
  TVariant FValue;
  TClientSQLFilters& FFilters;
  bool FFullAndSlow;
};

struct TFilterHandlerItem {
  std::string Identifier, Caption, Hint;
};

// The component of a data module that offers search handlers to the host's global search.
class TQXFilterHandlerClient {
public:
  TQXFilterHandlerClient();
  ~TQXFilterHandlerClient();
  TQXFilterHandlerClient(const TQXFilterHandlerClient&) = delete;
  TQXFilterHandlerClient& operator=(const TQXFilterHandlerClient&) = delete;

  // Answers the item's index.
  int AddItem(const std::string& AIdentifier, const std::string& ACaption, const std::string& AHint);
  const std::vector<TFilterHandlerItem>& GetItems() const { return FItems; }

  // Whether item AItem searches rows of ASchema (IsSupported starts false).
  std::function<void(TQXFilterHandlerClient* ASender, int AItem, const TDBSchema& ASchema, bool& IsSupported)> OnGetSchemaSupported;
  // Adds the item's filters for the search value.
  std::function<void(TQXFilterHandlerClient* ASender, int AItem, const TDBSchema& ASchema, TGlobalSearchContext& AContext)> OnApplyFilter;

private:
  std::vector<TFilterHandlerItem> FItems;
};

// The host's global search over the registered handlers.
class TGlobalSearch {
public:
  // The handlers that search rows of the table.
  static std::vector<TFilterHandlerItem> GetHandlers(const std::string& ASchemaName);
  // The rows of the table the handler finds for the value; throws EHostAreaError for a
  // handler that is unknown or does not search that table.
  // Adds the handler's filters for the value to AFilters (a list's own search); same errors.
  static void ApplyFilter(const std::string& AHandlerIdentifier, const std::string& ASchemaName, const TVariant& AValue, TClientSQLFilters& AFilters);
  static std::unique_ptr<TQXRecordSet> Search(const std::string& AHandlerIdentifier, const std::string& ASchemaName, const TVariant& AValue);

  // The global "full and slow search" setting (section "GlobalSearch", key "FullSlowSearch").
  static bool GetFullAndSlowSearch();
  static void SetFullAndSlowSearch(bool AValue);
};

} // namespace Zavora
