#pragma once
#include "areas/HostArea.h"
#include "core/base/DateTime.h"
#include "core/base/Lists.h"
#include "core/base/Variant.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class TDBFieldSchema;
class TQXRecordSet;
class TQXNumberCircleClient;

inline constexpr const char* SalesSchema = "sales_sales";
inline constexpr const char* SalesPositionsSchema = "sales_positions";
inline constexpr const char* SalesProcessesSchema = "sales_processes";
inline constexpr const char* SalesBillFunctionsSchema = "sales_billfunctions";
inline constexpr const char* SalesTemplatesSchema = "sales_templates";
inline constexpr const char* SalesFavouritePositionsSchema = "sales_favpositions";
inline constexpr const char* PaymentTermsSchema = "sales_paymentterms";

// Number circles of orders and bills.
inline constexpr const char* SalesOrderNumberCircle = "{5D0F2B61-8C47-4E3A-9A21-3B7E1C0D9F42}";

enum TSalesPositionKind : int { spkArticle = 1, spkGroup = 5, spkSubTotal = 6, spkText = 8 };
enum TSalesPositionFlag : int {
  spfGroupingArticle = 32, // priced by itself: its sub-positions only itemise it
  spfSubArticle = 2048,    // a priced sub-article of a group that is not priced by itself
  spfSubTotal = 32768
};
// Placement of a position in its list: 2 keeps it last, later positions go before it.
inline constexpr int SalesPlacementKeepLast = 2;

struct TSalesLink {
  std::string SchemaName, RowID, GlobalRecUID;
};

class TSalesOrder;
class TSalesPosition;

// The positions of an order or the sub-positions of a position, in order.
class TSalesPositionList {
public:
  explicit TSalesPositionList(TSalesOrder& AOrder) : FOrder(&AOrder) {}
  // A new article position with factors 1, placed before positions kept last.
  TSalesPosition& Append();
  int Count() const { return static_cast<int>(FItems.size()); }
  TSalesPosition& Items(int AIndex) const { return *FItems.at(static_cast<size_t>(AIndex)); }
  // Removes and frees the position (with its sub-positions).
  void Delete(int AIndex);
  TSalesOrder& GetOrder() const { return *FOrder; }

private:
  friend class TSalesOrder;
  friend class TSalesPlugin;
  TSalesPosition& Insert(std::unique_ptr<TSalesPosition> APosition);
  TSalesOrder* FOrder;
  std::vector<std::unique_ptr<TSalesPosition>> FItems;
};

// One position of an order: an article, a group, a subtotal or a text block.
class TSalesPosition {
public:
  explicit TSalesPosition(TSalesOrder& AOrder) : FSubPositions(AOrder) {}

