// The storage: which stored row is an item's (identity and scope), what a pass
// writes, keeps and deletes.
#include "WorkLoadFixture.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <tuple>

using namespace Zavora;
using namespace Zavora::Test;

namespace {
// One millisecond as a fraction of a day (86,400,000 ms per day); dates here are days, so the
// start tolerance cases step by multiples of it.
constexpr double Ms = 1.0 / 86400000.0;

// The helpers open a storage over workload rows with filters, build a source tied by projectid,
// run one whole pass, and insert a row straight into the table.
class WorkLoadStorageTest : public WorkLoadTest {
protected:
  // The storage comes from the data module's factory; the dynamic_pointer_cast yields null if the
  // factory made some other type.
  std::shared_ptr<TWorkLoadStorage> Open(const TNamedVariantList& AFilters) {
    return std::dynamic_pointer_cast<TWorkLoadStorage>(DM->CreateStorage(AFilters));
  }
  std::shared_ptr<TWorkLoadStorage> OpenProject(DBID AProject) {
    TNamedVariantList F;
    F.Add("projectid", TVariant(AProject));
    return Open(F);
  }
  // A source whose tie names projectid with AValue; FindRecordByWorkLoadItem then looks only at
  // rows holding that value (see the scope test).
  std::shared_ptr<TTestSourceItem> Tied(const TVariant& AValue) {
    auto S = std::make_shared<TTestSourceItem>();
    S->FStorageFieldName = "projectid";
    S->FStorageFieldValue = AValue;
    return S;
  }
  // One complete pass of a storage over one source.
  void Pass(TWorkLoadStorage& AStorage, IWorkLoadSourceItem& ASource, const TWorkLoadCollection& AItems, DBID ACalcType = 1) {
    AStorage.BeginCalculation();
    DM->StoreCollection(ACalcType, ASource, AItems, AStorage);
    AStorage.EndCalculation();
  }
  // Inserts a row without the storage, always with calc type 1; finish defaults to MinDateTime,
  // the empty date, and time spent to 0.
  DBID AddRow(DBID AProject, DBID AType, double AStart, double ADue, double ADuration, double AFinish = MinDateTime, double ATimeSpent = 0,
              const std::string& AIdent = "") {
    return InsertRecord("workload_workload", {{"projectid", AProject},
                                              {"workloadtypeid", AType},
                                              {"startdate", AStart},
                                              {"duedate", ADue},
                                              {"duration", ADuration},
                                              {"finishdate", AFinish},
                                              {"timespent", ATimeSpent},
                                              {"uniqueident", AIdent},
                                              {"workloadcalctypeid", 1}});
  }
};
ZAV_DB_TEST_SUITE(WorkLoadStorageTest);

// Each case pits one stored row against one item of type 1 and states whether the storage takes
// that row as the item's. Start is compared within about a millisecond and duration relatively
// within 1E-12: D + 0.5 ms matches and D + 2 ms does not; 8·(1+1e-13) matches, while 8 + 1e-9, a
// relative gap of 1.25e-10, does not.
TEST_P(WorkLoadStorageTest, IdentityRulesWithTolerances) {
  struct TCase {
    const char* Name;
    double RowStart, RowDuration, RowFinish, RowTimeSpent;
    const char* RowIdent;
    DBID RowType;
    double ItemStart, ItemDuration, ItemFinish, ItemTimeSpent;
    const char* ItemIdent;
    bool Matches;
  };
  const double D = 46000.25;
  const TCase Cases[] = {
      {"all values equal", D, 8, MinDateTime, 0, "", 1, D, 8, MinDateTime, MinDateTime, "", true},
      {"start half a millisecond later", D, 8, MinDateTime, 0, "", 1, D + 0.5 * Ms, 8, MinDateTime, MinDateTime, "", true},
      {"start two milliseconds later", D, 8, MinDateTime, 0, "", 1, D + 2 * Ms, 8, MinDateTime, MinDateTime, "", false},
      {"duration within 1E-12", D, 8, MinDateTime, 0, "", 1, D, 8 * (1 + 1e-13), MinDateTime, MinDateTime, "", true},
      {"duration beyond 1E-12", D, 8, MinDateTime, 0, "", 1, D, 8 + 1e-9, MinDateTime, MinDateTime, "", false},
      {"finish not given is not compared", D, 8, 46010, 0, "", 1, D, 8, MinDateTime, MinDateTime, "", true},
      {"finish given and equal", D, 8, 46010, 0, "", 1, D, 8, 46010, MinDateTime, "", true},
      {"finish given and different", D, 8, 46010, 0, "", 1, D, 8, 46011, MinDateTime, "", false},
      {"finish 0 is the empty date", D, 8, MinDateTime, 0, "", 1, D, 8, 0, MinDateTime, "", true},
      {"finish 0 against a set date", D, 8, 46010, 0, "", 1, D, 8, 0, MinDateTime, "", false},
      {"other negative finish is not compared", D, 8, 46010, 0, "", 1, D, 8, -1, MinDateTime, "", true},
      {"time spent not given is not compared", D, 8, MinDateTime, 3, "", 1, D, 8, MinDateTime, MinDateTime, "", true},
      {"time spent equal", D, 8, MinDateTime, 3, "", 1, D, 8, MinDateTime, 3, "", true},
      {"time spent different", D, 8, MinDateTime, 3, "", 1, D, 8, MinDateTime, 4, "", false},
      {"another type", D, 8, MinDateTime, 0, "", 2, D, 8, MinDateTime, MinDateTime, "", false},
      {"@TYPE takes its type's row whatever its dates", D, 8, MinDateTime, 0, "", 1, D + 30, 99, MinDateTime, MinDateTime, "@TYPE", true},
      {"@TYPE leaves keyed rows of its type alone", D, 8, MinDateTime, 0, "abc", 1, D, 8, MinDateTime, MinDateTime, "@TYPE", false},
      {"@TYPE of another type", D, 8, MinDateTime, 0, "", 2, D, 8, MinDateTime, MinDateTime, "@TYPE", false},
      {"a key finds its row whatever its values", D, 8, MinDateTime, 0, "abc", 2, D + 5, 1, MinDateTime, MinDateTime, "abc", true},
      {"keys compare exactly", D, 8, MinDateTime, 0, "abc", 1, D, 8, MinDateTime, MinDateTime, "ABC", false},
  };
  DBID Project = 100;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh project per case, so the storage scoped to it sees only this case's row and rows
    // from earlier cases can never match.
    ++Project;
    // Due is start + 10 for both row and item, so due never decides a case.
    const DBID Row = AddRow(Project, C.RowType, C.RowStart, C.RowStart + 10, C.RowDuration, C.RowFinish, C.RowTimeSpent, C.RowIdent);
    auto Storage = OpenProject(Project);
    auto Source = Tied(TVariant(Project));
    // An item finish or time spent of MinDateTime counts as not given, like any negative value;
    // only finish 0 means the empty date.
    TWorkLoadItem Item(1, C.ItemStart, C.ItemStart + 10, C.ItemDuration, C.ItemFinish, C.ItemTimeSpent, C.ItemIdent);
    const int Found = Storage->FindRecordByWorkLoadItem(Item, *Source);
    // A negative Found means no row; otherwise it is a row number in the storage's record set,
    // mapped to an id to prove it is the inserted row.
    EXPECT_EQ(Found >= 0, C.Matches);
    if (Found >= 0) {
      EXPECT_EQ(Storage->GetRecordSet().GetDBIDByRecNo(Found), Row);
    }
  }
}

