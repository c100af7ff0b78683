// Helpers for the ADPCM tests: tag-2 files made by sox, libsndfile and ffmpeg
// from a test signal, the three tools' own decodings of them, and tag-2
// format records made by hand.
#pragma once

#include "engine/base/mm_types.h"
#include "engine/codec/adpcm_tag2.h"
#include "engine/codec/adpcm_tag3.h"
#include "engine/codec/adpcm_tag33.h"
#include "engine/format/pcm.h"
#include "tests/engine/riff_fixtures.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace mm::testing {

using Samples = std::vector<std::int16_t>;

// Each pair of bytes is read little-endian into one sample, so 0x34, 0x12 gives 0x1234 and 0xFF,
// 0xFF gives -1. An odd final byte is dropped.
inline Samples ToSamples(const Bytes& bytes)
{
    Samples samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

inline Bytes ToBytes(const Samples& samples)
{
    // This is the inverse of ToSamples: each sample is written as two little-endian bytes through
    // Le16.
    Bytes bytes;
    for (const std::int16_t sample : samples) {
        const Bytes le = Le16(static_cast<std::uint16_t>(sample));
        bytes.insert(bytes.end(), le.begin(), le.end());
    }
    return bytes;
}

// A tag-2 format record with its 32-byte extension, stored as in a file.
class Tag2Format {
public:
    // The record is 18 header bytes followed by the 32-byte extension. The extension holds samples
    // per block at offset 18, the coefficient count at 20, and then each coefficient pair at 22+4i
    // and 24+4i.
    Tag2Format(win::WORD channels, win::WORD samplesPerBlock, win::WORD blockAlign = 0, win::DWORD rate = 22050)
        : FBytes(18 + 32)
    {
        win::WAVEFORMATEX head{};
        head.wFormatTag = WAVE_FORMAT_ADPCM_TAG2;
        head.nChannels = channels;
        head.nSamplesPerSec = rate;
        head.wBitsPerSample = 4;
        head.cbSize = 32;
        std::memcpy(FBytes.data(), &head, sizeof head);
        SetWord(18, samplesPerBlock);
        SetWord(20, ADPCMTag2CoefficientCount);
        for (int i = 0; i < ADPCMTag2CoefficientCount; ++i) {
            SetWord(22 + 4 * i, static_cast<win::WORD>(ADPCMTag2StandardCoefficients[i].Coef1));
            SetWord(24 + 4 * i, static_cast<win::WORD>(ADPCMTag2StandardCoefficients[i].Coef2));
        }
        // The block length comes from the record just built. A blockAlign of 0 means this implied
        // length is used instead.
        const std::uint32_t implied = ADPCMTag2BlockLength(get());
        Record()->nBlockAlign = blockAlign != 0 ? blockAlign : static_cast<win::WORD>(implied);
        // Average bytes per second is rate·blockAlign/samplesPerBlock, and a samplesPerBlock of 0
        // counts as 1. For example, 22050·256/500 gives 11289. This step is skipped when the block
        // length is 0.
        if (Record()->nBlockAlign != 0)
            Record()->nAvgBytesPerSec = rate * Record()->nBlockAlign / (samplesPerBlock ? samplesPerBlock : 1);
    }
    // Wraps bytes as they were stored in a file, without checking them.
    explicit Tag2Format(Bytes stored) : FBytes(std::move(stored)) {}

    const win::WAVEFORMATEX* get() const { return reinterpret_cast<const win::WAVEFORMATEX*>(FBytes.data()); }
    win::WAVEFORMATEX* Record() { return reinterpret_cast<win::WAVEFORMATEX*>(FBytes.data()); }
    // Writes a little-endian word at the given byte offset, overwriting what was there.
    void SetWord(std::size_t at, win::WORD value)
    {
        FBytes[at] = static_cast<unsigned char>(value);
        FBytes[at + 1] = static_cast<unsigned char>(value >> 8);
    }
    const Bytes& Stored() const { return FBytes; }

private:
    Bytes FBytes;
};

// One tag-2 block header per channel: predictor index, delta, sample 1
// (newer), sample 2 (older).
struct BlockHeader {
    unsigned predictor;
    std::int16_t delta;
    std::int16_t sample1;
    std::int16_t sample2;
};

// Fields are grouped by kind across the channels: all predictor bytes first, then all deltas, then
// all first samples, then all second samples. A stereo header is therefore 2+4+4+4 = 14 bytes.
inline Bytes Tag2Header(const std::vector<BlockHeader>& channels)
{
    Bytes bytes;
    for (const BlockHeader& c : channels) bytes.push_back(static_cast<unsigned char>(c.predictor));
    for (const BlockHeader& c : channels) bytes = Join({bytes, Le16(static_cast<std::uint16_t>(c.delta))});
    for (const BlockHeader& c : channels) bytes = Join({bytes, Le16(static_cast<std::uint16_t>(c.sample1))});
    for (const BlockHeader& c : channels) bytes = Join({bytes, Le16(static_cast<std::uint16_t>(c.sample2))});
    return bytes;
}

// The "fmt " and "data" chunks of a file.
struct WaveParts {
    Bytes format;
    Bytes data;
};

inline WaveParts SplitWave(const Bytes& file)
{
    WaveParts parts;
    const auto fmt = FindChunk(file, "fmt ");
    const auto data = FindChunk(file, "data");
    // Both parts stay empty if either chunk is missing or if "fmt " runs past the end of the file.
    // The data is cut at the end of the file, so a short data chunk yields only what is there.
    if (fmt && data && fmt->dataOffset + fmt->size <= file.size()) {
        parts.format.assign(file.begin() + static_cast<long>(fmt->dataOffset),
                            file.begin() + static_cast<long>(fmt->dataOffset + fmt->size));
        const std::size_t end = std::min<std::size_t>(file.size(), data->dataOffset + data->size);
        parts.data.assign(file.begin() + static_cast<long>(data->dataOffset), file.begin() + static_cast<long>(end));
    }
    return parts;
}

inline Bytes FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A path that cannot be opened gives an empty result.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A test signal: a loud sweep over both ends of the band (large and small
// deltas, the clamps), then white noise (the same on every run); the channels
// differ.
inline bool MakeTestSignal(const std::string& folder, win::DWORD rate, win::WORD channels, const std::string& path,
                           double seconds = 1.2)
{
    // These options are shared by all three sox runs: 16 bits, and the given rate and channel
    // count.
    const std::string format = " -b 16 -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " ";
    const std::string sweep = folder + "/sweep.wav";
    const std::string noise = folder + "/noise.wav";
    const std::string length = std::to_string(seconds);
    // Makes the sweep, then the noise, then joins them into path. The && chain stops at the first
    // run that fails and returns false.
    return RunTool("sox -D -n" + format + Quote(sweep) + " synth " + length + " sine 60-9000 sine 3000-100").status ==
               0 &&
           RunTool("sox -D -R -n" + format + Quote(noise) + " synth 0.4 whitenoise").status == 0 &&
           RunTool("sox -D " + Quote(sweep) + " " + Quote(noise) + " " + Quote(path)).status == 0;
}

// How an outside tool makes a tag-2 file from {src} into {out}.
struct Tag2Maker {
    const char* name;
    const char* tool;
    std::string command;
    win::DWORD rate;
    win::WORD channels;
};

// Lets gtest name each parameter by its maker's name.
inline void PrintTo(const Tag2Maker& maker, std::ostream* out) { *out << maker.name; }

inline std::string Substitute(std::string command, const std::string& source, const std::string& out)
{
    // Every occurrence of each placeholder is replaced by the quoted path.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{src}", source}, {"{out}", out}})
        for (std::size_t at; (at = command.find(key)) != std::string::npos;)
            command.replace(at, key.size(), Quote(value));
    return command;
}

// libsndfile's 16-bit decoding (the data of sndfile-convert's PCM file).
inline Samples SndfileDecoding(const std::string& path, const std::string& scratch)
{
    // If the tool fails, the result is empty. Otherwise the samples are the data chunk of the
    // scratch file.
    if (RunTool("sndfile-convert -pcm16 " + Quote(path) + " " + Quote(scratch)).status != 0) return {};
    return ToSamples(SplitWave(FileBytes(scratch)).data);
}

inline Samples SoxDecoding(const std::string& path)
{
    // The decoded samples come back as raw signed 16-bit bytes on the tool's standard output.
    const std::string raw = RunTool("sox " + Quote(path) + " -t raw -e signed-integer -b 16 -").output;
    return ToSamples(Bytes(raw.begin(), raw.end()));
}

inline Samples FfmpegDecoding(const std::string& path)
{
    const std::string raw = RunTool("ffmpeg -v error -i " + Quote(path) + " -f s16le -").output;
    return ToSamples(Bytes(raw.begin(), raw.end()));
}

// A step-index-codec format record.
inline win::WAVEFORMATEX StepFormat(win::WORD tag, win::WORD channels, win::DWORD rate = 8000)
{
    // Fields in order: tag, channels, rate, rate·channels/2 bytes per second (4 bits per sample),
    // nBlockAlign equal to the channel count, 4 bits per sample, and no extension. Mono at 8000 Hz
    // gives 4000 bytes per second.
    win::WAVEFORMATEX format{tag, channels, rate, rate * channels / 2, static_cast<win::WORD>(channels), 4, 0};
    return format;
}

inline Bytes RandomBytes(std::size_t count, unsigned seed)
{
    // Each byte is the low 8 bits of one draw, so the same seed always gives the same bytes.
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
    return bytes;
}

// What the codec makes of the whole stream in one call.
inline Bytes DecodeWhole(const Bytes& stream, const Bytes& format, TMMBits bits = b16Bit)
{
    const auto* input = reinterpret_cast<const win::WAVEFORMATEX*>(format.data());
    // Eight output bytes per input byte, plus 64, leaves more room than 16-bit output of 4-bit
    // codes needs.
    Bytes out(stream.size() * 8 + 64);
    std::uint32_t written = 0;
    const win::WORD width = bits == b8Bit ? 8 : 16;
    // Tag 2 decodes whole blocks straight to PCM at the wanted width. The other tags decode to 16
    // bits and convert afterwards.
    if (input->wFormatTag == 2) {
        const win::WAVEFORMATEX pcm = Pcm(input->nChannels, input->nSamplesPerSec, width);
        written = DecodeADPCMTag2Blocks(input, &pcm, stream.data(), static_cast<std::uint32_t>(stream.size()),
                                        out.data(), static_cast<std::uint32_t>(out.size()));
    } else {
        // A zeroed state decodes the stream from its start, with no earlier predictor.
        TADPCMState state{};
        const bool stereo = input->nChannels == 2;
        const auto count = static_cast<std::uint32_t>(stream.size());
        const auto room = static_cast<std::uint32_t>(out.size());
        // Tag 3 goes to the tag3 decoders. Any other tag goes to the tag33 decoders.
        if (input->wFormatTag == 3)
            written = stereo ? tag3::DecodeADPCMBlockStereo(state, count, out.data(), stream.data(), room)
                             : tag3::DecodeADPCMBlockMono(state, count, out.data(), stream.data(), room);
        else
            written = stereo ? tag33::DecodeADPCMBlockStereo(state, count, out.data(), stream.data(), room)
                             : tag33::DecodeADPCMBlockMono(state, count, out.data(), stream.data(), room);
        // Converts in place from 16 to 8 bits. written becomes the number of 8-bit bytes.
        if (bits == b8Bit) written = ConvertPCMBits(8, out.data(), 16, written, out.data());
    }
    // Trims the buffer to the bytes actually written.
    out.resize(written);
    return out;
}

}  // namespace mm::testing
