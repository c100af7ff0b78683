// Processes: starting a program from a command line split by the Windows
// rules, and its process and first-thread handles, which the wait functions
// take and CloseHandle closes. A program is always started directly
// (posix_spawn), never through a shell, so no character of a command line is
// special beyond the splitting rules below.
#pragma once

#include "platform/win_types.h"

#include <string>
#include <string_view>
#include <vector>

namespace win {

// Last-error codes of process creation, beside those of kernel.h.
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// Creation flags: only the normal priority class is known here.
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;

// Startup flags and show kinds. Linux has no way to tell a new program how to
// show its first window, so a show kind is checked and then goes no further:
// the program shows its windows as it would anyway.
constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr WORD SW_HIDE = 0;
constexpr WORD SW_SHOWNORMAL = 1;
constexpr WORD SW_NORMAL = SW_SHOWNORMAL;
constexpr WORD SW_SHOWMINIMIZED = 2;
constexpr WORD SW_SHOWMAXIMIZED = 3;
constexpr WORD SW_MAXIMIZE = SW_SHOWMAXIMIZED;
constexpr WORD SW_SHOWNOACTIVATE = 4;
constexpr WORD SW_SHOW = 5;
constexpr WORD SW_MINIMIZE = 6;
constexpr WORD SW_SHOWMINNOACTIVE = 7;
constexpr WORD SW_SHOWNA = 8;
constexpr WORD SW_RESTORE = 9;
constexpr WORD SW_SHOWDEFAULT = 10;

// What CreateProcessA reads of it: cb (at least the record's size), dwFlags
// (STARTF_USESHOWWINDOW only) and wShowWindow. The other fields are kept for
// callers that clear and fill the whole record.
struct STARTUPINFOA {
    DWORD cb = 0;
    char* lpReserved = nullptr;
    char* lpDesktop = nullptr;
    char* lpTitle = nullptr;
    DWORD dwX = 0;
    DWORD dwY = 0;
    DWORD dwXSize = 0;
    DWORD dwYSize = 0;
    DWORD dwXCountChars = 0;
    DWORD dwYCountChars = 0;
    DWORD dwFillAttribute = 0;
    DWORD dwFlags = 0;
    WORD wShowWindow = 0;
    WORD cbReserved2 = 0;
    BYTE* lpReserved2 = nullptr;
    HANDLE hStdInput = nullptr;
    HANDLE hStdOutput = nullptr;
    HANDLE hStdError = nullptr;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess = nullptr;  // signalled when the process has ended
    HANDLE hThread = nullptr;   // its first thread: signalled with the process
    DWORD dwProcessId = 0;
    DWORD dwThreadId = 0;  // the first thread's id is the process id here
};

// Starts a program. With `applicationName` null the program is the command
// line's first argument; otherwise it is `applicationName` and the command
// line (which may then be null) gives every argument, the first included.
// The program's arguments are `commandLine` split as SplitCommandLine does.
//
// Where the program is looked for: a name with a '/' is taken as it is,
// relative to the caller's current folder; a bare name is looked for in the
// calling program's own folder and then in the absolute folders of PATH,
// never in the current folder.
//
// `inheritHandles` FALSE closes every file descriptor above standard error in
// the new process; TRUE leaves those that are not close-on-exec open, as Linux
// does anyway. `environment` is null (the caller's) or a block of
// "NAME=value" strings, each ended by a zero, the block by one more zero.
// `currentDirectory` is null (the caller's) or the new process's folder.
// Creation flags other than NORMAL_PRIORITY_CLASS are refused.
//
// FALSE with the last error set when the process cannot be started:
// ERROR_FILE_NOT_FOUND for a program that is not there, ERROR_ACCESS_DENIED
// for one that may not be run, ERROR_BAD_EXE_FORMAT for a file that is no
// program, ERROR_DIRECTORY for a current directory that is not one,
// ERROR_INVALID_PARAMETER for anything else the caller got wrong.
BOOL CreateProcessA(const char* applicationName, char* commandLine, void* processAttributes, void* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment, const char* currentDirectory,
                    STARTUPINFOA* startupInfo, PROCESS_INFORMATION* processInformation);

// STILL_ACTIVE while the process runs; then its exit status, or 128 plus the
// number of the signal that ended it (a shell's convention: Linux processes
// can end by a signal, Windows ones cannot).
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// A command line's arguments by the rules of the Windows C runtime:
// - The first argument, the program, ends at the first blank or tab outside
//   double quotes; the quotes are dropped and backslashes are plain
//   characters.
// - The other arguments are separated by blanks and tabs outside double
//   quotes. A double quote starts or ends a quoted part and is dropped;
//   inside a quoted part two double quotes give one and the part goes on.
// - Backslashes are plain characters unless a double quote follows them:
//   then each pair gives one backslash, and an odd one left over makes the
//   quote a plain character.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace win