// The four rows differ only in start date, so an item with one of those starts can match only that
// row by its values; finding it shows the row lies in the source's scope.
TEST_P(WorkLoadStorageTest, ScopeByTheSourcesTieAndTheStoragesFilters) {
  // Rows tied to nothing (0, −1), to 7 and to 17; one storage over all of them.
  const DBID None0 = AddRow(0, 1, 46000, 46010, 8), NoneNeg = AddRow(-1, 1, 46001, 46010, 8), Seven = AddRow(7, 1, 46002, 46010, 8),
             Seventeen = AddRow(17, 1, 46003, 46010, 8);
  struct TCase {
    const char* Name;
    bool Tie;
    DBID Value;
    std::vector<DBID> Own;
  };
  const TCase Cases[] = {{"no tie: every row of the scope", false, 0, {None0, NoneNeg, Seven, Seventeen}},
                         {"0: rows tied to nothing", true, 0, {None0, NoneNeg}},
                         {"-1: rows tied to nothing", true, -1, {None0, NoneNeg}},
                         {"17: its own rows", true, 17, {Seventeen}},
                         {"5: nothing", true, 5, {}}};
  const double Starts[] = {46000, 46001, 46002, 46003};
  const DBID Rows[] = {None0, NoneNeg, Seven, Seventeen};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // No filters: the storage reads every row, and only the source's tie narrows the search.
    auto Storage = Open({});
    auto Source = std::make_shared<TTestSourceItem>();
    if (C.Tie) {
      Source->FStorageFieldName = "projectid";
      Source->FStorageFieldValue = TVariant(C.Value);
    }
    for (int I = 0; I < 4; ++I) {
      TWorkLoadItem Item(1, Starts[I], 46010, 8, MinDateTime, MinDateTime, "");
      const int Found = Storage->FindRecordByWorkLoadItem(Item, *Source);
      const bool Own = std::find(C.Own.begin(), C.Own.end(), Rows[I]) != C.Own.end();
      EXPECT_EQ(Found >= 0, Own) << I;
    }
  }
  // A value that is no number ties to nothing.
  auto Storage = Open({});
  auto Text = Tied(TVariant(std::string("x")));
  // Start 46000 is None0's, so a hit shows that a text tie value falls back to the rows tied to
  // nothing.
  EXPECT_GE(Storage->FindRecordByWorkLoadItem(TWorkLoadItem(1, 46000, 46010, 8, MinDateTime, MinDateTime, ""), *Text), 0);
}

