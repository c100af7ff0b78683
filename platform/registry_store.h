// The file that keeps the current user's registry tree, and the rules that
// keep it whole: saves are atomic (platform/whole_file.h), and a symbolic
// link in the file's place is written through, not replaced; the temporary
// files of a killed save are removed at the next start; processes that share
// the file change it one at a time under a lock on its folder and read each
// other's changes first; a damaged file is kept aside, never overwritten
// unread.
#pragma once

#include "platform/registry_format.h"
#include "platform/win_types.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace win {

class UserRegistryFile {
public:
    explicit UserRegistryFile(std::string path);
    ~UserRegistryFile();
    UserRegistryFile(const UserRegistryFile&) = delete;
    UserRegistryFile& operator=(const UserRegistryFile&) = delete;

    const std::string& Path() const { return FPath; }

    // Brings `tree` up to date with the file when the file changed since it
    // was last read or written here (a missing file is an empty tree). A
    // damaged file is set aside, reported on standard error, and replaced by
    // what of it parsed.
    void Refresh(RegistryKey& tree);

    // A change: Begin takes the folder's lock and refreshes `tree`; Commit
    // saves the changed tree, or puts the tree back as it was and answers the
    // error (ERROR_ACCESS_DENIED, ERROR_DISK_FULL or ERROR_CANTWRITE) when it
    // cannot be saved; Cancel ends a change that changed nothing. Commit ends
    // the change in either case.
    void Begin(RegistryKey& tree);
    DWORD Commit(RegistryKey& tree);
    void Cancel() { Unlock(); }

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modifiedNs = 0;
        bool operator==(const Identity&) const = default;
        static Identity Of(const struct stat& info);
    };

    void LoadWhenChanged(RegistryKey& tree);
    void Load(RegistryKey& tree, const std::optional<Identity>& identity);
    void Repair(const std::string& damaged, const RegistryParseResult& parsed);
    bool SetAside(const std::string& damaged, std::string& asideName);
    // Writes `text` as the file atomically; 0 or an errno value.
    int Write(const std::string& text);
    void ReportSaveFailure(int error);
    std::optional<Identity> CurrentIdentity() const;
    std::string Folder() const;
    void Lock();
    void Unlock();

    std::string FPath;
    // What the file held when last read or written (nullopt: no file).
    std::optional<Identity> FKnown;
    bool FLoaded = false;
    // The tree as last saved or read, to put back after a failed save.
    std::string FLastText;
    // Saving would replace a file that could not be read or set aside.
    bool FSaveRefused = false;
    bool FSaveFailureReported = false;
    int FLockFd = -1;
};

}  // namespace win
