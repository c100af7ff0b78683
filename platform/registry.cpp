// The registry calls over the trees of the predefined roots.
#include "platform/registry.h"

#include "platform/registry_format.h"
#include "platform/registry_store.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace win {

namespace {

// The predefined roots are 0x80000000 to 0x80000006; handles of opened keys are kept below
// kFirstRoot, so the two ranges never meet.
constexpr DWORD kFirstRoot = 0x80000000;
constexpr std::size_t kRootCount = 7;
// The index of HKEY_CURRENT_USER in the roots, 1: the only root tied to a file.
constexpr std::size_t kUserRoot = HKEY_CURRENT_USER - kFirstRoot;
// A change that left the tree as it was: nothing to save.
constexpr LONG kUnchanged = -1;

// An open key is held by root and path, not by pointer, so it outlives a reload of the tree; a key
// deleted since shows up as a walk that fails.
struct KeyHandle {
    std::size_t root = 0;
    std::vector<std::string> path;
    // The rights asked for when the key was opened; a predefined root carries all of them.
    REGSAM access = KEY_ALL_ACCESS;
};

struct Registry {
    std::mutex lock;
    std::array<RegistryKey, kRootCount> roots;
    // Made on first use, so the file name is read from the environment then, and again after
    // RegReloadForTesting.
    std::unique_ptr<UserRegistryFile> userFile;  // made at first use
    std::map<DWORD, KeyHandle> handles;
    DWORD nextHandle = 1;
};

Registry& TheRegistry()
{
    // Never deleted, so the registry stays usable while static objects are being destroyed.
    static auto* registry = new Registry;
    return *registry;
}

UserRegistryFile& UserFile(Registry& registry)
{
    // CurrentUserRegistryFile is read only here, so a changed environment takes effect only once
    // userFile has been reset.
    if (!registry.userFile) registry.userFile = std::make_unique<UserRegistryFile>(CurrentUserRegistryFile());
    return *registry.userFile;
}

std::optional<KeyHandle> Resolve(const Registry& registry, HKEY key)
{
    // A root handle gives that root with an empty path, e.g. 0x80000001 gives root 1; other
    // handles are copied out of the map.
    if (key >= kFirstRoot && key < kFirstRoot + kRootCount) return KeyHandle{key - kFirstRoot, {}, KEY_ALL_ACCESS};
    auto found = registry.handles.find(key);
    if (found == registry.handles.end()) return std::nullopt;
    return found->second;
}

bool HoldsLineBreak(std::string_view name)
{
    // The explicit length 2 makes the search cover both characters.
    return name.find_first_of(std::string_view("\r\n", 2)) != std::string_view::npos;
}

// The steps of a subkey path; one trailing backslash is ignored.
LONG SplitSubKey(const char* subKey, std::vector<std::string>& steps)
{
    std::string_view path = subKey ? subKey : "";
    // "Software\\" gives the step "Software"; "Software\\\\" still ends in an empty step after the
    // one trailing backslash goes, and fails.
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    if (path.empty()) return ERROR_SUCCESS;
    for (std::size_t start = 0;;) {
        std::size_t end = path.find('\\', start);
        std::string_view step = path.substr(start, end == std::string_view::npos ? end : end - start);
        // A leading or doubled backslash gives an empty step; steps already pushed stay in
        // `steps`, but every caller returns the error at once.
        if (step.empty()) return ERROR_BAD_PATHNAME;
        if (HoldsLineBreak(step)) return ERROR_INVALID_PARAMETER;
        steps.emplace_back(step);
        if (end == std::string_view::npos) return ERROR_SUCCESS;
        start = end + 1;
    }
}

RegistryKey* Walk(RegistryKey& root, const std::vector<std::string>& path)
{
    RegistryKey* key = &root;
    for (const std::string& step : path) {
        // FindSubkey matches each step without regard to case.
        key = key->FindSubkey(step);
        if (!key) return nullptr;
    }
    return key;
}

// The tree of a root, up to date with its file.
RegistryKey& Tree(Registry& registry, std::size_t root)
{
    // Only the current user's root has a file behind it; the other roots are returned as they are
    // in memory.
    if (root == kUserRoot) UserFile(registry).Refresh(registry.roots[root]);
    return registry.roots[root];
}

// Runs `change` on the up-to-date tree of `root` and saves what it changed.
// `change` answers ERROR_SUCCESS after a change, kUnchanged, or an error.
template <typename Change>
LONG ChangeTree(Registry& registry, std::size_t root, Change change)
{
    // A root kept only in memory needs no saving: its change stands at once, and kUnchanged
    // becomes success.
    RegistryKey& tree = registry.roots[root];
    if (root != kUserRoot) {
        LONG result = change(tree);
        return result == kUnchanged ? ERROR_SUCCESS : result;
    }
    UserRegistryFile& file = UserFile(registry);
    // Begin comes before the change, so Cancel (on an error or kUnchanged) and Commit both start
    // from the tree as it was; what Commit returns is the call's result.
    file.Begin(tree);
    LONG result = change(tree);
    if (result != ERROR_SUCCESS) {
        file.Cancel();
        return result == kUnchanged ? ERROR_SUCCESS : result;
    }
    return static_cast<LONG>(file.Commit(tree));
}

// Runs `use` on the key that `key` names, under the registry's lock, once
// the handle is known to hold the rights `needed`.
template <typename Use>
LONG UseKey(HKEY key, REGSAM needed, Use use)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    std::optional<KeyHandle> handle = Resolve(registry, key);
    if (!handle) return ERROR_INVALID_HANDLE;
    // Every bit of `needed` must be held: KEY_READ (0x20019) includes KEY_QUERY_VALUE (0x1) and
    // KEY_ENUMERATE_SUB_KEYS (0x8), but not KEY_SET_VALUE (0x2).
    if ((handle->access & needed) != needed) return ERROR_ACCESS_DENIED;
    RegistryKey* target = Walk(Tree(registry, handle->root), handle->path);
    if (!target) return ERROR_KEY_DELETED;
    return use(*target);
}

