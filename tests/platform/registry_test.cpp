// The registry: its calls, the file it keeps, read back by an independent
// reader, hand-written files read by it, and damaged, unreachable or
// interrupted files.
#include "platform/registry.h"

#include "platform/registry_format.h"
#include "platform/utf8.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace win;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<BYTE>;

// Tests the registry calls and the file behind them: each test works on a
// nv::testing::RegistrySandbox, goes through the small helpers here to build value bytes and to
// create, write, read and probe keys, then checks the calls' results, the file's text, or what the
// file reads back as. win::RegReloadForTesting stands in for a restart: it drops what is in memory
// so the next call reads the file again. ParseRegistryFile is tested on its own for large,
// repeated and damaged input, and a Python reader run through popen checks that the written file
// parses outside this code. Child processes cover ordinary-user permissions, saves by another
// process, and saves cut off by SIGKILL.
Bytes Text(const std::string& text)
{
    Bytes bytes(text.begin(), text.end());
    // The terminating zero is part of the data, so Text("hello") is 6 bytes, which is the size
    // RegQueryValueExA reports for it.
    bytes.push_back(0);
    return bytes;
}

// Little-endian, as a REG_DWORD is stored: 25 gives {0x19, 0, 0, 0} and 30 gives {0x1e, 0, 0, 0},
// which the file shows as dword:0000001e.
Bytes Dword(DWORD value) { return {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)}; }

std::string Hex(const Bytes& bytes)
{
    std::string text;
    // Two hex digits and the terminator fit; bytes are joined with no separator, the form the
    // independent reader's listing uses.
    char digits[4];
    for (BYTE b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

HKEY Create(const std::string& path, HKEY root = HKEY_CURRENT_USER)
{
    // On failure the test is marked failed but the zero handle is still returned, so the calls
    // after it fail too instead of crashing.
    HKEY key{};
    EXPECT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS)
        << path;
    return key;
}

LONG Set(const std::string& path, const std::string& name, DWORD type, const Bytes& data, HKEY root = HKEY_CURRENT_USER)
{
    // The key is created, with all its parents, on every call, so a value can be set under a path
    // that does not exist yet.
    HKEY key = Create(path, root);
    // The size is the vector's, so an empty Bytes writes a value of zero length.
    LONG result = RegSetValueExA(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return result;
}

struct Value {
    // Compared member by member through the defaulted operator==, so both the type and every byte
    // must match.
    DWORD type = 0;
    Bytes data;
    bool operator==(const Value&) const = default;
};

std::optional<Value> Get(const std::string& path, const std::string& name, HKEY root = HKEY_CURRENT_USER)
{
    HKEY key{};
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    Value value;
    DWORD size = 0;
    std::optional<Value> result;
    // The first query passes no buffer and only learns the type and the size; a missing value
    // leaves the result empty.
    if (RegQueryValueExA(key, name.c_str(), nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.data.resize(size);
        // The type is already known, so only the data is read, into a buffer of exactly the size
        // reported.
        EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, value.data.data(), &size), ERROR_SUCCESS);
        result = value;
    }
    RegCloseKey(key);
    return result;
}

bool KeyExists(const std::string& path, HKEY root = HKEY_CURRENT_USER)
{
    HKEY key{};
    // KEY_READ only, and opening never creates, so a probe leaves the tree as it was.
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Runs a command and returns its standard output; nullopt when it fails.
std::optional<std::string> Run(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // pclose gives the command's exit status; any nonzero status counts as failure, so a reader
    // that rejects the file gives nullopt even after printing output.
    return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

// The independent reader's listing of a registry file.
// The system's interpreter when there is one: a version manager's shim on
// the path can take seconds to start.
std::optional<std::string> ReadIndependently(const fs::path& file)
{
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // PYTHONIOENCODING makes names beyond ASCII print as UTF-8 whatever the locale; the output is
    // compared byte for byte with text built here.
    return Run("PYTHONIOENCODING=utf-8 " + python + " '" + nv::testing::TestSourceDir() +
               "/platform/regedit5_reader.py' '" + file.string() + "'");
}

std::vector<fs::path> FilesBeside(const fs::path& file, const std::string& marker)
{
    std::vector<fs::path> found;
    std::error_code ignored;
    // With the error_code form a missing folder yields no entries instead of throwing.
    for (const auto& entry : fs::directory_iterator(file.parent_path(), ignored))
        if (entry.path().filename().string().find(marker) != std::string::npos) found.push_back(entry.path());
    return found;
}

std::string Contents(const fs::path& file)
{
    // Binary mode keeps the CR of each CRLF, which the layout checks depend on.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- calls -----------------------------------------------------------------

class RegistryCalls : public ::testing::Test {
protected:
    // Held for the whole test, so every registry call in it works on the sandbox's file.
    nv::testing::RegistrySandbox sandbox;
};

TEST_F(RegistryCalls, KeyAndValueNamesCompareWithoutCase)
{
    Set("Software\\Norvane", "NoiseGate", REG_DWORD, Dword(25));
    // The case-blind comparison covers letters beyond ASCII too: "Ölmått" is found again as
    // "ÖLMÅTT".
    Set("Software\\Smörgås", "Ölmått", REG_DWORD, Dword(1));
    EXPECT_EQ(Get("SOFTWARE\\norvane", "noisegate"), (Value{REG_DWORD, Dword(25)}));
    EXPECT_EQ(Get("software\\SMÖRGÅS", "ÖLMÅTT"), (Value{REG_DWORD, Dword(1)}));

    // A write under another spelling changes the one value and keeps its name.
    Set("SOFTWARE\\NORVANE", "NOISEGATE", REG_DWORD, Dword(30));
    // The write under other spelling changed 25 to 30 (0x1e) but kept the key and value names as
    // first written; the upper-case spelling appears nowhere in the file.
    const std::string file = sandbox.ReadFile();
    EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\Norvane]\r\n\"NoiseGate\"=dword:0000001e\r\n"),
              std::string::npos)
        << file;
    EXPECT_EQ(file.find("NOISEGATE"), std::string::npos);
}

TEST_F(RegistryCalls, SubkeyPaths)
{
    // Only this one chain exists, so each case below either finds A\B\C, a prefix of it, or
    // nothing.
    HKEY key = Create("A\\B\\C");
    RegCloseKey(key);
    HKEY opened{};
    struct PathCase {
        const char* path;
        LONG result;
    } cases[] = {
        {"A\\B\\C", ERROR_SUCCESS},
        {"A\\B\\C\\", ERROR_SUCCESS},
        {"", ERROR_SUCCESS},
        {"A\\B\\D", ERROR_FILE_NOT_FOUND},
        {"\\A\\B", ERROR_BAD_PATHNAME},
        {"A\\\\B", ERROR_BAD_PATHNAME},
        {"A\\B\\C\\\\", ERROR_BAD_PATHNAME},
        {"A\\Line\nBreak", ERROR_INVALID_PARAMETER},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, c.path, 0, KEY_READ, &opened), c.result) << c.path;
        // Only a successful open fills the handle, so only those are closed.
        if (c.result == ERROR_SUCCESS) RegCloseKey(opened);
    }
    // Opening never creates.
    EXPECT_FALSE(KeyExists("A\\B\\D"));
    // Relative to an open key.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, &opened), ERROR_SUCCESS);
    HKEY inner{};
    // A path is resolved from the open key it is given, not only from a root.
    EXPECT_EQ(RegOpenKeyExA(opened, "B\\C", 0, KEY_READ, &inner), ERROR_SUCCESS);
    RegCloseKey(inner);
    RegCloseKey(opened);
}

