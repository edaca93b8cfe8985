#pragma once
#include "core/rest/RestApi.h"

#include <map>
#include <shared_mutex>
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

  // Which rows of a schema the routes show: an SQL condition of the service's own with '?'
  // for the text values, in order (never caller input).
  struct TRowCondition {
    std::string SQL;
    std::vector<std::string> Values;
  };

  // A schema the routes read. AFields: the fields answered (empty: all of the schema);
  // AFilterFields: the fields a list may filter on by equality; ARows: the rows shown
  // (empty: all), in lists, single reads and as detail rows alike.
  void AddSchema(const std::string& ASchema, std::vector<std::string> AFilterFields, std::vector<std::string> AFields = {}, TRowCondition ARows = {});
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
    std::string JsonKey; // "name":
  };
  struct TSchemaEntry {
    std::vector<std::string> Fields, FilterFields;
    std::vector<TDetail> Details;
    TRowCondition Rows;
  };
  // How the rows of a schema are read and written, made once per schema.
  struct TReadPlan {
    std::vector<std::string> Fields; // the answered fields
    std::vector<std::string> Keys;   // "field": per field
    std::string Select;              // SELECT fields FROM schema
    size_t IndexOf(const std::string& AField) const;
  };
  const TSchemaEntry& Entry(const std::string& ASchema) const;
  // AAlsoField: a field read even when the answered fields leave it out.
  const TReadPlan& Plan(const std::string& ASchema, const std::string& AAlsoField = {}) const;
  std::vector<const TDetail*> RequestedDetails(const TSchemaEntry& AEntry, const TRestRequest& ARequest) const;
  void AddDetails(const std::vector<const TDetail*>& ADetails, const TReadPlan& AMaster, std::vector<TRowText>& ARows) const;

  std::map<std::string, TSchemaEntry> FSchemas;
  mutable std::shared_mutex FPlanLock;
  mutable std::map<std::string, TReadPlan> FPlans;
};

} // namespace Zavora
