/*
 * Checks GetVersionExA, both disk free space calls and SetErrorMode against the host machine. Disk
 * figures are compared with what `stat -f` reports for the same path. Free figures are allowed
 * freeTolerance of drift, because other processes write between the two readings. The older call
 * reports clusters in 32-bit counts, so its total may fall short by less than one cluster. Failure
 * cases check the last error and that outputs are left unchanged.
 */
#include "platform/system.h"
#include "platform/kernel.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace win;

namespace {

struct FileSystemFigures {
    ULONGLONG available, total, free;
};

// The file system's figures as coreutils' stat reports them.
bool statFileSystem(const std::string& path, FileSystemFigures& figures)
{
    // The format prints available, total and free block counts and the block size those counts
    // use. The path is single-quoted so that paths with spaces survive the shell.
    std::string command = "stat -f -c '%a %b %f %S' '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    unsigned long long available = 0, total = 0, free = 0, blockSize = 0;
    int fields = std::fscanf(pipe, "%llu %llu %llu %llu", &available, &total, &free, &blockSize);
    ::pclose(pipe);
    if (fields != 4) return false;
    // Bytes are block counts times the block size. For example, 1000 available blocks of 4096
    // bytes give 4096000 bytes.
    figures = {available * blockSize, total * blockSize, free * blockSize};
    return true;
}

// Other processes write meanwhile; the free figures may move this much.
constexpr ULONGLONG freeTolerance = 256ull << 20;

}  // namespace

TEST(Version, AnswersNt51)
{
    OSVERSIONINFOA info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(info.dwMajorVersion, 5u);
    EXPECT_EQ(info.dwMinorVersion, 1u);

    OSVERSIONINFOA tooSmall;
    // A size of 8 is smaller than the structure, so the call must refuse it.
    tooSmall.dwOSVersionInfoSize = 8;
    EXPECT_FALSE(GetVersionExA(&tooSmall));
    EXPECT_FALSE(GetVersionExA(nullptr));
}

TEST(DiskFreeSpace, ExtendedFormAgreesWithStat)
{
    FileSystemFigures expected;
    ASSERT_TRUE(statFileSystem("/tmp", expected));
    ULONGLONG available = 0, total = 0, free = 0;
    ASSERT_TRUE(GetDiskFreeSpaceExA("/tmp", &available, &total, &free));
    // The total does not move while the test runs, so only the free figures get a tolerance.
    EXPECT_EQ(total, expected.total);
    EXPECT_NEAR(static_cast<double>(available), static_cast<double>(expected.available), freeTolerance);
    EXPECT_NEAR(static_cast<double>(free), static_cast<double>(expected.free), freeTolerance);
    EXPECT_LE(available, free);
    EXPECT_LE(free, total);
}

TEST(DiskFreeSpace, ExtendedFormTakesMissingOutputsAndTheCurrentDirectory)
{
    ULONGLONG available = 0, total = 0;
    EXPECT_TRUE(GetDiskFreeSpaceExA("/tmp", &available, nullptr, nullptr));
    EXPECT_GT(available, 0u);
    // A null path asks about the current directory, and null outputs are skipped rather than
    // written.
    EXPECT_TRUE(GetDiskFreeSpaceExA(nullptr, nullptr, &total, nullptr));
    EXPECT_GT(total, 0u);
}

TEST(DiskFreeSpace, ExtendedFormFailsForWhatIsNotADirectory)
{
    ULONGLONG available = 99;
    EXPECT_FALSE(GetDiskFreeSpaceExA("/tmp/no such folder/deeper", &available, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // On failure the output keeps its earlier value of 99.
    EXPECT_EQ(available, 99u);  // untouched

    std::string file = nv::testing::TestBinaryDir() + "/disk_free_space_file";
    // A regular file is not a directory, so neither it nor a path below it has figures.
    std::ofstream(file) << "x";
    EXPECT_FALSE(GetDiskFreeSpaceExA(file.c_str(), &available, nullptr, nullptr));
    EXPECT_FALSE(GetDiskFreeSpaceExA((file + "/below").c_str(), &available, nullptr, nullptr));
    std::filesystem::remove(file);
}

TEST(DiskFreeSpace, OlderFormGivesTheSameFiguresInClusters)
{
    FileSystemFigures expected;
    ASSERT_TRUE(statFileSystem("/tmp", expected));
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("/tmp", &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters));
    // Widening to 64 bits before the multiply keeps large clusters from overflowing 32 bits.
    ULONGLONG cluster = ULONGLONG{sectorsPerCluster} * bytesPerSector;
    ASSERT_GT(cluster, 0u);
    // Exact but for what the 32-bit counts force to round away.
    EXPECT_LE(cluster * totalClusters, expected.total);
    // With 4096-byte clusters and a stat total of 10000 bytes, two clusters give 8192 ≤ 10000 <
    // 12288.
    EXPECT_GT(cluster * totalClusters + cluster, expected.total);
    EXPECT_NEAR(static_cast<double>(cluster * freeClusters), static_cast<double>(expected.available),
                freeTolerance + cluster);
    EXPECT_FALSE(
        GetDiskFreeSpaceA("/tmp/no such folder", &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters));
    // Null outputs and a null path still succeed.
    EXPECT_TRUE(GetDiskFreeSpaceA(nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(ErrorMode, SetAnswersThePreviousMode)
{
    UINT original = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    // Each call returns the mode set before it, and the last call restores the original mode.
    EXPECT_EQ(SetErrorMode(SEM_FAILCRITICALERRORS), SEM_NOOPENFILEERRORBOX);
    EXPECT_EQ(SetErrorMode(original), SEM_FAILCRITICALERRORS);
}
