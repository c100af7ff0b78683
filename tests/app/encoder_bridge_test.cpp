// The encoder bridge with the fakes of the two outside pieces: the hand-off
// of the track list to the fake encoder program (which records how it was
// started and the "FileList" it finds), the command line and its limits, the
// wrapper library check at start-up with each entry point missing, and the
// encoder file names written at every start.
#include "app/encoder_bridge.h"
#include "app/encoder_library.h"
#include "app/encoder_registry.h"
#include "app/lame_encoder.h"
#include "app/nv_registry.h"
#include "tests/support/current_folder.h"
#include "tests/support/fake_encoder_record.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/vcl_testing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using nv::testing::FakeEncoderPath;
using nv::testing::FakesFolder;

const std::string kTraceKey = "SOFTWARE\\Norvane\\Norvane MP3 Encoder\\";

class EncoderBridgeTest : public ::testing::Test {
protected:
    nv::testing::RegistrySandbox sandbox;
    // The test's current folder is deliberately different from FakesFolder(), the program's own
    // folder, so the cases can show that a relative Path is resolved from the program's folder
    // while the encoder still runs in the caller's folder.
    const fs::path start = sandbox.Root() / "start";  // the current folder: not the program's
    // The fake encoder writes its record to this file, as told through NV_FAKE_RECORD. Tests
    // remove the file before a run, so its absence afterwards shows that no program was started.
    const std::string record = (sandbox.Root() / "record").string();
    // Held in an optional so it is entered only after SetUp has created the folder, and left in
    // TearDown once the registry has been finalised.
    std::optional<nv::testing::ScopedCurrentFolder> inStart;
    // Counts message boxes. Success paths, and refusals reported by exception, must show none.
    vcl::testing::MessageBoxRecorder boxes;
    // Zero-initialised. The limit test reads index 511 as the terminator of a 511-character line,
    // so the buffer holds at least 512 characters.
    std::array<char, nv::EncoderCommandBufferSize> buffer{};

    // The folder must exist before it is entered. NV_FAKE_RECORD is set before anything can start
    // the fake, and the registry is initialised last, so the access trace holds only the test's
    // own operations.
    void SetUp() override
    {
        fs::create_directories(start);
        inStart.emplace(start);
        ::setenv("NV_FAKE_RECORD", record.c_str(), 1);
        nv::InitializeNVRegistry();
    }
    // Undoes SetUp in reverse order. The bridge goes first, then the registry, whose access log
    // goes to the folder that was current at initialisation. Only after that are the variable and
    // the current folder restored.
    void TearDown() override
    {
        nv::FinalizeEncoderBridge();
        nv::FinalizeNVRegistry();
        ::unsetenv("NV_FAKE_RECORD");
        inStart.reset();
    }

    // Writes a text value under nv::kEncoderKey. That key holds the settings the bridge reads
    // ("Path", "Filename", "FhgEncoder") and the "FileList" it writes.
    static void Store(const std::string& name, const std::string& value)
    {
        nv::RegWriteValue(nv::NVRegistryRoot, nv::kEncoderKey, name, vcl::Variant(value));
    }
    // Returns nullopt for an absent value, so an absent value differs from an empty text. The text
    // default makes the read yield a string.
    static std::optional<std::string> Stored(const std::string& name)
    {
        if (!nv::RegValueExists(nv::NVRegistryRoot, nv::kEncoderKey, name)) return std::nullopt;
        vcl::Variant value;
        nv::RegReadValue(nv::NVRegistryRoot, nv::kEncoderKey, name, vcl::Variant(""), value);
        return value.AsString();
    }

    // Keeps only the trace lines that start with "Write\t"; rfind at position 0 is a prefix test.
    // With no trace, for example after finalisation, it gives an empty list.
    std::vector<std::string> TraceWrites() const
    {
        std::vector<std::string> writes;
        const vcl::TStringList* trace = nv::RegAccessTrace();
        for (int i = 0; trace && i < trace->Count(); ++i)
            if (trace->Strings(i).rfind("Write\t", 0) == 0) writes.push_back(trace->Strings(i));
        return writes;
    }

