#pragma once
#include "areas/HostArea.h"
#include "core/base/DateTime.h"
#include "core/base/Lists.h"
#include "core/base/Variant.h"
#include "core/data/ClientSQLFilters.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zavora {

class TQXRecordSet;

// A named data set of a report template: the rows of one table.
struct TReportQueryDef {
  std::string Name;
  std::string SchemaName;
  std::vector<std::string> Fields; // printed fields; empty: every field but the host's own
  std::string Order;
};

struct TReportTemplate {
  int Number = 0;
  std::string Caption;
  std::string Identifier;
  bool IsStatistic = false;
  // Without queries the template prints the table its caller names (a delivery's table).
  std::vector<TReportQueryDef> Queries;
  TReportTemplate& AddQuery(const std::string& AName, const std::string& ASchemaName, std::vector<std::string> AFields = {},
                            const std::string& AOrder = "");
};

// A list of ids handed to a report as a variable.
class TReportIntegerList {
public:
  static constexpr const char* IID = "{DBD74DC3-FED8-48C1-8713-44A8096F001E}";
  explicit TReportIntegerList(TSortedIntegerList AList) : FList(std::move(AList)) {}
  const TSortedIntegerList& GetList() const { return FList; }
  std::string GetCommaText() const { return FList.GetCommaText(); }

private:
  TSortedIntegerList FList;
};

class TReportVariable {
public:
  TReportVariable(std::string AName, TVariant AValue) : FName(std::move(AName)), FValue(std::move(AValue)) {}
  TReportVariable(std::string AName, std::shared_ptr<TReportIntegerList> AList) : FName(std::move(AName)), FList(std::move(AList)) {}
  const std::string& GetName() const { return FName; }
  const TVariant& GetValue() const { return FValue; }
  // A date given as a number or as "YYYY-MM-DD[ hh:mm]"; MinDateTime when it is neither.
  TDateTime GetAsDateTime() const;
  // The integer list, or null when the variable holds a plain value.
  std::shared_ptr<TReportIntegerList> GetIntegerList() const { return FList; }

private:
  std::string FName;
  TVariant FValue;
  std::shared_ptr<TReportIntegerList> FList;
};

class TReportVariables {
public:
  void SetValue(const std::string& AName, const TVariant& AValue);
  void SetIntegerList(const std::string& AName, const TSortedIntegerList& AList);
  // Null when absent; names compare without case.
  const TReportVariable* Find(const std::string& AName) const;
  // MinDateTime when absent or not a date.
  TDateTime GetDateTime(const std::string& AName) const;

private:
  std::vector<TReportVariable> FItems;
};

// One query of a running report: its rows are loaded after the custom filters were added.
class TReportQuery {
public:
  TReportQuery(TReportQueryDef ADef);
  ~TReportQuery();
  const std::string& GetName() const { return FDef.Name; }
  const std::string& GetSchemaName() const { return FDef.SchemaName; }
  const TReportQueryDef& GetDefinition() const { return FDef; }
  // The filters of the query's table.
  TClientSQLFilters& GetFilters();
  TQXRecordSet& GetRecordSet() { return *FRecordSet; }

private:
  TReportQueryDef FDef;
  std::unique_ptr<TQXRecordSet> FRecordSet;
};

// What a running report offers its custom filter handlers: its queries and variables.
class TReportEngineData {
public:
  TReportEngineData(int ATemplateNumber, const TReportVariables& AVariables) : FNumber(ATemplateNumber), FVariables(AVariables) {}
  // The query of a template by name; null when the report has none of that name.
  TReportQuery* FindQuery(int ATemplateNumber, const std::string& AReportQuery);
  const TReportVariables& GetVariables() const { return FVariables; }
  std::vector<std::unique_ptr<TReportQuery>>& GetQueries() { return FQueries; }

private:
  int FNumber;
  const TReportVariables& FVariables;
  std::vector<std::unique_ptr<TReportQuery>> FQueries;
};

// The component of a data module that offers report templates (in a template source).
class TReportTemplateSource {
public:
  TReportTemplateSource(std::string AIdentifier, std::string AMissingEngineMessage = "Requested reporting engine '%s' not found!");
  ~TReportTemplateSource();
  TReportTemplateSource(const TReportTemplateSource&) = delete;
  TReportTemplateSource& operator=(const TReportTemplateSource&) = delete;

  const std::string& GetIdentifier() const { return FIdentifier; }
  const std::string& GetMissingEngineMessage() const { return FMissingEngineMessage; }
  // Throws EHostAreaError for an identifier the source has already.
  TReportTemplate& AddTemplate(int ANumber, const std::string& ACaption, const std::string& AIdentifier, bool AIsStatistic = false);
  TReportTemplate* FindTemplate(const std::string& AIdentifier);
  const std::vector<std::unique_ptr<TReportTemplate>>& GetTemplates() const { return FTemplates; }

