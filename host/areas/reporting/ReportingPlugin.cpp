/*
 * Keeps the report template sources of modules and the host's report items in one process-wide
 * reporting area, and prints reports as PDF tables. A template source registers itself with the
 * area when constructed and unregisters when destroyed; it holds numbered templates, each with
 * named query definitions. PrintTemplate turns each definition into a TReportQuery, lets the
 * source's OnCustomFilter handler add filters through TReportEngineData, then opens every record
 * set and renders one table per query. PrintReportItem loads one main row and adds a table for
 * each visible item filter, whose sub-filters take their values from that row. Source and item
 * lookups hold the area's mutex, and each item guards its filter list with its own.
 */
#include "areas/reporting/ReportingPlugin.h"

#include "areas/addresses/AddressesPlugin.h"
#include "areas/reporting/ReportPDF.h"
#include "core/data/QXRecordSet.h"

#include <algorithm>
#include <cmath>

namespace Zavora {

// ---- templates and variables ----

TReportTemplate& TReportTemplate::AddQuery(const std::string& AName, const std::string& ASchemaName, std::vector<std::string> AFields,
                                           const std::string& AOrder) {
  // Only the name and table are required; a name already used by another query is not rejected.
  // Returning the template lets calls be chained.
  if (AName.empty() || ASchemaName.empty()) throw EHostAreaError("a report query needs a name and a table");
  Queries.push_back({AName, ASchemaName, std::move(AFields), AOrder});
  return *this;
}

TDateTime TReportVariable::GetAsDateTime() const {
  // A list variable gives MinDateTime, whatever else it holds.
  if (FList) return MinDateTime;
  if (FValue.GetType() == TVarType::vtFloat || FValue.GetType() == TVarType::vtInteger) {
    double D = FValue.AsFloat();
    // A number is taken as the date value itself; NaN or an infinite value gives MinDateTime
    // instead of an unusable date.
    return std::isfinite(D) ? D : MinDateTime;
  }
  if (FValue.GetType() == TVarType::vtString) {
    TDateTime D = MinDateTime;
    // D is only used when parsing succeeds, and a failed parse gives MinDateTime. Any other
    // variant type falls through to MinDateTime below.
    return TryParseDateTime(FValue.AsString(), D) ? D : MinDateTime;
  }
  return MinDateTime;
}

// Names match without case. The first match is replaced by a new variable under AName as given, so
// setting "From" after "from" keeps one entry, now named "From", and that entry holds no integer
// list even if the old one did. Unknown names are appended.
void TReportVariables::SetValue(const std::string& AName, const TVariant& AValue) {
  for (auto& V : FItems)
    if (SameText(V.GetName(), AName)) {
      V = TReportVariable(AName, AValue);
      return;
    }
  FItems.emplace_back(AName, AValue);
}

void TReportVariables::SetIntegerList(const std::string& AName, const TSortedIntegerList& AList) {
  // The list is copied once into a shared object, so copies of the variable share it instead of
  // copying the ids.
  auto List = std::make_shared<TReportIntegerList>(AList);
  for (auto& V : FItems)
    if (SameText(V.GetName(), AName)) {
      V = TReportVariable(AName, List);
      return;
    }
  FItems.emplace_back(AName, List);
}

// Linear search. SetValue and SetIntegerList replace an existing match without case, so at most
// one entry can match.
const TReportVariable* TReportVariables::Find(const std::string& AName) const {
  for (const auto& V : FItems)
    if (SameText(V.GetName(), AName)) return &V;
  return nullptr;
}

TDateTime TReportVariables::GetDateTime(const std::string& AName) const {
  const auto* V = Find(AName);
  return V ? V->GetAsDateTime() : MinDateTime;
}

// ---- queries ----

TReportQuery::TReportQuery(TReportQueryDef ADef) : FDef(std::move(ADef)), FRecordSet(std::make_unique<TQXRecordSet>(FDef.SchemaName)) {
  // FRecordSet is built from FDef.SchemaName in the initialiser list, which works only because
  // FDef is declared before FRecordSet. Fields and order are set only when the definition gives
  // them; otherwise the record set keeps its own defaults.
  if (!FDef.Fields.empty()) FRecordSet->SetFieldNames(FDef.Fields);
  if (!FDef.Order.empty()) FRecordSet->SetOrder(FDef.Order);
}

// Defined here, where TQXRecordSet is complete, because the header only declares it and unique_ptr
// needs the full type to delete it.
TReportQuery::~TReportQuery() = default;

TClientSQLFilters& TReportQuery::GetFilters() { return FRecordSet->GetFilters(); }

TReportQuery* TReportEngineData::FindQuery(int ATemplateNumber, const std::string& AReportQuery) {
  // A handler asking with another template's number gets null, even if a query of that name
  // exists.
  if (ATemplateNumber != FNumber) return nullptr;
  for (auto& Q : FQueries)
    if (SameText(Q->GetName(), AReportQuery)) return Q.get();
  return nullptr;
}

// ---- template sources ----

TReportTemplateSource::TReportTemplateSource(std::string AIdentifier, std::string AMissingEngineMessage)
    : FIdentifier(std::move(AIdentifier)), FMissingEngineMessage(std::move(AMissingEngineMessage)) {
  // Checked before registering, so a source without an identifier never reaches the area.
  // AddSource throws for an identifier that is already registered (compared without case); the
  // constructor then fails, no destructor runs, and nothing is removed.
  if (FIdentifier.empty()) throw EHostAreaError("a report template source needs an identifier");
  TReportingPlugin::GetPlugin()->AddSource(this);
}

// Unregisters by pointer; otherwise the area's list would keep pointing at a destroyed source.
TReportTemplateSource::~TReportTemplateSource() { TReportingPlugin::GetPlugin()->RemoveSource(this); }

TReportTemplate& TReportTemplateSource::AddTemplate(int ANumber, const std::string& ACaption, const std::string& AIdentifier, bool AIsStatistic) {
  // Template identifiers compare with case here, unlike source identifiers, and template numbers
  // are not checked for duplicates.
  if (FindTemplate(AIdentifier)) throw EHostAreaError("the report template \"" + AIdentifier + "\" of " + FIdentifier + " exists already");
  auto T = std::make_unique<TReportTemplate>();
  T->Number = ANumber;
  T->Caption = ACaption;
  T->Identifier = AIdentifier;
  T->IsStatistic = AIsStatistic;
  // Held by unique_ptr, so the returned reference stays valid when later templates grow the
  // vector.
  FTemplates.push_back(std::move(T));
  return *FTemplates.back();
}

TReportTemplate* TReportTemplateSource::FindTemplate(const std::string& AIdentifier) {
  for (auto& T : FTemplates)
    if (T->Identifier == AIdentifier) return T.get();
  return nullptr;
}

// ---- report items ----

TReportItemSubFilter& TReportItemSubFilter::SetLink(int AValue) {
  // Only the two known links pass this check before the cast, so Link never gets another value
  // from this setter.
  if (AValue != 1 && AValue != 2) throw EHostAreaError("unknown filter link " + std::to_string(AValue));
  Link = static_cast<TFilterLink>(AValue);
  return *this;
}

TReportItemSubFilter& TReportItemFilter::AddSubFilter() {
  FSubFilters.push_back(std::make_unique<TReportItemSubFilter>());
  return *FSubFilters.back();
}

TReportItemFilter& TReportItem::AddFilter() {
  // The lock covers only the append; the caller configures the returned filter after the lock is
  // released.
  std::lock_guard Lock(FLock);
  FFilters.push_back(std::make_unique<TReportItemFilter>());
  return *FFilters.back();
}

std::vector<const TReportItemFilter*> TReportItem::GetFilters() const {
  std::lock_guard Lock(FLock);
  std::vector<const TReportItemFilter*> R;
  // A snapshot of raw pointers, which stay valid until ClearFilters destroys the filters.
  for (const auto& F : FFilters) R.push_back(F.get());
  return R;
}

void TReportItem::ClearFilters() {
  std::lock_guard Lock(FLock);
  FFilters.clear();
}

// ---- the area ----

TReportingPlugin::TReportingPlugin() : TCustomHostArea("reporting", "Berichte", {}) {
  // Both host items read the addresses table under alias "a", and a non-constant sub-filter link
  // must name that alias.
  FItems[AddressSheetItem] = std::make_unique<TReportItem>(AddressSheetItem, "Adressblatt", AddressesSchema, "a");
  FItems[EmployeeSheetItem] = std::make_unique<TReportItem>(EmployeeSheetItem, "Mitarbeiterblatt", AddressesSchema, "a");
}

TReportingPlugin* TReportingPlugin::GetPlugin() {
  // Created on first use; C++ makes the initialisation of a function-local static thread-safe.
  static TReportingPlugin Plugin;
  return &Plugin;
}

void TReportingPlugin::AddSource(TReportTemplateSource* ASource) {
  std::lock_guard Lock(FLock);
  // Identifiers compare without case, so "Sales" and "sales" cannot both be registered.
  for (auto* S : FSources)
    if (SameText(S->GetIdentifier(), ASource->GetIdentifier()))
      throw EHostAreaError("the report template source " + ASource->GetIdentifier() + " is registered already");
  FSources.push_back(ASource);
}

void TReportingPlugin::RemoveSource(TReportTemplateSource* ASource) {
  std::lock_guard Lock(FLock);
  // Erase-remove: removing a source that is not registered changes nothing.
  FSources.erase(std::remove(FSources.begin(), FSources.end(), ASource), FSources.end());
}

TReportItem* TReportingPlugin::ReportItemByID(int AID) {
  std::lock_guard Lock(FLock);
  auto It = FItems.find(AID);
  return It == FItems.end() ? nullptr : It->second.get();
}

TReportTemplateSource* TReportingPlugin::FindTemplateSource(const std::string& AIdentifier) {
  std::lock_guard Lock(FLock);
  for (auto* S : FSources)
    if (SameText(S->GetIdentifier(), AIdentifier)) return S;
  return nullptr;
}

std::string TReportingPlugin::PrintTemplate(const std::string& ASourceIdentifier, const std::string& ATemplateIdentifier,
                                             const TReportVariables& AVariables, const std::string& ADefaultSchema) {
  CheckAvailable();
  auto* Source = FindTemplateSource(ASourceIdentifier);
  if (!Source) throw EHostAreaError("there is no report template source " + ASourceIdentifier);
  auto* Template = Source->FindTemplate(ATemplateIdentifier);
  if (!Template) throw EHostAreaError("the report template source " + ASourceIdentifier + " has no template \"" + ATemplateIdentifier + "\"");
  // A copy, so the default query added below never changes the template itself.
  std::vector<TReportQueryDef> Defs = Template->Queries;
  if (Defs.empty()) {
    if (ADefaultSchema.empty()) throw EHostAreaError("the report \"" + Template->Caption + "\" has no query and no table was named to print");
    // For example, a template without queries printed with ADefaultSchema "x" gets one query
    // "Main" on x, with the default fields and no order.
    Defs.push_back({"Main", ADefaultSchema, {}, ""});
  }
  // Data keeps a reference to AVariables, which lives for this whole call.
  TReportEngineData Data(Template->Number, AVariables);
  for (const auto& D : Defs) Data.GetQueries().push_back(std::make_unique<TReportQuery>(D));
  // All queries exist before the first handler call, so a handler can filter any of them through
  // FindQuery. The handler is called once per query name, before anything is opened.
  if (Source->OnCustomFilter)
    for (const auto& D : Defs) Source->OnCustomFilter(Source, Template->Number, D.Name, Data);
  std::vector<TPDFTable> Tables;
  for (auto& Q : Data.GetQueries()) {
    // Queries are loaded and printed in definition order, each with its definition's fields.
    Q->GetRecordSet().Open();
    Tables.push_back(TableOfRecordSet(Q->GetRecordSet(), Q->GetName(), Q->GetDefinition().Fields));
  }
  return RenderTablesToPDF(Template->Caption, Tables);
}

std::string TReportingPlugin::PrintReportItem(int AItemID, DBID AMainID) {
  CheckAvailable();
  auto* Item = ReportItemByID(AItemID);
  if (!Item) throw EHostAreaError("there is no report item " + std::to_string(AItemID));
  TQXRecordSet Main(Item->GetMainSchema());
  // The main row is looked up by id; no row is an error rather than an empty report.
  Main.GetFilters().AddFilter("id", AMainID);
  Main.Open();
  if (Main.GetRecordCount() == 0)
    throw EHostAreaError("the report \"" + Item->GetCaption() + "\" has no row " + std::to_string(AMainID) + " of \"" + Item->GetMainSchema() + "\"");
  std::vector<TPDFTable> Tables{TableOfRecordSet(Main, Item->GetCaption())};
  for (const auto* F : Item->GetFilters()) {
    // Hidden data sets are skipped.
    if (F->GetHidden()) continue;
    TQXRecordSet RS(F->GetSchemaName());
    auto& Filters = RS.GetFilters();
    if (!F->GetSubFilters().empty()) {
      // The sub-filters go into one parenthesised group, so their and/or links combine only with
      // each other.
      Filters.AddFilterGroup(TFilterParenthesis::fpOpen);
      for (const auto& S : F->GetSubFilters()) {
        TVariant Value = S->LinkValue;
        if (!S->IsConstant) {
          // "a:id" splits into alias "a" and field "id". Without a colon the alias is empty, which
          // never matches a main alias such as "a", so such a link throws.
          auto Colon = S->LinkValue.find(':');
          std::string Alias = Colon == std::string::npos ? std::string() : S->LinkValue.substr(0, Colon);
          std::string Field = Colon == std::string::npos ? S->LinkValue : S->LinkValue.substr(Colon + 1);
          if (!SameText(Alias, Item->GetMainAlias()) || Main.GetFieldIndex(Field) < 0)
            throw EHostAreaError("the data set \"" + F->GetName() + "\" of the report \"" + Item->GetCaption() + "\" links to \"" + S->LinkValue +
                                 "\", which the report does not have");
          // The linked value comes from the first main row.
          Value = Main.GetValue(0, Main.GetFieldIndex(Field));
        }
        // Negate turns the equality into not-equal, and the sub-filter's own link is passed along.
        Filters.AddFilter(S->FieldName, Value, S->Negate ? TFilterType::ftNotEqual : TFilterType::ftEqual, S->Link);
      }
      Filters.AddFilterGroup(TFilterParenthesis::fpClose);
    }
    RS.Open();
    // The caption titles the table, or the name when the caption is empty.
    Tables.push_back(TableOfRecordSet(RS, F->GetCaption().empty() ? F->GetName() : F->GetCaption()));
  }
  return RenderTablesToPDF(Item->GetCaption(), Tables);
}

std::string TReportingPlugin::PrintRecordSet(TQXRecordSet& ARecordSet, const std::string& ATitle, const std::vector<std::string>& AFields) {
  // The record set is not opened here: whatever rows it has loaded are printed.
  return RenderTablesToPDF(ATitle, {TableOfRecordSet(ARecordSet, ATitle, AFields)});
}

} // namespace Zavora
