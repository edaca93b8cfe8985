// Forecast items, collections, record-set source items and the storage.
#include "LiquidityForecastFixture.h"

#include "liquidityforecast/_LiquidityForecastCollection.h"
#include "liquidityforecast/_LiquidityForecastStorage.h"

using namespace Zavora;
using namespace Zavora::Test;

namespace {
// A source tied through a column of its own (a sales document, for example).
class TTiedSource : public TRecordSetLiquidityForecastSourceItem {
public:
  // The base gets no record set and row -1, so it has no row to read from. Only these two
  // overrides give the storage a tie column and its value when it looks for matching rows. An
  // empty field name is how the matching cases say "no tie column".
  TTiedSource(std::string AField, TVariant AValue) : TRecordSetLiquidityForecastSourceItem(nullptr, -1), FField(std::move(AField)), FValue(std::move(AValue)) {}
  std::string StorageFieldName() override { return FField; }
  TVariant StorageFieldValue() override { return FValue; }

private:
  std::string FField;
  TVariant FValue;
};
} // namespace

class LiquidityForecastStorageTest : public LiquidityForecastTest {
protected:
  // dynamic_pointer_cast gives null if the data module hands back a storage of another type, and
  // the tests dereference the result without checking. CreateStorage throws for an empty filter
  // list, an unknown field or a null value, as ScopesThatWouldReachOtherRowsAreRefused expects.
  std::shared_ptr<TLiquidityForecastStorage> Open(const TNamedVariantList& AFilters) {
    return std::dynamic_pointer_cast<TLiquidityForecastStorage>(DM->CreateStorage(AFilters));
  }
  // The scope is every forecast row whose billid equals ABill. A later OpenBill on the same bill
  // reaches the rows an earlier pass stored.
  std::shared_ptr<TLiquidityForecastStorage> OpenBill(DBID ABill) {
    TNamedVariantList F;
    F.Add("billid", TVariant(ABill));
    return Open(F);
  }
  // Stores the collection as one pass of the storage.
  void Pass(TLiquidityForecastStorage& S, const TLiquidityForecastCollection& C, ILiquidityForecastSourceItem& ASource) {
    // The bracket must enclose the store. Rows are written or removed only at the outermost
    // EndCalculation. The 7 is the calculation type, and
    // RerunKeepsUnchangedRowsAndRemovesDroppedOnes reads it back from each row.
    S.BeginCalculation();
    DM->StoreForecastCollection(7, ASource, C, S);
    S.EndCalculation();
  }
  // NoTie has no record set, so its Name and ForecastSource are empty and its Values are null.
  // Rows stored with it are matched on item fields and scope alone.
  TRecordSetLiquidityForecastSourceItem NoTie{nullptr, -1};
};
ZAV_DB_TEST_SUITE(LiquidityForecastStorageTest);

// Add with three arguments leaves state and currency at -1. Equal adds stay as separate entries in
// insertion order. An index outside 0..Count()-1 throws instead of returning an item.
TEST_P(LiquidityForecastStorageTest, CollectionKeepsOrderDuplicatesAndDefaults) {
  TLiquidityForecastCollection C;
  C.Add(1, 46000, 100);
  C.Add(1, 46000, 100);
  C.Add(2, 46001, -5.5, 3, 4);
  ASSERT_EQ(C.Count(), 3);
  EXPECT_EQ(C.Items(0).FStateID, -1);
  EXPECT_EQ(C.Items(0).FCurrencyID, -1);
  EXPECT_EQ(&C.Items(0) == &C.Items(1), false);
  EXPECT_EQ(C.Items(2).FAmount, -5.5);
  EXPECT_EQ(C.Items(2).FCurrencyID, 4);
  EXPECT_THROW(C.Items(3), EZAVException);
  EXPECT_THROW(C.Items(-1), EZAVException);
}

