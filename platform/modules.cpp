// Modules by name: our built-in modules, the program itself, and shared
// libraries opened with dlopen. Names compare without regard to case; a name
// without an extension means the ".dll" one, as on Windows.
#include "platform/acm/acm_module.h"
#include "platform/kernel.h"
#include "platform/system.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

namespace win {

struct ModuleObject {
    std::string key;  // the normalised name
    bool builtin = false;
    std::map<std::string, FARPROC> entryPoints;  // built-in modules
    void* library = nullptr;                     // dlopen's handle
    int references = 0;
};

namespace {

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string moduleKey(std::string_view name)
{
    std::string key = lowerCase(std::string(name));
    std::size_t base = key.find_last_of('/');
    if (key.find('.', base == std::string::npos ? 0 : base + 1) == std::string::npos) key += ".dll";
    return key;
}

FARPROC toProc(void* symbol)
{
    FARPROC proc;
    static_assert(sizeof proc == sizeof symbol);
    std::memcpy(&proc, &symbol, sizeof proc);
    return proc;
}

struct Modules {
    std::mutex lock;
    std::map<std::string, ModuleObject*> builtins;  // the current built-in module of each name
    std::unordered_set<ModuleObject*> live;         // every handle ever given out and still valid
    std::vector<ModuleObject*> libraries;           // opened with dlopen
    ModuleObject program;

    Modules()
    {
        program.key = "";
        program.builtin = true;
        live.insert(&program);
        add("kernel32.dll", {{"GetDiskFreeSpaceExA", reinterpret_cast<FARPROC>(&GetDiskFreeSpaceExA)},
                             {"GetDiskFreeSpaceA", reinterpret_cast<FARPROC>(&GetDiskFreeSpaceA)}});
        add(CompressionManagerModuleName, CompressionManagerEntryPoints());
    }

    // With the lock held. A replaced module stays valid for the handles
    // already given out.
    void add(std::string_view name, std::map<std::string, FARPROC> entryPoints)
    {
        auto* module = new ModuleObject{moduleKey(name), true, std::move(entryPoints)};
        builtins[module->key] = module;
        live.insert(module);
    }

    ModuleObject* builtin(const std::string& key)
    {
        auto found = builtins.find(key);
        return found == builtins.end() ? nullptr : found->second;
    }
};

Modules& modules()
{
    static auto* instance = new Modules;
    return *instance;
}

void* open(const std::string& fileName) { return ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL); }

// A bare name is looked for in the program's folder first, as Windows does,
// then in the system's library path, which has no current folder in it
// unless the user put one there; a name with a folder is opened as it is.
// Each is tried as given and then in lower case, as Windows finds file names
// without regard to case.
void* openLibrary(const char* fileName)
{
    const std::string name(fileName);
    const std::string lower = lowerCase(name);
    const std::string folder = ProgramFolder();
    if (name.find('/') == std::string::npos && !folder.empty()) {
        for (const std::string& candidate : {name, lower}) {
            const std::string beside = folder + "/" + candidate;
            if (::access(beside.c_str(), F_OK) == 0) return open(beside);
        }
    }
    if (void* library = open(name)) return library;
    return lower == name ? nullptr : open(lower);
}

}  // namespace

HMODULE LoadLibraryA(const char* fileName)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Modules& state = modules();
    std::string key = moduleKey(fileName);
    {
        std::lock_guard guard(state.lock);
        if (ModuleObject* module = state.builtin(key)) {
            ++module->references;
            return module;
        }
    }
    // Opened unlocked: a library's constructors may load others.
    void* library = openLibrary(fileName);
    if (!library) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard guard(state.lock);
    auto found = std::find_if(state.libraries.begin(), state.libraries.end(),
                              [&](ModuleObject* module) { return module->library == library; });
    ModuleObject* module;
    if (found != state.libraries.end()) {
        module = *found;  // one dlclose per reference, as each LoadLibraryA opened it once
    } else {
        module = new ModuleObject{key, false, {}, library};
        state.libraries.push_back(module);
        state.live.insert(module);
    }
    ++module->references;
    return module;
}

FARPROC GetProcAddress(HMODULE module, const char* procName)
{
    Modules& state = modules();
    std::lock_guard guard(state.lock);
    if (!state.live.contains(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Lookup by ordinal (a number in place of the name) is not supported.
    if (!procName || reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    FARPROC proc = nullptr;
    if (module == &state.program) {
        proc = toProc(::dlsym(RTLD_DEFAULT, procName));
    } else if (module->builtin) {
        auto found = module->entryPoints.find(procName);
        if (found != module->entryPoints.end()) proc = found->second;
    } else {
        proc = toProc(::dlsym(module->library, procName));
    }
    if (!proc) SetLastError(ERROR_PROC_NOT_FOUND);
    return proc;
}

BOOL FreeLibrary(HMODULE module)
{
    Modules& state = modules();
    void* toClose = nullptr;
    {
        std::lock_guard guard(state.lock);
        if (!state.live.contains(module)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (module->builtin) {
            // Built-in modules stay mapped, like the system's own.
            if (module->references > 0) --module->references;
            return TRUE;
        }
        toClose = module->library;
        if (--module->references == 0) {
            state.live.erase(module);
            std::erase(state.libraries, module);
            delete module;
        }
    }
    ::dlclose(toClose);
    return TRUE;
}

HINSTANCE GetModuleHandleA(const char* moduleName)
{
    Modules& state = modules();
    std::lock_guard guard(state.lock);
    if (!moduleName) return &state.program;
    std::string key = moduleKey(moduleName);
    if (ModuleObject* module = state.builtin(key)) return module;
    for (ModuleObject* module : state.libraries)
        if (module->key == key) return module;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size)
{
    if (module && module != &modules().program) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::string& program = ProgramPath();
    if (program.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const DWORD copied = static_cast<DWORD>(std::min<std::size_t>(program.size(), size - 1));
    std::memcpy(fileName, program.data(), copied);
    fileName[copied] = '\0';
    if (copied < program.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return copied;
}

const std::string& ProgramPath()
{
    // Read once: /proc/self/exe names the program's file while it runs.
    // Empty when it cannot be read (no /proc): then the program has no folder.
    static const std::string path = [] {
        std::error_code error;
        const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::string() : file.string();
    }();
    return path;
}

std::string ProgramFolder() { return std::filesystem::path(ProgramPath()).parent_path().string(); }

void RegisterBuiltinModule(std::string_view name, std::map<std::string, FARPROC> entryPoints)
{
    Modules& state = modules();
    std::lock_guard guard(state.lock);
    state.add(name, std::move(entryPoints));
}

void UnregisterBuiltinModule(std::string_view name)
{
    Modules& state = modules();
    std::lock_guard guard(state.lock);
    state.builtins.erase(moduleKey(name));
}

}  // namespace win
