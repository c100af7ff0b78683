// The settings helper: its cases as one table over a hand-written registry
// file, and the access log it leaves at exit.
#include "app/nv_registry.h"

#include "tests/support/registry_sandbox.h"

#include "platform/registry.h"
#include "vcl/sysutils.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using nv::RegReadValue;
using nv::RegValueExists;
using nv::RegWriteValue;
using vcl::Variant;
namespace fs = std::filesystem;

namespace {

// Callers pass the key with a leading backslash; trace lines show it without one.
const std::string kRecorderKey = "\\SOFTWARE\\Norvane\\Norvane Audio Recorder";
const std::string kTracedKey = "SOFTWARE\\Norvane\\Norvane Audio Recorder";

// The value's raw bytes in machine order. They serve both as expected binary data and as the hex
// written into the registry file.
template <typename T>
std::vector<win::BYTE> BytesOf(const T& value)
{
    std::vector<win::BYTE> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Text plus its terminating zero, as REG_SZ and hex(2) data hold it.
std::vector<win::BYTE> TextBytes(const std::string& text)
{
    std::vector<win::BYTE> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Registry-file hex notation: two lower-case digits per byte, separated by commas. For example,
// bytes 1, 2, 3, 4 give "01,02,03,04".
std::string Hex(const std::vector<win::BYTE>& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) text += vcl::Format(i ? ",%02x" : "%02x", bytes[i]);
    return text;
}

// Date and time of day in one value. Its trace shows only "21:45:30", while the stored bytes keep
// the whole value.
const vcl::TDateTime kEvening = {vcl::EncodeDate(2026, 12, 15).Value + vcl::EncodeTime(21, 45, 30, 0).Value};

// What the tests start from, written as a person would write it.
std::string HandWrittenRegistry()
{
    // clang-format off
    return "Windows Registry Editor Version 5.00\r\n"
           "\r\n"
           "[HKEY_CURRENT_USER\\SOFTWARE\\Norvane\\Norvane Audio Recorder]\r\n"
           "\"NoiseGate\"=dword:00000019\r\n"
           "\"Path\"=\"/home/user/Music\"\r\n"
           "\"AutoSplit\"=dword:00000005\r\n"
           "\"Expanded\"=hex(2):" + Hex(TextBytes("$HOME/x")) + "\r\n"
           "\"FourBytes\"=hex:01,02,03,04\r\n"
           "\"Ratio\"=hex:" + Hex(BytesOf(2.5)) + "\r\n"
           "\"When\"=hex:" + Hex(BytesOf(kEvening.Value)) + "\r\n"
           "\"Amount\"=hex:" + Hex(BytesOf(std::int64_t{125000})) + "\r\n"
           "\r\n"
           "[HKEY_CURRENT_USER\\SOFTWARE\\Norvane\\Empty]\r\n"
           "\r\n";
    // clang-format on
}

// Sets an environment variable for a test's life; the C locale makes the
// time and number texts the same on every machine.
class ScopedEnv {
public:
    // The previous value is copied, because a later setenv may overwrite the text getenv pointed
    // to.
    ScopedEnv(const char* name, const char* value) : FName(name)
    {
        if (const char* previous = std::getenv(name)) FPrevious = previous;
        ::setenv(name, value, 1);
    }
    // Puts back the previous value, or removes the variable if it had none.
    ~ScopedEnv()
    {
        if (FPrevious)
            ::setenv(FName, FPrevious->c_str(), 1);
        else
            ::unsetenv(FName);
    }

private:
    // Kept as a pointer, not a copy; callers pass string literals.
    const char* FName;
    std::optional<std::string> FPrevious;
};

enum class Operation { Exists, Read, Write };

// A value as read back straight from the registry: its type and raw bytes, terminator included for
// texts.
struct Stored {
    win::DWORD type;
    std::vector<win::BYTE> data;
};

struct HelperCase {
    const char* title;
    Operation operation;
    win::HKEY root;
    std::string key;
    std::string name;
    Variant value;     // the value written, or the default read
    Variant expected;  // what a read gives, or an existence test's answer
    // The whole trace expected after the one operation. Empty means the operation must leave no
    // line.
    std::vector<std::string> trace;
    // Write: what the registry holds afterwards at `storedAt` (nullopt: no value).
    std::optional<Stored> stored = std::nullopt;
    // Where the check looks for the written value. It differs from the traced key only where a
    // case writes elsewhere, for example "" for the root.
    std::string storedAt = kTracedKey;
    // Makes gtest print the case title rather than the struct's bytes.
    friend void PrintTo(const HelperCase& c, std::ostream* out) { *out << c.title; }
};

// Builds a trace line: operation, then the key and name joined by a backslash, then the value
// text, separated by tabs.
std::string Line(const std::string& operation, const std::string& path, const std::string& text)
{
    return operation + "\t" + path + "\t" + text;
}

// Reads outside the helper, in two queries: first the type and size, then the data. Gives nullopt
// when either the key or the value is missing.
std::optional<Stored> StoredValue(const std::string& key, const std::string& name)
{
    win::HKEY opened{};
    if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, key.c_str(), 0, win::KEY_READ, &opened) != win::ERROR_SUCCESS)
        return std::nullopt;
    Stored stored{};
    win::DWORD size = 0;
    std::optional<Stored> result;
    if (win::RegQueryValueExA(opened, name.c_str(), nullptr, &stored.type, nullptr, &size) == win::ERROR_SUCCESS) {
        stored.data.resize(size);
        win::RegQueryValueExA(opened, name.c_str(), nullptr, nullptr, stored.data.data(), &size);
        result = stored;
    }
    win::RegCloseKey(opened);
    return result;
}

