// The wave object: naming, creating, opening, positioning, reading along the
// read list, writing and closing a file, its change notices and its errors.
#include "engine/file/wave.h"

#include "engine/file/riff_wave.h"
#include "tests/engine/wave_fixtures.h"
#include "vcl/streams.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mm {
namespace {

using namespace mm::testing;

class WaveTest : public WaveFileTest {
protected:
    TMMWave wave;
    std::vector<std::string> log;
};

// The wave's message for a call, or "" when it raised none.
std::string WaveError(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EMMWaveError& e) {
        return e.Message();
    }
    return "";
}

// With no file and no format, the wave still reports a sample rate of 11025 and mono, while the
// byte, size and conversion facts are all 0. The reads and the write return -1 rather than 0.
TEST_F(WaveTest, WithoutAFormatEveryFactHasItsNeutralValue)
{
    // The rate is 11025 even though GetPWaveFormat is null here, so a caller cannot use the rate
    // to tell whether a format is loaded.
    EXPECT_EQ(wave.SampleRate(), 11025);
    EXPECT_EQ(wave.Mode(), mMono);
    EXPECT_EQ(wave.BitLength(), 0);
    EXPECT_EQ(wave.FormatTag(), 0);
    EXPECT_EQ(wave.FormatString(), "Unknown");
    EXPECT_EQ(wave.FileSize(), 0);
    EXPECT_EQ(wave.DataSize(), 0);
    // A position of -1 marks "no format". Once a file or format is taken, the position starts at 0
    // (see the checks after SetFileName and AssignFormat).
    EXPECT_EQ(wave.GetPosition(), -1);
    EXPECT_EQ(wave.GetPWaveFormat(), nullptr);
    EXPECT_TRUE(wave.IsEmpty());
    EXPECT_EQ(wave.SamplesToBytes(10), 0);
    EXPECT_EQ(wave.BytesToSamples(10), 0);
    EXPECT_EQ(wave.SamplesToTimeFormat(10), 0);
    EXPECT_EQ(wave.TimeFormatToSamples(10), 0);
    EXPECT_EQ(wave.GetListSamples(), 0);
    EXPECT_EQ(wave.ReadData(nullptr, 4), -1);
    EXPECT_EQ(wave.WriteData("abcd", 4), -1);
    EXPECT_EQ(wave.Read(nullptr, 4), -1);
    // The default buffer holds 32768 bytes. The disk-full buffer test relies on 20000 written
    // bytes still fitting in it.
    EXPECT_EQ(wave.IOBufferSize(), 32768);
    EXPECT_EQ(wave.TimeFormat(), tfSample);
    EXPECT_TRUE(wave.FileMustExist());
}

TEST_F(WaveTest, FileNameTakesTheFileAndNotifiesTheLatestObserverFirst)
{
    // MakeWave's file is 16-bit stereo at 44100 Hz, as the checks below expect, so each sample
    // frame is 4 bytes: 176400 bytes is 44100 samples, one second.
    const std::string path = MakeWave("a.wav", Pattern(44100 * 4));
    NoticeLog first(wave, "first", &log);
    NoticeLog second(wave, "second", &log);
    // OnChanged is expected before any observer, and the observers are told in the reverse of the
    // order they were added.
    wave.OnChanged = [this](vcl::TObject*) { log.push_back("OnChanged"); };
    wave.SetFileName(path);
    EXPECT_EQ(log, (std::vector<std::string>{"OnChanged", "second", "first"}));
    EXPECT_EQ(wave.FileName(), path);
    EXPECT_EQ(wave.SampleRate(), 44100);
    EXPECT_EQ(wave.Mode(), mStereo);
    EXPECT_EQ(wave.BitLength(), 16);
    EXPECT_EQ(wave.FormatTag(), 1);
    EXPECT_EQ(wave.FormatString(), "PCM");
    // FileSize is the whole file on disk, header included, while DataSize counts only the data
    // chunk in the current time format.
    EXPECT_EQ(wave.FileSize(), static_cast<std::int32_t>(std::filesystem::file_size(path)));
    // With the default tfSample format, 176400 data bytes / 4 bytes a frame = 44100 samples.
    EXPECT_EQ(wave.DataSize(), 44100);
    EXPECT_EQ(wave.EndSample(), 44100);
    EXPECT_EQ(wave.GetPosition(), 0);
    // Naming a file reads its header and facts but does not open it for reading or writing.
    EXPECT_FALSE(wave.IsOpen());
}

TEST_F(WaveTest, DataSizeFollowsTheTimeFormatWithoutANotice)
{
    struct Case {
        TMMTimeFormats format;
        std::int32_t dataSize;
    };
    // 22050 frames at 44100 Hz: 500 ms, 88200 bytes or 22050 samples, the three expected values
    // below.
    wave.SetFileName(MakeWave("a.wav", Pattern(22050 * 4)));  // half a second
    // The observer is added after the file is named, so any entry in the log could only come from
    // SetTimeFormat, and none is expected.
    NoticeLog notices(wave, "notice", &log);
    for (const Case& c : {Case{tfMillisecond, 500}, Case{tfByte, 88200}, Case{tfSample, 22050}}) {
        wave.SetTimeFormat(c.format);
        EXPECT_EQ(wave.DataSize(), c.dataSize) << c.format;
        // With no cut list the read list is the whole data, so its length matches DataSize in
        // every format.
        EXPECT_EQ(wave.GetListLength(), c.dataSize) << c.format;
    }
    EXPECT_TRUE(log.empty());
}

TEST_F(WaveTest, LessThanHalfAMillisecondIsEmptyInMilliseconds)
{
    // The format is set before naming, so the conversion to milliseconds already applies to the
    // file as it is loaded.
    wave.SetTimeFormat(tfMillisecond);
    // 22 samples / 44.1 samples a millisecond is 0.4989 ms, which rounds to 0. IsEmpty follows
    // DataSize in the current unit, so the same file is empty in milliseconds but not in samples.
    wave.SetFileName(MakeWave("a.wav", Pattern(22 * 4)));  // 22 samples: 0.499 ms
    EXPECT_EQ(wave.DataSize(), 0);
    EXPECT_TRUE(wave.IsEmpty());
    wave.SetTimeFormat(tfSample);
    EXPECT_FALSE(wave.IsEmpty());
}

