/*
 * Tests how the engine binds the audio compression manager library, which it finds under
 * mm::ACMLibraryName. A fake library stands in, registered as a built-in module whose exported
 * names map to static FakeManager functions. Those functions record what was called and check the
 * arguments the engine passes. Each test runs against freshly released bindings, installs a chosen
 * set of entries, calls BindCompressionManager, and checks the handle, the presence flag, the
 * bound pointers and mm::GetFormatTexts. ACMAvailable needs a manager version of at least
 * 0x02000000, and when the manager's texts cannot be used, the built-in ones are returned instead.
 */
#include "engine/format/acm_binding.h"

#include "engine/format/wave_format.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// Fake compression managers, registered as built-in modules under the name
// the engine loads.
struct FakeManager {
    // Static state is shared by all tests, so SetUp must reset every field before each test.
    static inline win::DWORD version = 0x02000000;
    static inline int versionCalls = 0;
    static inline bool detailsSucceed = true;
    static inline std::string lastCall;

    static win::DWORD GetVersion()
    {
        ++versionCalls;
        return version;
    }

    static win::MMRESULT TagDetails(win::HACMDRIVER driver, win::ACMFORMATTAGDETAILSA* details, win::DWORD flags)
    {
        lastCall = "tag";
        if (!detailsSucceed) return win::ACMERR_NOTPOSSIBLE;
        // The engine has to pass a null driver, the exact flag and struct size, and an empty name
        // buffer, or the fake rejects the call as invalid.
        if (driver != nullptr || flags != win::ACM_FORMATTAGDETAILSF_FORMATTAG ||
            details->cbStruct != sizeof(win::ACMFORMATTAGDETAILSA) || details->szFormatTag[0] != '\0')
            return win::MMSYSERR_INVALPARAM;
        // For CdStereo, dwFormatTag is 1, which gives "Manager tag 1".
        std::snprintf(details->szFormatTag, sizeof details->szFormatTag, "Manager tag %u",
                      static_cast<unsigned>(details->dwFormatTag));
        return win::MMSYSERR_NOERROR;
    }

    static win::MMRESULT FormatDetails(win::HACMDRIVER driver, win::ACMFORMATDETAILSA* details, win::DWORD flags)
    {
        lastCall = "format";
        if (!detailsSucceed) return win::ACMERR_NOTPOSSIBLE;
        // cbwfx must match mm::WaveFormatSize of the attached format, and the tag the engine
        // copied must equal the format's own tag.
        if (driver != nullptr || flags != win::ACM_FORMATDETAILSF_FORMAT ||
            details->cbStruct != sizeof(win::ACMFORMATDETAILSA) || details->pwfx == nullptr ||
            details->cbwfx != static_cast<win::DWORD>(mm::WaveFormatSize(details->pwfx)) ||
            details->dwFormatTag != details->pwfx->wFormatTag)
            return win::MMSYSERR_INVALPARAM;
        std::snprintf(details->szFormat, sizeof details->szFormat, "Manager format %u Hz",
                      static_cast<unsigned>(details->pwfx->nSamplesPerSec));
        return win::MMSYSERR_NOERROR;
    }

    static win::MMRESULT StreamClose(win::HACMSTREAM, win::DWORD) { return win::MMSYSERR_NOERROR; }
};

// Casts each fake to FARPROC so functions with different signatures fit in one map; the tests then
// compare the bound pointers back to the originals.
template <typename Proc>
win::FARPROC Entry(Proc proc)
{
    return reinterpret_cast<win::FARPROC>(proc);
}

// Leaves out acmFormatSuggest, acmStreamOpen, acmStreamSize, acmStreamConvert and the header
// calls, so those pointers must stay null after binding.
std::map<std::string, win::FARPROC> FullManager()
{
    return {{"acmGetVersion", Entry(&FakeManager::GetVersion)},
            {"acmFormatTagDetailsA", Entry(&FakeManager::TagDetails)},
            {"acmFormatDetailsA", Entry(&FakeManager::FormatDetails)},
            {"acmStreamClose", Entry(&FakeManager::StreamClose)}};
}

class CompressionManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Releases first, so a binding left by an earlier test cannot leak into this one.
        mm::ReleaseCompressionManager();
        FakeManager::version = 0x02000000;
        FakeManager::versionCalls = 0;
        FakeManager::detailsSucceed = true;
        FakeManager::lastCall.clear();
        // Sets the Intl separator settings to known values, so the expected texts are the same on
        // every host.
        win::SetProfileStringOverride("Intl", "sList", ",");
        win::SetProfileStringOverride("Intl", "sDecimal", ".");
    }
    void TearDown() override
    {
        mm::ReleaseCompressionManager();
        win::UnregisterBuiltinModule(mm::ACMLibraryName);
        win::ClearProfileStringOverrides();
    }

    void Install(std::map<std::string, win::FARPROC> entries)
    {
        win::RegisterBuiltinModule(mm::ACMLibraryName, std::move(entries));
    }
};

// Checks every entry except acmGetVersion, since the version query is bound before availability is
// known.
void ExpectNothingBeyondVersionBound()
{
    EXPECT_EQ(mm::acmFormatTagDetailsA, nullptr);
    EXPECT_EQ(mm::acmFormatDetailsA, nullptr);
    EXPECT_EQ(mm::acmFormatSuggest, nullptr);
    EXPECT_EQ(mm::acmStreamOpen, nullptr);
    EXPECT_EQ(mm::acmStreamClose, nullptr);
    EXPECT_EQ(mm::acmStreamSize, nullptr);
    EXPECT_EQ(mm::acmStreamConvert, nullptr);
    EXPECT_EQ(mm::acmStreamPrepareHeader, nullptr);
    EXPECT_EQ(mm::acmStreamUnprepareHeader, nullptr);
}

TEST_F(CompressionManager, AbsentLibraryLeavesEverythingUnbound)
{
    win::UnregisterBuiltinModule(mm::ACMLibraryName);
    // Sets a known error mode so the test can check that binding restores it.
    win::SetErrorMode(win::SEM_FAILCRITICALERRORS);
    mm::BindCompressionManager();
    // SetErrorMode returns the mode it replaces, so this reads what BindCompressionManager left
    // behind.
    EXPECT_EQ(win::SetErrorMode(0), win::SEM_FAILCRITICALERRORS);  // the previous mode is back
    EXPECT_EQ(mm::ACMLibraryHandle, nullptr);
    EXPECT_FALSE(mm::ACMPresent);
    EXPECT_FALSE(mm::ACMAvailable());
    EXPECT_EQ(mm::acmGetVersion, nullptr);
    ExpectNothingBeyondVersionBound();
}

TEST_F(CompressionManager, LibraryWithoutVersionQueryIsAbsent)
{
    // A library that lacks acmGetVersion is dropped entirely: the handle is null even though the
    // module loaded.
    Install({{"acmFormatTagDetailsA", Entry(&FakeManager::TagDetails)}});
    mm::BindCompressionManager();
    EXPECT_EQ(mm::ACMLibraryHandle, nullptr);
    EXPECT_FALSE(mm::ACMPresent);
    EXPECT_FALSE(mm::ACMAvailable());
    ExpectNothingBeyondVersionBound();
}

TEST_F(CompressionManager, VersionOneIsPresentButNotAvailable)
{
    // Tests both ends of the range below 0x02000000. Each pass installs the module again and binds
    // again.
    for (win::DWORD version : {0x01000000u, 0x01FFFFFFu}) {
        FakeManager::version = version;
        Install(FullManager());
        mm::BindCompressionManager();
        EXPECT_NE(mm::ACMLibraryHandle, nullptr);
        EXPECT_TRUE(mm::ACMPresent);
        EXPECT_NE(mm::acmGetVersion, nullptr);
        EXPECT_FALSE(mm::ACMAvailable()) << std::hex << version;
        ExpectNothingBeyondVersionBound();
    }
}

