#pragma once
#include "core/base/Variant.h"

#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class TDBSchema;

// Filter kinds with the host's codes.
enum class TFilterType : int {
  ftNone = 0,
  ftEqual = 1,
  ftGreater = 2,
  ftLess = 3,
  ftGreaterEqual = 4,
  ftLessEqual = 5,
  ftNotEqual = 6,
  ftLike = 7,
  ftOneOf = 8,          // comma text of 64-bit integers, or a sub-select
  ftNotInSubSelect = 9
};

enum class TFilterLink : int { flAnd = 1, flOr = 2 };
enum class TFilterParenthesis : int { fpNone = 0, fpOpen = 1, fpClose = 2 };

class TClientSQLFilters;

// A sub-select "SELECT field FROM schema WHERE filters" used by kinds 8 and 9.
struct TClientSQLSubSelect {
  std::string SchemaName;
  std::string FieldName;
  std::shared_ptr<TClientSQLFilters> Filters;
};

class TClientSQLFilter {
public:
  TClientSQLFilter(std::string AFieldName, TVariant AValue);

  const std::string& GetFieldName() const { return FFieldName; }
  const TVariant& GetValue() const { return FValue; }
  void SetValue(const TVariant& AValue) { FValue = AValue; }
  TFilterType GetFilterType() const { return FFilterType; }
  TClientSQLFilter& SetFilterType(TFilterType AType);
  TClientSQLFilter& SetFilterType(int AType);
  TFilterLink GetFilterLink() const { return FLink; }
  TClientSQLFilter& SetFilterLink(TFilterLink ALink);
  TClientSQLFilter& SetFilterLink(int ALink);
  TFilterParenthesis GetParenthesis() const { return FParenthesis; }
  // On a condition: open before it or close after it. On a group marker: the marker itself.
  TClientSQLFilter& SetParenthesis(TFilterParenthesis AParenthesis);
  TClientSQLFilter& SetParenthesis(int AParenthesis);
  // Like filter that matches the value anywhere, with % and _ taken literally.
  TClientSQLFilter& SetFullSearch(bool AValue);
  bool GetFullSearch() const { return FFullSearch; }
  bool IsGroupMarker() const { return FFieldName.empty(); }

  // The filters of this filter's sub-select (created on first use).
  TClientSQLFilters& SubSelect(const std::string& ASchemaName, const std::string& AFieldName);
  const TClientSQLSubSelect* GetSubSelect() const { return FSubSelect.get(); }

  std::int64_t GetAsInteger() const { return FValue.AsInteger(); }
  std::string GetAsString() const { return FValue.AsString(); }

private:
  std::string FFieldName;
  TVariant FValue;
  TFilterType FFilterType = TFilterType::ftEqual;
  TFilterLink FLink = TFilterLink::flAnd;
  TFilterParenthesis FParenthesis = TFilterParenthesis::fpNone;
  bool FFullSearch = false;
  std::shared_ptr<TClientSQLSubSelect> FSubSelect;
};

// An ordered list of conditions joined by their links.
class TClientSQLFilters {
public:
  TClientSQLFilter& AddFilter(const std::string& AFieldName, const TVariant& AValue);
  TClientSQLFilter& AddFilter(const std::string& AFieldName, const TVariant& AValue, TFilterType AType, TFilterLink ALink = TFilterLink::flAnd);
  // An opening or closing parenthesis of its own, joined by ALink.
  TClientSQLFilter& AddFilterGroup(TFilterParenthesis AParenthesis, TFilterLink ALink = TFilterLink::flAnd);
  int Count() const { return static_cast<int>(FItems.size()); }
  bool IsEmpty() const { return FItems.empty(); }
  TClientSQLFilter& GetItems(int AIndex);
  const TClientSQLFilter& GetItems(int AIndex) const;
  // The first filter on a field, or null.
  TClientSQLFilter* FindFilter(const std::string& AFieldName);
  void Delete(int AIndex);
  void Clear() { FItems.clear(); }
  void Assign(const TClientSQLFilters& ASource);

private:
  std::vector<TClientSQLFilter> FItems;
};

// "%text%" with the escape character before %, _ and itself.
std::string LikeEscape(const std::string& AText);

} // namespace Zavora
