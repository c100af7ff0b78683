/*
 * Tests the engine's helpers: version flags, the delay that waits while pumping messages or not,
 * saturation, rounding multiply-divide, arithmetic right shift, file size by name and free disk
 * space. The delay tests post a message to a window made on the test thread and count whether it
 * was handled. The disk tests swap mm::DiskFreeSpaceProc for a fake that records the folder asked
 * about. BindDiskFreeSpace in TearDown restores the platform binding for later tests. One delay
 * test destroys the application and initializes it again before it ends.
 */
#include "engine/base/engine_utils.h"

#include "platform/kernel.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "tests/support/vcl_testing.h"
#include "vcl/application.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

namespace {

namespace fs = std::filesystem;

// ---- version flags ----

TEST(OSVersionFlags, FromPlatformAndVersion)
{
    // Win95 is only 4.0 on platform 1, and the 4.1 row shows the minor number is matched exactly,
    // so 1 is not taken for 10.
    const struct {
        win::DWORD platform, major, minor;
        bool win95, win9x, nt4OrLater;
    } cases[] = {
        {1, 4, 0, true, true, false},                                     // 95
        {1, 4, 10, false, true, false},                                   // 98
        {1, 4, 90, false, true, false},                                   // ME
        {1, 4, 1, false, false, false},                                   // compared exactly
        {1, 5, 0, false, false, false}, {2, 3, 51, false, false, false},  // NT 3.51
        {2, 4, 0, false, false, true},  {2, 5, 1, false, false, true},
        {2, 10, 0, false, false, true}, {0, 4, 0, false, false, false},  // Win32s
    };
    for (const auto& c : cases) {
        const mm::TOSVersionFlags flags = mm::OSVersionFlags(c.platform, c.major, c.minor);
        EXPECT_EQ(flags.IsWin95, c.win95) << c.platform << " " << c.major << "." << c.minor;
        EXPECT_EQ(flags.IsWin9x, c.win9x) << c.platform << " " << c.major << "." << c.minor;
        EXPECT_EQ(flags.IsNT4OrLater, c.nt4OrLater) << c.platform << " " << c.major << "." << c.minor;
    }
}

TEST(OSVersionFlags, SetAtStartUpFromThePlatform)
{
    // These are the values filled in at start-up, not computed here.
    EXPECT_TRUE(mm::IsNT4OrLater);  // the platform answers NT 5.1
    EXPECT_FALSE(mm::IsWin95);
    EXPECT_FALSE(mm::IsWin9x);
}

// ---- EngineDelay ----

using Clock = std::chrono::steady_clock;

long MillisecondsSince(Clock::time_point start)
{
    // The steady clock keeps wall-clock changes from shortening or stretching the measured wait.
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A window of the test thread that counts what it is sent.
class DelayWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only WM_USER is counted, so other traffic to the window leaves the count alone.
        window = win::AllocateHWnd([this](win::TMessage& message) {
            if (message.Msg == win::WM_USER) ++handled;
        });
    }
    void TearDown() override { win::DeallocateHWnd(window); }
    win::HWND window = nullptr;
    int handled = 0;
};

TEST_F(DelayWindow, ZeroReturnsAtOnceWithoutProcessing)
{
    // A message is waiting, yet a zero delay must neither pump it nor wait.
    win::PostMessageA(window, win::WM_USER, 0, 0);
    mm::EngineDelay(0, true);
    mm::EngineDelay(0, false);
    EXPECT_EQ(handled, 0);
}

TEST_F(DelayWindow, SleepLeavesMessagesWaiting)
{
    win::PostMessageA(window, win::WM_USER, 0, 0);
    const auto start = Clock::now();
    mm::EngineDelay(10, false);
    // Without processing the delay only sleeps: the full time passes and the posted message stays
    // queued.
    EXPECT_GE(MillisecondsSince(start), 10);
    EXPECT_EQ(handled, 0);
}

