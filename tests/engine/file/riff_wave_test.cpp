// The RIFF WAVE file layer: files we write must read the same in sndfile-info,
// ffprobe and sox; files made by ffmpeg, sox and sndfile-convert must read
// right here; damaged files are refused or cut, never overrun.
#include "engine/file/riff_wave.h"

#include "engine/base/engine_utils.h"
#include "engine/format/wave_format.h"
#include "platform/system.h"
#include "tests/engine/capture_fixtures.h"
#include "tests/engine/riff_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace mm;
using namespace mm::testing;
using win::WAVEFORMATEX;

// The form type passed to every ReadWaveHeader call here; a RIFF form of another type, such as
// "AVI ", is refused.
constexpr win::FOURCC Wave = MakeFourCC('W', 'A', 'V', 'E');

// Frees what a test leaves behind.
struct Held {
    // FreeWaveDescriptor clears the pointer it is given, so a descriptor the test freed itself
    // leaves nothing to free here; one still holding its file is closed without being finished, as
    // FreeClosesWithoutFinishingAndClearsTheReference shows.
    ~Held()
    {
        if (descriptor != nullptr) FreeWaveDescriptor(descriptor);
    }
    PWaveFileDescriptor descriptor = nullptr;
};

// Records `data` the way the wave object does: 8096-byte buffers through a
// 32768-byte I/O buffer.
void Record(const std::string& path, const WAVEFORMATEX& format, const Bytes& data, std::size_t piece = 8096)
{
    // The order matters: SetWaveIOBuffer returns WaveErrNoFormat until CreateWaveFile has opened
    // the file, and only CloseWaveFile writes the final sizes and the "fact" chunk. A failed
    // ASSERT returns from Record only, so the caller goes on with whatever file was left.
    Held held;
    ASSERT_EQ(CreateWaveDescriptor(held.descriptor, &format), 0);
    ASSERT_EQ(CreateWaveFile(held.descriptor, path), 0);
    ASSERT_EQ(SetWaveIOBuffer(held.descriptor, 32768), 0);
    for (std::size_t at = 0; at < data.size(); at += piece) {
        // The last write takes the remainder: 1001 bytes with the default piece go out as one
        // write of 1001.
        const auto count = static_cast<std::int32_t>(std::min(piece, data.size() - at));
        ASSERT_EQ(WriteWaveData(held.descriptor, data.data() + at, count), count);
    }
    ASSERT_EQ(CloseWaveFile(held.descriptor), 0);
}

// Reads the whole data of an opened descriptor.
Bytes ReadAll(TWaveFileDescriptor* descriptor, std::int32_t piece = 8096)
{
    Bytes all;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(piece));
    // ReadWaveData returns -1 once nothing is left, ending the loop at the end of the range; only
    // the bytes it reports are kept.
    for (std::int32_t got; (got = ReadWaveData(descriptor, buffer.data(), piece)) > 0;)
        all.insert(all.end(), buffer.begin(), buffer.begin() + got);
    return all;
}

Bytes Slice(const Bytes& bytes, std::size_t at, std::size_t count)
{
    // No bounds check: at + count must lie within bytes.
    return Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + count));
}

Bytes Decoded(const std::string& command)
{
    // The tool's standard output as bytes; its exit status is not looked at, so a failed decode
    // shows up as a mismatch.
    const ToolResult result = RunTool(command);
    return Bytes(result.output.begin(), result.output.end());
}

// ---- Writing: layout and outside readers -----------------------------------

struct RecordingCase {
    const char* name;
    WAVEFORMATEX format;
    Bytes extra;  // format bytes past the 18 of the record
    std::size_t dataBytes;
    // The whole file on disk; riffSize, the RIFF header's size field, is this minus 8 in each case
    // below.
    std::uint32_t fileSize;
    std::uint32_t riffSize;
    std::uint32_t factCount;
};

class RecordingLayout : public RiffFileTest, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(RecordingLayout, FileHasExactlyTheChunksSizesAndCount)
{
    const RecordingCase& c = GetParam();
    const Bytes data = Pattern(c.dataBytes);
    // The record is built as bytes so that a format with bytes after cbSize can be passed through
    // the WAVEFORMATEX pointer below.
    Bytes record = FormatBytes(c.format, 18, c.extra);
    const std::string path = PathOf("rec.wav");
    {
        Held held;
        ASSERT_EQ(CreateWaveDescriptor(held.descriptor, reinterpret_cast<const WAVEFORMATEX*>(record.data())), 0);
        ASSERT_EQ(CreateWaveFile(held.descriptor, path), 0);
        // 12 bytes of "RIFF", size and "WAVE", 8 of the "fmt " header, the record plus a pad byte
        // when its length is odd, and 8 of the "data" header: an 18-byte record puts the data at
        // 46, the 19-byte one at 48.
        EXPECT_EQ(held.descriptor->DataOffset, 20 + record.size() + record.size() % 2 + 8);
        ASSERT_EQ(SetWaveIOBuffer(held.descriptor, 32768), 0);
        for (std::size_t at = 0; at < data.size(); at += 8096) {
            const auto count = static_cast<std::int32_t>(std::min<std::size_t>(8096, data.size() - at));
            ASSERT_EQ(WriteWaveData(held.descriptor, data.data() + at, count), count);
        }
        ASSERT_EQ(CloseWaveFile(held.descriptor), 0);
        // CloseWaveFile releases the file but keeps the descriptor, whose sizes are checked next.
        EXPECT_EQ(held.descriptor->Handle, nullptr);
        EXPECT_EQ(held.descriptor->FileSize, c.fileSize);
        EXPECT_EQ(held.descriptor->DataSize, c.dataBytes);
        EXPECT_EQ(held.descriptor->SampleCount, c.factCount);
        // RangeEnd ends at the fact count, the number of samples.
        EXPECT_EQ(held.descriptor->RangeEnd, static_cast<std::int32_t>(c.factCount));
    }
    // The finished layout is these three chunks and no other: format, data, then "fact" after the
    // data.
    const Bytes expected =
        RiffForm(Join({Chunk("fmt ", record), Chunk("data", data), Chunk("fact", Le32(c.factCount))}));
    const Bytes written = ReadFile(path);
    ASSERT_EQ(written.size(), c.fileSize);
    EXPECT_EQ(LoadLe32(written, 4), c.riffSize);
    // Comparing the whole file checks the pad bytes too.
    EXPECT_TRUE(written == expected);
}

// CD stereo: 46 + 1764000 + 12 = 1764058. Odd mono: 46 + 1001 + 1 pad + 12 = 1060. The last format
// has tag 0x55 and states 1000 bytes per second at 8000 Hz, so its 10 data bytes count 10 × 8000 /
// 1000 = 80 samples, and its file is 48 + 10 + 12 = 70.
INSTANTIATE_TEST_SUITE_P(
    Recordings, RecordingLayout,
    ::testing::Values(
        // 10 s of the recorder's format: data at offset 46, N + 58 bytes.
        RecordingCase{"TenSecondsOfCdStereo", Pcm(2, 44100, 16), {}, 1764000, 1764058, 1764050, 441000},
        // One zero pad byte after the data; "fact" follows it.
        RecordingCase{"OddByteCountMono8", Pcm(1, 8000, 8), {}, 1001, 1060, 1052, 1001},
        RecordingCase{"NoDataAtAll", Pcm(2, 44100, 16), {}, 0, 58, 50, 0},
        // A record of 19 bytes gets a pad byte before "data".
        RecordingCase{"OddFormatRecord", WAVEFORMATEX{0x0055, 1, 8000, 1000, 1, 0, 1}, {0x42}, 10, 70, 62, 80}),
    [](const auto& info) { return std::string(info.param.name); });

struct OutsideCase {
    const char* name;
    WAVEFORMATEX format;
    std::size_t dataBytes;
    const char* ffmpegSampleFormat;
};

