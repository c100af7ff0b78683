/*
 * Tests how modules are found, loaded, looked into and freed. Built-in modules are registered by
 * name with a table of entry points, and kernel32.dll is present from the start. Module names
 * match without regard to case and may leave out ".dll". Any other name is opened as a shared
 * library, and each successful LoadLibraryA is paired with one FreeLibrary. Failures return null
 * or FALSE and leave a reason for GetLastError, and GetModuleFileNameA reports the program's own
 * path.
 */
#include "platform/kernel.h"
#include "platform/system.h"
#include "tests/support/current_folder.h"
#include "tests/support/fake_encoder_record.h"
#include "tests/support/registry_sandbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace win;

namespace {

// Returns a known value, so a call through the pointer GetProcAddress gives back proves that the
// registered entry is the one returned.
int answer() { return 42; }
// The cast to the generic FARPROC type is undone at the call site, where the pointer is cast back
// to int (*)() before it is called.
FARPROC answerProc() { return reinterpret_cast<FARPROC>(&answer); }

}  // namespace

TEST(Modules, KernelIsBuiltInWithTheDiskFreeSpaceFunctions)
{
    // kernel32.dll is present without any LoadLibraryA, so GetModuleHandleA finds it directly.
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    // The address handed back is the real function's own address, so it can be compared with, or
    // called in place of, a direct reference.
    EXPECT_EQ(GetProcAddress(kernel, "GetDiskFreeSpaceExA"), reinterpret_cast<FARPROC>(&GetDiskFreeSpaceExA));
    EXPECT_EQ(GetProcAddress(kernel, "GetDiskFreeSpaceA"), reinterpret_cast<FARPROC>(&GetDiskFreeSpaceA));
    // A missing entry gives null and also sets ERROR_PROC_NOT_FOUND, which the next line reads.
    EXPECT_EQ(GetProcAddress(kernel, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(kernel, "getdiskfreespaceexa"), nullptr);  // entry names keep their case
}

TEST(Modules, NamesCompareWithoutRegardToCase)
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    // Upper case, mixed case and a name without ".dll" all find the same module.
    for (const char* name : {"KERNEL32.DLL", "Kernel32.Dll", "kernel32"}) {
        EXPECT_EQ(GetModuleHandleA(name), kernel) << name;
        // Loading a module that is already present returns its existing handle; the FreeLibrary
        // after it gives back what this pass took.
        HMODULE loaded = LoadLibraryA(name);
        EXPECT_EQ(loaded, kernel) << name;
        EXPECT_TRUE(FreeLibrary(loaded));
    }
}

TEST(Modules, ProgramHasItsOwnInstance)
{
    // A null name asks for the running program itself, whose handle differs from every module's.
    HINSTANCE program = GetModuleHandleA(nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_NE(program, GetModuleHandleA("kernel32.dll"));
    EXPECT_EQ(GetModuleHandleA(nullptr), program);
}

TEST(Modules, ReRegisteredKernelWithoutTheExtendedFunction)
{
    // Registering under a name that already exists replaces its entry table, so only the one
    // listed function can be found afterwards.
    RegisterBuiltinModule("kernel32.dll", {{"GetDiskFreeSpaceA", reinterpret_cast<FARPROC>(&GetDiskFreeSpaceA)}});
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(GetProcAddress(kernel, "GetDiskFreeSpaceExA"), nullptr);
    EXPECT_NE(GetProcAddress(kernel, "GetDiskFreeSpaceA"), nullptr);
}

TEST(Modules, BuiltInModuleIsLoadedAndFreedByName)
{
    // Registered in upper case, then loaded below in lower case and without the extension.
    RegisterBuiltinModule("MSACM32.DLL", {{"answer", answerProc()}});
    HMODULE first = LoadLibraryA("msacm32.dll");
    HMODULE second = LoadLibraryA("Msacm32");
    ASSERT_NE(first, nullptr);
    // Both loads return one handle, so two FreeLibrary calls are needed and each succeeds.
    EXPECT_EQ(first, second);
    auto proc = reinterpret_cast<int (*)()>(GetProcAddress(first, "answer"));
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc(), 42);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(FreeLibrary(second));
}

