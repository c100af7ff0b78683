// The variant: the kind each C++ type makes, and the library's conversions.
#include "vcl/variants.h"

#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace vcl;

namespace {

TEST(Variant, EachTypeMakesItsOwnKind)
{
    struct {
        Variant value;
        TVarType type;
    } cases[] = {
        {Variant(), varEmpty},
        {Variant::Null(), varNull},
        {Variant(std::uint8_t{1}), varByte},
        {Variant(std::int16_t{1}), varSmallint},
        {Variant(1), varInteger},
        {Variant(std::int64_t{1}), varInt64},
        {Variant(true), varBoolean},
        {Variant(1.0f), varSingle},
        {Variant(1.0), varDouble},
        {Variant(Currency{1}), varCurrency},
        {Variant(TDateTime{1}), varDate},
        {Variant("x"), varString},
        {Variant(u"x"), varOleStr},
    };
    // VarTypeName labels a failing case.
    for (const auto& c : cases) EXPECT_EQ(c.value.VarType(), c.type) << VarTypeName(c.type);
}

TEST(Variant, ConvertsAsTheLibraryDoes)
{
    // A dot separator is forced so that the string conversions below don't follow the user's
    // setting.
    win::SetProfileStringOverride("Intl", "sDecimal", ".");
    EXPECT_EQ(Variant(std::uint8_t{200}).AsInteger(), 200);
    // True converts to -1, not 1.
    EXPECT_EQ(Variant(true).AsInteger(), -1);
    EXPECT_EQ(Variant(2.5).AsInteger(), 2) << "halves go to the even neighbour";
    EXPECT_EQ(Variant(3.5).AsInteger(), 4);
    // Currency 125000 is 12.5, which goes to 12 under the even-neighbour rule above.
    EXPECT_EQ(Variant(Currency{125000}).AsInteger(), 12);
    // Spaces around a number text are ignored.
    EXPECT_EQ(Variant(" 12 ").AsInteger(), 12);
    // An empty variant converts to 0, while Null throws.
    EXPECT_EQ(Variant().AsInteger(), 0);
    // The strings TRUE and 0 convert to booleans, and so does any non-zero integer.
    EXPECT_TRUE(Variant("TRUE").AsBoolean());
    EXPECT_FALSE(Variant("0").AsBoolean());
    EXPECT_TRUE(Variant(7).AsBoolean());
    EXPECT_DOUBLE_EQ(Variant("2.5").AsDouble(), 2.5);
    EXPECT_EQ(Variant(0.1).AsString(), "0.1");
    EXPECT_EQ(Variant(Currency{-15}).AsString(), "-0.0015");
    EXPECT_EQ(Variant(false).AsString(), "False");
    // UTF-16 text converts to UTF-8, including a character outside the basic plane.
    EXPECT_EQ(Variant(u"Sm\u00f6rg\u00e5s \U0001F3B5").AsString(), "Sm\u00f6rg\u00e5s \U0001F3B5");
    EXPECT_EQ(Variant::Null().AsString(), "");
    // No fixture restores the override, so it is cleared here.
    win::ClearProfileStringOverrides();
}

TEST(Variant, RefusesConversionsThatDoNotExist)
{
    try {
        Variant("twelve").AsInteger();
        FAIL() << "no error";
    } catch (const EVariantError& error) {
        // The message names both the source kind and the target kind.
        EXPECT_STREQ(error.what(), "Could not convert variant of type (String) into type (Integer)");
    }
    EXPECT_THROW(Variant::Null().AsInteger(), EVariantError);
    EXPECT_THROW(Variant::Null().AsBoolean(), EVariantError);
    // 2^40 and 1e10 both exceed the 32-bit range, so AsInteger throws instead of wrapping.
    EXPECT_THROW(Variant(std::int64_t{1} << 40).AsInteger(), EVariantError);
    EXPECT_THROW(Variant(1e10).AsInteger(), EVariantError);
    EXPECT_THROW(Variant("maybe").AsBoolean(), EVariantError);
}

TEST(Variant, EqualMeansSameKindAndValue)
{
    EXPECT_EQ(Variant(5), Variant(5));
    // The same number in different kinds is unequal, and so is a number text compared with a
    // number.
    EXPECT_NE(Variant(5), Variant(std::int16_t{5}));
    EXPECT_NE(Variant("5"), Variant(5));
    EXPECT_EQ(Variant(), Variant());
}

}  // namespace
