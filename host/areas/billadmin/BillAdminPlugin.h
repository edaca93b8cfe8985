#pragma once
#include "areas/HostArea.h"
#include "core/base/DateTime.h"
#include "core/base/Variant.h"
#include "core/plugin/PluginInterfaces.h"

#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class TDBFieldSchema;
class TSalesOrder;
class TQXNumberCircleClient;
class IClientPlugin;
struct TBillFunctionInfo;

inline constexpr const char* BillsSchema = "bill_list";
inline constexpr const char* BillPositionsSchema = "bill_positions";
inline constexpr const char* BillNumberCircle = "{8E3C5A17-2F90-4B6D-8D14-6A0B9E7C3F25}";

struct TBillPositionInfo {
  int Kind = 1;
  std::string Number, Title, Unit;
  double Quantity = 0, NetPrice = 0, VatRate = 0, Total = 0;
};

struct TBillInfo {
  DBID ID = -1;
  std::string BillNumber, Title;
  TDateTime BillDate = MinDateTime, DueDate = MinDateTime;
  DBID CustomerID = -1, SalesID = -1, CurrencyID = -1;
  double TotalNet = 0, TotalTax = 0, TotalGross = 0, Unpaid = 0;
  std::vector<TBillPositionInfo> Positions;
};

// What other areas and modules reach of the bill administration, looked up as the
// plug-in interface of BillAdminPluginID.
class IBillAdminPlugin : public IZAVInterface {
public:
  static constexpr const char* IID = "{41354340-339A-43D8-BC20-C56BB699694D}";
  bool SupportsIID(const std::string& AIID) const override;
  // False when the bill does not exist.
  virtual bool GetBill(DBID ABillID, TBillInfo& AInfo) = 0;
  // The bills made from a sales order, oldest first.
  virtual std::vector<DBID> GetBillsOfOrder(DBID ASalesID) = 0;
  // Lowers the unpaid amount (not below 0); throws for an unknown bill or a negative amount.
  virtual void BookPayment(DBID ABillID, double AAmount) = 0;
  // Hands bills on to their customers: each gets its delivery date (now); a bill
  // delivered before keeps its date. Throws for an unknown bill, delivering none.
  virtual void DeliverBills(const std::vector<DBID>& ABillIDs) = 0;
};
inline constexpr const char* BillAdminPluginID = IBillAdminPlugin::IID;

// The bill administration: bills as rows of "bill_list" with their positions,
// amounts and the amount still unpaid.
class TBillAdminPlugin : public TCustomHostArea, public IBillAdminPlugin {
public:
  static TBillAdminPlugin* GetPlugin();

  // The bill of an order by one of its process's bill functions (its share of the
  // order's amounts), with the order's top-level positions. Joins the caller's
  // transaction; answers the bill's id.
  DBID CreateBillFromOrder(const TSalesOrder& AOrder, const TBillFunctionInfo& AFunction, TDateTime ABillDate);

  bool GetBill(DBID ABillID, TBillInfo& AInfo) override;
  std::vector<DBID> GetBillsOfOrder(DBID ASalesID) override;
  void BookPayment(DBID ABillID, double AAmount) override;
  void DeliverBills(const std::vector<DBID>& ABillIDs) override;

private:
  TBillAdminPlugin();
  std::unique_ptr<TQXNumberCircleClient> FBillNumbers;
};

// The host plug-in object through which modules find the bill administration by identifier.
std::shared_ptr<IClientPlugin> CreateBillAdminHostPlugin();

void DeclareBillAdminSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
