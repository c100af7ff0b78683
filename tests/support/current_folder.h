// A folder that is the process's current folder while the object lives.
#pragma once

#include <filesystem>

namespace nv::testing {

class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
    ~ScopedCurrentFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path(FPrevious, ignored);
    }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    const std::filesystem::path FPrevious = std::filesystem::current_path();
};

}  // namespace nv::testing
