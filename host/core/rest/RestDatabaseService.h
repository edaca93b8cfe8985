#pragma once
#include "core/rest/RestApi.h"

#include <map>
#include <string>
#include <vector>

namespace Zavora {

struct TRowText;

// The read-only database routes of an API:
//   GET db/{schema}/{id or globalrecuid}?details=a,b
//   GET db/{schema}?field=value&...&limit=N&offset=N&details=a,b
// Only the schemas and fields declared here are read; a record comes with the dependent
// rows of its table details, loaded with one query per detail for a whole page.
// There is no write route.
class TRestDatabaseService {
public:
  static constexpr int DefaultPageSize = 100;
  static constexpr int MaxPageSize = 1000;

  // A schema the routes read. AFields: the fields answered (empty: all of the schema);
  // AFilterFields: the fields a list may filter on by equality.
  void AddSchema(const std::string& ASchema, std::vector<std::string> AFilterFields, std::vector<std::string> AFields = {});
  // A table detail of a master schema: the rows of ASource ("@table:" and a schema) whose
  // ALinkField equals the master's AMasterField (its id when empty), ordered by ASecondField.
  void InitDetail(const std::string& AMasterSchema, const std::string& AName, const std::string& ASource, const std::string& ALinkField,
                  const std::string& ASecondField, const std::string& AMasterField);
  // The detail names of a schema, in declaration order.
  std::vector<std::string> GetDetailNames(const std::string& ASchema) const;

  // Answers a request whose path starts with "db/"; throws ERestError for what it refuses.
  void Handle(const TRestRequest& ARequest, TRestResponse& AResponse) const;

private:
  struct TDetail {
    std::string Name, Schema, LinkField, SecondField, MasterField;
  };
  struct TSchemaEntry {
    std::vector<std::string> Fields, FilterFields;
    std::vector<TDetail> Details;
  };
  const TSchemaEntry& Entry(const std::string& ASchema) const;
  std::vector<std::string> FieldsOf(const std::string& ASchema) const;
  std::vector<const TDetail*> RequestedDetails(const TSchemaEntry& AEntry, const TRestRequest& ARequest) const;
  void AddDetails(const std::vector<const TDetail*>& ADetails, const std::vector<std::string>& AMasterFields, std::vector<TRowText>& ARows) const;

  std::map<std::string, TSchemaEntry> FSchemas;
};

} // namespace Zavora