class OutsideReaders : public RiffFileTest, public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(OutsideReaders, ReportOurFormatFramesAndBytes)
{
    const OutsideCase& c = GetParam();
    // Any missing reader skips the case.
    for (const char* tool : {"sndfile-info", "ffprobe", "ffmpeg", "sox"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    const Bytes data = Pattern(c.dataBytes, 5);
    const std::string path = PathOf("ours.wav");
    Record(path, c.format, data);
    // Frames are data bytes over the block alignment: for Stereo8At11025, 11026 / 2 = 5513.
    const std::string frames = std::to_string(c.dataBytes / c.format.nBlockAlign);

    const std::string info = RunTool("sndfile-info " + Quote(path)).output;
    EXPECT_EQ(SndfileValue(info, "Frames"), frames) << info;
    EXPECT_EQ(SndfileValue(info, "Channels "), std::to_string(c.format.nChannels)) << info;
    EXPECT_EQ(SndfileValue(info, "Sample Rate "), std::to_string(c.format.nSamplesPerSec)) << info;
    EXPECT_EQ(SndfileValue(info, "  Bit Width"), std::to_string(c.format.wBitsPerSample)) << info;
    // sndfile-info lists "fact" with 4, the size of a chunk holding one 32-bit count.
    EXPECT_EQ(SndfileValue(info, "fact"), "4") << info;

    const std::string probe = RunTool(
                                  "ffprobe -v error -show_entries stream=codec_tag,sample_rate,channels,"
                                  "bits_per_sample,duration_ts -of default=noprint_wrappers=1 " +
                                  Quote(path))
                                  .output;
    // 0x0001 is the PCM format tag.
    EXPECT_EQ(Field(probe, "codec_tag="), "0x0001") << probe;
    EXPECT_EQ(Field(probe, "sample_rate="), std::to_string(c.format.nSamplesPerSec)) << probe;
    EXPECT_EQ(Field(probe, "channels="), std::to_string(c.format.nChannels)) << probe;
    EXPECT_EQ(Field(probe, "bits_per_sample="), std::to_string(c.format.wBitsPerSample)) << probe;
    EXPECT_EQ(Field(probe, "duration_ts="), frames) << probe;

    // With -s, -r and -c sox prints the frame count, the rate and the channel count, each on its
    // own line.
    EXPECT_EQ(RunTool("sox --i -s " + Quote(path)).output, frames + "\n");
    EXPECT_EQ(RunTool("sox --i -r " + Quote(path)).output, std::to_string(c.format.nSamplesPerSec) + "\n");
    EXPECT_EQ(RunTool("sox --i -c " + Quote(path)).output, std::to_string(c.format.nChannels) + "\n");

    // Both decoders must give back exactly the written bytes, so for odd data the pad byte must
    // not decode as a sample; ffmpegSampleFormat is u8 for the 8-bit cases and s16le for the
    // 16-bit ones.
    EXPECT_TRUE(Decoded("sox " + Quote(path) + " -t raw -") == data) << "sox decodes other bytes";
    EXPECT_TRUE(Decoded("ffmpeg -v error -i " + Quote(path) + " -f " + c.ffmpegSampleFormat + " -") == data)
        << "ffmpeg decodes other bytes";
}

INSTANTIATE_TEST_SUITE_P(Formats, OutsideReaders,
                         ::testing::Values(OutsideCase{"CdStereo16", Pcm(2, 44100, 16), 176400, "s16le"},
                                           OutsideCase{"Mono8OddLength", Pcm(1, 8000, 8), 1001, "u8"},
                                           OutsideCase{"Mono16At22050", Pcm(1, 22050, 16), 22050, "s16le"},
                                           OutsideCase{"Stereo8At11025", Pcm(2, 11025, 8), 11026, "u8"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The recorder tests judge their files with SndfileAccepts: it must refuse
// every wrong size, not only what the outside tools complain about.
TEST_F(RiffFileTest, TheWrittenFileCheckRefusesEveryWrongSize)
{
    for (const char* tool : {"sndfile-info", "soxi"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    const std::string good = PathOf("good.wav");
    Record(good, Pcm(2, 44100, 16), Pattern(4000));
    std::string report;
    // The check must accept the good recording before its refusals of the damaged copies mean
    // anything.
    EXPECT_TRUE(SndfileAccepts(good, &report)) << report;
    const Bytes file = ReadFile(good);  // data at 46, "fact" count at 4054
    // The damages: the RIFF size off by 2 or by the 12 bytes of "fact", a data size one frame
    // short (3996 of 4000), a wrong fact count, and the last 16 bytes gone, which takes the "fact"
    // chunk and one frame.
    struct Damage {
        const char* what;
        Bytes bytes;
    };
    // clang-format off
    const Damage damages[] = {
        {"RIFF size too large", [&] { Bytes b = file; StoreLe32(b, 4, LoadLe32(b, 4) + 2); return b; }()},
        {"RIFF size too small", [&] { Bytes b = file; StoreLe32(b, 4, LoadLe32(b, 4) - 12); return b; }()},
        {"data size short of the samples", [&] { Bytes b = file; StoreLe32(b, 42, 3996); return b; }()},
        {"fact count wrong", [&] { Bytes b = file; StoreLe32(b, 4054, 999); return b; }()},
        {"file cut short", Slice(file, 0, file.size() - 16)},
    };
    // clang-format on
    for (const Damage& damage : damages) {
        // Each damaged copy overwrites the same fixture name.
        const std::string path = WriteFixture("damaged.wav", damage.bytes);
        EXPECT_FALSE(SndfileAccepts(path)) << damage.what;
    }
}

TEST_F(RiffFileTest, WrittenFileReadsBackWithTheSameFormatAndData)
{
    const WAVEFORMATEX format = Pcm(1, 8000, 8);
    const Bytes data = Pattern(1001);
    const std::string path = PathOf("round.wav");
    Record(path, format, data);

    Held held;
    // ReadWaveHeader closes the file again: Handle stays null until OpenWaveData.
    ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
    EXPECT_EQ(held.descriptor->Handle, nullptr);
    EXPECT_EQ(held.descriptor->SourceKind, WaveSourceFile);
    // 18 bytes: the whole record, cbSize included.
    EXPECT_EQ(std::memcmp(held.descriptor->Format(), &format, 18), 0);
    // The pad byte after the odd data is not a sample.
    EXPECT_EQ(held.descriptor->DataSize, 1001u);
    EXPECT_EQ(held.descriptor->SampleCount, 1001u);
    ASSERT_EQ(OpenWaveData(held.descriptor), 0);
    // After OpenWaveData the data reads back exactly as written.
    EXPECT_TRUE(ReadAll(held.descriptor) == data);
}

// ---- Rewriting keeps the INFO texts and DISP items -------------------------

// Sub-chunks of a "LIST"/"INFO" body, in the order given.
Bytes InfoBody(std::initializer_list<std::pair<const char*, Bytes>> texts)
{
    // Sub-chunks are joined in the order given, so a test controls the order the reader meets them
    // in.
    Bytes body;
    for (const auto& [id, text] : texts) body = Join({body, Chunk(id, text)});
    return body;
}

// A 40-byte header's size, image size and colour count sit at offsets 0, 20 and 32; the rest is
// pattern. A shorter item only gets 40 in its first byte, so it claims a header longer than
// itself.
Bytes Dib(std::uint32_t headerSize, std::uint32_t imageSize, std::uint32_t colours, std::size_t length)
{
    Bytes dib = Pattern(length, 9);
    if (length >= 40) {
        StoreLe32(dib, 0, headerSize);
        StoreLe32(dib, 20, imageSize);
        StoreLe32(dib, 32, colours);
    } else if (!dib.empty()) {
        dib[0] = 40;
    }
    return dib;
}

// The item's body: its clipboard format as 4 little-endian bytes, then the data.
Bytes Disp(std::uint32_t clipboardFormat, const Bytes& data)
{
    return Chunk("DISP", Join({Le32(clipboardFormat), data}));
}

TEST_F(RiffFileTest, RewrittenFileCarriesItsTextsInTableOrderAndItsDispItems)
{
    const WAVEFORMATEX format = Pcm(1, 8000, 8);
    const Bytes data = Pattern(100);
    // ICMT holds only a zero and IXYZ is no known id.
    const Bytes info = InfoBody({{"ISFT", Sz("Writer")},
                                 {"INAM", Sz("Title")},
                                 {"IXYZ", Sz("unknown")},
                                 {"ICMT", Bytes{0}},
                                 {"IART", Text("Artist")}});  // no terminating zero
    const std::string path = WriteFixture(
        "lists.wav", RiffForm(Join({Chunk("fmt ", FormatBytes(format, 16)), Chunk("data", data),
                                    Disp(CF_TEXT, Sz("Caption")), Disp(3, Pattern(6)), ListChunk("INFO", info)})));
    Held held;
    ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
    // FindInfoEntry matches ids exactly, so "inam" finds nothing, and an unknown id gets no entry.
    const TRiffInfoList& texts = *held.descriptor->InfoList;
    EXPECT_EQ(InfoText(texts, *FindInfoEntry(texts, "ISFT")), "Writer");
    EXPECT_EQ(InfoText(texts, *FindInfoEntry(texts, "INAM")), "Title");
    // IART had no terminating zero yet reads whole.
    EXPECT_EQ(InfoText(texts, *FindInfoEntry(texts, "IART")), "Artist");
    // A text of a single zero reads as empty.
    EXPECT_EQ(InfoText(texts, *FindInfoEntry(texts, "ICMT")), "");
    EXPECT_EQ(FindInfoEntry(texts, "IXYZ"), nullptr);
    EXPECT_EQ(FindInfoEntry(texts, "inam"), nullptr);
    // Both DISP items are read, the second being of format 3.
    ASSERT_NE(held.descriptor->DispList->First, nullptr);
    ASSERT_NE(held.descriptor->DispList->First->Next, nullptr);
    EXPECT_EQ(held.descriptor->DispList->First->Next->ClipboardFormat, 3u);

    // Append four samples; finishing rewrites everything after the data.
    ASSERT_EQ(OpenWaveData(held.descriptor), 0);
    // 100 is one past the last of 100 samples; the seek lands on 99.
    ASSERT_EQ(SeekWaveSample(held.descriptor, 100), 0);
    EXPECT_EQ(held.descriptor->Position, 99);
    ASSERT_EQ(SeekWaveSample(held.descriptor, 0), 0);
    // Reading to the end leaves the position at the end of the data, so the write below appends.
    ASSERT_EQ(static_cast<std::size_t>(ReadAll(held.descriptor).size()), data.size());
    const Bytes more = Pattern(4, 3);
    // 4 mono 8-bit bytes are 4 samples: 100 + 4 in both size and count.
    ASSERT_EQ(WriteWaveData(held.descriptor, more.data(), 4), 4);
    EXPECT_EQ(held.descriptor->DataSize, 104u);
    EXPECT_EQ(held.descriptor->SampleCount, 104u);
    ASSERT_EQ(CloseWaveFile(held.descriptor), 0);

    // After the data and the new "fact" come the text DISP item and the LIST; the format-3 item,
    // the empty ICMT and the unknown IXYZ are dropped, the texts come in table order, IART, INAM,
    // ISFT, and IART gains its terminating zero.
    const Bytes expected = RiffForm(
        Join({Chunk("fmt ", FormatBytes(format, 16)), Chunk("data", Join({data, more})), Chunk("fact", Le32(104)),
              Disp(CF_TEXT, Sz("Caption")),
              ListChunk("INFO", InfoBody({{"IART", Sz("Artist")}, {"INAM", Sz("Title")}, {"ISFT", Sz("Writer")}}))}));
    // The old trailing chunks were longer: their last bytes stay behind the
    // form, which readers ignore.
    const Bytes rewritten = ReadFile(path);
    // FileSize follows the file on disk, stale tail included.
    EXPECT_EQ(held.descriptor->FileSize, rewritten.size());
    ASSERT_GE(rewritten.size(), expected.size());
    EXPECT_TRUE(Slice(rewritten, 0, expected.size()) == expected);

    // The byte checks above run without ffprobe; only the tag check needs it.
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is missing";
    const std::string tags =
        RunTool("ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 " + Quote(path)).output;
    EXPECT_NE(tags.find("TAG:title=Title"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:artist=Artist"), std::string::npos) << tags;
}

TEST_F(RiffFileTest, TextsFromFfmpegMetadataSurviveARewrite)
{
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg is missing";
    const std::string path = PathOf("tagged.wav");
    // 0.25 s of 16-bit mono at 8000 Hz: 2000 samples in 4000 bytes.
    ASSERT_EQ(RunTool("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.25:sample_rate=8000 -c:a pcm_s16le "
                      "-metadata title=Morning -metadata artist=Norvane -metadata comment=Take_3 -y " +
                      Quote(path))
                  .status,
              0);
    Held held;
    ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
    const TRiffInfoList& texts = *held.descriptor->InfoList;
    EXPECT_EQ(InfoText(texts, *FindInfoEntry(texts, "INAM")), "Morning");
    EXPECT_EQ(InfoText(texts, *FindInfoEntry(texts, "IART")), "Norvane");
    EXPECT_EQ(InfoText(texts, *FindInfoEntry(texts, "ICMT")), "Take_3");

    ASSERT_EQ(OpenWaveData(held.descriptor), 0);
    // Seeking to RangeEnd lands on the last sample, 1999, so the 2-byte write replaces it rather
    // than adding one.
    ASSERT_EQ(SeekWaveSample(held.descriptor, held.descriptor->RangeEnd), 0);
    const Bytes last = Pattern(2);
    ASSERT_EQ(WriteWaveData(held.descriptor, last.data(), 2), 2);  // overwrites the last sample
    ASSERT_EQ(CloseWaveFile(held.descriptor), 0);

    const std::string tags =
        RunTool("ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 " + Quote(path)).output;
    EXPECT_NE(tags.find("TAG:title=Morning"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:artist=Norvane"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:comment=Take_3"), std::string::npos) << tags;
    // The count stays 2000: the write did not extend the data.
    EXPECT_EQ(RunTool("sox --i -s " + Quote(path)).output, "2000\n");
}

TEST_F(RiffFileTest, FileWithoutTextsGetsNoListChunk)
{
    // Neither text is kept: INAM is empty and IXYZ unknown.
    const std::string path = WriteFixture(
        "empty-texts.wav", RiffForm(Join({Chunk("fmt ", FormatBytes(Pcm(1, 8000, 8))), Chunk("data", Pattern(10)),
                                          ListChunk("INFO", InfoBody({{"INAM", Bytes{0}}, {"IXYZ", Text("x")}}))})));
    Held held;
    ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
    ASSERT_EQ(OpenWaveData(held.descriptor), 0);
    ASSERT_EQ(WriteWaveData(held.descriptor, "ab", 2), 2);
    ASSERT_EQ(CloseWaveFile(held.descriptor), 0);
    const Bytes rewritten = ReadFile(path);
    EXPECT_FALSE(FindChunk(rewritten, "LIST").has_value());
    const auto fact = FindChunk(rewritten, "fact");
    ASSERT_TRUE(fact.has_value());
    // With no LIST, "fact" is the last chunk: its 4-byte count ends the form, and the RIFF size
    // counts everything after the first 8 bytes.
    EXPECT_EQ(LoadLe32(rewritten, 4), fact->dataOffset + 4 - 8);
}

// A DISP item's contents may claim more than the file held: only what was
// read is written back; a bitmap too short for its header is not written.
struct DispCase {
    const char* name;
    std::uint32_t clipboardFormat;
    Bytes data;
    Bytes written;  // the item's bytes after its clipboard format; empty: not written
};

class DispRewrite : public RiffFileTest, public ::testing::WithParamInterface<DispCase> {};

TEST_P(DispRewrite, WritesOnlyWhatWasRead)
{
    const DispCase& c = GetParam();
    const std::string path =
        WriteFixture("disp.wav", RiffForm(Join({Chunk("fmt ", FormatBytes(Pcm(1, 8000, 8))), Chunk("data", Pattern(10)),
                                                Disp(c.clipboardFormat, c.data)})));
    Held held;
    ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
    ASSERT_NE(held.descriptor->DispList->First, nullptr);
    // DataSize holds the bytes actually read for the item.
    EXPECT_EQ(held.descriptor->DispList->First->DataSize, c.data.size());
    ASSERT_EQ(OpenWaveData(held.descriptor), 0);
    // One written byte makes the close rewrite the chunks after the data.
    ASSERT_EQ(WriteWaveData(held.descriptor, "a", 1), 1);
    ASSERT_EQ(CloseWaveFile(held.descriptor), 0);

    const Bytes rewritten = ReadFile(path);
    const auto disp = FindChunk(rewritten, "DISP");
    // An empty `written` means the item must be gone from the file.
    if (c.written.empty()) {
        EXPECT_FALSE(disp.has_value());
        return;
    }
    ASSERT_TRUE(disp.has_value());
    // The chunk's size is the 4 bytes of clipboard format plus the kept data.
    EXPECT_EQ(disp->size, 4 + c.written.size());
    EXPECT_TRUE(Slice(rewritten, disp->dataOffset, disp->size) == Join({Le32(c.clipboardFormat), c.written}));
}

// Text is cut after its first zero and given one when it has none; one starting with a zero is
// dropped. A 40-byte header, 2 colours of 4 bytes and 8 image bytes make 56; image size 4 and no
// colours end at 44, so 6 of 50 bytes go; one claiming far more than the 60 bytes read keeps those
// 60; with no image size all 64 stay.
INSTANTIATE_TEST_SUITE_P(
    Items, DispRewrite,
    ::testing::Values(DispCase{"TextWithZero", CF_TEXT, Join({Sz("Hello"), Text("x")}), Sz("Hello")},
                      DispCase{"TextWithoutZeroGetsOne", CF_TEXT, Text("Hel"), Sz("Hel")},
                      DispCase{"TextStartingWithZero", CF_TEXT, Bytes{0, 'a'}, {}},
                      DispCase{"BitmapOfItsOwnSize", CF_DIB, Dib(40, 8, 2, 56), Dib(40, 8, 2, 56)},
                      DispCase{"BitmapClaimingMoreIsCut", CF_DIB, Dib(40, 0x7FFFFFF0, 0xFFFFFFFF, 60),
                               Dib(40, 0x7FFFFFF0, 0xFFFFFFFF, 60)},
                      DispCase{"BitmapTailBeyondItsSizeIsLeft", CF_DIB, Dib(40, 4, 0, 50),
                               Slice(Dib(40, 4, 0, 50), 0, 44)},
                      DispCase{"BitmapWithoutImageSizeKeepsAll", CF_DIB, Dib(40, 0, 0, 64), Dib(40, 0, 0, 64)},
                      DispCase{"BitmapShorterThanItsHeader", CF_DIB, Dib(0, 0, 0, 12), {}},
                      DispCase{"OtherFormatsAreNotWritten", 2, Pattern(8), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Files made by other programs ----------------------------------------

struct MadeCase {
    const char* name;
    const char* tool;
    std::string command;  // {src} is a 16-bit sine made by sox, {out} the file to make
    int rate;
    int channels;
    // The expected WAVE format tag: 1 PCM, 2 Microsoft ADPCM, 0x11 IMA ADPCM.
    win::WORD tag;
};

class MadeByOthers : public RiffFileTest, public ::testing::WithParamInterface<MadeCase> {
protected:
    // The source is 0.7 s of two mixed sines at the case's rate and channel count. Only the first
    // {src} and {out} are replaced, and the command must hold both. EXPECT, not ASSERT: a failed
    // tool leaves a missing file the test then reports.
    std::string Make(const MadeCase& c)
    {
        const std::string source = PathOf("source.wav");
        const std::string out = PathOf("made.wav");
        const ToolResult made = RunTool("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
                                        " -b 16 " + Quote(source) + " synth 0.7 sine 300 sine 500");
        EXPECT_EQ(made.status, 0);
        std::string command = c.command;
        command.replace(command.find("{src}"), 5, Quote(source));
        command.replace(command.find("{out}"), 5, Quote(out));
        EXPECT_EQ(RunTool(command).status, 0) << command;
        return out;
    }
};

TEST_P(MadeByOthers, ReadRightHere)
{
    const MadeCase& c = GetParam();
    for (const char* tool : {"sox", "sndfile-info", c.tool})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    const std::string path = Make(c);
    // The file's own chunks, found here, are the reference alongside sndfile-info.
    const Bytes file = ReadFile(path);
    const auto fmt = FindChunk(file, "fmt ");
    const auto data = FindChunk(file, "data");
    ASSERT_TRUE(fmt && data);
    const std::string info = RunTool("sndfile-info " + Quote(path)).output;

    Held held;
    ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
    const TWaveFileDescriptor& d = *held.descriptor;
    // Format() is the record as the descriptor holds it.
    const WAVEFORMATEX& format = *d.Format();
    EXPECT_EQ(format.wFormatTag, c.tag);
    EXPECT_EQ(std::to_string(format.nChannels), SndfileValue(info, "  Channels"));
    EXPECT_EQ(std::to_string(format.nSamplesPerSec), SndfileValue(info, "  Sample Rate"));
    EXPECT_EQ(std::to_string(format.nBlockAlign), SndfileValue(info, "  Block Align"));
    // FileSize is the whole file; DataOffset is where the data chunk's bytes begin.
    EXPECT_EQ(d.FileSize, file.size());
    EXPECT_EQ(d.DataOffset, data->dataOffset);
    EXPECT_EQ(std::to_string(data->size), SndfileValue(info, "data "));

    // The record is the file's "fmt " bytes; only the byte rate may be
    // repaired: libsndfile names the value it should have, rounded down,
    // which the repair rounds up where the samples per block leave a
    // fraction (sox writes it so).
    const std::size_t stored = static_cast<std::size_t>(WaveFormatSize(&format));
    if (c.tag == win::WAVE_FORMAT_PCM) {
        // A PCM record is held as 18 bytes, cbSize added, and its first 16 match the file whether
        // the file stored 16 or 18.
        EXPECT_EQ(stored, 18u);
        EXPECT_EQ(std::memcmp(&format, file.data() + fmt->dataOffset, 16), 0);
    } else {
        EXPECT_EQ(stored, fmt->size);
        EXPECT_EQ(std::to_string(format.cbSize), SndfileValue(info, "  Extra Bytes"));
        // The expected record is the file's chunk with only the byte rate, at offset 8, taken from
        // what was read; every other byte must match.
        Bytes expected = Slice(file, fmt->dataOffset, fmt->size);
        StoreLe32(expected, 8, format.nAvgBytesPerSec);
        EXPECT_TRUE(Slice(Bytes(reinterpret_cast<const unsigned char*>(&format),
                                reinterpret_cast<const unsigned char*>(&format) + stored),
                          0, stored) == expected);
        // The line holds either the rate alone or "... (should be N)"; named is N when present.
        const std::string rate = Field(info, "  Bytes/sec     : ");
        const std::size_t should = rate.find("should be ");
        const std::string named =
            should == std::string::npos ? rate : rate.substr(should + 10, rate.find(')') - should - 10);
        const std::string perBlock = SndfileValue(info, "  Samples/Block");
        // At 22050 Hz with 1024-byte blocks of 2041 samples, 22050 × 1024 / 2041 is 11062.8:
        // libsndfile would name 11062 and the repair gives 11063.
        const bool fraction =
            !perBlock.empty() && std::uint64_t{format.nSamplesPerSec} * format.nBlockAlign % std::stoul(perBlock) != 0;
        EXPECT_EQ(format.nAvgBytesPerSec, std::stoul(named) + (fraction ? 1 : 0));
    }

    // The stated data size holds when the file holds it (a pipe's guessed
    // sizes do not: then the data runs to the end of the file). PCM keeps whole
    // frames, ADPCM a last partial block too. libsndfile counts the same
    // samples where the data is whole blocks (it rounds a partial one either
    // way); sox counts a partial block's samples (but trusts a pipe's sizes).
    const std::size_t available = std::min<std::size_t>(data->size, file.size() - data->dataOffset);
    // PCM keeps whole frames only: 1001 bytes with 2-byte frames give 1000.
    const std::size_t dataSize =
        c.tag == win::WAVE_FORMAT_PCM ? available / format.nBlockAlign * format.nBlockAlign : available;
    EXPECT_EQ(d.DataSize, dataSize);
    // Compared only for whole blocks, where the two counts agree.
    if (dataSize % format.nBlockAlign == 0) {
        EXPECT_EQ(std::to_string(d.SampleCount), SndfileValue(info, "Frames"));
    }
    if (c.tag != win::WAVE_FORMAT_PCM) {
        EXPECT_EQ(std::to_string(d.SampleCount) + "\n", RunTool("soxi -s " + Quote(path)).output);
    }

    ASSERT_EQ(OpenWaveData(held.descriptor), 0);
    const Bytes read = ReadAll(held.descriptor);
    // What is read is the file's bytes from DataOffset, dataSize of them.
    EXPECT_TRUE(read == Slice(file, data->dataOffset, dataSize));
    if (c.tag == win::WAVE_FORMAT_PCM) {
        const Bytes decoded = Decoded("sox " + Quote(path) + " -t raw -");
        // For PCM sox decodes every available byte, possibly more than is read here, so only the
        // common prefix is compared.
        EXPECT_EQ(decoded.size(), available);
        EXPECT_TRUE(Slice(read, 0, std::min(read.size(), decoded.size())) == decoded) << "sox decodes other bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, MadeByOthers,
    ::testing::Values(
        MadeCase{"FfmpegU8Mono8000", "ffmpeg", "ffmpeg -v error -i {src} -c:a pcm_u8 -y {out}", 8000, 1, 1},
        MadeCase{"FfmpegS16Stereo44100", "ffmpeg", "ffmpeg -v error -i {src} -c:a pcm_s16le -y {out}", 44100, 2, 1},
        MadeCase{"FfmpegS16Mono22050Tagged", "ffmpeg",
                 "ffmpeg -v error -i {src} -c:a pcm_s16le -metadata title=Tune -y {out}", 22050, 1, 1},
        // Written to a pipe, the sizes stay as guessed before the data.
        MadeCase{"FfmpegThroughAPipe", "ffmpeg", "ffmpeg -v error -i {src} -c:a pcm_s16le -f wav - | cat > {out}",
                 22050, 2, 1},
        MadeCase{"SoxThroughAPipe", "sox", "sox {src} -t wav - | cat > {out}", 8000, 1, 1},
        MadeCase{"SoxU8Mono11025", "sox", "sox {src} -b 8 -e unsigned-integer {out}", 11025, 1, 1},
        MadeCase{"SoxS16Stereo48000", "sox", "sox {src} -b 16 {out}", 48000, 2, 1},
        MadeCase{"SoxU8MonoOddLength", "sox", "sox {src} -b 8 -e unsigned-integer {out} trim 0 1001s", 8000, 1, 1},
        MadeCase{"SndfileU8Mono11025", "sndfile-convert", "sndfile-convert -pcmu8 {src} {out}", 11025, 1, 1},
        MadeCase{"SndfileS16Stereo32000", "sndfile-convert", "sndfile-convert -pcm16 {src} {out}", 32000, 2, 1},
        MadeCase{"SoxMsAdpcmStereo22050", "sox", "sox {src} -e ms-adpcm {out}", 22050, 2, 2},
        MadeCase{"FfmpegMsAdpcmMono44100", "ffmpeg", "ffmpeg -v error -i {src} -c:a adpcm_ms -y {out}", 44100, 1, 2},
        MadeCase{"SndfileMsAdpcmMono8000", "sndfile-convert", "sndfile-convert -ms-adpcm {src} {out}", 8000, 1, 2},
        MadeCase{"SoxImaAdpcmMono22050", "sox", "sox {src} -e ima-adpcm {out}", 22050, 1, 0x11},
        MadeCase{"FfmpegImaAdpcmStereo44100", "ffmpeg", "ffmpeg -v error -i {src} -c:a adpcm_ima_wav -y {out}", 44100,
                 2, 0x11},
        MadeCase{"SndfileImaAdpcmStereo11025", "sndfile-convert", "sndfile-convert -ima-adpcm {src} {out}", 11025, 2,
                 0x11}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Unusual and damaged headers ---------------------------------------------

const WAVEFORMATEX Mono8 = Pcm(1, 8000, 8);
// Stereo16 has 4-byte frames and Mono8 1-byte ones; the counts below are in these.
const WAVEFORMATEX Stereo16 = Pcm(2, 44100, 16);

struct HeaderCase {
    const char* name;
    Bytes file;
    // 0 when the header reads, otherwise the code ReadWaveHeader must return.
    std::int32_t result;
    std::uint32_t dataSize;  // when read
    std::uint32_t sampleCount;
};

// Repairs with worked counts: an alignment of 6 becomes 4, so 400 bytes give 100 frames; 20-bit
// stereo takes 3 bytes a sample, 6 a frame, so 605 bytes are cut to 600; 12-bit mono takes 2, so
// 400 bytes give 200 frames; 8 bytes at 1000 bytes per second and 8000 Hz count 64 samples.
class HeaderCases : public RiffFileTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderCases, ReadsOrRefuses)
{
    const HeaderCase& c = GetParam();
    const std::string path = WriteFixture("case.wav", c.file);
    Held held;
    // A refused file leaves the descriptor null: no partly filled one is handed out.
    const std::int32_t result = ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile);
    ASSERT_EQ(result, c.result);
    if (result != 0) {
        EXPECT_EQ(held.descriptor, nullptr);
        return;
    }
    const TWaveFileDescriptor& d = *held.descriptor;
    EXPECT_EQ(d.DataSize, c.dataSize);
    EXPECT_EQ(d.SampleCount, c.sampleCount);
    EXPECT_EQ(d.RangeEnd, static_cast<std::int32_t>(c.sampleCount));
    // The data never runs past the file, and the stored format never exceeds the area holding it.
    EXPECT_LE(std::uint64_t{d.DataOffset} + d.DataSize, d.FileSize);
    EXPECT_LE(WaveFormatSize(d.Format()), d.FormatAreaSize());
    // Every byte of the range can be read, and nothing beyond the data.
    ASSERT_EQ(OpenWaveData(held.descriptor), 0);
    // A range of no samples reads nothing even when data bytes exist.
    EXPECT_EQ(ReadAll(held.descriptor).size(), c.sampleCount == 0 ? 0 : c.dataSize);
}

// The default 18 bytes include cbSize; 16 leave it out.
Bytes Fmt(const WAVEFORMATEX& format, std::size_t size = 18) { return Chunk("fmt ", FormatBytes(format, size)); }

// Works on a copy, so shared formats such as Stereo16 stay as they are.
WAVEFORMATEX With(WAVEFORMATEX format, void (*change)(WAVEFORMATEX&))
{
    change(format);
    return format;
}

Bytes Patched(Bytes file, std::size_t at, std::uint32_t value)
{
    StoreLe32(file, at, value);
    return file;
}

// 12 + 8 + 18 bytes put the "data" header at 38, its size field at 42 and the data at 46; 400
// bytes are 100 frames. A stated size inside the file, such as 100, is kept and gives 25 frames,
// while one beyond it, 0x7FFFFFF0 or all ones, gives way to the 400 bytes present.
const Bytes Plain = RiffForm(Join({Fmt(Stereo16), Chunk("data", Pattern(400))}));  // data size field at 42

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, HeaderCases,
    ::testing::Values(
        HeaderCase{"Plain", Plain, 0, 400, 100},
        HeaderCase{"FormatWithoutExtraSize", RiffForm(Join({Fmt(Stereo16, 16), Chunk("data", Pattern(400))})), 0, 400,
                   100},
        // Repaired to 4 first, then the data is rounded with it.
        HeaderCase{"PcmWithWrongAlignmentIsRepaired",
                   RiffForm(Join({Fmt(With(Stereo16, [](WAVEFORMATEX& f) { f.nBlockAlign = 6; f.nAvgBytesPerSec = 7; })),
                                  Chunk("data", Pattern(400))})),
                   0, 400, 100},
        // Samples of widths between whole bytes take whole bytes each.
        HeaderCase{"Pcm20BitStereoInThreeBytes",
                   RiffForm(Join({Fmt(With(Stereo16, [](WAVEFORMATEX& f) { f.wBitsPerSample = 20; f.nBlockAlign = 5; })),
                                  Chunk("data", Pattern(605))})),
                   0, 600, 100},
        HeaderCase{"Pcm12BitMonoInTwoBytes",
                   RiffForm(Join({Fmt(With(Mono8, [](WAVEFORMATEX& f) { f.wBitsPerSample = 12; })),
                                  Chunk("data", Pattern(400))})),
                   0, 400, 200},
        HeaderCase{"Pcm5BitMonoInOneByte",
                   RiffForm(Join({Fmt(With(Mono8, [](WAVEFORMATEX& f) { f.wBitsPerSample = 5; f.nBlockAlign = 0; })),
                                  Chunk("data", Pattern(9))})),
                   0, 9, 9},
        // A stream format's frames end where its data ends, whatever its
        // block alignment: MP3 written with nBlockAlign 1152 keeps all 1000
        // bytes, while PCM data is cut to whole blocks (the case above).
        HeaderCase{"Mp3DataIsNotCutToBlocks",
                   RiffForm(Join({Chunk("fmt ", FormatBytes(With(Stereo16,
                                                                 [](WAVEFORMATEX& f) {
                                                                     // With this tag the block alignment does not cut the
                                                                     // data; the count follows the byte rate: 1000 ×
                                                                     // 44100 / 16000 = 2756.25, kept as 2756.
                                                                     f.wFormatTag = 0x55;
                                                                     f.nBlockAlign = 1152;
                                                                     f.nAvgBytesPerSec = 16000;
                                                                     f.wBitsPerSample = 0;
                                                                     // Matches the 12 extra bytes passed after the
                                                                     // record.
                                                                     f.cbSize = 12;
                                                                 }),
                                                            18, Bytes(12))),
                                  Chunk("data", Pattern(1000))})),
                   0, 1000, 2756},
        // The pad byte after odd data is not a sample.
        HeaderCase{"OddDataWithPadAndFact",
                   RiffForm(Join({Fmt(Mono8), Chunk("data", Pattern(1001)), Chunk("fact", Le32(1001))})), 0, 1001,
                   1001},
        // Bytes after the RIFF form: a tag, another file.
        HeaderCase{"TagAfterTheForm", Join({Plain, Text("ID3"), Pattern(125)}), 0, 400, 100},
        HeaderCase{"OddDataThenATagAfterTheForm",
                   Join({RiffForm(Join({Fmt(Mono8), Chunk("data", Pattern(1001))})), Text("TAG"), Pattern(125, 3)}), 0,
                   1001, 1001},
        HeaderCase{"SecondFileConcatenated", Join({Plain, RiffForm(Join({Fmt(Mono8), Chunk("data", Pattern(800))}))}),
                   0, 400, 100},
        // A pipe's sizes: the data runs to the end of the file.
        HeaderCase{"PipeSizesRunToTheEndOfTheFile", Patched(Patched(Plain, 4, 0xFFFFFFFF), 42, 0xFFFFFFFF), 0, 400,
                   100},
        HeaderCase{"DataEndsWhereTheNextChunkBegins",
                   RiffForm(Join({Fmt(Mono8), Chunk("data", Pattern(100)), ListChunk("INFO", InfoBody({{"INAM", Text("a")}}))})),
                   0, 100, 100},
        HeaderCase{"FactThatDisagreesIsOverruled",
                   RiffForm(Join({Fmt(Stereo16), Chunk("fact", Le32(999999)), Chunk("data", Pattern(400))})), 0, 400,
                   100},
        HeaderCase{"OddChunksBeforeData",
                   RiffForm(Join({Chunk("junk", Pattern(3)), Fmt(Mono8), Chunk("odd ", Pattern(5)),
                                  Chunk("data", Pattern(8))})),
                   0, 8, 8},
        HeaderCase{"LastDataWithSizeBeyondTheFile", Patched(Plain, 42, 0x7FFFFFF0), 0, 400, 100},
        // A stated size inside the file is the data, whatever follows it.
        HeaderCase{"LastDataWithSmallerSize", Patched(Plain, 42, 100), 0, 100, 25},
        HeaderCase{"RiffSizeBeyondTheFile", Patched(Plain, 4, 0x7FFFFFF0), 0, 400, 100},
        // The RIFF form ends inside the data: the data chunk is read whole.
        HeaderCase{"RiffEndingInsideTheData", Patched(Plain, 4, 100), 0, 400, 100},
        HeaderCase{"ChunkBeforeFormatClaimingMoreThanTheFile",
                   RiffForm(Join({RawChunk("LIST", 0x7FFFFFF0, Text("INFO")), Fmt(Mono8), Chunk("data", Pattern(8))})),
                   101, 0, 0},
        // Once format and data are known, a chunk crossing the RIFF end ends
        // the walk; it is no part of the data.
        HeaderCase{"ChunkAfterDataCrossingTheEndIsNotData",
                   RiffForm(Join({Fmt(Mono8), Chunk("data", Pattern(8)), RawChunk("LIST", 0x7FFFFFF0, Text("INFOINAM"))})),
                   0, 8, 8},
        HeaderCase{"SecondFormatEndsTheWalk",
                   RiffForm(Join({Fmt(Mono8), Fmt(Stereo16), Chunk("data", Pattern(8))})), 106, 0, 0},
        HeaderCase{"SecondFactEndsTheWalk",
                   RiffForm(Join({Fmt(Mono8), Chunk("fact", Le32(1)), Chunk("data", Pattern(8)),
                                  Chunk("fact", Le32(2)), Chunk("data", Pattern(20))})),
                   0, 8, 8},
        HeaderCase{"SecondDataAfterAFilledOneEndsTheWalk",
                   RiffForm(Join({Fmt(Mono8), Chunk("data", Pattern(8)), Chunk("data", Pattern(20))})), 0, 8, 8},
        // An empty data chunk gives way to a later one, even the last one.
        HeaderCase{"EmptyDataThenLastData",
                   RiffForm(Join({Fmt(Mono8), Chunk("data", {}), Chunk("data", Pattern(20))})), 0, 20, 20},
        HeaderCase{"EmptyDataOnly", RiffForm(Join({Fmt(Mono8), Chunk("data", {})})), 0, 0, 0},
        HeaderCase{"NotRiff", Join({Text("RIFX"), Le32(4), Text("WAVE")}), 106, 0, 0},
        HeaderCase{"RiffOfAnotherForm", RiffForm(Join({Fmt(Mono8), Chunk("data", Pattern(8))}), "AVI "), 106, 0, 0},
        HeaderCase{"TooShortForAForm", Text("RIFF"), 106, 0, 0},
        HeaderCase{"EmptyFile", {}, 106, 0, 0},
        HeaderCase{"WithoutFormat", RiffForm(Chunk("data", Pattern(8))), 101, 0, 0},
        HeaderCase{"WithoutData", RiffForm(Fmt(Mono8)), 106, 0, 0},
        HeaderCase{"FormatCutShort", Join({Text("RIFF"), Le32(30), Text("WAVE"), RawChunk("fmt ", 18, Pattern(6))}),
                   106, 0, 0},
        HeaderCase{"ZeroBlockAlignment",
                   RiffForm(Join({Fmt(WAVEFORMATEX{0x0055, 1, 8000, 1000, 0, 0, 0}), Chunk("data", Pattern(8))})), 102,
                   0, 0},
        HeaderCase{"ZeroChannels",
                   RiffForm(Join({Fmt(With(Stereo16, [](WAVEFORMATEX& f) { f.nChannels = 0; })), Chunk("data", Pattern(8))})),
                   102, 0, 0},
        HeaderCase{"ZeroChannelsCompressed",
                   RiffForm(Join({Fmt(WAVEFORMATEX{0x0055, 0, 8000, 1000, 1, 0, 0}), Chunk("data", Pattern(8))})), 102,
                   0, 0},
        HeaderCase{"ZeroRate",
                   RiffForm(Join({Fmt(With(Mono8, [](WAVEFORMATEX& f) { f.nSamplesPerSec = 0; })), Chunk("data", Pattern(8))})),
                   102, 0, 0},
        HeaderCase{"ZeroByteRateCompressed",
                   RiffForm(Join({Fmt(WAVEFORMATEX{0x0055, 1, 8000, 0, 1, 0, 0}), Chunk("data", Pattern(8))})), 102, 0,
                   0},
        HeaderCase{"PcmOfNoBits",
                   RiffForm(Join({Fmt(With(Mono8, [](WAVEFORMATEX& f) { f.wBitsPerSample = 0; })), Chunk("data", Pattern(8))})),
                   102, 0, 0},
        // 65535 channels of 65535 bits: no 16-bit alignment holds the frame.
        HeaderCase{"PcmOfHugeWidths",
                   RiffForm(Join({Fmt(WAVEFORMATEX{1, 0xFFFF, 8000, 1, 1, 0xFFFF, 0}), Chunk("data", Pattern(8))})), 102,
                   0, 0},
        // A byte rate beyond 32 bits cannot be held.
        HeaderCase{"PcmOfHugeByteRate",
                   RiffForm(Join({Fmt(WAVEFORMATEX{1, 0x4000, 0xFFFFFFFF, 1, 1, 16, 0}), Chunk("data", Pattern(8))})),
                   102, 0, 0},
        HeaderCase{"EmptyFormatChunk", RiffForm(Join({Chunk("fmt ", {}), Chunk("data", Pattern(8))})), 102, 0, 0},
        // An extra size beyond the chunk is cut to what the chunk holds.
        HeaderCase{"ExtraSizeBeyondTheChunk",
                   RiffForm(Join({Chunk("fmt ", FormatBytes(WAVEFORMATEX{0x0055, 1, 8000, 1000, 1, 0, 500}, 18, {1, 2})),
                                  Chunk("data", Pattern(8))})),
                   0, 8, 64}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(RiffFileTest, ExtraSizeIsCutToTheFormatChunk)
{
    // cbSize claims 500 extra bytes but the chunk holds 2: the record is cut to 18 + 2 = 20 bytes
    // and cbSize set to 2.
    const std::string path = WriteFixture(
        "extra.wav",
        RiffForm(Join({Chunk("fmt ", FormatBytes(WAVEFORMATEX{0x0055, 1, 8000, 1000, 1, 0, 500}, 18, {1, 2})),
                       Chunk("data", Pattern(8))})));
    Held held;
    ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
    EXPECT_EQ(held.descriptor->Format()->cbSize, 2);
    EXPECT_EQ(WaveFormatSize(held.descriptor->Format()), 20);
    // The copy holds the same 20 bytes.
    const TWaveFormatCopy copy = CopyWaveFormat(held.descriptor->Format());
    EXPECT_EQ(std::memcmp(copy.get(), held.descriptor->Format(), 20), 0);
}

TEST_F(RiffFileTest, InfoTextsNeverRunPastTheirSubChunkOrTheContents)
{
    // INAM's size runs past the contents; IART has no zero before ICMT begins;
    // a second INFO list adds ISFT and replaces IART.
    const Bytes firstInfo =
        Join({Chunk("IART", Text("abc")), Chunk("ICMT", Sz("note")), RawChunk("INAM", 0xFFFFFFF0, Text("endless"))});
    // The last LIST claims 6 bytes, "INFO" and two bytes of a sub-chunk id, so its sub-chunk
    // header is cut short.
    const std::string path = WriteFixture(
        "texts.wav", RiffForm(Join({Fmt(Mono8), ListChunk("INFO", firstInfo), Chunk("data", Pattern(4)),
                                    ListChunk("INFO", InfoBody({{"ISFT", Sz("tool")}, {"IART", Sz("second")}})),
                                    RawChunk("LIST", 6, Text("INFOIN"))})));
    Held held;
    ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
    const TRiffInfoList& texts = *held.descriptor->InfoList;
    // INAM's text ends where the list's contents end, not at its claimed size.
    EXPECT_EQ(InfoText(texts, *FindInfoEntry(texts, "INAM")), "endless");
    EXPECT_EQ(InfoText(texts, *FindInfoEntry(texts, "ICMT")), "note");
    EXPECT_EQ(InfoText(texts, *FindInfoEntry(texts, "ISFT")), "tool");
    EXPECT_EQ(InfoText(texts, *FindInfoEntry(texts, "IART")), "second");
    // Each entry's text lies inside the list's buffer.
    for (const TRiffInfoEntry* entry = texts.Entries; entry != nullptr; entry = entry->Next)
        EXPECT_LE(std::int64_t{entry->TextOffset} + entry->TextLength, texts.Length);
}

TEST_F(RiffFileTest, UnfinishedRecordingReadsUpToTheEndOfTheFile)
{
    // What is on disk when the recorder never got to close its file: RIFF and
    // data sizes 0. Silence at the start must not read as chunks.
    Bytes data(4000, 0);
    const Bytes tail = Pattern(4000);
    data.insert(data.end(), tail.begin(), tail.end());
    const std::string path = PathOf("unfinished.wav");
    {
        Held held;
        ASSERT_EQ(CreateWaveDescriptor(held.descriptor, &Stereo16), 0);
        ASSERT_EQ(CreateWaveFile(held.descriptor, path), 0);
        // 8000 bytes, then 3 more: 8003 data bytes, the last frame partial.
        ASSERT_EQ(WriteWaveData(held.descriptor, data.data(), static_cast<std::int32_t>(data.size())), 8000);
        ASSERT_EQ(WriteWaveData(held.descriptor, data.data(), 3), 3);
    }  // freed without finishing
    const Bytes file = ReadFile(path);
    // 46 header bytes and all 8003 data bytes: nothing was appended, and both size fields stayed
    // 0.
    ASSERT_EQ(file.size(), 46 + 8003u);
    EXPECT_EQ(LoadLe32(file, 4), 0u);
    EXPECT_EQ(LoadLe32(file, 42), 0u);

    Held held;
    ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
    // The data runs to the end of the file, cut to whole frames: 8000 bytes, 2000 frames.
    EXPECT_EQ(held.descriptor->DataSize, 8000u);
    EXPECT_EQ(held.descriptor->SampleCount, 2000u);
    ASSERT_EQ(OpenWaveData(held.descriptor), 0);
    EXPECT_TRUE(ReadAll(held.descriptor) == data);
}

// ---- Positioning and reading ----------------------------------------------

class OpenedWave : public RiffFileTest {
protected:
    // A stereo 16-bit file of `frames` frames, read and opened.
    void Open(std::size_t frames)
    {
        // `data` keeps the recorded bytes for comparison: 4 per frame.
        data = Pattern(frames * 4);
        const std::string path = PathOf("open.wav");
        Record(path, Stereo16, data);
        ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
        ASSERT_EQ(OpenWaveData(held.descriptor), 0);
    }
    // Valid only after Open succeeded.
    TWaveFileDescriptor& d() { return *held.descriptor; }

    Bytes data;
    Held held;
};

struct SeekCase {
    const char* name;
    std::size_t frames;
    // The seek target; position and bytesLeft are what must follow it.
    std::int32_t sample;
    std::int32_t position;
    std::uint32_t bytesLeft;
};

class Seeking : public OpenedWave, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(Seeking, LandsInsideTheRange)
{
    const SeekCase& c = GetParam();
    Open(c.frames);
    ASSERT_EQ(SeekWaveSample(held.descriptor, c.sample), 0);
    EXPECT_EQ(d().Position, c.position);
    // BytesLeft counts from the position to the end: 37 of 100 frames leaves 63 × 4 = 252.
    EXPECT_EQ(d().BytesLeft, c.bytesLeft);
    // 7-byte pieces do not match the 4-byte frames, so reads must go on mid-frame.
    const Bytes rest = ReadAll(held.descriptor, 7);
    EXPECT_TRUE(rest == Slice(data, data.size() - c.bytesLeft, c.bytesLeft));
}

INSTANTIATE_TEST_SUITE_P(Positions, Seeking,
                         ::testing::Values(SeekCase{"Start", 100, 0, 0, 400}, SeekCase{"Middle", 100, 37, 37, 252},
                                           SeekCase{"LastSample", 100, 99, 99, 4},
                                           SeekCase{"PastTheEndLandsOnTheLast", 100, 1000000, 99, 4},
                                           SeekCase{"EmptyFileLandsOnZero", 0, 5, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenedWave, SeekRefusesNegativePositionsAndNoDescriptor)
{
    Open(10);
    // A negative sample and a null descriptor both give WaveErrFile.
    EXPECT_EQ(SeekWaveSample(held.descriptor, -1), WaveErrFile);
    EXPECT_EQ(SeekWaveSample(nullptr, 0), WaveErrFile);
}

TEST_F(OpenedWave, ReadReturnsWhatIsLeftThenMinusOne)
{
    Open(100);
    // 75 of 100 frames leaves 25 × 4 = 100 bytes.
    ASSERT_EQ(SeekWaveSample(held.descriptor, 75), 0);
    ASSERT_EQ(d().BytesLeft, 100u);
    std::vector<unsigned char> buffer(8096);
    // The read asks for more than is left and gets just the remaining 100 bytes, 300..399 of the
    // data.
    EXPECT_EQ(ReadWaveData(held.descriptor, buffer.data(), 8096), 100);
    EXPECT_TRUE(Bytes(buffer.begin(), buffer.begin() + 100) == Slice(data, 300, 100));
    EXPECT_EQ(d().BytesLeft, 0u);
    // Position ends at 100, one past the last sample, where a seek stops at 99.
    EXPECT_EQ(d().Position, 100);
    // A read at the end gives -1 and keeps the position.
    EXPECT_EQ(ReadWaveData(held.descriptor, buffer.data(), 8096), -1);
    EXPECT_EQ(d().Position, 100);
}

TEST_F(OpenedWave, ReadsMoveThePositionBlockByBlock)
{
    Open(100);
    std::vector<unsigned char> buffer(40);
    // 40 bytes are 10 frames: Position 10, 360 bytes left.
    ASSERT_EQ(ReadWaveData(held.descriptor, buffer.data(), 40), 40);
    EXPECT_EQ(d().Position, 10);
    EXPECT_EQ(d().BytesLeft, 360u);
    // A zero count returns 0 and moves nothing; a negative one returns -1.
    EXPECT_EQ(ReadWaveData(held.descriptor, buffer.data(), 0), 0);
    EXPECT_EQ(d().BytesLeft, 360u);
    EXPECT_EQ(ReadWaveData(held.descriptor, buffer.data(), -5), -1);
}

TEST_F(OpenedWave, ClosedDescriptorReadsNothingAndSeeksWithoutTheFile)
{
    Open(100);
    // Closing resets Position to 0.
    ASSERT_EQ(CloseWaveFile(held.descriptor), 0);
    EXPECT_EQ(d().Handle, nullptr);
    EXPECT_EQ(d().Position, 0);
    unsigned char buffer[16];
    EXPECT_EQ(ReadWaveData(held.descriptor, buffer, 16), -1);
    EXPECT_EQ(WriteWaveData(held.descriptor, buffer, 16), -1);
    // Without a file a seek only stores the position; BytesLeft stays 0 until reopening.
    ASSERT_EQ(SeekWaveSample(held.descriptor, 60), 0);
    EXPECT_EQ(d().Position, 60);
    EXPECT_EQ(d().BytesLeft, 0u);
    // Reopening goes to the stored position.
    ASSERT_EQ(OpenWaveData(held.descriptor), 0);
    // Reopening counts from frame 60: 40 × 4 = 160 bytes, starting at byte 240.
    EXPECT_EQ(d().BytesLeft, 160u);
    EXPECT_TRUE(ReadAll(held.descriptor) == Slice(data, 240, 160));
}

TEST_F(OpenedWave, ReopenFailsWhenTheFileIsGone)
{
    Open(10);
    ASSERT_EQ(CloseWaveFile(held.descriptor), 0);
    // Source keeps the path the header was read from.
    std::filesystem::remove(d().Source);
    EXPECT_EQ(OpenWaveData(held.descriptor), WaveErrFile);
    // A failed reopen leaves no handle.
    EXPECT_EQ(d().Handle, nullptr);
}

// ---- ADPCM sample counts ---------------------------------------------------

// A last block cut short still holds samples: those of its header and of its
// whole nibble groups, as sox counts them.
struct CutBlockCase {
    const char* name;
    const char* encoding;  // sndfile-convert's option
    int channels;
    std::uint32_t cut;  // bytes taken off the end of the data
    // Whether the cut leaves a partial last block long enough to hold samples.
    bool partialHoldsSamples;
};

class CutAdpcm : public RiffFileTest, public ::testing::WithParamInterface<CutBlockCase> {};

TEST_P(CutAdpcm, CountsTheSamplesOfAPartialLastBlock)
{
    const CutBlockCase& c = GetParam();
    for (const char* tool : {"sox", "soxi", "sndfile-convert"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    const std::string source = PathOf("source.wav");
    const std::string made = PathOf("made.wav");
    // A short sine at 22050 Hz in the case's channel count, then converted by sndfile-convert.
    ASSERT_EQ(
        RunTool("sox -n -r 22050 -c " + std::to_string(c.channels) + " -b 16 " + Quote(source) + " synth 0.73 sine 300")
            .status,
        0);
    ASSERT_EQ(RunTool(std::string("sndfile-convert ") + c.encoding + " " + Quote(source) + " " + Quote(made)).status,
              0);
    Bytes file = ReadFile(made);
    const auto data = FindChunk(file, "data");
    ASSERT_TRUE(data);
    // The cut comes off the data; both size fields, the data size 4 bytes before the data and the
    // RIFF size at 4, are set to match the shortened file.
    const std::uint32_t dataSize = data->size - c.cut;
    file.resize(data->dataOffset + dataSize);
    StoreLe32(file, data->dataOffset - 4, dataSize);
    StoreLe32(file, 4, static_cast<std::uint32_t>(file.size() - 8));
    const std::string path = WriteFixture("cut.wav", file);

    Held held;
    ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
    EXPECT_EQ(held.descriptor->DataSize, dataSize);
    // The count must equal sox's, partial block included.
    EXPECT_EQ(std::to_string(held.descriptor->SampleCount), SoxFrames(path));
    // The bytes of a partial block that holds samples are offered to the
    // decoder; a stub shorter than a block header is not.
    const std::uint32_t blockAlign = held.descriptor->Format()->nBlockAlign;
    ASSERT_EQ(OpenWaveData(held.descriptor), 0);
    // With samples in the partial block all data is offered; otherwise it is cut to whole blocks.
    EXPECT_EQ(ReadAll(held.descriptor).size(), c.partialHoldsSamples ? dataSize : dataSize / blockAlign * blockAlign);
}

INSTANTIATE_TEST_SUITE_P(Blocks, CutAdpcm,
                         ::testing::Values(CutBlockCase{"ImaMono", "-ima-adpcm", 1, 100, true},
                                           CutBlockCase{"ImaMonoShorterThanAHeader", "-ima-adpcm", 1, 509, false},
                                           CutBlockCase{"ImaStereo", "-ima-adpcm", 2, 509, true},
                                           CutBlockCase{"MsMono", "-ms-adpcm", 1, 100, true},
                                           CutBlockCase{"MsMonoShorterThanAHeader", "-ms-adpcm", 1, 509, false},
                                           CutBlockCase{"MsStereo", "-ms-adpcm", 2, 100, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ffmpeg's Yamaha ADPCM states a byte rate of 16000 whatever the format; the
// samples are one nibble each.
TEST_F(RiffFileTest, YamahaAdpcmCountsOneNibblePerSample)
{
    for (const char* tool : {"sox", "ffmpeg", "ffprobe"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    for (const int channels : {1, 2}) {
        const std::string source = PathOf("source.wav");
        const std::string path = PathOf("yamaha.wav");
        std::filesystem::remove(source);
        ASSERT_EQ(RunTool("sox -n -r 44100 -c " + std::to_string(channels) + " -b 16 " + Quote(source) +
                          " synth 0.5 sine 300")
                      .status,
                  0);
        ASSERT_EQ(RunTool("ffmpeg -v error -i " + Quote(source) + " -c:a adpcm_yamaha -y " + Quote(path)).status, 0);
        Held held;
        ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
        // The count must equal ffprobe's frame count for either channel count.
        EXPECT_EQ(std::to_string(held.descriptor->SampleCount), FfprobeFrames(path)) << channels << " channels";
        // One nibble per sample gives 44100 × channels / 2: 22050 for mono, 44100 for stereo, not
        // the 16000 the file states.
        EXPECT_EQ(held.descriptor->Format()->nAvgBytesPerSec, 44100u * channels / 2);
    }
}

// ---- Files beyond 2 GiB ----------------------------------------------------

struct LargeCase {
    const char* name;
    WAVEFORMATEX format;
    const char* codec;  // ffmpeg's
    // The size the data chunk is grown to.
    std::uint64_t dataBytes;
};

class LargeFiles : public RiffFileTest, public ::testing::WithParamInterface<LargeCase> {};

// ffmpeg's file, its data grown sparsely, with known bytes at its end.
TEST_P(LargeFiles, ReadToTheirLastSample)
{
    const LargeCase& c = GetParam();
    for (const char* tool : {"sox", "soxi", "ffmpeg", "sndfile-info"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    const std::string source = PathOf("source.wav");
    const std::string path = PathOf("large.wav");
    ASSERT_EQ(RunTool("sox -n -r " + std::to_string(c.format.nSamplesPerSec) + " -c " +
                      std::to_string(c.format.nChannels) + " -b 16 " + Quote(source) + " synth 0.01 sine 300")
                  .status,
              0);
    ASSERT_EQ(RunTool("ffmpeg -v error -i " + Quote(source) + " -c:a " + c.codec + " -y " + Quote(path)).status, 0);
    // Returns where the data begins; the growth is sparse.
    const std::size_t dataOffset = GrowLastDataChunk(path, c.dataBytes);
    // Two frames of known bytes at the very end of the data, the only part read back.
    const Bytes tail = Pattern(2 * std::size_t{c.format.nBlockAlign}, 9);
    WriteAt(path, dataOffset + c.dataBytes - tail.size(), tail);
    // 0x90000000 / 4 = 603979776 frames; 0xF0000000 mono bytes are 4026531840 frames, beyond
    // 2147483647; 0xFFFFFF00 / 4 = 1073741760.
    const std::uint64_t frames = c.dataBytes / c.format.nBlockAlign;
    EXPECT_EQ(SndfileFrames(path), std::to_string(frames));
    EXPECT_EQ(SoxFrames(path), std::to_string(frames));

    Held held;
    ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
    const TWaveFileDescriptor& d = *held.descriptor;
    EXPECT_EQ(d.FileSize, dataOffset + c.dataBytes);
    EXPECT_EQ(d.DataSize, c.dataBytes);
    EXPECT_EQ(d.SampleCount, frames);
    EXPECT_EQ(d.RangeEnd, static_cast<std::int64_t>(frames));
    ASSERT_EQ(OpenWaveData(held.descriptor), 0);
    // Two frames before the end leave exactly the tail, 2 × nBlockAlign bytes.
    ASSERT_EQ(SeekWaveSample(held.descriptor, static_cast<std::int64_t>(frames) - 2), 0);
    EXPECT_EQ(d.Position, static_cast<std::int64_t>(frames) - 2);
    EXPECT_EQ(d.BytesLeft, tail.size());
    EXPECT_TRUE(ReadAll(held.descriptor) == tail);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeFiles,
                         ::testing::Values(LargeCase{"CdStereoPast2GiB", Pcm(2, 44100, 16), "pcm_s16le", 0x90000000},
                                           // More samples than a signed 32-bit number counts.
                                           LargeCase{"Mono8Past2GiSamples", Pcm(1, 8000, 8), "pcm_u8", 0xF0000000},
                                           LargeCase{"CdStereoNearTheLimit", Pcm(2, 44100, 16), "pcm_s16le",
                                                     0xFFFFFF00}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the file's place is `margin` data bytes short of the largest data a
// finished file can hold (sparsely: as if all of it had been recorded).
void MoveNearTheLimit(TWaveFileDescriptor& descriptor, std::int64_t largestData, std::int64_t margin)
{
    // The bytes before this place are never written, so the file stays sparse; the next write goes
    // here, margin bytes below the largest data.
    const std::int64_t at = std::int64_t{descriptor.DataOffset} + largestData - margin;
    // mmioSeek64 must report the place reached.
    ASSERT_EQ(win::mmioSeek64(descriptor.Handle, at, SEEK_SET), at);
}

// A recording stops at the largest file the format holds, with whole frames,
// a distinct result and a file every reader takes whole.
TEST_F(RiffFileTest, WritingStopsAtTheLargestFileAndTheFileFinishes)
{
    const std::string path = PathOf("limit.wav");
    Held held;
    ASSERT_EQ(CreateWaveDescriptor(held.descriptor, &Stereo16), 0);
    ASSERT_EQ(CreateWaveFile(held.descriptor, path), 0);
    const Bytes head = Pattern(8096);
    // An ordinary write leaves WriteResult at 0.
    ASSERT_EQ(WriteWaveData(held.descriptor, head.data(), 8096), 8096);
    EXPECT_EQ(held.descriptor->WriteResult, 0);
    // 46 bytes of header, the data, 12 of "fact": whole frames up to 2^32 - 1.
    const std::int64_t largestData = (WaveMaxFileSize - 46 - 12) / 4 * 4;
    MoveNearTheLimit(*held.descriptor, largestData, 8000);
    // Only the 8000 bytes that fit are written: the short count comes back and WriteResult becomes
    // WaveErrSizeLimit.
    EXPECT_EQ(WriteWaveData(held.descriptor, head.data(), 8096), 8000);
    EXPECT_EQ(held.descriptor->WriteResult, WaveErrSizeLimit);
    // At the limit a write stores nothing, returns 0 and keeps the code.
    EXPECT_EQ(WriteWaveData(held.descriptor, head.data(), 8096), 0);
    EXPECT_EQ(held.descriptor->WriteResult, WaveErrSizeLimit);
    // DataSize reaches the end written to, the sparse part included.
    EXPECT_EQ(held.descriptor->DataSize, largestData);
    ASSERT_EQ(CloseWaveFile(held.descriptor), 0);

    const std::uint64_t fileSize = std::filesystem::file_size(path);
    // Header, data and the 12 bytes of "fact", within WaveMaxFileSize.
    EXPECT_EQ(fileSize, 46 + largestData + 12);
    EXPECT_LE(fileSize, std::uint64_t{WaveMaxFileSize});
    Bytes header(46);
    {
        std::ifstream in(path, std::ios::binary);
        in.read(reinterpret_cast<char*>(header.data()), 46);
    }
    // The RIFF size counts the file after its first 8 bytes; the data size at 42 holds the largest
    // data.
    EXPECT_EQ(LoadLe32(header, 4), fileSize - 8);
    EXPECT_EQ(LoadLe32(header, 42), largestData);
    // The outside readers are asked only when present.
    if (HaveTool("sndfile-info") && HaveTool("soxi")) {
        EXPECT_EQ(SndfileFrames(path), std::to_string(largestData / 4));
        EXPECT_EQ(SoxFrames(path), std::to_string(largestData / 4));
    }
}

// A file read from disk carries its texts back behind the data: they are
// counted against the limit too.
TEST_F(RiffFileTest, ALimitedRewriteLeavesRoomForTheTextsItCarries)
{
    const std::string path = WriteFixture(
        "texts.wav", RiffForm(Join({Fmt(Stereo16), ListChunk("INFO", InfoBody({{"INAM", Sz("A long title here")}})),
                                    Chunk("data", Pattern(400))})));
    // The data chunk is grown sparsely past 2 GiB, so the rewrite nears the limit.
    GrowLastDataChunk(path, 0x80000000);
    Held held;
    ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
    ASSERT_EQ(OpenWaveData(held.descriptor), 0);
    const std::int64_t trailer = 12 + 8 + 4 + 8 + 18;  // "fact", then "LIST" "INFO" with one padded text
    // The text's 18 bytes are its 17 characters and a zero; the largest data is what remains below
    // WaveMaxFileSize after the data offset and this trailer, cut to whole frames.
    const std::int64_t largestData = (WaveMaxFileSize - trailer - held.descriptor->DataOffset - 1) / 4 * 4;
    MoveNearTheLimit(*held.descriptor, largestData, 4000);
    const Bytes block = Pattern(8096);
    // 4000 bytes fit; the write stops there with WaveErrSizeLimit.
    EXPECT_EQ(WriteWaveData(held.descriptor, block.data(), 8096), 4000);
    EXPECT_EQ(held.descriptor->WriteResult, WaveErrSizeLimit);
    ASSERT_EQ(CloseWaveFile(held.descriptor), 0);
    EXPECT_LE(std::filesystem::file_size(path), std::uint64_t{WaveMaxFileSize});

    Held again;
    ASSERT_EQ(ReadWaveHeader(again.descriptor, path, Wave, WaveSourceFile), 0);
    // Reading again finds all the data and the title.
    EXPECT_EQ(again.descriptor->DataSize, largestData);
    EXPECT_EQ(InfoText(*again.descriptor->InfoList, *FindInfoEntry(*again.descriptor->InfoList, "INAM")),
              "A long title here");
}

// ---- Writing into existing files --------------------------------------------

TEST_F(RiffFileTest, RepositionedRecordingKeepsAllItsSamples)
{
    const std::string path = PathOf("seek-back.wav");
    const Bytes data = Pattern(4000);
    Held held;
    ASSERT_EQ(CreateWaveDescriptor(held.descriptor, &Stereo16), 0);
    ASSERT_EQ(CreateWaveFile(held.descriptor, path), 0);
    ASSERT_EQ(WriteWaveData(held.descriptor, data.data(), 4000), 4000);
    // Positioning rereads the data header; the pending sizes must survive.
    ASSERT_EQ(SeekWaveSample(held.descriptor, 10), 0);
    EXPECT_EQ(held.descriptor->Position, 10);
    // The data chunk stays marked dirty after the seek, so the close still writes its size.
    EXPECT_NE(held.descriptor->DataChunk.dwFlags & win::MMIO_DIRTY, 0u);
    ASSERT_EQ(CloseWaveFile(held.descriptor), 0);
    const Bytes expected = RiffForm(Join({Fmt(Stereo16), Chunk("data", data), Chunk("fact", Le32(1000))}));
    // The same file a straight recording makes: 4000 data bytes, a "fact" count of 1000.
    EXPECT_TRUE(ReadFile(path) == expected);
}

TEST_F(RiffFileTest, PartialFrameOfAnOpenRecordingIsNotOfferedForReading)
{
    Held held;
    ASSERT_EQ(CreateWaveDescriptor(held.descriptor, &Stereo16), 0);
    ASSERT_EQ(CreateWaveFile(held.descriptor, PathOf("partial.wav")), 0);
    // 6 bytes are a frame and a half.
    ASSERT_EQ(WriteWaveData(held.descriptor, "abcdef", 6), 6);
    EXPECT_EQ(held.descriptor->SampleCount, 2u);  // 1.5 frames round up
    ASSERT_EQ(SeekWaveSample(held.descriptor, 0), 0);
    // Only the whole frame, 4 bytes, is offered to reading.
    EXPECT_EQ(held.descriptor->BytesLeft, 4u);
    EXPECT_TRUE(ReadAll(held.descriptor) == Text("abcd"));
}

TEST_F(RiffFileTest, ClosedRecordingReopensForMoreSamples)
{
    const std::string path = PathOf("grow.wav");
    const Bytes first = Pattern(400, 1);
    const Bytes second = Pattern(800, 2);
    Held held;
    ASSERT_EQ(CreateWaveDescriptor(held.descriptor, &Stereo16), 0);
    ASSERT_EQ(CreateWaveFile(held.descriptor, path), 0);
    ASSERT_EQ(WriteWaveData(held.descriptor, first.data(), 400), 400);
    ASSERT_EQ(CloseWaveFile(held.descriptor), 0);
    // After closing, DataChunk holds the last chunk written, "fact".
    EXPECT_EQ(held.descriptor->DataChunk.ckid, MakeFourCC('f', 'a', 'c', 't'));

    ASSERT_EQ(OpenWaveData(held.descriptor), 0);
    // Reopening finds the "data" chunk again.
    EXPECT_EQ(held.descriptor->DataChunk.ckid, MakeFourCC('d', 'a', 't', 'a'));
    ASSERT_EQ(SeekWaveSample(held.descriptor, 99), 0);
    // Writing from frame 99 replaces the first recording's last 4 bytes: 99 + 800 / 4 = 299
    // frames, 396 + 800 = 1196 bytes.
    ASSERT_EQ(WriteWaveData(held.descriptor, second.data(), 800), 800);  // from the last frame on
    EXPECT_EQ(held.descriptor->SampleCount, 299u);
    EXPECT_EQ(held.descriptor->DataSize, 1196u);
    ASSERT_EQ(CloseWaveFile(held.descriptor), 0);

    // The first 396 bytes of the first recording, then all of the second.
    const Bytes data = Join({Slice(first, 0, 396), second});
    EXPECT_TRUE(ReadFile(path) == RiffForm(Join({Fmt(Stereo16), Chunk("data", data), Chunk("fact", Le32(299))})));
    if (!HaveTool("sox")) GTEST_SKIP() << "sox is missing";
    EXPECT_EQ(RunTool("sox --i -s " + Quote(path)).output, "299\n");
    EXPECT_TRUE(Decoded("sox " + Quote(path) + " -t raw -") == data);
}

TEST_F(RiffFileTest, ReadOnlyFileReadsButRefusesWrites)
{
    const std::string path = PathOf("locked.wav");
    const Bytes data = Pattern(400);
    Record(path, Stereo16, data);
    const Bytes before = ReadFile(path);
    // The file is made read-only before the header is read.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    Held held;
    ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
    ASSERT_EQ(OpenWaveData(held.descriptor), 0);
    // The write fails with -1, yet the data still reads from the start.
    EXPECT_EQ(WriteWaveData(held.descriptor, data.data(), 4), -1);
    ASSERT_EQ(SeekWaveSample(held.descriptor, 0), 0);
    EXPECT_TRUE(ReadAll(held.descriptor) == data);
    // The failed write asks for a finish, which cannot be written.
    EXPECT_EQ(CloseWaveFile(held.descriptor), WaveErrFile);
    EXPECT_EQ(held.descriptor->Handle, nullptr);
    // Nothing reached the disk: the file is byte for byte as before.
    EXPECT_TRUE(ReadFile(path) == before);
}

// ---- Arguments, names and memory ----------------------------------------------

TEST_F(RiffFileTest, OperationsRefuseMissingArguments)
{
    PWaveFileDescriptor none = nullptr;
    // A null format is refused and the out-parameter stays null.
    EXPECT_EQ(CreateWaveDescriptor(none, nullptr), WaveErrBadArgument);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(CreateWaveFile(nullptr, PathOf("x.wav")), WaveErrBadArgument);
    EXPECT_EQ(SetWaveIOBuffer(nullptr, 8192), WaveErrBadArgument);
    EXPECT_EQ(OpenWaveData(nullptr), WaveErrBadArgument);
    EXPECT_EQ(ReadWaveData(nullptr, nullptr, 4), -1);
    EXPECT_EQ(WriteWaveData(nullptr, "abcd", 4), -1);
    // Closing no descriptor is not an error.
    EXPECT_EQ(CloseWaveFile(nullptr), 0);
    // FreeWaveDescriptor refuses a null reference.
    EXPECT_EQ(FreeWaveDescriptor(none), WaveErrBadArgument);
    // A missing file gives WaveErrFile, and IsWaveFile says no.
    EXPECT_EQ(ReadWaveHeader(none, PathOf("missing.wav"), Wave, WaveSourceFile), WaveErrFile);
    EXPECT_FALSE(IsWaveFile(PathOf("missing.wav"), WaveSourceFile));

    Held held;
    ASSERT_EQ(CreateWaveDescriptor(held.descriptor, &Stereo16), 0);
    // An empty path is refused.
    EXPECT_EQ(CreateWaveFile(held.descriptor, ""), WaveErrBadArgument);
    // The I/O buffer can be set only once a file is open; before that, and for a negative size,
    // the result is WaveErrNoFormat.
    EXPECT_EQ(SetWaveIOBuffer(held.descriptor, 8192), WaveErrNoFormat);
    ASSERT_EQ(CreateWaveFile(held.descriptor, PathOf("x.wav")), 0);
    EXPECT_EQ(SetWaveIOBuffer(held.descriptor, -1), WaveErrNoFormat);
    EXPECT_EQ(SetWaveIOBuffer(held.descriptor, 16384), 0);
    // Unlike ReadWaveData, a zero count is refused with -1.
    EXPECT_EQ(WriteWaveData(held.descriptor, "abcd", 0), -1);
    // A descriptor that holds an open file is not given another.
    EXPECT_EQ(CreateWaveFile(held.descriptor, PathOf("y.wav")), WaveErrBadArgument);
    // The refused create leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(PathOf("y.wav")));
}

TEST_F(RiffFileTest, FailedCreateLeavesNoFileAndTouchesNoOtherFile)
{
    Held held;
    ASSERT_EQ(CreateWaveDescriptor(held.descriptor, &Stereo16), 0);
    // A path inside a missing folder fails with WaveErrFile.
    EXPECT_EQ(CreateWaveFile(held.descriptor, PathOf("no-such-folder/x.wav")), WaveErrFile);
    EXPECT_EQ(held.descriptor->Handle, nullptr);
    // The folder is not created on the way.
    EXPECT_FALSE(std::filesystem::exists(PathOf("no-such-folder")));
}

TEST_F(RiffFileTest, NamesParseExistAndDelete)
{
    const std::string path = PathOf("named.wav");
    EXPECT_FALSE(WaveFileExists(path));
    Record(path, Mono8, Pattern(10));
    EXPECT_TRUE(WaveFileExists(path));
    EXPECT_TRUE(IsWaveFile(path, WaveSourceFile));

    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    // The name is relative to the fixture folder, now the working directory; WaveFileNameValid
    // rewrites it in place into the absolute path, "./" and "sub/.." gone.
    char name[WaveFileNameBufferSize] = "./sub/../named.wav";
    EXPECT_TRUE(WaveFileNameValid(name));
    EXPECT_EQ(std::string(name), path);
    // Restored for the tests that follow.
    std::filesystem::current_path(previous);

    EXPECT_TRUE(DeleteWaveFile(path));
    EXPECT_FALSE(WaveFileExists(path));
    // Deleting a file that is gone returns false.
    EXPECT_FALSE(DeleteWaveFile(path));
}

TEST_F(RiffFileTest, FreeClosesWithoutFinishingAndClearsTheReference)
{
    const std::string path = PathOf("free.wav");
    PWaveFileDescriptor descriptor = nullptr;
    ASSERT_EQ(CreateWaveDescriptor(descriptor, &Mono8), 0);
    ASSERT_EQ(CreateWaveFile(descriptor, path), 0);
    ASSERT_EQ(WriteWaveData(descriptor, "abcd", 4), 4);
    // The descriptor is closed without finishing and the caller's pointer cleared.
    EXPECT_EQ(FreeWaveDescriptor(descriptor), 0);
    EXPECT_EQ(descriptor, nullptr);
    const Bytes file = ReadFile(path);
    // 46 header bytes and the 4 data bytes: no "fact" was written.
    EXPECT_EQ(file.size(), 50u);
    EXPECT_EQ(LoadLe32(file, 42), 0u);  // the data size was never written
}

class OutOfListMemory : public RiffFileTest {
protected:
    // Disarms allocation failures, so a test that stops early leaves none armed for the next.
    void TearDown() override
    {
        win::FailNextGlobalAllocs(0);
        RiffFileTest::TearDown();
    }
};

TEST_F(OutOfListMemory, DescriptorsGiveTheMemoryCodeAndStayNone)
{
    const std::string path = WriteFixture("plain.wav", Plain);
    PWaveFileDescriptor descriptor = nullptr;
    // With an allocation failing, neither call hands out a descriptor.
    win::FailNextGlobalAllocs(1);
    EXPECT_EQ(ReadWaveHeader(descriptor, path, Wave, WaveSourceFile), RiffErrMemory);
    EXPECT_EQ(descriptor, nullptr);
    win::FailNextGlobalAllocs(1);
    EXPECT_EQ(CreateWaveDescriptor(descriptor, &Mono8), RiffErrMemory);
    EXPECT_EQ(descriptor, nullptr);
}

// The list chunks of a file, read one by one through the multimedia file I/O.
TEST_F(OutOfListMemory, ListReadsGiveTheMemoryCodeAndKeepTheList)
{
    const std::string path = WriteFixture(
        "lists.wav", RiffForm(Join({ListChunk("INFO", InfoBody({{"INAM", Sz("a")}})), Disp(CF_TEXT, Sz("t"))})));
    // Opened through the mmio calls directly, so the list readers can be handed a chunk.
    win::HMMIO mmio = win::mmioOpenA(path.c_str(), nullptr, win::MMIO_READ | win::MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    win::MMCKINFO riff{}, list{}, disp{};
    // The first descend enters the RIFF form, the second its first chunk, the LIST.
    ASSERT_EQ(win::mmioDescend(mmio, &riff, nullptr, 0), 0u);
    ASSERT_EQ(win::mmioDescend(mmio, &list, &riff, 0), 0u);
    TRiffInfoList* info = nullptr;
    ASSERT_EQ(CreateInfoList(info), 0);
    win::FailNextGlobalAllocs(1);
    // The failed read leaves the info list empty, Length 0, and still whole enough to be freed
    // below.
    EXPECT_EQ(ReadInfoChunk(mmio, list, info), RiffErrMemory);
    EXPECT_EQ(info->Length, 0);
    // Ascending out of the LIST lets the next descend reach the DISP item.
    ASSERT_EQ(win::mmioAscend(mmio, &list, 0), 0u);
    ASSERT_EQ(win::mmioDescend(mmio, &disp, &riff, 0), 0u);
    TRiffDispList* items = nullptr;
    ASSERT_EQ(CreateDispList(items), 0);
    for (int failing : {1, 2}) {  // the item, then its data
        win::FailNextGlobalAllocs(failing);
        EXPECT_EQ(ReadDispChunk(mmio, disp, items), RiffErrMemory);
        // Whichever allocation fails, no item is left in the list.
        EXPECT_EQ(items->First, nullptr);
        // Disarmed after each pass so the next pass arms its own.
        win::FailNextGlobalAllocs(0);
    }
    EXPECT_EQ(FreeInfoList(info), 0);
    EXPECT_EQ(FreeDispList(items, true), 0);
    win::mmioClose(mmio, 0);
}

TEST(RiffLists, RefuseMissingHandlesAndLists)
{
    TRiffInfoList* info = nullptr;
    TRiffDispList* disp = nullptr;
    // Null lists are refused, as are null handles and lists for the readers and writers.
    EXPECT_EQ(FreeInfoList(info), RiffErrBadArgument);
    EXPECT_EQ(FreeDispList(disp, true), RiffErrBadArgument);
    EXPECT_EQ(ReadDispChunk(nullptr, win::MMCKINFO{}, nullptr), RiffErrBadArgument);
    EXPECT_EQ(ReadInfoChunk(nullptr, win::MMCKINFO{}, nullptr), RiffErrBadArgument);
    ASSERT_EQ(CreateInfoList(info), 0);
    ASSERT_EQ(CreateDispList(disp), 0);
    EXPECT_EQ(WriteInfoChunk(nullptr, info), RiffErrBadArgument);
    EXPECT_EQ(WriteDispChunks(nullptr, disp), RiffErrBadArgument);

    // A new info list already holds an entry for every known id, in table order, each with an
    // empty text.
    int rows = 0;
    for (const TRiffInfoEntry* entry = info->Entries; entry != nullptr; entry = entry->Next) {
        EXPECT_EQ(entry->IdIndex, rows++);
        EXPECT_EQ(InfoText(*info, *entry), "");
    }
    EXPECT_EQ(rows, RiffInfoIdCount);
    EXPECT_EQ(FreeInfoList(info), 0);
    // Freeing clears the caller's pointer.
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(FreeDispList(disp, true), 0);
    EXPECT_EQ(disp, nullptr);
    // The first character goes in the lowest byte: 'R' is 0x52, 'I' 0x49, 'F' 0x46.
    EXPECT_EQ(MakeFourCC('R', 'I', 'F', 'F'), 0x46464952u);
}

// ---- Buffered access ---------------------------------------------------------

TEST_F(RiffFileTest, HeaderReadAndRecordingUseWholeBuffers)
{
    Bytes body = Fmt(Mono8);
    // 300 small chunks of 0 to 6 bytes between the format and the data.
    for (int i = 0; i < 300; ++i) body = Join({body, Chunk("junk", Pattern(static_cast<std::size_t>(i % 7)))});
    body = Join({body, Chunk("data", Pattern(100))});
    const std::string path = WriteFixture("many.wav", RiffForm(body));
    // The whole body stays under 8192 bytes, so a few buffer fills read it.
    ASSERT_LT(body.size(), 8192u);

    // The difference of the counter bounds the system calls the header read makes.
    const win::ULONGLONG beforeRead = win::mmioSystemCallCount();
    Held held;
    ASSERT_EQ(ReadWaveHeader(held.descriptor, path, Wave, WaveSourceFile), 0);
    // Open, a few buffer fills and seeks, close: not one call per chunk.
    EXPECT_LT(win::mmioSystemCallCount() - beforeRead, 20u);

    const win::ULONGLONG beforeWrite = win::mmioSystemCallCount();
    // 1764000 bytes: ten seconds of CD stereo.
    Record(PathOf("long.wav"), Stereo16, Pattern(1764000));
    // 1764000 bytes through a 32768-byte buffer: about 54 writes.
    EXPECT_LT(win::mmioSystemCallCount() - beforeWrite, 90u);
}

}  // namespace

// ---- Progress saved while recording ----------------------------------------------

namespace {

struct ProgressCase {
    const char* name;
    WAVEFORMATEX format;
    std::size_t piece;   // bytes of each write
    std::size_t pieces;  // written in all; the progress is saved after every fourth
};

// Gives gtest a readable name for the parameter.
void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.name; }

class RiffProgressTest : public RiffFileTest, public ::testing::WithParamInterface<ProgressCase> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Formats, RiffProgressTest, ::testing::Values(
    ProgressCase{"Stereo16InRecords", Stereo16, 8096, 9},
    ProgressCase{"Mono8InOddPiecesGathered", Mono8, 1001, 9}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// After each save, a copy of the open file (what a killed program leaves)
// reads in sndfile-info, soxi and ffprobe with every sample written so far,
// and in sox with exactly those samples. The finished file is byte for byte
// the one a recording without saves makes.
TEST_P(RiffProgressTest, SavedProgressReadsWholeAndTheFinishedFileIsUnchanged)
{
    const ProgressCase& c = GetParam();
    const Bytes data = Pattern(c.piece * c.pieces);
    // The reference: the same pieces recorded without saves.
    Record(PathOf("plain.wav"), c.format, data, c.piece);

    Held held;
    ASSERT_EQ(CreateWaveDescriptor(held.descriptor, &c.format), 0);
    ASSERT_EQ(CreateWaveFile(held.descriptor, PathOf("saved.wav")), 0);
    ASSERT_EQ(SetWaveIOBuffer(held.descriptor, 32768), 0);
    for (std::size_t i = 0; i < c.pieces; ++i) {
        const auto count = static_cast<std::int32_t>(c.piece);
        ASSERT_EQ(WriteWaveData(held.descriptor, data.data() + i * c.piece, count), count);
        // Of 9 pieces, saves follow the 4th and the 8th.
        if (i % 4 != 3) continue;
        SCOPED_TRACE("saved after " + std::to_string(i + 1) + " pieces");
        // SaveWaveFileProgress must leave the open file readable as it stands.
        ASSERT_EQ(SaveWaveFileProgress(held.descriptor), 0);
        // The copy is what a killed process leaves: the open file, never closed.
        std::filesystem::copy_file(PathOf("saved.wav"), PathOf("left.wav"),
                                   std::filesystem::copy_options::overwrite_existing);
        const Bytes written(data.begin(), data.begin() + static_cast<long>((i + 1) * c.piece));
        // Stereo16 after 4 pieces: 4 × 8096 / 4 = 8096 frames; Mono8 with 1001-byte pieces: 4004
        // frames.
        const std::string frames = std::to_string(written.size() / c.format.nBlockAlign);
        EXPECT_EQ(SndfileFrames(PathOf("left.wav")), frames);
        EXPECT_EQ(SoxFrames(PathOf("left.wav")), frames);
        EXPECT_EQ(FfprobeFrames(PathOf("left.wav")), frames);
        EXPECT_TRUE(Decoded("sox " + Quote(PathOf("left.wav")) + " -t raw -") == written);
    }
    ASSERT_EQ(CloseWaveFile(held.descriptor), 0);
    // Saving must not change the finished file: it equals the one recorded without saves.
    EXPECT_TRUE(ReadBytes(PathOf("saved.wav")) == ReadBytes(PathOf("plain.wav")));
}

}  // namespace
