// The wave-file stage: a writer records every passing buffer while the disk
// has room, a reader fills pulled buffers from its file and loops; both
// report their file's opening and closing and every change of their wave.
#include "engine/file/wave_file.h"

#include "engine/base/engine_utils.h"
#include "engine/chain/buffer_pool.h"
#include "tests/engine/capture_fixtures.h"
#include "tests/engine/chain_fakes.h"
#include "tests/engine/wave_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace mm {
namespace {

using namespace mm::testing;

// One buffer record with its sample room behind it.
class Buffer {
public:
    // FBlock is declared before FHeader, so the block exists when InitWaveHdr places the header at
    // its front with `room` bytes of samples behind it. FHeader points into FBlock, so a copied
    // Buffer would still point at the original's block; every test uses a Buffer only where it was
    // made.
    explicit Buffer(win::DWORD room) : FBlock(WaveHdrSize() + room), FHeader(InitWaveHdr(FBlock.data(), room)) {}
    PWaveHdr operator->() const { return FHeader; }
    PWaveHdr get() const { return FHeader; }
    // Copies `bytes` into the sample room and sets dwBytesRecorded to their count. Nothing checks
    // the count against the room, so callers keep it within the size given to the constructor, as
    // Push does with 8096 bytes into a room of 8096.
    void Fill(const Bytes& bytes)
    {
        std::memcpy(FHeader->lpData, bytes.data(), bytes.size());
        FHeader->dwBytesRecorded = static_cast<win::DWORD>(bytes.size());
    }
    // Returns a copy of the first dwBytesRecorded bytes only, which is what the reader tests
    // compare after each pull.
    Bytes Recorded() const
    {
        const auto* data = reinterpret_cast<const unsigned char*>(FHeader->lpData);
        return Bytes(data, data + FHeader->dwBytesRecorded);
    }

private:
    std::vector<unsigned char> FBlock;
    PWaveHdr FHeader;
};

// The free-space function the stage asks, with a chosen answer.
struct FakeDisk {
    // Static and shared by every test; StageTest::SetUp resets all three before each test, so one
    // test's answer or failure never reaches the next.
    static inline win::ULONGLONG freeBytes = 0;
    static inline bool fails = false;
    // One entry per query, with the folder asked about or "(none)" for a null pointer; tests count
    // the entries to learn how often the stage asked.
    static inline std::vector<std::string> asked;
    // A second entry point with the same answers: installing it makes the
    // stage ask again instead of reusing an earlier answer.
    static win::BOOL QueryAgain(const char* directory, win::ULONGLONG* available, win::ULONGLONG* total,
                                win::ULONGLONG* totalFree)
    {
        return Query(directory, available, total, totalFree);
    }
    // On failure it returns FALSE and leaves every output untouched; on success it reports twice
    // the free bytes as the total, and fills totalFree only when a pointer is given.
    static win::BOOL Query(const char* directory, win::ULONGLONG* available, win::ULONGLONG* total,
                           win::ULONGLONG* totalFree)
    {
        asked.push_back(directory ? directory : "(none)");
        if (fails) return win::FALSE;
        *available = freeBytes;
        *total = freeBytes * 2;
        if (totalFree) *totalFree = freeBytes;
        return win::TRUE;
    }
};

// Stage events, in order, as "<event>".
class StageTest : public WaveFileTest {
protected:
    // Every test starts with 2^40 free bytes and a working query, so disk checks pass unless a
    // test lowers the answer. The global query in use before is kept so that TearDown can put it
    // back.
    void SetUp() override
    {
        WaveFileTest::SetUp();
        previousDiskProc = DiskFreeSpaceProc;
        FakeDisk::freeBytes = win::ULONGLONG{1} << 40;
        FakeDisk::fails = false;
        FakeDisk::asked.clear();
        DiskFreeSpaceProc = &FakeDisk::Query;
        // Each event handler only appends its name through Note, so tests compare whole event
        // sequences against `log`.
        stage.SetOnOpen([this](vcl::TObject* sender) { Note(sender, "OnOpen"); });
        stage.SetOnClose([this](vcl::TObject* sender) { Note(sender, "OnClose"); });
        stage.SetOnChange([this](vcl::TObject* sender) { Note(sender, "OnChange"); });
        stage.SetOnChanged([this](vcl::TObject* sender) { Note(sender, "OnChanged"); });
        stage.SetOnLooping([this](vcl::TObject* sender) { Note(sender, "OnLooping"); });
        // The output records how many bytes each buffer carried when it reached it, which shows
        // that buffers pass on even when nothing is written.
        output.SetOnBufferReady([this](vcl::TObject*, PWaveHdr header) { passed.push_back(header->dwBytesRecorded); });
        stage.SetOutput(&output);
    }
    void TearDown() override
    {
        // The global query is restored before the base teardown, so no later test sees the fake.
        DiskFreeSpaceProc = previousDiskProc;
        WaveFileTest::TearDown();
    }
    // An event raised with any sender other than this stage is logged as "wrong sender" and breaks
    // the sequence comparisons.
    void Note(vcl::TObject* sender, const char* what) { log.push_back(sender == &stage ? what : "wrong sender"); }

    // A writer fed by `source` in the recorder's format, its wave naming `path`.
    void MakeWriter(const std::string& path, const win::WAVEFORMATEX* format = &RecorderFormat)
    {
        // SetFileMustExist(false) lets the wave name a file that is not there yet, which a writer
        // needs before its first run.
        source.SetPWaveFormat(format);
        stage.SetInput(&source);
        stage.Wave()->SetFileMustExist(false);
        stage.Wave()->SetFileName(path);
        // Events raised while naming the file are dropped, so each test sees only what follows
        // from Start.
        log.clear();
    }
    // The stage is opened before it is started; Stop undoes this in the reverse order, stopping
    // before closing.
    void Start()
    {
        stage.Opened();
        stage.Started();
    }
    void Stop()
    {
        stage.Stopped();
        stage.Closed();
    }
    // Pushes `count` buffers of 8096 bytes through the stage; returns their bytes.
    Bytes Push(int count, unsigned seed = 1)
    {
        // One contiguous pattern is cut into 8096-byte slices, so the return value equals the
        // concatenation of everything pushed; for count 3, bytes [0,8096), [8096,16192) and
        // [16192,24288).
        const Bytes data = Pattern(8096 * static_cast<std::size_t>(count), seed);
        // A single header is reused for every push, so the stage must finish with each buffer
        // inside BufferReady.
        Buffer buffer(8096);
        for (int i = 0; i < count; ++i) {
            buffer.Fill(Bytes(data.begin() + i * 8096, data.begin() + (i + 1) * 8096));
            stage.BufferReady(buffer.get());
        }
        return data;
    }