TEST_F(RegistryCalls, CreateMakesParentsAndTellsWhetherItMadeTheKey)
{
    HKEY key{};
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "X\\Y\\Z", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    // The first create makes X\Y\Z and its parents in one call.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
    // The same path in lower case names the same key, so it is opened, not made again.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "x\\y\\z", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
    EXPECT_TRUE(KeyExists("X\\Y"));
    // An empty key is kept in the file too.
    EXPECT_NE(sandbox.ReadFile().find("[HKEY_CURRENT_USER\\X\\Y\\Z]\r\n"), std::string::npos);
}

TEST_F(RegistryCalls, QueryTellsTheSizeAndRefusesASmallBuffer)
{
    Set("K", "Text", REG_SZ, Text("hello"));
    HKEY key = Create("K");
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // Five letters plus the terminating zero.
    EXPECT_EQ(size, 6u);
    BYTE small[3] = {'x', 'x', 'x'};
    size = sizeof small;
    // A buffer too small for the data is refused, and the needed size is written back so the
    // caller can retry.
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    // A buffer given without a size pointer is a parameter error, not a read.
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, small, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryCalls, HandlesAndTheirRights)
{
    Set("K\\Sub", "V", REG_DWORD, Dword(1));
    HKEY readOnly{};
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    const BYTE one = 1;
    // A key opened with KEY_READ refuses every change made through it: setting, deleting a value,
    // creating a subkey.
    EXPECT_EQ(RegSetValueExA(readOnly, "V", 0, REG_BINARY, &one, 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(readOnly, "V"), ERROR_ACCESS_DENIED);
    HKEY created{};
    EXPECT_EQ(RegCreateKeyExA(readOnly, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCloseKey(readOnly), ERROR_SUCCESS);
    // A handle is dead after its first close; a second close is refused.
    EXPECT_EQ(RegCloseKey(readOnly), ERROR_INVALID_HANDLE);
    // Handles never returned by an open are refused the same way, whatever their value.
    EXPECT_EQ(RegQueryValueExA(static_cast<HKEY>(0), "V", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(static_cast<HKEY>(0x80000007), "V", nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_HANDLE);
}

TEST_F(RegistryCalls, DeletingKeysAndValues)
{
    Set("K\\Sub", "V", REG_DWORD, Dword(1));
    HKEY sub{};
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K\\Sub", 0, KEY_ALL_ACCESS, &sub), ERROR_SUCCESS);
    // A key that still has subkeys cannot be deleted.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "K"), ERROR_ACCESS_DENIED) << "a key with subkeys stays";
    EXPECT_EQ(RegDeleteValueA(sub, "V"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(sub, "V"), ERROR_FILE_NOT_FOUND);
    // The deletion goes by case-blind path while a handle to the same key is still open.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "k\\sub"), ERROR_SUCCESS);
    // The still-open handle outlives its key: every call through it now reports the key as
    // deleted, until it is closed.
    EXPECT_EQ(RegQueryValueExA(sub, "V", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    const BYTE one = 1;
    EXPECT_EQ(RegSetValueExA(sub, "V", 0, REG_BINARY, &one, 1), ERROR_KEY_DELETED);
    RegCloseKey(sub);
    EXPECT_FALSE(KeyExists("K\\Sub"));
    // Reloading reads the file, so the key is gone there too, while its parent K stays.
    win::RegReloadForTesting();
    EXPECT_FALSE(KeyExists("K\\Sub")) << "the deletion was saved";
    EXPECT_TRUE(KeyExists("K"));
}

TEST_F(RegistryCalls, OtherRootsStartEmptyAndAreNotSaved)
{
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG,
                      HKEY_DYN_DATA}) {
        EXPECT_FALSE(KeyExists("SOFTWARE", root));
        // Each root's own handle value is the data, so a value leaking from one root into another
        // would show as a mismatch.
        EXPECT_EQ(Set("SOFTWARE\\Norvane", "V", REG_DWORD, Dword(root), root), ERROR_SUCCESS);
        EXPECT_EQ(Get("SOFTWARE\\Norvane", "V", root), (Value{REG_DWORD, Dword(root)}));
    }
    EXPECT_FALSE(KeyExists("SOFTWARE\\Norvane")) << "the current user's tree is apart";
    // Only the current user's tree is saved; nothing was written to it here, so no file is made at
    // all.
    EXPECT_FALSE(fs::exists(sandbox.File()));
}

// ---- the file --------------------------------------------------------------

struct StoredCase {
    const char* title;
    std::string name;
    DWORD type;
    Bytes data;
};

// Every entry must come back byte for byte, type included, after a reload and through the outside
// reader, even data that does not fit its type: a dword of two bytes, text without its zero or not
// in UTF-8. The empty name is the key's default value.
const StoredCase kStoredCases[] = {
    {"dword", "NoiseGate", REG_DWORD, Dword(25)},
    {"dword of every bit", "All", REG_DWORD, Dword(0xFFFFFFFF)},
    {"text", "Path", REG_SZ, Text("/home/user/Music")},
    {"text with quotes and backslashes", "Odd \"name\" \\ here", REG_SZ, Text("C:\\a \"b\" \\\\c\\")},
    {"text beyond ASCII", "Smörgås", REG_SZ, Text("Ölmått på Gävle-vägen ✓")},
    {"empty text", "Empty", REG_SZ, Text("")},
    {"text with line breaks", "FileList", REG_SZ, Text("/m/Track01.wav\r\n/m/Track02.wav\r\n")},
    {"text without its zero", "Unended", REG_SZ, {'a', 'b'}},
    {"text with a zero inside", "Inner", REG_SZ, {'a', 0, 'b', 0}},
    {"text not in UTF-8", "Latin1", REG_SZ, {'S', 0xF6, 'k', 0}},
    {"expandable text", "Help", REG_EXPAND_SZ, Text("$HOME/nvlumo.hlp")},
    {"binary", "Ratio", REG_BINARY, {0, 0, 0, 0, 0, 0, 4, 0x40}},
    {"empty binary", "Nothing", REG_BINARY, {}},
    {"long binary over several lines", "Long", REG_BINARY,
     [] {
         Bytes bytes(300);
         // Byte i is i * 7 modulo 256, 300 bytes in all, so the hex text spans several
         // continuation lines.
         for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(i * 7);
         return bytes;
     }()},
    {"multi-string", "Files", REG_MULTI_SZ, {'a', 0, 'b', 0, 0}},
    {"quad word", "Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"dword of the wrong length", "Short", REG_DWORD, {1, 2}},
    {"no type", "None", REG_NONE, {}},
    {"the default value", "", REG_SZ, Text("default")},
};

class StoredFile : public ::testing::Test {
protected:
    void WriteAll()
    {
        // All values go into one key; an ASSERT in this helper returns from the helper only, and
        // the test goes on with what was written.
        for (const StoredCase& c : kStoredCases)
            ASSERT_EQ(Set("SOFTWARE\\Norvane\\Norvane Audio Recorder", c.name, c.type, c.data), ERROR_SUCCESS)
                << c.title;
    }
    nv::testing::RegistrySandbox sandbox;
};

TEST_F(StoredFile, EveryValueReadsBackExactlyAfterARestart)
{
    WriteAll();
    // Dropping what is in memory makes the reads below come from the file alone.
    win::RegReloadForTesting();
    for (const StoredCase& c : kStoredCases)
        EXPECT_EQ(Get("SOFTWARE\\Norvane\\Norvane Audio Recorder", c.name), (Value{c.type, c.data})) << c.title;
    // Nothing written here may look damaged when read back.
    EXPECT_TRUE(FilesBeside(sandbox.File(), ".damaged").empty());
}

TEST_F(StoredFile, AnIndependentReaderReadsWhatWeWrote)
{
    WriteAll();
    std::vector<std::string> expected;
    for (const StoredCase& c : kStoredCases) {
        Bytes shown = c.data;
        expected.push_back("HKEY_CURRENT_USER\\SOFTWARE\\Norvane\\Norvane Audio Recorder\t" + c.name + "\t" +
                           std::to_string(c.type) + "\t" + Hex(shown));
    }
    // Sorted, so the check passes only when the reader lists its lines in this same sorted order.
    std::sort(expected.begin(), expected.end());
    std::string joined;
    for (const std::string& line : expected) joined += line + "\n";
    std::optional<std::string> listing = ReadIndependently(sandbox.File());
    // On failure the file is printed, to see what the reader could not parse.
    ASSERT_TRUE(listing) << sandbox.ReadFile();
    EXPECT_EQ(*listing, joined) << sandbox.ReadFile();
}

TEST_F(StoredFile, HasTheLayoutOfAnExport)
{
    Set("SOFTWARE\\Norvane\\Norvane Audio Recorder", "NoiseGate", REG_DWORD, Dword(25));
    Set("SOFTWARE\\Norvane\\Norvane Audio Recorder", "Path", REG_SZ, Text("/srv"));
    Set("Software\\Norvane\\CreditsTo", "logo", REG_SZ, Text("norvane.bmp"));
    // Every ancestor gets its own section, even with no values; the second path, spelled
    // "Software", lands in the existing "SOFTWARE" key; subkeys come in name order, so CreditsTo
    // precedes Norvane Audio Recorder; each section ends with a blank line.
    EXPECT_EQ(sandbox.ReadFile(),
              "Windows Registry Editor Version 5.00\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\SOFTWARE]\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Norvane]\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Norvane\\CreditsTo]\r\n"
              "\"logo\"=\"norvane.bmp\"\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Norvane\\Norvane Audio Recorder]\r\n"
              "\"NoiseGate\"=dword:00000019\r\n"
              "\"Path\"=\"/srv\"\r\n"
              "\r\n");
    // Private to the user.
    struct stat info {};
    ASSERT_EQ(::stat(sandbox.File().c_str(), &info), 0);
    // Read and write for the owner only, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A file as a person, or the registry editor, writes it.
TEST_F(StoredFile, AHandWrittenFileIsRead)
{
    // Lines end in LF or CRLF; HKCU is the short root name; spaces may stand around the equals
    // sign; dword:19 is 25; a backslash not before a quote or backslash stays as written; @ is the
    // default value; a backslash at the end of a hex line continues it; =- removes a value and
    // [-key] a whole key.
    sandbox.WriteFile(
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "; the recorder's settings\n"
        "[HKCU\\Software\\Norvane\\Norvane Audio Recorder]\n"
        "\"NoiseGate\" = dword:19\n"
        "\"Path\"=\"/home/user/My \\\"Music\\\"\"\r\n"
        "\"Windows\"=\"C:\\Music\"\n"
        "@=\"the default\"\n"
        "\"Picture\"=hex:01,02,\\\n"
        "    03,04\n"
        "\"Help\"=hex(2):24,48,4f,4d,45,00\n"
        "\"Gone\"=dword:00000001\n"
        "\"Gone\"=-\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Old]\n"
        "\"x\"=dword:00000001\n"
        "[-HKEY_CURRENT_USER\\Software\\Old]\n");
    const std::string key = "Software\\Norvane\\Norvane Audio Recorder";
    EXPECT_EQ(Get(key, "NoiseGate"), (Value{REG_DWORD, Dword(25)}));
    EXPECT_EQ(Get(key, "Path"), (Value{REG_SZ, Text("/home/user/My \"Music\"")}));
    EXPECT_EQ(Get(key, "Windows"), (Value{REG_SZ, Text("C:\\Music")}));
    EXPECT_EQ(Get(key, ""), (Value{REG_SZ, Text("the default")}));
    EXPECT_EQ(Get(key, "Picture"), (Value{REG_BINARY, {1, 2, 3, 4}}));
    EXPECT_EQ(Get(key, "Help"), (Value{REG_EXPAND_SZ, Text("$HOME")}));
    EXPECT_EQ(Get(key, "Gone"), std::nullopt);
    EXPECT_FALSE(KeyExists("Software\\Old"));
    // Everything in the hand-written file is understood, so nothing is set aside.
    EXPECT_TRUE(FilesBeside(sandbox.File(), ".damaged").empty()) << "nothing in it is damaged";
}

TEST_F(StoredFile, AUtf16ExportIsRead)
{
    // What the registry editor writes: UTF-16LE with its mark, string types in UTF-16LE too.
    const std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Norvane]\r\n"
        u"\"Name\"=\"Smörgås\"\r\n"
        u"\"Help\"=hex(2):24,00,e5,00,00,00\r\n\r\n";
    // The byte order mark FF FE starts the file.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        // Each UTF-16 unit goes out low byte first, as UTF-16LE needs.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    sandbox.WriteFile(bytes);
    EXPECT_EQ(Get("Software\\Norvane", "Name"), (Value{REG_SZ, Text("Smörgås")}));
    // The data of a string type given as hex is UTF-16 in such a file too, and is read back as the
    // UTF-8 text "$å".
    EXPECT_EQ(Get("Software\\Norvane", "Help"), (Value{REG_EXPAND_SZ, Text("$å")}));
}

// A file of the older registry editor keeps its text in the Windows code
// page; read as such, it is saved back as plain text.
TEST_F(StoredFile, ARegedit4ExportIsReadInTheWindowsCodePage)
{
    sandbox.WriteFile(
        "REGEDIT4\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Norvane\\K\xF6k]\r\n"
        "\"Name\"=\"Sm\xF6rg\xE5s\"\r\n"
        "\"Price\"=\"\x80 5\"\r\n"
        "\"Help\"=hex(2):24,e5,00\r\n\r\n");
    const std::string key = "Software\\Norvane\\K\u00f6k";
    // Bytes beyond ASCII become UTF-8 by the Windows-1252 table, in key names as well as values;
    // 0x80 becomes the euro sign.
    EXPECT_EQ(Get(key, "Name"), (Value{REG_SZ, Text("Sm\u00f6rg\u00e5s")}));
    EXPECT_EQ(Get(key, "Price"), (Value{REG_SZ, Text("\u20ac 5")}));
    EXPECT_EQ(Get(key, "Help"), (Value{REG_EXPAND_SZ, Text("$\u00e5")}));
    // The write makes a save, so the whole file, old values included, is rewritten.
    ASSERT_EQ(Set(key, "Later", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    const std::string saved = sandbox.ReadFile();
    EXPECT_NE(saved.find("[HKEY_CURRENT_USER\\Software\\Norvane\\K\u00f6k]\r\n"
                         "\"Name\"=\"Sm\u00f6rg\u00e5s\"\r\n"
                         "\"Price\"=\"\u20ac 5\"\r\n"),
              std::string::npos)
        << saved;
    // The rewritten file must parse outside this code too.
    EXPECT_TRUE(ReadIndependently(sandbox.File())) << saved;
}

// The same header on a file written by hand in a UTF-8 editor.
TEST_F(StoredFile, ARegedit4FileInUtf8IsReadAsUtf8)
{
    // The bytes here are valid UTF-8 under a REGEDIT4 header, and are read as UTF-8, not through
    // the Windows-1252 table.
    sandbox.WriteFile("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Norvane]\n\"Name\"=\"Sm\u00f6rg\u00e5s\"\n");
    EXPECT_EQ(Get("Software\\Norvane", "Name"), (Value{REG_SZ, Text("Sm\u00f6rg\u00e5s")}));
    EXPECT_TRUE(FilesBeside(sandbox.File(), ".damaged").empty());
}

// The code page as glibc's converter has it, for every byte it defines.
TEST(RegistryText, Windows1252AgreesWithTheSystemsConverter)
{
    std::string bytes;
    // Starts after the control bytes below 0x20, and skips the bytes listed, leaving them out of
    // the comparison.
    for (int byte = 0x20; byte < 0x100; ++byte)
        if (byte != 0x7F && byte != 0x81 && byte != 0x8D && byte != 0x8F && byte != 0x90 && byte != 0x9D)
            bytes += static_cast<char>(byte);
    // The process id in the name keeps parallel runs from sharing the file.
    const fs::path file = fs::temp_directory_path() / ("nv-cp1252-" + std::to_string(::getpid()));
    std::ofstream(file, std::ios::binary) << bytes;
    const std::optional<std::string> converted = ::Run("iconv -f WINDOWS-1252 -t UTF-8 '" + file.string() + "'");
    fs::remove(file);
    ASSERT_TRUE(converted);
    // The conversion must agree with iconv for every byte given, in one string.
    EXPECT_EQ(Windows1252ToUtf8(bytes), *converted);
}

// ---- large files -----------------------------------------------------------

std::string KeyName(int i) { return "Key" + std::to_string(i); }

// Many keys, many values in one key, and a long value over continuation
// lines read back whole (their speed is measured by registry_read_bench).
TEST(RegistryText, ALargeFileReadsBackWhole)
{
    constexpr int kCount = 5000;
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    // Key i holds one dword, i as eight hex digits, so key 26 has dword:0000001a.
    for (int i = 0; i < kCount; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%08x", i);
        text += "[HKEY_CURRENT_USER\\Software\\" + KeyName(i) + "]\r\n\"V\"=dword:" + number + "\r\n\r\n";
    }
    text += "[HKEY_CURRENT_USER\\Software\\Values]\r\n";
    // Then one key with 5000 string values and, last, one blob.
    for (int i = 0; i < kCount; ++i) text += "\"" + KeyName(i) + "\"=\"" + std::to_string(i) + "\"\r\n";
    Bytes blob(100000);
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<BYTE>(i * 7);
    text += "\"Blob\"=hex:";
    for (std::size_t i = 0; i < blob.size(); ++i)
        text += Hex({blob[i]}) + (i + 1 == blob.size() ? "\r\n" : i % 25 == 24 ? ",\\\r\n  " : ",");

    // The root name given is the one the file's section paths are read against.
    RegistryParseResult parsed = ParseRegistryFile(text, "HKEY_CURRENT_USER");
    ASSERT_FALSE(parsed.damagedLine) << parsed.damage;
    RegistryKey* software = parsed.root.FindSubkey("Software");
    ASSERT_TRUE(software);
    // 5000 keys plus Values, found by index, so the parser keeps file order: sorted by name, Key10
    // would come before Key2.
    ASSERT_EQ(software->subkeys.size(), std::size_t(kCount + 1));
    for (int i = 0; i < kCount; ++i) {
        const RegistryKey& key = *software->subkeys[i];
        ASSERT_EQ(key.name, KeyName(i));
        ASSERT_EQ(key.values.size(), 1u);
        ASSERT_EQ(key.values[0].data, Dword(i)) << key.name;
    }
    const RegistryKey& values = *software->subkeys[kCount];
    // 5000 strings plus the blob, again in file order.
    ASSERT_EQ(values.values.size(), std::size_t(kCount + 1));
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(values.values[i].name, KeyName(i));
        ASSERT_EQ(values.values[i].data, Text(std::to_string(i)));
    }
    EXPECT_EQ(values.values[kCount].type, REG_BINARY);
    EXPECT_EQ(values.values[kCount].data, blob);
}

// Names met again, in other letter case or after a removal, find what the
// file made of them before.
TEST(RegistryText, NamesMetAgainFindTheirKeysAndValues)
{
    // Kök gets A=1; SOFTWARE\KÖK is the same key, so a=2 overwrites A, B=3 is added, A is removed,
    // b=4 overwrites B, C=5 is added; software\kök then overwrites C with 6; Gone is removed and
    // made again holding only y.
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\K\u00f6k]\r\n\"A\"=dword:00000001\r\n"
        "[HKEY_CURRENT_USER\\Software\\Gone]\r\n\"x\"=dword:00000001\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\K\u00d6K]\r\n"
        "\"a\"=dword:00000002\r\n\"B\"=dword:00000003\r\n"
        "\"A\"=-\r\n\"b\"=dword:00000004\r\n\"C\"=dword:00000005\r\n"
        "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n"
        "[HKEY_CURRENT_USER\\software\\k\u00f6k]\r\n\"c\"=dword:00000006\r\n"
        "[HKEY_CURRENT_USER\\Software\\Gone]\r\n\"y\"=dword:00000007\r\n";
    RegistryParseResult parsed = ParseRegistryFile(text, "HKEY_CURRENT_USER");
    ASSERT_FALSE(parsed.damagedLine) << parsed.damage;
    // The three spellings of Software make one key.
    ASSERT_EQ(parsed.root.subkeys.size(), 1u);
    RegistryKey& software = *parsed.root.subkeys[0];
    ASSERT_EQ(software.subkeys.size(), 2u);
    RegistryKey& kok = *software.subkeys[0];
    // The first spelling names the key; later ones only find it.
    EXPECT_EQ(kok.name, "K\u00f6k");
    ASSERT_EQ(kok.values.size(), 2u);
    // Value names keep the first spelling too, and A, removed, leaves no trace.
    EXPECT_EQ(kok.values[0].name, "B");
    EXPECT_EQ(kok.values[0].data, Dword(4));
    EXPECT_EQ(kok.values[1].name, "C");
    EXPECT_EQ(kok.values[1].data, Dword(6));
    RegistryKey& gone = *software.subkeys[1];
    ASSERT_EQ(gone.values.size(), 1u) << "made anew, without what the removed key held";
    EXPECT_EQ(gone.values[0].name, "y");
}

// ---- damaged files ---------------------------------------------------------

const std::string kGood =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Norvane]\r\n"
    "\"First\"=dword:00000001\r\n"
    "\"Second\"=\"two\"\r\n";

struct DamageCase {
    const char* title;
    std::string text;
    // The values of "Software\Norvane" that survive, by name.
    std::vector<std::pair<std::string, Value>> kept;
    // gtest prints the title for a failed case instead of the raw bytes of the struct.
    friend void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.title; }
};

// Each case lists the values that must survive; Third and the other root's Machine must never
// appear. Missing header and an unknown root count as damage, though the lines that parse are
// still used.
const DamageCase kDamageCases[] = {
    {"cut inside a text",
     kGood + "\"Third\"=\"thr",
     {{"First", {REG_DWORD, Dword(1)}}, {"Second", {REG_SZ, Text("two")}}}},
    {"cut after a continued hex line",
     kGood + "\"Third\"=hex:01,02,\\\r\n",
     {{"First", {REG_DWORD, Dword(1)}}, {"Second", {REG_SZ, Text("two")}}}},
    {"cut inside a key line",
     kGood + "\r\n[HKEY_CURRENT_USER\\Softw",
     {{"First", {REG_DWORD, Dword(1)}}, {"Second", {REG_SZ, Text("two")}}}},
    {"cut inside the header", "Windows Registry Edi", {}},
    {"empty", "", {}},
    {"garbage lines",
     "Windows Registry Editor Version 5.00\r\n\r\n"
     "[HKEY_CURRENT_USER\\Software\\Norvane]\r\n"
     "\x01\x02\xff\xfe garbage\r\n"
     "\"First\"=dword:00000001\r\n"
     "just some words\r\n"
     "\"Second\"=\"two\"\r\n",
     {{"First", {REG_DWORD, Dword(1)}}, {"Second", {REG_SZ, Text("two")}}}},
    {"unknown value types",
     kGood + "\"Third\"=qword:0000000000000003\r\n\"Fourth\"=hex(zz):01\r\n",
     {{"First", {REG_DWORD, Dword(1)}}, {"Second", {REG_SZ, Text("two")}}}},
    {"no header",
     "[HKEY_CURRENT_USER\\Software\\Norvane]\r\n\"First\"=dword:00000001\r\n",
     {{"First", {REG_DWORD, Dword(1)}}}},
    {"another root",
     kGood + "[HKEY_LOCAL_MACHINE\\Software]\r\n\"Machine\"=dword:00000001\r\n",
     {{"First", {REG_DWORD, Dword(1)}}, {"Second", {REG_SZ, Text("two")}}}},
};

class DamagedFile : public ::testing::TestWithParam<DamageCase> {
protected:
    nv::testing::RegistrySandbox sandbox;
};

TEST_P(DamagedFile, KeepsWhatParsesSetsTheFileAsideAndSaysSoOnce)
{
    const DamageCase& c = GetParam();
    sandbox.WriteFile(c.text);
    ::testing::internal::CaptureStderr();
    for (const auto& [name, value] : c.kept) EXPECT_EQ(Get("Software\\Norvane", name), value) << name;
    EXPECT_EQ(Get("Software\\Norvane", "Third"), std::nullopt);
    EXPECT_EQ(Get("Software", "Machine"), std::nullopt);
    // Using it again, and changing it, says nothing more.
    EXPECT_EQ(Set("Software\\Norvane", "Later", REG_DWORD, Dword(9)), ERROR_SUCCESS);
    const std::string told = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(told.find("damaged"), std::string::npos) << told;
    // Exactly one line of report, for all the reads and the write together.
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    std::vector<fs::path> aside = FilesBeside(sandbox.File(), ".damaged");
    ASSERT_EQ(aside.size(), 1u);
    // The copy set aside is byte for byte what was written.
    EXPECT_EQ(Contents(aside[0]), c.text) << "the damaged file is kept as it was";
    // The report names the copy, so the user can find it.
    EXPECT_NE(told.find(aside[0].string()), std::string::npos) << told;

    // The file in place is whole again and holds what was kept.
    EXPECT_TRUE(ReadIndependently(sandbox.File())) << sandbox.ReadFile();
    win::RegReloadForTesting();
    ::testing::internal::CaptureStderr();
    for (const auto& [name, value] : c.kept) EXPECT_EQ(Get("Software\\Norvane", name), value) << name;
    EXPECT_EQ(Get("Software\\Norvane", "Later"), (Value{REG_DWORD, Dword(9)}));
    // The file is whole now, so the reload reports nothing and sets nothing else aside.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(FilesBeside(sandbox.File(), ".damaged").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFile, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             std::string name;
                             // Test names may only hold letters, digits and underscores, so "cut
                             // inside a text" becomes cut_inside_a_text.
                             for (const char* c = info.param.title; *c; ++c) name += std::isalnum(*c) ? *c : '_';
                             return name;
                         });

// ---- a file kept elsewhere, and what a killed save left ---------------------

struct LinkCase {
    const char* title;
    // The link's text, given the target's path and the sandbox's root.
    std::function<std::string(const fs::path& target, const fs::path& root)> link;
    // The sandbox's file points at root/hop, which in turn points at the target.
    bool chained = false;  // through a second link
    bool targetExists = true;
    friend void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.title; }
};

// The relative case reaches the target only if the sandbox's folder sits two levels below its
// root, since a relative link is resolved from the folder that holds it.
const LinkCase kLinkCases[] = {
    {"absolute", [](const fs::path& target, const fs::path&) { return target.string(); }},
    {"relative", [](const fs::path&, const fs::path&) { return std::string("../../dotfiles/registry.reg"); }},
    {"through a second link", [](const fs::path&, const fs::path& root) { return (root / "hop").string(); }, true},
    {"to a file not made yet", [](const fs::path& target, const fs::path&) { return target.string(); }, false, false},
};

class LinkedFile : public ::testing::TestWithParam<LinkCase> {
protected:
    nv::testing::RegistrySandbox sandbox;
};

// A settings file kept with a user's dotfiles stays where the link points.
TEST_P(LinkedFile, IsWrittenThroughTheLink)
{
    const LinkCase& c = GetParam();
    const fs::path target = sandbox.Root() / "dotfiles" / "registry.reg";
    fs::create_directories(target.parent_path());
    fs::create_directories(sandbox.Folder());
    if (c.targetExists) {
        std::ofstream(target, std::ios::binary) << "Windows Registry Editor Version 5.00\r\n\r\n"
                                                   "[HKEY_CURRENT_USER\\Software]\r\n\"Old\"=dword:00000001\r\n";
        // A mode other than the 0600 of a new file, to check that a save keeps it.
        fs::permissions(target, fs::perms(0644));
    }
    if (c.chained) fs::create_symlink(target, sandbox.Root() / "hop");
    // The link takes the place of the registry file itself.
    fs::create_symlink(c.link(target, sandbox.Root()), sandbox.File());
    // The reload reads through the link, so Old is known before the save when the target exists.
    win::RegReloadForTesting();

    ASSERT_EQ(Set("Software", "New", REG_DWORD, Dword(2)), ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_symlink(sandbox.File())) << "the link is kept";
    // The save replaced the target, not the link: the link is still there with the same text.
    EXPECT_EQ(fs::read_symlink(sandbox.File()), fs::path(c.link(target, sandbox.Root())));
    RegistryParseResult parsed = ParseRegistryFile(Contents(target), "HKEY_CURRENT_USER");
    ASSERT_FALSE(parsed.damagedLine) << Contents(target);
    RegistryKey* software = parsed.root.FindSubkey("Software");
    ASSERT_TRUE(software);
    EXPECT_TRUE(software->FindValue("New"));
    // Old survives only where the target held it before the save.
    EXPECT_EQ(software->FindValue("Old") != nullptr, c.targetExists);
    EXPECT_EQ(fs::status(target).permissions(), c.targetExists ? fs::perms(0644) : fs::perms(0600))
        << "a file made new is private; one replaced keeps its mode";
    // No temporary file is left beside the target, where the save wrote, nor beside the link.
    EXPECT_TRUE(FilesBeside(target, ".tmp-").empty());
    EXPECT_TRUE(FilesBeside(sandbox.File(), ".tmp-").empty());
    win::RegReloadForTesting();
    EXPECT_EQ(Get("Software", "New"), (Value{REG_DWORD, Dword(2)}));
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkedFile, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                             std::string name;
                             for (const char* c = info.param.title; *c; ++c) name += std::isalnum(*c) ? *c : '_';
                             return name;
                         });

// A save killed between writing its temporary file and renaming it leaves
// the file; the next start clears it even when it only reads.
TEST(RegistryFolder, TheTemporaryFilesOfAKilledSaveAreRemovedAtTheNextStart)
{
    nv::testing::RegistrySandbox sandbox;
    sandbox.WriteFile(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software]\r\n\"Kept\"=dword:00000001\r\n");
    // Names in the forms a save's temporary file may take: the registry file's name, ".tmp-" and
    // numbers.
    for (const char* left : {"registry.reg.tmp-4242", "registry.reg.tmp-4242-0", "registry.reg.tmp-1-7"})
        std::ofstream(sandbox.Folder() / left) << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USE";
    // A temporary file of another name, which must survive the clean-up.
    std::ofstream(sandbox.Folder() / "other.tmp-1") << "not ours";
    // The restart only reads, and still clears the registry file's own leftovers.
    win::RegReloadForTesting();
    EXPECT_EQ(Get("Software", "Kept"), (Value{REG_DWORD, Dword(1)}));
    EXPECT_TRUE(FilesBeside(sandbox.File(), "registry.reg.tmp-").empty());
    EXPECT_TRUE(fs::exists(sandbox.Folder() / "other.tmp-1")) << "another file's are left alone";
}