TEST_F(WaveTest, ARelativeNameIsExpanded)
{
    MakeWave("a.wav", Pattern(400));
    const std::filesystem::path previous = std::filesystem::current_path();
    // The relative name is resolved against the fixture's folder. The old working directory is
    // restored before the check so later tests run where they started.
    std::filesystem::current_path(folder);
    wave.SetFileName("./sub/../a.wav");
    std::filesystem::current_path(previous);
    // The stored name is the absolute path PathOf gives, with "." and "sub/.." gone.
    EXPECT_EQ(wave.FileName(), PathOf("a.wav"));
}

TEST_F(WaveTest, TheSameUnchangedFileAgainDoesNothingButAChangedOneIsReadAgain)
{
    const std::string path = MakeWave("a.wav", Pattern(400));
    wave.SetFileName(path);
    NoticeLog notices(wave, "notice", &log);
    // Naming the loaded, unchanged file again sends no notice.
    wave.SetFileName(path);
    EXPECT_TRUE(log.empty());
    // The rewritten file holds 800 data bytes instead of 400, so the same name now counts as a
    // changed file. It is reloaded with one notice, giving 800 / 4 = 200 samples.
    MakeWave("a.wav", Pattern(800));
    wave.SetFileName(path);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(wave.DataSize(), 200);
}

TEST_F(WaveTest, AMissingFileIsOnlyNamedWhenItNeedNotExist)
{
    // With FileMustExist false a missing file is only remembered by name: there is no format,
    // DataSize is 0 and the position stays -1.
    wave.SetFileMustExist(false);
    NoticeLog notices(wave, "notice", &log);
    const std::string path = PathOf("missing.wav");
    wave.SetFileName(path);
    EXPECT_EQ(wave.FileName(), path);
    EXPECT_EQ(wave.GetPWaveFormat(), nullptr);
    EXPECT_EQ(wave.DataSize(), 0);
    EXPECT_EQ(wave.GetPosition(), -1);
    // Naming a missing file does not create it.
    EXPECT_FALSE(std::filesystem::exists(path));
    wave.SetFileName(path);  // the disk's -1 differs from FileSize 0: released and told again
    // There are two notices, one for each naming of the missing file.
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(WaveTest, RefusedFileNamesRaiseTheirMessageAndKeepThePreviousContents)
{
    struct Case {
        const char* what;
        std::string name;
        const char* message;
    };
    // The good file holds 400 bytes, which is 100 samples. Every refused name below must leave
    // exactly that loaded.
    const std::string good = MakeWave("good.wav", Pattern(400));
    const Case cases[] = {
        {"missing file", PathOf("missing.wav"), "Error reading wave file"},
        {"not a RIFF file", WriteFixture("text.wav", Text("just some text, not a wave file")), "Invalid wave file..."},
        {"RIFF of another form", WriteFixture("avi.wav", RiffForm(Chunk("data", Pattern(8)), "AVI ")),
         "Invalid wave file..."},
        {"no fmt chunk", WriteFixture("nofmt.wav", RiffForm(Chunk("data", Pattern(8)))), "Invalid wave file..."},
        {"empty file", WriteFixture("empty.wav", {}), "Invalid wave file..."},
    };
    wave.SetFileName(good);
    NoticeLog notices(wave, "notice", &log);
    for (const Case& c : cases) {
        // The lambda captures the wave by reference. WaveError returns "" when nothing is raised,
        // so a name that is wrongly accepted fails the message comparison.
        EXPECT_EQ(WaveError([&] { wave.SetFileName(c.name); }), c.message) << c.what;
        EXPECT_EQ(wave.FileName(), good) << c.what;
        EXPECT_EQ(wave.DataSize(), 100) << c.what;
    }
    // A refused name sends no notice, so observers never see the unchanged contents released.
    EXPECT_TRUE(log.empty());
}

TEST_F(WaveTest, AnEmptyNameClearsOnlyAWaveThatHeldSomething)
{
    NoticeLog notices(wave, "notice", &log);
    // Clearing a wave that holds nothing, whether by an empty name or by Clear, sends no notice.
    wave.SetFileName("");
    wave.Clear();
    EXPECT_TRUE(log.empty());
    wave.SetFileName(MakeWave("a.wav", Pattern(400)));
    wave.SetFileName("");
    // There are two notices: one for loading the file and one for releasing it through the empty
    // name.
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(wave.FileName(), "");
    EXPECT_EQ(wave.GetPWaveFormat(), nullptr);
}

TEST_F(WaveTest, OpenFileReadsTheDataInBuffersAndCountsDown)
{
    // 10000 frames of 4 bytes is 40000 data bytes, the count GetBytesLeft starts from once the
    // file is open.
    const Bytes data = Pattern(10000 * 4);
    wave.SetFileName(MakeWave("a.wav", data));
    wave.OpenFile();
    EXPECT_TRUE(wave.IsOpen());
    EXPECT_EQ(wave.GetBytesLeft(), 40000);
    std::vector<unsigned char> buffer(8096);
    EXPECT_EQ(wave.ReadData(buffer.data(), 8096), 8096);
    EXPECT_EQ(wave.GetBytesLeft(), 40000 - 8096);
    // Reading 8096 bytes moves the position by 8096 / 4 = 2024 samples and lowers GetBytesLeft by
    // the same bytes.
    EXPECT_EQ(wave.GetPosition(), 8096 / 4);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin()));
    const Bytes rest = ReadAll(wave, 8096);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + 8096) && rest.size() == data.size() - 8096);
    EXPECT_EQ(wave.GetBytesLeft(), 0);
    // After every byte is read, the position is the file's 10000 samples and a further read
    // returns -1, not 0.
    EXPECT_EQ(wave.GetPosition(), 10000);
    EXPECT_EQ(wave.ReadData(buffer.data(), 8096), -1);
}

TEST_F(WaveTest, CloseFileReturnsToTheLoadedStateAtPositionZero)
{
    wave.SetFileName(MakeWave("a.wav", Pattern(4000)));
    wave.OpenFile();
    // The position 500 set while open is not kept. After CloseFile the position is 0, no bytes are
    // left and Read returns -1.
    wave.SetPosition(500);
    wave.CloseFile();
    EXPECT_FALSE(wave.IsOpen());
    EXPECT_EQ(wave.GetPosition(), 0);
    EXPECT_EQ(wave.GetBytesLeft(), 0);
    EXPECT_EQ(wave.Read(nullptr, 4), -1);
    // A reopened file reads from position 0 again, giving all 4000 data bytes.
    wave.OpenFile();  // and it opens again
    EXPECT_EQ(ReadAll(wave).size(), 4000u);
}

