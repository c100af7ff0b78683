// Whole files: a read that refuses what is not a regular file without
// waiting on it, and an atomic replace that follows a link only when asked.
#include "platform/whole_file.h"

#include "tests/support/fifo_watchdog.h"
#include "tests/support/file_size_limit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Makes a unique temporary folder on construction and removes it, with everything in it, on
// destruction, so each test starts empty and leaves nothing behind.
class Folder {
public:
    Folder()
    {
        // mkdtemp rewrites the trailing six X's in place, so the pattern has to be a writable
        // buffer, which the string's non-const data() gives.
        std::string pattern = (fs::temp_directory_path() / "nv-whole-file-XXXXXX").string();
        // Throwing here stops a test from running without its folder.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        FPath = pattern;
    }
    ~Folder()
    {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        fs::remove_all(FPath, ignored);
    }
    fs::path operator/(const std::string& name) const { return FPath / name; }
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string Contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted, so checks against an expected list do not depend on directory order; the tests use it to
// prove no temporary file is left.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// make builds the path to read inside the folder; error is what ReadRegularFile must return, 0
// meaning success. PrintTo shows the title in test output.
struct ReadCase {
    const char* title;
    std::function<fs::path(const Folder&)> make;
    int error;
    friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.title; }
};

// Only the regular file and the link to it succeed, both with the five bytes "bytes"; the FIFO and
// /dev/zero give EINVAL, the folder EISDIR, a missing name ENOENT.
const ReadCase kReadCases[] = {
    {"regular file",
     [](const Folder& f) {
         std::ofstream(f / "file") << "bytes";
         return f / "file";
     },
     0},
    {"link to a regular file",
     [](const Folder& f) {
         std::ofstream(f / "file") << "bytes";
         fs::create_symlink(f / "file", f / "link");
         return f / "link";
     },
     0},
    {"FIFO without a writer",
     [](const Folder& f) {
         ::mkfifo((f / "fifo").c_str(), 0600);
         // Nothing opens the FIFO for writing, so a blocking open for reading would hang here.
         return f / "fifo";
     },
     EINVAL},
    {"character device", [](const Folder&) { return fs::path("/dev/zero"); }, EINVAL},
    {"folder", [](const Folder& f) { return f.Path(); }, EISDIR},
    {"missing", [](const Folder& f) { return f / "missing"; }, ENOENT},
};

class ReadRegularFileCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRegularFileCases, ReadsOnlyRegularFilesAndNeverWaits)
{
    const ReadCase& c = GetParam();
    Folder folder;
    const fs::path path = c.make(folder);
    // Seeded with other text, so a success shows the contents were replaced rather than appended
    // to.
    std::string bytes = "left over";
    struct stat info {};
    int error = 0;
    {
        // The watchdog's scope is the read alone, and a firing means the read waited for a writer.
        nv::testing::FifoWatchdog watchdog(path);
        error = win::ReadRegularFile(path.string(), bytes, &info);
        EXPECT_FALSE(watchdog.Fired()) << "the read waited for a writer";
    }
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
        EXPECT_EQ(bytes, "bytes");
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // Five is the length of "bytes"; in the link case S_ISREG shows the reported status is the
        // target's, not the link's.
        EXPECT_EQ(info.st_size, 5);
    }
}

// Test names allow only letters, digits and underscores, so every other character becomes '_':
// "link to a regular file" becomes "link_to_a_regular_file".
INSTANTIATE_TEST_SUITE_P(Cases, ReadRegularFileCases, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             std::string name;
                             for (const char* c = info.param.title; *c; ++c) name += std::isalnum(*c) ? *c : '_';
                             return name;
                         });

TEST(ReplaceFileAtomically, MakesANewFileWithTheModeAskedForLessTheUmask)
{
    Folder folder;
    // 0666 less umask 027 is 0640; the old umask is put back at once so other tests are not
    // affected.
    const mode_t previous = ::umask(027);
    EXPECT_EQ(win::ReplaceFileAtomically((folder / "new").string(), "one", {.newFileMode = 0666}), 0);
    ::umask(previous);
    EXPECT_EQ(Contents(folder / "new"), "one");
    EXPECT_EQ(fs::status(folder / "new").permissions(), fs::perms(0640));
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>({"new"})) << "no temporary file is left";
}

TEST(ReplaceFileAtomically, AReplacedFileKeepsItsModeAndIsANewInode)
{
    Folder folder;
    std::ofstream(folder / "file") << "old";
    fs::permissions(folder / "file", fs::perms(0604));
    struct stat before {};
    struct stat after {};
    // Filled by ReplaceFileAtomically with the status of the file it wrote, checked below against
    // a fresh stat.
    struct stat told {};
    ASSERT_EQ(::stat((folder / "file").c_str(), &before), 0);
    // A reader that has the old file open keeps reading the old bytes.
    std::ifstream reader(folder / "file");
    // A umask of 077 would give a fresh file 0600, so finding 0604 shows the old mode was carried
    // over, not recomputed.
    const mode_t previous = ::umask(077);
    EXPECT_EQ(win::ReplaceFileAtomically((folder / "file").string(), "new", {}, &told), 0);
    ::umask(previous);
    ASSERT_EQ(::stat((folder / "file").c_str(), &after), 0);
    // A new inode means the file was swapped rather than rewritten, which is why the reader
    // holding the old one still gets "old".
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(told.st_ino, after.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0604u);
    EXPECT_EQ(Contents(folder / "file"), "new");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old");
}

