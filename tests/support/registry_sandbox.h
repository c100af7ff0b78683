// A private registry for one test: the current user's registry file lives in
// a new temporary folder for the sandbox's life, so tests never touch the
// user's own settings and never see each other's.
#pragma once

#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace nv::testing {

class RegistrySandbox {
public:
    RegistrySandbox()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "nv-registry-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        FRoot = pattern;
        // Others may pass through (a test that drops its privileges runs as
        // another user).
        ::chmod(FRoot.c_str(), 0755);
        if (const char* previous = std::getenv("XDG_CONFIG_HOME")) FPrevious = previous;
        ::setenv("XDG_CONFIG_HOME", (FRoot / "config").c_str(), 1);
        win::RegReloadForTesting();
    }

    ~RegistrySandbox()
    {
        if (FPrevious)
            ::setenv("XDG_CONFIG_HOME", FPrevious->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        win::RegReloadForTesting();
        std::error_code ignored;
        std::filesystem::permissions(Folder(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(FRoot, ignored);
    }

    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    // The sandbox's own temporary folder, for a test's other files.
    const std::filesystem::path& Root() const { return FRoot; }
    // The folder of the registry file and the file itself.
    std::filesystem::path Folder() const { return FRoot / "config" / "norvane"; }
    std::filesystem::path File() const { return Folder() / "registry.reg"; }

    std::string ReadFile() const
    {
        std::ifstream in(File(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Puts a file in place as if written by hand, and has the registry read
    // it at its next use.
    void WriteFile(const std::string& text) const
    {
        std::filesystem::create_directories(Folder());
        std::ofstream(File(), std::ios::binary | std::ios::trunc) << text;
        win::RegReloadForTesting();
    }

private:
    std::filesystem::path FRoot;
    std::optional<std::string> FPrevious;
};

}  // namespace nv::testing