TEST_F(WaveTest, PositionIsInTimeFormatUnitsAndReadsFromThere)
{
    struct Case {
        TMMTimeFormats format;
        std::int32_t position;
        std::size_t firstByte;
    };
    // Two seconds of 16-bit stereo at 44100 Hz is 352800 bytes.
    const Bytes data = Pattern(44100 * 4 * 2);  // two seconds
    const std::string path = MakeWave("a.wav", data);
    // Each position converts to a byte offset and is rounded to a whole 4-byte frame. 1000 ms is
    // 44100 frames, or byte 176400. Byte 4001 is frame 1000.25, so it reads from 4000. Byte 4002
    // is frame 1000.5, which rounds up to 1001, so it reads from 4004. Sample 123 starts at byte
    // 492.
    for (const Case& c : {Case{tfMillisecond, 1000, 44100 * 4}, Case{tfByte, 4000, 4000}, Case{tfByte, 4001, 4000},
                          Case{tfByte, 4002, 4004}, Case{tfSample, 123, 492}}) {
        // A fresh wave for each case takes the time format before the file, so no state carries
        // over between cases.
        TMMWave w;
        w.SetTimeFormat(c.format);
        w.SetFileName(path);
        w.OpenFile();
        w.SetPosition(c.position);
        unsigned char bytes[8];
        ASSERT_EQ(w.ReadData(bytes, 8), 8);
        EXPECT_TRUE(std::equal(bytes, bytes + 8, data.begin() + static_cast<long>(c.firstByte)))
            << c.format << " " << c.position;
        // GetBytesLeft counts from the start byte plus the 8 bytes read. For sample 123 that is
        // 352800 - 492 - 8 = 352300.
        EXPECT_EQ(w.GetBytesLeft(), static_cast<std::int32_t>(data.size() - c.firstByte - 8));
    }
}

TEST_F(WaveTest, PositionOfAClosedWaveIsStoredUnclampedAndAppliedOnOpening)
{
    const Bytes data = Pattern(1000 * 4);
    wave.SetFileName(MakeWave("a.wav", data));
    // On a closed wave, 5000 is kept as given even though the file has only 1000 samples.
    wave.SetPosition(5000);
    EXPECT_EQ(wave.GetPosition(), 5000);
    wave.SetPosition(250);
    wave.OpenFile();
    // The stored position 250 is applied by OpenFile: 750 samples remain, 3000 bytes, and reading
    // starts at byte 250 * 4 = 1000.
    EXPECT_EQ(wave.GetBytesLeft(), 750 * 4);
    const Bytes rest = ReadAll(wave);
    EXPECT_TRUE(rest == Bytes(data.begin() + 1000, data.end()));
}

TEST_F(WaveTest, APositionPastTheEndOfAnOpenWaveReadsNothing)
{
    wave.SetFileName(MakeWave("a.wav", Pattern(1000 * 4)));
    wave.OpenFile();
    // On an open wave a position past the end leaves nothing to read, and ReadData returns -1.
    wave.SetPosition(5000);
    EXPECT_EQ(wave.GetBytesLeft(), 0);
    unsigned char bytes[16];
    EXPECT_EQ(wave.ReadData(bytes, 16), -1);
}

TEST_F(WaveTest, DataTheFileNoLongerHasEndsWithFourZeroBytesOnce)
{
    // 100000 frames is 400000 data bytes. Sample 90000 is data byte 360000, beyond the 32768-byte
    // buffer, so the next read must go to the disk.
    const std::string path = MakeWave("a.wav", Pattern(100000 * 4));
    wave.SetFileName(path);
    wave.OpenFile();
    wave.SetPosition(90000);  // far past what the I/O buffer holds
    // The file is cut to 100 bytes, so the disk no longer has the data at that position.
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    std::vector<unsigned char> buffer(8096, 0xAA);
    // The read returns 4 zero bytes and nothing more: the fifth byte keeps its 0xAA fill. The wave
    // then reports itself at the end, at 100000 samples with 0 bytes left, so the next read
    // returns -1.
    EXPECT_EQ(wave.ReadData(buffer.data(), 8096), 4);
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + 5),
              (std::vector<unsigned char>{0, 0, 0, 0, 0xAA}));
    EXPECT_EQ(wave.GetBytesLeft(), 0);
    EXPECT_EQ(wave.GetPosition(), 100000);
    EXPECT_EQ(wave.ReadData(buffer.data(), 8096), -1);
}

TEST_F(WaveTest, ReadDataNeverWritesPastASmallBuffer)
{
    const std::string path = MakeWave("a.wav", Pattern(100000 * 4));
    wave.SetFileName(path);
    wave.OpenFile();
    wave.SetPosition(90000);
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    // In the same situation, a 2-byte request gets only 2 of the 4 zero bytes. The third byte of
    // the array must keep its 0xAA.
    unsigned char bytes[3] = {0xAA, 0xAA, 0xAA};
    EXPECT_EQ(wave.ReadData(bytes, 2), 2);
    EXPECT_EQ(bytes[2], 0xAA);
    // A read of 0 bytes returns -1 rather than 0.
    EXPECT_EQ(wave.ReadData(bytes, 0), -1);
}

TEST_F(WaveTest, OpenFileFailuresKeepTheDescriptorClosed)
{
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const std::string path = MakeWave("a.wav", Pattern(400));
    // One case names a file and then deletes it. The other assigns a format with no file behind
    // it. Both must fail in OpenFile with the same message.
    const Case cases[] = {
        {"file deleted after naming",
         [&] {
             wave.SetFileName(path);
             std::filesystem::remove(path);
         }},
        {"a format without a file", [&] { wave.AssignFormat(&RecorderFormat); }},
    };
    for (const Case& c : cases) {
        // The file is made again before each case because the first case deletes it.
        MakeWave("a.wav", Pattern(400));
        c.prepare();
        EXPECT_EQ(WaveError([&] { wave.OpenFile(); }), "Unable to open wave file") << c.what;
        // A failed open keeps the format that was loaded; only the open state is refused.
        EXPECT_NE(wave.GetPWaveFormat(), nullptr) << c.what;
        EXPECT_FALSE(wave.IsOpen()) << c.what;
    }
}

