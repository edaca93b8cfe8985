/*
 * Builds the ordered condition list a statement is filtered by. Each TClientSQLFilter holds a
 * field name, a value, its kind, its link to the condition before it and a parenthesis, and
 * TClientSQLFilters keeps them in a vector in the order they are joined. A filter with an empty
 * field name is a group marker that carries only a parenthesis and a link. The setters return the
 * filter itself so calls can be chained. Each int overload checks a host code before it casts.
 */
#include "core/data/ClientSQLFilters.h"

#include "core/base/Exceptions.h"
#include "core/base/Lists.h"

namespace Zavora {

TClientSQLFilter::TClientSQLFilter(std::string AFieldName, TVariant AValue) : FFieldName(std::move(AFieldName)), FValue(std::move(AValue)) {}

TClientSQLFilter& TClientSQLFilter::SetFilterType(TFilterType AType) {
  FFilterType = AType;
  return *this;
}

TClientSQLFilter& TClientSQLFilter::SetFilterType(int AType) {
  // Accepts the ten host codes 0 to 9 of TFilterType.
  if (AType < 0 || AType > 9) throw EDatabaseError("unknown filter kind " + std::to_string(AType));
  return SetFilterType(static_cast<TFilterType>(AType));
}

TClientSQLFilter& TClientSQLFilter::SetFilterLink(TFilterLink ALink) {
  FLink = ALink;
  return *this;
}

TClientSQLFilter& TClientSQLFilter::SetFilterLink(int ALink) {
  if (ALink != 1 && ALink != 2) throw EDatabaseError("unknown filter link " + std::to_string(ALink));
  return SetFilterLink(static_cast<TFilterLink>(ALink));
}

TClientSQLFilter& TClientSQLFilter::SetParenthesis(TFilterParenthesis AParenthesis) {
  FParenthesis = AParenthesis;
  return *this;
}

TClientSQLFilter& TClientSQLFilter::SetParenthesis(int AParenthesis) {
  if (AParenthesis < 0 || AParenthesis > 2) throw EDatabaseError("unknown parenthesis " + std::to_string(AParenthesis));
  return SetParenthesis(static_cast<TFilterParenthesis>(AParenthesis));
}

TClientSQLFilter& TClientSQLFilter::SetFullSearch(bool AValue) {
  FFullSearch = AValue;
  // Switching on forces the like kind. Switching off leaves the kind as it is, so the filter stays
  // ftLike until its kind is set again.
  if (AValue) FFilterType = TFilterType::ftLike;
  return *this;
}

TClientSQLFilters& TClientSQLFilter::SubSelect(const std::string& ASchemaName, const std::string& AFieldName) {
  // Created on the first call and reused afterwards: later calls rename the table and field but
  // keep the filters already added to it.
  if (!FSubSelect) FSubSelect = std::make_shared<TClientSQLSubSelect>();
  FSubSelect->SchemaName = ASchemaName;
  FSubSelect->FieldName = AFieldName;
  if (!FSubSelect->Filters) FSubSelect->Filters = std::make_shared<TClientSQLFilters>();
  // A not-in sub-select stays not-in. Any other kind becomes ftOneOf, so calling SubSelect on an
  // equal filter turns it into an in test.
  if (FFilterType != TFilterType::ftNotInSubSelect) FFilterType = TFilterType::ftOneOf;
  return *FSubSelect->Filters;
}

TClientSQLFilter& TClientSQLFilters::AddFilter(const std::string& AFieldName, const TVariant& AValue) {
  // An empty name is what marks a group, so a condition must have a name.
  if (AFieldName.empty()) throw EDatabaseError("a filter needs a field name");
  FItems.emplace_back(AFieldName, AValue);
  // The reference points into the vector and holds only until the next add or delete.
  return FItems.back();
}

TClientSQLFilter& TClientSQLFilters::AddFilter(const std::string& AFieldName, const TVariant& AValue, TFilterType AType, TFilterLink ALink) {
  auto& F = AddFilter(AFieldName, AValue);
  F.SetFilterType(AType).SetFilterLink(ALink);
  return F;
}

TClientSQLFilter& TClientSQLFilters::AddFilterGroup(TFilterParenthesis AParenthesis, TFilterLink ALink) {
  FItems.emplace_back(std::string(), TVariant());
  // Empty name and null value make this a group marker, and its kind is ftNone.
  FItems.back().SetParenthesis(AParenthesis).SetFilterLink(ALink).SetFilterType(TFilterType::ftNone);
  return FItems.back();
}

TClientSQLFilter& TClientSQLFilters::GetItems(int AIndex) {
  if (AIndex < 0 || AIndex >= Count()) throw EDatabaseError("filter index " + std::to_string(AIndex) + " out of range");
  return FItems[static_cast<size_t>(AIndex)];
}

// Delegates to the non-const overload, which changes nothing, to share its range check.
const TClientSQLFilter& TClientSQLFilters::GetItems(int AIndex) const { return const_cast<TClientSQLFilters*>(this)->GetItems(AIndex); }

TClientSQLFilter* TClientSQLFilters::FindFilter(const std::string& AFieldName) {
  for (auto& F : FItems)
    if (SameText(F.GetFieldName(), AFieldName)) return &F;
  return nullptr;
}

void TClientSQLFilters::Delete(int AIndex) {
  // Called for its range check, so a bad index throws before erase.
  GetItems(AIndex);
  FItems.erase(FItems.begin() + AIndex);
}

// Copies every filter; a copied filter shares its sub-select object with the source.
void TClientSQLFilters::Assign(const TClientSQLFilters& ASource) { FItems = ASource.FItems; }

// Puts a backslash before each backslash, % and _, so 5%_a becomes 5\%\_a.
std::string LikeEscape(const std::string& AText) {
  std::string Out;
  for (char C : AText) {
    if (C == '\\' || C == '%' || C == '_') Out += '\\';
    Out += C;
  }
  return Out;
}

} // namespace Zavora
