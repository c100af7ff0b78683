// A real file system of a few pages, mounted for the object's lifetime, so
// that a test meets a full disk the way a user does: the free space the
// system reports runs out and writes fail with ENOSPC. A tmpfs, mounted at a
// folder the test names; mounting needs the privilege to mount, so a test
// asks Mounted() and skips without it. A test process killed before the
// object ends leaves the mount behind (`umount -l` it).
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nv::testing {

class SmallFileSystem {
public:
    SmallFileSystem(std::filesystem::path folder, std::uint64_t bytes) : FFolder(std::move(folder))
    {
        std::filesystem::create_directories(FFolder);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", FFolder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0)
            FMounted = true;
        else
            FWhyNot = std::strerror(errno);
    }
    ~SmallFileSystem()
    {
        // Detached, so that a file a failed test left open cannot keep it.
        if (FMounted) ::umount2(FFolder.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return FMounted; }
    const std::string& WhyNotMounted() const { return FWhyNot; }
    std::string PathOf(const std::string& name) const { return (FFolder / name).string(); }

    // What the system says a program may still write.
    std::uint64_t FreeBytes() const
    {
        struct statvfs info {};
        if (::statvfs(FFolder.c_str(), &info) != 0) return 0;
        return std::uint64_t{info.f_bavail} * info.f_frsize;
    }

    // Fills the file system with a file of its own until only `leave` bytes
    // are free (rounded down to the file system's blocks).
    void FillLeaving(std::uint64_t leave)
    {
        const std::uint64_t free = FreeBytes();
        if (free <= leave) return;
        const std::vector<char> filler(free - leave, '\0');
        std::ofstream(PathOf("filler"), std::ios::binary)
            .write(filler.data(), static_cast<std::streamsize>(filler.size()));
    }

private:
    std::filesystem::path FFolder;
    bool FMounted = false;
    std::string FWhyNot;
};

}  // namespace nv::testing
