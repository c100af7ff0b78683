// The ADPCM converter stage in a pulled chain: tag-2 files made by sox,
// libsndfile and ffmpeg, read by the wave-file stage and decoded on their
// way to a pulling device, give libsndfile's samples; a file the stage cannot
// decode is refused, and a damaged one reported, never played as noise.
#include "engine/convert/adpcm_converter.h"

#include "engine/chain/buffer_pool.h"
#include "engine/file/wave_file.h"
#include "tests/engine/chain_fakes.h"
#include "tests/engine/codec/adpcm_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mm {
namespace {

using namespace mm::testing;

class PulledChain : public RiffFileTest {
protected:
    void SetUp() override
    {
        RiffFileTest::SetUp();
        for (const char* tool : {"sox", "sndfile-convert", "ffmpeg"})
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
        converter.SetInput(&file);
        device.SetInput(&converter);
    }
    void TearDown() override
    {
        device.Stopped();
        device.Closed();
        RiffFileTest::TearDown();
    }

    std::string Make(const std::string& command, win::DWORD rate, win::WORD channels)
    {
        const std::string source = PathOf("source.wav");
        const std::string made = PathOf("made.wav");
        EXPECT_TRUE(MakeTestSignal(folder.string(), rate, channels, source));
        EXPECT_EQ(RunTool(Substitute(command, source, made)).status, 0) << command;
        return made;
    }

    // Opens and starts the chain through the device, then pulls records of
    // the device's buffer size until MoreBuffers goes False.
    Bytes Play(const std::string& path)
    {
        file.Wave()->SetFileName(path);
        device.Opened();
        device.Started();
        Bytes played;
        const win::DWORD room = static_cast<win::DWORD>(device.GetBufferSize());
        std::vector<unsigned char> block(WaveHdrSize() + room);
        for (int i = 0; i < 1000000; ++i) {
            PWaveHdr header = InitWaveHdr(block.data(), room);
            header->dwLooping = header->dwLoopCount = header->dwLoopsLeft = header->dwLoopRestart = 0;
            bool more = false;
            device.GetInput()->BufferLoad(header, more);
            played.insert(played.end(), header->lpData, header->lpData + header->dwBytesRecorded);
            if (!more) break;
        }
        return played;
    }

    TMMWaveFile file{nullptr};
    TMMADPCMConverter converter{nullptr};
    FakeDevice device{"device", nullptr};
};

TEST_F(PulledChain, FilesOfEveryMakerPlayAsLibsndfileDecodesThem)
{
    struct Case {
        const char* command;
        win::DWORD rate;
        win::WORD channels;
    };
    const Case cases[] = {
        {"sox -D {src} -e ms-adpcm {out}", 44100, 2},
        {"sox -D {src} -e ms-adpcm {out}", 8000, 1},
        {"sndfile-convert -ms-adpcm {src} {out}", 22050, 2},
        {"ffmpeg -v error -i {src} -c:a adpcm_ms -block_size 1024 -y {out}", 32000, 1},
        {"ffmpeg -v error -i {src} -c:a adpcm_ms -block_size 4096 -y {out}", 44100, 2},
    };
    for (const Case& c : cases) {
        const std::string path = Make(c.command, c.rate, c.channels);
        const Samples expected = SndfileDecoding(path, PathOf("sndfile.wav"));
        ASSERT_FALSE(expected.empty()) << c.command;
        const Samples played = ToSamples(Play(path));
        EXPECT_EQ(converter.GetPWaveFormat()->wFormatTag, 1) << c.command;
        // libsndfile stops at the frame count of the "fact" chunk; the blocks
        // hold padding behind it.
        ASSERT_GE(played.size(), expected.size()) << c.command;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin())) << c.command;
        const std::size_t blockFrames = ADPCMTag2SamplesPerBlock(file.GetPWaveFormat());
        EXPECT_LT(played.size() - expected.size(), blockFrames * c.channels) << c.command;
        device.Stopped();
        device.Closed();
    }
}

TEST_F(PulledChain, AFileTheStageCannotDecodeIsRefused)
{
    const std::string path = Make("sox -D {src} -e ima-adpcm {out}", 22050, 1);
    file.Wave()->SetFileName(path);
    EXPECT_FALSE(converter.CanConvert());
    try {
        device.Opened();
        FAIL() << "the chain opened";
    } catch (const EMMADPCMError& error) {
        EXPECT_STREQ(error.what(), "Unable to convert to destination format");
    }
}

TEST_F(PulledChain, ADamagedBlockIsReportedNotPlayed)
{
    const std::string path = Make("sox -D {src} -e ms-adpcm {out}", 22050, 1);
    Bytes bytes = FileBytes(path);
    const auto data = FindChunk(bytes, "data");
    ASSERT_TRUE(data);
    const win::WORD blockAlign = Tag2Format(SplitWave(bytes).format).get()->nBlockAlign;
    bytes[data->dataOffset + 5u * blockAlign] = 7;  // the sixth block's predictor index
    WriteFile(path, bytes);
    EXPECT_THROW(Play(path), EMMADPCMError);
}

}  // namespace
}  // namespace mm