    TDiskFreeSpaceProc previousDiskProc = nullptr;
    // Before the stages: their destruction still reports here.
    std::vector<std::string> log;
    std::vector<win::DWORD> passed;  // dwBytesRecorded of each buffer that reached the Output
    TestStage source{"source", nullptr};
    TMMWaveFile stage{nullptr};
    TestStage output{"output", nullptr};
};

// ---- writing -----------------------------------------------------------------

TEST_F(StageTest, AWriterRecordsEveryPassingBufferAndToolsReadItBack)
{
    // The writer's whole path: naming, opening, recording ten buffers, closing, then three
    // external decoders reading the result.
    const std::string path = PathOf("take.wav");
    MakeWriter(path);
    Start();
    // Opening a writer fires OnChange and OnChanged for its wave before OnOpen.
    EXPECT_EQ(log, (std::vector<std::string>{"OnChange", "OnChanged", "OnOpen"}));
    EXPECT_TRUE(stage.FileOpen());
    EXPECT_TRUE(stage.FileStarted());
    const Bytes data = Push(10);
    Stop();
    EXPECT_EQ(log, (std::vector<std::string>{"OnChange", "OnChanged", "OnOpen", "OnClose"}));
    EXPECT_FALSE(stage.FileOpen());
    EXPECT_FALSE(stage.Incident());
    EXPECT_EQ(passed, std::vector<win::DWORD>(10, 8096));
    // 58 bytes over the samples: a 46-byte header (its data size sits at offset 42, as the header
    // test reads) plus a 12-byte "fact" chunk.
    EXPECT_EQ(std::filesystem::file_size(path), data.size() + 58);
    // ASSERT, not a skip: this test fails outright when any of the three tools is missing.
    ASSERT_TRUE(HaveTool("sox") && HaveTool("ffmpeg") && HaveTool("sndfile-info"));
    EXPECT_TRUE(SoxSamples(path) == data) << "sox decodes other bytes";
    const std::string ffmpeg = RunTool("ffmpeg -v error -i " + Quote(path) + " -f s16le -").output;
    EXPECT_TRUE(Bytes(ffmpeg.begin(), ffmpeg.end()) == data) << "ffmpeg decodes other bytes";
    // 20240 frames = 10 × 8096 bytes / 4 bytes per frame of 16-bit stereo.
    EXPECT_NE(RunTool("sndfile-info " + Quote(path)).output.find("Frames      : 20240"), std::string::npos);
}

TEST_F(StageTest, NearAFullDiskTheWriterAsksAboutItsFolderBeforeEveryWrite)
{
    // With only 1 MiB free, no answer covers a following write, so every write asks again.
    FakeDisk::freeBytes = 1 << 20;  // well inside the slack an answer must leave
    MakeWriter(PathOf("take.wav"));
    Start();
    Push(3);
    // Three pushes give three queries, each naming the folder that holds the file and not the file
    // itself.
    EXPECT_EQ(FakeDisk::asked, std::vector<std::string>(3, folder.string()));
}

// Trace: the first write asks and the answer covers it. Before the second, 8096 bytes written
// since leave slack + 51104, enough. Before the third, 16192 written leave slack + 43008, short,
// so it asks again: two queries. That third answer still covers the fourth write; the fifth asks
// and gets 2^40, covering the rest: three. Installing QueryAgain forces a fourth query although
// the kept answer is ample.
TEST_F(StageTest, AnAnswerIsReusedOnlyWhileTheWritesSinceLeaveTheSlack)
{
    // The need of one write is 32768 + 8096 + 10240 = 51104 bytes.
    FakeDisk::freeBytes = TMMCustomWaveFile::FreeSpaceSlack + 51104 + 8096;
    MakeWriter(PathOf("take.wav"));
    Start();
    Push(3);  // the second write is covered by the first answer, the third is not
    EXPECT_EQ(FakeDisk::asked.size(), 2u);
    FakeDisk::freeBytes = win::ULONGLONG{1} << 40;
    Push(5);
    EXPECT_EQ(FakeDisk::asked.size(), 3u);
    DiskFreeSpaceProc = &FakeDisk::QueryAgain;
    Push(1);
    EXPECT_EQ(FakeDisk::asked.size(), 4u);
}

// The clock the stage ages its kept answer by.
struct FakeClock {
    // Starts at the clock's epoch and only moves when a test adds to it; the stage sees no other
    // time once SetClock installs Now.
    static inline std::chrono::steady_clock::time_point now{};
    static std::chrono::steady_clock::time_point Now() { return now; }
};

TEST_F(StageTest, AnAnswerIsNotReusedOnceItIsASecondOld)
{
    // The clock is installed before the writer is made, so the first answer is stamped with the
    // fake time.
    stage.SetClock(&FakeClock::Now);
    MakeWriter(PathOf("take.wav"));
    Start();
    Push(1);
    // One millisecond short of FreeSpaceAnswerLife the kept answer is still used, so the count
    // stays at one.
    FakeClock::now += TMMCustomWaveFile::FreeSpaceAnswerLife - std::chrono::milliseconds(1);
    Push(1);
    EXPECT_EQ(FakeDisk::asked.size(), 1u);
    // At exactly FreeSpaceAnswerLife the answer counts as too old and the next write asks again.
    FakeClock::now += std::chrono::milliseconds(1);
    Push(1);
    EXPECT_EQ(FakeDisk::asked.size(), 2u);
}

// Either missing piece stops the file from opening: buffers still reach the output, no event fires
// and no file appears.
TEST_F(StageTest, AWriterWithoutANameOrAFormatPassesBuffersOnUnwritten)
{
    struct Case {
        const char* what;
        std::string name;
        const win::WAVEFORMATEX* format;
    };
    const Case cases[] = {
        {"no file name", "", &RecorderFormat},
        {"no input format", PathOf("take.wav"), nullptr},
    };
    for (const Case& c : cases) {
        MakeWriter(c.name, c.format);
        // Cleared per case so each case counts only its own two buffers.
        passed.clear();
        Start();
        EXPECT_FALSE(stage.FileOpen()) << c.what;
        Push(2);
        Stop();
        EXPECT_EQ(passed, std::vector<win::DWORD>(2, 8096)) << c.what;
        EXPECT_TRUE(log.empty()) << c.what;
        EXPECT_FALSE(std::filesystem::exists(PathOf("take.wav"))) << c.what;
    }
}

// A buffer recording zero bytes makes no disk query and is still passed on with its zero count.
TEST_F(StageTest, ABufferWithoutBytesIsNotWritten)
{
    const std::string path = PathOf("take.wav");
    MakeWriter(path);
    Start();
    Buffer empty(8096);
    stage.BufferReady(empty.get());
    EXPECT_TRUE(FakeDisk::asked.empty());
    EXPECT_EQ(passed, std::vector<win::DWORD>{0});
}

// The expected bytes are what sox decodes from the closed file, in each time format.
TEST_F(StageTest, AFileClosedWithoutDataGetsFourZeroBytes)
{
    struct Case {
        const char* what;
        TMMTimeFormats timeFormat;
        Bytes written;
        Bytes expected;
    };
    // Pattern(8) is two 4-byte frames; counted in milliseconds one zero frame follows them,
    // counted in samples none does.
    const Case cases[] = {
        {"nothing written", tfSample, {}, Bytes(4, 0)},
        {"less than half a millisecond, counted in milliseconds", tfMillisecond, Pattern(8),
         Join({Pattern(8), Bytes(4, 0)})},
        {"less than half a millisecond, counted in samples", tfSample, Pattern(8), Pattern(8)},
    };
    for (const Case& c : cases) {
        const std::string path = PathOf("take.wav");
        MakeWriter(path);
        stage.Wave()->SetTimeFormat(c.timeFormat);
        Start();
        if (!c.written.empty()) {
            Buffer buffer(8096);
            buffer.Fill(c.written);
            stage.BufferReady(buffer.get());
        }
        Stop();
        EXPECT_TRUE(SoxSamples(path) == c.expected) << c.what;
    }
}

TEST_F(StageTest, OverwriteExistingReplacesTheFile)
{
    // The file already holds 40000 bytes of samples; the default overwrite leaves only the new
    // buffer.
    const std::string path = MakeWave("take.wav", Pattern(40000));
    MakeWriter(path);
    Start();
    const Bytes data = Push(1);
    Stop();
    EXPECT_TRUE(SoxSamples(path) == data);
}

TEST_F(StageTest, WithoutOverwriteAFileWithDataIsWrittenFromThePosition)
{
    const Bytes old = Pattern(10000 * 4, 3);
    const std::string path = MakeWave("take.wav", old);
    MakeWriter(path);
    stage.SetOverwriteExisting(false);
    // 9000 samples of 4 bytes is byte 36000 of the old 40000.
    stage.Wave()->SetPosition(9000);  // samples
    Start();
    // 2 × 8096 bytes = 4048 samples, from sample 9000 to 13048, past the old 10000, so the file
    // grows.
    const Bytes data = Push(2);  // 4048 samples: past the old end
    Stop();
    // The expected file is the old data up to the position followed by the new data.
    Bytes expected(old.begin(), old.begin() + 9000 * 4);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_TRUE(SoxSamples(path) == expected);
}

TEST_F(StageTest, WithoutOverwriteAMissingFileIsCreated)
{
    const std::string path = PathOf("take.wav");
    MakeWriter(path);
    stage.SetOverwriteExisting(false);
    Start();
    const Bytes data = Push(1);
    Stop();
    EXPECT_TRUE(SoxSamples(path) == data);
}

// Each case needs 51104 free bytes to write: at 51104 the file stays open; one byte less closes
// it, and so does zero.
TEST_F(StageTest, AWriteNeedsTheIOBufferTheBufferAndTenKilobytesFree)
{
    struct Case {
        win::ULONGLONG freeBytes;
        bool written;
    };
    // IOBufferSize 32768 + 8096 + 10240 = 51104
    for (const Case& c : {Case{51104, true}, Case{51103, false}, Case{0, false}}) {
        const std::string path = PathOf("take.wav");
        MakeWriter(path);
        log.clear();
        passed.clear();
        Start();
        // The free space is set after Start, so only the write's check sees it.
        FakeDisk::freeBytes = c.freeBytes;
        const Bytes data = Push(1);
        EXPECT_EQ(stage.FileOpen(), c.written) << c.freeBytes;
        EXPECT_EQ(passed, std::vector<win::DWORD>{8096}) << c.freeBytes;
        Stop();
        // A file closed before its first write decodes to the same four zero bytes as one closed
        // with nothing written.
        EXPECT_TRUE(SoxSamples(path) == (c.written ? data : Bytes(4, 0))) << c.freeBytes;
        EXPECT_EQ(log.back(), "OnClose");
        // Exactly one OnClose, although Stop runs after the failed check has already closed the
        // file.
        EXPECT_EQ(std::count(log.begin(), log.end(), "OnClose"), 1) << c.freeBytes;
    }
}

TEST_F(StageTest, ARunningShortOfSpaceClosesTheFileAndLaterBuffersPassUnwritten)
{
    const std::string path = PathOf("take.wav");
    MakeWriter(path);
    Start();
    const Bytes kept = Push(3);
    // 50000 is under the 51104 one write needs; QueryAgain makes the stage ask instead of using
    // the ample answer it kept.
    FakeDisk::freeBytes = 50000;
    DiskFreeSpaceProc = &FakeDisk::QueryAgain;
    Push(1);
    EXPECT_EQ(log.back(), "OnClose");
    EXPECT_FALSE(stage.FileOpen());
    FakeDisk::freeBytes = win::ULONGLONG{1} << 40;
    Push(2);  // the disk has room again, but the file stays closed
    EXPECT_EQ(passed, std::vector<win::DWORD>(6, 8096));
    // The file holds only the three buffers written before the shortage.
    EXPECT_TRUE(SoxSamples(path) == kept);
    Stop();
    EXPECT_EQ(std::count(log.begin(), log.end(), "OnClose"), 1);
}

TEST_F(StageTest, AFailedFreeSpaceQueryCountsAsNoSpace)
{
    MakeWriter(PathOf("take.wav"));
    Start();
    // A query that returns FALSE closes the file as a full disk would.
    FakeDisk::fails = true;
    Push(1);
    EXPECT_FALSE(stage.FileOpen());
    EXPECT_EQ(log.back(), "OnClose");
    ASSERT_TRUE(stage.Incident());
    EXPECT_EQ(stage.Incident()->Kind, TIncidentKind::DiskFull);
    EXPECT_NE(stage.Incident()->Text.find("disk is full"), std::string::npos) << stage.Incident()->Text;
}

// The query fails both on a disk that cannot answer and in a folder that is
// gone (deleted with the file in it, which on Linux still takes every
// write): the incident names which.
TEST_F(StageTest, AFailedFreeSpaceQueryInAFolderThatIsGoneSaysSoAndNotThatTheDiskIsFull)
{
    struct Case {
        const char* name;
        bool folderDeleted;
        TIncidentKind kind;
        std::string words;
    };
    // A subfolder the case can delete while its file is open; it is recreated at the start of
    // every case.
    const std::string inner = (folder / "inner").string();
    const Case cases[] = {
        {"FolderThere", false, TIncidentKind::DiskFull, "The disk is full"},
        {"FolderGone", true, TIncidentKind::FailedWrite, "The folder \"" + inner + "\" is gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directory(inner);
        FakeDisk::fails = false;
        MakeWriter(inner + "/take.wav");
        Start();
        Push(2);
        // The file stays open while its folder is removed.
        if (c.folderDeleted) std::filesystem::remove_all(inner);
        FakeDisk::fails = true;
        // An hour ahead makes any kept answer stale, so this write runs the failing query.
        stage.SetClock([] { return std::chrono::steady_clock::now() + std::chrono::hours(1); });  // no kept answer
        Push(1);
        // The real clock is put back so the next case starts with fresh answers.
        stage.SetClock(&std::chrono::steady_clock::now);
        EXPECT_FALSE(stage.FileOpen());
        ASSERT_TRUE(stage.Incident());
        EXPECT_EQ(stage.Incident()->Kind, c.kind);
        EXPECT_NE(stage.Incident()->Text.find(c.words), std::string::npos) << stage.Incident()->Text;
        // "disk is full" appears in the text exactly when the folder was kept.
        EXPECT_EQ(stage.Incident()->Text.find("disk is full") == std::string::npos, c.folderDeleted);
        // Removing the folder here lets the next case start from an empty one.
        std::filesystem::remove_all(inner);
    }
}

// While it records, the file on disk says in its header how much sound it
// holds, never more than was written and never a second less.
TEST_F(StageTest, WhileRecordingTheHeaderOnDiskCoversAllButTheLastSecond)
{
    // One second of 44100 Hz 16-bit stereo is 176400 bytes.
    constexpr std::uint32_t second = 44100 * 4;
    const std::string path = PathOf("take.wav");
    MakeWriter(path);
    Start();
    std::uint32_t written = 0;
    // Sixty buffers of 8096 bytes, 485760 in all, about 2.75 seconds of sound.
    for (int i = 0; i < 60; ++i) {
        Push(1, static_cast<unsigned>(i));
        written += 8096;
        // The first 46 bytes of the file as it lies on disk, read while the stage still writes it.
        Bytes header(46);
        std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(header.data()), 46);
        // Offset 42 holds the data chunk's size in a 46-byte header.
        const std::uint32_t said = LoadLe32(header, 42);
        EXPECT_LE(said, written) << "after " << i + 1;
        EXPECT_LT(written - said, second) << "after " << i + 1;
        // Offset 4 is the RIFF size, the file size less 8: 46 + said − 8 = said + 38.
        EXPECT_EQ(LoadLe32(header, 4), said ? said + 38 : 0) << "after " << i + 1;  // 0 and 0 until the first save
        EXPECT_GE(std::filesystem::file_size(path), 46u + said);
    }
    // A copy is taken while the file is still open, so libsndfile reads exactly what a crash would
    // leave.
    std::filesystem::copy_file(path, PathOf("left.wav"));
    const std::uint32_t frames = std::stoul(SndfileFrames(PathOf("left.wav")));
    // More than (485760 − 176400) / 4 = 77340 frames must be readable from the copy.
    EXPECT_GT(frames, (written - second) / 4);
    Stop();
    std::string report;
    EXPECT_TRUE(SndfileAccepts(path, &report)) << report;
    // After Stop the header is final and the fact chunk added: 485760 + 58 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), written + 58u);
}

TEST_F(StageTest, AFailingWriteClosesTheFileAndTheBufferStillPassesOn)
{
    const std::string path = PathOf("take.wav");
    MakeWriter(path);
    Start();
    Bytes data;
    {
        // The limit holds until the closing brace, so only these twenty pushes meet it.
        FileSizeLimit diskFull(60000);
        data = Push(20);  // the disk fails part-way
    }
    EXPECT_FALSE(stage.FileOpen());
    EXPECT_EQ(log.back(), "OnClose");
    ASSERT_TRUE(stage.Incident());
    EXPECT_EQ(stage.Incident()->Kind, TIncidentKind::FailedWrite);
    EXPECT_NE(stage.Incident()->Text.find("failed"), std::string::npos) << stage.Incident()->Text;
    // All twenty buffers reached the output, including those after the failure.
    EXPECT_EQ(passed.size(), 20u);
    // What reached the disk reads back as the start of what was recorded.
    TMMWave written;
    written.SetFileName(path);
    written.OpenFile();
    // Reading through TMMWave shows how many samples the header says were saved.
    const Bytes recorded = ReadAll(written);
    // At least 32768 bytes, one IO buffer of the size the 51104 sum counts, reached the disk.
    EXPECT_GE(recorded.size(), 32768u);
    // What was saved is a prefix of what was pushed.
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), data.begin()));
    // Other programs read the saved samples too: the sizes describe what reached the disk.
    if (!HaveTool("sox")) GTEST_SKIP() << "sox is missing";
    EXPECT_TRUE(SoxSamples(path) == recorded);
}