// As UseKey for a change, which is saved (see ChangeTree).
template <typename Change>
LONG ChangeKey(HKEY key, REGSAM needed, Change change)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    std::optional<KeyHandle> handle = Resolve(registry, key);
    if (!handle) return ERROR_INVALID_HANDLE;
    if ((handle->access & needed) != needed) return ERROR_ACCESS_DENIED;
    // The walk happens inside the change, so it sees the tree after Begin; a handle whose key is
    // gone gives ERROR_KEY_DELETED, and the change is cancelled.
    return ChangeTree(registry, handle->root, [&](RegistryKey& tree) -> LONG {
        RegistryKey* target = Walk(tree, handle->path);
        return target ? change(*target) : static_cast<LONG>(ERROR_KEY_DELETED);
    });
}

HKEY NewHandle(Registry& registry, KeyHandle handle)
{
    // Skips 0, every number from kFirstRoot up, and numbers in use; after 0x7FFFFFFF the next try
    // is 0x80000000, which wraps to 1.
    while (registry.nextHandle == 0 || registry.nextHandle >= kFirstRoot || registry.handles.count(registry.nextHandle))
        registry.nextHandle = registry.nextHandle >= kFirstRoot ? 1 : registry.nextHandle + 1;
    // The counter moves past the number given out, so the next search starts after it.
    DWORD number = registry.nextHandle++;
    registry.handles.emplace(number, std::move(handle));
    return static_cast<HKEY>(number);
}

std::string ValueName(const char* valueName) { return valueName ? valueName : ""; }

}  // namespace

std::string CurrentUserRegistryFile()
{
    std::string config;
    // Only an absolute XDG_CONFIG_HOME counts; a relative or empty one falls back to HOME, then to
    // the user's passwd entry, and at last to "", giving "/.config".
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* user = ::getpwuid(::getuid());
            home = user && user->pw_dir ? user->pw_dir : "";
        }
        config = std::string(home) + "/.config";
    }
    return config + "/norvane/registry.reg";
}

