#pragma once
#include "areas/registrations/XMLImport.h"

#include <set>

namespace Zavora {

// One record read from a file, its values converted for the fields of its table.
struct TXMLImportRecord {
  TNamedVariantList Values;
  std::string Source, Ident;
  int Line = 0;
};

// What the records of one batch share: where they go and how they are matched.
struct TXMLImportBatchShape {
  std::string Table;
  std::string Caption;    // names a record in messages, with the value of DescrField
  std::string DescrField;
  bool UpdateOnly = false, UpdateExisting = true;
  bool HasDefaults = false;
  TNamedVariantList Defaults;
  DBID ParentID = -1;
  TXMLImportOptions Options;

  // The options' handlers are not compared: a batch keeps those of its first record.
  bool SameAs(const TXMLImportBatchShape& AOther) const;
};

// The records of a part waiting to be stored. A batch costs a few statements of its own (the
// records found again are read in one query, the new ones saved through one record set inside
// the import's transaction) besides one insert per record and the claim and link of its key.
class TXMLImportBatch {
public:
  static constexpr size_t MaxRecords = 256;

  explicit TXMLImportBatch(TXMLImportPartHandler& APart) : FPart(APart) {}
  bool IsEmpty() const { return FRecords.empty(); }
  // Whether the record can join, else the batch is stored first.
  bool Accepts(const TXMLImportBatchShape& AShape, const TXMLImportRecord& ARecord) const;
  void Add(const TXMLImportBatchShape& AShape, TXMLImportRecord ARecord);
  bool IsFull() const { return FRecords.size() >= MaxRecords; }
  // Stores the records and empties the batch; answers the last record's id (−1: skipped, or none).
  DBID Store();

private:
  TXMLImportPartHandler& FPart;
  TXMLImportBatchShape FShape;
  std::vector<TXMLImportRecord> FRecords;
  std::set<std::pair<std::string, std::string>> FKeys; // (source, key) of the keyed records
};

} // namespace Zavora
