#include "engine/codec/adpcm_tag2.h"

#include "engine/codec/adpcm_state.h"

#include <algorithm>

namespace mm {

namespace {

// Offsets of the extension in the stored record.
constexpr std::size_t SamplesPerBlockOffset = 18;
constexpr std::size_t CoefficientCountOffset = 20;
constexpr std::size_t CoefficientsOffset = 22;
constexpr win::WORD ExtensionSize = CoefficientsOffset - 18 + 4 * ADPCMTag2CoefficientCount;  // 32
constexpr int HeaderBytesPerChannel = 7;
constexpr int MinimumDelta = 16;

std::int16_t LoadLe16(const unsigned char* at)
{
    return static_cast<std::int16_t>(at[0] | (at[1] << 8));
}

std::int16_t RecordWord(const win::WAVEFORMATEX* format, std::size_t offset)
{
    return LoadLe16(reinterpret_cast<const unsigned char*>(format) + offset);
}

// One channel's predictor inside a block. The loops below keep it in
// registers: it never leaves the function that decodes the block.
struct TPredictor {
    int Coef1;
    int Coef2;
    int Delta;
    int Sample1;  // the newer of the two previous samples
    int Sample2;

    int Decode(unsigned code)
    {
        const int signedCode = static_cast<int>(code ^ 8u) - 8;  // the nibble as two's complement
        int predicted = ((Sample1 * Coef1 + Sample2 * Coef2) >> 8) + signedCode * Delta;
        if (predicted != static_cast<std::int16_t>(predicted))  // rare: a branch costs less than two selects
            predicted = predicted < 0 ? -32768 : 32767;
        // Only the low 16 bits of the new delta are kept.
        const int next = static_cast<std::int16_t>((ADPCMTag2Adaptation[code] * Delta) >> 8);
        Delta = next < MinimumDelta ? MinimumDelta : next;
        Sample2 = Sample1;
        Sample1 = predicted;
        return predicted;
    }
};

struct TSample16 {
    static constexpr std::uint32_t Bytes = 2;
    static void Store(unsigned char* at, int sample) { StoreSampleLe16(at, sample); }
};

struct TSample8 {
    static constexpr std::uint32_t Bytes = 1;
    static void Store(unsigned char* at, int sample) { *at = static_cast<unsigned char>(sample / 256 + 128); }
};

// Reads the predictors of a block header; false when a predictor index lies
// outside the pairs. A valid record holds the standard pairs, so they are
// taken from the table.
template <int Channels>
bool ReadHeader(const unsigned char* header, TPredictor (&channels)[Channels])
{
    for (int c = 0; c < Channels; ++c) {
        const unsigned predictor = header[c];
        if (predictor >= ADPCMTag2CoefficientCount)
            return false;
        channels[c].Coef1 = ADPCMTag2StandardCoefficients[predictor].Coef1;
        channels[c].Coef2 = ADPCMTag2StandardCoefficients[predictor].Coef2;
        channels[c].Delta = LoadLe16(header + Channels + 2 * c);
        channels[c].Sample1 = LoadLe16(header + 3 * Channels + 2 * c);
        channels[c].Sample2 = LoadLe16(header + 5 * Channels + 2 * c);
    }
    return true;
}

// Decodes `frames` frames of codes; the caller has checked that the source
// holds them and the destination has room. A stereo byte is one frame (high
// nibble channel 1); a mono byte two frames, high nibble first. Answers where
// the output ends.
template <typename Sample, int Channels>
unsigned char* DecodeCodes(TPredictor (&channels)[Channels], const unsigned char* codes, std::uint32_t frames,
                           unsigned char* out)
{
    TPredictor first = channels[0];
    if constexpr (Channels == 2) {
        TPredictor second = channels[1];
        for (std::uint32_t i = 0; i < frames; ++i, out += 2 * Sample::Bytes) {
            const unsigned byte = codes[i];
            Sample::Store(out, first.Decode(byte >> 4));
            Sample::Store(out + Sample::Bytes, second.Decode(byte & 0x0Fu));
        }
    } else {
        const std::uint32_t pairs = frames / 2;
        for (std::uint32_t i = 0; i < pairs; ++i, out += 2 * Sample::Bytes) {
            const unsigned byte = codes[i];
            Sample::Store(out, first.Decode(byte >> 4));
            Sample::Store(out + Sample::Bytes, first.Decode(byte & 0x0Fu));
        }
        if (frames % 2 != 0) {
            Sample::Store(out, first.Decode(codes[pairs] >> 4));
            out += Sample::Bytes;
        }
    }
    return out;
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
        TPredictor channels[Channels];
        if (!ReadHeader(in + consumed, channels))
            return 0;
        consumed += HeaderBytes;
        for (int c = 0; c < Channels; ++c)
            Sample::Store(out + c * Sample::Bytes, channels[c].Sample2);
        for (int c = 0; c < Channels; ++c)
            Sample::Store(out + FrameBytes + c * Sample::Bytes, channels[c].Sample1);
        out += 2 * FrameBytes;
        room -= 2;
        // The frames of codes this block gives: all, unless the source or the
        // room ends first, which ends the call inside the block.
        const std::uint64_t sourceFrames = std::uint64_t{count - consumed} * (2 / Channels);
        const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>({codeFrames, sourceFrames, room}));
        out = DecodeCodes<Sample>(channels, in + consumed, frames, out);
        if (frames < codeFrames)
            break;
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
    if (RecordWord(format, CoefficientCountOffset) != ADPCMTag2CoefficientCount)
        return false;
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
    if (samplesPerBlock < 2)
        return 0;
    const std::uint32_t channels = format->nChannels;
    return HeaderBytesPerChannel * channels + ((samplesPerBlock - 2) * channels + 1) / 2;
}

std::uint32_t DecodeADPCMTag2Blocks(const win::WAVEFORMATEX* sourceFormat, const win::WAVEFORMATEX* destinationFormat,
                                    const void* source, std::uint32_t sourceBytes, void* destination,
                                    std::uint32_t destinationSize)
{
    if (!IsValidADPCMTag2Format(sourceFormat) || destinationFormat == nullptr)
        return 0;
    const auto* in = static_cast<const unsigned char*>(source);
    const bool eightBit = destinationFormat->wBitsPerSample == 8;
    if (sourceFormat->nChannels == 1)
        return eightBit ? DecodeBlocks<TSample8, 1>(sourceFormat, in, sourceBytes, destination, destinationSize)
                        : DecodeBlocks<TSample16, 1>(sourceFormat, in, sourceBytes, destination, destinationSize);
    return eightBit ? DecodeBlocks<TSample8, 2>(sourceFormat, in, sourceBytes, destination, destinationSize)
                    : DecodeBlocks<TSample16, 2>(sourceFormat, in, sourceBytes, destination, destinationSize);
}

}  // namespace mm