// Sparse files stand in for gigabytes of recording.
TEST_F(StageTest, AtTheSizeLimitOfARiffFileTheWriterEndsWithACompleteFileAndSaysSo)
{
    const std::string path = PathOf("long.wav");
    // 10000 bytes short of the largest file, less the "fact" chunk the finish adds.
    const std::uint32_t dataBytes = (0xFFFFFFFFu - 44u - 12u - 10000u) / 4u * 4u;
    WriteSparseWave(path, dataBytes);
    source.SetPWaveFormat(&RecorderFormat);
    stage.SetInput(&source);
    stage.SetOverwriteExisting(false);
    stage.Wave()->SetFileName(path);
    ASSERT_EQ(stage.Wave()->TimeFormat(), tfSample);
    // The position counts samples, as the ASSERT above checked, so dataBytes / 4 is the end of the
    // data.
    stage.Wave()->SetPosition(static_cast<std::int32_t>(dataBytes / 4));  // append at the end
    log.clear();
    Start();
    Push(3);
    EXPECT_FALSE(stage.FileOpen());
    // Only OnOpen and OnClose: the first pushes fill the room left, then the writer closes at the
    // limit.
    EXPECT_EQ(log, (std::vector<std::string>{"OnOpen", "OnClose"}));
    EXPECT_EQ(passed.size(), 3u);
    ASSERT_TRUE(stage.Incident());
    EXPECT_EQ(stage.Incident()->Kind, TIncidentKind::SizeLimit);
    EXPECT_NE(stage.Incident()->Text.find("largest size"), std::string::npos) << stage.Incident()->Text;
    const std::uintmax_t size = std::filesystem::file_size(path);
    EXPECT_LE(size, 0xFFFFFFFFu);
    // Within 100 bytes of the limit shows every whole frame that fitted was written before
    // closing.
    EXPECT_GT(size, 0xFFFFFFFFu - 100u);  // every whole frame that fitted was written
    ASSERT_TRUE(HaveTool("soxi"));
    const std::string samples = RunTool("soxi -s " + Quote(path)).output;
    // The 44-byte header and the 12-byte fact chunk are removed to leave the sample bytes soxi
    // counts.
    const std::uint64_t written = size - 44 - 12;  // data between the header and "fact"
    EXPECT_EQ(std::stoull(samples), written / 4);
}

