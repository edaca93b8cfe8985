#pragma once
#include <string>
#include <vector>

namespace Zavora {

struct TFieldCategory {
  std::string Identifier, Caption;
  bool AutoFieldGroups = false; // the field groups of the category are made from the table's fields
};

// A set of field categories a data module offers for one table (the tabs and
// groups in which lists and detail forms show the table's fields).
class TQXFieldCategories {
public:
  TQXFieldCategories(std::string AIdentifier, std::string ACaption, std::string ASchemaName);
  ~TQXFieldCategories();
  TQXFieldCategories(const TQXFieldCategories&) = delete;
  TQXFieldCategories& operator=(const TQXFieldCategories&) = delete;

  // Throws EHostAreaError for an empty or repeated identifier.
  TQXFieldCategories& AddCategory(const std::string& AIdentifier, const std::string& ACaption, bool AAutoFieldGroups = false);
  const std::string& GetIdentifier() const { return FIdentifier; }
  const std::string& GetCaption() const { return FCaption; }
  const std::string& GetSchemaName() const { return FSchemaName; }
  std::vector<TFieldCategory> GetCategories() const;

  // Every category offered for a table, in registration order.
  static std::vector<TFieldCategory> GetSchemaCategories(const std::string& ASchemaName);

private:
  std::string FIdentifier, FCaption, FSchemaName;
  std::vector<TFieldCategory> FCategories;
};

} // namespace Zavora