// Only opens the key, so checking it can never create it.
bool KeyExists(const std::string& key)
{
    win::HKEY opened{};
    if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, key.c_str(), 0, win::KEY_READ, &opened) != win::ERROR_SUCCESS)
        return false;
    win::RegCloseKey(opened);
    return true;
}

// With no trace, for example outside a run, it gives an empty list.
std::vector<std::string> TraceLines()
{
    const vcl::TStringList* trace = nv::RegAccessTrace();
    return trace ? trace->Lines() : std::vector<std::string>{};
}

// Per the root cases, both this root and kPastLastRoot act as the current user.
const win::HKEY kRootZero = static_cast<win::HKEY>(0);
const win::HKEY kPastLastRoot = static_cast<win::HKEY>(0x80000007);
// In the cases below, a text written here is traced with empty text, an integer leaves no line,
// and an existence test answers false untraced; none of them stores anything.
const std::string kBadKey = "SOFTWARE\\Bad\nKey";  // can be neither opened nor created

// clang-format off
const HelperCase kHelperCases[] = {
    // Normalised key paths and value names.
    {"trailing backslash on the key, two before the name", Operation::Read, nv::NVRegistryRoot, kRecorderKey + "\\",
     "\\\\NoiseGate", Variant(0), Variant(25), {Line("Read", kTracedKey + "\\NoiseGate", "25")}},
    {"three backslashes before the name keep one", Operation::Read, nv::NVRegistryRoot, kRecorderKey,
     "\\\\\\NoiseGate", Variant(7), Variant(7), {Line("Read", kTracedKey + "\\\\NoiseGate", "7")}},
    {"key path with and without its leading backslash", Operation::Read, nv::NVRegistryRoot, kTracedKey, "NoiseGate",
     Variant(0), Variant(25), {Line("Read", kTracedKey + "\\NoiseGate", "25")}},
    {"two backslashes at each end keep one", Operation::Read, nv::NVRegistryRoot, "\\\\SOFTWARE\\Norvane\\\\", "X",
     Variant(1), Variant(1), {Line("Read", "\\SOFTWARE\\Norvane\\\\X", "1")}},
    {"a single backslash names the root", Operation::Write, nv::NVRegistryRoot, "\\", "AtRoot", Variant(3),
     Variant(), {Line("Write", "\\AtRoot", "3")}, Stored{win::REG_DWORD, BytesOf(3)}, ""},
    {"names compare without case", Operation::Read, nv::NVRegistryRoot, "\\software\\NORVANE\\norvane audio recorder",
     "noisegate", Variant(0), Variant(25), {Line("Read", "software\\NORVANE\\norvane audio recorder\\noisegate", "25")}},

    // Roots.
    {"root 0 is the current user", Operation::Read, kRootZero, kRecorderKey, "NoiseGate", Variant(0), Variant(25),
     {Line("Read", kTracedKey + "\\NoiseGate", "25")}},
    {"root past the last predefined one is the current user", Operation::Read, kPastLastRoot, kRecorderKey,
     "NoiseGate", Variant(0), Variant(25), {Line("Read", kTracedKey + "\\NoiseGate", "25")}},
    {"another predefined root is its own, empty tree", Operation::Read, win::HKEY_LOCAL_MACHINE, kRecorderKey,
     "NoiseGate", Variant(0), Variant(0), {}},

    // Existence tests.
    {"existing value", Operation::Exists, nv::NVRegistryRoot, kRecorderKey, "Path", Variant(), Variant(true),
     {Line("True", kTracedKey + "\\Path", "")}},
    {"value of any stored type exists", Operation::Exists, nv::NVRegistryRoot, kRecorderKey, "FourBytes", Variant(),
     Variant(true), {Line("True", kTracedKey + "\\FourBytes", "")}},
    {"missing value of an existing key", Operation::Exists, nv::NVRegistryRoot, kRecorderKey, "MaxMinSec", Variant(),
     Variant(false), {Line("False", kTracedKey + "\\MaxMinSec", "")}},
    {"value under a missing key", Operation::Exists, nv::NVRegistryRoot, "\\SOFTWARE\\Missing", "Path", Variant(),
     Variant(false), {}},

    // Reads: every kind of default.
    {"integer", Operation::Read, nv::NVRegistryRoot, kRecorderKey, "NoiseGate", Variant(std::uint8_t{1}), Variant(25),
     {Line("Read", kTracedKey + "\\NoiseGate", "25")}},
    {"boolean: any non-zero is true", Operation::Read, nv::NVRegistryRoot, kRecorderKey, "AutoSplit", Variant(false),
     Variant(true), {Line("Read", kTracedKey + "\\AutoSplit", "True")}},
    {"text", Operation::Read, nv::NVRegistryRoot, kRecorderKey, "Path", Variant("./"), Variant("/home/user/Music"),
     {Line("Read", kTracedKey + "\\Path", "/home/user/Music")}},
    {"text default takes an expandable text", Operation::Read, nv::NVRegistryRoot, kRecorderKey, "Expanded",
     Variant(u"wide"), Variant("$HOME/x"), {Line("Read", kTracedKey + "\\Expanded", "$HOME/x")}},
    {"float", Operation::Read, nv::NVRegistryRoot, kRecorderKey, "Ratio", Variant(1.0f), Variant(2.5),
     {Line("Read", kTracedKey + "\\Ratio", "2.5")}},
    {"currency", Operation::Read, nv::NVRegistryRoot, kRecorderKey, "Amount", Variant(vcl::Currency{0}),
     Variant(vcl::Currency{125000}), {Line("Read", kTracedKey + "\\Amount", "12.5")}},
    {"date-time is traced as its time only", Operation::Read, nv::NVRegistryRoot, kRecorderKey, "When",
     Variant(vcl::TDateTime{}), Variant(kEvening), {Line("Read", kTracedKey + "\\When", "21:45:30")}},
    {"a default without a reader is kept", Operation::Read, nv::NVRegistryRoot, kRecorderKey, "NoiseGate",
     Variant(std::int64_t{9}), Variant(std::int64_t{9}), {Line("Read", kTracedKey + "\\NoiseGate", "")}},
    {"an empty default is kept", Operation::Read, nv::NVRegistryRoot, kRecorderKey, "Path", Variant(), Variant(),
     {Line("Read", kTracedKey + "\\Path", "")}},

    // Reads: missing keys and values, wrong stored types.
    {"missing value gives the default, traced", Operation::Read, nv::NVRegistryRoot, kRecorderKey, "MinSec",
     Variant(20), Variant(20), {Line("Read", kTracedKey + "\\MinSec", "20")}},
    {"missing key gives the default, untraced", Operation::Read, nv::NVRegistryRoot, "\\SOFTWARE\\Missing", "MinSec",
     Variant(20), Variant(20), {}},
    {"integer default where a text is stored", Operation::Read, nv::NVRegistryRoot, kRecorderKey, "Path", Variant(4),
     Variant(4), {}},
    {"text default where an integer is stored", Operation::Read, nv::NVRegistryRoot, kRecorderKey, "NoiseGate",
     Variant("x"), Variant("x"), {}},
    {"float default where 4 bytes are stored", Operation::Read, nv::NVRegistryRoot, kRecorderKey, "FourBytes",
     Variant(1.5), Variant(1.5), {}},
    {"date-time default where an integer is stored", Operation::Read, nv::NVRegistryRoot, kRecorderKey, "NoiseGate",
     Variant(kEvening), Variant(kEvening), {}},
    {"boolean default where a text is stored", Operation::Read, nv::NVRegistryRoot, kRecorderKey, "Path",
     Variant(true), Variant(true), {}},

    // Writes: every kind of value.
    {"integer", Operation::Write, nv::NVRegistryRoot, kRecorderKey, "MaxMinSec", Variant(180), Variant(),
     {Line("Write", kTracedKey + "\\MaxMinSec", "180")}, Stored{win::REG_DWORD, BytesOf(180)}},
    {"negative small integer", Operation::Write, nv::NVRegistryRoot, kRecorderKey, "Input",
     Variant(std::int16_t{-2}), Variant(), {Line("Write", kTracedKey + "\\Input", "-2")},
     Stored{win::REG_DWORD, BytesOf(-2)}},
    {"byte", Operation::Write, nv::NVRegistryRoot, kRecorderKey, "B", Variant(std::uint8_t{200}), Variant(),
     {Line("Write", kTracedKey + "\\B", "200")}, Stored{win::REG_DWORD, BytesOf(200)}},
    {"boolean true", Operation::Write, nv::NVRegistryRoot, kRecorderKey, "AutoSplit", Variant(true), Variant(),
     {Line("Write", kTracedKey + "\\AutoSplit", "True")}, Stored{win::REG_DWORD, BytesOf(1)}},
    {"boolean false", Operation::Write, nv::NVRegistryRoot, kRecorderKey, "AutoSplit", Variant(false), Variant(),
     {Line("Write", kTracedKey + "\\AutoSplit", "False")}, Stored{win::REG_DWORD, BytesOf(0)}},
    {"single is stored as a double", Operation::Write, nv::NVRegistryRoot, kRecorderKey, "F", Variant(0.1f),
     Variant(), {Line("Write", kTracedKey + "\\F", "0.100000001490116")},
     Stored{win::REG_BINARY, BytesOf(static_cast<double>(0.1f))}},
    {"double", Operation::Write, nv::NVRegistryRoot, kRecorderKey, "D", Variant(-1234.5), Variant(),
     {Line("Write", kTracedKey + "\\D", "-1234.5")}, Stored{win::REG_BINARY, BytesOf(-1234.5)}},
    {"currency", Operation::Write, nv::NVRegistryRoot, kRecorderKey, "C", Variant(vcl::Currency{-15}), Variant(),
     {Line("Write", kTracedKey + "\\C", "-0.0015")}, Stored{win::REG_BINARY, BytesOf(std::int64_t{-15})}},
    {"date-time stores the whole value, traces the time", Operation::Write, nv::NVRegistryRoot, kRecorderKey, "When",
     Variant(kEvening), Variant(), {Line("Write", kTracedKey + "\\When", "21:45:30")},
     Stored{win::REG_BINARY, BytesOf(kEvening.Value)}},
    {"text", Operation::Write, nv::NVRegistryRoot, kRecorderKey, "Path", Variant("/srv/tracks"), Variant(),
     {Line("Write", kTracedKey + "\\Path", "/srv/tracks")}, Stored{win::REG_SZ, TextBytes("/srv/tracks")}},
    {"wide text is stored as UTF-8", Operation::Write, nv::NVRegistryRoot, kRecorderKey, "Path",
     Variant(u"Sm\u00f6rg\u00e5s"), Variant(), {Line("Write", kTracedKey + "\\Path", "Sm\u00f6rg\u00e5s")},
     Stored{win::REG_SZ, TextBytes("Sm\u00f6rg\u00e5s")}},
    {"multi-line text is traced unchanged", Operation::Write, nv::NVRegistryRoot,
     "\\SOFTWARE\\Norvane\\Norvane MP3 Encoder", "FileList", Variant("/m/Track01.wav\r\n/m/Track02.wav\r\n"),
     Variant(), {Line("Write", "SOFTWARE\\Norvane\\Norvane MP3 Encoder\\FileList", "/m/Track01.wav\r\n/m/Track02.wav\r\n")},
     Stored{win::REG_SZ, TextBytes("/m/Track01.wav\r\n/m/Track02.wav\r\n")},
     "SOFTWARE\\Norvane\\Norvane MP3 Encoder"},
    {"a new key is made with its parents", Operation::Write, nv::NVRegistryRoot, "\\Software\\Norvane\\CreditsTo",
     "logo", Variant("norvane.bmp"), Variant(), {Line("Write", "Software\\Norvane\\CreditsTo\\logo", "norvane.bmp")},
     Stored{win::REG_SZ, TextBytes("norvane.bmp")}, "Software\\Norvane\\CreditsTo"},
    {"a kind without a writer writes nothing", Operation::Write, nv::NVRegistryRoot, kRecorderKey, "Big",
     Variant(std::int64_t{1} << 40), Variant(), {Line("Write", kTracedKey + "\\Big", "")}},
    {"an empty value writes nothing", Operation::Write, nv::NVRegistryRoot, kRecorderKey, "Nothing", Variant(),
     Variant(), {Line("Write", kTracedKey + "\\Nothing", "")}},

    // Keys that can be neither opened nor created.
    {"text written where no key can be made: empty text traced", Operation::Write, nv::NVRegistryRoot, kBadKey,
     "Path", Variant("/x"), Variant(), {Line("Write", kBadKey + "\\Path", "")}, std::nullopt, kBadKey},
    {"integer written where no key can be made: no line", Operation::Write, nv::NVRegistryRoot, kBadKey, "N",
     Variant(1), Variant(), {}, std::nullopt, kBadKey},
    {"existence test where no key can be opened", Operation::Exists, nv::NVRegistryRoot, kBadKey, "N", Variant(),
     Variant(false), {}},
};
// clang-format on