// ---- folders that are missing or cannot be written -------------------------

TEST(RegistryFolder, AMissingFolderIsMadeAtTheFirstChange)
{
    nv::testing::RegistrySandbox sandbox;
    // Not even the folder's parent exists at the start.
    ASSERT_FALSE(fs::exists(sandbox.Folder().parent_path()));
    EXPECT_EQ(Get("Software", "V"), std::nullopt);
    EXPECT_FALSE(fs::exists(sandbox.Folder().parent_path())) << "reading makes nothing";
    // The first change makes the missing folders and writes a file the outside reader accepts.
    EXPECT_EQ(Set("Software", "V", REG_DWORD, Dword(4)), ERROR_SUCCESS);
    EXPECT_TRUE(ReadIndependently(sandbox.File()));
}

// What a child process reports: its exit status, what it wrote to standard
// error, and the failures of its checks.
struct ChildReport {
    // Stays -1 when the pipes could not be made, which fails any check on a zero status.
    int status = -1;
    std::string errors;
    std::string failures;
};

std::string Drain(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Runs `body` in a child process that, when the test runs as root, first
// becomes an ordinary user (the owner of `tree`), so that file permissions
// hold. `body` returns its failures as text.
ChildReport RunAsOrdinaryUser(const fs::path& tree, const std::function<std::string()>& body)
{
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    // Root passes every permission check, so it is not used for the body: the child becomes
    // nobody, or 65534 when no such user is listed.
    if (uid == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        uid = nobody ? nobody->pw_uid : 65534;
        gid = nobody ? nobody->pw_gid : 65534;
        // The tree is given to that user, so it can chmod its folder and read its files; lchown
        // changes links themselves, not what they point at.
        for (const auto& entry : fs::recursive_directory_iterator(tree)) ::lchown(entry.path().c_str(), uid, gid);
        ::lchown(tree.c_str(), uid, gid);
    }
    int errors[2], failures[2];
    if (::pipe(errors) != 0 || ::pipe(failures) != 0) return {};
    const pid_t child = ::fork();
    // In the child, standard error goes into the pipe, so the registry's messages reach the
    // report.
    if (child == 0) {
        ::dup2(errors[1], STDERR_FILENO);
        ::close(errors[0]);
        ::close(failures[0]);
        // The group is changed first, as setgid is no longer allowed once the user is not root;
        // failure to switch exits with 3.
        if (::getuid() == 0 && (::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(3);
        std::string failed = body();
        // Exit codes: 0 when every check held, 1 when some failed, 4 when the failures could not
        // be written back.
        if (::write(failures[1], failed.data(), failed.size()) < 0) ::_exit(4);
        ::_exit(failed.empty() ? 0 : 1);
    }
    ::close(errors[1]);
    ::close(failures[1]);
    // The parent's write ends are closed just above, so both drains end when the child exits.
    ChildReport report;
    report.failures = Drain(failures[0]);
    report.errors = Drain(errors[0]);
    ::waitpid(child, &report.status, 0);
    return report;
}

TEST(RegistryFolder, AReadOnlyFolderKeepsTheFileAndRefusesChanges)
{
    nv::testing::RegistrySandbox sandbox;
    ASSERT_EQ(Set("Software", "Kept", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    const std::string before = sandbox.ReadFile();
    ChildReport report = RunAsOrdinaryUser(sandbox.Root(), [&] {
        std::string failures;
        auto check = [&](bool ok, const char* what) {
            if (!ok) failures += std::string(what) + "\n";
        };
        ::chmod(sandbox.Folder().c_str(), 0555);
        // Reloading in the child, after the permission change, makes it read the file as that
        // user.
        win::RegReloadForTesting();
        check(Get("Software", "Kept") == Value{REG_DWORD, Dword(1)}, "the file is read");
        check(Set("Software", "Kept", REG_DWORD, Dword(2)) == static_cast<LONG>(ERROR_ACCESS_DENIED),
              "a change is refused");
        check(Set("Software", "New", REG_DWORD, Dword(3)) == static_cast<LONG>(ERROR_ACCESS_DENIED),
              "a second change is refused");
        // The refused change must not stay in memory either: the old value reads back.
        check(Get("Software", "Kept") == Value{REG_DWORD, Dword(1)}, "a refused change is undone");
        check(!Get("Software", "New"), "a refused value is not there");
        return failures;
    });
    ::chmod(sandbox.Folder().c_str(), 0755);
    EXPECT_EQ(report.status, 0) << report.failures << report.errors;
    EXPECT_EQ(sandbox.ReadFile(), before);
    // One line of report for both refused changes.
    EXPECT_EQ(std::count(report.errors.begin(), report.errors.end(), '\n'), 1) << report.errors;
    EXPECT_NE(report.errors.find("cannot save"), std::string::npos) << report.errors;
}

TEST(RegistryFolder, ADamagedFileThatCannotBeSetAsideIsNeverOverwritten)
{
    nv::testing::RegistrySandbox sandbox;
    // Cut inside a text, so the file is damaged.
    const std::string damaged = kGood + "\"Third\"=\"cut";
    sandbox.WriteFile(damaged);
    ChildReport report = RunAsOrdinaryUser(sandbox.Root(), [&] {
        std::string failures;
        ::chmod(sandbox.Folder().c_str(), 0555);
        win::RegReloadForTesting();
        if (Get("Software\\Norvane", "First") != Value{REG_DWORD, Dword(1)}) failures += "what parses is used\n";
        // Any result but success passes; which error is returned is not checked.
        if (Set("Software\\Norvane", "First", REG_DWORD, Dword(5)) == ERROR_SUCCESS) failures += "change refused\n";
        return failures;
    });
    ::chmod(sandbox.Folder().c_str(), 0755);
    EXPECT_EQ(report.status, 0) << report.failures << report.errors;
    // A damaged file that cannot be set aside is left byte for byte as it was.
    EXPECT_EQ(sandbox.ReadFile(), damaged);
    EXPECT_NE(report.errors.find("cannot be set aside"), std::string::npos) << report.errors;
}

// ---- several processes -----------------------------------------------------

pid_t Fork(const std::function<void()>& child)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child ends with _exit(0) after its body, so its exit status is 0 unless it dies;
        // checks that fail in it do not change that status.
        child();
        ::_exit(0);
    }
    return pid;
}

TEST(RegistryProcesses, AChangeByAnotherProcessIsReadBeforeTheNextOne)
{
    nv::testing::RegistrySandbox sandbox;
    ASSERT_EQ(Set("Software", "Mine", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    int status = 0;
    ::waitpid(Fork([] { Set("Software", "Theirs", REG_DWORD, Dword(2)); }), &status, 0);
    ASSERT_EQ(status, 0);
    // No read in between: the change itself must take in the other's.
    ASSERT_EQ(Set("Software", "MineAgain", REG_DWORD, Dword(3)), ERROR_SUCCESS);
    // Reloading shows the file as the last save, ours, left it.
    win::RegReloadForTesting();
    EXPECT_EQ(Get("Software", "Theirs"), (Value{REG_DWORD, Dword(2)})) << "not lost by our save";
    EXPECT_EQ(Get("Software", "Mine"), (Value{REG_DWORD, Dword(1)}));
}

// The value of setting `i` after `saves` saves of the burst below: save k
// writes setting k % 10 with round k / 10 + 1.
std::string BurstText(int round)
{
    std::string text;
    // Each text is 40 repeats, 360 bytes for round 0, so every save writes a file of some size.
    for (int i = 0; i < 40; ++i) text += "round " + std::to_string(round) + "; ";
    return text;
}

// Setting i was written by saves i, i + 10, ... below `saves`, so after 17 saves setting 3 was
// written by saves 3 and 13 and holds round 2: (17 - 3 + 9) / 10 = 2. A setting not yet reached
// stays at round 0.
int RoundAfter(int saves, int setting) { return saves > setting ? (saves - setting + 9) / 10 : 0; }

TEST(RegistryProcesses, AProcessKilledDuringABurstOfSavesLeavesAWholeFile)
{
    nv::testing::RegistrySandbox sandbox;
    constexpr int kSettings = 10;
    // Every setting starts at round 0, the state RoundAfter assumes before the first save.
    for (int i = 0; i < kSettings; ++i) Set("Software\\Burst", "S" + std::to_string(i), REG_SZ, Text(BurstText(0)));
    const std::string key = "Software\\Burst";
    for (int killAfter : {1, 3, 10, 17, 40, 75}) {
        int acks[2];
        ASSERT_EQ(::pipe(acks), 0);
        // The child saves forever, sending one byte after each save it has finished, until it is
        // killed.
        const pid_t child = Fork([&] {
            ::close(acks[0]);
            for (int save = 0;; ++save) {
                Set(key, "S" + std::to_string(save % kSettings), REG_SZ, Text(BurstText(save / kSettings + 1)));
                if (::write(acks[1], "+", 1) != 1) return;
            }
        });
        ::close(acks[1]);
        char ack;
        // Waits for killAfter finished saves, or for the pipe to end if the child dies first.
        for (int got = 0; got < killAfter && ::read(acks[0], &ack, 1) == 1;) ++got;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(acks[0]);

        const std::string file = sandbox.ReadFile();
        RegistryParseResult parsed = ParseRegistryFile(file, "HKEY_CURRENT_USER");
        // A kill at any point must leave a file that parses whole, never a partial write.
        EXPECT_FALSE(parsed.damagedLine) << "killed after " << killAfter << ": " << parsed.damage;
        EXPECT_TRUE(ReadIndependently(sandbox.File())) << file;
        // The file is the state after some whole number of saves, at least
        // the ones the child had finished.
        win::RegReloadForTesting();
        std::vector<std::optional<Value>> found;
        for (int i = 0; i < kSettings; ++i) found.push_back(Get(key, "S" + std::to_string(i)));
        bool matched = false;
        // The child may have finished more saves than were acknowledged, so every count from
        // killAfter on is tried until one matches all ten settings.
        for (int saves = killAfter; !matched && saves < killAfter + 10000; ++saves) {
            matched = true;
            for (int i = 0; matched && i < kSettings; ++i)
                matched = found[i] == Value{REG_SZ, Text(BurstText(RoundAfter(saves, i)))};
        }
        EXPECT_TRUE(matched) << "killed after " << killAfter << ":\n" << file;
        // The next save clears what the killed one left behind, and the
        // next burst starts from the file as it is.
        EXPECT_EQ(Set(key, "Probe", REG_DWORD, Dword(1)), ERROR_SUCCESS);
        EXPECT_TRUE(FilesBeside(sandbox.File(), ".tmp-").empty());
        // Back to round 0, since the next child counts its saves from zero again.
        for (int i = 0; i < kSettings; ++i) Set(key, "S" + std::to_string(i), REG_SZ, Text(BurstText(0)));
    }
}

}  // namespace