TEST(Modules, UnregisteredBuiltInModuleIsNotFound)
{
    RegisterBuiltinModule("msacm32.dll", {{"answer", answerProc()}});
    HMODULE before = LoadLibraryA("msacm32.dll");
    ASSERT_NE(before, nullptr);
    // Unregistering accepts the name in any case and stops lookups by name; the handle already
    // taken keeps working, as shown below.
    UnregisterBuiltinModule("MSACM32.dll");
    EXPECT_EQ(LoadLibraryA("msacm32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetModuleHandleA("msacm32.dll"), nullptr);
    // A handle taken before stays usable.
    EXPECT_NE(GetProcAddress(before, "answer"), nullptr);
    EXPECT_TRUE(FreeLibrary(before));
}

TEST(Modules, OtherNamesAreOpenedAsSharedLibraries)
{
    // A name that is not registered as built in is opened as a shared library by the system.
    HMODULE libm = LoadLibraryA("libm.so.6");
    ASSERT_NE(libm, nullptr);
    auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(libm, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(GetProcAddress(libm, "no_such_symbol_here"), nullptr);
    // The lookup takes no reference: after two loads, the two frees below use them up and a third
    // free fails.
    EXPECT_EQ(GetModuleHandleA("LIBM.SO.6"), libm);

    HMODULE again = LoadLibraryA("LIBM.SO.6");  // found without regard to case
    EXPECT_EQ(again, libm);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(libm));
    EXPECT_FALSE(FreeLibrary(libm));  // every reference is gone
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Once the last reference is freed, the handle is no longer valid for lookups either.
    EXPECT_EQ(GetProcAddress(libm, "cos"), nullptr);
}

TEST(Modules, MissingLibraryIsNull)
{
    // Clearing the error first proves that the failed load itself set ERROR_MOD_NOT_FOUND.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("libno-such-library-anywhere.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
    // Both an empty name and a null pointer give null.
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

TEST(Modules, BadHandlesAreRefused)
{
    int notAModule = 0;
    // The address of an ordinary int was never handed out as a module, so it is refused with
    // ERROR_INVALID_HANDLE.
    auto* bogus = reinterpret_cast<HMODULE>(&notAModule);
    EXPECT_EQ(GetProcAddress(bogus, "cos"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeLibrary(bogus));
    EXPECT_FALSE(FreeLibrary(nullptr));
    // A null entry name gives null, even on a valid module.
    EXPECT_EQ(GetProcAddress(GetModuleHandleA("kernel32.dll"), nullptr), nullptr);
}

TEST(Modules, TheProgramsFileAndFolder)
{
    const std::string expected = nv::testing::TestBinaryDir() + "/platform_tests";
    char name[4096];
    // The count returned leaves out the terminating null, so it equals the path's length.
    EXPECT_EQ(GetModuleFileNameA(nullptr, name, sizeof name), expected.size());
    EXPECT_EQ(std::string(name), expected);
    EXPECT_EQ(ProgramFolder(), nv::testing::TestBinaryDir());
    char cut[5];
    // A buffer of 5 has room for 4 characters and the null, so the path is cut to its first 4
    // characters, 4 is returned and ERROR_INSUFFICIENT_BUFFER is set.
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), cut, sizeof cut), 4u);
    EXPECT_EQ(std::string(cut), expected.substr(0, 4));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // A built-in module has no file, so the call returns 0.
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA("kernel32.dll"), name, sizeof name), 0u);
}

// The fake wrapper libraries lie beside the test programs only.
TEST(Modules, ABareNameIsFoundBesideTheProgramAndNotInTheCurrentFolder)
{
    nv::testing::RegistrySandbox sandbox;  // a temporary folder
    std::filesystem::copy_file(nv::testing::FakesFolder() + "/fake_fhg_encoder.dll",
                               sandbox.Root() / "nv-library-in-the-current-folder.dll");
    // Until the end of the scope, the current folder is the sandbox, which holds a renamed copy of
    // the fake library.
    nv::testing::ScopedCurrentFolder inFolder(sandbox.Root());

    // Lower and upper case both reach the fake beside the program, and FakeLibraryName confirms
    // which file was opened.
    for (const char* name : {"fake_fhg_encoder.dll", "FAKE_FHG_ENCODER.DLL"}) {
        HMODULE beside = LoadLibraryA(name);
        EXPECT_NE(beside, nullptr) << name;
        auto fakeName = reinterpret_cast<const char* (*)()>(GetProcAddress(beside, "FakeLibraryName"));
        ASSERT_NE(fakeName, nullptr) << name;
        EXPECT_STREQ(fakeName(), "fake_fhg_encoder.dll");
        EXPECT_TRUE(FreeLibrary(beside));
    }
    // The copy in the current folder is not found by its bare name.
    EXPECT_EQ(LoadLibraryA("nv-library-in-the-current-folder.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // Named with its folder, it is opened.
    HMODULE named = LoadLibraryA("./nv-library-in-the-current-folder.dll");
    ASSERT_NE(named, nullptr);
    EXPECT_TRUE(FreeLibrary(named));
}