class HelperTable : public ::testing::TestWithParam<HelperCase> {
protected:
    // The hand-written file is in place before the registry is initialised. The current folder is
    // switched first, because the log goes to the folder current at initialisation, and TearDown's
    // finalisation writes it there.
    void SetUp() override
    {
        sandbox.WriteFile(HandWrittenRegistry());
        previous = fs::current_path();
        fs::current_path(sandbox.Root());  // the log goes there at the end
        nv::InitializeNVRegistry();
    }
    void TearDown() override
    {
        nv::FinalizeNVRegistry();
        fs::current_path(previous);
    }

    // Declared first, so it is constructed before the sandbox and restored last. Under the C
    // locale the traced texts read "2.5" and "21:45:30" on any machine.
    ScopedEnv locale{"LC_ALL", "C"};
    nv::testing::RegistrySandbox sandbox;
    fs::path previous;
};

// Runs one table case, then checks the whole trace. Every case must leave "SOFTWARE\\Missing"
// absent, including the cases that read or test values under it.
TEST_P(HelperTable, ResultTraceAndStoredValue)
{
    const HelperCase& c = GetParam();
    switch (c.operation) {
    case Operation::Exists: EXPECT_EQ(Variant(RegValueExists(c.root, c.key, c.name)), c.expected); break;
    case Operation::Read: {
        // A value that no case expects, so a read that left its output untouched would fail.
        Variant value = Variant("left over");
        RegReadValue(c.root, c.key, c.name, c.value, value);
        EXPECT_EQ(value, c.expected) << value.AsString();
        break;
    }
    case Operation::Write: {
        // Every write case expects true, even those that store nothing (bad key, unsupported kind,
        // empty value).
        EXPECT_TRUE(RegWriteValue(c.root, c.key, c.name, c.value));
        std::string name = c.name;
        std::optional<Stored> stored = StoredValue(c.storedAt, name);
        // Presence must match, so the cases that store nothing show that no value was made.
        ASSERT_EQ(stored.has_value(), c.stored.has_value());
        if (stored) {
            EXPECT_EQ(stored->type, c.stored->type);
            EXPECT_EQ(stored->data, c.stored->data);
        }
        break;
    }
    }
    EXPECT_EQ(TraceLines(), c.trace);
    EXPECT_FALSE(KeyExists("SOFTWARE\\Missing")) << "a read or test made a key";
}

