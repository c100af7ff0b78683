#include "pack/level_conversion.h"

#include "engine/format/pcm.h"
#include "pack/level_feed.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace pack {

namespace {

// The input one conversion call takes at most, rounded down to whole blocks:
// a capture buffer of the usual sizes goes through in one or two calls.
constexpr std::int32_t kConversionChunk = 16384;

constexpr win::WORD kWaveFormatIeeeFloat = 3;

// Magnitudes of one sample on the 16-bit scale, 0..32768, by sample type.
std::int32_t Magnitude8(const unsigned char* at) { return std::abs((static_cast<std::int32_t>(*at) - 128) * 256); }

std::int32_t Magnitude24(const unsigned char* at)
{
    // The three bytes into the top of a 32-bit word keep the sign.
    const std::int32_t value =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) << 8 | static_cast<std::uint32_t>(at[1]) << 16 |
                                  static_cast<std::uint32_t>(at[2]) << 24);
    return static_cast<std::int32_t>(std::abs(static_cast<std::int64_t>(value)) >> 16);
}

std::int32_t Magnitude32(const unsigned char* at)
{
    std::int32_t value;
    std::memcpy(&value, at, sizeof value);
    return static_cast<std::int32_t>(std::abs(static_cast<std::int64_t>(value)) >> 16);
}

template <typename Float>
std::int32_t MagnitudeFloat(const unsigned char* at)
{
    Float value;
    std::memcpy(&value, at, sizeof value);
    const Float magnitude = std::fabs(value);
    // Past full scale shows as full scale; what is no number shows nothing.
    if (!(magnitude >= 0)) return 0;
    return static_cast<std::int32_t>(std::lround(std::min<Float>(magnitude, 1) * kFullScalePeak));
}

// The largest magnitude of each channel of the whole frames of a buffer;
// one instance per sample type and channel count, so that the loop is
// compiled for it.
template <std::int32_t (*Magnitude)(const unsigned char*), std::size_t SampleBytes, int Channels>
void ChannelPeaks(const unsigned char* Bytes, std::size_t Count, std::int32_t (&Peaks)[2])
{
    constexpr std::size_t frameBytes = SampleBytes * Channels;
    std::int32_t peaks[Channels] = {};
    for (std::size_t at = 0; at + frameBytes <= Count; at += frameBytes)
        for (int channel = 0; channel < Channels; ++channel)
            peaks[channel] = std::max(peaks[channel], Magnitude(Bytes + at + channel * SampleBytes));
    Peaks[0] = peaks[0];
    Peaks[1] = peaks[Channels - 1];
}

// 16-bit PCM, the recorder's own format, on every captured buffer: the
// highest and lowest sample of each channel, which compilers turn into
// vector minimum and maximum, give the peak.
template <int Channels>
void ChannelPeaks16(const unsigned char* Bytes, std::size_t Count, std::int32_t (&Peaks)[2])
{
    const std::size_t samples = Count / (2 * Channels) * Channels;
    std::int16_t highest[Channels], lowest[Channels];
    for (int channel = 0; channel < Channels; ++channel) highest[channel] = lowest[channel] = 0;
    for (std::size_t at = 0; at < samples; at += Channels)
        for (int channel = 0; channel < Channels; ++channel) {
            std::int16_t value;
            std::memcpy(&value, Bytes + 2 * (at + channel), sizeof value);
            highest[channel] = std::max(highest[channel], value);
            lowest[channel] = std::min(lowest[channel], value);
        }
    for (int channel = 0; channel < 2; ++channel) {
        const int from = std::min(channel, Channels - 1);
        Peaks[channel] = std::max<std::int32_t>(highest[from], -static_cast<std::int32_t>(lowest[from]));
    }
}

using PeaksOfFrames = void (*)(const unsigned char*, std::size_t, std::int32_t (&)[2]);

template <std::int32_t (*Magnitude)(const unsigned char*), std::size_t SampleBytes>
PeaksOfFrames ForChannels(int Channels)
{
    return Channels == 1 ? ChannelPeaks<Magnitude, SampleBytes, 1> : ChannelPeaks<Magnitude, SampleBytes, 2>;
}

