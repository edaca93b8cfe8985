#pragma once
#include "areas/HostArea.h"
#include "core/base/Lists.h"
#include "core/base/Variant.h"

#include <pugixml.hpp>

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class TDBFieldSchema;
class TQXXMLImportContainer;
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

// One item of a container while its part of a file is imported, with the part's counts.
class TXMLImportPartHandler {
public:
  TXMLImportPartHandler(const TXMLImportItem& AItem, TQXXMLImportContainer& AContainer, TXMLImportRun& ARun)
      : FItem(AItem), FContainer(AContainer), FRun(ARun) {}
  const std::string& GetIdentifier() const { return FItem.Name; }
  const TXMLImportItem& GetItem() const { return FItem; }
  TQXXMLImportContainer& GetContainer() { return FContainer; }
  TXMLImportRun& GetRun() { return FRun; }

  const std::string& GetCaption() const { return FCaption; }
  bool GetStarted() const { return FStarted; }
  int Inserted = 0, Updated = 0, Skipped = 0;

private:
  friend class TCustomXMLImportProcessor;
  const TXMLImportItem& FItem;
  TQXXMLImportContainer& FContainer;
  TXMLImportRun& FRun;
  std::string FCaption;
  bool FStarted = false;
};

struct TXMLImportOptions {
  bool KeepWhitespace = false; // text values are trimmed unless set
  std::string ParentField;     // the field that receives AParentID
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

// One file being imported: parsed with line positions, stored in one transaction
// of the default database, refused whole at the first error.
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

  int LineOf(const TXMLImportData& ANode) const;
  [[noreturn]] void Fail(const TXMLImportData& ANode, const std::string& AReason) const;
  void Log(const std::string& AText);
  const std::string& GetSourceName() const { return FSourceName; }
  // The translation of a translation schema (lower-case element name to field), read once per run.
  const std::map<std::string, std::string>& Translation(const std::string& ATranslationSchema);

private:
  TXMLImportRun(std::string AText, std::string ASourceName, std::ostream* ALog);
  TXMLImportSummary Run();
  void RunPart(const TXMLImportData& APart, TXMLImportSummary& ASummary);

  std::string FText, FSourceName;
  std::ostream* FLog;
  std::vector<size_t> FLineStarts;
  std::map<std::string, std::map<std::string, std::string>> FTranslations;
  TXMLImportData FCurrent;
};

void DeclareXMLImportSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