TEST_F(DelayWindow, ProcessingHandlesInputAndWaitsOutTheTime)
{
    win::PostMessageA(window, win::WM_USER, 0, 0);
    const auto start = Clock::now();
    // With processing the message is handled during the wait, yet the call still lasts the whole
    // time.
    mm::EngineDelay(30, true);
    EXPECT_GE(MillisecondsSince(start), 29);  // tick count resolution
    EXPECT_EQ(handled, 1);
}

// The delay is a wait for the engine: the user's input waits for its end.
TEST_F(DelayWindow, ProcessingHoldsTheUsersInputSleepingPumpsNothing)
{
    // The probe records each change of the hold on user input and counts the pumps made while held
    // and while free.
    vcl::testing::UserInputHoldProbe probe;
    win::PostMessageA(window, win::WM_USER, 0, 0);
    mm::EngineDelay(10, false);
    EXPECT_EQ(probe.told, std::vector<bool>{});
    mm::EngineDelay(10, true);
    EXPECT_EQ(handled, 1);
    // Processing turns the hold on and then off, pumping only while it is on; sleeping never
    // touches the hold.
    EXPECT_EQ(probe.told, (std::vector<bool>{true, false}));
    EXPECT_GE(probe.pumpsHeld, 1);
    EXPECT_EQ(probe.pumpsFree, 0);
}

TEST_F(DelayWindow, ProcessingEndsEarlyOnceTheApplicationIsDestroyed)
{
    // With the application gone, the processing delay must stop well short of its 20 seconds once
    // it has handled the waiting message.
    vcl::DoneApplication();
    win::PostMessageA(window, win::WM_USER, 0, 0);
    const auto start = Clock::now();
    mm::EngineDelay(20000, true);
    EXPECT_LT(MillisecondsSince(start), 20000);
    EXPECT_EQ(handled, 1);
    vcl::Application->Initialize();  // the later tests need a live application
}

// ---- saturation ----