TEST_F(StageTest, AWriterThatPullsWritesWhatItsInputSupplies)
{
    const std::string path = PathOf("take.wav");
    MakeWriter(path);
    const Bytes data = Pattern(2048);
    // When pulled, the input fills 2048 bytes and asks for more.
    source.SetOnBufferLoad([&](vcl::TObject*, PWaveHdr header, bool& more) {
        std::memcpy(header->lpData, data.data(), data.size());
        header->dwBytesRecorded = static_cast<win::DWORD>(data.size());
        more = true;
    });
    Start();
    Buffer buffer(8096);
    bool more = false;
    // The stage pulls from its input, writes what came back and passes the input's `more` on to
    // its caller.
    stage.BufferLoad(buffer.get(), more);
    EXPECT_TRUE(more);
    Stop();
    EXPECT_TRUE(SoxSamples(path) == data);
}

TEST_F(StageTest, NamingANewFileWhileRecordingCompletesTheOldOneAndTheNextBufferClosesTheStage)
{
    const std::string first = PathOf("first.wav");
    MakeWriter(first);
    Start();
    const Bytes data = Push(2);
    log.clear();
    Bytes seenOnChange;
    // The handler reads the old file from disk at the moment OnChange fires.
    stage.SetOnChange([&](vcl::TObject*) {
        log.push_back("OnChange");
        seenOnChange = SoxSamples(first);
    });
    stage.Wave()->SetFileName(PathOf("second.wav"));
    EXPECT_TRUE(seenOnChange == data) << "the old file was not complete when OnChange fired";
    // Renaming alone leaves the stage open; nothing is created under the new name yet.
    EXPECT_TRUE(stage.FileOpen());
    // The next buffer closes the stage instead of writing under the new name.
    Push(1);
    EXPECT_FALSE(stage.FileOpen());
    EXPECT_EQ(log, (std::vector<std::string>{"OnChange", "OnChanged", "OnClose"}));
    EXPECT_FALSE(std::filesystem::exists(PathOf("second.wav")));
    EXPECT_TRUE(SoxSamples(first) == data);
}

