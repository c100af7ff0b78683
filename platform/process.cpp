// Processes: the Windows command-line rules, the program search, posix_spawn,
// and the process and thread objects that a watcher thread signals once the
// process has ended.
#include "platform/process.h"

#include "platform/kernel.h"
#include "platform/kernel_object.h"
#include "platform/system.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

// The process's own environment, passed to the child by EnvironmentOf when the caller gives no
// block.
extern char** environ;

namespace win {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Becomes signalled once the watcher thread has reaped the process; until then exitCode stays
// STILL_ACTIVE, which GetExitCodeProcess reports for a running process.
struct ProcessObject final : KernelObject {
    bool isSignalled() const override { return ended; }
    pid_t pid = 0;
    // Guarded by objectLock().
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
};

// The process's first thread: it ends with the process.
struct FirstThreadObject final : KernelObject {
    explicit FirstThreadObject(ProcessObject* owner) : process(owner) { process->addRef(); }
    ~FirstThreadObject() override { process->release(); }
    // The reference taken in the constructor keeps process valid here even when the process handle
    // was closed before this thread handle.
    bool isSignalled() const override { return process->ended; }
    ProcessObject* const process;
};

// A normal exit gives its status, a killing signal gives 128 plus its number (SIGKILL, 9, gives
// 137), and any other status gives 0xFFFFFFFF.
DWORD ExitCodeOf(int status)
{
    if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128 + static_cast<DWORD>(WTERMSIG(status));
    return 0xFFFFFFFF;
}

// Reaps the process and signals both handles. Holds a reference to each
// object until then, so the handles may be closed first.
void WatchProcess(ProcessObject* process, FirstThreadObject* thread)
{
    int status = 0;
    pid_t reaped;
    // Retried on EINTR, because an interrupted wait would otherwise mark the process ended with no
    // status while it still runs.
    do {
        reaped = ::waitpid(process->pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    {
        detail::Wakes wakes;
        std::lock_guard lock(detail::objectLock());
        // Reaped elsewhere (SIGCHLD ignored): ended, with no status to give.
        process->exitCode = reaped == process->pid ? ExitCodeOf(status) : 0xFFFFFFFF;
        // Set under objectLock before the waiters are woken, so a woken waiter finds isSignalled
        // true.
        process->ended = true;
        process->wakeWaiters(wakes);
        thread->wakeWaiters(wakes);
    }
    // These are the watcher's own references from CreateProcessA; when both handles are already
    // closed, these calls may free the objects.
    thread->release();
    process->release();
}

// S_ISREG excludes folders, which can also carry the execute bit.
bool IsRunnableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string CurrentFolder()
{
    // Starts at 4096 bytes and doubles on ERANGE; any other failure returns an empty string, which
    // ResolveProgram treats as failure.
    std::string folder(4096, '\0');
    while (!::getcwd(folder.data(), folder.size())) {
        if (errno != ERANGE) return {};
        folder.resize(folder.size() * 2);
    }
    // Trims the unused zero bytes after the path.
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

// A bare name in the program's folder, then in PATH's absolute folders; never
// in the current folder, where whatever was downloaded last would run.
std::optional<std::string> SearchProgram(const std::string& name)
{
    std::vector<std::string> folders;
    if (std::string program = ProgramFolder(); !program.empty()) folders.push_back(std::move(program));
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            std::string_view entry = rest.substr(0, colon);
            // Only absolute entries count: with PATH "/usr/bin::bin", only /usr/bin is kept, since
            // an empty or relative entry would mean the current folder.
            if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
            // The last entry has no colon, so rest becomes empty and the loop ends.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const std::string& folder : folders) {
        std::string candidate = folder + "/" + name;
        if (IsRunnableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// The file to run for a program named as on the command line; nullopt when a
// bare name is found nowhere.
std::optional<std::string> ResolveProgram(const std::string& program)
{
    // "tool" is searched for, "/opt/tool" is used as given, and "bin/tool" is joined to the
    // current folder.
    if (program.find('/') == std::string::npos) return SearchProgram(program);
    // Made absolute now, so that a new current directory does not move it.
    if (program.front() == '/') return program;
    const std::string folder = CurrentFolder();
    if (folder.empty()) return std::nullopt;  // the caller's folder is gone
    return folder + "/" + program;
}

// Maps posix_spawn's errno to a Windows error; any unlisted errno becomes ERROR_INVALID_PARAMETER.
DWORD ErrorOfSpawn(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case E2BIG: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
    }
}

// A block holds NUL-terminated strings ended by an empty one: "A=1\0B=2\0\0" gives two pointers.
// The pointers point into the block or environ without copying, so the block must outlive
// posix_spawn.
std::vector<char*> EnvironmentOf(void* block)
{
    std::vector<char*> variables;
    if (!block) {
        for (char** variable = environ; *variable; ++variable) variables.push_back(*variable);
    } else {
        for (char* variable = static_cast<char*>(block); *variable; variable += std::strlen(variable) + 1)
            variables.push_back(variable);
    }
    // posix_spawn needs the list ended by a null pointer.
    variables.push_back(nullptr);
    return variables;
}

// Accepts any value from zero through SW_SHOWDEFAULT.
bool IsShowKind(WORD kind) { return kind <= SW_SHOWDEFAULT; }

// posix_spawn's settings, freed with the object.
struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSettings()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    // Destroys both in reverse order, so every early return in CreateProcessA frees them.
    ~SpawnSettings()
    {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// The new program starts with every signal at its default and none blocked,
// whatever the calling thread has set for itself.
void StartSignalsClean(SpawnSettings& settings)
{
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&settings.attributes, &all);
    posix_spawnattr_setsigmask(&settings.attributes, &none);
    posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

}  // namespace

// The program name takes quotes as grouping and backslashes literally; later arguments follow the
// backslash and quote rules below. An empty quoted pair "" yields an empty argument.
std::vector<std::string> SplitCommandLine(std::string_view line)
{
    std::vector<std::string> arguments;
    std::size_t at = 0;
    const std::size_t end = line.size();
    while (at < end && IsBlank(line[at])) ++at;
    if (at == end) return arguments;

    // The program: quotes group, nothing escapes.
    std::string program;
    bool quoted = false;
    for (; at < end && (quoted || !IsBlank(line[at])); ++at) {
        if (line[at] == '"')
            quoted = !quoted;
        else
            program += line[at];
    }
    arguments.push_back(std::move(program));

    for (;;) {
        while (at < end && IsBlank(line[at])) ++at;
        if (at == end) break;
        std::string argument;
        quoted = false;
        while (at < end) {
            // Counts a run of backslashes first, because their meaning depends on whether a quote
            // follows.
            std::size_t backslashes = 0;
            while (at < end && line[at] == '\\') {
                ++backslashes;
                ++at;
            }
            if (at < end && line[at] == '"') {
                // An even run of 2n before a quote gives n backslashes and toggles quoting; an odd
                // run gives n backslashes and a literal quote, so a\\\"b becomes a\"b.
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (quoted && at + 1 < end && line[at + 1] == '"') {
                    argument += '"';  // "" inside quotes: one quote, still quoted
                    ++at;
                } else {
                    quoted = !quoted;
                }
                ++at;
                continue;
            }
            // Backslashes not followed by a quote are kept as they are.
            argument.append(backslashes, '\\');
            // A blank outside quotes ends the argument; a blank inside quotes is kept.
            if (at == end || (!quoted && IsBlank(line[at]))) break;
            argument += line[at++];
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

BOOL CreateProcessA(const char* applicationName, char* commandLine, void* processAttributes, void* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment, const char* currentDirectory,
                    STARTUPINFOA* startupInfo, PROCESS_INFORMATION* processInformation)
{
    // Only NORMAL_PRIORITY_CLASS may be set in the creation flags; any other bit is rejected.
    if (!startupInfo || startupInfo->cb < sizeof(STARTUPINFOA) || !processInformation ||
        (!applicationName && !commandLine) || (creationFlags & ~NORMAL_PRIORITY_CLASS) != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if ((startupInfo->dwFlags & STARTF_USESHOWWINDOW) && !IsShowKind(startupInfo->wShowWindow))
        return Fail(ERROR_INVALID_PARAMETER);

    std::vector<std::string> arguments = SplitCommandLine(commandLine ? commandLine : "");
    // applicationName, when given, is the file to run; the command line then supplies only the
    // arguments.
    const std::string program = applicationName ? applicationName : arguments.empty() ? "" : arguments.front();
    // With an empty command line, argv[0] becomes the program name.
    if (arguments.empty()) arguments.push_back(program);
    if (program.empty()) return Fail(ERROR_FILE_NOT_FOUND);
    const std::optional<std::string> file = ResolveProgram(program);
    if (!file) return Fail(ERROR_FILE_NOT_FOUND);

    SpawnSettings settings;
    if (currentDirectory) {
        struct stat info {};
        // Checked here so that a missing or non-folder directory fails with ERROR_DIRECTORY.
        if (::stat(currentDirectory, &info) != 0 || !S_ISDIR(info.st_mode)) return Fail(ERROR_DIRECTORY);
        posix_spawn_file_actions_addchdir_np(&settings.actions, currentDirectory);
    }
    // In the child, closes every descriptor above standard error, so only descriptors 0, 1 and 2
    // pass on.
    if (!inheritHandles) posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1);
    StartSignalsClean(settings);

    std::vector<char*> argv;
    // argv points into arguments, which stays in scope until posix_spawn returns.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp = EnvironmentOf(environment);

    pid_t pid = 0;
    if (const int error =
            ::posix_spawn(&pid, file->c_str(), &settings.actions, &settings.attributes, argv.data(), envp.data()))
        return Fail(ErrorOfSpawn(error));

    auto* process = new ProcessObject;  // the process handle's reference
    process->pid = pid;
    auto* thread = new FirstThreadObject(process);  // the thread handle's reference
    process->addRef();                              // the watcher's references
    thread->addRef();
    // Detached: the watcher releases its own references after reaping, so nothing needs to join
    // it.
    std::thread(WatchProcess, process, thread).detach();

    processInformation->hProcess = detail::publishHandle(process);
    processInformation->hThread = detail::publishHandle(thread);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    // No separate thread id exists here, so the pid serves for both.
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode)
{
    if (!exitCode) return Fail(ERROR_INVALID_PARAMETER);
    KernelObject* object = detail::referenceHandle(handle);
    if (!object) return FALSE;
    // Any other object kind, such as a thread handle, fails with ERROR_INVALID_HANDLE after the
    // reference from referenceHandle is released.
    auto* process = dynamic_cast<ProcessObject*>(object);
    if (process) {
        // The watcher writes exitCode under this same lock.
        std::lock_guard lock(detail::objectLock());
        *exitCode = process->exitCode;
    }
    object->release();
    return process ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

}  // namespace win