  // Called for every query of a report of this source before its rows are loaded.
  std::function<void(TReportTemplateSource* ASender, int ANumber, const std::string& AReportQuery, TReportEngineData& AEngineData)> OnCustomFilter;

private:
  std::string FIdentifier, FMissingEngineMessage;
  std::vector<std::unique_ptr<TReportTemplate>> FTemplates;
};

// A link of an item filter to the item's main row: "a:id" is the field id of the main query (alias a).
struct TReportItemSubFilter {
  std::string FieldName;
  std::string LinkValue;
  bool IsConstant = false; // the link value is a value of its own, not "alias:field"
  bool Negate = false;
  TFilterLink Link = TFilterLink::flAnd;
  TReportItemSubFilter& SetFieldName(const std::string& AValue) { FieldName = AValue; return *this; }
  TReportItemSubFilter& SetLinkValue(const std::string& AValue) { LinkValue = AValue; return *this; }
  TReportItemSubFilter& SetIsConstant(bool AValue) { IsConstant = AValue; return *this; }
  TReportItemSubFilter& SetNegate(bool AValue) { Negate = AValue; return *this; }
  // 1 and, 2 or (the host's filter links).
  TReportItemSubFilter& SetLink(int AValue);
};

// A data set that a module adds to a host report item: rows of its table linked to the item's main row.
class TReportItemFilter {
public:
  TReportItemFilter& SetSchemaName(const std::string& AValue) { FSchemaName = AValue; return *this; }
  TReportItemFilter& SetName(const std::string& AValue) { FName = AValue; return *this; }
  TReportItemFilter& SetCaption(const std::string& AValue) { FCaption = AValue; return *this; }
  // Hidden data sets are loaded for the layout but not printed.
  TReportItemFilter& SetHidden(bool AValue) { FHidden = AValue; return *this; }
  TReportItemSubFilter& AddSubFilter();
  const std::string& GetSchemaName() const { return FSchemaName; }
  const std::string& GetName() const { return FName; }
  const std::string& GetCaption() const { return FCaption; }
  bool GetHidden() const { return FHidden; }
  const std::vector<std::unique_ptr<TReportItemSubFilter>>& GetSubFilters() const { return FSubFilters; }

private:
  std::string FSchemaName, FName, FCaption;
  bool FHidden = false;
  std::vector<std::unique_ptr<TReportItemSubFilter>> FSubFilters;
};

// A report of the host about one row of a table (an address sheet), which modules extend.
class TReportItem {
public:
  TReportItem(int AID, std::string ACaption, std::string AMainSchema, std::string AMainAlias)
      : FID(AID), FCaption(std::move(ACaption)), FMainSchema(std::move(AMainSchema)), FMainAlias(std::move(AMainAlias)) {}
  int GetID() const { return FID; }
  const std::string& GetCaption() const { return FCaption; }
  const std::string& GetMainSchema() const { return FMainSchema; }
  const std::string& GetMainAlias() const { return FMainAlias; }
  TReportItemFilter& AddFilter();
  std::vector<const TReportItemFilter*> GetFilters() const;
  // Drops the filters added by modules (when they unload).
  void ClearFilters();

private:
  int FID;
  std::string FCaption, FMainSchema, FMainAlias;
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TReportItemFilter>> FFilters;
};

// The reporting area: report template sources of the modules, the host's report
// items, and printing to PDF.
class TReportingPlugin : public TCustomHostArea {
public:
  static constexpr int AddressSheetItem = 9901;
  static constexpr int EmployeeSheetItem = 9903;

  static TReportingPlugin* GetPlugin();

  // Null for an item the host does not have.
  TReportItem* ReportItemByID(int AID);
  TReportTemplateSource* FindTemplateSource(const std::string& AIdentifier);

  // Prints a template: each of its queries (or one on ADefaultSchema) gets the source's
  // custom filter, is loaded and printed as a table. Answers the PDF document.
  std::string PrintTemplate(const std::string& ASourceIdentifier, const std::string& ATemplateIdentifier, const TReportVariables& AVariables,
                            const std::string& ADefaultSchema = "");
  // Prints a report item for its main row AMainID with the data sets modules added.
  std::string PrintReportItem(int AItemID, DBID AMainID);
  // Prints the loaded rows of a record set.
  std::string PrintRecordSet(TQXRecordSet& ARecordSet, const std::string& ATitle, const std::vector<std::string>& AFields = {});

private:
  friend class TReportTemplateSource;
  TReportingPlugin();
  void AddSource(TReportTemplateSource* ASource);
  void RemoveSource(TReportTemplateSource* ASource);

  std::mutex FLock;
  std::vector<TReportTemplateSource*> FSources;
  std::map<int, std::unique_ptr<TReportItem>> FItems;
};

} // namespace Zavora
