/*
 * Checks that the variant converts between string, number, boolean and null. It throws
 * EConvertError for text that is not a number, for a comma decimal and for an integer out of
 * range. It compares numbers by value, but a string never equals a number.
 */
#include "core/base/Exceptions.h"
#include "core/base/Variant.h"

#include <gtest/gtest.h>

using namespace Zavora;

TEST(Variant, ConvertsBetweenKindsAndRefusesNonsense) {
  EXPECT_EQ(TVariant("42").AsInteger(), 42);
  EXPECT_EQ(TVariant(" 2.5 ").AsFloat(), 2.5);
  EXPECT_EQ(TVariant(2.5).AsString(), "2.5");
  EXPECT_EQ(TVariant(true).AsInteger(), 1);
  EXPECT_EQ(TVariant().AsFloat(), 0.0);
  EXPECT_TRUE(TVariant("True").AsBoolean());
  EXPECT_THROW(TVariant("abc").AsInteger(), EConvertError);
  EXPECT_THROW(TVariant("1,5").AsFloat(), EConvertError);
  EXPECT_THROW(TVariant(1e30).AsInteger(), EConvertError);
  EXPECT_TRUE(TVariant(3) == TVariant(3.0));
  EXPECT_FALSE(TVariant("3") == TVariant(3));
}
