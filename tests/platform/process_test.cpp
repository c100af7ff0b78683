// Starting programs: the Windows command-line rules, where a program is looked
// for, the arguments, folder, environment and descriptors it gets, the waits on
// its process and thread handles, and the refusals. The started program is the
// fake encoder, which records how it was started.
#include "platform/process.h"

#include "platform/kernel.h"
#include "tests/support/current_folder.h"
#include "tests/support/fake_encoder_record.h"
#include "tests/support/kernel_waits.h"
#include "tests/support/registry_sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace win;
namespace fs = std::filesystem;

namespace {

// A command line paired with the argument list it must split into.
struct SplitCase {
    const char* line;
    std::vector<std::string> arguments;
};

TEST(SplitCommandLine, FollowsTheWindowsRules)
{
    // In arguments after the program, 2n backslashes before a quote give n backslashes and the
    // quote opens or closes a group, while 2n+1 give n backslashes and a literal quote. Inside a
    // group, "" gives a literal quote and the group stays open. For example, a"b"" c d runs: a,
    // the group opens, b, "" adds a quote, and the rest stays grouped, giving ab" c d.
    const SplitCase cases[] = {
        {"", {}},
        {" \t ", {}},
        {"prog a b", {"prog", "a", "b"}},
        {"  prog \t a  \t b ", {"prog", "a", "b"}},
        // The program: quotes group and are dropped, backslashes are plain.
        {"\"/opt/My Programs/enc\" x", {"/opt/My Programs/enc", "x"}},
        {R"(a\"b c" d)", {R"(a\b c)", "d"}},
        {R"(C:\dir\\ x)", {R"(C:\dir\\)", "x"}},
        // Unquoted blanks split, also inside what was meant as one folder.
        {"/tmp/My Encoder/enc", {"/tmp/My", "Encoder/enc"}},
        // The other arguments.
        {R"(p "abc" d e)", {"p", "abc", "d", "e"}},
        {R"(p a\\b d"e f"g h)", {"p", R"(a\\b)", "de fg", "h"}},
        {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
        {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
        {R"(p a"b"" c d)", {"p", R"(ab" c d)"}},
        {R"(p "")", {"p", ""}},
        {R"(p "" "")", {"p", "", ""}},
        {R"(p \)", {"p", R"(\)"}},
        {R"(p "a b)", {"p", "a b"}},
        {"p \"a\tb\"\tc", {"p", "a\tb", "c"}},
        // A shell's characters are plain text.
        {"p ;touch x|y $(z) `w` && >f", {"p", ";touch", "x|y", "$(z)", "`w`", "&&", ">f"}},
    };
    // Whole vectors are compared, so an extra or missing empty argument fails the case, and the
    // message shows the line that failed.
    for (const SplitCase& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << "line: " << c.line;
}

// A started program's handles, closed at the end of the test.
struct Started {
    // Zero-filled so that the destructor closes only the handles a successful start filled in; a
    // failed start leaves them null.
    PROCESS_INFORMATION info{};
    ~Started()
    {
        if (info.hThread) CloseHandle(info.hThread);
        if (info.hProcess) CloseHandle(info.hProcess);
    }
};

// Each test gets its own temporary folder and a record file inside it, which the fake writes and
// the test reads back.
class CreateProcessTest : public ::testing::Test {
protected:
    nv::testing::RegistrySandbox sandbox;  // a temporary folder
    // Members are initialised in declaration order, so sandbox is built before record asks for its
    // root.
    const std::string record = (sandbox.Root() / "record").string();

    // The caller's environment and these variables, as a block for
    // CreateProcessA.
    std::string Environment(const std::vector<std::string>& extra) const
    {
        // Each variable is written as name=value ending in a null, the extra variables before the
        // caller's own, and one more null closes the block; even with no variables, the block is
        // one null.
        std::string block;
        for (const std::string& variable : extra) block += variable + '\0';
        for (char** variable = environ; *variable; ++variable) block += std::string(*variable) + '\0';
        return block + '\0';
    }

    // The defaults are no extra variables, the caller's folder, inherited descriptors and a
    // program taken from the command line. The line is taken by value because CreateProcessA needs
    // a writable char*.
    BOOL Start(Started& started, std::string commandLine, const std::vector<std::string>& extraEnvironment = {},
               const char* currentDirectory = nullptr, BOOL inheritHandles = TRUE,
               const char* applicationName = nullptr)
    {
        // NV_FAKE_RECORD always comes first, so every started fake writes to this test's record.
        std::vector<std::string> variables{"NV_FAKE_RECORD=" + record};
        variables.insert(variables.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::string environment = Environment(variables);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        // A known show kind is set here, because an unknown one makes the call fail with
        // ERROR_INVALID_PARAMETER.
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNORMAL;
        return CreateProcessA(applicationName, commandLine.data(), nullptr, nullptr, inheritHandles,
                              NORMAL_PRIORITY_CLASS, environment.data(), currentDirectory, &startup, &started.info);
    }

    // Starts the command line, waits for the program's end and reads its
    // record.
    std::optional<nv::testing::FakeEncoderRecord> Run(const std::string& commandLine)
    {
        // The handles are closed when Run returns, after the wait.
        Started started;
        if (!Start(started, commandLine)) return std::nullopt;
        // The record is read only after the program has ended; a failed start or wait gives
        // nullopt.
        if (WaitForSingleObject(started.info.hProcess, INFINITE) != WAIT_OBJECT_0) return std::nullopt;
        return nv::testing::ReadFakeEncoderRecord(record);
    }

    std::string Fake() const { return nv::testing::FakeEncoderPath(); }
};

TEST_F(CreateProcessTest, TheProgramGetsItsArgumentsSplitAndTheCallersFolder)
{
    // a\\\"b has three backslashes before the quote, so it becomes a\"b, and "" becomes one empty
    // argument.
    const auto got = Run(Fake() + R"( one "two words" a\\\"b "")");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->program, Fake());
    EXPECT_EQ(got->arguments, (std::vector<std::string>{"one", "two words", R"(a\"b)", ""}));
    // With no current directory given, the program starts in the caller's folder.
    EXPECT_EQ(got->folder, fs::current_path().string());
}

TEST_F(CreateProcessTest, AQuotedProgramPathWithBlanksRuns)
{
    const fs::path folder = sandbox.Root() / "My Encoder";
    fs::create_directories(folder);
    fs::copy_file(Fake(), folder / "enc");
    // The quotes keep the blank inside the program path, where the unquoted split case breaks it
    // in two.
    const auto got = Run("\"" + (folder / "enc").string() + "\" x");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->program, (folder / "enc").string());
    EXPECT_EQ(got->arguments, std::vector<std::string>{"x"});
}

TEST_F(CreateProcessTest, AShellsCharactersStartNoSecondProgram)
{
    // The marker file would appear only if some shell ran the command in the tail.
    const std::string marker = (sandbox.Root() / "marker").string();
    const std::string tails[] = {
        "; touch " + marker,      "| touch " + marker, "&& touch " + marker, "$(touch " + marker + ")",
        "`touch " + marker + "`", "> " + marker,       "\n touch " + marker,
    };
    for (const std::string& tail : tails) {
        SCOPED_TRACE(tail);
        const auto got = Run(Fake() + " " + tail);
        ASSERT_TRUE(got);
        // The expected arguments are the tail's split with the program dropped, so every shell
        // character reaches the fake as plain text.
        std::vector<std::string> expected = SplitCommandLine(Fake() + " " + tail);
        expected.erase(expected.begin());
        EXPECT_EQ(got->arguments, expected);
        EXPECT_FALSE(fs::exists(marker));
    }
}

TEST_F(CreateProcessTest, ACurrentDirectoryMovesTheProgramButNotARelativeProgramPath)
{
    const fs::path elsewhere = sandbox.Root() / "elsewhere";
    fs::create_directories(elsewhere);
    // Named relative to the caller's folder, which the new folder does not change.
    const std::string relative = fs::relative(Fake(), fs::current_path()).string();
    Started started;
    ASSERT_TRUE(Start(started, relative + " x", {}, elsewhere.c_str()));
    ASSERT_EQ(WaitForSingleObject(started.info.hProcess, INFINITE), WAIT_OBJECT_0);
    const auto got = nv::testing::ReadFakeEncoderRecord(record);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->folder, elsewhere.string());
}

TEST_F(CreateProcessTest, AnApplicationNameIsTheProgramAndTheWholeLineItsArguments)
{
    Started started;
    // The application name picks the file to run, and "first", the line's first token, is what the
    // fake records as its program name.
    ASSERT_TRUE(Start(started, "first second", {}, nullptr, TRUE, Fake().c_str()));
    ASSERT_EQ(WaitForSingleObject(started.info.hProcess, INFINITE), WAIT_OBJECT_0);
    const auto got = nv::testing::ReadFakeEncoderRecord(record);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->program, "first");
    EXPECT_EQ(got->arguments, std::vector<std::string>{"second"});
}

