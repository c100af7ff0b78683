// Version, free disk space and the process error mode.
#include "platform/system.h"

#include "platform/kernel.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace win {

namespace {

std::atomic<UINT> errorMode{0};

// The file system of an existing directory (the current one for a null or
// empty name); the last error is set when there is none.
bool queryFileSystem(const char* directoryName, struct statvfs& info)
{
    const char* path = directoryName && *directoryName ? directoryName : ".";
    struct stat status {};
    if (::stat(path, &status) != 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    if (::statvfs(path, &info) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

}  // namespace

BOOL GetVersionExA(OSVERSIONINFOA* info)
{
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 2600;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}

BOOL GetDiskFreeSpaceExA(const char* directoryName, ULONGLONG* freeBytesAvailable, ULONGLONG* totalBytes,
                         ULONGLONG* totalFreeBytes)
{
    struct statvfs info {};
    if (!queryFileSystem(directoryName, info)) return FALSE;
    const ULONGLONG unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    if (freeBytesAvailable) *freeBytesAvailable = static_cast<ULONGLONG>(info.f_bavail) * unit;
    if (totalBytes) *totalBytes = static_cast<ULONGLONG>(info.f_blocks) * unit;
    if (totalFreeBytes) *totalFreeBytes = static_cast<ULONGLONG>(info.f_bfree) * unit;
    return TRUE;
}

BOOL GetDiskFreeSpaceA(const char* rootPathName, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* numberOfFreeClusters, DWORD* totalNumberOfClusters)
{
    struct statvfs info {};
    if (!queryFileSystem(rootPathName, info)) return FALSE;
    // A cluster is a fragment of the file system, in 512-byte sectors where
    // it divides; clusters grow while their counts would not fit 32 bits.
    ULONGLONG unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    ULONGLONG sector = unit % 512 == 0 ? 512 : unit;
    ULONGLONG sectors = unit / sector;
    ULONGLONG freeClusters = info.f_bavail;
    ULONGLONG totalClusters = info.f_blocks;
    while (totalClusters > 0xFFFFFFFFull && sectors < 0x80000000ull) {
        sectors *= 2;
        freeClusters /= 2;
        totalClusters /= 2;
    }
    if (sectorsPerCluster) *sectorsPerCluster = static_cast<DWORD>(sectors);
    if (bytesPerSector) *bytesPerSector = static_cast<DWORD>(sector);
    if (numberOfFreeClusters)
        *numberOfFreeClusters = static_cast<DWORD>(std::min<ULONGLONG>(freeClusters, 0xFFFFFFFFull));
    if (totalNumberOfClusters)
        *totalNumberOfClusters = static_cast<DWORD>(std::min<ULONGLONG>(totalClusters, 0xFFFFFFFFull));
    return TRUE;
}

UINT SetErrorMode(UINT mode) { return errorMode.exchange(mode); }

}  // namespace win