// What measures the samples of Format as they are: PCM of whole bytes or
// IEEE floats, one or two channels, each frame its block; none otherwise.
PeaksOfFrames MeasurerFor(const win::WAVEFORMATEX& Format)
{
    const int channels = Format.nChannels;
    if (channels != 1 && channels != 2) return nullptr;
    if (Format.nBlockAlign != channels * (Format.wBitsPerSample / 8)) return nullptr;
    if (Format.wFormatTag == win::WAVE_FORMAT_PCM) switch (Format.wBitsPerSample) {
        case 8: return ForChannels<Magnitude8, 1>(channels);
        case 16: return channels == 1 ? ChannelPeaks16<1> : ChannelPeaks16<2>;
        case 24: return ForChannels<Magnitude24, 3>(channels);
        case 32: return ForChannels<Magnitude32, 4>(channels);
        }
    if (Format.wFormatTag == kWaveFormatIeeeFloat) switch (Format.wBitsPerSample) {
        case 32: return ForChannels<MagnitudeFloat<float>, 4>(channels);
        case 64: return ForChannels<MagnitudeFloat<double>, 8>(channels);
        }
    return nullptr;
}

}  // namespace

bool MeasurePeaks(const win::WAVEFORMATEX& Format, const void* Data, std::size_t Bytes, std::int32_t& Left,
                  std::int32_t& Right)
{
    const PeaksOfFrames measure = MeasurerFor(Format);
    if (!measure) return false;
    std::int32_t peaks[2] = {0, 0};
    measure(static_cast<const unsigned char*>(Data), Bytes, peaks);
    Left = peaks[0];
    Right = peaks[1];
    return true;
}

TMMLevelConversion::~TMMLevelConversion() { DestroyChain(); }

void TMMLevelConversion::DestroyChain()
{
    if (FChain) mm::ACMDestroyChain(FChain);
    FChain = nullptr;
}

bool TMMLevelConversion::SetFormat(const win::WAVEFORMATEX* Format)
{
    DestroyChain();
    FDirect = false;
    FSource = Format ? *Format : win::WAVEFORMATEX{};
    if (!Format || Format->nBlockAlign == 0 || Format->nSamplesPerSec == 0) return false;
    FDirect = MeasurerFor(*Format) != nullptr;
    if (FDirect) return true;
    const win::WORD channels = Format->nChannels == 1 ? 1 : 2;
    mm::MakePCMFormat(&FPcm, 16, channels, Format->nSamplesPerSec);
    FChain = mm::ACMCreateChain(Format, &FPcm, nullptr, std::max<std::int32_t>(kConversionChunk, Format->nBlockAlign),
                                false);
    return FChain != nullptr;
}

void TMMLevelConversion::Restart()
{
    if (FChain) mm::ACMChainReset(FChain);
}

bool TMMLevelConversion::Measure(const void* Data, std::size_t Bytes, std::int32_t& Left, std::int32_t& Right)
{
    if (FDirect) return MeasurePeaks(FSource, Data, Bytes, Left, Right);
    if (!FChain || !Data) return false;
    const auto* next = static_cast<const unsigned char*>(Data);
    std::int32_t left = 0, right = 0;
    bool measured = false;
    for (std::size_t remaining = Bytes; remaining > 0;) {
        const auto count = static_cast<std::int32_t>(std::min<std::size_t>(remaining, FChain->SourceChunk));
        std::memcpy(FChain->SourceBuffer, next, static_cast<std::size_t>(count));
        next += count;
        remaining -= static_cast<std::size_t>(count);
        if (mm::ACMChainConvert(FChain, count) < 0) {
            Restart();
            return false;
        }
        std::int32_t l = 0, r = 0;
        if (FChain->OutputWaiting() > 0 && MeasurePeaks(FPcm, FChain->OutputBuffer + FChain->OutputReadPosition,
                                                        static_cast<std::size_t>(FChain->OutputWaiting()), l, r)) {
            left = std::max(left, l);
            right = std::max(right, r);
            measured = true;
        }
        FChain->OutputReadPosition = FChain->OutputCount;
    }
    if (measured) {
        Left = left;
        Right = right;
    }
    return measured;
}

}  // namespace pack
