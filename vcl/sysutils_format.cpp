// Texts of numbers, amounts, dates and times, and the date-time arithmetic
// they rest on.
#include "vcl/exception.h"
#include "vcl/sysutils.h"

#include "platform/system.h"

#include <langinfo.h>
#include <locale.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vcl {

namespace {

// Used to turn TDateTime values into whole milliseconds before they are split into date and time.
constexpr std::int64_t kMSecsPerDay = 86400000;
constexpr std::int64_t kDaysFrom1970 = 25569;  // 30 December 1899 to 1 January 1970
constexpr int kGeneralPrecision = 15;

// An empty profile setting falls back to ".", so the separator is never empty.
std::string DecimalSeparator()
{
    char separator[8];
    win::GetProfileStringA("Intl", "sDecimal", ".", separator, sizeof separator);
    return separator[0] ? separator : ".";
}

// Days since 1 January 1970 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Years start in March, so the leap day ends a year, and January and February count to the
    // year before. Eras of 400 years hold 146097 days, and negative years round the era down.
    // Example 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 ×
    // 146097 + 135080 − 719468 = 0.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day)
{
    days += 719468;
    // Rounds the era down for negative days, so dayOfEra stays in 0..146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2));
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The value in whole milliseconds, rounded as the class library does: the
// date is the whole days towards zero, the time the rest taken positive.
void SplitMilliseconds(TDateTime value, std::int64_t& days, std::int64_t& msecOfDay)
{
    // Rounding comes first, so a value within half a millisecond of midnight counts as the next
    // day at 00:00. Division truncates towards zero: −1.25 gives total −108000000, days −1 and
    // msecOfDay 21600000, that is 06:00.
    const auto total = static_cast<std::int64_t>(std::nearbyint(value.Value * kMSecsPerDay));
    days = total / kMSecsPerDay;
    msecOfDay = std::llabs(total) % kMSecsPerDay;
}

// strftime with the format the user's locale gives for `item`.
std::string LocaleFormat(nl_item item, const char* fallback, const std::tm& fields)
{
    // An empty name takes the locale from the user's environment. Failing that, "C" is tried, and
    // failing both, the fallback format is used with the global locale.
    locale_t locale = ::newlocale(LC_TIME_MASK, "", nullptr);
    if (!locale) locale = ::newlocale(LC_TIME_MASK, "C", nullptr);
    const char* format = locale ? ::nl_langinfo_l(item, locale) : nullptr;
    char text[128];
    std::size_t length = ::strftime_l(text, sizeof text, format && *format ? format : fallback, &fields,
                                      locale ? locale : LC_GLOBAL_LOCALE);
    if (locale) ::freelocale(locale);
    return std::string(text, length);
}

std::string WithoutTrailingZeros(std::string digits)
{
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return digits;
}

}  // namespace

TDateTime EncodeDate(int Year, int Month, int Day)
{
    static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The day is checked against the month's length plus February's leap day: 29 February 1900 is
    // refused, 29 February 2000 accepted.
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 ||
        Day > kDaysInMonth[Month - 1] + (Month == 2 && IsLeapYear(Year)))
        throw EConvertError("Invalid argument to date encode");
    // 1 January 1970 is 0 days from 1970, so it becomes 25569.
    return TDateTime{static_cast<double>(DaysFromCivil(Year, Month, Day) + kDaysFrom1970)};
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec)
{
    if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999)
        throw EConvertError("Invalid argument to time encode");
    const std::int64_t msec = ((Hour * 60LL + Min) * 60 + Sec) * 1000 + MSec;
    return TDateTime{static_cast<double>(msec) / kMSecsPerDay};
}

void DecodeDate(TDateTime Date, int& Year, int& Month, int& Day)
{
    std::int64_t days = 0, msec = 0;
    SplitMilliseconds(Date, days, msec);
    CivilFromDays(days - kDaysFrom1970, Year, Month, Day);
}