TEST_F(StageTest, AnOwnerThatStopsTheChainFromOnChangeGetsOnCloseInside)
{
    const std::string first = PathOf("first.wav");
    MakeWriter(first);
    Start();
    const Bytes data = Push(1);
    log.clear();
    stage.SetOnChange([&](vcl::TObject*) {
        log.push_back("OnChange");
        // Stopping the chain from inside OnChange places OnClose between OnChange and OnChanged.
        Stop();
    });
    stage.Wave()->SetFileName(PathOf("second.wav"));
    EXPECT_EQ(log, (std::vector<std::string>{"OnChange", "OnClose", "OnChanged"}));
    EXPECT_TRUE(SoxSamples(first) == data);                     // nothing padded
    EXPECT_EQ(stage.GetPWaveFormat()->nSamplesPerSec, 44100u);  // the writer kept its format
}

TEST_F(StageTest, DestroyingTheStageCompletesItsFileAndFiresOnClose)
{
    const std::string path = PathOf("take.wav");
    bool closed = false;
    Bytes data;
    {
        TestStage input("input", nullptr);
        input.SetPWaveFormat(&RecorderFormat);
        TMMWaveFile doomed(nullptr);
        doomed.SetInput(&input);
        doomed.Wave()->SetFileMustExist(false);
        doomed.Wave()->SetFileName(path);
        doomed.SetOnClose([&](vcl::TObject*) { closed = true; });
        doomed.Opened();
        doomed.Started();
        // 4000 bytes are 1000 frames of the recorder format.
        data = Pattern(4000);
        Buffer buffer(4000);
        buffer.Fill(data);
        doomed.BufferReady(buffer.get());
        doomed.SetInput(nullptr);  // the input goes first, as the recorder frees its parts
    }
    // The stage's destructor finished the file and fired OnClose at the closing brace, without
    // Stopped or Closed.
    EXPECT_TRUE(closed);
    EXPECT_TRUE(SoxSamples(path) == data);
}