    // Fills the fixture's buffer and returns the line. A line too long for the buffer throws
    // EEncoderCommandRefused.
    std::string Command() { return nv::BuildEncoderCommand(buffer); }
};

// ---- the hand-off ---------------------------------------------------------------

struct HandOffCase {
    // The label passed to SCOPED_TRACE.
    const char* what;
    // Added to the list in order. The expected fileList is each track followed by "\r\n".
    std::vector<std::string> tracks;
    std::optional<std::string> path;      // "Path" stored, or none
    std::optional<std::string> filename;  // "Filename" stored, or none
    // What the fake recorded.
    std::string program;
    // argv[1] onwards as the fake saw them, which shows where the command line was split.
    std::vector<std::string> arguments;
    // The "FileList" text the fake read from the registry; empty when no track was handed over.
    std::string fileList;
};

// Each case runs RunEncoder and compares the fake's record. Path and Filename are joined with "/".
// A relative Path is prefixed with the program's folder and a "/". The whole line is then split at
// blanks without any quoting: "<root>/My Encoder" + "/" + "enc.exe" starts "<root>/My" with the
// argument "Encoder/enc.exe".
TEST_F(EncoderBridgeTest, TheFakeEncoderGetsTheTrackListAndItsCommandLine)
{
    // "<root>/My" is the fake: a Path "<root>/My Encoder" is split at its blank.
    fs::copy_file(FakeEncoderPath(), sandbox.Root() / "My");
    const std::string root = sandbox.Root().string();
    // With nothing stored, the command is the program's folder, "/", "./", "/" and the default
    // file name. The doubled separator is kept, and the error test's Path "./" gives the same
    // form.
    const std::string byDefault = FakesFolder() + "/.//NorvaneMP3EncoderDemo.exe";
    // In this order: the cases without stored values come first.
    const HandOffCase cases[] = {
        {"no track, defaults", {}, std::nullopt, std::nullopt, byDefault, {}, ""},
        {"three tracks",
         {"/rec/Track01.wav", "/rec/Track02.wav", "/rec/Track03.wav"},
         std::nullopt,
         std::nullopt,
         byDefault,
         {},
         "/rec/Track01.wav\r\n/rec/Track02.wav\r\n/rec/Track03.wav\r\n"},
        {"an absolute Path",
         {"/rec/a b.wav"},
         FakesFolder(),
         "NorvaneMP3EncoderDemo.exe",
         FakeEncoderPath(),
         {},
         "/rec/a b.wav\r\n"},
        {"a Path with a blank, unquoted", {}, root + "/My Encoder", "enc.exe", root + "/My", {"Encoder/enc.exe"}, ""},
        {"a relative Path, from the program's folder",
         {},
         ".",
         "NorvaneMP3EncoderDemo.exe",
         FakesFolder() + "/./NorvaneMP3EncoderDemo.exe",
         {},
         ""},
    };
    // Values stored by one case stay in the registry for the next. That is why the cases without
    // stored values must run first, and why each later case sets both Path and Filename.
    for (const HandOffCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed first, so a record left by the previous case cannot satisfy this one.
        fs::remove(record);
        if (c.path) Store("Path", *c.path);
        if (c.filename) Store("Filename", *c.filename);
        vcl::TStringList files;
        for (const std::string& track : c.tracks) files.Add(track);

        EXPECT_NO_THROW(nv::RunEncoder(files, buffer));
        const auto got = nv::testing::ReadFakeEncoderRecord(record);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->program, c.program);
        EXPECT_EQ(got->arguments, c.arguments);
        // The encoder inherits the caller's current folder even though it was looked up from the
        // program's folder.
        EXPECT_EQ(got->folder, start.string());  // the caller's current folder
        EXPECT_EQ(got->fileList, c.fileList);
        EXPECT_EQ(boxes.Count(), 0u);
    }
}

