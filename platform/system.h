// System services: version, free disk space, profile settings, global memory,
// the program's string table, modules by name and the process error mode.
#pragma once

#include "platform/win_types.h"

#include <map>
#include <string>
#include <string_view>

namespace win {

// Version: this platform answers the NT family, version 5.1.
constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    DWORD dwMajorVersion = 0;
    DWORD dwMinorVersion = 0;
    DWORD dwBuildNumber = 0;
    DWORD dwPlatformId = 0;
    char szCSDVersion[128] = {};
};
BOOL GetVersionExA(OSVERSIONINFOA* info);

// Free disk space of the file system that holds `directoryName` (the current
// directory when null). Any output may be null.
BOOL GetDiskFreeSpaceExA(const char* directoryName, ULONGLONG* freeBytesAvailable, ULONGLONG* totalBytes,
                         ULONGLONG* totalFreeBytes);
// The older form, kept for systems without the extended one.
BOOL GetDiskFreeSpaceA(const char* rootPathName, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* numberOfFreeClusters, DWORD* totalNumberOfClusters);

// Profile settings. Section "Intl" answers "sDecimal" from the locale's decimal
// separator and "sList" with the list separator that goes with it. Tests may
// override any value.
DWORD GetProfileStringA(const char* section, const char* key, const char* defaultValue, char* buffer, DWORD size);
void SetProfileStringOverride(std::string_view section, std::string_view key, std::string_view value);
void RemoveProfileStringOverride(std::string_view section, std::string_view key);  // the value is missing
void ClearProfileStringOverrides();

// Global memory. Blocks never move; GMEM_MOVEABLE is accepted for completeness.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
void* GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
HGLOBAL GlobalFree(HGLOBAL memory);  // null on success
HGLOBAL GlobalHandle(const void* memory);
std::size_t GlobalSize(HGLOBAL memory);
// Tests: refuse the next `count` allocations.
void FailNextGlobalAllocs(int count);

// The program's string table (its string-table resources). Units register
// their texts at start-up; LoadStringA reads them.
void RegisterStringResource(UINT id, std::string_view text);
int LoadStringA(HINSTANCE instance, UINT id, char* buffer, int bufferMax);
HINSTANCE GetModuleHandleA(const char* moduleName);  // null name: the program itself

// Modules by name. Names compare without regard to case. Built-in modules are
// found by name; any other name is opened with dlopen: a bare name from the
// program's own folder when it is there, else from the system's library path
// (never from the current folder), a name with a folder as it is.
using FARPROC = void (*)();
HMODULE LoadLibraryA(const char* fileName);
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);
// A built-in module: a name and its entry points. Registering a name again
// replaces the module; unregistering hides it (tests use both).
void RegisterBuiltinModule(std::string_view name, std::map<std::string, FARPROC> entryPoints);
void UnregisterBuiltinModule(std::string_view name);

// The running program's file (a null module) as a full path, cut to fit
// `size` with its zero; the length copied, or 0 (last error set). Only the
// program itself has a file here.
DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size);
// The running program's file as a full path, looked up once; empty when it
// cannot be known. Everything that needs the program's own file or folder
// asks here.
const std::string& ProgramPath();
// The folder of the running program's file, without a closing '/'; empty
// when the file is not known.
std::string ProgramFolder();

// Process error mode.
constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;
UINT SetErrorMode(UINT mode);  // returns the previous mode

}  // namespace win
