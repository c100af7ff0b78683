/*
 * Checks and builds PCM format records, and converts sample widths between unsigned 8-bit and
 * signed 16-bit little-endian data. ConvertPCMBits picks a plain copy, the narrowing loop or the
 * widening loop from the two widths. Each loop walks in the direction that lets the destination
 * overlap the source.
 */
#include "engine/format/pcm.h"

#include <cstdint>
#include <cstring>

namespace mm {

namespace {

// The rates IsValidPCMFormat accepts.
constexpr win::DWORD LowestValidPCMRate = 4000;
constexpr win::DWORD HighestValidPCMRate = 100000;

// 16-bit little-endian samples, read and written byte by byte (any alignment).
std::int16_t LoadSample16(const unsigned char* bytes) { return static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8)); }

void StoreSample16(unsigned char* bytes, std::int16_t sample)
{
    const auto bits = static_cast<std::uint16_t>(sample);
    bytes[0] = static_cast<unsigned char>(bits & 0xFF);
    bytes[1] = static_cast<unsigned char>(bits >> 8);
}

// Each byte is written at or before the bytes still to be read.
win::DWORD Narrow16To8(unsigned char* destination, const unsigned char* source, win::DWORD samples)
{
    for (win::DWORD i = 0; i < samples; ++i) {
        const int sample = LoadSample16(source + 2 * i);
        // Dividing by 256 keeps the high byte, and adding 128 moves it into the unsigned range:
        // 32767 gives 127 and then 255, −32768 gives −128 and then 0, and −1 gives 0 and then 128.
        destination[i] = static_cast<unsigned char>(sample / 256 + 128);  // truncates toward zero
    }
    return samples;
}

// Walks backwards, so that the destination may begin at the source.
win::DWORD Widen8To16(unsigned char* destination, const unsigned char* source, win::DWORD samples)
{
    // Step i writes bytes 2i and 2i+1, which lie after every source byte still to be read, so
    // in-place input survives. The values map 0 to −32768, 128 to 0 and 255 to 32512, with the low
    // byte always zero.
    for (win::DWORD i = samples; i-- > 0;)
        StoreSample16(destination + 2 * i, static_cast<std::int16_t>((source[i] - 128) * 256));
    return samples * 2;
}

}  // namespace

bool IsValidPCMFormat(const win::WAVEFORMATEX* format)
{
    if (format == nullptr) return false;
    return format->wFormatTag == win::WAVE_FORMAT_PCM &&
           (format->wBitsPerSample == 8 || format->wBitsPerSample == 16) &&
           (format->nChannels == 1 || format->nChannels == 2) && format->nSamplesPerSec >= LowestValidPCMRate &&
           format->nSamplesPerSec <= HighestValidPCMRate;
}

win::WAVEFORMATEX* MakePCMFormat(win::WAVEFORMATEX* format, win::WORD bitsPerSample, win::WORD channels,
                                 win::DWORD samplesPerSecond)
{
    if (format == nullptr) return nullptr;
    format->wFormatTag = win::WAVE_FORMAT_PCM;
    format->nChannels = channels;
    format->nSamplesPerSec = samplesPerSecond;
    format->wBitsPerSample = bitsPerSample;
    // Whole bytes per frame: 16 bits stereo gives 4, so 44100 Hz averages 176400 bytes per second.
    // A bit width that is not a whole number of bytes is cut down by the shift.
    format->nBlockAlign = static_cast<win::WORD>((bitsPerSample * channels) >> 3);
    format->nAvgBytesPerSec = format->nBlockAlign * samplesPerSecond;
    format->cbSize = 0;
    return format;
}

win::DWORD ConvertPCMBits(win::WORD destinationBits, void* destination, win::WORD sourceBits, win::DWORD sourceBytes,
                          const void* source)
{
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    if (destinationBits == sourceBits) {
        if (to != from) std::memmove(to, from, sourceBytes);
        return sourceBytes;
    }
    // Halving drops an odd trailing byte of 16-bit input. The answer is the sample count, which
    // equals the bytes written.
    if (sourceBits == 16 && destinationBits == 8) return Narrow16To8(to, from, sourceBytes / 2);
    if (sourceBits == 8 && destinationBits == 16) return Widen8To16(to, from, sourceBytes);
    return 0;
}

}  // namespace mm
