/*
 * Checks GetLastChangeTimestamp on test_records. It returns -657434.0 when there are no rows, and
 * the same value when lastchangedtsp is not among the loaded fields. Otherwise it returns the
 * largest stamp among the loaded rows, without moving the active row or leaving pending changes.
 */
#include "../core/data/DataFixture.h"

#include "_ZAVDBUtils.h"
#include "core/db/Database.h"

using namespace Zavora;

class LastChangeTest : public Test::TDataTest {};
ZAV_DB_TEST_SUITE(LastChangeTest);

TEST_P(LastChangeTest, LargestStampOfTheLoadedRows) {
  TQXRecordSet RS("test_records");
  RS.Open();
  EXPECT_EQ(GetLastChangeTimestamp(RS), -657434.0); // no rows

  AddPerson("Rita", 3);
  // The stamps for ids 1 to 3 put the largest, 3.25, on the middle row, so an answer taken from
  // the last row would give 2.75 and fail.
  for (auto [Id, Stamp] : {std::pair{1, 2.5}, {2, 3.25}, {3, 2.75}}) {
    auto S = Conn().Prepare("UPDATE test_records SET lastchangedtsp = ? WHERE id = ?");
    S->BindFloat(0, Stamp);
    S->BindInt(1, Id);
    S->Execute();
  }
  RS.Refresh();
  int Active = RS.GetActiveRecNo();
  EXPECT_EQ(GetLastChangeTimestamp(RS), 3.25);
  EXPECT_EQ(RS.GetActiveRecNo(), Active);
  EXPECT_FALSE(RS.HasPendingChanges());

  TQXRecordSet Without("test_records");
  Without.SetFieldNames({"hours"});
  Without.Open();
  EXPECT_EQ(GetLastChangeTimestamp(Without), -657434.0); // no such field loaded
}