TEST(ReplaceFileAtomically, FollowsALinkOnlyWhenAsked)
{
    Folder folder;
    fs::create_directories(folder / "elsewhere");
    std::ofstream(folder / "elsewhere/target") << "old";

    // A relative link target resolves against the link's own folder.
    fs::create_symlink("elsewhere/target", folder / "followed");
    EXPECT_EQ(win::ReplaceFileAtomically((folder / "followed").string(), "through", {.followLinks = true}), 0);
    EXPECT_TRUE(fs::is_symlink(folder / "followed"));
    EXPECT_EQ(Contents(folder / "elsewhere/target"), "through");
    // No temporary is left beside the target the link led to.
    EXPECT_EQ(Names(folder / "elsewhere"), std::vector<std::string>({"target"}));

    fs::create_symlink("elsewhere/target", folder / "replaced");
    // Without followLinks the link itself is swapped for a regular file.
    EXPECT_EQ(win::ReplaceFileAtomically((folder / "replaced").string(), "instead", {}), 0);
    EXPECT_FALSE(fs::is_symlink(folder / "replaced"));
    EXPECT_EQ(Contents(folder / "replaced"), "instead");
    EXPECT_EQ(Contents(folder / "elsewhere/target"), "through") << "the link's file is left alone";

    // Two links naming each other: following them must stop with ELOOP and leave both links as
    // they were.
    fs::create_symlink("loop-b", folder / "loop-a");
    fs::create_symlink("loop-a", folder / "loop-b");
    EXPECT_EQ(win::ReplaceFileAtomically((folder / "loop-a").string(), "x", {.followLinks = true}), ELOOP);
    EXPECT_TRUE(fs::is_symlink(folder / "loop-a") && fs::is_symlink(folder / "loop-b"));
}

TEST(ReplaceFileAtomically, AFailureLeavesTheOldFileAndNoTemporary)
{
    Folder folder;
    fs::create_directories(folder / "taken");  // a folder cannot be replaced by a file
    std::ofstream(folder / "taken/inside") << "kept";
    // Expected result is EISDIR; the folder's contents stay and no temporary appears beside it.
    EXPECT_EQ(win::ReplaceFileAtomically((folder / "taken").string(), "x", {}), EISDIR);
    EXPECT_EQ(Contents(folder / "taken/inside"), "kept");
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>({"taken"}));
    // A missing parent folder gives ENOENT.
    EXPECT_EQ(win::ReplaceFileAtomically((folder / "missing/file").string(), "x", {}), ENOENT);
}

// A write that the disk refuses half way (here the file size limit, as a
// full disk) leaves the old file whole and takes its temporary file away.
TEST(ReplaceFileAtomically, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    Folder folder;
    std::ofstream(folder / "file") << "old";
    // 65536 bytes are far past the 4096-byte limit, so the write fails part way with EFBIG; the
    // limit's scope ends before the checks.
    const std::string bytes(65536, 'n');
    int error = 0;
    {
        nv::testing::FileSizeLimit limit(4096);
        error = win::ReplaceFileAtomically((folder / "file").string(), bytes, {});
    }
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(Contents(folder / "file"), "old");
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>({"file"}));
}

// A reader of the file while it is replaced again and again reads one of the
// two versions whole, never a part of one or a mix.
TEST(ReplaceFileAtomically, AReaderAlwaysReadsOneWholeVersion)
{
    Folder folder;
    const std::string file = (folder / "file").string();
    // Different lengths and letters, so any torn or mixed read matches neither version.
    const std::string versions[] = {std::string(300000, 'a'), std::string(200000, 'b')};
    ASSERT_EQ(win::ReplaceFileAtomically(file, versions[0], {}), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Alternates 200 times; the last pass, i = 200, writes versions[0], which is what the
        // final check expects.
        for (int i = 1; i <= 200; ++i) EXPECT_EQ(win::ReplaceFileAtomically(file, versions[i % 2], {}), 0);
        done = true;
    });
    int reads = 0, torn = 0;
    // do-while makes at least one read even if the writer finishes first.
    do {
        std::string read;
        ASSERT_EQ(win::ReadRegularFile(file, read), 0);
        if (read != versions[0] && read != versions[1]) ++torn;
        ++reads;
    } while (!done);
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(Contents(folder / "file"), versions[0]);
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>({"file"}));
}

TEST(WriteNewFile, NeverReplacesAnything)
{
    Folder folder;
    EXPECT_EQ(win::WriteNewFile((folder / "aside").string(), "first", 0600), 0);
    EXPECT_EQ(win::WriteNewFile((folder / "aside").string(), "second", 0600), EEXIST);
    EXPECT_EQ(Contents(folder / "aside"), "first");
    fs::create_symlink(folder / "target", folder / "planted");
    // The link counts as an existing name even though its target is missing, so the call gives
    // EEXIST and the target is never created.
    EXPECT_EQ(win::WriteNewFile((folder / "planted").string(), "x", 0600), EEXIST);
    EXPECT_FALSE(fs::exists(folder / "target")) << "a planted link is not followed";
}

TEST(RemoveStaleTemporaries, RemovesOnlyThisFilesTemporaries)
{
    Folder folder;
    fs::create_directories(folder / "real");
    // Of these, file.tmp-1-0 and file.tmp-99 are temporaries of "file"; other.tmp-1-0 belongs to
    // another name and must stay.
    for (const char* name : {"real/file", "real/file.tmp-1-0", "real/file.tmp-99", "real/other.tmp-1-0"})
        std::ofstream(folder / name) << "x";
    fs::create_symlink("real/file", folder / "link");
    // Called through a link, the temporaries are sought beside the target in real/, as the listing
    // of real/ shows.
    win::RemoveStaleTemporaries((folder / "link").string());
    EXPECT_EQ(Names(folder / "real"), std::vector<std::string>({"file", "other.tmp-1-0"}));
}

}  // namespace