TEST_P(LiquidityForecastStorageTest, RecordSetSourceItemReadsTheRow) {
  const DBID Customer = InsertRecord("adrpro_addresses_det", {{"companyname", "Muster AG"}});
  const DBID Bill = InsertRecord("bill_list", {{"billnumber", "RE-4711"}, {"customerid", Customer}, {"amountunpayed", 12.5}});
  TQXRecordSet Bills("bill_list");
  Bills.GetFilters().AddFilter("id", Bill);
  Bills.Open();
  // Bills is filtered to one id, so row 0 is the only valid row.
  TRecordSetLiquidityForecastSourceItem Item(&Bills, 0);
  EXPECT_EQ(Item.Name(), "RE-4711"); // the first display field
  EXPECT_EQ(Item.ForecastSource(), "bill_list");
  // Values returns the stored field value, so a foreign key gives the integer id even where a form
  // would show the company name.
  EXPECT_EQ(Item.Values("customerid").GetType(), TVarType::vtInteger); // the id, not the name shown for it
  EXPECT_EQ(Item.Values("customerid").AsInteger(), Customer);
  EXPECT_EQ(Item.Values("amountunpayed").AsFloat(), 12.5);
  EXPECT_TRUE(Item.Values("nosuchfield").IsNull());
  EXPECT_EQ(Item.DataItemCount(), 0);
  EXPECT_EQ(Item.RootItem(), nullptr);

  // Each invalid source is tried in turn: a negative row, a null record set, and row 5 past the
  // single open row. Each is adopted by a unique_ptr at once, so it is deleted when its iteration
  // ends, even if an expectation fails.
  for (auto* Invalid : {new TRecordSetLiquidityForecastSourceItem(&Bills, -1), new TRecordSetLiquidityForecastSourceItem(nullptr, 0),
                        new TRecordSetLiquidityForecastSourceItem(&Bills, 5)}) {
    std::unique_ptr<TRecordSetLiquidityForecastSourceItem> Owner(Invalid);
    EXPECT_EQ(Invalid->Name(), "");
    EXPECT_EQ(Invalid->ForecastSource(), "");
    EXPECT_TRUE(Invalid->Values("billnumber").IsNull());
  }
}

TEST_P(LiquidityForecastStorageTest, MatchingRowsByItemAndTie) {
  // Rows of one scope (salesid 5) with different tie columns and amounts.
  auto Insert = [&](double AAmount, DBID ASalesPosition) {
    return InsertRecord("liqforecast_liqforecast", {{"liqforecasttypeid", 1}, {"valdate", 46000.0}, {"amount", AAmount}, {"currencyid", -1},
                                                    {"liqforecaststateid", -1}, {"salesid", 5}, {"salespositionid", ASalesPosition}});
  };
  // Plain and Close share the scope and the tie value 0 and differ in amount by 0.000001. Pos17 is
  // the only row tied to sales position 17.
  const DBID Plain = Insert(100.0, 0), Close = Insert(100.000001, 0), Pos17 = Insert(200.0, 17);
  TNamedVariantList F;
  F.Add("salesid", TVariant(5));
  auto S = Open(F);
  // FindRecordByLiquidityForecastItem answers a row index or -1. IdOf turns a row into its id and
  // keeps -1, so each case compares ids and not row numbers.
  auto IdOf = [&](int ARow) { return ARow < 0 ? DBID(-1) : S->GetRecordSet().GetDBIDByRecNo(ARow); };

  struct TCase {
    const char* What;
    double Amount;
    std::string TieField;
    TVariant TieValue;
    DBID Expected;
  };
  // Amounts match closely enough that 100.000001 picks Close and not Plain, and 100.0000005
  // matches neither. A stored tie of 0 is found by a tie of 0 or -1. A non-numeric tie value
  // behaves like no tie and still finds Plain.
  const TCase Cases[] = {
      {"no tie column, exact amount", 100.0, "", {}, Plain},
      {"no tie column, the close amount is its own row", 100.000001, "", {}, Close},
      {"an amount no row holds", 100.0000005, "", {}, -1},
      {"tie 0 matches an empty tie column", 100.0, "salespositionid", TVariant(0), Plain},
      {"tie -1 matches an empty tie column", 100.0, "salespositionid", TVariant(-1), Plain},
      {"tie 17 needs 17", 200.0, "salespositionid", TVariant(17), Pos17},
      {"tie 18 finds nothing", 200.0, "salespositionid", TVariant(18), -1},
      {"tie 0 does not match a row tied to 17", 200.0, "salespositionid", TVariant(0), -1},
      {"a tie value that is no number ties to nothing", 100.0, "salespositionid", TVariant("x"), Plain},
  };
  for (const auto& C : Cases) {
    // State -1 and currency -1 equal the values the rows were inserted with, so only the amount
    // and the tie decide the match.
    TLiquidityForecastItem Item(1, 46000.0, C.Amount, -1, -1);
    TTiedSource Source(C.TieField, C.TieValue);
    EXPECT_EQ(IdOf(S->FindRecordByLiquidityForecastItem(Item, Source)), C.Expected) << C.What;
  }
  // Only the state differs from Plain here, and no row is found. The state is part of what must
  // match.
  TLiquidityForecastItem OtherState(1, 46000.0, 100.0, 3, -1);
  EXPECT_EQ(S->FindRecordByLiquidityForecastItem(OtherState, NoTie), -1);
  // An unknown tie column throws instead of answering -1.
  TTiedSource Unknown("nosuchfield", TVariant(1));
  TLiquidityForecastItem Item(1, 46000.0, 100.0, -1, -1);
  EXPECT_THROW(S->FindRecordByLiquidityForecastItem(Item, Unknown), EZAVException);
}

