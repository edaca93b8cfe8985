#pragma once
#include "areas/HostArea.h"
#include "core/base/Lists.h"
#include "core/base/Variant.h"

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Zavora {

class TDBFieldSchema;
class TQXCustomRecordSet;
class TQXXMLImportContainer;
class TXMLImportBatch;
class TXMLImportReader;
class TXMLImportRun;

inline constexpr const char* XMLImportLinksSchema = "sys_xmlimportlinks";

// A refused import: the file, the line and the reason. Nothing of the file is stored.
class EXMLImportError : public EHostAreaError {
public:
  EXMLImportError(const std::string& ASource, int ALine, const std::string& AReason);
  int GetLine() const { return FLine; }
  const std::string& GetReason() const { return FReason; }

private:
  int FLine;
  std::string FReason;
};

// An element of the file handed to the handlers: one part, or one record of a part.
using TXMLImportData = pugi::xml_node;

struct TXMLImportItem {
  std::string Name;              // the element that starts a part of the file
  std::string Caption;
  bool ExportByDefault = true;
  std::string TranslationSchema; // "<table>_qxxml": maps element names to the table's fields
};

// One item of a container while its part of a file is imported, with the part's counts
// and the records queued for storing.
class TXMLImportPartHandler {
public:
  TXMLImportPartHandler(const TXMLImportItem& AItem, TQXXMLImportContainer& AContainer, TXMLImportRun& ARun);
  ~TXMLImportPartHandler();
  TXMLImportPartHandler(const TXMLImportPartHandler&) = delete;
  TXMLImportPartHandler& operator=(const TXMLImportPartHandler&) = delete;
  const std::string& GetIdentifier() const { return FItem.Name; }
  const TXMLImportItem& GetItem() const { return FItem; }
  TQXXMLImportContainer& GetContainer() { return FContainer; }
  TXMLImportRun& GetRun() { return FRun; }

  const std::string& GetCaption() const { return FCaption; }
  bool GetStarted() const { return FStarted; }
  // Stores the records queued so far (the run does so at the end of the part).
  void Flush();
  int Inserted = 0, Updated = 0, Skipped = 0;

private:
  friend class TCustomXMLImportProcessor;
  const TXMLImportItem& FItem;
  TQXXMLImportContainer& FContainer;
  TXMLImportRun& FRun;
  std::string FCaption;
  bool FStarted = false;
  std::unique_ptr<TXMLImportBatch> FBatch;
};

struct TXMLImportOptions {
  bool KeepWhitespace = false; // text values are trimmed unless set
  std::string ParentField;     // the field that receives AParentID
  // Called with the record set of each record before its values are set: a module attaches
  // its editing rules here, so that imported values derive the others as typed ones would.
  // Records are stored in batches: one record set holds the new records of a batch, another the
  // ones found again, and this is called once for each.
  std::function<void(TQXCustomRecordSet& ARecordSet)> PrepareRecordSet;
  // Called for each record of a batch once its values are set (and derived), before it is stored:
  // a text refuses the file at the record's line.
  std::function<std::string(TQXCustomRecordSet& ARecordSet, int ARecNo)> CheckRecord;
};

// Stores the records of a part. Modules derive their import context from it.
class TCustomXMLImportProcessor {
public:
  virtual ~TCustomXMLImportProcessor() = default;

  // Starts a part: its caption names it in the log.
  virtual void BeginPart(TXMLImportPartHandler& APartHandler, TXMLImportRun& AXMLProcessor, const TXMLImportData& AData,
                         const std::string& ACaption, bool ALogPart);
  // Stores one record of a part and answers its id (−1 when it was skipped).
  // - ATranslationSchema: "<table>_qxxml" (a table of xmlname and fieldname rows, when
  //   declared) maps the record's element names to fields of <table>; names without a row
  //   are field names themselves. A name that is no field refuses the file.
  // - ASourceTag, AIdentTag: element names carrying the sending system and its key of the
  //   record; a record imported before under the same pair is found again and updated.
  // - ACaption, ADescrField: name the record in messages (the value of that field).
  // - AUpdateOnly: records not found again are skipped rather than inserted.
  // - ADefaults: values every new record starts with (null: none).
  // - AUpdateExisting: records found again are updated (else skipped).
  // - AParentID: when 1 or more, written into AOptions.ParentField.
  virtual DBID ImportData(TXMLImportPartHandler& APartHandler, const std::string& AName, const TXMLImportData& AData,
                          const std::string& ATranslationSchema, const std::string& ASourceTag, const std::string& AIdentTag,
                          const std::string& ACaption, const std::string& ADescrField, bool AUpdateOnly, const TNamedVariantList* ADefaults,
                          bool AUpdateExisting, DBID AParentID, const TXMLImportOptions& AOptions);
  // As ImportData, but the record joins the part's batch and is stored with it: when the batch is
  // full, before a record for another table or with other settings, before a record whose key the
  // batch holds already, and at the end of the part. The batch's first record gives its options.
  // Errors name the record's line as ImportData's do.
  virtual void QueueData(TXMLImportPartHandler& APartHandler, const std::string& AName, const TXMLImportData& AData,
                         const std::string& ATranslationSchema, const std::string& ASourceTag, const std::string& AIdentTag,
                         const std::string& ACaption, const std::string& ADescrField, bool AUpdateOnly, const TNamedVariantList* ADefaults,
                         bool AUpdateExisting, DBID AParentID, const TXMLImportOptions& AOptions);
  // Ends a part: logs its counts.
  virtual void EndPart(TXMLImportPartHandler& APartHandler);
};

// The component of a data module that offers import items. Without handlers the
// host's processor stores every element of a part as one record of the item's table.
class TQXXMLImportContainer {
public:
  TQXXMLImportContainer();
  ~TQXXMLImportContainer();
  TQXXMLImportContainer(const TQXXMLImportContainer&) = delete;
  TQXXMLImportContainer& operator=(const TQXXMLImportContainer&) = delete;

  // Throws EHostAreaError for a name that another item uses.
  const TXMLImportItem& AddItem(const std::string& AName, const std::string& ACaption, bool AExportByDefault, const std::string& ATranslationSchema);
  std::vector<TXMLImportItem> GetItems() const;

  std::function<void(TQXXMLImportContainer* ASender, TXMLImportPartHandler& APartHandler, TXMLImportRun& AXMLProcessor, const TXMLImportData& AData)>
      OnBeginPart;
  std::function<void(TQXXMLImportContainer* ASender, TXMLImportPartHandler& APartHandler, const std::string& AName, const TXMLImportData& AData)>
      OnImportData;
  std::function<void(TQXXMLImportContainer* ASender, TXMLImportPartHandler& APartHandler)> OnEndPart;

private:
  friend class TXMLImportRun;
  std::vector<std::unique_ptr<TXMLImportItem>> FItems;
};

struct TXMLImportSummary {
  int Parts = 0, Inserted = 0, Updated = 0, Skipped = 0;
};

// One file being imported: read record by record (memory holds one record, not the file),
// stored in one transaction of the default database, refused whole at the first error.
// A progress line goes to the log every second.
//
//   <zavora-import>
//     <timerecording_record>                 a part: the name of an import item
//       <timerecording_record_item>          a record, handed to the item's container
//         <descr>Support</descr>             a field value (dates "YYYY-MM-DD hh:mm")
//       </timerecording_record_item>
//     </timerecording_record>
//   </zavora-import>
class TXMLImportRun {
public:
  static TXMLImportSummary ImportFile(const std::string& APath, std::ostream* ALog = nullptr);
  static TXMLImportSummary ImportText(const std::string& AText, const std::string& ASourceName, std::ostream* ALog = nullptr);
  // AIn holds ASize bytes (0: not known), for the share the progress line shows.
  static TXMLImportSummary ImportStream(std::istream& AIn, std::uint64_t ASize, const std::string& ASourceName, std::ostream* ALog = nullptr);
  ~TXMLImportRun();

  // The line of a node of the part or record being imported.
  int LineOf(const TXMLImportData& ANode) const;
  [[noreturn]] void Fail(const TXMLImportData& ANode, const std::string& AReason) const;
  [[noreturn]] void FailAt(int ALine, const std::string& AReason) const;
  void Log(const std::string& AText);
  const std::string& GetSourceName() const { return FSourceName; }
  // The translation of a translation schema (lower-case element name to field), read once per run.
  const std::map<std::string, std::string>& Translation(const std::string& ATranslationSchema);
  // Whether the row AId of ASchema exists, asked once per run: the records of a file name the same few
  // employees and articles again and again.
  bool RowExists(const std::string& ASchema, DBID AId);

private:
  TXMLImportRun(std::istream& AIn, std::uint64_t ASize, std::string ASourceName, std::ostream* ALog);
  TXMLImportSummary Run();
  void RunPart(TXMLImportSummary& ASummary);
  void Progress(bool AFinal);

  std::unique_ptr<TXMLImportReader> FReader;
  std::string FSourceName;
  std::uint64_t FSize;
  std::ostream* FLog;
  std::map<std::string, std::map<std::string, std::string>> FTranslations;
  std::map<std::pair<std::string, DBID>, bool> FRowsExist;
  TXMLImportData FCurrent;
  std::int64_t FRecords = 0, FLastProgress = 0;
};

void DeclareXMLImportSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