// New rows take their project from the storage's filter even when the source has no tie. Big
// checks that an id beyond 32 bits survives the round trip, and project 8's row must stay as it
// was.
TEST_P(WorkLoadStorageTest, NewRowsFallIntoTheScopeAndOtherScopesAreNeverTouched) {
  const DBID Other = AddRow(8, 1, 46000, 46010, 8);
  const DBID Big = (DBID(1) << 40) + 7; // beyond 32 bits
  for (DBID Scope : {DBID(7), Big}) {
    SCOPED_TRACE(Scope);
    auto Storage = OpenProject(Scope);
    TTestSourceItem Untied;
    TWorkLoadCollection Items;
    Items.Add(1, 46000, 46010, 8);
    Pass(*Storage, Untied, Items);
    auto R = Rows(Scope);
    ASSERT_EQ(R.size(), 1u);
    EXPECT_EQ(R[0].Project, Scope);
    // The next pass finds it again: nothing written.
    auto Again = OpenProject(Scope);
    Pass(*Again, Untied, Items);
    // Zero writes: the second storage matched the row by its values and found nothing to change or
    // delete.
    EXPECT_EQ(Again->GetWriteCount(), 0);
    EXPECT_EQ(IDs(Rows(Scope)), IDs(R));
  }
  ASSERT_EQ(Rows(8).size(), 1u);
  EXPECT_EQ(Rows(8)[0].ID, Other);
}