TEST_F(CompressionManager, VersionTwoExactlyIsAvailableAndBindsWhatItHas)
{
    FakeManager::version = 0x02000000;
    Install(FullManager());
    mm::BindCompressionManager();
    EXPECT_TRUE(mm::ACMPresent);
    EXPECT_TRUE(mm::ACMAvailable());
    EXPECT_EQ(mm::acmFormatTagDetailsA, &FakeManager::TagDetails);
    EXPECT_EQ(mm::acmFormatDetailsA, &FakeManager::FormatDetails);
    EXPECT_EQ(mm::acmStreamClose, &FakeManager::StreamClose);
    // FullManager has no acmStreamOpen, so binding leaves this pointer null rather than failing.
    EXPECT_EQ(mm::acmStreamOpen, nullptr);  // missing from the library: stays empty
}

TEST_F(CompressionManager, AvailabilityAsksTheLibraryEachTime)
{
    Install(FullManager());
    mm::BindCompressionManager();
    // Counts calls after binding, so calls made while binding do not matter.
    const int callsAfterBinding = FakeManager::versionCalls;
    EXPECT_TRUE(mm::ACMAvailable());
    FakeManager::version = 0x01000000;
    EXPECT_FALSE(mm::ACMAvailable());
    // Two ACMAvailable calls make two GetVersion calls, so the result is never cached.
    EXPECT_EQ(FakeManager::versionCalls, callsAfterBinding + 2);
}

TEST_F(CompressionManager, ReleaseEmptiesTheBinding)
{
    Install(FullManager());
    mm::BindCompressionManager();
    mm::ReleaseCompressionManager();
    EXPECT_EQ(mm::ACMLibraryHandle, nullptr);
    EXPECT_FALSE(mm::ACMPresent);
    EXPECT_FALSE(mm::ACMAvailable());
    EXPECT_EQ(mm::acmGetVersion, nullptr);
    ExpectNothingBeyondVersionBound();
}

// ---- format texts through the manager ----

const win::WAVEFORMATEX CdStereo{1, 2, 44100, 176400, 4, 16, 0};

TEST_F(CompressionManager, TextsComeFromAnAvailableManager)
{
    Install(FullManager());
    mm::BindCompressionManager();
    std::string name, description;
    ASSERT_TRUE(mm::GetFormatTexts(&CdStereo, name, description));
    EXPECT_EQ(name, "Manager tag 1");
    EXPECT_EQ(description, "Manager format 44100 Hz");
}

TEST_F(CompressionManager, EachFailedTextFallsBackOnItsOwn)
{
    Install(FullManager());
    mm::BindCompressionManager();
    // Both detail calls now return ACMERR_NOTPOSSIBLE, yet GetFormatTexts still succeeds.
    FakeManager::detailsSucceed = false;
    std::string name, description;
    ASSERT_TRUE(mm::GetFormatTexts(&CdStereo, name, description));
    EXPECT_EQ(name, "PCM");
    EXPECT_EQ(description, "44.100 kHz, 16 Bit, Stereo");
}

TEST_F(CompressionManager, MissingDetailsEntryFallsBackWithoutACall)
{
    Install({{"acmGetVersion", Entry(&FakeManager::GetVersion)},
             {"acmFormatTagDetailsA", Entry(&FakeManager::TagDetails)}});
    mm::BindCompressionManager();
    ASSERT_TRUE(mm::ACMAvailable());
    std::string name, description;
    ASSERT_TRUE(mm::GetFormatTexts(&CdStereo, name, description));
    EXPECT_EQ(name, "Manager tag 1");  // a manager's name beside a built-in description
    EXPECT_EQ(description, "44.100 kHz, 16 Bit, Stereo");
    // The last call was "tag", which shows the engine never called the missing format-details
    // entry.
    EXPECT_EQ(FakeManager::lastCall, "tag");
}

TEST_F(CompressionManager, OldManagerIsNotAskedForTexts)
{
    FakeManager::version = 0x01000000;
    Install(FullManager());
    mm::BindCompressionManager();
    std::string name, description;
    ASSERT_TRUE(mm::GetFormatTexts(&CdStereo, name, description));
    EXPECT_EQ(name, "PCM");
    EXPECT_EQ(description, "44.100 kHz, 16 Bit, Stereo");
    // An empty lastCall shows that neither detail function was called for a manager below
    // 0x02000000.
    EXPECT_EQ(FakeManager::lastCall, "");
}

}  // namespace
