/*
 * Collects the engine's helpers: operating-system flags, delays, saturating integer arithmetic,
 * file sizes and disk free space. A static object runs at start-up and first reads the version
 * flags, then binds the free-space function. DiskFreeSpaceProc starts on the fallback through
 * constant initialisation, so it is usable even before that binding. Every free-space query goes
 * through that pointer: the extended system call when kernel32 exports it, otherwise a fallback
 * that multiplies cluster counts.
 */
#include "engine/base/engine_utils.h"

#include "platform/kernel.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "vcl/application.h"
#include "vcl/sysutils.h"

#include <sys/stat.h>

#include <limits>

namespace mm {

bool IsWin95 = false;
bool IsWin9x = false;
bool IsNT4OrLater = false;
// Replaced by BindDiskFreeSpace when the extended call exists; its signature must match both that
// call and DiskFreeSpaceFallback.
TDiskFreeSpaceProc DiskFreeSpaceProc = &DiskFreeSpaceFallback;

namespace {

__extension__ typedef __int128 Int128;  // holds any product of two 64-bit numbers exactly

// Clamps a wider signed value into a narrower signed type.
template <typename Narrow, typename Wide>
Narrow Saturated(Wide value)
{
    // Both limits are converted to Wide, so the comparison happens in the wider type; for example,
    // 3000000000 as int64 becomes INT32_MAX.
    if (value > static_cast<Wide>(std::numeric_limits<Narrow>::max())) return std::numeric_limits<Narrow>::max();
    if (value < static_cast<Wide>(std::numeric_limits<Narrow>::min())) return std::numeric_limits<Narrow>::min();
    return static_cast<Narrow>(value);
}

std::int64_t SaturatedSigned(win::ULONGLONG value)
{
    // Unsigned counts above INT64_MAX become INT64_MAX instead of turning negative.
    constexpr auto largest = static_cast<win::ULONGLONG>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > largest ? largest : value);
}

void ReadOSVersionFlags()
{
    win::OSVERSIONINFOA info;
    // When the call fails, all three flags keep their start-up value of false.
    if (!win::GetVersionExA(&info)) return;
    const TOSVersionFlags flags = OSVersionFlags(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion);
    IsWin95 = flags.IsWin95;
    IsWin9x = flags.IsWin9x;
    IsNT4OrLater = flags.IsNT4OrLater;
}

// The engine's utilities initialise at program start: the version flags,
// then the free-space function.
struct EngineUtilitiesUnit {
    EngineUtilitiesUnit()
    {
        ReadOSVersionFlags();
        BindDiskFreeSpace();
    }
};
const EngineUtilitiesUnit engineUtilitiesUnit;

// Pumps until `milliseconds` have passed since `start`, input stops coming,
// or the application is going away.
void DelayProcessingMessages(win::DWORD milliseconds)
{
    // The engine's notices come through; the user's input waits for the end.
    const vcl::TUserInputHold holdInput;
    const win::DWORD start = win::GetTickCount();
    for (;;) {
        // The unsigned subtraction still gives the right elapsed time when the tick count wraps
        // past zero.
        const win::DWORD elapsed = win::GetTickCount() - start;
        if (elapsed >= milliseconds) return;
        // Zero handles means it waits only for new input in the queue, and for no longer than the
        // time left.
        const win::DWORD result =
            win::MsgWaitForMultipleObjects(0, nullptr, win::TRUE, milliseconds - elapsed, win::QS_ALLEVENTS);
        if (result == win::WAIT_OBJECT_0) {
            vcl::Application->ProcessMessages();
            // Processing the messages can itself take up the rest of the time.
            if (win::GetTickCount() - start >= milliseconds) return;
        } else if (result == win::WAIT_TIMEOUT) {
            return;
        }
        // A result other than input or timeout, such as a failed wait, loops back and waits again.
        if (vcl::Application->IsDestroying()) return;
    }
}

}  // namespace

TOSVersionFlags OSVersionFlags(win::DWORD platformId, win::DWORD majorVersion, win::DWORD minorVersion)
{
    TOSVersionFlags flags;
    // Only major version 4 on the Windows platform counts, and only minor versions 0, 10 and 90
    // set IsWin9x; any other minor version leaves both flags false.
    if (platformId == win::VER_PLATFORM_WIN32_WINDOWS && majorVersion == 4) {
        flags.IsWin95 = minorVersion == 0;
        flags.IsWin9x = minorVersion == 0 || minorVersion == 10 || minorVersion == 90;
    }
    flags.IsNT4OrLater = platformId == win::VER_PLATFORM_WIN32_NT && majorVersion >= 4;
    return flags;
}

