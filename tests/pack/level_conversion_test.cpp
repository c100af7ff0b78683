// The level of formats the meters cannot read as they are: a wave file made by
// sox in each format is measured through the connector's conversion, buffer by
// buffer as a device would deliver it, and each channel's peak is compared
// with the peak sox itself finds in the same file.
#include "pack/level_conversion.h"
#include "engine/chain/buffer_pool.h"
#include "engine/format/pcm.h"
#include "pack/connector.h"
#include "pack/level_meter.h"
#include "tests/engine/riff_fixtures.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using mm::testing::Bytes;
using mm::testing::Field;
using mm::testing::FindChunk;
using mm::testing::HaveTool;
using mm::testing::Quote;
using mm::testing::RunTool;

// A sox-made file's format record (with its extra bytes) and its samples.
struct WaveFile {
    Bytes format;
    Bytes data;
    const win::WAVEFORMATEX* Format() const { return reinterpret_cast<const win::WAVEFORMATEX*>(format.data()); }
};

WaveFile ReadWave(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    WaveFile wave;
    const auto fmt = FindChunk(file, "fmt ");
    const auto data = FindChunk(file, "data");
    if (!fmt || !data) return wave;
    wave.format.assign(file.begin() + static_cast<long>(fmt->dataOffset),
                       file.begin() + static_cast<long>(fmt->dataOffset + fmt->size));
    wave.format.resize(std::max(wave.format.size(), sizeof(win::WAVEFORMATEX)));
    const std::size_t end = std::min<std::size_t>(file.size(), data->dataOffset + data->size);
    wave.data.assign(file.begin() + static_cast<long>(data->dataOffset), file.begin() + static_cast<long>(end));
    return wave;
}

// The peak of one channel (1 or 2) as sox measures it, full scale 1.
double SoxPeak(const std::string& path, int channel)
{
    // sox says it on standard error, which RunTool drops.
    const std::string stat =
        RunTool("sox " + Quote(path) + " -n remix " + std::to_string(channel) + " stat 2>&1 | cat").output;
    const double highest = std::stod(Field(stat, "Maximum amplitude:"));
    const double lowest = std::stod(Field(stat, "Minimum amplitude:"));
    return std::max(std::abs(highest), std::abs(lowest));
}

// The recorder's buffer size as a device gives it for the format: whole
// blocks, at least one.
std::size_t CaptureBufferBytes(const win::WAVEFORMATEX& format)
{
    const std::size_t block = std::max<std::size_t>(format.nBlockAlign, 1);
    return std::max(block, 8096 - 8096 % block);
}

struct Peaks {
    double left = -1, right = -1;
};

// The file's samples through a conversion, in capture-sized buffers; the
// highest peak of each channel on the scale of 1.
Peaks MeasureInBuffers(pack::TMMLevelConversion& conversion, const Bytes& data, std::size_t bufferBytes)
{
    std::int32_t left = 0, right = 0;
    for (std::size_t at = 0; at < data.size(); at += bufferBytes) {
        std::int32_t l = 0, r = 0;
        if (conversion.Measure(data.data() + at, std::min(bufferBytes, data.size() - at), l, r)) {
            left = std::max(left, l);
            right = std::max(right, r);
        }
    }
    return {left / 32768.0, right / 32768.0};
}

// The head of a chain in a given format, delivering buffers as a device does.
class SourceStage : public mm::TMMDSPComponent {
public:
    explicit SourceStage(const win::WAVEFORMATEX* format) : mm::TMMDSPComponent(nullptr)
    {
        ExposeLinks(false, true);
        SetPWaveFormat(format);
    }
    void Deliver(const unsigned char* data, std::size_t bytes)
    {
        FBuffer.assign(data, data + bytes);
        mm::TMMWaveHdr header{};
        header.lpData = reinterpret_cast<char*>(FBuffer.data());
        header.dwBufferLength = header.dwBytesRecorded = static_cast<win::DWORD>(bytes);
        if (FOutput) FOutput->BufferReady(&header);
        passedOn += bytes;
    }
    std::size_t passedOn = 0;

private:
    Bytes FBuffer;
};

struct FormatCase {
    const char* name;
    const char* soxFormat;  // sox's options for the output file
    bool converts;          // through the compression manager, not measured as it is
    double bound;           // how far our peak may lie from sox's, full scale 1
};

