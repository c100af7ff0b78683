// Wave files as sox, ffmpeg and libsndfile write them, and as damaged or
// unusual files leave them, played through the pulled chain: wave-file
// stage -> ADPCM stage -> TMMWaveOut on a virtual output device. What the
// device receives is compared with the outside tools' own decoding of the
// same file: a file plays as they read it, or is refused with a clear error;
// it never reaches the device as noise.
#include "engine/convert/adpcm_converter.h"

#include "tests/engine/codec/adpcm_fixtures.h"
#include "tests/engine/playback_fixtures.h"
#include "vcl/exception.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace mm {
namespace {

using namespace mm::testing;

bool HaveTools() { return HaveTool("sox") && HaveTool("ffmpeg") && HaveTool("sndfile-convert"); }

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ffmpeg's decoding of `path` as raw samples of `rawFormat` (u8, s16le,
// s24le, f32le ...): the file's own encoding, so PCM must match it exactly.
Bytes FfmpegRaw(const std::string& path, const std::string& rawFormat)
{
    const ToolResult decoded = RunTool("ffmpeg -v error -i " + Quote(path) + " -f " + rawFormat + " -");
    EXPECT_EQ(decoded.status, 0) << "ffmpeg could not read " << path;
    return Bytes(decoded.output.begin(), decoded.output.end());
}

// What came of one playback: the error it was refused or ended with (empty
// when none), and every byte the device received.
struct Outcome {
    std::string error;
    Bytes heard;
};

class OutsidePlayback : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        if (!HaveTools()) GTEST_SKIP() << "sox, ffmpeg or sndfile-convert is missing";
    }

    // 16-bit stereo 44100 Hz white noise from sox, `frames` long: a lost,
    // doubled or shifted stretch shows.
    std::string MakeNoise(const std::string& name, std::size_t frames)
    {
        const std::string path = PathOf(name);
        EXPECT_EQ(RunTool("sox -R -r 44100 -c 2 -n -b 16 " + Quote(path) + " synth " + std::to_string(frames) +
                          "s whitenoise vol 0.5")
                      .status,
                  0);
        return path;
    }

    // A quarter second of that noise turned into a file by `command`, which
    // makes {out} from {src}.
    std::string MakeWithTool(const std::string& command)
    {
        const std::string made = PathOf("made.wav");
        EXPECT_EQ(RunTool(Substitute(command, MakeNoise("source.wav", 11025), made)).status, 0) << command;
        return made;
    }

    // Plays `path` through the chain to its end on a new speaker; `configure`
    // sets the chain up first and may start it itself. A refusal or an error
    // is taken, never left to hang the test.
    Outcome Play(const std::string& path, const std::function<void()>& configure = {})
    {
        Outcome outcome;
        AddSpeaker();
        const std::size_t stops = log.Count("stop");
        try {
            MakeDecodingChain(path);                       // the file's header is read here
            waveOut->SetDeviceID(waveOut->NumDevs() - 1);  // the speaker just added
            if (configure) configure();
            waveOut->Start();
            EXPECT_TRUE(PumpUntilLogged("stop", stops + 1)) << "no OnStop";
        } catch (const vcl::Exception& error) {
            outcome.error = error.Message();
        }
        if (outcome.error.empty() && boxes.Count() > 0)
            outcome.error = boxes.Last().text;  // an error shown while a buffer was handled
        if (waveOut) waveOut->Close();
        const ByteVector played = speaker->Played();
        const auto* first = reinterpret_cast<const unsigned char*>(played.data());
        outcome.heard.assign(first, first + played.size());
        return outcome;
    }
};

// ---- PCM files as the tools write them -------------------------------------------------

