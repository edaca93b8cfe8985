/*
 * Keeps a registry of every live TQXFieldCategories so that categories can be gathered per table.
 * Each instance adds itself in its constructor and removes itself in its destructor. One mutex
 * guards both the registry and every instance's category list, so lookups copy their results out
 * under it.
 */
#include "areas/registrations/FieldCategories.h"

#include "areas/HostArea.h"
#include "core/base/Lists.h"

#include <algorithm>
#include <mutex>

namespace Zavora {

namespace {
std::mutex GLock;
std::vector<TQXFieldCategories*>& Sets() {
  static std::vector<TQXFieldCategories*> List;
  return List;
}
} // namespace

TQXFieldCategories::TQXFieldCategories(std::string AIdentifier, std::string ACaption, std::string ASchemaName)
    : FIdentifier(std::move(AIdentifier)), FCaption(std::move(ACaption)), FSchemaName(std::move(ASchemaName)) {
  if (FIdentifier.empty() || FSchemaName.empty()) throw EHostAreaError("field categories need an identifier and a table");
  std::lock_guard Lock(GLock);
  // The instance is registered only after the checks pass, so a throwing constructor leaves no
  // pointer behind.
  Sets().push_back(this);
}

TQXFieldCategories::~TQXFieldCategories() {
  std::lock_guard Lock(GLock);
  auto& L = Sets();
  L.erase(std::remove(L.begin(), L.end(), this), L.end());
}

TQXFieldCategories& TQXFieldCategories::AddCategory(const std::string& AIdentifier, const std::string& ACaption, bool AAutoFieldGroups) {
  if (AIdentifier.empty()) throw EHostAreaError("a field category of \"" + FCaption + "\" needs an identifier");
  std::lock_guard Lock(GLock);
  // Duplicates are checked within this set only, compared with SameText.
  for (const auto& C : FCategories)
    if (SameText(C.Identifier, AIdentifier)) throw EHostAreaError("the field category " + AIdentifier + " is in \"" + FCaption + "\" already");
  FCategories.push_back({AIdentifier, ACaption, AAutoFieldGroups});
  return *this;
}

std::vector<TFieldCategory> TQXFieldCategories::GetCategories() const {
  std::lock_guard Lock(GLock);
  return FCategories;
}

std::vector<TFieldCategory> TQXFieldCategories::GetSchemaCategories(const std::string& ASchemaName) {
  std::lock_guard Lock(GLock);
  std::vector<TFieldCategory> Result;
  for (auto* S : Sets())
    if (S->FSchemaName == ASchemaName) Result.insert(Result.end(), S->FCategories.begin(), S->FCategories.end());
  return Result;
}

} // namespace Zavora
