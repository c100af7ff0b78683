#include "engine/codec/adpcm_tag2.h"

#include "engine/codec/adpcm_state.h"

#include <cstring>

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

// One channel's predictor inside a block.
struct TChannel {
    int Coef1;
    int Coef2;
    int Delta;
    int Sample1;  // the newer of the two previous samples
    int Sample2;

    int Decode(unsigned code)
    {
        const int signedCode = static_cast<int>(code & 7) - static_cast<int>(code & 8);
        int predicted = ((Sample1 * Coef1 + Sample2 * Coef2) >> 8) + signedCode * Delta;
        predicted = predicted < -32768 ? -32768 : (predicted > 32767 ? 32767 : predicted);
        // Only the low 16 bits of the new delta are kept.
        const auto next = static_cast<std::int16_t>((ADPCMTag2Adaptation[code] * Delta) >> 8);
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

// Writes whole frames into a destination of fixed room.
template <typename Sample, int Channels>
class TFrameWriter {
public:
    static constexpr std::uint32_t FrameBytes = Sample::Bytes * Channels;

    TFrameWriter(void* destination, std::uint32_t size)
        : FOut(static_cast<unsigned char*>(destination)), FRoom(size / FrameBytes)
    {
    }
    bool HasRoom(std::uint32_t frames) const { return FFrames + frames <= FRoom; }
    void Put(int channel, int sample) { Sample::Store(FOut + FFrames * FrameBytes + channel * Sample::Bytes, sample); }
    void EndFrame() { ++FFrames; }
    std::uint32_t Frames() const { return FFrames; }

private:
    unsigned char* FOut;
    std::uint32_t FRoom;
    std::uint32_t FFrames = 0;
};

template <typename Sample, int Channels>
std::uint32_t DecodeBlocks(const win::WAVEFORMATEX* format, const unsigned char* in, std::uint32_t count,
                           void* destination, std::uint32_t destinationSize)
{
    const auto samplesPerBlock = static_cast<win::WORD>(RecordWord(format, SamplesPerBlockOffset));
    const std::uint32_t codeFrames = samplesPerBlock > 2 ? samplesPerBlock - 2u : 0u;
    const auto coefficientCount = static_cast<unsigned>(RecordWord(format, CoefficientCountOffset));
    TFrameWriter<Sample, Channels> out(destination, destinationSize);
    std::uint32_t consumed = 0;
    while (consumed < count) {
        if (count - consumed < HeaderBytesPerChannel * Channels || !out.HasRoom(2))
            break;
        const unsigned char* header = in + consumed;
        consumed += HeaderBytesPerChannel * Channels;
        TChannel channels[Channels];
        for (int c = 0; c < Channels; ++c) {
            const unsigned predictor = header[c];
            if (predictor >= coefficientCount)
                return 0;
            channels[c].Coef1 = RecordWord(format, CoefficientsOffset + 4 * predictor);
            channels[c].Coef2 = RecordWord(format, CoefficientsOffset + 4 * predictor + 2);
            channels[c].Delta = LoadLe16(header + Channels + 2 * c);
            channels[c].Sample1 = LoadLe16(header + 3 * Channels + 2 * c);
            channels[c].Sample2 = LoadLe16(header + 5 * Channels + 2 * c);
        }
        for (int c = 0; c < Channels; ++c)
            out.Put(c, channels[c].Sample2);
        out.EndFrame();
        for (int c = 0; c < Channels; ++c)
            out.Put(c, channels[c].Sample1);
        out.EndFrame();

        // Codes: a stereo byte is one frame (high nibble channel 1); a mono
        // byte two frames. An odd mono count leaves the last low nibble unused.
        for (std::uint32_t frame = 0; frame < codeFrames;) {
            if (consumed == count || !out.HasRoom(1))
                return out.Frames() * out.FrameBytes;
            const unsigned byte = in[consumed++];
            if constexpr (Channels == 2) {
                out.Put(0, channels[0].Decode(byte >> 4));
                out.Put(1, channels[1].Decode(byte & 0x0F));
                out.EndFrame();
                ++frame;
            } else {
                out.Put(0, channels[0].Decode(byte >> 4));
                out.EndFrame();
                if (++frame == codeFrames)
                    break;
                if (!out.HasRoom(1))
                    return out.Frames() * out.FrameBytes;
                out.Put(0, channels[0].Decode(byte & 0x0F));
                out.EndFrame();
                ++frame;
            }
        }
    }
    return out.Frames() * out.FrameBytes;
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