void EngineDelay(win::DWORD milliseconds, bool processMessages)
{
    // A zero delay returns at once, without sleeping and without pumping messages.
    if (milliseconds == 0) return;
    if (!processMessages) {
        win::Sleep(milliseconds);
        return;
    }
    DelayProcessingMessages(milliseconds);
}

std::int32_t MulDivRound(std::int32_t a, std::int32_t b, std::int32_t c)
{
    if (c == 0) return 0;
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t quotient = product / c;
    const std::int64_t remainder = product % c;
    // The remainder has the sign of the product, so halves round away from zero: 7/2 gives 3 + 2/2
    // = 4, and -7/2 gives -3 + (-2)/2 = -4. Since remainder < |c|, 2 * remainder cannot overflow
    // 64 bits.
    return Saturated<std::int32_t>(quotient + (2 * remainder) / c);
}

std::int64_t MulDiv64(std::int64_t a, std::int64_t b, std::int64_t c)
{
    if (c == 0) return 0;
    const Int128 product = static_cast<Int128>(a) * b;
    // The quotient is truncated, then clamped when c is small enough to push it past the int64
    // range.
    return Saturated<std::int64_t>(product / c);
}

std::int32_t SaturateToInt32(std::int64_t value) { return Saturated<std::int32_t>(value); }

// The count is taken modulo 32, so 32 shifts by nothing and 33 shifts by one.
std::int32_t ShiftRightArith(std::int32_t value, unsigned count) { return value >> (count % 32); }

std::int32_t GetFileSizeByName(const std::string& fileName)
{
    // Returns -1 for an empty name or a failed stat, 0 for a directory, and INT32_MAX for files of
    // 2 GiB or more.
    if (fileName.empty()) return -1;
    const std::string fullName = vcl::ExpandFileName(fileName);
    struct stat status;
    if (::stat(fullName.c_str(), &status) != 0) return -1;
    if (S_ISDIR(status.st_mode)) return 0;
    return Saturated<std::int32_t>(static_cast<std::int64_t>(status.st_size));
}

void BindDiskFreeSpace()
{
    // Resetting to the fallback first means a repeated call without kernel32 or its export still
    // leaves a working function.
    DiskFreeSpaceProc = &DiskFreeSpaceFallback;
    win::HMODULE kernel = win::GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) return;
    if (win::FARPROC extended = win::GetProcAddress(kernel, "GetDiskFreeSpaceExA"))
        DiskFreeSpaceProc = reinterpret_cast<TDiskFreeSpaceProc>(extended);
}

win::BOOL DiskFreeSpaceFallback(const char* directoryName, win::ULONGLONG* freeBytesAvailable,
                                win::ULONGLONG* totalBytes, win::ULONGLONG* /*totalFreeBytes*/)
{
    // An empty name is passed as null, the same as a missing one.
    const char* root = directoryName != nullptr && *directoryName != '\0' ? directoryName : nullptr;
    win::DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    const win::BOOL found =
        win::GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters);
    // Multiplied in 64 bits, because sizes above 4 GiB overflow a DWORD product. The outputs are
    // written even when the call fails, using whatever values it left.
    const win::ULONGLONG bytesPerCluster = static_cast<win::ULONGLONG>(sectorsPerCluster) * bytesPerSector;
    if (freeBytesAvailable) *freeBytesAvailable = bytesPerCluster * freeClusters;
    if (totalBytes) *totalBytes = bytesPerCluster * totalClusters;
    return found;
}

bool GetDiskFree(const std::string& path, std::int64_t& freeBytes, std::int64_t& totalBytes)
{
    // A bare file name yields an empty directory, which is passed on as null.
    return GetDirectoryDiskFree(vcl::ExtractFileDir(path), freeBytes, totalBytes);
}

bool GetDirectoryDiskFree(const std::string& directory, std::int64_t& freeBytes, std::int64_t& totalBytes)
{
    win::ULONGLONG available = 0, total = 0;
    const bool found =
        DiskFreeSpaceProc != nullptr &&
        DiskFreeSpaceProc(directory.empty() ? nullptr : directory.c_str(), &available, &total, nullptr) != win::FALSE;
    if (!found) {
        // A total of 1 rather than 0 keeps any free-to-total ratio defined, at zero.
        freeBytes = 0;
        totalBytes = 1;
        return false;
    }
    freeBytes = SaturatedSigned(available);
    totalBytes = SaturatedSigned(total);
    return true;
}

bool EnoughDiskSpace(const std::string& path, std::int32_t bytes)
{
    std::int64_t freeBytes = 0, totalBytes = 0;
    // Gives false whenever the free space cannot be read, however small `bytes` is.
    return GetDiskFree(path, freeBytes, totalBytes) && freeBytes >= bytes;
}

}  // namespace mm