struct ToolCase {
    const char* name;
    const char* command;    // makes {out} from {src}, 16-bit stereo 44100 Hz noise
    const char* rawFormat;  // ffmpeg's raw format of the file's own samples
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

// Besides "fmt " and "data": ffmpeg's "LIST"/"INFO" and "bext", the "JUNK"
// of its RF64 reservation and the all-ones sizes it leaves on a pipe, sox's
// sizes on a pipe, libsndfile's chunks; 8-bit, mono, other rates, and 24-bit
// in the plain format.
const ToolCase ToolCases[] = {
    {"SoxStereo16", "sox {src} {out}", "s16le"},
    {"FfmpegListInfo", "ffmpeg -v error -i {src} -y {out}", "s16le"},
    {"FfmpegBextAndComment", "ffmpeg -v error -i {src} -write_bext 1 -metadata comment=take -y {out}", "s16le"},
    {"FfmpegRf64Junk", "ffmpeg -v error -i {src} -rf64 auto -y {out}", "s16le"},
    {"FfmpegOnAPipe", "ffmpeg -v error -i {src} -f wav - | cat > {out}", "s16le"},
    {"SoxOnAPipe", "sox {src} -t wav - | cat > {out}", "s16le"},
    {"SndfileMono22050", "sox {src} -c 1 -r 22050 {out}.tmp.wav && sndfile-convert -pcm16 {out}.tmp.wav {out}",
     "s16le"},
    {"SoxMono8Bit8000", "sox {src} -b 8 -c 1 -r 8000 {out}", "u8"},
    {"FfmpegStereo8Bit", "ffmpeg -v error -i {src} -c:a pcm_u8 -y {out}", "u8"},
    {"Sndfile24Bit", "sndfile-convert -pcm24 {src} {out}", "s24le"},
    {"Ffmpeg48000", "ffmpeg -v error -i {src} -ar 48000 -y {out}", "s16le"},
    {"Sndfile32Bit", "sndfile-convert -pcm32 {src} {out}", "s32le"},
};

class ToolFiles : public OutsidePlayback, public ::testing::WithParamInterface<ToolCase> {};

INSTANTIATE_TEST_SUITE_P(Makers, ToolFiles, ::testing::ValuesIn(ToolCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ToolFiles, TheDeviceReceivesWhatFfmpegDecodes)
{
    const ToolCase& c = GetParam();
    const std::string made = MakeWithTool(c.command);
    const Bytes expected = FfmpegRaw(made, c.rawFormat);
    ASSERT_FALSE(expected.empty());
    const Outcome outcome = Play(made);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.heard.size(), expected.size());
    EXPECT_TRUE(outcome.heard == expected) << "the device received other bytes than ffmpeg decodes";
}

// ---- files made by hand: odd chunks, cut short, empty ------------------------------------

// 16-bit stereo 44100 Hz "fmt " of 16 bytes, as sox writes it.
Bytes StereoFmt() { return Chunk("fmt ", FormatBytes(Pcm(2, 44100, 16), 16)); }

struct HandCase {
    const char* name;
    // The file around `data`, the sample bytes of a 1001-frame sox file.
    std::function<Bytes(const Bytes& data)> build;
    const char* error;  // what the playback is refused with; "" when it plays
};

void PrintTo(const HandCase& c, std::ostream* out) { *out << c.name; }

Bytes Head(const Bytes& data, std::size_t count)
{
    return Bytes(data.begin(), data.begin() + static_cast<long>(count));
}

const HandCase HandCases[] = {
    {"OddChunkWithItsPadBeforeData",
     [](const Bytes& d) {
         return RiffForm(Join({StereoFmt(), Chunk("junk", Pattern(3)), Chunk("data", d)}));
     },
     ""},
    {"FactCueAndInfoBeforeData",
     [](const Bytes& d) {
         return RiffForm(Join({StereoFmt(), Chunk("fact", Le32(1001)), Chunk("cue ", Le32(0)),
                               ListChunk("INFO", Chunk("INAM", Sz("take"))), Chunk("data", d)}));
     },
     ""},
    {"InfoAfterData",
     [](const Bytes& d) {
         return RiffForm(Join({StereoFmt(), Chunk("data", d), ListChunk("INFO", Chunk("ICMT", Sz("kept")))}));
     },
     ""},
    {"Id3AfterData",
     [](const Bytes& d) {
         return RiffForm(Join({StereoFmt(), Chunk("data", d), Chunk("id3 ", Pattern(33))}));
     },
     ""},
    {"OddDataSizeThenInfo",
     [](const Bytes& d) {
         return RiffForm(
             Join({StereoFmt(), Chunk("data", Head(d, d.size() - 1)), ListChunk("INFO", Chunk("ICMT", Sz("x")))}));
     },
     ""},
    {"DataCutShort",
     [](const Bytes& d) {
         return RiffForm(Join({StereoFmt(), RawChunk("data", 2 * d.size(), Head(d, 2002))}));
     },
     ""},
    {"DataAndRiffCutShortInsideAFrame",
     [](const Bytes& d) {
         Bytes file = RiffForm(Join({StereoFmt(), RawChunk("data", d.size(), d)}));
         file.resize(file.size() - 1001);
         return file;
     },
     ""},
    {"DataSizeZeroWithDataBehind",
     [](const Bytes& d) {
         return RiffForm(Join({StereoFmt(), RawChunk("data", 0, d)}));
     },
     ""},
    {"RiffAndDataSizesZeroWithDataBehind",
     [](const Bytes& d) {
         Bytes file = RiffForm(Join({StereoFmt(), RawChunk("data", 0, d)}));
         StoreLe32(file, 4, 0);
         return file;
     },
     ""},
    {"DataBeforeFmt",
     [](const Bytes& d) {
         return RiffForm(Join({Chunk("data", d), StereoFmt()}));
     },
     ""},
    {"RiffSizeOfTheHeaderOnly",
     [](const Bytes& d) {
         Bytes file = RiffForm(Join({StereoFmt(), Chunk("data", d)}));
         StoreLe32(file, 4, 36);  // "WAVE", "fmt " and the "data" header
         return file;
     },
     ""},
    // clang-format off
    {"SingleFrame", [](const Bytes& d) { return RiffForm(Join({StereoFmt(), Chunk("data", Head(d, 4))})); }, ""},
    {"NoData", [](const Bytes&) { return RiffForm(Join({StereoFmt(), Chunk("data", {})})); },
     "WaveOutStart:\n\rUnable to start device"},
    // clang-format on
};

class HandMadeFiles : public OutsidePlayback, public ::testing::WithParamInterface<HandCase> {};

INSTANTIATE_TEST_SUITE_P(Files, HandMadeFiles, ::testing::ValuesIn(HandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(HandMadeFiles, PlayAsFfmpegReadsThem)
{
    const HandCase& c = GetParam();
    const Bytes data = SplitWave(FileBytes(MakeNoise("source.wav", 1001))).data;
    ASSERT_EQ(data.size(), 4004u);
    const std::string made = PathOf("made.wav");
    WriteFile(made, c.build(data));
    const Bytes expected = FfmpegRaw(made, "s16le");
    const Outcome outcome = Play(made);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.heard.size(), expected.size());
    EXPECT_TRUE(outcome.heard == expected) << "the device received other bytes than ffmpeg decodes";
}

// ---- MS ADPCM: the last block ---------------------------------------------------------

// The three makers pad the last block to its full length, whatever the
// "fact" chunk counts; sox, ffmpeg and libsndfile all play the whole block,
// and so does the chain. A last block cut short (by a chunk sized to end
// inside it, or by the end of the file) holds its header and some codes:
// sox and ffmpeg play the frames those codes give, libsndfile drops the
// block. The device must hear exactly sox's decoding, nothing decoded from
// bytes that are not in the file.
struct Tag2Case {
    const char* name;
    const char* command;
};

void PrintTo(const Tag2Case& c, std::ostream* out) { *out << c.name; }

const Tag2Case Tag2Cases[] = {
    {"SoxStereo", "sox {src} -e ms-adpcm {out}"},
    {"SoxMono", "sox {src} -c 1 -e ms-adpcm {out}"},
    {"SndfileStereo", "sndfile-convert -ms-adpcm {src} {out}"},
    {"FfmpegStereo", "ffmpeg -v error -i {src} -c:a adpcm_ms -y {out}"},
    {"FfmpegMono256", "ffmpeg -v error -i {src} -ac 1 -c:a adpcm_ms -block_size 256 -y {out}"},
    // Blocks longer than the stage's 4096-byte chunk, rates above 16 bits.
    {"FfmpegStereo8192", "ffmpeg -v error -i {src} -c:a adpcm_ms -block_size 8192 -y {out}"},
    {"FfmpegMono8192", "ffmpeg -v error -i {src} -ac 1 -c:a adpcm_ms -block_size 8192 -y {out}"},
    {"SoxStereo96000", "sox {src} -r 96000 -e ms-adpcm {out}"},
    {"SndfileStereo96000", "sox {src} -r 96000 {out}.tmp.wav && sndfile-convert -ms-adpcm {out}.tmp.wav {out}"},
};

class Tag2LastBlock : public OutsidePlayback, public ::testing::WithParamInterface<Tag2Case> {};

INSTANTIATE_TEST_SUITE_P(Makers, Tag2LastBlock, ::testing::ValuesIn(Tag2Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Tag2LastBlock, TheDeviceHearsSoxsDecoding)
{
    const std::string source = MakeNoise("source.wav", 10001);  // the last block is padded
    for (const LastBlock how : {LastBlock::AsMade, LastBlock::ChunkEndsInside, LastBlock::FileEndsInside}) {
        SCOPED_TRACE(LastBlockName(how));
        const std::string made = PathOf("made.wav");
        ASSERT_EQ(RunTool(Substitute(GetParam().command, source, made)).status, 0);
        CutLastBlock(made, how);
        const Samples expected = SoxDecoding(made);
        ASSERT_FALSE(expected.empty());
        const Outcome outcome = Play(made);
        EXPECT_EQ(outcome.error, "");
        const Samples heard = ToSamples(outcome.heard);
        EXPECT_EQ(heard.size(), expected.size());
        EXPECT_TRUE(heard == expected) << "the device received other samples than sox decodes";
    }
}

// ---- MS ADPCM: looping and seeking --------------------------------------------------

// With LoopCount 2 the device hears sox's decoding three times over, also
// when the last block is cut short: each pass decodes from a fresh block.
TEST_F(OutsidePlayback, Tag2LoopsPlaySoxsDecodingLoopCountPlusOneTimes)
{
    const std::string source = MakeNoise("source.wav", 10001);
    for (const LastBlock how : {LastBlock::AsMade, LastBlock::ChunkEndsInside}) {
        SCOPED_TRACE(LastBlockName(how));
        const std::string made = PathOf("made.wav");
        ASSERT_EQ(RunTool(Substitute(Tag2Cases[0].command, source, made)).status, 0);
        CutLastBlock(made, how);
        const Samples once = SoxDecoding(made);
        const std::size_t loopings = log.Count("looping");
        const Outcome outcome = Play(made, [this] {
            waveOut->SetLoopCount(2);
            waveOut->SetLooping(true);
        });
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(log.Count("looping") - loopings, 2u);
        const Samples heard = ToSamples(outcome.heard);
        Samples expected;
        for (int pass = 0; pass < 3; ++pass) expected.insert(expected.end(), once.begin(), once.end());
        EXPECT_EQ(heard.size(), expected.size());
        EXPECT_TRUE(heard == expected) << "the passes differ from sox's decoding repeated";
    }
}

// A seek, then Requeue: decoding can only begin at a block, and a sample
// position becomes bytes raised to whole blocks, so the device hears sox's
// decoding from the first block that begins at or after the sample, and
// nothing of what the ring held before.
TEST_F(OutsidePlayback, Tag2SeekThenRequeuePlaysSoxsDecodingFromTheNextBlockOn)
{
    const std::string made = PathOf("made.wav");
    ASSERT_EQ(RunTool(Substitute(Tag2Cases[0].command, MakeNoise("source.wav", 30001), made)).status, 0);
    const Samples all = SoxDecoding(made);
    const long samplesPerBlock = ADPCMTag2SamplesPerBlock(Tag2Format(SplitWave(FileBytes(made)).format).get());
    struct Seek {
        long sample;
        long block;  // where the device's sound begins
    };
    for (const Seek seek : {Seek{5 * samplesPerBlock, 5}, Seek{5 * samplesPerBlock + 700, 6}}) {
        SCOPED_TRACE(seek.sample);
        const Outcome outcome = Play(made, [&] {
            reader->Wave()->SetTimeFormat(tfSample);
            waveOut->Pause();
            waveOut->Start();
            reader->Wave()->SetPosition(static_cast<std::int32_t>(seek.sample));
            waveOut->Requeue();
            EXPECT_TRUE(speaker->Played().empty()) << "heard before the restart";
            waveOut->Restart();
        });
        EXPECT_EQ(outcome.error, "");
        const Samples heard = ToSamples(outcome.heard);
        const Samples expected(all.begin() + 2 * seek.block * samplesPerBlock, all.end());
        EXPECT_EQ(heard.size(), expected.size());
        EXPECT_TRUE(heard == expected) << "not sox's decoding from block " << seek.block << " on";
    }
}

// ---- files the chain cannot play ------------------------------------------------------

// Kinds the ADPCM stage does not decode pass it untouched, and a device that
// plays PCM only refuses them at the start: floating point (tag 3 in the
// files of sox and libsndfile, the tag of a 4-bit ADPCM too), the extensible
// layout sox and ffmpeg give 24 bits, IMA ADPCM, A-law. Nothing is heard.
const ToolCase Unplayable[] = {
    {"SoxFloat", "sox {src} -e float -b 32 {out}", "f32le"},
    {"SndfileFloat", "sndfile-convert -float32 {src} {out}", "f32le"},
    {"SoxExtensible24Bit", "sox {src} -b 24 {out}", "s24le"},
    {"FfmpegExtensible24Bit", "ffmpeg -v error -i {src} -c:a pcm_s24le -y {out}", "s24le"},
    {"SoxImaAdpcm", "sox {src} -e ima-adpcm {out}", "s16le"},
    {"SndfileImaAdpcm", "sndfile-convert -ima-adpcm {src} {out}", "s16le"},
    {"SoxALaw", "sox {src} -e a-law {out}", "s16le"},
};

class UnplayableFiles : public OutsidePlayback, public ::testing::WithParamInterface<ToolCase> {};

INSTANTIATE_TEST_SUITE_P(Makers, UnplayableFiles, ::testing::ValuesIn(Unplayable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(UnplayableFiles, AreRefusedByAPcmDeviceAndNothingIsHeard)
{
    const ToolCase& c = GetParam();
    const std::string made = MakeWithTool(c.command);
    ASSERT_FALSE(FfmpegRaw(made, c.rawFormat).empty()) << "ffmpeg reads it";
    const Outcome outcome = Play(made);
    EXPECT_FALSE(converter->CanConvert()) << "the stage takes it for a kind it decodes";
    EXPECT_EQ(outcome.error, "WaveOutOpen:\n\rThe actual device can''t play this format");
    EXPECT_TRUE(outcome.heard.empty()) << outcome.heard.size() << " bytes heard";
    EXPECT_EQ(waveOut->State(), dsClosed);
}

}  // namespace
}  // namespace mm