  int GetKind() const { return FKind; }
  void SetKind(int AValue) { FKind = AValue; }
  int GetFlags() const { return FFlags; }
  void SetFlags(int AValue) { FFlags = AValue; }
  const std::string& GetNumber() const { return FNumber; }
  void SetNumber(const std::string& AValue) { FNumber = AValue; }
  const std::string& GetTitle() const { return FTitle; }
  void SetTitle(const std::string& AValue) { FTitle = AValue; }
  // Rich text.
  const std::string& GetLongText() const { return FLongText; }
  void SetLongText(const std::string& AValue) { FLongText = AValue; }
  // The two quantities are independent: writing one leaves the other alone.
  double GetQuantity() const { return FQuantity; }
  void SetQuantity(double AValue) { FQuantity = AValue; }
  double GetQuantity2() const { return FQuantity2; }
  void SetQuantity2(double AValue) { FQuantity2 = AValue; }
  double GetFactor1() const { return FFactor1; }
  void SetFactor1(double AValue) { FFactor1 = AValue; }
  double GetFactor2() const { return FFactor2; }
  void SetFactor2(double AValue) { FFactor2 = AValue; }
  // Unit prices in the order's currency.
  double GetGrossPrice() const { return FGrossPrice; }
  void SetGrossPrice(double AValue) { FGrossPrice = AValue; }
  double GetNetPrice() const { return FNetPrice; }
  void SetNetPrice(double AValue) { FNetPrice = AValue; }
  const std::string& GetUnit() const { return FUnit; }
  void SetUnit(const std::string& AValue) { FUnit = AValue; }
  double GetVatRate() const { return FVatRate; }
  void SetVatRate(double AValue) { FVatRate = AValue; }
  // The order's currency: prices of a position are always in it.
  DBID GetCurrencyID() const;
  DBID GetArticleID() const { return FArticleID; }
  void SetArticleID(DBID AValue) { FArticleID = AValue < 1 ? 0 : AValue; }
  // The identifier of whatever set the prices; empty clears it.
  const std::string& GetPriceSourceID() const { return FPriceSourceID; }
  void SetPriceSourceID(const std::string& AValue) { FPriceSourceID = AValue; }
  const TSalesLink& GetLink() const { return FLink; }
  void SetLink(const std::string& ASchemaName, const std::string& ARowID, const std::string& AGlobalRecUID) {
    FLink = {ASchemaName, ARowID, AGlobalRecUID};
  }
  TNamedVariantList& GetExtraValues() { return FExtraValues; }
  const TNamedVariantList& GetExtraValues() const { return FExtraValues; }
  int GetPlacement() const { return FPlacement; }
  void SetPlacement(int AValue) { FPlacement = AValue; }
  TSalesPositionList& GetSubPositions() { return FSubPositions; }
  const TSalesPositionList& GetSubPositions() const { return FSubPositions; }
  // Net total in the order's currency, as the last calculation of the order left it.
  double GetTotal() const { return FTotal; }

private:
  friend class TSalesOrder;
  int FKind = spkArticle, FFlags = 0, FPlacement = 0;
  std::string FNumber, FTitle, FLongText, FUnit, FPriceSourceID;
  double FQuantity = 0, FQuantity2 = 0, FFactor1 = 1, FFactor2 = 1, FGrossPrice = 0, FNetPrice = 0, FVatRate = 0, FTotal = 0;
  DBID FArticleID = 0;
  TSalesLink FLink;
  TNamedVariantList FExtraValues;
  TSalesPositionList FSubPositions;
};

struct TSalesProcessInfo {
  DBID ID = -1;
  std::string Descr;
  DBID CurrencyID = -1;
  DBID PaymentTermID = -1;
};

struct TBillFunctionInfo {
  DBID ID = -1;
  DBID ProcessID = -1;
  std::string Identifier; // GUID text
  std::string Descr;
  double Percentage = 100; // share of the order the bill asks for
};

class TSalesBillCreator;

// A sales order in memory: header, positions, totals. It stays in memory until saved;
// saving writes header and positions in one transaction.
class TSalesOrder {
public:
  TSalesOrder();
  ~TSalesOrder();
  TSalesOrder(const TSalesOrder&) = delete;
  TSalesOrder& operator=(const TSalesOrder&) = delete;

  // Header: one row. A flag set on a write applies what follows from the value:
  // the customer's address text, the payment term's days.
  int GetHeaderFieldIndex(const std::string& AName) const;
  void SetHeaderValue(int AFieldIndex, const TVariant& AValue, bool AApply);
  void SetHeaderValue(const std::string& AName, const TVariant& AValue, bool AApply) {
    SetHeaderValue(GetHeaderFieldIndex(AName), AValue, AApply);
  }
  TVariant GetHeaderValue(const std::string& AName) const;
  // The saved order's id; −1 before saving.
  DBID GetID() const;
  DBID GetCurrencyID() const { return FCurrencyID; }
  DBID GetProcessID() const;

  // Position edits happen between these calls; the closing call calculates the totals.
  void BeginUpdatePositions() { ++FPositionUpdates; }
  void EndUpdatePositions();
  TSalesPositionList& GetPositions() { return FPositions; }
  const TSalesPositionList& GetPositions() const { return FPositions; }
  // A position filled from a favourite position, appended at the end.
  TSalesPosition& AddFavouritePosition(DBID AFavouriteID);

