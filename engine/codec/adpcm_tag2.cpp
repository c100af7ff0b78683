#include "engine/codec/adpcm_tag2.h"

#include "engine/codec/adpcm_state.h"

#include <algorithm>
#include <array>
#include <utility>

namespace mm {

namespace {

// Offsets of the extension in the stored record.
constexpr std::size_t SamplesPerBlockOffset = 18;
constexpr std::size_t CoefficientCountOffset = 20;
constexpr std::size_t CoefficientsOffset = 22;
constexpr win::WORD ExtensionSize = CoefficientsOffset - 18 + 4 * ADPCMTag2CoefficientCount;  // 32
constexpr int HeaderBytesPerChannel = 7;
constexpr int MinimumDelta = 16;

std::int16_t LoadLe16(const unsigned char* at) { return static_cast<std::int16_t>(at[0] | (at[1] << 8)); }

std::int16_t RecordWord(const win::WAVEFORMATEX* format, std::size_t offset)
{
    return LoadLe16(reinterpret_cast<const unsigned char*>(format) + offset);
}

// The delta after a step: only the low 16 bits of the scaled delta are kept,
// and it is at least 16. The delta chain bounds how fast a channel decodes,
// so the usual case (already in range) takes a predicted branch instead of
// two dependent selects.
inline int NextDelta(int scaled)
{
    if (__builtin_expect(static_cast<unsigned>(scaled - MinimumDelta) > 32767u - MinimumDelta, 0)) {
        const int low = static_cast<std::int16_t>(scaled);
        return low < MinimumDelta ? MinimumDelta : low;
    }
    return scaled;
}

// One channel's running values inside a block; the code loops keep them in
// registers.
struct TChannel {
    int Coef1;
    int Coef2;
    int Delta;
    int Sample1;  // the newer of the two previous samples
    int Sample2;
};

// The pair a code loop predicts with: a standard pair fixed at compile time,
// so that its products become shifts and adds where they can, or
// (AnyPredictor) the pair held in the channel.
inline constexpr int AnyPredictor = -1;

template <int Predictor>
int DecodeSample(TChannel& channel, unsigned code)
{
    int coef1 = channel.Coef1;
    int coef2 = channel.Coef2;
    if constexpr (Predictor != AnyPredictor) {
        coef1 = ADPCMTag2StandardCoefficients[Predictor].Coef1;
        coef2 = ADPCMTag2StandardCoefficients[Predictor].Coef2;
    }
    const int signedCode = static_cast<int>(code ^ 8u) - 8;  // the nibble as two's complement
    int predicted = ((channel.Sample1 * coef1 + channel.Sample2 * coef2) >> 8) + signedCode * channel.Delta;
    if (predicted != static_cast<std::int16_t>(predicted))  // rare, as NextDelta's case
        predicted = predicted < 0 ? -32768 : 32767;
    channel.Delta = NextDelta(ADPCMTag2Adaptation[code] * channel.Delta >> 8);
    channel.Sample2 = channel.Sample1;
    channel.Sample1 = predicted;
    return predicted;
}

struct TSample16 {
    static constexpr std::uint32_t Bytes = 2;
    static void Store(unsigned char* at, int sample) { StoreSampleLe16(at, sample); }
};

struct TSample8 {
    static constexpr std::uint32_t Bytes = 1;
    static void Store(unsigned char* at, int sample) { *at = static_cast<unsigned char>(sample / 256 + 128); }
};

// Decodes `frames` frames of codes; the caller has checked that the source
// holds them and the destination has room. A stereo byte is one frame (high
// nibble channel 1); a mono byte two frames, high nibble first. Answers where
// the output ends.
template <typename Sample, int Channels, int Predictor1, int Predictor2>
unsigned char* DecodeCodes(const TChannel* channels, const unsigned char* codes, std::uint32_t frames,
                           unsigned char* out)
{
    TChannel first = channels[0];
    if constexpr (Channels == 2) {
        TChannel second = channels[1];
        for (std::uint32_t i = 0; i < frames; ++i, out += 2 * Sample::Bytes) {
            const unsigned byte = codes[i];
            Sample::Store(out, DecodeSample<Predictor1>(first, byte >> 4));
            Sample::Store(out + Sample::Bytes, DecodeSample<Predictor2>(second, byte & 0x0Fu));
        }
    } else {
        const std::uint32_t pairs = frames / 2;
        for (std::uint32_t i = 0; i < pairs; ++i, out += 2 * Sample::Bytes) {
            const unsigned byte = codes[i];
            Sample::Store(out, DecodeSample<Predictor1>(first, byte >> 4));
            Sample::Store(out + Sample::Bytes, DecodeSample<Predictor1>(first, byte & 0x0Fu));
        }
        if (frames % 2 != 0) {
            Sample::Store(out, DecodeSample<Predictor1>(first, codes[pairs] >> 4));
            out += Sample::Bytes;
        }
    }
    return out;
}

using TCodeLoop = unsigned char* (*)(const TChannel*, const unsigned char*, std::uint32_t, unsigned char*);

// The 16-bit code loops of every predictor index (mono) or pair of indices
// (stereo: channel 1's index x 7 + channel 2's). 8-bit output is rare and
// takes the one loop that reads the pairs from the channels.
template <int Channels, std::size_t... Index>
constexpr std::array<TCodeLoop, sizeof...(Index)> MakeCodeLoops16(std::index_sequence<Index...>)
{
    constexpr int Count = ADPCMTag2CoefficientCount;
    if constexpr (Channels == 2)
        return {&DecodeCodes<TSample16, 2, static_cast<int>(Index) / Count, static_cast<int>(Index) % Count>...};
    else
        return {&DecodeCodes<TSample16, 1, static_cast<int>(Index), AnyPredictor>...};
}

template <int Channels>
constexpr auto CodeLoops16 = MakeCodeLoops16<Channels>(
    std::make_index_sequence<Channels == 2 ? ADPCMTag2CoefficientCount * ADPCMTag2CoefficientCount
                                           : ADPCMTag2CoefficientCount>());

template <typename Sample, int Channels>
TCodeLoop CodeLoop(std::size_t predictors)
{
    if constexpr (Sample::Bytes == 2)
        return CodeLoops16<Channels>[predictors];
    else
        return &DecodeCodes<Sample, Channels, AnyPredictor, AnyPredictor>;
}

// Reads a block header (predictor indices, deltas, the newer then the older
// seeds) into the channels and answers the predictor indices as CodeLoop
// takes them; -1 when an index lies outside the pairs. A valid record holds
// the standard pairs, so they are taken from the table.
template <int Channels>
int ReadHeader(const unsigned char* header, TChannel (&channels)[Channels])
{
    int predictors = 0;
    for (int c = 0; c < Channels; ++c) {
        const unsigned predictor = header[c];
        if (predictor >= ADPCMTag2CoefficientCount) return -1;
        predictors = predictors * ADPCMTag2CoefficientCount + static_cast<int>(predictor);
        channels[c].Coef1 = ADPCMTag2StandardCoefficients[predictor].Coef1;
        channels[c].Coef2 = ADPCMTag2StandardCoefficients[predictor].Coef2;
        channels[c].Delta = LoadLe16(header + Channels + 2 * c);
        channels[c].Sample1 = LoadLe16(header + 3 * Channels + 2 * c);
        channels[c].Sample2 = LoadLe16(header + 5 * Channels + 2 * c);
    }
    return predictors;
}

template <typename Sample, int Channels>
std::uint32_t DecodeBlocks(const win::WAVEFORMATEX* format, const unsigned char* in, std::uint32_t count,
                           void* destination, std::uint32_t destinationSize)
{
    constexpr std::uint32_t FrameBytes = Sample::Bytes * Channels;
    constexpr std::uint32_t HeaderBytes = HeaderBytesPerChannel * Channels;
    const auto samplesPerBlock = static_cast<win::WORD>(RecordWord(format, SamplesPerBlockOffset));
    const std::uint32_t codeFrames = samplesPerBlock > 2 ? samplesPerBlock - 2u : 0u;
    // An odd mono count leaves the last low nibble of a block unused.
    const std::uint32_t codeBytes = (codeFrames * Channels + 1) / 2;
    auto* const start = static_cast<unsigned char*>(destination);
    unsigned char* out = start;
    std::uint32_t room = destinationSize / FrameBytes;  // frames still free
    for (std::uint32_t consumed = 0; count - consumed >= HeaderBytes && room >= 2;) {
        TChannel channels[Channels];
        const int predictors = ReadHeader(in + consumed, channels);
        if (predictors < 0) return 0;
        consumed += HeaderBytes;
        for (int c = 0; c < Channels; ++c) Sample::Store(out + c * Sample::Bytes, channels[c].Sample2);
        for (int c = 0; c < Channels; ++c) Sample::Store(out + FrameBytes + c * Sample::Bytes, channels[c].Sample1);
        out += 2 * FrameBytes;
        room -= 2;
        // The frames of codes this block gives: all, unless the source or the
        // room ends first, which ends the call inside the block.
        const std::uint64_t sourceFrames = std::uint64_t{count - consumed} * (2 / Channels);
        const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>({codeFrames, sourceFrames, room}));
        out = CodeLoop<Sample, Channels>(static_cast<std::size_t>(predictors))(channels, in + consumed, frames, out);
        if (frames < codeFrames) break;
        room -= frames;
        consumed += codeBytes;
    }
    return static_cast<std::uint32_t>(out - start);
}

}  // namespace

