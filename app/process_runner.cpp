/*
 * Copies the command line into a writable buffer, starts it with inherited handles and no separate
 * program name, waits without a timeout, and then closes both returned handles. Every failure
 * becomes a DWORD error code instead of an exception.
 */
#include "app/process_runner.h"

#include "platform/kernel.h"
#include "platform/process.h"

#include <new>
#include <vector>

namespace nv {

win::DWORD RunAndWait(const std::string& CommandLine, int ShowKind)
{
    try {
        // CreateProcessA may write into its command-line argument, so it gets this writable copy
        // ending in a NUL character.
        std::vector<char> line(CommandLine.begin(), CommandLine.end());
        line.push_back('\0');
        win::STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = win::STARTF_USESHOWWINDOW;
        startup.wShowWindow = ShowKind == 1 || ShowKind == 2 ? win::SW_SHOWNORMAL : win::SW_HIDE;
        win::PROCESS_INFORMATION process{};
        if (!win::CreateProcessA(nullptr, line.data(), nullptr, nullptr, win::TRUE, win::NORMAL_PRIORITY_CLASS, nullptr,
                                 nullptr, &startup, &process)) {
            const win::DWORD error = win::GetLastError();
            // A last error of zero is reported as ERROR_INVALID_PARAMETER, so a failed start never
            // reads as success.
            return error != win::ERROR_SUCCESS ? error : win::ERROR_INVALID_PARAMETER;
        }
        win::WaitForSingleObject(process.hProcess, win::INFINITE);
        win::CloseHandle(process.hThread);
        win::CloseHandle(process.hProcess);
        return win::ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        // The only allocation here is the buffer copy of the command line.
        return win::ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return win::ERROR_INVALID_PARAMETER;
    }
}

}  // namespace nv