  // Totals of the last calculation.
  double GetTotalNet() const { return FTotalNet; }
  double GetTotalTax() const { return FTotalTax; }
  double GetTotalGross() const { return FTotalGross; }
  void CalculateTotals();

  // Stores header and positions in one transaction (joining the caller's). Throws on failure.
  void Save();
  // Offers the order to the user (the sales area's edit handler); answers whether confirmed.
  bool Edit();
  // Drops the order's unsaved changes.
  void Cancel();
  std::unique_ptr<TSalesBillCreator> GetBillCreator();

private:
  friend class TSalesPlugin;
  friend class TSalesPositionList;
  void ApplyHeaderValue(const std::string& AName, const TVariant& AValue);
  double CalculateList(TSalesPositionList& AList, std::vector<std::pair<double, double>>& ATaxBases);

  std::unique_ptr<TQXRecordSet> FHeader;
  TSalesPositionList FPositions;
  DBID FCurrencyID = -1;
  int FPositionUpdates = 0;
  double FTotalNet = 0, FTotalTax = 0, FTotalGross = 0;
  std::function<double(double)> Round; // the order currency's rounding, set by CalculateTotals
};

// Makes the bill of an order through one of its process's bill functions.
class TSalesBillCreator {
public:
  explicit TSalesBillCreator(TSalesOrder& AOrder) : FOrder(AOrder) {}
  // Answers whether the order's process has a bill function of that identifier.
  bool SelectBillFunction(const std::string& AIdentifier);
  // The same with the function already read (a caller billing many orders of one process);
  // false when it does not belong to the order's process.
  bool SelectBillFunction(const TBillFunctionInfo& AFunction);
  void SetBillDate(TDateTime AValue) { FBillDate = AValue; }
  // Creates the bill in the bill administration. AUIAllowed lets the sales area's
  // confirm handler ask first. False when nothing was made.
  bool CreateBill(bool AUIAllowed, DBID& ABillID);

private:
  TSalesOrder& FOrder;
  TBillFunctionInfo FFunction;
  bool FSelected = false;
  TDateTime FBillDate = MinDateTime;
};

// The sales area: orders from sales processes and templates, bill functions, favourite positions.
class TSalesPlugin : public TCustomHostArea {
public:
  static TSalesPlugin* GetPlugin();

  // A new order of a process; AReserved is 0. Throws EHostAreaError for an unknown process.
  std::unique_ptr<TSalesOrder> CreateOrderFromProcess(DBID AProcessID, int AReserved = 0);
  // The same with the process already read (FindSalesProcess); ARealCurrencyID is its real currency.
  std::unique_ptr<TSalesOrder> CreateOrderFromProcess(const TSalesProcessInfo& AProcess, DBID ARealCurrencyID);
  // A new order with the header and positions of a template. Throws for an unknown template.
  std::unique_ptr<TSalesOrder> CreateOrderFromTemplate(DBID ATemplateID);
  // A saved order read back; null when it does not exist.
  std::unique_ptr<TSalesOrder> LoadOrder(DBID AOrderID);
  // Deletes an order with its positions through the delete listeners.
  void DeleteOrder(DBID AOrderID);

  bool FindSalesProcess(DBID AProcessID, TSalesProcessInfo& AInfo);
  bool FindBillFunction(DBID AProcessID, DBID ABillFunctionID, TBillFunctionInfo& AInfo);
  bool FindBillFunctionByIdentifier(DBID AProcessID, const std::string& AIdentifier, TBillFunctionInfo& AInfo);

  // Set by the client: shows an order for editing, answers whether confirmed. Without one nothing is confirmed.
  std::function<bool(TSalesOrder& AOrder)> OnEditOrder;
  // Set by the client: asks before a bill is created with user interface allowed.
  std::function<bool(TSalesOrder& AOrder, const TBillFunctionInfo& AFunction)> OnConfirmBill;

private:
  friend class TSalesOrder;
  TSalesPlugin();
  void ReadPositions(TSalesOrder& AOrder, const char* AOwnerField, DBID AOwnerID);
  // Numbers orders stored without one.
  std::unique_ptr<TQXNumberCircleClient> FOrderNumbers;
};

void DeclareSalesSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