TEST_F(StageTest, ACreationFailurePassesOutOfOpenedAndLeavesNoFile)
{
    // The folder does not exist, so the file cannot be created.
    MakeWriter(PathOf("no/such/folder/take.wav"));
    try {
        stage.Opened();
        // Reached only if Opened returns normally.
        ADD_FAILURE() << "Opened raised nothing";
    } catch (const EMMWaveError& e) {
        EXPECT_EQ(e.Message(), "Unable to create wave file");
    }
    EXPECT_FALSE(stage.FileOpen());
    // The failed creation fires no event, not even OnOpen.
    EXPECT_TRUE(log.empty());
}

// ---- format and wave -----------------------------------------------------------

TEST_F(StageTest, AReaderTakesTheFormatOfEveryFileAndHandsItOn)
{
    // A reader's wave names an existing 8 kHz file: the stage takes its format and hands it to its
    // output.
    stage.Wave()->SetFileName(MakeWave("a.wav", Pattern(400), Pcm(1, 8000, 8)));
    EXPECT_EQ(log, (std::vector<std::string>{"OnChange", "OnChanged"}));
    ASSERT_NE(stage.GetPWaveFormat(), nullptr);
    EXPECT_EQ(stage.GetPWaveFormat()->nSamplesPerSec, 8000u);
    ASSERT_NE(output.GetPWaveFormat(), nullptr);
    EXPECT_EQ(output.GetPWaveFormat()->nSamplesPerSec, 8000u);
    // Clearing the name clears the format in the stage and in the output.
    stage.Wave()->SetFileName("");
    EXPECT_EQ(stage.GetPWaveFormat(), nullptr);
    EXPECT_EQ(output.GetPWaveFormat(), nullptr);
}

TEST_F(StageTest, AWriterKeepsItsFormatWhileItsWaveNamesAMissingFile)
{
    // The input's 44100 Hz format stays although the named file does not exist.
    MakeWriter(PathOf("missing.wav"));
    ASSERT_NE(stage.GetPWaveFormat(), nullptr);
    EXPECT_EQ(stage.GetPWaveFormat()->nSamplesPerSec, 44100u);
}

TEST_F(StageTest, AFormatThatCannotBeHandedOnRaisesAfterOnChanged)
{
    class RefusingStage : public TestStage {
    public:
        using TestStage::TestStage;
        void SetInputFormat(const WAVEFORMATEX* format) override
        {
            if (format) throw vcl::Exception("refused");
        }
    };
    RefusingStage refusing("refusing", nullptr);
    stage.SetOutput(&refusing);
    // The output's exception passes out of SetFileName after OnChange and OnChanged have both
    // fired.
    EXPECT_THROW(stage.Wave()->SetFileName(MakeWave("a.wav", Pattern(400))), vcl::Exception);
    EXPECT_EQ(log, (std::vector<std::string>{"OnChange", "OnChanged"}));
    stage.SetOutput(nullptr);
}

TEST_F(StageTest, TheSilenceByteFollowsTheFormat)
{
    struct Case {
        const char* what;
        win::WAVEFORMATEX format;
        bool hasFormat;
        win::WORD silence;
    };
    // Same size and rate as 8-bit PCM, but with a non-PCM tag.
    win::WAVEFORMATEX adpcm = Pcm(1, 8000, 8);
    adpcm.wFormatTag = 2;
    const Case cases[] = {
        {"8-bit PCM", Pcm(1, 8000, 8), true, 128},
        {"16-bit PCM", Pcm(2, 44100, 16), true, 0},
        {"8 bits of another tag", adpcm, true, 0},
        {"no format", {}, false, 0},
    };
    for (const Case& c : cases) {
        // A format is set first so each case, the null one included, replaces an existing format.
        stage.SetPWaveFormat(&RecorderFormat);
        stage.SetPWaveFormat(c.hasFormat ? &c.format : nullptr);
        // 128 only for 8-bit PCM; 0 for 16-bit PCM, for any other tag and without a format.
        EXPECT_EQ(stage.SilenceByte(), c.silence) << c.what;
    }
}