void DecodeTime(TDateTime Time, int& Hour, int& Min, int& Sec, int& MSec)
{
    std::int64_t days = 0, msec = 0;
    SplitMilliseconds(Time, days, msec);
    // 45296789 ms gives 12 h, 34 min, 56 s and 789 ms.
    MSec = static_cast<int>(msec % 1000);
    Sec = static_cast<int>(msec / 1000 % 60);
    Min = static_cast<int>(msec / 60000 % 60);
    Hour = static_cast<int>(msec / 3600000);
}

std::string FloatToStr(double Value)
{
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
    // −0 compares equal to 0 and so gives "0" without a sign.
    if (Value == 0) return "0";
    // "-d.dddddddddddddde+XX": the value rounded to 15 significant digits.
    char text[40];
    std::snprintf(text, sizeof text, "%.*e", kGeneralPrecision - 1, Value);
    std::string mantissa(text);
    const std::size_t e = mantissa.find('e');
    // The exponent is the place of the first significant digit: 3 for 1234.5, whose digits trim to
    // "12345".
    const int exponent = std::atoi(mantissa.c_str() + e + 1);
    const bool negative = mantissa[0] == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
        if (mantissa[i] != '.') digits += mantissa[i];
    digits = WithoutTrailingZeros(digits);

    const std::string separator = DecimalSeparator();
    std::string result = negative ? "-" : "";
    // Scientific form is used for 16 or more digits before the point or for values below 0.00001:
    // 1e20 gives "1E20", and 1.5e-7 gives "1.5E-7".
    if (exponent >= kGeneralPrecision || exponent < -5) {
        result += digits.substr(0, 1);
        if (digits.size() > 1) result += separator + digits.substr(1);
        return result + "E" + std::to_string(exponent);
    }
    // 0.00012 has exponent −4: "0", the separator, three zeros, then "12".
    if (exponent < 0) return result + "0" + separator + std::string(-exponent - 1, '0') + digits;
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    // 100 has digits "1" and exponent 2 and is padded to "100"; 1234.5 splits after 4 digits into
    // "1234" and "5".
    if (digits.size() <= whole) return result + digits + std::string(whole - digits.size(), '0');
    return result + digits.substr(0, whole) + separator + digits.substr(whole);
}

std::string CurrToStr(Currency Value)
{
    const bool negative = Value.Scaled < 0;
    // Magnitude in unsigned arithmetic, so the smallest amount has one too.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(Value.Scaled) : static_cast<std::uint64_t>(Value.Scaled);
    // Scaled −12345 gives "-1" and fraction 2345, so "-1.2345"; Scaled −5 gives "-0.0005".
    std::string result = (negative ? "-" : "") + std::to_string(magnitude / 10000);
    if (const std::uint64_t fraction = magnitude % 10000) {
        char digits[8];
        // Leading zeros keep the place value, so fraction 5 prints "0005". The trimming loop ends
        // because a non-zero fraction has a non-zero digit, and 5000 ends as "5".
        std::snprintf(digits, sizeof digits, "%04" PRIu64, fraction);
        std::string decimals(digits);
        while (decimals.back() == '0') decimals.pop_back();
        result += DecimalSeparator() + decimals;
    }
    return result;
}

std::string TimeToStr(TDateTime Time)
{
    std::tm fields{};
    int msec = 0;
    DecodeTime(Time, fields.tm_hour, fields.tm_min, fields.tm_sec, msec);
    return LocaleFormat(T_FMT, "%H:%M:%S", fields);
}

std::string DateToStr(TDateTime Date)
{
    std::tm fields{};
    int year = 0, month = 0;
    DecodeDate(Date, year, month, fields.tm_mday);
    // struct tm counts years from 1900 and months from 0.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    return LocaleFormat(D_FMT, "%m/%d/%y", fields);
}

std::string DateTimeToStr(TDateTime DateTime)
{
    std::int64_t days = 0, msec = 0;
    SplitMilliseconds(DateTime, days, msec);
    // Midnight is judged after the same millisecond rounding as DecodeTime, so a time that rounds
    // to 00:00:00.000 is left out.
    return msec == 0 ? DateToStr(DateTime) : DateToStr(DateTime) + " " + TimeToStr(DateTime);
}

}  // namespace vcl
