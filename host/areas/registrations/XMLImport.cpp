/*
 * Imports an XML file into database tables, one part element after another, and refuses the whole
 * file with an EXMLImportError naming a line at the first problem. A run asks the reader for each
 * part, finds the import item registered under the part's element name in the global container
 * list, and drives a part handler through begin, one call per record, and end. These steps use the
 * container's handlers or, when a handler is unset, the default processor. The processor turns
 * each record's child elements into field values through the translation schema and queues them in
 * the handler's batch, which stores them in groups. BeginPart must come before QueueData, and the
 * whole run happens inside one transaction that is committed only after every part has been read.
 */
#include "areas/registrations/XMLImport.h"

#include "areas/registrations/NumberCircles.h"
#include "areas/registrations/XMLImportBatch.h"
#include "areas/registrations/XMLImportReader.h"
#include "areas/registrations/XMLImportTexts.h"

#include "core/base/DateTime.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>

namespace Zavora {

// When the schema already holds recordid it was declared before, so a second call adds nothing.
// The unique index on (schemaname, source, ident) is what the batch's conditional insert with ON
// CONFLICT relies on to claim a key only once.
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

// The message reads "source:line: reason", for example "data.xml:12: reason"; the line and the
// bare reason are also kept separately for callers.
EXMLImportError::EXMLImportError(const std::string& ASource, int ALine, const std::string& AReason)
    : EHostAreaError(ASource + ":" + std::to_string(ALine) + ": " + AReason), FLine(ALine), FReason(AReason) {}

namespace {
// Guards the container list and every container's items: AddItem, GetItems and the item lookup in
// RunPart all take it.
std::mutex GLock;
// A function-local static, so the list exists before any container is constructed, whatever order
// statics are initialised in.
std::vector<TQXXMLImportContainer*>& Containers() {
  static std::vector<TQXXMLImportContainer*> List;
  return List;
}

constexpr const char* RootElement = "zavora-import";

// Only space, tab, CR and LF are stripped; text made only of these gives an empty string.
std::string Trim(const std::string& AText) {
  auto B = AText.find_first_not_of(" \t\r\n");
  if (B == std::string::npos) return {};
  auto E = AText.find_last_not_of(" \t\r\n");
  return AText.substr(B, E - B + 1);
}

// Only element children count; text, CDATA and comments inside a node do not.
bool HasElementChild(const TXMLImportData& ANode) {
  for (auto C : ANode.children())
    if (C.type() == pugi::node_element) return true;
  return false;
}

// A value of the file converted for its field; false when the text does not fit the type.
bool ConvertValue(const TDBSchemaField& AField, const std::string& AText, TVariant& AValue) {
  // Empty text gives a zero value (0, false, 0.0 or MinDateTime) rather than a refusal. Booleans
  // are lower-cased first, so "TRUE" and "Yes" give true, while "Y" refuses the value. Blob fields
  // always refuse a value.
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
  // Reached only for a field type not listed in the switch.
  return false;
}

// Text that tells the user which form a value of this type takes; it is used in the bad-value
// message.
std::string TypeExample(TFieldType AType) {
  switch (AType) {
    case TFieldType::ftInteger: case TFieldType::ftReference: return XMLImportText("IDS_XMLTypeInteger");
    case TFieldType::ftBoolean: return XMLImportText("IDS_XMLTypeBoolean");
    case TFieldType::ftFloat: case TFieldType::ftCurrency: return XMLImportText("IDS_XMLTypeFloat");
    case TFieldType::ftDateTime: return XMLImportText("IDS_XMLTypeDate");
    case TFieldType::ftBlob: return XMLImportText("IDS_XMLTypeBlob");
    default: return XMLImportText("IDS_XMLTypeText");
  }
}

// "timerecording_qxxml" gives "timerecording". A name without the suffix is returned unchanged,
// and so is the bare "_qxxml" because of the strict size check; such a translation schema then
// names its table itself.
std::string TargetOf(const std::string& ATranslationSchema) {
  const std::string Suffix = "_qxxml";
  if (ATranslationSchema.size() > Suffix.size() && ATranslationSchema.compare(ATranslationSchema.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
    return ATranslationSchema.substr(0, ATranslationSchema.size() - Suffix.size());
  return ATranslationSchema;
}

} // namespace

// ---- processor ----

void TCustomXMLImportProcessor::BeginPart(TXMLImportPartHandler& APartHandler, TXMLImportRun&, const TXMLImportData&,
                                          const std::string& ACaption, bool) {
  // An empty caption falls back to the item's caption, which the part's log line then shows.
  APartHandler.FCaption = ACaption.empty() ? APartHandler.GetItem().Caption : ACaption;
  APartHandler.FStarted = true;
}

DBID TCustomXMLImportProcessor::ImportData(TXMLImportPartHandler& APartHandler, const std::string& AName, const TXMLImportData& AData,
                                           const std::string& ATranslationSchema, const std::string& ASourceTag, const std::string& AIdentTag,
                                           const std::string& ACaption, const std::string& ADescrField, bool AUpdateOnly,
                                           const TNamedVariantList* ADefaults, bool AUpdateExisting, DBID AParentID,
                                           const TXMLImportOptions& AOptions) {
  // The batch is stored first so that it holds only this record; Store then answers this record's
  // id, or -1 when it was skipped.
  APartHandler.Flush();
  QueueData(APartHandler, AName, AData, ATranslationSchema, ASourceTag, AIdentTag, ACaption, ADescrField, AUpdateOnly, ADefaults, AUpdateExisting,
            AParentID, AOptions);
  return APartHandler.FBatch->Store();
}

void TCustomXMLImportProcessor::QueueData(TXMLImportPartHandler& APartHandler, const std::string& AName, const TXMLImportData& AData,
                                          const std::string& ATranslationSchema, const std::string& ASourceTag, const std::string& AIdentTag,
                                          const std::string& ACaption, const std::string& ADescrField, bool AUpdateOnly,
                                          const TNamedVariantList* ADefaults, bool AUpdateExisting, DBID AParentID,
                                          const TXMLImportOptions& AOptions) {
  auto& Run = APartHandler.GetRun();
  TXMLImportBatchShape Shape;
  TXMLImportRecord Record;
  try {
    // Run.Fail never returns: it throws, so each check below stops the record at the first
    // problem.
    if (!APartHandler.GetStarted()) Run.Fail(AData, XMLImportText("IDS_XMLPartNotBegun", {APartHandler.GetIdentifier()}));
    Shape.Table = TargetOf(ATranslationSchema);
    const auto* Schema = TDBFieldSchema::Global().GetSchemaByName(Shape.Table);
    if (!Schema) Run.Fail(AData, XMLImportText("IDS_XMLNoTable", {APartHandler.GetIdentifier(), Shape.Table}));
    const auto& Map = Run.Translation(ATranslationSchema);
    Record.Line = Run.LineOf(AData);
    for (auto C : AData.children()) {
      // Non-blank text lying directly inside a record refuses it; whitespace between the child
      // elements is allowed.
      if (C.type() == pugi::node_pcdata && !Trim(C.value()).empty()) Run.Fail(AData, XMLImportText("IDS_XMLRecordHoldsText", {AName}));
      if (C.type() != pugi::node_element) continue;
      std::string Name = C.name();
      std::string Text = C.text().get();
      if (!AOptions.KeepWhitespace) Text = Trim(Text);
      // The source and ident tags are taken before the field lookup, so they never need to be
      // fields of the table.
      if (!ASourceTag.empty() && Name == ASourceTag) {
        Record.Source = Text;
        continue;
      }
      if (!AIdentTag.empty() && Name == AIdentTag) {
        Record.Ident = Text;
        continue;
      }
      if (HasElementChild(C)) Run.Fail(C, XMLImportText("IDS_XMLFieldHoldsElements", {Name}));
      // Translation keys are lower-case, so the element name is lower-cased for the lookup;
      // without a row the element name is used unchanged as the field name.
      auto It = Map.find(LowerCase(Name));
      std::string FieldName = It != Map.end() ? It->second : Name;
      int FI = Schema->FindField(FieldName);
      if (FI < 0) Run.Fail(C, XMLImportText("IDS_XMLNoField", {AName, Name}));
      const auto& Field = Schema->GetField(FI);
      // These fields are maintained by the host and may not come from the file.
      if (Field.GetName() == "id" || Field.GetName() == "creadate" || Field.GetName() == "lastchangedtsp")
        Run.Fail(C, XMLImportText("IDS_XMLHostField", {Name}));
      // The check uses the mapped field name, so two different element names that map to the same
      // field are also refused.
      if (Record.Values.Contains(Field.GetName())) Run.Fail(C, XMLImportText("IDS_XMLFieldTwice", {Name}));
      TVariant Value;
      if (!ConvertValue(Field, Text, Value)) Run.Fail(C, XMLImportText("IDS_XMLBadValue", {Text, Name, TypeExample(Field.GetFieldType())}));
      Record.Values.Add(Field.GetName(), Value);
    }
  } catch (const EXMLImportError&) {
    // The records before this one are stored first: should one of them fail, the earlier line is named.
    APartHandler.Flush();
    throw;
  }
  Shape.Caption = ACaption;
  Shape.DescrField = ADescrField;
  Shape.UpdateOnly = AUpdateOnly;
  Shape.UpdateExisting = AUpdateExisting;
  Shape.HasDefaults = ADefaults != nullptr;
  if (ADefaults) Shape.Defaults = *ADefaults;
  Shape.ParentID = AParentID;
  Shape.Options = AOptions;
  auto& Batch = *APartHandler.FBatch;
  // A batch that is full, has another shape, or already holds this key is stored first, so this
  // record starts a new batch whose shape it sets.
  if (!Batch.Accepts(Shape, Record)) APartHandler.Flush();
  Batch.Add(Shape, std::move(Record));
  if (Batch.IsFull()) APartHandler.Flush();
}

void TCustomXMLImportProcessor::EndPart(TXMLImportPartHandler& APartHandler) {
  // For example "Times: 3 new, 1 updated, 0 skipped", using the counts the batch added to the
  // handler.
  APartHandler.GetRun().Log(APartHandler.GetCaption() + ": " + std::to_string(APartHandler.Inserted) + " new, " +
                            std::to_string(APartHandler.Updated) + " updated, " + std::to_string(APartHandler.Skipped) + " skipped");
  // After this, QueueData refuses records until BeginPart runs again.
  APartHandler.FStarted = false;
}

// ---- part ----

TXMLImportPartHandler::TXMLImportPartHandler(const TXMLImportItem& AItem, TQXXMLImportContainer& AContainer, TXMLImportRun& ARun)
    : FItem(AItem), FContainer(AContainer), FRun(ARun), FBatch(std::make_unique<TXMLImportBatch>(*this)) {}

TXMLImportPartHandler::~TXMLImportPartHandler() = default;

// Store answers -1 at once for an empty batch, so flushing twice does nothing harmful.
void TXMLImportPartHandler::Flush() { FBatch->Store(); }

// ---- container ----

TQXXMLImportContainer::TQXXMLImportContainer() {
  // A container can be found by runs and by AddItem's duplicate check only between its constructor
  // and its destructor.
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
  // Names are checked against the items of every registered container, not just this one, so a
  // part name leads to at most one item.
  if (AName.empty() || ATranslationSchema.empty()) throw EHostAreaError("an import item needs a name and a translation schema");
  std::lock_guard Lock(GLock);
  for (auto* C : Containers())
    for (const auto& I : C->FItems)
      if (I->Name == AName) throw EHostAreaError("the import item \"" + AName + "\" is registered already");
  // Each item is held through a unique_ptr, so the returned reference stays valid when later items
  // grow the vector.
  FItems.push_back(std::make_unique<TXMLImportItem>(TXMLImportItem{AName, ACaption, AExportByDefault, ATranslationSchema}));
  return *FItems.back();
}

// The items are copied while the lock is held, so the caller's vector does not depend on later
// registrations.
std::vector<TXMLImportItem> TQXXMLImportContainer::GetItems() const {
  std::lock_guard Lock(GLock);
  std::vector<TXMLImportItem> R;
  for (const auto& I : FItems) R.push_back(*I);
  return R;
}

// ---- run ----

TXMLImportRun::TXMLImportRun(std::istream& AIn, std::uint64_t ASize, std::string ASourceName, std::ostream* ALog)
    : FReader(std::make_unique<TXMLImportReader>(AIn, ASourceName, RootElement)), FSourceName(std::move(ASourceName)), FSize(ASize), FLog(ALog) {}

TXMLImportRun::~TXMLImportRun() = default;

int TXMLImportRun::LineOf(const TXMLImportData& ANode) const { return FReader->LineOf(ANode); }

void TXMLImportRun::Fail(const TXMLImportData& ANode, const std::string& AReason) const {
  throw EXMLImportError(FSourceName, LineOf(ANode), AReason);
}

void TXMLImportRun::FailAt(int ALine, const std::string& AReason) const { throw EXMLImportError(FSourceName, ALine, AReason); }

void TXMLImportRun::Log(const std::string& AText) {
  if (FLog) *FLog << AText << std::endl;
}

// Without a log nothing is done. Lines are at most one per second; the first call that is not
// final only starts the clock. The final call always logs. For example, 5,000 of 20,000 bytes read
// shows 25%, capped at 100; an unknown size (0) omits the share.
void TXMLImportRun::Progress(bool AFinal) {
  if (!FLog) return;
  const auto Now = TClock::TickMS();
  if (!AFinal && Now - FLastProgress < 1000) return;
  if (FLastProgress == 0 && !AFinal) {
    FLastProgress = Now; // the first line after a second, not at once
    return;
  }
  FLastProgress = Now;
  std::string Line = FSourceName + ": " + std::to_string(FRecords) + " records read";
  if (FSize > 0) Line += " (" + std::to_string(std::min<std::uint64_t>(100, FReader->GetBytesDone() * 100 / FSize)) + "% of the file)";
  Log(Line);
}

// The result is cached per schema name, and std::map keeps references to it valid. The map stays
// empty when the schema is missing, when it is the target table itself, or when it lacks the
// xmlname and fieldname columns; element names are then field names.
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

// Both answers are cached, a missing row as well as an existing one, for the rest of the run.
bool TXMLImportRun::RowExists(const std::string& ASchema, DBID AId) {
  auto Key = std::make_pair(ASchema, AId);
  auto It = FRowsExist.find(Key);
  if (It != FRowsExist.end()) return It->second;
  TQXRecordSet RS(ASchema);
  RS.SetFieldNames({"id"});
  RS.GetFilters().AddFilter("id", AId);
  RS.Open();
  return FRowsExist.emplace(std::move(Key), RS.GetRecordCount() > 0).first->second;
}

void TXMLImportRun::RunPart(TXMLImportSummary& ASummary) {
  const auto Part = FReader->GetPart();
  FCurrent = Part;
  TQXXMLImportContainer* Container = nullptr;
  TXMLImportItem Item;
  {
    std::lock_guard Lock(GLock);
    // The loop keeps the last match; AddItem's uniqueness check means there is at most one.
    for (auto* C : Containers())
      for (const auto& I : C->FItems)
        if (I->Name == Part.name()) {
          Container = C;
          Item = *I;
        }
  }
  if (!Container) Fail(Part, XMLImportText("IDS_XMLNoItem", {Part.name()}));
  // Used for every step whose container handler is unset.
  TCustomXMLImportProcessor Default;
  TXMLImportPartHandler Handler(Item, *Container, *this);
  if (Container->OnBeginPart)
    Container->OnBeginPart(Container, Handler, *this, Part);
  else
    Default.BeginPart(Handler, *this, Part, Item.Caption, true);
  while (FReader->Next() == TXMLImportReader::TEvent::Record) {
    const auto C = FReader->GetRecord();
    // Set so that an exception from a module's handler is reported at this record's line by Run.
    FCurrent = C;
    if (Container->OnImportData)
      Container->OnImportData(Container, Handler, C.name(), C);
    else
      Default.QueueData(Handler, C.name(), C, Item.TranslationSchema, "", "", Item.Caption, "", false, nullptr, true, -1, {});
    ++FRecords;
    Progress(false);
  }
  // Errors from the final flush or from EndPart that carry no line of their own are reported at
  // the part's line.
  FCurrent = Part;
  // The last batch must be stored before the handler's counts are added to the summary.
  Handler.Flush();
  ASummary.Inserted += Handler.Inserted;
  ASummary.Updated += Handler.Updated;
  ASummary.Skipped += Handler.Skipped;
  ++ASummary.Parts;
  if (Container->OnEndPart)
    Container->OnEndPart(Container, Handler);
  else
    Default.EndPart(Handler);
}

// There is no database, so there is nothing to import into.
TXMLImportSummary TXMLImportRun::Run() {
  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) throw EHostAreaError(XMLImportText("IDS_XMLNoDatabase", {FSourceName}));
  TXMLImportSummary Summary;
  DB::TTransaction T(Db->GetConnection());
  // Numbers come in blocks committed at once: another user's save waits for no number while this runs.
  TNumberBlockScope Numbers;
  try {
    for (auto E = FReader->Next(); E != TXMLImportReader::TEvent::End; E = FReader->Next())
      if (E == TXMLImportReader::TEvent::PartBegin) RunPart(Summary);
  } catch (const EXMLImportError&) {
    throw;
  } catch (const std::exception& E) {
    // A failure of a module's handler or of the database: tell where in the file it happened.
    Fail(FCurrent, E.what());
  }
  // Reached only when every part was read without an exception, so nothing is committed for a
  // refused file.
  T.Commit();
  Progress(true);
  return Summary;
}

TXMLImportSummary TXMLImportRun::ImportStream(std::istream& AIn, std::uint64_t ASize, const std::string& ASourceName, std::ostream* ALog) {
  TXMLImportRun Run(AIn, ASize, ASourceName, ALog);
  return Run.Run();
}

TXMLImportSummary TXMLImportRun::ImportText(const std::string& AText, const std::string& ASourceName, std::ostream* ALog) {
  std::istringstream In(AText);
  // The text's length is the stream's size, so the progress line can always show a share.
  return ImportStream(In, AText.size(), ASourceName, ALog);
}

TXMLImportSummary TXMLImportRun::ImportFile(const std::string& APath, std::ostream* ALog) {
  // Binary mode makes the bytes read comparable with the file size used for the percentage.
  std::ifstream In(APath, std::ios::binary);
  if (!In) throw EHostAreaError(XMLImportText("IDS_XMLCannotRead", {APath}));
  std::error_code Ec;
  const auto Size = std::filesystem::file_size(APath, Ec);
  // When the size cannot be read, 0 is passed, and the progress lines then show no share.
  return ImportStream(In, Ec ? 0 : Size, APath, ALog);
}

} // namespace Zavora