TEST_F(WaveTest, ASeekTheFileRefusesIsAnError)
{
    const std::string path = MakeWave("a.wav", Pattern(100000 * 4));
    wave.SetFileName(path);
    wave.OpenFile();
    wave.SetPosition(90000);
    unsigned char bytes[16];
    // Positioned at sample 90000 and having read 16 bytes, the wave holds the file's end in its
    // buffer. Truncating the file to 20 bytes then makes the later seek to 0 fail, and the test
    // expects that failure to surface as "Error seeking file position".
    ASSERT_EQ(wave.ReadData(bytes, 16), 16);  // the I/O buffer now holds the file's end
    ASSERT_EQ(::truncate(path.c_str(), 20), 0);
    EXPECT_EQ(WaveError([&] { wave.SetPosition(0); }), "Error seeking file position");
}

// ---- the read list ----------------------------------------------------------

struct Span {
    // Both start and length are in samples.
    std::int32_t start;
    std::int32_t length;
    bool operator==(const Span&) const = default;
};

// Turns the wave's read list into sample spans. For each region it checks that the byte fields are
// the sample fields times the 4-byte frame and that RegionReserved is 0. Because these use EXPECT,
// a bad region is reported but the spans are still returned for comparison.
std::vector<Span> ReadSpans(const TMMWave& wave)
{
    std::vector<Span> spans;
    for (std::int32_t i = 0; i < wave.ReadList().Count(); ++i) {
        const TMMCutRegion& region = *wave.ReadList().Items(i);
        EXPECT_EQ(region.RegionStartBytes, region.RegionStart * 4);
        EXPECT_EQ(region.RegionLengthBytes, region.RegionLength * 4);
        EXPECT_EQ(region.RegionReserved, 0);
        spans.push_back({region.RegionStart, region.RegionLength});
    }
    return spans;
}

// Found by gtest through argument-dependent lookup, this makes a failing comparison of Span
// vectors print readable spans.
void PrintTo(const Span& span, std::ostream* out) { *out << "{" << span.start << ", " << span.length << "}"; }

TEST_F(WaveTest, TheReadListIsTheRangeMinusTheCuts)
{
    struct Case {
        const char* what;
        std::vector<Span> cuts;
        std::vector<Span> read;
    };
    // The read list is [0, 1000) with the cuts removed. Cuts that overlap merge, and cuts past the
    // end are clipped or ignored. A length-0 cut still splits the range at its start. When nothing
    // remains, one empty region {1000, 0} is left rather than an empty list.
    const Case cases[] = {
        {"no cuts", {}, {{0, 1000}}},
        {"a cut inside", {{100, 100}}, {{0, 100}, {200, 800}}},
        {"a cut at the start", {{0, 100}}, {{100, 900}}},
        {"a cut at the end", {{900, 100}}, {{0, 900}}},
        {"a cut past the end", {{900, 5000}}, {{0, 900}}},
        {"a cut past the range", {{2000, 10}}, {{0, 1000}}},
        {"two cuts", {{100, 100}, {300, 100}}, {{0, 100}, {200, 100}, {400, 600}}},
        {"adjacent cuts", {{100, 100}, {200, 100}}, {{0, 100}, {300, 700}}},
        {"a cut inside a longer cut", {{100, 400}, {200, 100}}, {{0, 100}, {500, 500}}},
        {"a cut of length 0", {{100, 0}}, {{0, 100}, {100, 900}}},
        {"the whole range", {{0, 1000}}, {{1000, 0}}},
        {"more than the whole range", {{0, 5000}}, {{1000, 0}}},
    };
    wave.SetFileName(MakeWave("a.wav", Pattern(1000 * 4)));
    for (const Case& c : cases) {
        TMMCutList cuts;
        // Region fields are start, start bytes, length, length bytes and reserved, with bytes at 4
        // a frame.
        for (const Span& cut : c.cuts) cuts.Add({cut.start, cut.start * 4, cut.length, cut.length * 4, 0});
        wave.SetCutList(&cuts);
        EXPECT_EQ(ReadSpans(wave), c.read) << c.what;
        std::int32_t total = 0;
        // GetListSamples is the sum of the read lengths; for "two cuts" that is 100 + 100 + 600 =
        // 800.
        for (const Span& span : c.read) total += span.length;
        EXPECT_EQ(wave.GetListSamples(), total) << c.what;
        // Dropping the list between cases makes each case start from the whole range. The final
        // check confirms that a null list reads everything.
        wave.SetCutList(nullptr);
    }
    EXPECT_EQ(ReadSpans(wave), (std::vector<Span>{{0, 1000}}));
}

TEST_F(WaveTest, ReadingSkipsTheCutsAndCrossesRegionBordersInOneCall)
{
    const Bytes data = Pattern(1000 * 4);
    wave.SetFileName(MakeWave("a.wav", data));
    TMMCutList cuts;
    // The cuts remove samples 0–10, 100–200 and 500–750. The regions left to read are data bytes
    // 40–400, 800–2000 and 3000–4000, 2560 bytes in all.
    cuts.Add({0, 0, 10, 40, 0});
    cuts.Add({100, 400, 100, 400, 0});
    cuts.Add({500, 2000, 250, 1000, 0});
    wave.SetCutList(&cuts);
    wave.OpenFile();
    Bytes expected(data.begin() + 40, data.begin() + 400);
    expected.insert(expected.end(), data.begin() + 800, data.begin() + 2000);
    expected.insert(expected.end(), data.begin() + 3000, data.end());
    EXPECT_EQ(wave.GetBytesLeft(), static_cast<std::int32_t>(expected.size()));
    // With 1000-byte reads, the first call crosses the border at 360 bytes and the second crosses
    // the one at 1560, so one ReadData call spans two regions.
    const Bytes read = ReadAll(wave, 1000);  // each call spans a border
    EXPECT_TRUE(read == expected) << read.size() << " bytes read";
    // The position runs along the read list, so at the end it is the list's 640 samples, not the
    // file's 1000.
    EXPECT_EQ(wave.GetPosition(), wave.GetListSamples());
}