TEST_P(WorkLoadStorageTest, RerunKeepsRowsWritesChangesAndDeletesWhatNoItemMade) {
  const DBID P = 3;
  auto Source = Tied(TVariant(P));
  TWorkLoadCollection First;
  First.Add(1, 46000, 46010, 8);                                // @TYPE
  First.Add(2, 46000, 46010, 4, 0, 0, "");                      // all values, finish 0
  First.Add(2, 46001, 46010, 2, MinDateTime, MinDateTime, "k"); // keyed
  Pass(*OpenProject(P), *Source, First);
  auto R = Rows(P);
  ASSERT_EQ(R.size(), 3u);
  // The @TYPE row is stored with an empty ident, which is what later @TYPE items look for; nothing
  // was given, so finish is the empty date and time spent 0.
  EXPECT_EQ(R[0].Ident, "");
  EXPECT_EQ(R[0].Finish, MinDateTime);
  EXPECT_EQ(R[0].TimeSpent, 0.0);
  // The item's finish 0 was stored as the empty date, MinDateTime.
  EXPECT_EQ(R[1].Finish, MinDateTime);
  EXPECT_EQ(R[2].Ident, "k");

  // Unchanged: no write at all (also the item whose finish date is 0).
  auto Same = OpenProject(P);
  // The same items again: finish 0 still matches the stored MinDateTime, so all three rows are
  // found and nothing is written.
  Pass(*Same, *Source, First);
  EXPECT_EQ(Same->GetWriteCount(), 0);
  EXPECT_EQ(IDs(Rows(P)), IDs(R));

  // The user records time on the keyed row; an item without a time spent keeps it.
  SetField("workload_workload", R[2].ID, "timespent", TVariant(1.5));
  TWorkLoadCollection Second;
  // The @TYPE item takes R[0] whatever its dates and the keyed item takes R[2] by "k"; no item
  // matches R[1], so the pass's end deletes it.
  Second.Add(1, 46005, 46020, 9);                                // @TYPE row updated in place
  Second.Add(2, 46001, 46012, 3, 46011, MinDateTime, "k");       // keyed row updated, finish set
  auto Changed = OpenProject(P);
  // Begin is called twice, nesting the calculation; only the End that matches the outer Begin
  // finishes the pass.
  Changed->BeginCalculation();
  Changed->BeginCalculation();
  DM->StoreCollection(1, *Source, Second, *Changed);
  Changed->EndCalculation();
  EXPECT_EQ(Rows(P).size(), 3u); // the inner end deletes nothing
  Changed->EndCalculation();
  auto After = Rows(P);
  ASSERT_EQ(After.size(), 2u);
  EXPECT_EQ(After[0].ID, R[0].ID);
  EXPECT_EQ(After[0].Start, 46005.0);
  EXPECT_EQ(After[0].Duration, 9.0);
  EXPECT_EQ(After[1].ID, R[2].ID);
  EXPECT_EQ(After[1].Due, 46012.0);
  EXPECT_EQ(After[1].Finish, 46011.0);
  // The keyed item's time spent is MinDateTime, not given, so the user's 1.5 stays.
  EXPECT_EQ(After[1].TimeSpent, 1.5);
  // The count 3 matches the two rewritten rows plus the one deletion.
  EXPECT_EQ(Changed->GetWriteCount(), 3);
}

// Each case writes one item over a row already holding finish 46011 and time spent 2. Key "x"
// makes the item find that row despite its new duration 9, so the row count stays 1.
TEST_P(WorkLoadStorageTest, WriteRulesForFinishDateAndTimeSpent) {
  struct TCase {
    const char* Name;
    double Finish, TimeSpent;
    double StoredFinish, StoredTimeSpent;
  };
  // The row holds finish 46011 and time spent 2 before the item is written.
  const TCase Cases[] = {{"given", 46020, 5, 46020, 5}, {"zero", 0, 0, MinDateTime, 0}, {"negative: kept", -1, -1, 46011, 2}};
  DBID P = 200;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ++P;
    AddRow(P, 1, 46000, 46010, 8, 46011, 2, "x");
    TWorkLoadCollection Items;
    Items.Add(1, 46000, 46010, 9, C.Finish, C.TimeSpent, "x");
    Pass(*OpenProject(P), *Tied(TVariant(P)), Items);
    auto R = Rows(P);
    ASSERT_EQ(R.size(), 1u);
    EXPECT_EQ(R[0].Finish, C.StoredFinish);
    EXPECT_EQ(R[0].TimeSpent, C.StoredTimeSpent);
    EXPECT_EQ(R[0].Ident, "x");
  }
}

TEST_P(WorkLoadStorageTest, AFailedPassIsRolledBack) {
  const DBID P = 4;
  auto Source = Tied(TVariant(P));
  TWorkLoadCollection Items;
  Items.Add(1, 46000, 46010, 8);
  Pass(*OpenProject(P), *Source, Items);
  const auto Before = Rows(P);
  auto Storage = OpenProject(P);
  // The pass ends in AbortCalculation instead of EndCalculation, so whatever StoreCollection wrote
  // is undone and the rows equal Before.
  Storage->BeginCalculation();
  TWorkLoadCollection Other;
  Other.Add(2, 46000, 46010, 8);
  DM->StoreCollection(1, *Source, Other, *Storage);
  Storage->AbortCalculation();
  EXPECT_EQ(IDs(Rows(P)), IDs(Before));
  // And stays usable.
  Pass(*Storage, *Source, Other);
  ASSERT_EQ(Rows(P).size(), 1u);
  EXPECT_EQ(Rows(P)[0].Type, 2);
}