void PrintTo(const FormatCase& format, std::ostream* out) { *out << format.name; }

// The bounds: a 16-bit step for the PCM widths; the ADPCM decoders of sox
// and FFmpeg differ by a few steps of the coded signal.
const FormatCase kFormats[] = {
    {"Pcm24", "-t wavpcm -b 24 -e signed-integer", false, 2.0 / 32768},
    {"Pcm32", "-t wavpcm -b 32 -e signed-integer", false, 2.0 / 32768},
    {"Float32", "-t wavpcm -b 32 -e floating-point", false, 2.0 / 32768},
    {"Float64", "-t wavpcm -b 64 -e floating-point", false, 2.0 / 32768},
    {"Extensible24", "-t wav -b 24 -e signed-integer", true, 2.0 / 32768},
    {"MuLaw", "-t wav -e u-law", true, 2.0 / 32768},
    {"MsAdpcm", "-t wav -e ms-adpcm", true, 0.01},
    {"ImaAdpcm", "-t wav -e ima-adpcm", true, 0.01},
};

class LevelOfAFormat : public ::testing::TestWithParam<FormatCase> {
protected:
    void SetUp() override
    {
        if (!HaveTool("sox")) GTEST_SKIP() << "sox is missing";
        std::filesystem::create_directories(FFolder);
    }
    void TearDown() override { std::filesystem::remove_all(FFolder); }

    // Stereo: a loud left and a quiet right channel, so that a swap shows.
    std::string MakeFile(const char* soxFormat, int channels = 2)
    {
        const std::string path = FFolder + "/level.wav";
        const std::string remix = channels == 2 ? " remix 1v0.7 2v0.2" : " remix 1v0.7";
        const std::string command = "sox -R -n -r 44100 -c " + std::to_string(channels) + " " + std::string(soxFormat) +
                                    " " + Quote(path) + " synth 0.5 sine 440 sine 1250" + remix;
        EXPECT_EQ(RunTool(command).status, 0) << command;
        return path;
    }

    // One folder a test, so that tests run side by side keep apart.
    const std::string FFolder = [] {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        return nv::testing::TestBinaryDir() + "/level_conversion_" + name;
    }();
};

TEST_P(LevelOfAFormat, PeaksMatchSoxInEachChannel)
{
    const std::string path = MakeFile(GetParam().soxFormat);
    const WaveFile wave = ReadWave(path);
    ASSERT_FALSE(wave.data.empty());
    pack::TMMLevelConversion conversion;
    ASSERT_TRUE(conversion.SetFormat(wave.Format())) << "tag " << wave.Format()->wFormatTag;
    EXPECT_EQ(conversion.Converts(), GetParam().converts);
    const Peaks peaks = MeasureInBuffers(conversion, wave.data, CaptureBufferBytes(*wave.Format()));
    EXPECT_NEAR(peaks.left, SoxPeak(path, 1), GetParam().bound);
    EXPECT_NEAR(peaks.right, SoxPeak(path, 2), GetParam().bound);
}

TEST_P(LevelOfAFormat, MonoShowsOnBothMeters)
{
    const std::string path = MakeFile(GetParam().soxFormat, 1);
    const WaveFile wave = ReadWave(path);
    pack::TMMLevelConversion conversion;
    ASSERT_TRUE(conversion.SetFormat(wave.Format()));
    ASSERT_EQ(wave.Format()->nChannels, 1);
    const Peaks peaks = MeasureInBuffers(conversion, wave.data, CaptureBufferBytes(*wave.Format()));
    EXPECT_NEAR(peaks.left, SoxPeak(path, 1), GetParam().bound);
    EXPECT_EQ(peaks.left, peaks.right);
}

