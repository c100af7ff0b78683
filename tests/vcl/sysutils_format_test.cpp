// Texts of numbers, amounts and times, and the date arithmetic under them.
#include "vcl/exception.h"
#include "vcl/sysutils.h"

#include "platform/system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

using namespace vcl;

namespace {

// The C locale for the test's life, so time and number formats are known.
class CLocale : public ::testing::Test {
protected:
    // Saves any LC_ALL already set so that TearDown can restore it instead of clearing it.
    void SetUp() override
    {
        if (const char* previous = std::getenv("LC_ALL")) FPrevious = previous;
        ::setenv("LC_ALL", "C", 1);
    }
    void TearDown() override
    {
        if (FPrevious)
            ::setenv("LC_ALL", FPrevious->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
        // Drops the profile string overrides a test set, such as the decimal separator, so they
        // don't carry over into later tests.
        win::ClearProfileStringOverrides();
    }

private:
    // Empty when LC_ALL was unset before the test.
    std::optional<std::string> FPrevious;
};

using FloatTexts = CLocale;

TEST_F(FloatTexts, GeneralFormatWithFifteenDigits)
{
    struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {-1234.5, "-1234.5"},
        {0.1, "0.1"},
        {2.0 / 3.0, "0.666666666666667"},
        {static_cast<double>(0.1f), "0.100000001490116"},
        {123456789012345, "123456789012345"},
        {1e15, "1E15"},
        {1234567890123456, "1.23456789012346E15"},
        {1e-5, "0.00001"},
        {1.5e-7, "1.5E-7"},
        {-2.5e300, "-2.5E300"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    // Fifteen significant digits: 2/3 rounds to ...667, and 1234567890123456 has sixteen, so it
    // goes to exponent form with its last digits rounded. 1e15 and 1.5e-7 switch to exponent form,
    // while 123456789012345 and 0.00001 stay plain.
    for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
}

TEST_F(FloatTexts, UseTheUsersDecimalSeparator)
{
    // A comma as the user's decimal separator reaches both float texts, exponent form included,
    // and amount texts.
    win::SetProfileStringOverride("Intl", "sDecimal", ",");
    EXPECT_EQ(FloatToStr(2.5), "2,5");
    EXPECT_EQ(FloatToStr(1.5e-7), "1,5E-7");
    EXPECT_EQ(CurrToStr(Currency{125000}), "12,5");
}

TEST_F(FloatTexts, AmountsHaveUpToFourDecimals)
{
    // Currency counts ten-thousandths: 125000 is 12.5 and -15 is -0.0015, with trailing zeros
    // dropped and no point for whole amounts.
    EXPECT_EQ(CurrToStr(Currency{0}), "0");
    EXPECT_EQ(CurrToStr(Currency{125000}), "12.5");
    EXPECT_EQ(CurrToStr(Currency{-15}), "-0.0015");
    // The smallest int64 amount is the edge case for taking a magnitude, and it still prints all
    // of its digits.
    EXPECT_EQ(CurrToStr(Currency{std::numeric_limits<std::int64_t>::min()}), "-922337203685477.5808");
}

using DateTimes = CLocale;

// Day numbers from Python's datetime: (date - date(1899, 12, 30)).days.
TEST_F(DateTimes, DaysCountFromTheLastDaysOf1899)
{
    struct {
        int year, month, day;
        double days;
    } cases[] = {{2026, 12, 15, 46371}, {1900, 1, 1, 2},         {2000, 2, 29, 36585},
                 {1, 1, 1, -693593},    {9999, 12, 31, 2958465}, {1899, 12, 29, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDate(c.year, c.month, c.day).Value, c.days) << c.year;
        int year = 0, month = 0, day = 0;
        DecodeDate(TDateTime{c.days}, year, month, day);
        // Each case encodes and then decodes back, and the decoded parts are compared as one
        // yyyymmdd number so that a mismatch in any part shows.
        EXPECT_EQ(year * 10000 + month * 100 + day, c.year * 10000 + c.month * 100 + c.day);
    }
    // Invalid dates and times throw EConvertError: February 29 in a non-leap year, year 0 and hour
    // 24.
    EXPECT_THROW(EncodeDate(2026, 2, 29), EConvertError);
    EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST_F(DateTimes, TimeTextShowsTheTimeOfDayOnly)
{
    // A time alone is a fraction of a day with day number 0, so adding it to a date's value gives
    // a full date and time.
    const double evening = EncodeTime(21, 45, 30, 0).Value;
    EXPECT_EQ(TimeToStr(TDateTime{evening}), "21:45:30");
    EXPECT_EQ(TimeToStr(TDateTime{EncodeDate(2026, 12, 15).Value + evening}), "21:45:30");
    // Before 1899 the fraction, taken positive, is still the time of day.
    EXPECT_EQ(TimeToStr(TDateTime{-1.25}), "06:00:00");
    // Rounded to the millisecond, as the class library does.
    EXPECT_EQ(TimeToStr(TDateTime{1 - 1e-10}), "00:00:00");
    // In the C locale a date shows as month/day/two-digit year.
    EXPECT_EQ(DateToStr(EncodeDate(2026, 12, 15)), "12/15/26");
    // With a zero fraction, DateTimeToStr leaves out the time.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 12, 15)), "12/15/26");
    EXPECT_EQ(DateTimeToStr(TDateTime{EncodeDate(2026, 12, 15).Value + evening}), "12/15/26 21:45:30");
}

}  // namespace