// Names that come from outside are checked. An unknown filter field or a null filter value is
// refused when the storage opens; a tie field name that is no plain field is refused when
// searching. Each throws EZAVException.
TEST_P(WorkLoadStorageTest, NamesOfOtherAreasAreChecked) {
  TNamedVariantList Bad;
  Bad.Add("nosuchfield", TVariant(1));
  EXPECT_THROW(Open(Bad), EZAVException);
  TNamedVariantList Null;
  Null.Add("projectid", TVariant());
  EXPECT_THROW(Open(Null), EZAVException);
  auto Storage = OpenProject(1);
  TTestSourceItem Source;
  Source.FStorageFieldName = "id; DROP TABLE workload_workload";
  EXPECT_THROW(Storage->FindRecordByWorkLoadItem(TWorkLoadItem(1, 1, 1, 1, MinDateTime, MinDateTime, ""), Source), EZAVException);
}

} // namespace

// The identity and pass rules written down once more, plainly (first matching row in the
// order the storage reads its rows, new rows after them), against the storage on random
// passes over one source: values from small sets, so items meet equal and unequal rows.
TEST_P(WorkLoadStorageTest, RandomPassesAgreeWithAPlainModelOfTheRules) {
  // A row in the model; ID 0 marks a row this pass creates until the stored row's id is taken over
  // after comparing.
  struct TM {
    DBID ID = 0; // 0: made by the pass being checked
    DBID Type = 0;
    double Start = 0, Due = 0, Duration = 0, Finish = MinDateTime, TimeSpent = 0;
    std::string Ident;
    auto Values() const { return std::make_tuple(Type, Start, Due, Duration, Finish, TimeSpent, Ident); }
  };
  struct TI {
    DBID Type;
    double Start, Due, Duration, Finish, TimeSpent;
    std::string Ident;
  };
  // Matches states the identity rules without tolerances; the values come from small sets and are
  // either equal or far apart, so tolerance never decides.
  auto Matches = [](const TM& R, const TI& I) {
    if (I.Ident == "@TYPE") return R.Type == I.Type && R.Ident.empty();
    if (!I.Ident.empty()) return R.Ident == I.Ident;
    if (R.Type != I.Type || R.Start != I.Start || R.Due != I.Due || R.Duration != I.Duration) return false;
    if (I.Finish == 0 && R.Finish != MinDateTime) return false; // 0 is the empty date
    if (I.Finish > 0 && R.Finish != I.Finish) return false;     // below 0: not given
    return I.TimeSpent < 0 || R.TimeSpent == I.TimeSpent;
  };
  // New values overwrite the row; a finish of 0 becomes the empty date, while a negative finish or
  // time spent keeps the stored value.
  auto Write = [](TM& R, const TI& I) {
    R.Type = I.Type;
    R.Start = I.Start;
    R.Due = I.Due;
    R.Duration = I.Duration;
    if (I.Finish == 0) R.Finish = MinDateTime;
    else if (I.Finish > 0) R.Finish = I.Finish;
    if (I.TimeSpent >= 0) R.TimeSpent = I.TimeSpent;
  };
  // A fixed seed per backend keeps each run reproducible while giving the two engines different
  // sequences.
  std::mt19937 Rng(GetParam() == DB::TBackend::SQLite ? 2026 : 2027);
  auto Pick = [&](const auto& AValues) { return AValues[Rng() % AValues.size()]; };
  // Finishes cover not given (MinDateTime, −1), empty (0) and a set date; Spent covers not given,
  // 0 and a value.
  const std::vector<double> Starts{46000, 46001}, Lengths{0, 5}, Durations{1, 2}, Finishes{MinDateTime, 0, -1, 46003}, Spent{MinDateTime, 0, 1.5};
  // The empty ident appears three times in six, so half of the items are matched by their values.
  const std::vector<std::string> Idents{"", "", "", "@TYPE", "a", "b"};
  const DBID P = 500;
  auto Source = Tied(TVariant(P));
  std::vector<TM> Model;
  for (int Run = 0; Run < 60; ++Run) {
    SCOPED_TRACE("pass " + std::to_string(Run));
    std::vector<TI> Items;
    TWorkLoadCollection Collection;
    // From 0 to 5 items per pass; a pass with none must delete every row of project 500.
    for (int N = static_cast<int>(Rng() % 6); N > 0; --N) {
      const double Start = Pick(Starts);
      TI I{static_cast<DBID>(1 + Rng() % 2), Start, Start + Pick(Lengths), Pick(Durations), Pick(Finishes), Pick(Spent), Pick(Idents)};
      Items.push_back(I);
      Collection.Add(I.Type, I.Start, I.Due, I.Duration, I.Finish, I.TimeSpent, I.Ident);
    }
    // The storage reads its rows by start date, then id.
    std::stable_sort(Model.begin(), Model.end(), [](const TM& A, const TM& B) { return std::tie(A.Start, A.ID) < std::tie(B.Start, B.ID); });
    // Marks the model rows some item matched in this pass; the unmarked ones are deleted at the
    // end.
    std::vector<char> Confirmed(Model.size(), 0);
    for (const auto& I : Items) {
      size_t Found = 0;
      while (Found < Model.size() && !Matches(Model[Found], I)) ++Found;
      // With no match, a new row goes after all the read rows with ID 0; a @TYPE item makes an
      // empty-ident row, so later @TYPE items find it.
      if (Found == Model.size()) {
        TM New;
        New.Ident = I.Ident == "@TYPE" ? "" : I.Ident;
        Model.push_back(New);
        Confirmed.push_back(0);
      }
      Write(Model[Found], I);
      Confirmed[Found] = 1;
    }
    // Keeps only the confirmed rows, mirroring what EndCalculation deletes.
    std::vector<TM> Kept;
    for (size_t R = 0; R < Model.size(); ++R)
      if (Confirmed[R]) Kept.push_back(Model[R]);
    Model = std::move(Kept);

    Pass(*OpenProject(P), *Source, Collection);
    const auto Stored = Rows(P);
    ASSERT_EQ(Stored.size(), Model.size());
    // The stored rows turned into model rows, keyed by id.
    std::map<DBID, TM> ByID;
    for (const auto& S : Stored) {
      TM M;
      M.ID = S.ID;
      M.Type = S.Type;
      M.Start = S.Start;
      M.Due = S.Due;
      M.Duration = S.Duration;
      M.Finish = S.Finish;
      M.TimeSpent = S.TimeSpent;
      M.Ident = S.Ident;
      ByID[S.ID] = M;
    }
    // Rows kept from before keep their ids and hold the model's values; the new ones are the rest.
    std::multimap<decltype(TM().Values()), DBID> NewRows;
    for (const auto& [ID, M] : ByID) NewRows.emplace(M.Values(), ID);
    for (auto& M : Model) {
      if (M.ID == 0) continue;
      auto It = ByID.find(M.ID);
      ASSERT_NE(It, ByID.end()) << "row " << M.ID << " was deleted";
      EXPECT_EQ(It->second.Values(), M.Values()) << "row " << M.ID;
      // Erases this kept row's entry by id; a lookup by values could hit a new row that holds
      // equal values.
      for (auto N = NewRows.begin(); N != NewRows.end(); ++N)
        if (N->second == M.ID) {
          NewRows.erase(N);
          break;
        }
    }
    for (auto& M : Model) {
      if (M.ID != 0) continue;
      // Each new model row claims one stored row with equal values and takes its id, so the next
      // pass sorts and checks it as a kept row.
      auto It = NewRows.find(M.Values());
      ASSERT_NE(It, NewRows.end()) << "a new row " << M.Ident << " type " << M.Type << " is missing";
      M.ID = It->second;
      NewRows.erase(It);
    }
  }
}