TEST_F(StageTest, SetWaveCopiesAnotherWaveButNeverReplacesTheOwnedOne)
{
    TMMWave* owned = stage.Wave();
    // Handing the stage its own wave fires nothing.
    stage.SetWave(owned);
    EXPECT_TRUE(log.empty());
    // Every setting of `other` here is checked against the owned wave after the copy.
    TMMWave other;
    other.SetTimeFormat(tfMillisecond);
    other.SetFileName(MakeWave("a.wav", Pattern(44100 * 4)));
    other.SetPosition(500);
    other.SetIOBufferSize(65536);
    TMMCutList cuts;
    other.SetCutList(&cuts);
    stage.SetWave(&other);
    // The stage keeps its own wave object and takes the settings into it.
    EXPECT_EQ(stage.Wave(), owned);
    EXPECT_EQ(owned->FileName(), other.FileName());
    EXPECT_EQ(owned->TimeFormat(), tfMillisecond);
    EXPECT_EQ(owned->GetPosition(), 500);
    EXPECT_EQ(owned->IOBufferSize(), 65536);
    // The cut list is shared by pointer, not copied.
    EXPECT_EQ(owned->CutList(), &cuts);
    // The format comes from the file, 44100 Hz.
    EXPECT_EQ(stage.GetPWaveFormat()->nSamplesPerSec, 44100u);
    EXPECT_EQ(log, (std::vector<std::string>{"OnChange", "OnChanged"}));
}

// ---- reading -------------------------------------------------------------------

class ReaderTest : public StageTest {
protected:
    // Pulls one buffer of `room` bytes with MoreBuffers False beforehand.
    bool Pull(Buffer& buffer, win::DWORD room)
    {
        // The stage may fill up to `room` bytes; the recorded count starts at zero so a pull that
        // fills nothing leaves zero.
        buffer->dwBufferLength = room;
        buffer->dwBytesRecorded = 0;
        bool more = false;
        stage.BufferLoad(buffer.get(), more);
        return more;
    }
};

TEST_F(ReaderTest, AReaderOfAnEmptyWaveAnswersWithNothing)
{
    Start();
    Buffer buffer(2048);
    // With no file named, the pull leaves `more` false and records nothing.
    EXPECT_FALSE(Pull(buffer, 2048));
    EXPECT_EQ(buffer->dwBytesRecorded, 0u);
    EXPECT_FALSE(stage.FileOpen());
    EXPECT_TRUE(log.empty());
}

TEST_F(ReaderTest, AReaderThatIsNotRunningPlaysSilence)
{
    struct Case {
        const char* what;
        win::WAVEFORMATEX format;
        bool start;
        bool enabled;
        unsigned char silence;
    };
    const Case cases[] = {
        {"8-bit, not started", Pcm(1, 8000, 8), false, true, 128},
        {"16-bit, not started", Pcm(2, 44100, 16), false, true, 0},
        {"8-bit, started but not enabled", Pcm(1, 8000, 8), true, false, 128},
    };
    for (const Case& c : cases) {
        stage.Wave()->SetFileName(MakeWave(std::string(c.what) + ".wav", Pattern(4000), c.format));
        // A disabled stage that has been started acts like one never started.
        stage.SetEnabled(c.enabled);
        stage.Opened();
        if (c.start) stage.Started();
        Buffer buffer(1000);
        EXPECT_TRUE(Pull(buffer, 1000)) << c.what;
        // The whole buffer is filled with the format's silence byte, and `more` stays true.
        EXPECT_TRUE(buffer.Recorded() == Bytes(1000, c.silence)) << c.what;
        Stop();
        // Re-enabled for the next case.
        stage.SetEnabled(true);
    }
}

TEST_F(ReaderTest, AReaderPlaysItsDataAndEndsWithoutMoreBuffers)
{
    const Bytes data = Pattern(5000);
    stage.Wave()->SetFileName(MakeWave("a.wav", data));
    log.clear();
    Start();
    EXPECT_EQ(log, std::vector<std::string>{"OnOpen"});
    Buffer buffer(2048);
    Bytes played;
    EXPECT_TRUE(Pull(buffer, 2048));
    played = buffer.Recorded();
    EXPECT_TRUE(Pull(buffer, 2048));
    Bytes second = buffer.Recorded();
    played.insert(played.end(), second.begin(), second.end());
    // 5000 − 2 × 2048 = 904 bytes remain for the third pull, which also ends the data.
    EXPECT_FALSE(Pull(buffer, 2048));  // the last buffer carries the rest
    EXPECT_EQ(buffer->dwBytesRecorded, 904u);
    Bytes last = buffer.Recorded();
    played.insert(played.end(), last.begin(), last.end());
    EXPECT_TRUE(played == data);
    // A pull after the end records nothing.
    EXPECT_FALSE(Pull(buffer, 2048));
    EXPECT_EQ(buffer->dwBytesRecorded, 0u);
}

TEST_F(ReaderTest, AReaderStartsWhereItsWaveWasPositioned)
{
    const Bytes data = Pattern(4000);
    stage.Wave()->SetFileName(MakeWave("a.wav", data));
    // 500 samples of 4 bytes each start the data at byte 2000.
    stage.Wave()->SetPosition(500);
    Start();
    // StartPosition reports the position where playback began, in the wave's units.
    EXPECT_EQ(stage.StartPosition(), 500);
    Buffer buffer(8000);
    Pull(buffer, 8000);
    EXPECT_TRUE(buffer.Recorded() == Bytes(data.begin() + 2000, data.end()));
}

