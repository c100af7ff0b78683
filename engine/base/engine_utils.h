// Small services the engine's components share: the operating-system flags,
// a short wait that can keep messages flowing, the multiply-divide routines,
// file size by name and free disk space. The numbered message texts are in
// engine_messages.h.
#pragma once

#include "platform/win_types.h"

#include <cstdint>
#include <string>

namespace mm {

// Operating-system flags, fixed at start-up from the version query.
struct TOSVersionFlags {
    bool IsWin95 = false;
    bool IsWin9x = false;
    bool IsNT4OrLater = false;
};
TOSVersionFlags OSVersionFlags(win::DWORD platformId, win::DWORD majorVersion, win::DWORD minorVersion);
extern bool IsWin95;
extern bool IsWin9x;
extern bool IsNT4OrLater;

// Waits about `milliseconds`: sleeps, or with `processMessages` keeps the
// calling thread's messages flowing and returns early once the application is
// being destroyed. Belongs on the main thread when processing messages.
void EngineDelay(win::DWORD milliseconds, bool processMessages);

// a * b / c rounded to the nearest, halves away from zero. A divisor of 0
// gives 0; a result beyond 32 bits saturates at the nearest limit.
std::int32_t MulDivRound(std::int32_t a, std::int32_t b, std::int32_t c);
// a * b / c truncated toward zero, the product held exactly (128 bits). A
// divisor of 0 gives 0; a result beyond 64 bits saturates at the nearest limit.
std::int64_t MulDiv64(std::int64_t a, std::int64_t b, std::int64_t c);
// `value` held to the range of a 32-bit integer: past either end it stays at
// that end, never wrapping to the other sign.
std::int32_t SaturateToInt32(std::int64_t value);
// value shifted right by count mod 32 places, copying the sign bit.
std::int32_t ShiftRightArith(std::int32_t value, unsigned count);

// Size in bytes of the file the name (made absolute first) names; -1 when
// there is none. A directory counts 0; a size beyond 32 bits saturates at
// INT32_MAX, so that no size reads as "missing".
std::int32_t GetFileSizeByName(const std::string& fileName);

// The free-space function in use, with the signature of GetDiskFreeSpaceExA.
// Bound by BindDiskFreeSpace at start-up; tests may replace it.
using TDiskFreeSpaceProc = win::BOOL (*)(const char* directoryName, win::ULONGLONG* freeBytesAvailable,
                                         win::ULONGLONG* totalBytes, win::ULONGLONG* totalFreeBytes);
extern TDiskFreeSpaceProc DiskFreeSpaceProc;
// Binds GetDiskFreeSpaceExA of "kernel32.dll", or the fallback without it.
void BindDiskFreeSpace();
// The fallback over GetDiskFreeSpaceA. Without drives, the "root" it asks
// about is the directory itself (the current directory when none is given);
// the fourth output is not written.
win::BOOL DiskFreeSpaceFallback(const char* directoryName, win::ULONGLONG* freeBytesAvailable,
                                win::ULONGLONG* totalBytes, win::ULONGLONG* totalFreeBytes);

// Free and total bytes of the file system that holds the directory of `path`
// (the current directory for a bare file name). On failure: free 0, total 1,
// false.
bool GetDiskFree(const std::string& path, std::int64_t& freeBytes, std::int64_t& totalBytes);
// The same for a directory already split off its file name (allocates nothing).
bool GetDirectoryDiskFree(const std::string& directory, std::int64_t& freeBytes, std::int64_t& totalBytes);
// The query succeeds and at least `bytes` are free.
bool EnoughDiskSpace(const std::string& path, std::int32_t bytes);

}  // namespace mm