// A Filename followed by shell syntax is split at blanks and never passed through a shell. The
// first word of the tail arrives as the first argument, for example "$(touch <marker>)" gives
// "$(touch", and the marker file is never created.
TEST_F(EncoderBridgeTest, AShellsCharactersInTheFilenameStartNoSecondProgram)
{
    Store("Path", FakesFolder());
    // Only a shell running the tail could create this file.
    const std::string marker = (sandbox.Root() / "marker").string();
    for (const std::string& tail : {";touch " + marker, "|touch " + marker, "$(touch " + marker + ")",
                                    "`touch " + marker + "`", "&&touch " + marker}) {
        SCOPED_TRACE(tail);
        fs::remove(record);
        Store("Filename", "NorvaneMP3EncoderDemo.exe " + tail);
        EXPECT_NO_THROW(nv::RunEncoder({}, buffer));
        const auto got = nv::testing::ReadFakeEncoderRecord(record);
        ASSERT_TRUE(got);
        // The expected argument is the tail up to its first blank, i.e. the first word the
        // splitting produces.
        EXPECT_EQ(got->arguments.front(), tail.substr(0, tail.find(' ')));
        EXPECT_FALSE(fs::exists(marker));
    }
}

// A program that is not there, or cannot be run, is refused with a message
// that names the command line and says why; the list is written all the same.
TEST_F(EncoderBridgeTest, AnEncoderThatCannotBeStartedIsRefusedNamingIt)
{
    // A program in the current folder is not found through a relative Path:
    // that is taken from the program's own folder.
    fs::copy_file(FakeEncoderPath(), start / "nv-encoder-in-the-current-folder");
    // A folder holding a copy without execute permission and a text file that has execute
    // permission but no interpreter line.
    const fs::path place = sandbox.Root() / "encoders";
    fs::create_directories(place / "a folder");
    fs::copy_file(FakeEncoderPath(), place / "not-executable");
    // Read and write only, which gives the "it may not be run" reason.
    fs::permissions(place / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(place / "a-text") << "no program, no interpreter line\n";
    // Executable but not a program format the system can run, which gives the third reason.
    fs::permissions(place / "a-text", fs::perms::owner_all);
    struct Case {
        std::string path;
        std::string filename;
        std::string command;  // as the message names it
        std::string why;
    };
    // The first case uses Path "./", resolved from the program's folder, so the copy in the
    // current folder is not found. The message names the resolved command, not the file that does
    // exist.
    const Case cases[] = {
        {"./", "nv-encoder-in-the-current-folder", FakesFolder() + "/.//nv-encoder-in-the-current-folder",
         "there is no such program"},
        {start.string() + "/missing", "NorvaneMP3EncoderDemo.exe",
         start.string() + "/missing/NorvaneMP3EncoderDemo.exe", "there is no such program"},
        {FakesFolder(), "nv-no-such-encoder", FakesFolder() + "/nv-no-such-encoder", "there is no such program"},
        {place.string(), "not-executable", (place / "not-executable").string(), "it may not be run"},
        {place.string(), "a-text", (place / "a-text").string(), "it is not a program this system can run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.filename);
        Store("Path", c.path);
        Store("Filename", c.filename);
        // Reaching ADD_FAILURE means RunEncoder returned normally, i.e. a program was started.
        try {
            nv::RunEncoder(vcl::TStringList{"/rec/Track01.wav"}, buffer);
            ADD_FAILURE() << "started";
        } catch (const nv::EEncoderNotStarted& E) {
            // The message quotes the command, gives the reason, and then adds a blank line and the
            // settings hint.
            EXPECT_EQ(E.Message(), "Can not start the MP3 encoder \"" + c.command + "\": " + c.why + ".\n\n" +
                                       nv::EncoderSettingsHint());
        }
        // The record is not removed inside this loop, so this also shows that none of the earlier
        // cases started anything.
        EXPECT_FALSE(fs::exists(record));
        // The list is written before the start is attempted, so it is there even when the start
        // fails.
        EXPECT_EQ(Stored("FileList"), "/rec/Track01.wav\r\n");  // written all the same
    }
    EXPECT_EQ(boxes.Count(), 0u);  // the window says it
}

// Path "/" plus the "/" separator plus 509 characters is 511 characters: the longest line that
// fits, with its terminator at index 511. One more character makes 512 and is refused.
TEST_F(EncoderBridgeTest, ACommandLineFillsTheBufferUpTo511CharactersAndIsRefusedPastThem)
{
    Store("Path", "/");
    Store("Filename", std::string(509, 'e'));  // "/" + "/" + 509
    EXPECT_EQ(Command(), "//" + std::string(509, 'e'));
    EXPECT_EQ(buffer[511], '\0');

    Store("Filename", std::string(510, 'e'));
    EXPECT_THROW(Command(), nv::EEncoderCommandRefused);
    // On refusal the buffer is left empty rather than holding a truncated line.
    EXPECT_EQ(buffer[0], '\0');  // never a cut line
    // The hand-off writes the list, then refuses to start anything.
    Store("Path", FakesFolder());
    // The blank makes the 600 "a" characters an argument, and the whole line is far past 511, so
    // RunEncoder refuses after writing the list and before starting anything.
    Store("Filename", "NorvaneMP3EncoderDemo.exe " + std::string(600, 'a'));
    EXPECT_THROW(nv::RunEncoder(vcl::TStringList{"/rec/x.wav"}, buffer), nv::EEncoderCommandRefused);
    EXPECT_EQ(Stored("FileList"), "/rec/x.wav\r\n");
    EXPECT_FALSE(fs::exists(record));
}

// ---- the wrapper library ----------------------------------------------------------

TEST_F(EncoderBridgeTest, ACompleteLibraryIsKeptWithItsNineEntryPoints)
{
    // The stored name is a bare file name; the next tests show that a name containing a path is
    // refused.
    Store("FhgEncoder", "fake_fhg_encoder.dll");
    // The handle is returned and also kept as FhGEncoderLibrary().
    win::HMODULE library = nv::LoadFhGEncoder();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(nv::FhGEncoderLibrary(), library);
    // The entry-point table holds each resolved address in the same order as
    // kFhGEncoderEntryPointNames.
    for (std::size_t i = 0; i < nv::kFhGEncoderEntryPointNames.size(); ++i)
        EXPECT_EQ(nv::FhGEncoderEntryPoints()[i], win::GetProcAddress(library, nv::kFhGEncoderEntryPointNames[i]))
            << nv::kFhGEncoderEntryPointNames[i];
    EXPECT_EQ(boxes.Count(), 0u);
    // Freeing clears the kept handle and unloads the module; GetModuleHandleA finds only modules
    // still loaded.
    nv::FreeFhGEncoder();
    EXPECT_EQ(nv::FhGEncoderLibrary(), nullptr);
    EXPECT_EQ(win::GetModuleHandleA("fake_fhg_encoder.dll"), nullptr);  // released
}

// Each fake_fhg_without_<name>.dll is built without that one entry point. Each gives exactly one
// OK box naming the file, and afterwards no handle, no partial table and no loaded module remain.
TEST_F(EncoderBridgeTest, ALibraryLackingAnEntryPointIsNamedOnceAndReleased)
{
    for (const char* missing : nv::kFhGEncoderEntryPointNames) {
        SCOPED_TRACE(missing);
        // Cleared each round, so the count of one is per library.
        boxes.Clear();
        const std::string name = std::string("fake_fhg_without_") + missing + ".dll";
        Store("FhgEncoder", name);
        EXPECT_EQ(nv::LoadFhGEncoder(), nullptr);
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Last().text,
                  "Norvane MP3 Encoder failed to load the file " + name + ".\n\rPlease reinstall Norvane MP3 Encoder.");
        EXPECT_EQ(boxes.Last().flags, vcl::MB_OK);
        EXPECT_EQ(nv::FhGEncoderLibrary(), nullptr);
        for (win::FARPROC entry : nv::FhGEncoderEntryPoints()) EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(win::GetModuleHandleA(name.c_str()), nullptr);  // released
    }
}

// Three names fail silently: a missing file, a file that exists only in the current folder, and a
// 255-character name. Three are refused on standard error: a 256-character name and two names with
// a path. None of them may raise a box.
TEST_F(EncoderBridgeTest, NamesThatAreNotLoadedGiveNoBox)
{
    // An incomplete library in the current folder. Were it found, a box would name it, so a count
    // of zero shows that the current folder is not searched.
    fs::copy_file(FakesFolder() + "/fake_fhg_without_EncIsValid.dll", start / "in-the-current-folder.dll");
    const struct {
        std::string name;
        bool refused;  // said on standard error
    } cases[] = {
        {"nv-no-such-library.dll", false},
        {"in-the-current-folder.dll", false},  // not looked for there
        {std::string(255, 'n'), false},
        {std::string(256, 'n'), true},
        {FakesFolder() + "/fake_fhg_without_EncIsValid.dll", true},
        {"./in-the-current-folder.dll", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store("FhgEncoder", c.name);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(nv::LoadFhGEncoder(), nullptr);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("is not loaded") != std::string::npos, c.refused) << said;
        EXPECT_EQ(boxes.Count(), 0u);
    }
}

// ---- the start-up and the end -------------------------------------------------------

TEST_F(EncoderBridgeTest, EveryStartWritesTheFiveNamesAndLoadsWhatThePreviousStartWrote)
{
    // Before the first start the key names a library without "EncIsValid".
    Store("FhgEncoder", "fake_fhg_without_EncIsValid.dll");
    // Stale values that each start must overwrite.
    Store("TarnEnc", "old.dll");
    Store("MP3Help", "");
    // The exact writes of one start, in this order. "FhGEncoder" here is the same value as the
    // "FhgEncoder" stored above, because names compare without case.
    const std::vector<std::string> fiveWrites = {
        "Write\t" + kTraceKey + "FhGEncoder\tnvfhgencr.dll", "Write\t" + kTraceKey + "TarnEnc\ttarn_enc.dll",
        "Write\t" + kTraceKey + "LameEnc\tlame_enc.dll",     "Write\t" + kTraceKey + "BladeEnc\tbladeenc.dll",
        "Write\t" + kTraceKey + "MP3Help\tnvfhgencr.hlp",
    };
    // Restarting the registry each run starts a fresh trace, so TraceWrites holds one start's
    // writes only.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        nv::FinalizeNVRegistry();
        nv::InitializeNVRegistry();
        boxes.Clear();
        nv::InitializeEncoderBridge();
        // The bridge also creates the LameEncoder object that finalisation destroys.
        ASSERT_NE(nv::LameEncoder(), nullptr);
        EXPECT_STREQ(nv::LameEncoder()->AncillaryData(), "Ancillary Data");
        EXPECT_EQ(TraceWrites(), fiveWrites);
        for (const auto& [name, file] : {std::pair{"FhGEncoder", "nvfhgencr.dll"},
                                         {"TarnEnc", "tarn_enc.dll"},
                                         {"LameEnc", "lame_enc.dll"},
                                         {"BladeEnc", "bladeenc.dll"},
                                         {"MP3Help", "nvfhgencr.hlp"}})
            EXPECT_EQ(Stored(name), file) << name;
        // The library name is read before the five writes. The first start therefore tries the
        // stale incomplete library, shows its box and keeps nothing. The second loads the name the
        // first start wrote.
        if (run == 1) {
            // The library read before the write: its message, and nothing kept.
            ASSERT_EQ(boxes.Count(), 1u);
            EXPECT_NE(boxes.Last().text.find("fake_fhg_without_EncIsValid.dll."), std::string::npos);
            EXPECT_EQ(nv::FhGEncoderLibrary(), nullptr);
        } else {
            // The name the first start wrote: the complete fake under the default name.
            EXPECT_EQ(boxes.Count(), 0u);
            ASSERT_NE(nv::FhGEncoderLibrary(), nullptr);
            // FakeLibraryName tells which fake file was actually loaded.
            auto fakeName =
                reinterpret_cast<const char* (*)()>(win::GetProcAddress(nv::FhGEncoderLibrary(), "FakeLibraryName"));
            ASSERT_NE(fakeName, nullptr);
            EXPECT_STREQ(fakeName(), "nvfhgencr.dll");
        }
        // Finalisation releases both the encoder object and the library.
        nv::FinalizeEncoderBridge();
        EXPECT_EQ(nv::LameEncoder(), nullptr);
        EXPECT_EQ(nv::FhGEncoderLibrary(), nullptr);
        EXPECT_EQ(win::GetModuleHandleA("nvfhgencr.dll"), nullptr);
    }
}

}  // namespace
