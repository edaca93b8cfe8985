#include "areas/registrations/XMLImport.h"

#include "core/base/DateTime.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>

namespace Zavora {

void DeclareXMLImportSchemas(TDBFieldSchema& ARegistry) {
  auto& L = ARegistry.AddSchema(XMLImportLinksSchema);
  if (L.HasField("recordid")) return;
  L.SetCaption("Importierte Datensätze");
  L.AddField("schemaname", TFieldType::ftString).Caption("Tabelle");
  L.AddField("source", TFieldType::ftString).Caption("Quelle");
  L.AddField("ident", TFieldType::ftString).Caption("Schlüssel");
  L.AddField("recordid", TFieldType::ftInteger).Caption("Datensatz");
  L.AddIndex({"schemaname", "source", "ident"}, true);
}

EXMLImportError::EXMLImportError(const std::string& ASource, int ALine, const std::string& AReason)
    : EHostAreaError(ASource + ":" + std::to_string(ALine) + ": " + AReason), FLine(ALine), FReason(AReason) {}

namespace {
std::mutex GLock;
std::vector<TQXXMLImportContainer*>& Containers() {
  static std::vector<TQXXMLImportContainer*> List;
  return List;
}

constexpr const char* RootElement = "zavora-import";

std::string Trim(const std::string& AText) {
  auto B = AText.find_first_not_of(" \t\r\n");
  if (B == std::string::npos) return {};
  auto E = AText.find_last_not_of(" \t\r\n");
  return AText.substr(B, E - B + 1);
}

bool HasElementChild(const TXMLImportData& ANode) {
  for (auto C : ANode.children())
    if (C.type() == pugi::node_element) return true;
  return false;
}

// A value of the file converted for its field; false when the text does not fit the type.
bool ConvertValue(const TDBSchemaField& AField, const std::string& AText, TVariant& AValue) {
  switch (AField.GetFieldType()) {
    case TFieldType::ftInteger:
    case TFieldType::ftReference: {
      std::int64_t V = 0;
      if (!AText.empty() && !TryStrToInt64(AText, V)) return false;
      AValue = V;
      return true;
    }
    case TFieldType::ftBoolean: {
      auto T = LowerCase(AText);
      if (T.empty() || T == "0" || T == "false" || T == "no") AValue = false;
      else if (T == "1" || T == "true" || T == "yes") AValue = true;
      else return false;
      return true;
    }
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: {
      double V = 0;
      if (!AText.empty() && !TryStrToFloat(AText, V)) return false;
      AValue = V;
      return true;
    }
    case TFieldType::ftDateTime: {
      TDateTime V = MinDateTime;
      if (!AText.empty() && !TryParseDateTime(AText, V)) return false;
      AValue = V;
      return true;
    }
    case TFieldType::ftString:
    case TFieldType::ftMemo: AValue = AText; return true;
    case TFieldType::ftBlob: return false;
  }
  return false;
}

const char* TypeExample(TFieldType AType) {
  switch (AType) {
    case TFieldType::ftInteger: case TFieldType::ftReference: return "a whole number";
    case TFieldType::ftBoolean: return "true or false";
    case TFieldType::ftFloat: case TFieldType::ftCurrency: return "a number like 12.5";
    case TFieldType::ftDateTime: return "a date like 2026-03-02 or 2026-03-02 08:30";
    case TFieldType::ftBlob: return "no binary value (binary fields cannot be imported)";
    default: return "a text";
  }
}

std::string TargetOf(const std::string& ATranslationSchema) {
  const std::string Suffix = "_qxxml";
  if (ATranslationSchema.size() > Suffix.size() && ATranslationSchema.compare(ATranslationSchema.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
    return ATranslationSchema.substr(0, ATranslationSchema.size() - Suffix.size());
  return ATranslationSchema;
}

// The record imported before under (table, source, key): its link row and record id.
bool FindLink(const std::string& ATable, const std::string& ASource, const std::string& AIdent, DBID& ARecordID) {
  TQXRecordSet RS(XMLImportLinksSchema);
  RS.SetFieldNames({"recordid"});
  RS.GetFilters().AddFilter("schemaname", ATable);
  RS.GetFilters().AddFilter("source", ASource);
  RS.GetFilters().AddFilter("ident", AIdent);
  RS.Open();
  if (RS.GetRecordCount() == 0) return false;
  ARecordID = RS.ValueByName(0, "recordid").GetRealValue();
  return true;
}

void StoreLink(const std::string& ATable, const std::string& ASource, const std::string& AIdent, DBID ARecordID) {
  TQXRecordSet RS(XMLImportLinksSchema);
  RS.SetFieldNames({"schemaname", "source", "ident", "recordid"});
  RS.GetFilters().AddFilter("schemaname", ATable);
  RS.GetFilters().AddFilter("source", ASource);
  RS.GetFilters().AddFilter("ident", AIdent);
  RS.Open();
  int Row = RS.GetRecordCount() > 0 ? 0 : RS.AddRecord();
  RS.ValueByName(Row, "schemaname").SetAsString(ATable);
  RS.ValueByName(Row, "source").SetAsString(ASource);
  RS.ValueByName(Row, "ident").SetAsString(AIdent);
  RS.ValueByName(Row, "recordid").SetRealValue(ARecordID);
  RS.Save();
}
} // namespace

// ---- processor ----

void TCustomXMLImportProcessor::BeginPart(TXMLImportPartHandler& APartHandler, TXMLImportRun&, const TXMLImportData&,
                                          const std::string& ACaption, bool) {
  APartHandler.FCaption = ACaption.empty() ? APartHandler.GetItem().Caption : ACaption;
  APartHandler.FStarted = true;
}

DBID TCustomXMLImportProcessor::ImportData(TXMLImportPartHandler& APartHandler, const std::string& AName, const TXMLImportData& AData,
                                           const std::string& ATranslationSchema, const std::string& ASourceTag, const std::string& AIdentTag,
                                           const std::string& ACaption, const std::string& ADescrField, bool AUpdateOnly,
                                           const TNamedVariantList* ADefaults, bool AUpdateExisting, DBID AParentID,
                                           const TXMLImportOptions& AOptions) {
  auto& Run = APartHandler.GetRun();
  if (!APartHandler.GetStarted()) Run.Fail(AData, "the part \"" + APartHandler.GetIdentifier() + "\" stores data before it began");
  const std::string Table = TargetOf(ATranslationSchema);
  const auto* Schema = TDBFieldSchema::Global().GetSchemaByName(Table);
  if (!Schema) Run.Fail(AData, "the import item \"" + APartHandler.GetIdentifier() + "\" names the table \"" + Table + "\", which does not exist");
  const auto& Map = Run.Translation(ATranslationSchema);

  TNamedVariantList Values;
  std::string Source, Ident;
  for (auto C : AData.children()) {
    if (C.type() == pugi::node_pcdata && !Trim(C.value()).empty()) Run.Fail(AData, "\"" + AName + "\" holds text where field elements are expected");
    if (C.type() != pugi::node_element) continue;
    std::string Name = C.name();
    std::string Text = C.text().get();
    if (!AOptions.KeepWhitespace) Text = Trim(Text);
    if (!ASourceTag.empty() && Name == ASourceTag) {
      Source = Text;
      continue;
    }
    if (!AIdentTag.empty() && Name == AIdentTag) {
      Ident = Text;
      continue;
    }
    if (HasElementChild(C)) Run.Fail(C, "\"" + Name + "\" holds elements where a value is expected");
    auto It = Map.find(LowerCase(Name));
    std::string FieldName = It != Map.end() ? It->second : Name;
    int FI = Schema->FindField(FieldName);
    if (FI < 0) Run.Fail(C, "\"" + AName + "\" has no field \"" + Name + "\"");
    const auto& Field = Schema->GetField(FI);
    if (Field.GetName() == "id" || Field.GetName() == "creadate" || Field.GetName() == "lastchangedtsp")
      Run.Fail(C, "the field \"" + Name + "\" is kept by the host and cannot be imported");
    if (Values.Contains(Field.GetName())) Run.Fail(C, "the field \"" + Name + "\" is given twice");
    TVariant Value;
    if (!ConvertValue(Field, Text, Value)) Run.Fail(C, "\"" + Text + "\" is not a value of the field \"" + Name + "\": expected " + TypeExample(Field.GetFieldType()));
    Values.Add(Field.GetName(), Value);
  }

  DBID Existing = 0;
  bool Keyed = !Ident.empty();
  if (Keyed && FindLink(Table, Source, Ident, Existing)) {
    TQXRecordSet Probe(Table);
    Probe.SetFieldNames({"id"});
    Probe.GetFilters().AddFilter("id", Existing);
    Probe.Open();
    if (Probe.GetRecordCount() == 0) Existing = 0; // deleted since: imported anew
  }
  if (Existing > 0 && !AUpdateExisting) {
    ++APartHandler.Skipped;
    return Existing;
  }
  if (Existing <= 0 && AUpdateOnly) {
    ++APartHandler.Skipped;
    return -1;
  }

  TQXRecordSet RS(Table);
  int Row;
  if (Existing > 0) {
    RS.GetFilters().AddFilter("id", Existing);
    RS.Open();
    Row = 0;
  } else {
    RS.OpenEmpty();
    Row = RS.AddRecord();
    if (ADefaults)
      for (const auto& D : *ADefaults) RS.ValueByName(Row, D.Name).SetAsVariant(D.Value);
    if (AParentID > 0 && !AOptions.ParentField.empty()) RS.ValueByName(Row, AOptions.ParentField).SetRealValue(AParentID);
  }
  for (const auto& V : Values) RS.ValueByName(Row, V.Name).SetAsVariant(V.Value);
  try {
    RS.Save();
  } catch (const EXMLImportError&) {
    throw;
  } catch (const std::exception& E) {
    std::string What = ACaption.empty() ? APartHandler.GetCaption() : ACaption;
    if (!ADescrField.empty() && Values.Contains(ADescrField)) What += " \"" + Values.GetValue(ADescrField).AsString() + "\"";
    Run.Fail(AData, What + " cannot be stored: " + E.what());
  }
  DBID Id = RS.GetDBIDByRecNo(Row);
  if (Existing > 0) {
    ++APartHandler.Updated;
  } else {
    ++APartHandler.Inserted;
    if (Keyed) StoreLink(Table, Source, Ident, Id);
  }
  return Id;
}

void TCustomXMLImportProcessor::EndPart(TXMLImportPartHandler& APartHandler) {
  APartHandler.GetRun().Log(APartHandler.GetCaption() + ": " + std::to_string(APartHandler.Inserted) + " new, " +
                            std::to_string(APartHandler.Updated) + " updated, " + std::to_string(APartHandler.Skipped) + " skipped");
  APartHandler.FStarted = false;
}

// ---- container ----

TQXXMLImportContainer::TQXXMLImportContainer() {
  std::lock_guard Lock(GLock);
  Containers().push_back(this);
}

TQXXMLImportContainer::~TQXXMLImportContainer() {
  std::lock_guard Lock(GLock);
  auto& L = Containers();
  L.erase(std::remove(L.begin(), L.end(), this), L.end());
}

const TXMLImportItem& TQXXMLImportContainer::AddItem(const std::string& AName, const std::string& ACaption, bool AExportByDefault,
                                                     const std::string& ATranslationSchema) {
  if (AName.empty() || ATranslationSchema.empty()) throw EHostAreaError("an import item needs a name and a translation schema");
  std::lock_guard Lock(GLock);
  for (auto* C : Containers())
    for (const auto& I : C->FItems)
      if (I->Name == AName) throw EHostAreaError("the import item \"" + AName + "\" is registered already");
  FItems.push_back(std::make_unique<TXMLImportItem>(TXMLImportItem{AName, ACaption, AExportByDefault, ATranslationSchema}));
  return *FItems.back();
}

std::vector<TXMLImportItem> TQXXMLImportContainer::GetItems() const {
  std::lock_guard Lock(GLock);
  std::vector<TXMLImportItem> R;
  for (const auto& I : FItems) R.push_back(*I);
  return R;
}

// ---- run ----

TXMLImportRun::TXMLImportRun(std::string AText, std::string ASourceName, std::ostream* ALog)
    : FText(std::move(AText)), FSourceName(std::move(ASourceName)), FLog(ALog) {
  // Line ends become "\n" before parsing, so element offsets map to lines exactly.
  std::string Norm;
  Norm.reserve(FText.size());
  for (size_t I = 0; I < FText.size(); ++I) {
    if (FText[I] == '\r') {
      Norm += '\n';
      if (I + 1 < FText.size() && FText[I + 1] == '\n') ++I;
    } else {
      Norm += FText[I];
    }
  }
  FText = std::move(Norm);
  FLineStarts.push_back(0);
  for (size_t I = 0; I < FText.size(); ++I)
    if (FText[I] == '\n') FLineStarts.push_back(I + 1);
}

int TXMLImportRun::LineOf(const TXMLImportData& ANode) const {
  auto Offset = ANode.offset_debug();
  if (Offset < 0) return 0;
  auto It = std::upper_bound(FLineStarts.begin(), FLineStarts.end(), static_cast<size_t>(Offset));
  return static_cast<int>(It - FLineStarts.begin());
}

void TXMLImportRun::Fail(const TXMLImportData& ANode, const std::string& AReason) const {
  throw EXMLImportError(FSourceName, LineOf(ANode), AReason);
}

void TXMLImportRun::Log(const std::string& AText) {
  if (FLog) *FLog << AText << '\n';
}

const std::map<std::string, std::string>& TXMLImportRun::Translation(const std::string& ATranslationSchema) {
  auto It = FTranslations.find(ATranslationSchema);
  if (It != FTranslations.end()) return It->second;
  std::map<std::string, std::string> Map;
  const auto* S = TDBFieldSchema::Global().GetSchemaByName(ATranslationSchema);
  if (S && S != TDBFieldSchema::Global().GetSchemaByName(TargetOf(ATranslationSchema)) && S->HasField("xmlname") && S->HasField("fieldname")) {
    TQXRecordSet RS(ATranslationSchema);
    RS.SetFieldNames({"xmlname", "fieldname"});
    RS.Open();
    for (int R = 0; R < RS.GetRecordCount(); ++R)
      Map[LowerCase(RS.ValueByName(R, "xmlname").GetAsString())] = RS.ValueByName(R, "fieldname").GetAsString();
  }
  return FTranslations.emplace(ATranslationSchema, std::move(Map)).first->second;
}

void TXMLImportRun::RunPart(const TXMLImportData& APart, TXMLImportSummary& ASummary) {
  FCurrent = APart;
  TQXXMLImportContainer* Container = nullptr;
  TXMLImportItem Item;
  {
    std::lock_guard Lock(GLock);
    for (auto* C : Containers())
      for (const auto& I : C->FItems)
        if (I->Name == APart.name()) {
          Container = C;
          Item = *I;
        }
  }
  if (!Container) Fail(APart, "no import item \"" + std::string(APart.name()) + "\" is registered");
  TCustomXMLImportProcessor Default;
  TXMLImportPartHandler Handler(Item, *Container, *this);
  if (Container->OnBeginPart)
    Container->OnBeginPart(Container, Handler, *this, APart);
  else
    Default.BeginPart(Handler, *this, APart, Item.Caption, true);
  for (auto C : APart.children()) {
    if (C.type() == pugi::node_pcdata && !Trim(C.value()).empty()) Fail(APart, "the part \"" + Item.Name + "\" holds text where records are expected");
    if (C.type() != pugi::node_element) continue;
    FCurrent = C;
    if (Container->OnImportData)
      Container->OnImportData(Container, Handler, C.name(), C);
    else
      Default.ImportData(Handler, C.name(), C, Item.TranslationSchema, "", "", Item.Caption, "", false, nullptr, true, -1, {});
  }
  FCurrent = APart;
  ASummary.Inserted += Handler.Inserted;
  ASummary.Updated += Handler.Updated;
  ASummary.Skipped += Handler.Skipped;
  ++ASummary.Parts;
  if (Container->OnEndPart)
    Container->OnEndPart(Container, Handler);
  else
    Default.EndPart(Handler);
}

TXMLImportSummary TXMLImportRun::Run() {
  pugi::xml_document Doc;
  auto Result = Doc.load_buffer(FText.data(), FText.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!Result) {
    auto It = std::upper_bound(FLineStarts.begin(), FLineStarts.end(), static_cast<size_t>(std::max<std::ptrdiff_t>(Result.offset, 0)));
    throw EXMLImportError(FSourceName, static_cast<int>(It - FLineStarts.begin()), std::string("malformed XML: ") + Result.description());
  }
  auto Root = Doc.document_element();
  if (!Root) throw EXMLImportError(FSourceName, 1, "the file holds no element");
  if (std::string(Root.name()) != RootElement) Fail(Root, "the root element is <" + std::string(Root.name()) + ">, expected <" + RootElement + ">");

  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) throw EHostAreaError("cannot import \"" + FSourceName + "\": no database is open");
  TXMLImportSummary Summary;
  DB::TTransaction T(Db->GetConnection());
  try {
    for (auto Part : Root.children()) {
      if (Part.type() == pugi::node_pcdata && !Trim(Part.value()).empty()) Fail(Root, "<" + std::string(RootElement) + "> holds text where parts are expected");
      if (Part.type() == pugi::node_element) RunPart(Part, Summary);
    }
  } catch (const EXMLImportError&) {
    throw;
  } catch (const std::exception& E) {
    // A failure of a module's handler or of the database: tell where in the file it happened.
    Fail(FCurrent, E.what());
  }
  T.Commit();
  return Summary;
}

TXMLImportSummary TXMLImportRun::ImportText(const std::string& AText, const std::string& ASourceName, std::ostream* ALog) {
  TXMLImportRun Run(AText, ASourceName, ALog);
  return Run.Run();
}

TXMLImportSummary TXMLImportRun::ImportFile(const std::string& APath, std::ostream* ALog) {
  std::ifstream In(APath, std::ios::binary);
  if (!In) throw EHostAreaError("cannot read \"" + APath + "\"");
  std::stringstream Buffer;
  Buffer << In.rdbuf();
  return ImportText(Buffer.str(), APath, ALog);
}

} // namespace Zavora