// Names each instance "<index>_" plus the title, with every non-alphanumeric character replaced by
// "_". "integer", "text" and "currency" each appear twice, so the index keeps the names unique;
// for example, case 0 becomes "0_trailing_backslash_on_the_key__two_before_the_name".
INSTANTIATE_TEST_SUITE_P(Cases, HelperTable, ::testing::ValuesIn(kHelperCases),
                         [](const ::testing::TestParamInfo<HelperCase>& info) {
                             std::string name = std::to_string(info.index) + "_";
                             for (const char* c = info.param.title; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Values the helper writes survive a restart: they are in the file, not only
// in memory.
TEST(SettingsHelper, WrittenValuesAreReadBackAfterARestart)
{
    nv::testing::RegistrySandbox sandbox;
    RegWriteValue(nv::NVRegistryRoot, kRecorderKey, "NoiseGate", Variant(42));
    RegWriteValue(nv::NVRegistryRoot, kRecorderKey, "Path", Variant("/srv/music"));
    // Drops what is held in memory and reloads from the file, so the reads below see only what was
    // saved. No trace is started here.
    win::RegReloadForTesting();
    Variant gate, path;
    RegReadValue(nv::NVRegistryRoot, kRecorderKey, "NoiseGate", Variant(0), gate);
    RegReadValue(nv::NVRegistryRoot, kRecorderKey, "Path", Variant(""), path);
    EXPECT_EQ(gate, Variant(42));
    EXPECT_EQ(path, Variant("/srv/music"));
}

// ---- the access log ---------------------------------------------------------

class AccessLog : public ::testing::Test {
protected:
    // The registry is not initialised here. Each test chooses whether and when to start the run,
    // and one test never starts it.
    void SetUp() override
    {
        previous = fs::current_path();
        start = sandbox.Root() / "start";
        elsewhere = sandbox.Root() / "elsewhere";
        fs::create_directories(start);
        fs::create_directories(elsewhere);
        fs::current_path(start);
    }
    // Finalises again after tests that already did, and in the one test that never initialised.
    void TearDown() override
    {
        nv::FinalizeNVRegistry();
        fs::current_path(previous);
    }

    // Binary mode keeps each "\r\n" exactly as written.
    static std::string Contents(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    ScopedEnv locale{"LC_ALL", "C"};
    nv::testing::RegistrySandbox sandbox;
    fs::path previous, start, elsewhere;
};

// The log belongs to the folder that was current at initialisation, even after the current folder
// has moved. The lines end in "\r\n". A multi-line text is logged as is, so the FileList's own
// "\r\n" sits inside the last line, which gets one more line end after the value.
TEST_F(AccessLog, IsWrittenByteExactIntoTheFolderCurrentAtStart)
{
    nv::InitializeNVRegistry();
    RegWriteValue(nv::NVRegistryRoot, kRecorderKey, "MaxMinSec", Variant(180));
    Variant value;
    RegReadValue(nv::NVRegistryRoot, kRecorderKey, "MinSec", Variant(20), value);
    // A missing value is logged as "False" with empty text.
    RegValueExists(nv::NVRegistryRoot, kRecorderKey, "Input");
    RegWriteValue(nv::NVRegistryRoot, "\\SOFTWARE\\Norvane\\Norvane MP3 Encoder", "FileList",
                  Variant("/m/Track01.wav\r\n/m/Track02.wav"));
    fs::current_path(elsewhere);  // as browsing in the output-folder dialog does
    nv::FinalizeNVRegistry();

    EXPECT_EQ(Contents(start / "norvane_audio_recorer.log"),
              "Write\tSOFTWARE\\Norvane\\Norvane Audio Recorder\\MaxMinSec\t180\r\n"
              "Read\tSOFTWARE\\Norvane\\Norvane Audio Recorder\\MinSec\t20\r\n"
              "False\tSOFTWARE\\Norvane\\Norvane Audio Recorder\\Input\t\r\n"
              "Write\tSOFTWARE\\Norvane\\Norvane MP3 Encoder\\FileList\t/m/Track01.wav\r\n/m/Track02.wav\r\n");
    EXPECT_FALSE(fs::exists(elsewhere / "norvane_audio_recorer.log"));
    EXPECT_EQ(nv::RegAccessTrace(), nullptr);
}

// The second run replaces the file, so only its own line is left.
TEST_F(AccessLog, HoldsOnlyTheLastRunsLines)
{
    nv::InitializeNVRegistry();
    RegWriteValue(nv::NVRegistryRoot, kRecorderKey, "First", Variant(1));
    RegWriteValue(nv::NVRegistryRoot, kRecorderKey, "Second", Variant(2));
    nv::FinalizeNVRegistry();
    nv::InitializeNVRegistry();
    RegWriteValue(nv::NVRegistryRoot, kRecorderKey, "Third", Variant(3));
    nv::FinalizeNVRegistry();
    EXPECT_EQ(Contents(start / "norvane_audio_recorer.log"),
              "Write\tSOFTWARE\\Norvane\\Norvane Audio Recorder\\Third\t3\r\n");
}

// A symbolic link already at the log's place is replaced by a regular file. Its target keeps its
// text, and no other file is left in the folder.
TEST_F(AccessLog, ReplacesALinkPlantedInItsPlaceWithoutWritingThroughIt)
{
    const fs::path target = sandbox.Root() / "victim.txt";
    std::ofstream(target) << "keep me";
    fs::create_symlink(target, start / "norvane_audio_recorer.log");
    nv::InitializeNVRegistry();
    RegWriteValue(nv::NVRegistryRoot, kRecorderKey, "A", Variant(1));
    nv::FinalizeNVRegistry();
    EXPECT_EQ(Contents(target), "keep me");
    EXPECT_FALSE(fs::is_symlink(start / "norvane_audio_recorer.log"));
    EXPECT_EQ(Contents(start / "norvane_audio_recorer.log"),
              "Write\tSOFTWARE\\Norvane\\Norvane Audio Recorder\\A\t1\r\n");
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(start), fs::directory_iterator()), 1);
}

// Finalising after the start folder is gone creates nothing and still releases the trace.
TEST_F(AccessLog, AFolderThatIsGoneAtExitIsIgnored)
{
    nv::InitializeNVRegistry();
    RegWriteValue(nv::NVRegistryRoot, kRecorderKey, "A", Variant(1));
    fs::current_path(elsewhere);
    fs::remove_all(start);
    nv::FinalizeNVRegistry();
    EXPECT_FALSE(fs::exists(start));
    EXPECT_EQ(nv::RegAccessTrace(), nullptr);
}

// Without initialisation, writes and reads still work, and no trace exists.
TEST_F(AccessLog, OperationsOutsideTheRunWorkUntraced)
{
    RegWriteValue(nv::NVRegistryRoot, kRecorderKey, "Early", Variant(5));
    Variant value;
    RegReadValue(nv::NVRegistryRoot, kRecorderKey, "Early", Variant(0), value);
    EXPECT_EQ(value, Variant(5));
    EXPECT_EQ(nv::RegAccessTrace(), nullptr);
}

}  // namespace