TEST_F(WaveTest, APositionCountsAlongTheReadList)
{
    const Bytes data = Pattern(1000 * 4);
    wave.SetFileName(MakeWave("a.wav", data));
    TMMCutList cuts;
    cuts.Add({100, 400, 100, 400, 0});
    wave.SetCutList(&cuts);
    wave.OpenFile();
    // In the read list, position 150 falls 50 samples into the second region, which starts at list
    // position 100 and file sample 200. That puts it at file sample 250.
    wave.SetPosition(150);  // 50 samples into the second read region, which starts at 200
    unsigned char bytes[8];
    ASSERT_EQ(wave.ReadData(bytes, 8), 8);
    EXPECT_TRUE(std::equal(bytes, bytes + 8, data.begin() + 250 * 4));
    // 8 bytes are 2 samples, so 900 - 152 = 748 list samples remain, 2992 bytes.
    EXPECT_EQ(wave.GetBytesLeft(), (900 - 152) * 4);
}

TEST_F(WaveTest, ChangesInsideTheCutListAreSeenAtTheNextRebuild)
{
    wave.SetFileName(MakeWave("a.wav", Pattern(1000 * 4)));
    TMMCutList cuts;
    wave.SetCutList(&cuts);
    NoticeLog notices(wave, "notice", &log);
    // The wave keeps a pointer to the list, but adding a region changes nothing until SetCutList
    // is called again. Neither the change nor the rebuild sends a notice.
    cuts.Add({0, 0, 500, 2000, 0});
    EXPECT_EQ(wave.GetListSamples(), 1000);
    wave.SetCutList(&cuts);
    EXPECT_EQ(wave.GetListSamples(), 500);
    EXPECT_TRUE(log.empty());
}

// ---- creating and writing ---------------------------------------------------

TEST_F(WaveTest, ACreatedFileGrowsWithEveryWriteAndReadsBackInSox)
{
    const std::string path = PathOf("new.wav");
    NoticeLog notices(wave, "notice", &log);
    // CreateNewFile sends one notice and leaves the wave not IsOpen, yet ready for WriteData.
    wave.CreateNewFile(path, &RecorderFormat);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(wave.FileName(), path);
    EXPECT_FALSE(wave.IsOpen());
    EXPECT_EQ(wave.DataSize(), 0);
    const Bytes data = Pattern(3 * 8096);
    // Three writes of 8096 bytes make 24288 bytes, 6072 samples. EndSample, DataSize and the read
    // list all grow with each write, while the position stays 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(wave.WriteData(data.data() + i * 8096, 8096), 8096);
    EXPECT_EQ(wave.EndSample(), 3 * 8096 / 4);
    EXPECT_EQ(wave.DataSize(), 3 * 8096 / 4);
    EXPECT_EQ(wave.GetListSamples(), 3 * 8096 / 4);
    EXPECT_EQ(wave.GetPosition(), 0);
    EXPECT_EQ(log.size(), 1u);  // writes send no notice
    wave.CloseFile();
    // The test fails rather than skips when sox is missing.
    ASSERT_TRUE(HaveTool("sox"));
    EXPECT_EQ(RunTool("sox --i -s " + Quote(path)).output, "6072\n");
    EXPECT_EQ(RunTool("sox --i -r " + Quote(path)).output, "44100\n");
    EXPECT_TRUE(SoxSamples(path) == data);
}

TEST_F(WaveTest, ACreatedFileTakesItsNameAfterTheNotice)
{
    NoticeLog notices(wave, "notice", &log);
    std::string nameSeen = "none";
    // The callback runs while the notice is being sent.
    notices.during = [&] { nameSeen = wave.FileName(); };
    wave.CreateNewFile(PathOf("new.wav"), &RecorderFormat);
    EXPECT_EQ(log.size(), 1u);
    // During the notice the name is still empty; the new name is set only after observers are
    // told.
    EXPECT_EQ(nameSeen, "");
    EXPECT_EQ(wave.FileName(), PathOf("new.wav"));
}

TEST_F(WaveTest, CreateNewFileReplacesAnExistingFile)
{
    const std::string path = MakeWave("old.wav", Pattern(40000));
    wave.CreateNewFile(path, &RecorderFormat);
    wave.WriteData("abcdefgh", 8);
    wave.CloseFile();
    // The created file's size is the 8 data bytes plus 58 more, 46 before the data and 12 after
    // it, the same layout the size-limit test computes with. Nothing of the old 40000-byte file
    // remains.
    EXPECT_EQ(std::filesystem::file_size(path), 8u + 58u);
}

TEST_F(WaveTest, CreateNewFileDoesNothingWithoutANameOrAFormat)
{
    NoticeLog notices(wave, "notice", &log);
    // A null format or an empty name sends no notice and creates no file.
    wave.CreateNewFile("", &RecorderFormat);
    wave.CreateNewFile(PathOf("new.wav"), nullptr);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(std::filesystem::exists(PathOf("new.wav")));
}

TEST_F(WaveTest, RefusedCreationsKeepThePreviousContents)
{
    struct Case {
        const char* what;
        std::string name;
    };
    const std::string good = MakeWave("good.wav", Pattern(400));
    // The three names fail for different reasons, but all report "Unable to create wave file" and
    // leave good.wav loaded with its 100 samples.
    const Case cases[] = {
        {"a folder that does not exist", PathOf("no/such/folder/new.wav")},
        {"a name that is a folder", folder.string()},
        {"a name longer than 260 characters", PathOf(std::string(300, 'x') + ".wav")},
    };
    wave.SetFileName(good);
    NoticeLog notices(wave, "notice", &log);
    for (const Case& c : cases) {
        EXPECT_EQ(WaveError([&] { wave.CreateNewFile(c.name, &RecorderFormat); }), "Unable to create wave file")
            << c.what;
        EXPECT_EQ(wave.FileName(), good) << c.what;
        EXPECT_EQ(wave.DataSize(), 100) << c.what;
    }
    EXPECT_TRUE(log.empty());
}

TEST_F(WaveTest, NamingAnotherFileCompletesTheOneBeingWrittenBeforeTheNotice)
{
    const std::string first = PathOf("first.wav");
    const std::string second = MakeWave("second.wav", Pattern(400));
    wave.CreateNewFile(first, &RecorderFormat);
    const Bytes data = Pattern(5000);
    wave.WriteData(data.data(), 5000);
    NoticeLog notices(wave, "notice", &log);
    Bytes seenInNotice;
    // sox reads the first file while the notice for the second is being sent. It must already hold
    // all 5000 bytes, so the first file is completed before observers are told.
    notices.during = [&] { seenInNotice = SoxSamples(first); };
    wave.SetFileName(second);
    EXPECT_TRUE(seenInNotice == data);
}