TEST_P(LiquidityForecastStorageTest, RerunKeepsUnchangedRowsAndRemovesDroppedOnes) {
  // The second bill is a separate scope. Its row must outlive every pass on the first bill.
  const DBID Bill = AddBill(100, 46000), Other = AddBill(50, 46000, "RE-2");
  {
    TLiquidityForecastCollection C;
    C.Add(1, 46000, 60);
    C.Add(1, 46030, 40);
    C.Add(1, 46030, 40); // the same payment twice: one row
    auto S = OpenBill(Bill);
    Pass(*S, C, NoTie);
    TLiquidityForecastCollection O;
    O.Add(1, 46000, 50);
    Pass(*OpenBill(Other), O, NoTie);
  }
  // The duplicate 46030/40 entry became one row, so two rows remain: 60 and 40.
  auto First = Rows(Bill);
  ASSERT_EQ(First.size(), 2u);
  EXPECT_EQ(First[0].Bill, Bill);
  EXPECT_EQ(First[0].CalcType, 7);
  EXPECT_EQ(First[0].Local, 60.0);

  TLiquidityForecastCollection C;
  C.Add(1, 46030, 40); // unchanged
  C.Add(2, 46060, 10); // new
  Pass(*OpenBill(Bill), C, NoTie);
  auto Second = Rows(Bill);
  ASSERT_EQ(Second.size(), 2u);
  // The 60 row, absent from the new pass, is gone. The 40 row survives with its id, not deleted
  // and re-inserted, and a type 2 row is added.
  EXPECT_EQ(Second[0].ID, First[1].ID); // kept with its id
  EXPECT_EQ(Second[1].Type, 2);
  EXPECT_EQ(Rows(Other).size(), 1u); // another scope is left alone

  // A pass that yields nothing empties the scope.
  Pass(*OpenBill(Bill), TLiquidityForecastCollection(), NoTie);
  EXPECT_TRUE(Rows(Bill).empty());
  EXPECT_EQ(Rows(Other).size(), 1u);
}

TEST_P(LiquidityForecastStorageTest, BracketsFlushOnceAtTheOutermostEnd) {
  const DBID Bill = AddBill(100, 46000);
  // A row already in the scope but stored by no pass is removed when the storage flushes.
  InsertRecord("liqforecast_liqforecast", {{"liqforecasttypeid", 1}, {"valdate", 46000.0}, {"amount", 5.0}, {"billid", Bill}});
  auto S = OpenBill(Bill);
  // Two begins need two ends. Only the second end flushes, and with nothing stored it deletes the
  // pre-inserted row.
  S->BeginCalculation();
  S->BeginCalculation();
  S->EndCalculation();
  EXPECT_EQ(Rows(Bill).size(), 1u); // the inner end writes nothing
  S->EndCalculation();
  EXPECT_TRUE(Rows(Bill).empty());

  InsertRecord("liqforecast_liqforecast", {{"liqforecasttypeid", 1}, {"valdate", 46000.0}, {"amount", 5.0}, {"billid", Bill}});
  auto T = OpenBill(Bill);
  // An end with no begin drives the count to -1 and flushes nothing, so the freshly inserted row
  // stays.
  T->EndCalculation(); // without a begin
  EXPECT_EQ(T->GetCalculationCount(), -1);
  EXPECT_EQ(Rows(Bill).size(), 1u);
}

TEST_P(LiquidityForecastStorageTest, AFailedPassIsRolledBackAndTheStorageStaysUsable) {
  const DBID Bill = AddBill(100, 46000);
  auto S = OpenBill(Bill);
  TLiquidityForecastCollection C;
  C.Add(1, 46000, 60);
  Pass(*S, C, NoTie);
  const auto Before = Rows(Bill);

  TLiquidityForecastCollection D;
  D.Add(1, 46010, 99);
  S->BeginCalculation();
  DM->StoreForecastCollection(7, NoTie, D, *S); // stored at once, inside the pass
  // An abort drops what the pass stored and resets the bracket count to 0. The rows keep the ids
  // they had before the pass.
  S->AbortCalculation();                        // then the pass failed
  EXPECT_EQ(S->GetCalculationCount(), 0);
  EXPECT_EQ(IDs(Rows(Bill)), IDs(Before));

  // The next pass on the same storage writes again.
  Pass(*S, D, NoTie);
  auto After = Rows(Bill);
  ASSERT_EQ(After.size(), 1u);
  EXPECT_EQ(After[0].Amount, 99.0);
}

