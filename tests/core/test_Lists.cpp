/*
 * Tests two lists. A sorted integer list keeps ascending order and drops duplicates. In a
 * name-value list, names match without regard to case, so adding a name a second time replaces its
 * value.
 */
#include "core/base/Lists.h"

#include <gtest/gtest.h>

using namespace Zavora;

TEST(Lists, SortedIntegerListKeepsOrderWithoutDuplicates) {
  TSortedIntegerList L;
  for (auto V : {5, 1, 9, 5, -3}) L.Add(V);
  EXPECT_EQ(L.Count(), 4);
  EXPECT_EQ(L.GetCommaText(), "-3,1,5,9");
  EXPECT_EQ(L.IndexOf(9), 3);
  EXPECT_EQ(L.IndexOf(4), -1);
  EXPECT_TRUE(L.Remove(1));
  // Once 1 is removed, 5 moves from index 2 to index 1.
  EXPECT_EQ(L.IndexOf(5), 1);
}

TEST(Lists, NamedVariantListReplacesByNameIgnoringCase) {
  TNamedVariantList L;
  L.Add("OwnerID", 4);
  L.Add("descr", "x");
  L.Add("ownerid", 7);
  EXPECT_EQ(L.Count(), 2);
  EXPECT_EQ(L.GetValue("OWNERID").AsInteger(), 7);
  EXPECT_TRUE(L.GetValue("missing").IsNull());
  EXPECT_EQ(L[1].Name, "descr");
}