TEST(SaturateToInt32, HoldsAValueAtTheNearerEndInsteadOfWrapping)
{
    const struct {
        std::int64_t value;
        std::int32_t expected;
    } cases[] = {
        {0, 0},
        {INT32_MAX, INT32_MAX},
        {std::int64_t{INT32_MAX} + 1, INT32_MAX},  // would wrap to INT32_MIN
        {std::int64_t{1} << 32, INT32_MAX},        // would wrap to 0
        {INT64_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN},
        {std::int64_t{INT32_MIN} - 1, INT32_MIN},
        {INT64_MIN, INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(mm::SaturateToInt32(c.value), c.expected) << c.value;
}

// ---- multiply-divide ----

TEST(MulDivRound, RoundsHalvesAwayFromZero)
{
    // clang-format off
    const struct {
        // Halves round away from zero: 10/4 = 2.5 gives 3 and -10/4 gives -3, while 9/4 = 2.25
        // gives 2 and -7/4 = -1.75 gives -2. 46341 squared is 2147488281, above INT32_MAX, and
        // half of it, 1073744140.5, rounds to 1073744141.
        std::int32_t a, b, c, expected;
    } cases[] = {
        {10, 1, 4, 3},    {7, 1, 4, 2},          {-10, 1, 4, -3},      {9, 1, 4, 2},
        {-9, 1, 4, -2},   {-7, 1, 4, -2},        {7, 1, -4, -2},       {-10, -1, 4, 3},
        {1, 44100, 1000, 44},                    {1, 176400, 1000, 176},
        {46341, 46341, 2, 1073744141},           // the product needs more than 32 bits
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(mm::MulDivRound(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

// Compared with the C library's rounding of the exact quotient.
TEST(MulDivRound, AgreesWithLibraryRounding)
{
    // The fixed seed makes the 20000 cases the same on every run.
    std::mt19937 random(20240601);
    std::uniform_int_distribution<std::int32_t> factor(-3000000, 3000000);
    std::uniform_int_distribution<std::int32_t> divisor(1, 100000);
    for (int i = 0; i < 20000; ++i) {
        // b is scaled down by 1000 so most products stay in range, and c alternates sign.
        const std::int32_t a = factor(random), b = factor(random) / 1000;
        const std::int32_t c = (i % 2 ? 1 : -1) * divisor(random);
        // llround on the long double quotient also rounds halves away from zero, so it gives the
        // expected value. Results outside 32 bits are skipped.
        const long long expected = std::llround(static_cast<long double>(a) * b / c);
        if (expected > std::numeric_limits<std::int32_t>::max() || expected < std::numeric_limits<std::int32_t>::min())
            continue;
        ASSERT_EQ(mm::MulDivRound(a, b, c), expected) << a << "*" << b << "/" << c;
    }
}

TEST(MulDivRound, ZeroDivisorGivesZeroAndOverflowSaturates)
{
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    // A zero divisor returns 0. Results past either end hold at that end, so INT32_MIN times -1
    // gives INT32_MAX.
    EXPECT_EQ(mm::MulDivRound(10, 1, 0), 0);
    EXPECT_EQ(mm::MulDivRound(max, max, 1), max);
    EXPECT_EQ(mm::MulDivRound(min, max, 1), min);
    EXPECT_EQ(mm::MulDivRound(min, -1, 1), max);
    EXPECT_EQ(mm::MulDivRound(min, 1, -1), max);
}

TEST(MulDiv64, TruncatesTowardZeroWithTheProductExact)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Truncation, not rounding: 3/2 gives 1, -3/2 gives -1, and 44099 * 1000 / 44100 = 999.98
    // gives 999.
    EXPECT_EQ(mm::MulDiv64(3, 1, 2), 1);
    EXPECT_EQ(mm::MulDiv64(-3, 1, 2), -1);
    EXPECT_EQ(mm::MulDiv64(44099, 1000, 44100), 999);
    EXPECT_EQ(mm::MulDiv64(max, 1000, 1000), max);  // a product beyond 64 bits, divided back
    EXPECT_EQ(mm::MulDiv64(max - 1, 3, 3), max - 1);
    EXPECT_EQ(mm::MulDiv64(5, 7, 0), 0);
    // Quotients beyond 64 bits saturate to the end with the matching sign.
    EXPECT_EQ(mm::MulDiv64(max, 2, 1), max);
    EXPECT_EQ(mm::MulDiv64(max, -2, 1), min);
}

TEST(ShiftRightArith, CopiesTheSignAndTakesTheCountModulo32)
{
    // Only the low five bits of the count are used, so 32 shifts by 0, 33 by 1 and 255 by 31. The
    // sign is copied, so -5 >> 1 gives -3, rounding toward minus infinity.
    const struct {
        std::int32_t value;
        unsigned count;
        std::int32_t expected;
    } cases[] = {
        {-8, 1, -4},          {-1, 31, -1}, {8, 32, 8},  {8, 33, 4}, {std::numeric_limits<std::int32_t>::min(), 31, -1},
        {0x40000000, 255, 0}, {-5, 0, -5},  {-5, 1, -3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mm::ShiftRightArith(c.value, c.count), c.expected) << c.value << " >> " << c.count;
}

// ---- files and disk space ----

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One folder per process; TearDown removes it after every test.
        folder = fs::temp_directory_path() / ("engine_utils_" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path File(const std::string& name, std::size_t size)
    {
        const fs::path path = folder / name;
        // The temporary stream closes at the end of the statement, so the file holds size bytes
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }

    fs::path folder;
};

TEST_F(TempFolder, FileSizeByName)
{
    EXPECT_EQ(mm::GetFileSizeByName(File("empty.wav", 0).string()), 0);
    EXPECT_EQ(mm::GetFileSizeByName(File("track.wav", 1234).string()), 1234);
    EXPECT_EQ(mm::GetFileSizeByName((folder / "missing.wav").string()), -1);
    // An empty name reads as a missing file, -1.
    EXPECT_EQ(mm::GetFileSizeByName(""), -1);
    EXPECT_EQ(mm::GetFileSizeByName(folder.string()), 0);  // a directory entry counts no bytes
}

TEST_F(TempFolder, FileSizeOfARelativeNameIsTakenFromTheCurrentFolder)
{
    File("relative.wav", 77);
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    EXPECT_EQ(mm::GetFileSizeByName("relative.wav"), 77);
    // The dotted path still resolves to the same file in the current folder.
    EXPECT_EQ(mm::GetFileSizeByName("./sub/../relative.wav"), 77);
    // Restores the working folder so later tests are unaffected.
    fs::current_path(previous);
}

// A free-space function the test controls.
struct FakeDisk {
    // Static so the plain function Query can reach them; being shared, they carry over between
    // tests unless SetUp resets them.
    static inline bool succeeds = true;
    static inline win::ULONGLONG freeBytes = 0;
    static inline std::string askedAbout;
    static inline bool askedWithNone = false;

    static win::BOOL Query(const char* directory, win::ULONGLONG* available, win::ULONGLONG* total,
                           win::ULONGLONG* totalFree)
    {
        // A null folder is recorded apart from an empty string, so tests can tell the two apart.
        askedWithNone = directory == nullptr;
        askedAbout = directory ? directory : "";
        // On failure no output is written.
        if (!succeeds) return win::FALSE;
        *available = freeBytes;
        *total = freeBytes * 2;
        return win::TRUE;
    }
};

class FakeDiskSpace : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeDisk::succeeds = true;
        FakeDisk::freeBytes = 0;
        // Points the engine at the fake; TearDown rebinds the real function so later tests do not
        // inherit it.
        mm::DiskFreeSpaceProc = &FakeDisk::Query;
    }
    void TearDown() override { mm::BindDiskFreeSpace(); }
};

TEST_F(FakeDiskSpace, EnoughWhenFreeBytesReachTheRequest)
{
    FakeDisk::freeBytes = 65536;
    // Exactly the requested number of free bytes is enough; one byte more is not.
    EXPECT_TRUE(mm::EnoughDiskSpace("/music/Track01.wav", 65536));
    EXPECT_TRUE(mm::EnoughDiskSpace("/music/Track01.wav", 0));
    EXPECT_FALSE(mm::EnoughDiskSpace("/music/Track01.wav", 65537));
}

TEST_F(FakeDiskSpace, MoreFreeThan32BitsIsStillEnough)
{
    // 2^32 free bytes would read as 0 if cut to 32 bits; the check must still pass.
    FakeDisk::freeBytes = 0x1'0000'0000ULL;
    EXPECT_TRUE(mm::EnoughDiskSpace("/music/Track01.wav", std::numeric_limits<std::int32_t>::max()));
}

TEST_F(FakeDiskSpace, FailedQueryIsNotEnoughAndReportsNothingFree)
{
    FakeDisk::succeeds = false;
    std::int64_t freeBytes = 99, totalBytes = 99;
    // On failure the outputs become 0 free and 1 total, whatever they held before.
    EXPECT_FALSE(mm::GetDiskFree("/music/Track01.wav", freeBytes, totalBytes));
    EXPECT_EQ(freeBytes, 0);
    EXPECT_EQ(totalBytes, 1);
    EXPECT_FALSE(mm::EnoughDiskSpace("/music/Track01.wav", 0));
}

TEST_F(FakeDiskSpace, AsksAboutTheFilesFolder)
{
    // The folder is the path up to its last slash. A file at the root keeps the slash itself, and
    // a bare name asks with a null folder, meaning the current one.
    const struct {
        const char* path;
        const char* folder;
        bool none;
    } cases[] = {
        {"/home/user/Music/Track01.wav", "/home/user/Music", false},
        {"/Track01.wav", "/", false},
        {"Track01.wav", "", true},  // the current folder
    };
    FakeDisk::freeBytes = 1;
    for (const auto& c : cases) {
        std::int64_t freeBytes = 0, totalBytes = 0;
        EXPECT_TRUE(mm::GetDiskFree(c.path, freeBytes, totalBytes));
        EXPECT_EQ(FakeDisk::askedAbout, c.folder) << c.path;
        EXPECT_EQ(FakeDisk::askedWithNone, c.none) << c.path;
    }
}

TEST(DiskSpace, MissingFolderIsNotEnough)
{
    // Goes through the bound function; a folder that does not exist fails the query, which is not
    // enough even for zero bytes.
    EXPECT_FALSE(mm::EnoughDiskSpace("/no/such/folder/anywhere/Track01.wav", 0));
}

// statvfs is the oracle for what the file system holds.
TEST(DiskSpace, FreeBytesOfARealFolderMatchTheFileSystem)
{
    const std::string folder = fs::temp_directory_path().string();
    struct statvfs info {};
    ASSERT_EQ(::statvfs(folder.c_str(), &info), 0);
    std::int64_t freeBytes = 0, totalBytes = 0;
    ASSERT_TRUE(mm::GetDiskFree(folder + "/Track01.wav", freeBytes, totalBytes));
    // The total must match the file system exactly; free space can change between the two reads,
    // so only its sign is checked.
    EXPECT_EQ(totalBytes, static_cast<std::int64_t>(info.f_blocks) * static_cast<std::int64_t>(info.f_frsize));
    EXPECT_GT(freeBytes, 0);
}

TEST(BindDiskFreeSpace, BindsTheExtendedFunctionOfKernel32)
{
    mm::BindDiskFreeSpace();
    // On this platform the extended function is found and bound directly.
    EXPECT_EQ(mm::DiskFreeSpaceProc, &win::GetDiskFreeSpaceExA);
}

TEST(BindDiskFreeSpace, FallsBackWithoutTheExtendedFunction)
{
    // A kernel32.dll exporting only GetDiskFreeSpaceA, so the extended function is missing and the
    // binding falls back.
    win::RegisterBuiltinModule("kernel32.dll",
                               {{"GetDiskFreeSpaceA", reinterpret_cast<win::FARPROC>(&win::GetDiskFreeSpaceA)}});
    mm::BindDiskFreeSpace();
    EXPECT_EQ(mm::DiskFreeSpaceProc, &mm::DiskFreeSpaceFallback);

    // With the module gone entirely, the fallback is still chosen.
    win::UnregisterBuiltinModule("kernel32.dll");
    mm::BindDiskFreeSpace();
    EXPECT_EQ(mm::DiskFreeSpaceProc, &mm::DiskFreeSpaceFallback);
}

TEST(DiskFreeSpaceFallback, AgreesWithTheFileSystemAndLeavesTheFourthOutput)
{
    const std::string folder = fs::temp_directory_path().string();
    struct statvfs info {};
    ASSERT_EQ(::statvfs(folder.c_str(), &info), 0);
    // The fourth output starts at a marker value, so the test can see it is never written.
    win::ULONGLONG available = 0, total = 0, untouched = 12345;
    ASSERT_TRUE(mm::DiskFreeSpaceFallback(folder.c_str(), &available, &total, &untouched));
    EXPECT_EQ(untouched, 12345u);
    const win::ULONGLONG fsTotal = static_cast<win::ULONGLONG>(info.f_blocks) * info.f_frsize;
    // Cluster counts are halved (with their size doubled) to fit 32 bits, so
    // the total may lose less than a cluster per halving.
    EXPECT_LE(total, fsTotal);
    // The total may fall short of the real total by at most a thousandth of it.
    EXPECT_GE(total, fsTotal - fsTotal / 1000);

    // A folder that does not exist makes the fallback fail.
    EXPECT_FALSE(mm::DiskFreeSpaceFallback("/no/such/folder/anywhere", &available, &total, nullptr));
    EXPECT_TRUE(mm::DiskFreeSpaceFallback(nullptr, &available, &total, nullptr));  // the current folder
}

}  // namespace
