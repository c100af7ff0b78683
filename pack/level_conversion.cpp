#include "pack/level_conversion.h"

#include "engine/format/pcm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pack {

namespace {

// The input one conversion call takes at most, rounded down to whole blocks:
// a capture buffer of the usual sizes goes through in one or two calls.
constexpr std::int32_t kConversionChunk = 16384;

std::int32_t Sample16(const unsigned char* at)
{
    std::int16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::int32_t Sample8(const unsigned char* at)
{
    return (static_cast<std::int32_t>(*at) - 128) * 256;
}

bool DirectlyMeasurable(const win::WAVEFORMATEX& Format)
{
    return Format.wFormatTag == win::WAVE_FORMAT_PCM && (Format.nChannels == 1 || Format.nChannels == 2) &&
           (Format.wBitsPerSample == 8 || Format.wBitsPerSample == 16);
}

}  // namespace

bool MeasurePeaks(const win::WAVEFORMATEX& Format, const void* Data, std::size_t Bytes, std::int32_t& Left,
                  std::int32_t& Right)
{
    if (!DirectlyMeasurable(Format))
        return false;
    const std::size_t sampleBytes = Format.wBitsPerSample / 8;
    const std::size_t frameBytes = sampleBytes * Format.nChannels;
    const auto* bytes = static_cast<const unsigned char*>(Data);
    std::int32_t peaks[2] = {0, 0};
    for (std::size_t at = 0; at + frameBytes <= Bytes; at += frameBytes)
        for (int channel = 0; channel < Format.nChannels; ++channel) {
            const unsigned char* sample = bytes + at + channel * sampleBytes;
            const std::int32_t value = std::abs(sampleBytes == 2 ? Sample16(sample) : Sample8(sample));
            peaks[channel] = std::max(peaks[channel], value);
        }
    Left = peaks[0];
    Right = Format.nChannels == 2 ? peaks[1] : peaks[0];
    return true;
}

TMMLevelConversion::~TMMLevelConversion()
{
    DestroyChain();
}

void TMMLevelConversion::DestroyChain()
{
    if (FChain)
        mm::ACMDestroyChain(FChain);
    FChain = nullptr;
}

bool TMMLevelConversion::SetFormat(const win::WAVEFORMATEX* Format)
{
    DestroyChain();
    FDirect = false;
    FSource = Format ? *Format : win::WAVEFORMATEX{};
    if (!Format || Format->nBlockAlign == 0 || Format->nSamplesPerSec == 0)
        return false;
    FDirect = DirectlyMeasurable(*Format);
    if (FDirect)
        return true;
    const win::WORD channels = Format->nChannels == 1 ? 1 : 2;
    mm::MakePCMFormat(&FPcm, 16, channels, Format->nSamplesPerSec);
    FChain = mm::ACMCreateChain(Format, &FPcm, nullptr, std::max<std::int32_t>(kConversionChunk, Format->nBlockAlign),
                                false);
    return FChain != nullptr;
}

void TMMLevelConversion::Restart()
{
    if (FChain)
        mm::ACMChainReset(FChain);
}

bool TMMLevelConversion::Measure(const void* Data, std::size_t Bytes, std::int32_t& Left, std::int32_t& Right)
{
    if (FDirect)
        return MeasurePeaks(FSource, Data, Bytes, Left, Right);
    if (!FChain || !Data)
        return false;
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
        if (FChain->OutputWaiting() > 0 &&
            MeasurePeaks(FPcm, FChain->OutputBuffer + FChain->OutputReadPosition,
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
