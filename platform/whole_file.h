// Whole files: reading one that may name a FIFO or a device without hanging,
// and replacing one so that a reader, or a crash, never sees half of it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace win {

// Reads the whole of `path` into `bytes` when it is a regular file (after
// symbolic links). The file is opened without blocking, so a FIFO or a device
// is refused at once instead of waiting for a writer. 0, or an errno value:
// EISDIR for a folder, EINVAL for anything else that is not a regular file.
// `info`, when given, receives the file's status at the time it was read.
int ReadRegularFile(const std::string& path, std::string& bytes, struct stat* info = nullptr);

// The file that `path` ends in once the symbolic links of its last name are
// followed (to a file that need not exist yet); `path` itself when it is no
// link. Links in the folders above need no following: a name in them reaches
// the same folder.
std::string FollowLinks(const std::string& path);

struct ReplaceOptions {
    // Write through a symbolic link at `path` into the file it names, which
    // keeps the link (a settings file kept among a user's dotfiles); when
    // false a link is replaced by the new file, never followed (a file in a
    // folder that others may write).
    bool followLinks = false;
    // The mode of a file made new, less the umask, as open gives it; a
    // replaced file keeps its own.
    mode_t newFileMode = 0600;
};

// Replaces the whole of `path` with `bytes`: written into a new file in the
// same folder, flushed to disk, renamed over `path`, and the folder flushed,
// so after a crash `path` holds either the old or the new bytes. 0, or an
// errno value (the old file is then untouched and no temporary file is left).
// `info`, when given, receives the new file's status.
int ReplaceFileAtomically(const std::string& path, std::string_view bytes, const ReplaceOptions& options,
                          struct stat* info = nullptr);

// Writes `bytes` into a new file at `path`, flushed to disk; never replaces
// anything (EEXIST when `path` is taken). 0, or an errno value, and then no
// file is left.
int WriteNewFile(const std::string& path, std::string_view bytes, mode_t mode);

// Removes the temporary files that replacing `path` (after its links) left
// behind when the process was killed in the middle. Only for a caller that
// knows no other process is replacing the file at the same time.
void RemoveStaleTemporaries(const std::string& path);

}  // namespace win