TEST_F(WaveTest, NamingTheFileBeingWrittenIsRefusedAndTheWritingGoesOn)
{
    const std::string path = PathOf("take.wav");
    wave.CreateNewFile(path, &RecorderFormat);
    const Bytes data = Pattern(100000);
    ASSERT_EQ(wave.WriteData(data.data(), 60000), 60000);
    NoticeLog notices(wave, "notice", &log);
    // Naming the file that is still being written is refused as an invalid wave. The name stays,
    // no notice is sent, and the next write continues the same file.
    EXPECT_EQ(WaveError([&] { wave.SetFileName(path); }), "Invalid wave file...");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(wave.FileName(), path);
    EXPECT_EQ(wave.WriteData(data.data() + 60000, 40000), 40000);
    wave.CloseFile();
    // 60000 + 40000 bytes written is 100000 bytes, which is 25000 samples once the file is closed.
    EXPECT_EQ(wave.DataSize(), 25000);
    EXPECT_TRUE(SoxSamples(path) == data);
    // Finished, the same name is the same file again.
    wave.SetFileName(path);
    EXPECT_TRUE(log.empty());
}

TEST_F(WaveTest, DestroyingTheWaveCompletesItsFile)
{
    const std::string path = PathOf("new.wav");
    const Bytes data = Pattern(4000);
    {
        // The wave is destroyed at the closing brace while its file is still being written. sox
        // must then read all 4000 bytes, so the destructor completes the file.
        TMMWave doomed;
        doomed.CreateNewFile(path, &RecorderFormat);
        doomed.WriteData(data.data(), 4000);
    }
    EXPECT_TRUE(SoxSamples(path) == data);
}

TEST_F(WaveTest, OpenFileOfAnExistingFileWritesFromThePosition)
{
    const Bytes data = Pattern(1000 * 4);
    const std::string path = MakeWave("a.wav", data);
    wave.SetFileName(path);
    // Sample 900 is byte 3600. OpenFile on a named file writes from there, so the 800 new bytes
    // replace the last 100 samples and add 100 more, for an EndSample of 1100.
    wave.SetPosition(900);
    wave.OpenFile();
    const Bytes tail = Pattern(200 * 4, 9);
    EXPECT_EQ(wave.WriteData(tail.data(), 800), 800);
    EXPECT_EQ(wave.EndSample(), 1100);
    wave.CloseFile();
    Bytes expected(data.begin(), data.begin() + 3600);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_TRUE(SoxSamples(path) == expected);
}

TEST_F(WaveTest, IOBufferSizeIsAtLeast8192)
{
    // Sizes below 8192 are raised to 8192; larger sizes are kept as given.
    wave.SetIOBufferSize(100);
    EXPECT_EQ(wave.IOBufferSize(), 8192);
    wave.SetIOBufferSize(65536);
    EXPECT_EQ(wave.IOBufferSize(), 65536);
}

TEST_F(WaveTest, AnIOBufferThatCannotTakeOverTheFileIsAnError)
{
    wave.CreateNewFile(PathOf("new.wav"), &RecorderFormat);
    const Bytes data = Pattern(20000);
    // The 20000 written bytes are still held in the default 32768-byte buffer.
    wave.WriteData(data.data(), 20000);  // still in the 32768-byte buffer
    FileSizeLimit diskFull(100);
    // Resizing the buffer must first write out the held bytes. With the file capped at 100 bytes
    // by diskFull, that write fails, raising "Unable to setup file IO buffer", and the wave keeps
    // its file name.
    EXPECT_EQ(WaveError([&] { wave.SetIOBufferSize(65536); }), "Unable to setup file IO buffer");
    EXPECT_EQ(wave.FileName(), PathOf("new.wav"));
}

// ---- formats, assignment, raw data --------------------------------------------

