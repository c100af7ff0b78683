// Whole-file reading and atomic replacing.
#include "platform/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>

namespace win {

namespace {

// As the kernel allows in one path walk.
constexpr int kMaxLinkHops = 40;
constexpr std::string_view kTemporaryMark = ".tmp-";

// Loops because write may store fewer bytes than asked, dropping each written prefix until none is
// left. An interrupted write is retried, and a write of zero bytes becomes EIO, so a false return
// always leaves a nonzero errno for the caller to report.
bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads in 64 KiB chunks until read returns 0 at end of file, and returns 0 or the errno of the
// failed read. `bytes` is cleared first, so after an error it holds only what was read before it.
int ReadAll(int fd, std::string& bytes)
{
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string FolderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// Only the file name is used, because RemoveStaleTemporaries compares it with the file names of
// folder entries. For "cfg/app.ini" the prefix is "app.ini.tmp-".
std::string TemporaryPrefix(const std::string& path)
{
    return std::filesystem::path(path).filename().string() + std::string(kTemporaryMark);
}

// A new, empty file beside `path` that no one else has opened.
int CreateTemporary(const std::string& path, mode_t mode, std::string& temporary)
{
    // The process id keeps two processes from picking the same name, and the counter steps past
    // names left by earlier runs. O_EXCL makes the file new, and O_NOFOLLOW refuses a link placed
    // at that name. For "cfg/app.ini" in process 1234, the first try is "cfg/app.ini.tmp-1234-0".
    // Any error other than EEXIST ends the loop at once, with errno set by open.
    const std::string stem = path + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = stem + std::to_string(attempt);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// The mode of the file `path` replaces, when there is one.
std::optional<mode_t> ReplacedMode(const std::string& path)
{
    struct stat info {};
    // lstat is used so that a link at `path` gives no mode, and the new file then takes
    // newFileMode. Masking with 0777 keeps only the permission bits and drops the file type and
    // the setuid, setgid and sticky bits.
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 0777;
    return std::nullopt;
}

void FlushFolder(const std::string& folder)
{
    // The directory's fsync makes the rename itself lasting. A failure is ignored because the
    // rename has already taken effect.
    if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool IsLink(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

int ReadRegularFile(const std::string& path, std::string& bytes, struct stat* info)
{
    // Refused before it is opened: opening some devices does something.
    struct stat named {};
    // stat follows links, so a link to a regular file is accepted here.
    if (::stat(path.c_str(), &named) != 0) return errno;
    if (!S_ISREG(named.st_mode)) return S_ISDIR(named.st_mode) ? EISDIR : EINVAL;
    // Checked again on what was opened, which may have been swapped since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat status {};
    // Each step runs only while no error is set, so the first failure is the one returned.
    int error = ::fstat(fd, &status) == 0 ? 0 : errno;
    if (!error && !S_ISREG(status.st_mode)) error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    if (!error) error = ReadAll(fd, bytes);
    ::close(fd);
    // `info` is filled only on success.
    if (!error && info) *info = status;
    return error;
}

std::string FollowLinks(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        char target[PATH_MAX];
        // readlink does not end `target` with a NUL, so only `length` bytes are used. A result of
        // zero or less ends the walk at `current`.
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target - 1);
        if (length <= 0) return current;  // not a link (or gone): the file is here
        const std::filesystem::path next(std::string(target, static_cast<std::size_t>(length)));
        // A relative target is taken from the link's own folder. A link "/home/u/.cfg" that holds
        // "dots/cfg" leads to "/home/u/dots/cfg".
        current = next.is_absolute() ? next.string() : (std::filesystem::path(FolderOf(current)) / next).string();
    }
    return current;  // still a link: a loop, or a chain too long to follow
}

int ReplaceFileAtomically(const std::string& path, std::string_view bytes, const ReplaceOptions& options,
                          struct stat* info)
{
    const std::string file = options.followLinks ? FollowLinks(path) : path;
    // A name that is still a link after kMaxLinkHops steps is refused rather than written through.
    if (options.followLinks && IsLink(file)) return ELOOP;
    const std::optional<mode_t> kept = ReplacedMode(file);
    std::string temporary;
    // The temporary is made in the target's own folder, so the rename below stays within that
    // folder.
    const int fd = CreateTemporary(file, kept.value_or(options.newFileMode), temporary);
    if (fd < 0) return errno;
    struct stat status {};
    // A replaced file's mode as it was, not what the umask leaves of it.
    bool written =
        (!kept || ::fchmod(fd, *kept) == 0) && WriteAll(fd, bytes) && ::fsync(fd) == 0 && ::fstat(fd, &status) == 0;
    // errno is saved before close, which may overwrite it.
    int error = written ? 0 : errno;
    // A failed close turns a good write into a failure with close's errno. An earlier failure
    // keeps its own errno.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    // The rename replaces `file` in one step, so a reader opens either the old file or the new
    // one.
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        // EIO covers a failure that left errno at 0.
        return error ? error : EIO;
    }
    // The folder flushed is that of the file the links end in, which is where the rename took
    // place.
    FlushFolder(FolderOf(file));
    if (info) *info = status;
    return 0;
}

int WriteNewFile(const std::string& path, std::string_view bytes, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const int error = written ? 0 : errno;
    // A failed close after a good write still counts as a failure: the file is removed and close's
    // errno is returned.
    if (::close(fd) != 0 && written) {
        const int closeError = errno;
        ::unlink(path.c_str());
        return closeError;
    }
    if (!written) ::unlink(path.c_str());
    return error;
}

void RemoveStaleTemporaries(const std::string& path)
{
    // Links are followed so the search runs beside the file the links end in, where a followed
    // replace creates its temporaries.
    const std::string file = FollowLinks(path);
    const std::string prefix = TemporaryPrefix(file);
    // The error_code overloads do not throw: a missing folder gives an empty loop, and an entry
    // that cannot be removed is skipped.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(FolderOf(file), ignored))
        if (entry.path().filename().string().starts_with(prefix)) std::filesystem::remove(entry.path(), ignored);
}

}  // namespace win
