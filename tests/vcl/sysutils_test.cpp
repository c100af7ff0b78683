/*
 * Checks the sysutils path, file, string and integer helpers against expected texts, against the
 * realpath command for name expansion, and against a per-process temporary directory for file
 * operations. FileSystemTest creates that directory fresh in SetUp and removes it in TearDown, so
 * its Write and Read helpers touch only files under root. The integer cases cover decimal, $ and
 * 0x hexadecimal, and both edges of the 32-bit range, and StrToInt's error message is checked for
 * each invalid text.
 */
#include "vcl/sysutils.h"

#include "platform/system.h"
#include "vcl/exception.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

struct PathCase {
    // The input name followed by the expected result of each splitter for it.
    std::string name, path, dir, file, ext;
};

TEST(SysUtilsTest, SplittingFileNames)
{
    const PathCase cases[] = {
        {"/home/rec/Music/Track01.wav", "/home/rec/Music/", "/home/rec/Music", "Track01.wav", ".wav"},
        {"/Track01.wav", "/", "/", "Track01.wav", ".wav"},
        {"Track01.wav", "", "", "Track01.wav", ".wav"},
        {"/music/", "/music/", "/music", "", ""},
        {"/a//b", "/a//", "/a//", "b", ""},
        {"/a.dir/file", "/a.dir/", "/a.dir", "file", ""},
        {"archive.tar.gz", "", "", "archive.tar.gz", ".gz"},
        {"", "", "", "", ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // ExtractFilePath keeps the trailing delimiter and ExtractFileDir drops it, but a bare
        // root stays / and /a//b keeps both slashes in its dir.
        EXPECT_EQ(vcl::ExtractFilePath(c.name), c.path);
        EXPECT_EQ(vcl::ExtractFileDir(c.name), c.dir);
        EXPECT_EQ(vcl::ExtractFileName(c.name), c.file);
        // Only the last dot in the last name part counts: archive.tar.gz gives .gz, and
        // /a.dir/file gives none.
        EXPECT_EQ(vcl::ExtractFileExt(c.name), c.ext);
        // No name in these cases has a drive part, so it is expected empty.
        EXPECT_EQ(vcl::ExtractFileDrive(c.name), "");
    }
}

TEST(SysUtilsTest, ChangingExtensionsAndTrailingDelimiters)
{
    EXPECT_EQ(vcl::ChangeFileExt("/m/Track01.wav", ".mp3"), "/m/Track01.mp3");
    // The dot in the directory name is not taken as an extension, so the new extension is
    // appended.
    EXPECT_EQ(vcl::ChangeFileExt("/m.d/Track01", ".wav"), "/m.d/Track01.wav");
    EXPECT_EQ(vcl::ChangeFileExt("/m/Track01.wav", ""), "/m/Track01");
    EXPECT_EQ(vcl::IncludeTrailingPathDelimiter("/m"), "/m/");
    EXPECT_EQ(vcl::IncludeTrailingPathDelimiter("/m/"), "/m/");
    // An empty name becomes the delimiter alone.
    EXPECT_EQ(vcl::IncludeTrailingPathDelimiter(""), "/");
    EXPECT_EQ(vcl::ExcludeTrailingPathDelimiter("/m/"), "/m");
    // The root keeps its only delimiter.
    EXPECT_EQ(vcl::ExcludeTrailingPathDelimiter("/"), "/");
}

// GNU realpath without symlink resolution is the outside oracle of the
// textual expansion.
std::string RealpathOf(const std::string& name)
{
    // -m lets components be missing, so the names under test need not exist.
    const std::string command = "realpath -m -s -- '" + name + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 4096> line{};
    // A failed pipe or empty output gives a marker text that matches no expanded name in these
    // cases, so the check fails instead of reading garbage.
    if (!pipe || !fgets(line.data(), line.size(), pipe.get())) return "<realpath failed>";
    std::string result = line.data();
    // fgets keeps the newline, so it is dropped before comparing.
    if (!result.empty() && result.back() == '\n') result.pop_back();
    return result;
}

TEST(SysUtilsTest, ExpandFileNameAgreesWithRealpath)
{
    for (const char* name : {"Track01.wav", "./Music/../Track01.wav", "/a/b/../../..", "/a/./b//c", "..", ".", "/",
                             "sub/dir/", "/x/y/.."}) {
        SCOPED_TRACE(name);
        // realpath drops trailing delimiters, so the expansion is stripped the same way first;
        // relative names resolve against the current directory in both.
        EXPECT_EQ(vcl::ExcludeTrailingPathDelimiter(vcl::ExpandFileName(name)), RealpathOf(name));
    }
}

TEST(SysUtilsTest, ExpandFileNameKeepsEmptyAndTrailingDelimiter)
{
    // An empty name stays empty instead of becoming the current directory, and a trailing
    // delimiter survives expansion.
    EXPECT_EQ(vcl::ExpandFileName(""), "");
    EXPECT_EQ(vcl::ExpandFileName("/music/"), "/music/");
    EXPECT_EQ(vcl::ExpandUNCFileName("/a/../b.wav"), "/b.wav");
}

class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps concurrent runs apart, and remove_all clears leftovers from an
        // earlier run that did not reach TearDown.
        root = fs::temp_directory_path() / ("vcl_sysutils_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    std::string Write(const std::string& name, const std::string& content)
    {
        const std::string path = (root / name).string();
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before the path is returned.
        std::ofstream(path) << content;
        return path;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root;
};

TEST_F(FileSystemTest, ExistenceTellsFilesFromDirectories)
{
    const std::string file = Write("Track01.wav", "x");
    EXPECT_TRUE(vcl::FileExists(file));
    // FileExists does not count a directory as a file, and DirectoryExists does not count a file
    // as a directory.
    EXPECT_FALSE(vcl::FileExists(root.string()));
    EXPECT_TRUE(vcl::DirectoryExists(root.string()));
    EXPECT_FALSE(vcl::DirectoryExists(file));
    EXPECT_FALSE(vcl::FileExists((root / "missing").string()));
    EXPECT_FALSE(vcl::FileExists(""));
}

TEST_F(FileSystemTest, ForceDirectoriesMakesMissingParents)
{
    const std::string deep = (root / "a" / "b" / "c").string() + "/";
    // Creates a, b and c in one call and accepts the trailing delimiter; a second call on an
    // existing path still succeeds.
    EXPECT_TRUE(vcl::ForceDirectories(deep));
    EXPECT_TRUE(vcl::DirectoryExists(deep));
    EXPECT_TRUE(vcl::ForceDirectories(deep));  // already there
    const std::string file = Write("plain", "x");
    // A plain file in the way makes it return false, while an empty name throws EInOutError
    // instead.
    EXPECT_FALSE(vcl::ForceDirectories(file + "/below"));
    EXPECT_THROW(vcl::ForceDirectories(""), vcl::EInOutError);
}

TEST_F(FileSystemTest, RenameFileNeverReplacesAnExistingFile)
{
    const std::string a = Write("a.wav", "first");
    const std::string b = Write("b.wav", "second");
    // The target exists, so the rename fails and both contents stay as they were.
    EXPECT_FALSE(vcl::RenameFile(a, b));
    EXPECT_EQ(Read(b), "second");
    EXPECT_EQ(Read(a), "first");

    const std::string c = (root / "c.wav").string();
    EXPECT_TRUE(vcl::RenameFile(a, c));
    EXPECT_FALSE(vcl::FileExists(a));
    EXPECT_EQ(Read(c), "first");
    // A missing source gives false.
    EXPECT_FALSE(vcl::RenameFile((root / "missing").string(), (root / "d").string()));
}

TEST_F(FileSystemTest, DeleteFileRemovesFilesOnly)
{
    const std::string file = Write("x", "x");
    EXPECT_TRUE(vcl::DeleteFile(file));
    EXPECT_FALSE(vcl::FileExists(file));
    EXPECT_FALSE(vcl::DeleteFile(file));
    // A directory is refused and left in place.
    EXPECT_FALSE(vcl::DeleteFile(root.string()));
    EXPECT_TRUE(vcl::DirectoryExists(root.string()));
}

TEST(SysUtilsTest, IntegerTexts)
{
    struct Case {
        const char* text;
        bool valid;
        std::int32_t value;
    };
    // clang-format off
    const Case cases[] = {
        {"42", true, 42},           {" -7 ", true, -7},        {"$FF", true, 255},
        {"0x10", true, 16},         {"$FFFFFFFF", true, -1},   {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0}, {"", false, 0},
        {"12a", false, 0},          {"-", false, 0},           {"$", false, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Every invalid text falls back to the default 99. $FFFFFFFF is read as a 32-bit pattern
        // and gives -1, while decimal 2147483648 is out of range and invalid.
        EXPECT_EQ(vcl::StrToIntDef(c.text, 99), c.valid ? c.value : 99);
        if (!c.valid) {
            try {
                vcl::StrToInt(c.text);
                // Reached only if StrToInt did not throw for an invalid text.
                ADD_FAILURE();
            } catch (const vcl::EConvertError& e) {
                EXPECT_EQ(e.Message(), std::string("'") + c.text + "' is not a valid integer value");
            }
        }
    }
    EXPECT_EQ(vcl::IntToStr(-12), "-12");
}

TEST(SysUtilsTest, FormatAndCase)
{
    // The width pads short numbers but never cuts long ones.
    EXPECT_EQ(vcl::Format("%3d ms", 5), "  5 ms");
    EXPECT_EQ(vcl::Format("%2d s", 120), "120 s");
    // A 2000-character result shows that the output is not cut to a small fixed length.
    EXPECT_EQ(vcl::Format("%s", std::string(2000, 'x').c_str()).size(), 2000u);
    EXPECT_TRUE(vcl::SameText("MapperId", "MAPPERID"));
    EXPECT_FALSE(vcl::SameText("MapperId", "MapperIdx"));
    // CompareText ignores case, so abc sorts before ABD.
    EXPECT_LT(vcl::CompareText("abc", "ABD"), 0);
    EXPECT_EQ(vcl::Trim(" \t x y \r\n"), "x y");
    EXPECT_TRUE(vcl::IsValidIdent("_Wave1"));
    EXPECT_FALSE(vcl::IsValidIdent("Wave 1"));
}

TEST(SysUtilsTest, LoadStrReadsTheStringTable)
{
    win::RegisterStringResource(28060, "Change to property while device was open");
    EXPECT_EQ(vcl::LoadStr(28060), "Change to property while device was open");
    // An unregistered id gives an empty string.
    EXPECT_EQ(vcl::LoadStr(28999), "");
    const std::string longText(1500, 'x');
    win::RegisterStringResource(28998, longText);
    EXPECT_EQ(vcl::LoadStr(28998), longText.substr(0, 1023));  // the loader's 1024-character buffer
}

}  // namespace
