/*
 * Checks the string list and the integer-constant registry. Text and SetText convert between lines
 * and one text in which each line ends with CR LF. Index errors carry the bad index, and Assign
 * copies only from another list. A type name registered with a pair of converters maps identifiers
 * to integers both ways until it is registered again or unregistered.
 */
#include "vcl/classes.h"

#include "vcl/exception.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(StringListTest, TextJoinsLinesWithCrLf)
{
    vcl::TStringList list;
    // Add returns the index the new line lands at, so two adds give 0 and then 1.
    EXPECT_EQ(list.Add("/m/Track01.wav"), 0);
    EXPECT_EQ(list.Add("/m/Track02.wav"), 1);
    EXPECT_EQ(list.Count(), 2);
    // Every line ends with CR LF, the last one too, and an empty list gives an empty text.
    EXPECT_EQ(list.Text(), "/m/Track01.wav\r\n/m/Track02.wav\r\n");
    EXPECT_EQ(vcl::TStringList().Text(), "");
}

TEST(StringListTest, SetTextSplitsAtEveryLineBreakKind)
{
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // CR LF, a lone LF and a lone CR each end a line, and a break at the end adds no empty line.
    // So "\n" gives one empty line, "" gives none, and two breaks in a row give an empty line
    // between them.
    const Case cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},     {"a\nb", {"a", "b"}}, {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}}, {"\n", {""}},         {"", {}},
    };
    for (const Case& c : cases) {
        // Labels any failure with the input text, so a broken case can be told from the others.
        SCOPED_TRACE(c.text);
        vcl::TStringList list;
        list.SetText(c.text);
        EXPECT_EQ(list.Lines(), c.lines);
    }
}

TEST(StringListTest, TextRoundTrips)
{
    vcl::TStringList list{"one", "", "three"};
    vcl::TStringList copy;
    // The empty middle line survives: Text gives "one\r\n\r\nthree\r\n" and SetText splits that
    // back into three lines.
    copy.SetText(list.Text());
    EXPECT_EQ(copy.Lines(), list.Lines());
}

TEST(StringListTest, IndexErrorsNameTheIndex)
{
    vcl::TStringList list{"a"};
    // On a one-line list, both -1 and 1 are out of range, and the message quotes the index exactly
    // as it was passed.
    for (int index : {-1, 1}) {
        try {
            list.Strings(index);
            ADD_FAILURE() << index;
        } catch (const vcl::EStringListError& e) {
            EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(index) + ")");
        }
    }
    EXPECT_THROW(list.Delete(1), vcl::EListError);
    // Insert takes an index up to Count, which appends, and refuses Count + 1. So 2 fails here
    // while 1 succeeds on the next line.
    EXPECT_THROW(list.Insert(2, "x"), vcl::EListError);
    list.Insert(1, "b");
    list.Insert(0, "z");
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"z", "a", "b"}));
    // IndexOf ignores case, so "A" finds "a" at index 1, and a missing line gives -1.
    EXPECT_EQ(list.IndexOf("A"), 1);
    EXPECT_EQ(list.IndexOf("q"), -1);
}

TEST(StringListTest, AssignCopiesListsAndRefusesOthers)
{
    vcl::TStringList source{"x", "y"};
    vcl::TStringList target{"old"};
    // Assign replaces the target's lines, so "old" is gone afterwards.
    target.Assign(&source);
    EXPECT_EQ(target.Lines(), source.Lines());
    vcl::TPersistent other;
    // A plain TPersistent is not a string list, so Assign from it raises EConvertError.
    EXPECT_THROW(target.Assign(&other), vcl::EConvertError);
}

// The device-number names, as a unit registers them at start-up.
constexpr std::array<vcl::TIdentMapEntry, 2> kDeviceIds{{{-2, "InvalidId"}, {-1, "MapperId"}}};

// Registers "TMMDeviceId" with two lambdas that forward to the table-based IdentToInt and
// IntToIdent over kDeviceIds. Several tests call this, and registering the same name again
// replaces the earlier pair.
void RegisterDeviceIds()
{
    vcl::RegisterIntegerConsts(
        "TMMDeviceId",
        [](const std::string& ident, std::int32_t& value) { return vcl::IdentToInt(ident, value, kDeviceIds); },
        [](std::int32_t value, std::string& ident) { return vcl::IntToIdent(value, ident, kDeviceIds); });
}

TEST(IntegerConstsTest, RegisteredTypeConvertsBothWays)
{
    RegisterDeviceIds();
    std::string ident;
    // -1 and -2 are in the table, and -3 is not, so -3 gives false.
    EXPECT_TRUE(vcl::IntToIdent("TMMDeviceId", -1, ident));
    EXPECT_EQ(ident, "MapperId");
    EXPECT_TRUE(vcl::IntToIdent("TMMDeviceId", -2, ident));
    EXPECT_EQ(ident, "InvalidId");
    EXPECT_FALSE(vcl::IntToIdent("TMMDeviceId", -3, ident));

    // The identifier is matched without regard to case.
    for (const char* name : {"MapperId", "mapperid", "MAPPERID"}) {
        std::int32_t value = 0;
        EXPECT_TRUE(vcl::IdentToInt("TMMDeviceId", name, value)) << name;
        EXPECT_EQ(value, -1);
    }
    std::int32_t value = 5;
    // A prefix such as "Mapper" is not a match, and the failed lookup leaves value at 5.
    EXPECT_FALSE(vcl::IdentToInt("TMMDeviceId", "Mapper", value));
    EXPECT_EQ(value, 5);
}

TEST(IntegerConstsTest, UnknownTypeHasNoConversions)
{
    std::int32_t value = 0;
    std::string ident;
    EXPECT_FALSE(vcl::FindIdentToInt("TNoSuchType"));
    EXPECT_FALSE(vcl::IdentToInt("TNoSuchType", "MapperId", value));
    EXPECT_FALSE(vcl::IntToIdent("TNoSuchType", -1, ident));
}

TEST(IntegerConstsTest, RegisteringAgainReplacesAndUnregisterRemoves)
{
    RegisterDeviceIds();
    // Registering the same name again replaces the converters. IntToIdent(-1) then comes from the
    // new lambda, giving "Seven" instead of "MapperId".
    vcl::RegisterIntegerConsts(
        "TMMDeviceId", [](const std::string&, std::int32_t& v) { return v = 7, true; },
        [](std::int32_t, std::string& s) { return s = "Seven", true; });
    std::string ident;
    ASSERT_TRUE(vcl::IntToIdent("TMMDeviceId", -1, ident));
    EXPECT_EQ(ident, "Seven");
    // Once unregistered, the name has no converter, so FindIntToIdent tests false.
    vcl::UnregisterIntegerConsts("TMMDeviceId");
    EXPECT_FALSE(vcl::FindIntToIdent("TMMDeviceId"));
}

}  // namespace