TEST_P(LevelOfAFormat, TheConnectorMetersItFromItsSource)
{
    const std::string path = MakeFile(GetParam().soxFormat);
    const WaveFile wave = ReadWave(path);
    SourceStage source(wave.Format());
    pack::TMMConnector connector(nullptr);
    connector.SetInput(&source);
    EXPECT_TRUE(connector.Measurable());
    connector.Started();
    const std::size_t buffer = CaptureBufferBytes(*wave.Format());
    for (std::size_t at = 0; at < wave.data.size(); at += buffer)
        source.Deliver(wave.data.data() + at, std::min(buffer, wave.data.size() - at));
    EXPECT_NEAR(connector.Feed()->Take(pack::chLeft) / 32768.0, SoxPeak(path, 1), GetParam().bound);
    EXPECT_NEAR(connector.Feed()->Take(pack::chRight) / 32768.0, SoxPeak(path, 2), GetParam().bound);
    EXPECT_EQ(source.passedOn, wave.data.size());
    connector.SetInput(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Formats, LevelOfAFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LevelConversion, ARestartDropsWhatTheLastStreamLeftHalfConverted)
{
    if (!HaveTool("sox")) GTEST_SKIP() << "sox is missing";
    const std::string folder = nv::testing::TestBinaryDir() + "/level_conversion_restart";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/quiet.wav";
    ASSERT_EQ(RunTool("sox -R -n -r 44100 -c 2 -e ms-adpcm " + Quote(path) + " synth 0.5 sine 440 vol 0.05").status, 0);
    const WaveFile wave = ReadWave(path);
    pack::TMMLevelConversion conversion;
    ASSERT_TRUE(conversion.SetFormat(wave.Format()));
    // The head of a loud stream's block, cut off by a stop: were it carried
    // into the next stream, every block of that one would be read out of step.
    const Bytes loudHead(wave.Format()->nBlockAlign / 2, 0x77);
    std::int32_t left = 0, right = 0;
    conversion.Measure(loudHead.data(), loudHead.size(), left, right);
    conversion.Restart();
    // Buffers that end inside a block: the rest of it is carried to the next.
    const Peaks peaks = MeasureInBuffers(conversion, wave.data, 1000);
    EXPECT_NEAR(peaks.left, SoxPeak(path, 1), 0.01);
    EXPECT_NEAR(peaks.right, SoxPeak(path, 2), 0.01);
    std::filesystem::remove_all(folder);
}

TEST(LevelConversion, EightAndSixteenBitPcmAreMeasuredWithoutAConversion)
{
    for (const win::WORD bits : {win::WORD{8}, win::WORD{16}}) {
        win::WAVEFORMATEX format{};
        mm::MakePCMFormat(&format, bits, 2, 44100);
        pack::TMMLevelConversion conversion;
        EXPECT_TRUE(conversion.SetFormat(&format));
        EXPECT_FALSE(conversion.Converts());
    }
}

TEST(LevelConversion, FloatsPastFullScaleShowFullScaleAndWhatIsNoNumberShowsNothing)
{
    win::WAVEFORMATEX format{};
    mm::MakePCMFormat(&format, 32, 1, 44100);
    format.wFormatTag = 3;  // IEEE float
    const struct {
        float sample;
        std::int32_t peak;
    } cases[] = {{1.5f, 32768}, {-1.0f, 32768}, {-0.25f, 8192}, {NAN, 0}, {-INFINITY, 32768}};
    for (const auto& c : cases) {
        std::int32_t left = -1, right = -1;
        EXPECT_TRUE(pack::MeasurePeaks(format, &c.sample, sizeof c.sample, left, right));
        EXPECT_EQ(left, c.peak) << c.sample;
        EXPECT_EQ(right, c.peak) << c.sample;
    }
}

TEST(LevelConversion, FormatsThatCannotBeMeasuredMoveNothing)
{
    win::WAVEFORMATEX unknown{};
    unknown.wFormatTag = 0x7777;  // no decoder reads it
    unknown.nChannels = 2;
    unknown.nSamplesPerSec = 44100;
    unknown.nBlockAlign = 4;
    unknown.nAvgBytesPerSec = 176400;
    unknown.wBitsPerSample = 16;
    win::WAVEFORMATEX noBlocks = unknown;
    noBlocks.wFormatTag = win::WAVE_FORMAT_PCM;
    noBlocks.nBlockAlign = 0;
    const unsigned char loud[8] = {0xff, 0x7f, 0xff, 0x7f, 0x01, 0x80, 0x01, 0x80};
    const std::initializer_list<const win::WAVEFORMATEX*> formats = {&unknown, &noBlocks, nullptr};
    for (const win::WAVEFORMATEX* format : formats) {
        pack::TMMLevelConversion conversion;
        EXPECT_FALSE(conversion.SetFormat(format));
        std::int32_t left = -1, right = -1;
        EXPECT_FALSE(conversion.Measure(loud, sizeof loud, left, right));
        EXPECT_EQ(left, -1);
        EXPECT_EQ(right, -1);
    }
}

}  // namespace