TEST_F(CreateProcessTest, DescriptorsAreInheritedOnlyWhenAskedFor)
{
    // Inheritable, and numbered above any the fake opens of its own.
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    // F_DUPFD returns the lowest free descriptor at or above 200 and clears close-on-exec on it,
    // so it can be inherited.
    const int descriptor = ::fcntl(opened, F_DUPFD, 200);
    ::close(opened);
    ASSERT_GE(descriptor, 200);
    for (BOOL inherit : {TRUE, FALSE}) {
        SCOPED_TRACE(inherit);
        Started started;
        ASSERT_TRUE(Start(started, Fake(), {}, nullptr, inherit));
        ASSERT_EQ(WaitForSingleObject(started.info.hProcess, INFINITE), WAIT_OBJECT_0);
        const auto got = nv::testing::ReadFakeEncoderRecord(record);
        ASSERT_TRUE(got);
        const bool has =
            std::find(got->descriptors.begin(), got->descriptors.end(), descriptor) != got->descriptors.end();
        // The descriptor shows up in the fake's list when inheritance is TRUE and is missing when
        // it is FALSE.
        EXPECT_EQ(has, inherit == TRUE);
    }
    ::close(descriptor);
}

TEST_F(CreateProcessTest, BothHandlesAreSignalledWhenTheProgramEndsAndNotBefore)
{
    const std::string fifo = (sandbox.Root() / "hold").string();
    // The FIFO is a gate: NV_FAKE_HOLD makes the fake wait on it, and it stays running until a
    // byte is written.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open here (not inherited) until the end, so the byte that lets the
    // fake go waits in the FIFO for it, whenever it opens it.
    const int release = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(release, 0);
    Started started;
    ASSERT_TRUE(Start(started, Fake(), {"NV_FAKE_HOLD=" + fifo, "NV_FAKE_EXIT_CODE=7"}));
    EXPECT_NE(started.info.dwProcessId, 0u);
    // A zero timeout only polls, so a running program gives WAIT_TIMEOUT on both handles.
    EXPECT_EQ(WaitForSingleObject(started.info.hProcess, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(started.info.hThread, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(started.info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    DWORD waited = WAIT_FAILED;
    std::thread waiter([&] { waited = WaitForSingleObject(started.info.hThread, INFINITE); });
    // The waiter is known to be blocked before the release, so what is tested is a wake-up and not
    // a handle that was already signalled.
    ASSERT_TRUE(nv::test::WaitUntilWaiting(started.info.hThread));
    ASSERT_EQ(::write(release, "x", 1), 1);
    waiter.join();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(started.info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(started.info.hProcess, 0), WAIT_OBJECT_0);  // stays signalled
    ASSERT_TRUE(GetExitCodeProcess(started.info.hProcess, &code));
    // The exit code is the one passed in NV_FAKE_EXIT_CODE.
    EXPECT_EQ(code, 7u);
    ::close(release);
}

TEST_F(CreateProcessTest, HandlesMayBeClosedBeforeTheProgramEnds)
{
    PROCESS_INFORMATION info{};
    {
        Started started;
        ASSERT_TRUE(Start(started, Fake()));
        // Only the handle values are copied; the destructor closes both at the end of the block.
        info = started.info;
    }  // both closed here, while the fake may still run
    // A handle that has already been closed is refused by every call, with ERROR_INVALID_HANDLE or
    // WAIT_FAILED.
    EXPECT_FALSE(CloseHandle(info.hProcess));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_FAILED);
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeProcess(info.hProcess, &code));
}

TEST_F(CreateProcessTest, BareNamesAreLookedForBesideTheProgramAndOnThePathButNotInTheCurrentFolder)
{
    nv::testing::ScopedCurrentFolder inFolder(sandbox.Root());
    fs::copy_file(Fake(), sandbox.Root() / "nv-program-in-the-current-folder");
    Started beside;
    // A file beside the test program, found by its bare name.
    EXPECT_TRUE(Start(beside, "NorvaneMP3EncoderDemo.exe"));
    Started onPath;
    // Found on the PATH.
    EXPECT_TRUE(Start(onPath, "true"));
    Started inCurrent;
    // A bare name in the current folder alone is not found, and the reason is
    // ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(Start(inCurrent, "nv-program-in-the-current-folder"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    Started named;  // named with its folder, it runs
    EXPECT_TRUE(Start(named, "./nv-program-in-the-current-folder"));
    // Every started program is waited for, so none is still running when the test ends.
    for (Started* started : {&beside, &onPath, &named})
        if (started->info.hProcess) WaitForSingleObject(started->info.hProcess, INFINITE);
}

TEST_F(CreateProcessTest, WhatCannotBeStartedIsRefusedWithItsReason)
{
    const fs::path notRunnable = sandbox.Root() / "not-runnable";
    // The file is written without execute permission, so the reason is ERROR_ACCESS_DENIED.
    std::ofstream(notRunnable) << "#!/bin/sh\n";
    const fs::path notAProgram = sandbox.Root() / "not-a-program";
    std::ofstream(notAProgram) << "plain text, no program";
    // Executable but not a program, so the reason is ERROR_BAD_EXE_FORMAT.
    fs::permissions(notAProgram, fs::perms::owner_all);
    const struct {
        std::string line;
        DWORD error;
    } cases[] = {
        {"", ERROR_FILE_NOT_FOUND},
        {"   ", ERROR_FILE_NOT_FOUND},
        {"nv-no-such-program-anywhere", ERROR_FILE_NOT_FOUND},
        {(sandbox.Root() / "missing").string(), ERROR_FILE_NOT_FOUND},
        {"./missing/program", ERROR_FILE_NOT_FOUND},
        {notRunnable.string(), ERROR_ACCESS_DENIED},
        {notAProgram.string(), ERROR_BAD_EXE_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Started started;
        // Cleared so that each reason checked comes from this attempt.
        SetLastError(0);
        EXPECT_FALSE(Start(started, c.line));
        EXPECT_EQ(GetLastError(), c.error);
        // A refused start leaves the process handle null.
        EXPECT_EQ(started.info.hProcess, nullptr);
    }
    Started started;
    // A current directory that does not exist refuses even a program that does, with
    // ERROR_DIRECTORY.
    EXPECT_FALSE(Start(started, Fake(), {}, (sandbox.Root() / "no-folder").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST_F(CreateProcessTest, CallersMistakesAreInvalidParameters)
{
    std::string line = Fake();
    PROCESS_INFORMATION info{};
    STARTUPINFOA good{};
    good.cb = sizeof good;
    STARTUPINFOA shortRecord = good;
    // One byte short of the full record size.
    shortRecord.cb = sizeof good - 1;
    STARTUPINFOA badShowKind = good;
    badShowKind.dwFlags = STARTF_USESHOWWINDOW;
    // One past SW_SHOWDEFAULT, outside every known show kind.
    badShowKind.wShowWindow = SW_SHOWDEFAULT + 1;
    const struct {
        const char* what;
        char* line;
        DWORD flags;
        STARTUPINFOA* startup;
        PROCESS_INFORMATION* info;
    } cases[] = {
        {"no program and no line", nullptr, 0, &good, &info},
        {"an unknown creation flag", line.data(), NORMAL_PRIORITY_CLASS | 0x4, &good, &info},
        {"no startup record", line.data(), 0, nullptr, &info},
        {"a short startup record", line.data(), 0, &shortRecord, &info},
        {"an unknown show kind", line.data(), 0, &badShowKind, &info},
        {"no process record", line.data(), 0, &good, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(
            CreateProcessA(nullptr, c.line, nullptr, nullptr, TRUE, c.flags, nullptr, nullptr, c.startup, c.info));
        // Each mistake gives ERROR_INVALID_PARAMETER.
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // No case filled in the process record.
    EXPECT_EQ(info.hProcess, nullptr);
}

}  // namespace
