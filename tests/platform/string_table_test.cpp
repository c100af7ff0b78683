/*
 * Tests LoadStringA on texts that RegisterStringResource puts in the program's own string table.
 * Each call copies at most one byte less than the buffer size, ends the copy with a terminator,
 * and returns the number of text bytes copied. Registering an id again replaces its text. A
 * missing id or another module's handle empties the buffer and returns 0. A null or zero-size
 * buffer returns 0 and leaves the memory untouched.
 */
#include "platform/kernel.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace win;

struct LoadCase {
    int bufferMax;
    const char* expected;
};

class LoadStringTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadStringTest, CopiesAtMostOneLessThanTheBuffer)
{
    RegisterStringResource(60, "Change to property while device was open");
    const LoadCase& c = GetParam();
    char buffer[64];
    // The 'x' fill lets the last check see whether any byte at or past bufferMax was written.
    std::memset(buffer, 'x', sizeof buffer);
    int length = LoadStringA(GetModuleHandleA(nullptr), 60, buffer, c.bufferMax);
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected)));
    EXPECT_EQ(buffer[c.bufferMax], 'x');  // nothing written past the buffer
}

// The text is 40 bytes long, so 41 holds it plus the terminator, 40 keeps 39 bytes, 7 keeps
// "Change", and 1 leaves room only for the terminator.
INSTANTIATE_TEST_SUITE_P(Truncation, LoadStringTest,
                         ::testing::Values(LoadCase{63, "Change to property while device was open"},
                                           LoadCase{41, "Change to property while device was open"},
                                           LoadCase{40, "Change to property while device was ope"},
                                           LoadCase{7, "Change"}, LoadCase{2, "C"}, LoadCase{1, ""}));

TEST(LoadString, MissingTextIsEmpty)
{
    // The "old" contents show that a missing text still writes an empty string.
    char buffer[16] = "old";
    EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 9999, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(LoadString, NullInstanceMeansTheProgram)
{
    RegisterStringResource(1, "one");
    char buffer[16];
    EXPECT_EQ(LoadStringA(nullptr, 1, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "one");
}

TEST(LoadString, OtherModulesHaveNoTexts)
{
    RegisterStringResource(1, "one");
    char buffer[16] = "old";
    EXPECT_EQ(LoadStringA(GetModuleHandleA("kernel32.dll"), 1, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(LoadString, RegisteringAgainReplacesTheText)
{
    RegisterStringResource(2, "first");
    RegisterStringResource(2, "second");
    char buffer[16];
    EXPECT_EQ(LoadStringA(nullptr, 2, buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "second");
}

TEST(LoadString, CutNeverSplitsACharacter)
{
    RegisterStringResource(3, "Lå");  // 'å' takes two bytes
    char buffer[8];
    // "Lå" is three bytes, so a buffer of 3 leaves room for two, which would split å; only "L" is
    // copied. A buffer of 4 holds all three bytes.
    EXPECT_EQ(LoadStringA(nullptr, 3, buffer, 3), 1);
    EXPECT_STREQ(buffer, "L");
    EXPECT_EQ(LoadStringA(nullptr, 3, buffer, 4), 3);
    EXPECT_STREQ(buffer, "Lå");
}

TEST(LoadString, RefusesNoBuffer)
{
    EXPECT_EQ(LoadStringA(nullptr, 1, nullptr, 10), 0);
    char buffer[4] = "abc";
    // A zero-size buffer is never written, so "abc" survives.
    EXPECT_EQ(LoadStringA(nullptr, 1, buffer, 0), 0);
    EXPECT_STREQ(buffer, "abc");
}
