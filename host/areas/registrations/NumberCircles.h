#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class TDBFieldSchema;
class TQXSQLEditNotifyListener;

inline constexpr const char* NumberCirclesSchema = "sys_numbercircles";

struct TNumberCircleDef {
  std::string Identifier; // GUID text
  std::string Caption;
  std::string SchemaName, FieldName; // where the numbers go
  std::string Prefix;                // put before the number ("ZE-")
  int Digits = 0;                    // zeros pad the number to this width
  std::int64_t StartValue = 1;
};

// The host's number circles. A circle's last number lives in the database, so
// no number is given twice, also not by two programs at once. A number is drawn
// in the calling thread's transaction: when that rolls back, the number is free again.
class TNumberCircles {
public:
  // Throws EHostAreaError for an unknown circle.
  static std::string NextNumber(const std::string& AIdentifier);
  static std::int64_t NextValue(const std::string& AIdentifier);
  static std::string FormatNumber(const TNumberCircleDef& ADef, std::int64_t AValue);

  // Registering the same definition again only counts; a different one under the same identifier is refused.
  static void Register(const TNumberCircleDef& ADef);
  static void Unregister(const std::string& AIdentifier);
  static bool Find(const std::string& AIdentifier, TNumberCircleDef& ADef);
  static std::vector<TNumberCircleDef> GetCircles();
  // The next value, and the circle's prefix and digits as stored (an administrator may change them).
  static std::int64_t NextValue(const std::string& AIdentifier, std::string& APrefix, int& ADigits);
};

// While it lives, numbers this thread draws inside a transaction come from blocks. On PostgreSQL
// a block is reserved on a connection of its own and committed at once, so that a long run (an
// import) holds no circle's row until its end and others draw numbers meanwhile; numbers of a
// block the run leaves unused, or of a run that rolls back, stay unused. SQLite keeps one writer
// at a time anyway: there a block is drawn in the run's own transaction (fewer statements).
class TNumberBlockScope {
public:
  explicit TNumberBlockScope(int ABlockSize = 100);
  ~TNumberBlockScope();
  TNumberBlockScope(const TNumberBlockScope&) = delete;
  TNumberBlockScope& operator=(const TNumberBlockScope&) = delete;

private:
  friend class TNumberCircles;
  struct TBlock {
    std::int64_t Next = 0, End = 0; // [Next, End)
    std::string Prefix;
    int Digits = 0;
  };
  int FBlockSize;
  std::unique_ptr<class TNumberBlockConnection> FConnection;
  std::vector<std::pair<std::string, TBlock>> FBlocks;
  TNumberBlockScope* FOuter;
};

// The component of a data module: registers its circle and gives every row inserted
// into the circle's table without a number the next number, inside the insert's transaction.
class TQXNumberCircleClient {
public:
  TQXNumberCircleClient(const std::string& AIdentifier, const std::string& ACaption, const std::string& ASchemaName,
                        const std::string& AFieldName, const std::string& APrefix = "", int ADigits = 0);
  ~TQXNumberCircleClient();
  TQXNumberCircleClient(const TQXNumberCircleClient&) = delete;
  TQXNumberCircleClient& operator=(const TQXNumberCircleClient&) = delete;

  const TNumberCircleDef& GetDefinition() const { return FDef; }
  std::string NextNumber() const { return TNumberCircles::NextNumber(FDef.Identifier); }
  // A field of the table that receives the drawn number as a plain integer too.
  void SetPlainNumberField(const std::string& AFieldName) { FPlainField = AFieldName; }

private:
  TNumberCircleDef FDef;
  std::string FPlainField;
  std::unique_ptr<TQXSQLEditNotifyListener> FListener;
};

void DeclareNumberCircleSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
