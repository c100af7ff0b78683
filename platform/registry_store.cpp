// The current user's registry file: reading, repairing, atomic saving.
#include "platform/registry_store.h"

#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace win {

namespace {

constexpr std::string_view kRootName = "HKEY_CURRENT_USER";

void Report(const std::string& text) { std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str()); }

// Creates the folder and its missing parents, private to the user.
int MakeFolders(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return error.value();
    return 0;
}

DWORD SaveError(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    default: return ERROR_CANTWRITE;
    }
}

std::string Timestamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

UserRegistryFile::Identity UserRegistryFile::Identity::Of(const struct stat& info)
{
    return Identity{info.st_dev, info.st_ino, info.st_size,
                    static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}

UserRegistryFile::UserRegistryFile(std::string path) : FPath(std::move(path)) {}

UserRegistryFile::~UserRegistryFile() { Unlock(); }

std::string UserRegistryFile::Folder() const { return std::filesystem::path(FPath).parent_path().string(); }

std::optional<UserRegistryFile::Identity> UserRegistryFile::CurrentIdentity() const
{
    struct stat info {};
    if (::stat(FPath.c_str(), &info) != 0) return std::nullopt;
    return Identity::Of(info);
}

void UserRegistryFile::Lock()
{
    if (FLockFd >= 0) return;
    FLockFd = ::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FLockFd < 0) return;  // no folder yet: there is no file to guard
    while (::flock(FLockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void UserRegistryFile::Unlock()
{
    if (FLockFd < 0) return;
    ::close(FLockFd);  // releases the lock
    FLockFd = -1;
}

void UserRegistryFile::Refresh(RegistryKey& tree)
{
    Lock();
    LoadWhenChanged(tree);
    Unlock();
}

void UserRegistryFile::Begin(RegistryKey& tree)
{
    MakeFolders(Folder());  // a failure shows when the change is saved
    Lock();
    LoadWhenChanged(tree);
}

void UserRegistryFile::LoadWhenChanged(RegistryKey& tree)
{
    std::optional<Identity> identity = CurrentIdentity();
    if (!FLoaded || identity != FKnown) Load(tree, identity);
}

DWORD UserRegistryFile::Commit(RegistryKey& tree)
{
    std::string text = FormatRegistryFile(tree, kRootName);
    int error = FSaveRefused ? EACCES : Write(text);
    if (error != 0) {
        tree = std::move(ParseRegistryFile(FLastText, kRootName).root);
        ReportSaveFailure(error);
        Unlock();
        return FSaveRefused ? ERROR_CANTWRITE : SaveError(error);
    }
    FLastText = std::move(text);
    FSaveFailureReported = false;
    Unlock();
    return ERROR_SUCCESS;
}

void UserRegistryFile::Load(RegistryKey& tree, const std::optional<Identity>& statIdentity)
{
    // The first read of a run: no save of ours has begun, and the lock keeps
    // other processes' saves out, so any temporary file is a killed save's.
    if (!FLoaded) RemoveStaleTemporaries(FPath);
    FLoaded = true;
    FSaveRefused = false;
    tree = RegistryKey{};
    FLastText = FormatRegistryFile(tree, kRootName);
    std::string text;
    struct stat info {};
    if (const int error = ReadRegularFile(FPath, text, &info)) {
        FKnown = statIdentity;                            // so the failure is not met, and told, again
        if (error == ENOENT || error == ENOTDIR) return;  // no file yet: an empty tree
        FSaveRefused = true;
        Report("cannot read the registry file " + FPath + ": " + std::strerror(error) + "; settings will not be saved");
        return;
    }
    FKnown = Identity::Of(info);
    RegistryParseResult parsed = ParseRegistryFile(text, kRootName);
    tree = std::move(parsed.root);
    FLastText = FormatRegistryFile(tree, kRootName);
    if (parsed.damagedLine) Repair(text, parsed);
}

void UserRegistryFile::Repair(const std::string& damaged, const RegistryParseResult& parsed)
{
    const std::string where = "the registry file " + FPath + " is damaged (line " +
                              std::to_string(*parsed.damagedLine) + ": " + parsed.damage + ")";
    std::string asideName;
    if (!SetAside(damaged, asideName)) {
        FSaveRefused = true;
        Report(where + " and cannot be set aside (" + std::strerror(errno) +
               "); what could be read is used, settings will not be saved");
        return;
    }
    Report(where + "; what could be read is kept, the damaged file is kept as " + asideName);
    if (int error = Write(FLastText)) ReportSaveFailure(error);
}

// Copies the damaged bytes to a new name beside the file; never replaces
// anything.
bool UserRegistryFile::SetAside(const std::string& damaged, std::string& asideName)
{
    const std::string base = FPath + ".damaged-" + Timestamp();
    for (int attempt = 0; attempt < 100; ++attempt) {
        asideName = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        const int error = WriteNewFile(asideName, damaged, 0600);
        if (error == EEXIST) continue;
        errno = error;
        return error == 0;
    }
    errno = EEXIST;
    return false;
}

// A symbolic link in place of the file (kept with a user's dotfiles) stays:
// the file it names is replaced.
int UserRegistryFile::Write(const std::string& text)
{
    if (int error = MakeFolders(Folder())) return error;
    // Under the lock no other process is saving: any temporary file left
    // beside ours is from a save that was killed.
    RemoveStaleTemporaries(FPath);
    struct stat info {};
    if (int error = ReplaceFileAtomically(FPath, text, ReplaceOptions{.followLinks = true, .newFileMode = 0600}, &info))
        return error;
    FKnown = Identity::Of(info);
    return 0;
}

void UserRegistryFile::ReportSaveFailure(int error)
{
    if (FSaveFailureReported) return;
    FSaveFailureReported = true;
    if (FSaveRefused) return;  // said when the file could not be read or set aside
    Report("cannot save the registry file " + FPath + ": " + std::strerror(error));
}

}  // namespace win
