/*
 * Races eight threads, released together by a barrier, against the supplier orders module, and
 * checks that concurrent requests and order creation still leave one position per item and one
 * open order per supplier. Race records each thread's exception text and releases that thread's
 * database connection before it ends, then checks that every text is empty.
 */
#include "SupplierOrderFixture.h"

#include "core/db/Database.h"

#include <barrier>
#include <thread>

using namespace Zavora;

namespace {
// Several stations, each on its own thread and connection, at the same moment.
class SupplierOrderConcurrencyTest : public Test::TSupplierOrderTest {
protected:
  static constexpr int Stations = 8;

  void Race(const std::function<void(int)>& AAction) {
    // The count equals the number of threads, so none acts until all of them have arrived.
    std::barrier Start(Stations);
    std::vector<std::string> Errors(Stations);
    std::vector<std::thread> Threads;
    for (int I = 0; I < Stations; ++I)
      Threads.emplace_back([&, I] {
        try {
          Start.arrive_and_wait();
          AAction(I);
        } catch (const std::exception& E) {
          Errors[static_cast<size_t>(I)] = E.what();
        }
        // Runs after a caught exception too, so each thread gives back its own connection before
        // it ends.
        DB::TDatabase::GetDefault()->ReleaseThreadConnection();
      });
    for (auto& T : Threads) T.join();
    for (const auto& E : Errors) EXPECT_EQ(E, "");
  }
};
ZAV_DB_TEST_SUITE(SupplierOrderConcurrencyTest);
} // namespace

TEST_P(SupplierOrderConcurrencyTest, ConcurrentRequestsForOneItemMakeOnePosition) {
  // Amounts alternate 5 and 6 for one item, yet one position must result; eight collective
  // requests for C-9 likewise make one position of 3.
  Race([&](int I) { Request("A-7", 5 + I % 2, "ITEM-1"); });
  Race([&](int) { Request("C-9", 3); });
  auto P = Positions();
  ASSERT_EQ(P->GetRecordCount(), 2);
  EXPECT_EQ(P->ValueByName(0, "itemident").GetAsString(), "ITEM-1");
  EXPECT_EQ(P->ValueByName(1, "orderamount").GetAsFloat(), 3);
}

TEST_P(SupplierOrderConcurrencyTest, StationsCreatingOrdersAtOnceMakeOneOpenOrderPerSupplier) {
  for (int I = 0; I < 12; ++I) Request(I % 3 == 2 ? "C-9" : (I % 2 ? "A-7" : "B-7"), 1, "I" + std::to_string(I));
  std::vector<int> Counts(Stations, 0);
  Race([&](int I) {
    // Each station has loaded the list before any of them acts.
    auto P = Positions();
    // Each thread writes only its own slot in Counts, so no write is shared.
    DM->CreateOrderForOrderArticles(*P, Counts[static_cast<size_t>(I)], false);
  });
  int Total = 0;
  for (int C : Counts) Total += C;
  EXPECT_EQ(Total, 12) << "each position was put on an order once";
  auto O = Orders();
  ASSERT_EQ(O->GetRecordCount(), 2);
  std::map<DBID, DBID> SupplierOfOrder;
  for (int R = 0; R < O->GetRecordCount(); ++R) SupplierOfOrder[O->GetDBIDByRecNo(R)] = O->ValueByName(R, "supplierid", true).GetRealValue();
  auto P = Positions();
  for (int R = 0; R < P->GetRecordCount(); ++R) {
    const DBID Order = P->ValueByName(R, "supplierorderid", true).GetRealValue();
    ASSERT_TRUE(SupplierOfOrder.count(Order)) << R;
    EXPECT_EQ(SupplierOfOrder[Order], P->ValueByName(R, "supplierid", true).GetRealValue());
  }
}