TEST_F(WaveTest, AssignFormatGivesAFormatWithoutAFile)
{
    NoticeLog notices(wave, "notice", &log);
    // A null format is ignored without a notice.
    wave.AssignFormat(nullptr);
    EXPECT_TRUE(log.empty());
    // The wave gets a format with no file: one notice, an empty name, and a position of 0 instead
    // of -1.
    wave.AssignFormat(&RecorderFormat);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(wave.FileName(), "");
    EXPECT_EQ(wave.SampleRate(), 44100);
    EXPECT_EQ(wave.DataSize(), 0);
    EXPECT_EQ(wave.GetPosition(), 0);
    // Attaching the descriptor the wave already has sends no further notice.
    wave.AttachDescriptor(wave.Descriptor());  // its own descriptor: nothing
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(WaveTest, AssignCopiesAnotherWaveWithOneNotice)
{
    TMMWave source;
    source.SetTimeFormat(tfMillisecond);
    source.SetFileName(MakeWave("a.wav", Pattern(44100 * 4)));
    source.SetIOBufferSize(65536);
    source.SetPosition(250);
    TMMCutList cuts;
    cuts.Add({0, 0, 100, 400, 0});
    source.SetCutList(&cuts);
    wave.SetFileName(MakeWave("b.wav", Pattern(400)));
    NoticeLog notices(wave, "notice", &log);
    // Assign takes the source's file, time format, position, buffer size, cut list and
    // FileMustExist, and sends a single notice.
    wave.Assign(&source);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(wave.FileName(), source.FileName());
    EXPECT_EQ(wave.TimeFormat(), tfMillisecond);
    EXPECT_EQ(wave.GetPosition(), 250);
    EXPECT_EQ(wave.IOBufferSize(), 65536);
    // The cut list is shared by pointer, not copied.
    EXPECT_EQ(wave.CutList(), &cuts);
    // The file's 44100 samples minus the 100-sample cut give 44000. GetListSamples counts samples
    // even in the millisecond time format.
    EXPECT_EQ(wave.GetListSamples(), 44000);
    EXPECT_EQ(wave.FileMustExist(), source.FileMustExist());
}

TEST_F(WaveTest, AssignOfAWaveWithOnlyAFormatOrOnlyAMissingName)
{
    TMMWave formatOnly;
    formatOnly.AssignFormat(&RecorderFormat);
    // From a wave with only a format, the copy gets the format and no name.
    wave.Assign(&formatOnly);
    EXPECT_EQ(wave.SampleRate(), 44100);
    EXPECT_EQ(wave.FileName(), "");

    TMMWave named;
    named.SetFileMustExist(false);
    named.SetFileName(PathOf("missing.wav"));
    NoticeLog notices(wave, "notice", &log);
    // From a missing file named with FileMustExist false, the copy gets the name and the flag but
    // no format, and sends one notice.
    wave.Assign(&named);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(wave.FileName(), PathOf("missing.wav"));
    EXPECT_FALSE(wave.FileMustExist());
    EXPECT_EQ(wave.GetPWaveFormat(), nullptr);
}

TEST_F(WaveTest, AssignOfNothingOfItselfAndOfAnotherKind)
{
    TMMCutList cuts;
    wave.SetFileName(MakeWave("a.wav", Pattern(400)));
    wave.SetCutList(&cuts);
    // Assigning a wave to itself leaves its file and its 100 samples as they were.
    wave.Assign(&wave);
    EXPECT_EQ(wave.DataSize(), 100);

    class Other : public vcl::TPersistent {};
    Other other;
    // Assign accepts only waves or null; any other TPersistent raises EConvertError.
    EXPECT_THROW(wave.Assign(&other), vcl::EConvertError);

    NoticeLog notices(wave, "notice", &log);
    // Assigning null empties the wave with one notice, dropping both the name and the cut list.
    wave.Assign(nullptr);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(wave.FileName(), "");
    EXPECT_EQ(wave.CutList(), nullptr);
}

TEST_F(WaveTest, AFailedAssignStillTellsTheObserversOfTheRelease)
{
    TMMWave source;
    const std::string path = MakeWave("a.wav", Pattern(400));
    source.SetFileName(path);
    // The source still holds the name, but the file is deleted, so reading it during Assign fails.
    std::filesystem::remove(path);
    wave.SetFileName(MakeWave("b.wav", Pattern(400)));
    NoticeLog notices(wave, "notice", &log);
    EXPECT_EQ(WaveError([&] { wave.Assign(&source); }), "Error reading wave file");
    // By the time the read fails, the wave has already released b.wav. Observers get that one
    // notice and the name is left empty.
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(wave.FileName(), "");
}

TEST_F(WaveTest, DestroyingTheWaveDetachesItsObservers)
{
    TMMObserver observer;
    {
        TMMWave doomed;
        doomed.AddObserver(&observer);
        EXPECT_NE(observer.Observable(), nullptr);
    }
    // The wave's destructor clears each observer's link to it.
    EXPECT_EQ(observer.Observable(), nullptr);
}

TEST_F(WaveTest, ARemovedObserverIsNotTold)
{
    NoticeLog kept(wave, "kept", &log);
    NoticeLog removed(wave, "removed", &log);
    // Only the observer still registered is told of the new format.
    wave.RemoveObserver(&removed.Observer());
    wave.AssignFormat(&RecorderFormat);
    EXPECT_EQ(log, std::vector<std::string>{"kept"});
}

TEST_F(WaveTest, TheDataPropertyIsNeverStoredAndIgnoredWhenRead)
{
    wave.SetFileName(MakeWave("a.wav", Pattern(400)));
    // The Data property is never written.
    EXPECT_TRUE(vcl::TBinaryPropertyWriter().Write(&wave).empty());
    // Reading a 4-byte Data property changes nothing: the file's 100 samples stay.
    vcl::TBinaryPropertyReader().Read(&wave, {{"Data", {1, 2, 3, 4}}});
    EXPECT_EQ(wave.DataSize(), 100);
}

// ---- files beyond 2 GiB -----------------------------------------------------

TEST_F(WaveTest, AFileBeyond2GiBPlaysToItsLastSample)
{
    // 0x90000000 data bytes is more than INT32_MAX, yet it divides into 603979776 frames, which
    // fit in 32 bits.
    constexpr std::uint64_t dataBytes = 0x90000000;
    constexpr std::int32_t frames = dataBytes / 4;
    const std::string path = MakeWave("large.wav", Pattern(400));
    const std::size_t dataOffset = GrowLastDataChunk(path, dataBytes);
    const Bytes tail = Pattern(8, 9);
    // The last 8 data bytes get a known tail, so reading them proves the wave reaches the file's
    // true end.
    WriteAt(path, dataOffset + dataBytes - tail.size(), tail);

    wave.SetFileName(path);
    EXPECT_EQ(wave.DataSize(), frames);
    EXPECT_EQ(wave.FileSize(), INT32_MAX);  // saturated: the 32-bit property cannot hold it
    wave.SetTimeFormat(tfByte);
    // In bytes, DataSize is clamped to INT32_MAX like FileSize.
    EXPECT_EQ(wave.DataSize(), INT32_MAX);
    wave.SetTimeFormat(tfMillisecond);
    // 603979776 / 44.1 is 13695686.53 ms, which rounds up to 13695687.
    EXPECT_EQ(wave.DataSize(), 13695687);  // 603979776 samples at 44100 Hz
    wave.SetTimeFormat(tfSample);
    wave.OpenFile();
    // GetBytesLeft and GetListBytes are compared as 64-bit values and report the full byte count.
    EXPECT_EQ(wave.GetBytesLeft(), static_cast<std::int64_t>(dataBytes));
    EXPECT_EQ(wave.GetListBytes(), static_cast<std::int64_t>(dataBytes));
    // Two frames before the end leaves 8 bytes, exactly the tail.
    wave.SetPosition(frames - 2);
    EXPECT_EQ(wave.GetBytesLeft(), 8);
    EXPECT_TRUE(ReadAll(wave) == tail);
    EXPECT_EQ(wave.GetPosition(), frames);
    // The unchanged file named again is the same file: nothing happens.
    NoticeLog notices(wave, "notice", &log);
    wave.SetFileName(path);
    EXPECT_TRUE(log.empty());
}

// ---- why writes stop short ------------------------------------------------

TEST_F(WaveTest, AWriteAtTheLargestRiffFileReportsTheSizeLimitAndTheFileFinishes)
{
    const std::string path = PathOf("limit.wav");
    wave.CreateNewFile(path, &RecorderFormat);
    const Bytes block = Pattern(8096);
    EXPECT_EQ(wave.WriteError(), weNone);
    ASSERT_EQ(wave.WriteData(block.data(), 8096), 8096);
    EXPECT_EQ(wave.WriteError(), weNone);
    // As if four gigabytes had been recorded: the file's place moves near
    // the limit, sparsely.
    const std::int64_t largestData = (0xFFFFFFFFLL - 46 - 12) / 4 * 4;
    // Seeking the descriptor's handle moves the write point to 4000 bytes short of that limit
    // without writing the bytes in between.
    ASSERT_EQ(win::mmioSeek64(wave.Descriptor()->Handle, 46 + largestData - 4000, SEEK_SET), 46 + largestData - 4000);
    // Only the 4000 bytes that fit are written, and WriteError says why the write stopped short. A
    // further write returns 0 and keeps that error.
    EXPECT_EQ(wave.WriteData(block.data(), 8096), 4000);
    EXPECT_EQ(wave.WriteError(), weSizeLimit);
    EXPECT_EQ(wave.WriteData(block.data(), 8096), 0);
    EXPECT_EQ(wave.WriteError(), weSizeLimit);
    wave.CloseFile();
    // After CloseFile the file is exactly as large as the limit allows.
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(46 + largestData + 12));
    if (HaveTool("soxi")) {
        EXPECT_EQ(SoxFrames(path), std::to_string(largestData / 4));
    }
    EXPECT_EQ(wave.DataSize(), largestData / 4);
}

