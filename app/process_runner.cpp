#include "app/process_runner.h"

#include "platform/kernel.h"
#include "platform/process.h"

#include <vector>

namespace nv {

bool RunAndWait(const std::string& CommandLine, int ShowKind)
{
    try {
        std::vector<char> line(CommandLine.begin(), CommandLine.end());
        line.push_back('\0');
        win::STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = win::STARTF_USESHOWWINDOW;
        startup.wShowWindow = ShowKind == 1 || ShowKind == 2 ? win::SW_SHOWNORMAL : win::SW_HIDE;
        win::PROCESS_INFORMATION process{};
        if (!win::CreateProcessA(nullptr, line.data(), nullptr, nullptr, win::TRUE, win::NORMAL_PRIORITY_CLASS, nullptr,
                                 nullptr, &startup, &process))
            return false;
        win::WaitForSingleObject(process.hProcess, win::INFINITE);
        win::CloseHandle(process.hThread);
        win::CloseHandle(process.hProcess);
        return true;
    } catch (...) {
        return false;  // absorbed, as every failure of the start is
    }
}

}  // namespace nv