TEST_F(ReaderTest, ALoopingReaderRestartsUntilItsLoopsAreUsedUp)
{
    struct Case {
        std::int32_t loopCount;
        int pulls;     // buffers pulled
        int restarts;  // expected OnLooping
        bool moreAtLast;
    };
    const Bytes data = Pattern(1000);
    const Case cases[] = {
        {0, 10, 10, true},  // no limit: restarts every time the data ends
        {2, 10, 2, false},  // restarts twice, then the data ends for good
        {1, 10, 1, false},
    };
    for (const Case& c : cases) {
        stage.Wave()->SetFileName(MakeWave("a.wav", data));
        log.clear();
        Start();
        Buffer buffer(1000);
        // dwLooping −1 marks the buffer as looping; a loop count of 0 sets no limit.
        buffer->dwLooping = -1;
        buffer->dwLoopCount = c.loopCount;
        buffer->dwLoopsLeft = c.loopCount;
        bool more = true;
        int restarts = 0;
        for (int i = 0; i < c.pulls && more; ++i) {
            // Cleared before every pull so only that pull's restart is counted.
            buffer->dwLoopRestart = 0;
            more = Pull(buffer, 1000);
            // Each 1000-byte pull takes exactly the whole file, so every pull reaches its end.
            EXPECT_TRUE(buffer.Recorded() == data) << c.loopCount << " pull " << i;
            // The stage sets dwLoopRestart to −1 on a pull that restarted the data.
            restarts += buffer->dwLoopRestart == -1;
        }
        EXPECT_EQ(restarts, c.restarts) << c.loopCount;
        EXPECT_EQ(std::count(log.begin(), log.end(), "OnLooping"), c.restarts) << c.loopCount;
        EXPECT_EQ(more, c.moreAtLast) << c.loopCount;
        Stop();
    }
}

// dwLooping is left as the buffer was made, so this buffer does not loop.
TEST_F(ReaderTest, ANonLoopingReaderLeavesTheLoopWordsAlone)
{
    stage.Wave()->SetFileName(MakeWave("a.wav", Pattern(1000)));
    Start();
    Buffer buffer(1000);
    buffer->dwLoopCount = 3;
    buffer->dwLoopsLeft = 3;
    EXPECT_FALSE(Pull(buffer, 1000));
    // The loop counters come back untouched and no restart is flagged.
    EXPECT_EQ(buffer->dwLoopsLeft, 3);
    EXPECT_EQ(buffer->dwLoopRestart, 0);
    EXPECT_TRUE(log.empty() || std::count(log.begin(), log.end(), "OnLooping") == 0);
}

TEST_F(ReaderTest, AStoppedReaderPlaysSilenceAndStartsAgainAtItsStartPosition)
{
    const Bytes data = Pattern(4000);
    stage.Wave()->SetFileName(MakeWave("a.wav", data));
    Start();
    Buffer buffer(1000);
    Pull(buffer, 1000);
    stage.Stopped();
    EXPECT_FALSE(stage.FileStarted());
    // A stopped stage fills silence, 0 for this 16-bit format, and keeps `more` true.
    EXPECT_TRUE(Pull(buffer, 1000));
    EXPECT_TRUE(buffer.Recorded() == Bytes(1000, 0));
    stage.Started();
    // Starting again plays from the start position, the data's first 1000 bytes.
    Pull(buffer, 1000);
    EXPECT_TRUE(buffer.Recorded() == Bytes(data.begin(), data.begin() + 1000));
}

// A seek while the file is open but the stage not yet started is where the
// start begins, whatever the wave counts in; sox's decoding of the file
// trimmed at that sample is what the pulls must give.
TEST_F(ReaderTest, ASeekBeforeTheStartIsWhereTheStartBegins)
{
    if (!HaveTool("sox")) GTEST_SKIP() << "sox is missing";
    struct Case {
        const char* what;
        TMMTimeFormats timeFormat;
        std::int32_t seekTo;
        // At 44100 Hz with 4-byte frames: 250 ms is frame 11025, 40000 bytes is frame 10000 and
        // 500 ms is frame 22050.
        std::int32_t frame;      // the sample that seek names
        bool startedAndStopped;  // a playback ran before the seek
    };
    // clang-format off
    const Case cases[] = {
        {"samples, just opened",                     tfSample,      12345, 12345, false},
        {"milliseconds, just opened",                tfMillisecond,   250, 11025, false},
        {"bytes, just opened",                       tfByte,        40000, 10000, false},
        {"milliseconds, after a stop without close", tfMillisecond,   500, 22050, true},
    };
    // clang-format on
    const std::string path = PathOf("noise.wav");
    // 30000 samples of 16-bit stereo noise at 44100 Hz, made by sox.
    ASSERT_EQ(
        RunTool("sox -R -r 44100 -c 2 -n -b 16 -e signed-integer " + Quote(path) + " synth 30000s whitenoise").status,
        0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string trimmed = PathOf("trimmed.raw");
        // sox's raw decoding of the file from the case's frame onward is what the pulls must
        // produce.
        ASSERT_EQ(RunTool("sox " + Quote(path) + " -t raw " + Quote(trimmed) + " trim " + std::to_string(c.frame) + "s")
                      .status,
                  0);
        stage.Wave()->SetFileName(path);
        stage.Wave()->SetTimeFormat(c.timeFormat);
        stage.Opened();
        Buffer buffer(2048);
        if (c.startedAndStopped) {
            stage.Started();
            Pull(buffer, 2048);
            stage.Stopped();
        }
        // The seek goes through the stage while the file is open and not started.
        stage.SetPosition(c.seekTo);
        stage.Started();
        // The wave keeps the seek in its own units, not converted to samples.
        EXPECT_EQ(stage.Wave()->GetPosition(), c.seekTo);
        Bytes played;
        // Pulls continue until the stage reports no more or fills nothing.
        for (bool more = true; more;) {
            more = Pull(buffer, 2048);
            const Bytes got = buffer.Recorded();
            played.insert(played.end(), got.begin(), got.end());
            if (got.empty()) break;
        }
        EXPECT_TRUE(played == ReadFile(trimmed)) << "played " << played.size() << " bytes";
        // A start after a stop without a new seek goes back to where the last one began.
        stage.Stopped();
        stage.Started();
        Pull(buffer, 2048);
        const Bytes again = ReadFile(trimmed);
        // After Stopped and Started with no new seek, the first buffer again begins at the seek
        // point.
        EXPECT_TRUE(buffer.Recorded() == Bytes(again.begin(), again.begin() + 2048));
        Stop();
    }
}

}  // namespace
}  // namespace mm