void RegReloadForTesting()
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    // Only the trees are dropped; handles keep their root and path and resolve against the new
    // trees.
    registry.roots = {};
    registry.userFile.reset();
}

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM desired, HKEY* result)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    std::optional<KeyHandle> base = Resolve(registry, key);
    if (!base) return ERROR_INVALID_HANDLE;
    std::vector<std::string> steps;
    // SplitSubKey's nonzero error code is returned as it stands.
    if (LONG error = SplitSubKey(subKey, steps)) return error;
    RegistryKey& tree = Tree(registry, base->root);
    RegistryKey* parent = Walk(tree, base->path);
    if (!parent) return ERROR_KEY_DELETED;
    // Opening never creates: a missing step gives ERROR_FILE_NOT_FOUND. The new handle holds
    // `desired`, whatever rights the base handle has.
    if (!Walk(*parent, steps)) return ERROR_FILE_NOT_FOUND;
    KeyHandle opened{base->root, base->path, desired};
    opened.path.insert(opened.path.end(), steps.begin(), steps.end());
    *result = NewHandle(registry, std::move(opened));
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options, REGSAM desired,
                     void* security, HKEY* result, DWORD* disposition)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    std::optional<KeyHandle> base = Resolve(registry, key);
    if (!base) return ERROR_INVALID_HANDLE;
    std::vector<std::string> steps;
    if (LONG error = SplitSubKey(subKey, steps)) return error;
    bool created = false;
    LONG status = ChangeTree(registry, base->root, [&](RegistryKey& tree) -> LONG {
        RegistryKey* parent = Walk(tree, base->path);
        if (!parent) return ERROR_KEY_DELETED;
        // A key that already exists is reported as kUnchanged: nothing is saved, no create right
        // is needed, and the disposition says it was opened.
        if (Walk(*parent, steps)) return kUnchanged;
        // Only creating a key needs KEY_CREATE_SUB_KEY on the base handle.
        if (!(base->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        // ProvideSubkey reuses the steps that exist and makes the rest: "A\\B\\C" with only A
        // present makes B and then C.
        for (const std::string& step : steps) parent = &parent->ProvideSubkey(step);
        created = true;
        return ERROR_SUCCESS;
    });
    // No handle is made when the create or the save failed.
    if (status != ERROR_SUCCESS) return status;
    KeyHandle opened{base->root, base->path, desired};
    opened.path.insert(opened.path.end(), steps.begin(), steps.end());
    *result = NewHandle(registry, std::move(opened));
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key)
{
    // Closing a predefined root does nothing and succeeds.
    if (key >= kFirstRoot && key < kFirstRoot + kRootCount) return ERROR_SUCCESS;
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    return registry.handles.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegFlushKey(HKEY key)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    // There is nothing to flush: only the handle is checked.
    return Resolve(registry, key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegDeleteKeyA(HKEY key, const char* subKey)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    std::optional<KeyHandle> base = Resolve(registry, key);
    if (!base) return ERROR_INVALID_HANDLE;
    std::vector<std::string> steps;
    if (LONG error = SplitSubKey(subKey, steps)) return error;
    // An empty path is refused, so a key cannot delete itself through this call.
    if (steps.empty()) return ERROR_BAD_PATHNAME;
    return ChangeTree(registry, base->root, [&](RegistryKey& tree) -> LONG {
        RegistryKey* parent = Walk(tree, base->path);
        if (!parent) return ERROR_KEY_DELETED;
        // The last step is copied before it is popped, so that the walk stops at the parent.
        const std::string last = steps.back();
        steps.pop_back();
        parent = Walk(*parent, steps);
        RegistryKey* target = parent ? parent->FindSubkey(last) : nullptr;
        if (!target) return ERROR_FILE_NOT_FOUND;
        // Only a key without subkeys is deleted; its values go with it.
        if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
        parent->RemoveSubkey(last);
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyA(HKEY key, DWORD index, char* name, DWORD nameSize)
{
    return UseKey(key, KEY_ENUMERATE_SUB_KEYS, [&](RegistryKey& target) -> LONG {
        if (index >= target.subkeys.size()) return ERROR_NO_MORE_ITEMS;
        const std::string& found = target.subkeys[index]->name;
        // The name needs room for its zero too: a 5-character name needs nameSize 6.
        if (!name || nameSize <= found.size()) return ERROR_MORE_DATA;
        std::memcpy(name, found.c_str(), found.size() + 1);
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize)
{
    // A buffer without its size is refused before the lock is taken.
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    return UseKey(key, KEY_QUERY_VALUE, [&](RegistryKey& target) -> LONG {
        const RegistryValue* value = target.FindValue(ValueName(valueName));
        if (!value) return ERROR_FILE_NOT_FOUND;
        if (type) *type = value->type;
        const auto size = static_cast<DWORD>(value->data.size());
        if (data) {
            // A buffer that is too small is left untouched; only the size needed is reported.
            if (*dataSize < size) {
                *dataSize = size;
                return ERROR_MORE_DATA;
            }
            if (size) std::memcpy(data, value->data.data(), size);
        }
        // With `data` null this is a size query: *dataSize gets the size and nothing is copied.
        if (dataSize) *dataSize = size;
        return ERROR_SUCCESS;
    });
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize)
{
    if (!data && dataSize) return ERROR_INVALID_PARAMETER;
    const std::string name = ValueName(valueName);
    // The name is checked before the lock, because the file could not hold it. Null data with size
    // 0 stores an empty value.
    if (HoldsLineBreak(name)) return ERROR_INVALID_PARAMETER;
    return ChangeKey(key, KEY_SET_VALUE, [&](RegistryKey& target) -> LONG {
        // An existing value keeps its name's spelling and its place; a new one goes at the end.
        RegistryValue& value = target.ProvideValue(name);
        value.type = type;
        value.data.assign(data, data + dataSize);
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueA(HKEY key, const char* valueName)
{
    const std::string name = ValueName(valueName);
    return ChangeKey(key, KEY_SET_VALUE, [&](RegistryKey& target) -> LONG {
        // A value that is missing gives ERROR_FILE_NOT_FOUND, and the change is cancelled without
        // saving.
        return target.RemoveValue(name) ? ERROR_SUCCESS : static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    });
}

}  // namespace win