TEST_P(LiquidityForecastStorageTest, ScopeValuesKeepAll64Bits) {
  // 2^40 + 17 = 1099511627793 does not fit in 32 bits. A scope value cut to 32 bits would file or
  // look for the row under a different salesid.
  const DBID Big = (DBID(1) << 40) + 17; // beyond 32 bits
  TNamedVariantList F;
  F.Add("salesid", TVariant(Big));
  auto S = Open(F);
  TLiquidityForecastCollection C;
  C.Add(1, 46000, 1);
  Pass(*S, C, NoTie);
  TQXRecordSet RS("liqforecast_liqforecast");
  RS.GetFilters().AddFilter("salesid", Big);
  RS.Open();
  EXPECT_EQ(RS.GetRecordCount(), 1);
  // And the next pass finds it again instead of adding a second row.
  Pass(*Open(F), C, NoTie);
  RS.Refresh();
  EXPECT_EQ(RS.GetRecordCount(), 1);
}

TEST_P(LiquidityForecastStorageTest, ScopesThatWouldReachOtherRowsAreRefused) {
  InsertRecord("liqforecast_liqforecast", {{"liqforecasttypeid", 1}, {"valdate", 46000.0}, {"amount", 5.0}, {"billid", 3}});
  TNamedVariantList Empty, Unknown, Null;
  Unknown.Add("nosuchfield", TVariant(1));
  Null.Add("billid", TVariant());
  // Each filter list would give a scope that is empty or unknown. Opening fails, and the lone row
  // with billid 3 is left untouched.
  for (const auto* F : {&Empty, &Unknown, &Null}) EXPECT_THROW(Open(*F), EZAVException);
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_P(LiquidityForecastStorageTest, LocalAmountIsConvertedAndARefusedConversionAddsNoRow) {
  const DBID Bill = AddBill(100, 46000);
  const DBID EUR = InsertRecord("currency_currencies", {{"code", "EUR"}, {"name", "Euro"}, {"rate", 1.0}, {"islocal", true}});
  const DBID USD = InsertRecord("currency_currencies", {{"code", "USD"}, {"name", "Dollar"}, {"rate", 0.5}});
  (void)EUR;
  TLiquidityForecastCollection C;
  // USD has rate 0.5 against the local EUR, so 10 USD is stored as a local amount of 10 × 0.5 = 5.
  C.Add(1, 46000, 10, -1, USD);
  Pass(*OpenBill(Bill), C, NoTie);
  auto R = Rows(Bill);
  ASSERT_EQ(R.size(), 1u);
  EXPECT_EQ(R[0].Amount, 10.0);
  EXPECT_EQ(R[0].Currency, USD);
  EXPECT_DOUBLE_EQ(R[0].Local, 5.0);

  TLiquidityForecastCollection Bad;
  // Currency 999999 does not exist. Converting it throws during the store, and the storage's
  // record set still holds only the earlier row. The abort then leaves the table as it was.
  Bad.Add(1, 46001, 10, -1, 999999); // no such currency
  auto S = OpenBill(Bill);
  S->BeginCalculation();
  EXPECT_THROW(DM->StoreForecastCollection(7, NoTie, Bad, *S), EZAVException);
  EXPECT_EQ(S->GetRecordSet().GetRecordCount(), 1);
  S->AbortCalculation();
  EXPECT_EQ(Rows(Bill).size(), 1u);
}

TEST_P(LiquidityForecastStorageTest, AmountAndLocalAmountFollowEachOther) {
  InsertRecord("currency_currencies", {{"code", "EUR"}, {"name", "Euro"}, {"rate", 1.0}, {"islocal", true}});
  const DBID USD = InsertRecord("currency_currencies", {{"code", "USD"}, {"name", "Dollar"}, {"rate", 0.5}});
  InsertRecord("liqforecast_liqforecast", {{"liqforecasttypeid", 1}, {"valdate", 46000.0}, {"amount", 10.0}, {"currencyid", USD}, {"billid", 1}});
  TQXRecordSet RS("liqforecast_liqforecast");
  int Calls = 0;
  // The handler counts each field change and passes it on to the data module's rule.
  RS.OnFieldChanged = [&](TQXCustomRecordSet* S, int R, int F) {
    ++Calls;
    DM->DoOnLiqForecastFieldChanged(S, R, F);
  };
  RS.Open();
  // With USD at rate 0.5, an amount of 20 gives amount_lc 20 × 0.5 = 10. Writing amount_lc 30 then
  // gives amount 30 / 0.5 = 60.
  RS.ValueByName(0, "amount").SetAsFloat(20.0);
  EXPECT_DOUBLE_EQ(RS.ValueByName(0, "amount_lc").GetAsFloat(), 10.0);
  RS.ValueByName(0, "amount_lc").SetAsFloat(30.0);
  EXPECT_DOUBLE_EQ(RS.ValueByName(0, "amount").GetAsFloat(), 60.0);
  // The rule writes the other field of each pair, and those writes do not reach OnFieldChanged. It
  // counts only the two writes made here. The update lock must be released again afterwards.
  EXPECT_EQ(Calls, 2); // the rule's own writes do not call it again
  EXPECT_FALSE(RS.IsEventUpdateLooked());
}