bool IsValidADPCMTag2Format(const win::WAVEFORMATEX* format)
{
    if (format == nullptr || format->wFormatTag != WAVE_FORMAT_ADPCM_TAG2 || format->wBitsPerSample != 4 ||
        (format->nChannels != 1 && format->nChannels != 2) || format->cbSize < ExtensionSize)
        return false;
    if (RecordWord(format, CoefficientCountOffset) != ADPCMTag2CoefficientCount) return false;
    for (int i = 0; i < ADPCMTag2CoefficientCount; ++i)
        if (RecordWord(format, CoefficientsOffset + 4 * i) != ADPCMTag2StandardCoefficients[i].Coef1 ||
            RecordWord(format, CoefficientsOffset + 4 * i + 2) != ADPCMTag2StandardCoefficients[i].Coef2)
            return false;
    return true;
}

win::WORD ADPCMTag2SamplesPerBlock(const win::WAVEFORMATEX* format)
{
    return IsValidADPCMTag2Format(format) ? static_cast<win::WORD>(RecordWord(format, SamplesPerBlockOffset)) : 0;
}

std::uint32_t ADPCMTag2BlockLength(const win::WAVEFORMATEX* format)
{
    const std::uint32_t samplesPerBlock = ADPCMTag2SamplesPerBlock(format);
    if (samplesPerBlock < 2) return 0;
    const std::uint32_t channels = format->nChannels;
    return HeaderBytesPerChannel * channels + ((samplesPerBlock - 2) * channels + 1) / 2;
}

std::uint32_t DecodeADPCMTag2Blocks(const win::WAVEFORMATEX* sourceFormat, const win::WAVEFORMATEX* destinationFormat,
                                    const void* source, std::uint32_t sourceBytes, void* destination,
                                    std::uint32_t destinationSize)
{
    if (!IsValidADPCMTag2Format(sourceFormat) || destinationFormat == nullptr) return 0;
    const auto* in = static_cast<const unsigned char*>(source);
    const bool eightBit = destinationFormat->wBitsPerSample == 8;
    if (sourceFormat->nChannels == 1)
        return eightBit ? DecodeBlocks<TSample8, 1>(sourceFormat, in, sourceBytes, destination, destinationSize)
                        : DecodeBlocks<TSample16, 1>(sourceFormat, in, sourceBytes, destination, destinationSize);
    return eightBit ? DecodeBlocks<TSample8, 2>(sourceFormat, in, sourceBytes, destination, destinationSize)
                    : DecodeBlocks<TSample16, 2>(sourceFormat, in, sourceBytes, destination, destinationSize);
}

}  // namespace mm
