// Helpers for the compression-manager tests: fixtures made by sox and ffmpeg,
// their fmt and data chunks, ffmpeg's own decoding as the oracle, and the
// measures by which a conversion is judged.
#pragma once

#include "platform/mmsystem.h"
#include "tests/engine/riff_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mm::testing {

// A wave file's format record (with its extra bytes) and its data.
struct WaveData {
    Bytes format;
    Bytes data;
    const win::WAVEFORMATEX& Format() const { return *reinterpret_cast<const win::WAVEFORMATEX*>(format.data()); }
};

inline WaveData ReadWave(const Bytes& file)
{
    WaveData wave;
    const auto fmt = FindChunk(file, "fmt ");
    const auto data = FindChunk(file, "data");
    if (!fmt || !data) return wave;
    wave.format.assign(file.begin() + static_cast<long>(fmt->dataOffset),
                       file.begin() + static_cast<long>(fmt->dataOffset + fmt->size));
    if (wave.format.size() < sizeof(win::WAVEFORMATEX)) wave.format.resize(sizeof(win::WAVEFORMATEX), 0);
    const std::size_t end = std::min<std::size_t>(file.size(), data->dataOffset + data->size);
    wave.data.assign(file.begin() + static_cast<long>(data->dataOffset), file.begin() + static_cast<long>(end));
    return wave;
}

// A format record without extra bytes behind it (cbSize says how many follow).
inline win::WAVEFORMATEX CodedFormat(win::WORD tag, win::WORD channels, win::DWORD rate, win::DWORD bytesPerSecond,
                                     win::WORD blockAlign, win::WORD bits, win::WORD extraSize = 0)
{
    win::WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.nAvgBytesPerSec = bytesPerSecond;
    format.nBlockAlign = blockAlign;
    format.wBitsPerSample = bits;
    format.cbSize = extraSize;
    return format;
}

// Little-endian 16-bit samples.
inline std::vector<std::int16_t> Samples16(const Bytes& bytes)
{
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// One channel of interleaved samples.
inline std::vector<std::int16_t> Channel(const std::vector<std::int16_t>& samples, int channels, int which)
{
    std::vector<std::int16_t> one;
    for (std::size_t i = static_cast<std::size_t>(which); i < samples.size(); i += static_cast<std::size_t>(channels))
        one.push_back(samples[i]);
    return one;
}

// Signal-to-noise ratio of `actual` against `expected` in dB over their
// common length; +inf when equal.
inline double SnrDb(const std::vector<std::int16_t>& expected, const std::vector<std::int16_t>& actual)
{
    const std::size_t n = std::min(expected.size(), actual.size());
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < n; ++i) {
        signal += double(expected[i]) * expected[i];
        const double error = double(expected[i]) - actual[i];
        noise += error * error;
    }
    if (noise == 0) return INFINITY;
    return 10 * std::log10(signal / noise);
}

// Test fixtures from the outside tools in a folder of the test's own.
class AcmFixtureTest : public RiffFileTest {
protected:
    void SetUp() override
    {
        RiffFileTest::SetUp();
        if (!HaveTool("sox") || !HaveTool("ffmpeg")) GTEST_SKIP() << "needs sox and ffmpeg";
    }

    // Two seconds of two tones (one per channel for stereo) made by sox.
    std::string MakeTone(const std::string& name, int rate, int channels, int bits, double seconds = 2.0)
    {
        const std::string path = PathOf(name);
        const std::string tones = channels == 1 ? "sine 440" : "sine 300 sine 1100";
        const ToolResult made = RunTool("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                                        " -b " + std::to_string(bits) + " " + Quote(path) + " synth " +
                                        std::to_string(seconds) + " " + tones + " vol 0.7");
        EXPECT_EQ(made.status, 0) << name;
        return path;
    }

    // `source` re-encoded by sox with `encoding` (ima-adpcm, gsm-full-rate, a-law, u-law).
    std::string SoxEncode(const std::string& source, const std::string& name, const std::string& encoding)
    {
        const std::string path = PathOf(name);
        EXPECT_EQ(RunTool("sox " + Quote(source) + " -e " + encoding + " " + Quote(path)).status, 0) << name;
        return path;
    }

    std::string FfmpegEncode(const std::string& source, const std::string& name, const std::string& options)
    {
        const std::string path = PathOf(name);
        EXPECT_EQ(RunTool("ffmpeg -v error -y -i " + Quote(source) + " " + options + " -f wav " + Quote(path)).status,
                  0)
            << name;
        return path;
    }

    // ffmpeg's own decoding of a file to 16-bit PCM, with `options` (-ar, -ac).
    static std::vector<std::int16_t> FfmpegDecode(const std::string& path, const std::string& options = "")
    {
        const ToolResult decoded =
            RunTool("ffmpeg -v error -i " + Quote(path) + " " + options + " -f s16le -acodec pcm_s16le -");
        EXPECT_EQ(decoded.status, 0) << path;
        return Samples16(Bytes(decoded.output.begin(), decoded.output.end()));
    }

    static WaveData LoadWave(const std::string& path) { return ReadWave(ReadFile(path)); }
};

}  // namespace mm::testing
