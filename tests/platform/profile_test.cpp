#include "platform/system.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <locale.h>
#include <unistd.h>

using namespace win;

// glibc's newlocale keeps a copy of LOCPATH it never frees; LOCPATH is set
// only by these tests, so the leak checker is told to ignore it.
// The frame is __argz_add_sep in GCC's reports and argz_add_sep in clang's.
extern "C" const char* __lsan_default_suppressions() { return "leak:argz_add_sep\n"; }

namespace {

std::string profileString(const char* section, const char* key, const char* defaultValue = "?", DWORD size = 64)
{
    char buffer[64];
    GetProfileStringA(section, key, defaultValue, buffer, size);
    return buffer;
}

bool localeExists(const std::string& name)
{
    locale_t probe = ::newlocale(LC_NUMERIC_MASK, name.c_str(), nullptr);
    if (probe) ::freelocale(probe);
    return probe != nullptr;
}

// Makes `name` (language_COUNTRY.UTF-8) available: the system's when it has
// it, else compiled by localedef into the build tree and found through
// LOCPATH. False when neither works. glibc remembers a locale it failed to
// find under a path for the rest of the process, so the build tree is looked
// at only once the locale is there.
bool provideLocale(const std::string& name)
{
    namespace fs = std::filesystem;
    fs::path root = fs::path(nv::testing::TestBinaryDir()) / "locales";
    if (!fs::exists(root / name)) {
        if (!std::getenv("LOCPATH") && localeExists(name)) return true;
        // Built aside and moved in, as tests run side by side.
        fs::path scratch = root / (".build-" + std::to_string(::getpid()));
        fs::create_directories(scratch);
        std::string source = name.substr(0, name.find('.'));
        std::string command =
            "localedef -i " + source + " -f UTF-8 '" + (scratch / name).string() + "' >/dev/null 2>&1";
        int status = std::system(command.c_str());
        std::error_code ignored;
        if (status == 0) fs::rename(scratch / name, root / name, ignored);
        fs::remove_all(scratch, ignored);
        if (!fs::exists(root / name)) return false;
    }
    ::setenv("LOCPATH", root.c_str(), 1);
    return localeExists(name);
}

// The locale variables as the test found them, put back afterwards, with the
// overrides cleared: each test sees the process as it started.
class ProfileEnvironment {
public:
    ProfileEnvironment()
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~ProfileEnvironment()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
        ClearProfileStringOverrides();
    }

private:
    static constexpr const char* kNames[] = {"LC_ALL", "LC_NUMERIC", "LANG", "LOCPATH"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class Profile : public ::testing::Test {
    ProfileEnvironment environment_;
};

}  // namespace

TEST_F(Profile, IntlSeparatorsOfTheCLocale)
{
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(profileString("Intl", "sDecimal"), ".");
    EXPECT_EQ(profileString("Intl", "sList"), ",");
}

struct LocaleCase {
    const char* locale;
    const char* decimal;
    const char* list;
};

class ProfileLocaleTest : public ::testing::TestWithParam<LocaleCase> {
    ProfileEnvironment environment_;
};

TEST_P(ProfileLocaleTest, IntlSeparatorsFollowTheUsersLocale)
{
    const LocaleCase& c = GetParam();
    if (!provideLocale(c.locale)) GTEST_SKIP() << c.locale << " is not available";
    ::setenv("LC_ALL", c.locale, 1);
    EXPECT_EQ(profileString("Intl", "sDecimal"), c.decimal);
    EXPECT_EQ(profileString("Intl", "sList"), c.list);
    // The program's own locale is left alone.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    EXPECT_STREQ(printed, "1.5");
}

INSTANTIATE_TEST_SUITE_P(Locales, ProfileLocaleTest,
                         ::testing::Values(LocaleCase{"de_DE.UTF-8", ",", ";"}, LocaleCase{"en_US.UTF-8", ".", ","},
                                           LocaleCase{"fr_FR.UTF-8", ",", ";"}),
                         [](const auto& info) { return std::string(info.param.locale).substr(0, 5); });

TEST_F(Profile, NumericCategoryAloneDecides)
{
    if (!provideLocale("de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not available";
    ::unsetenv("LC_ALL");
    ::setenv("LANG", "C", 1);
    ::setenv("LC_NUMERIC", "de_DE.UTF-8", 1);
    EXPECT_EQ(profileString("Intl", "sDecimal"), ",");
}

TEST_F(Profile, OverridesTakeThePlaceOfTheSystemsValues)
{
    ::setenv("LC_ALL", "C", 1);
    SetProfileStringOverride("Intl", "sDecimal", ",");
    SetProfileStringOverride("intl", "SLIST", "|");  // names compare without regard to case
    EXPECT_EQ(profileString("Intl", "sDecimal"), ",");
    EXPECT_EQ(profileString("INTL", "sList"), "|");
    ClearProfileStringOverrides();
    EXPECT_EQ(profileString("Intl", "sDecimal"), ".");
    EXPECT_EQ(profileString("Intl", "sList"), ",");
}

TEST_F(Profile, RemovedValueGivesTheDefault)
{
    RemoveProfileStringOverride("Intl", "sList");
    char buffer[2];
    EXPECT_EQ(GetProfileStringA("Intl", "sList", ";", buffer, sizeof buffer), 1u);
    EXPECT_STREQ(buffer, ";");
    EXPECT_EQ(profileString("Intl", "sList", nullptr), "");
    EXPECT_NE(profileString("Intl", "sDecimal"), "?");  // the others stay
}

TEST_F(Profile, UnknownValuesGiveTheDefault)
{
    EXPECT_EQ(profileString("Intl", "sNoSuchValue", "fallback"), "fallback");
    EXPECT_EQ(profileString("Other", "sDecimal", "fallback"), "fallback");
    SetProfileStringOverride("Other", "key", "set");
    EXPECT_EQ(profileString("Other", "key"), "set");
}

struct TruncationCase {
    DWORD size;
    DWORD copied;
    const char* expected;
};

class ProfileTruncationTest : public ::testing::TestWithParam<TruncationCase> {
    ProfileEnvironment environment_;
};

TEST_P(ProfileTruncationTest, CopiesAtMostOneLessThanTheBuffer)
{
    const TruncationCase& c = GetParam();
    SetProfileStringOverride("Intl", "sLong", "abcdef");
    char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    EXPECT_EQ(GetProfileStringA("Intl", "sLong", "", buffer, c.size), c.copied);
    if (c.size > 0) {
        EXPECT_STREQ(buffer, c.expected);
    }
    EXPECT_EQ(buffer[c.size], 'x');
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProfileTruncationTest,
                         ::testing::Values(TruncationCase{0, 0, ""}, TruncationCase{1, 0, ""},
                                           TruncationCase{2, 1, "a"}, TruncationCase{6, 5, "abcde"},
                                           TruncationCase{7, 6, "abcdef"}, TruncationCase{15, 6, "abcdef"}));

TEST_F(Profile, DefaultIsTruncatedLikeAValue)
{
    char buffer[3];
    EXPECT_EQ(GetProfileStringA("Intl", "sMissing", "long default", buffer, sizeof buffer), 2u);
    EXPECT_STREQ(buffer, "lo");
}