TEST_F(WaveTest, AWriteTheDiskRefusesReportsADiskError)
{
    wave.CreateNewFile(PathOf("full.wav"), &RecorderFormat);
    const Bytes block = Pattern(8096);
    // The smallest buffer of 8192 bytes, together with the 20000-byte cap, makes writes reach the
    // disk early.
    wave.SetIOBufferSize(8192);
    {
        FileSizeLimit full(20000);
        std::int32_t written = 0;
        // The loop stops at a negative return or at the first error. Eight writes of 8096 bytes
        // pass the cap, so the refusal comes within the loop.
        for (int i = 0; i < 8 && written >= 0 && wave.WriteError() == weNone; ++i)
            written = wave.WriteData(block.data(), 8096);
    }
    EXPECT_EQ(wave.WriteError(), weDiskWrite);
    ASSERT_EQ(wave.WriteData(block.data(), 8096), 8096);
    // Once the cap is lifted a write succeeds, and WriteError returns to weNone. Clear also resets
    // it.
    EXPECT_EQ(wave.WriteError(), weNone);  // it tells of the last write only
    wave.Clear();
    EXPECT_EQ(wave.WriteError(), weNone);
}

// ---- long ADPCM files ----------------------------------------------------

struct LongAdpcmCase {
    const char* name;
    // $IN and $OUT are set in the environment of sh when the command runs.
    const char* encoder;  // the shell command that writes $OUT from $IN
    int rate;
    std::uint32_t blockAlign;
    // The block count times blockAlign gives the data bytes. For IMA that is 157194 * 256 =
    // 40241664 bytes, just over 3600 s at 11177.8 bytes a second.
    std::uint32_t blocks;  // an hour or more of the format
};

// Each case runs with its own WaveTest fixture.
class LongAdpcm : public WaveTest, public ::testing::WithParamInterface<LongAdpcmCase> {};

// An hour of the common ADPCM formats, an outside tool's file grown
// sparsely, reads to its last data byte. Samples turn into bytes through
// the byte rate the samples per block give, a fraction: rounded down, the
// bytes of an hour fall whole blocks short of the data.
TEST_P(LongAdpcm, ReadsEveryDataByte)
{
    const LongAdpcmCase& c = GetParam();
    // Both tools are required even though each case encodes with only one of them.
    for (const char* tool : {"sox", "ffmpeg"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    const std::string source = PathOf("source.wav");
    const std::string path = PathOf("long.wav");
    // The source is 0.1 s of a 300 Hz sine, mono and 16-bit, at the case's rate.
    ASSERT_EQ(
        RunTool("sox -n -r " + std::to_string(c.rate) + " -c 1 -b 16 " + Quote(source) + " synth 0.1 sine 300").status,
        0);
    // The encoder text sits in single quotes, so its double-quoted $IN and $OUT expand inside sh.
    ASSERT_EQ(RunTool("IN=" + Quote(source) + " OUT=" + Quote(path) + " sh -c '" + c.encoder + "'").status, 0);
    const std::uint64_t dataBytes = std::uint64_t{c.blockAlign} * c.blocks;
    // The data chunk of the tool's short file is grown to the full byte count.
    GrowLastDataChunk(path, dataBytes);
    wave.SetFileName(path);
    // A different block size from the tool would make dataBytes wrong, so this is asserted first.
    ASSERT_EQ(wave.GetPWaveFormat()->nBlockAlign, c.blockAlign);
    wave.OpenFile();
    // Rounded up, the bytes may run past the data; the reader stops at its end.
    EXPECT_GE(wave.GetBytesLeft(), static_cast<std::int64_t>(dataBytes));
    std::uint64_t read = 0;
    std::vector<unsigned char> buffer(65536);
    // The loop reads until ReadData returns -1 at the end. The sum must be the data's bytes
    // exactly, neither short nor past them.
    for (std::int32_t got; (got = wave.ReadData(buffer.data(), 65536)) > 0;) read += static_cast<std::uint64_t>(got);
    EXPECT_EQ(read, dataBytes);
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Formats, LongAdpcm,
                         ::testing::Values(
                             // 505 samples in 256 bytes: 11177.8 bytes a second
                             LongAdpcmCase{"ImaMono22050", "sox \"$IN\" -e ima-adpcm \"$OUT\"", 22050, 256, 157194},
                             // 1012 samples in 512 bytes: 11155.7 bytes a second
                             LongAdpcmCase{"MsMono22050", "sox \"$IN\" -e ms-adpcm \"$OUT\"", 22050, 512, 78438},
                             // a nibble a sample: 5512.5 bytes a second
                             LongAdpcmCase{"YamahaMono11025",
                                           "ffmpeg -v error -i \"$IN\" -c:a adpcm_yamaha -y \"$OUT\"", 11025, 1024,
                                           19380}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mm
