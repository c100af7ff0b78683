// The wave format record: its stored size, owned copies, conversions between
// bytes, samples and milliseconds, and the tag name and one-line description
// shown for a format.
//
// A record of tag PCM is stored in 18 bytes whatever its cbSize holds; any
// other record in 18 + cbSize bytes.
//
// Conversions with a zero field they divide by (rate, average bytes per
// second, block alignment) answer 0; a missing record answers 0 as well.
#pragma once

#include "platform/mmsystem.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mm {

using win::PWaveFormatEx;
using win::WAVEFORMATEX;

inline constexpr std::int32_t WaveFormatBaseSize = 18;

std::int32_t WaveFormatSize(const WAVEFORMATEX* format);  // 0 for none

// An owned heap copy of a record: one zero-filled block of its stored size.
struct TWaveFormatFree {
    void operator()(WAVEFORMATEX* format) const noexcept;
};
using TWaveFormatCopy = std::unique_ptr<WAVEFORMATEX, TWaveFormatFree>;

// A copy of the record (none for none); a PCM copy has cbSize 0. Throws
// std::bad_alloc when memory runs out.
TWaveFormatCopy CopyWaveFormat(const WAVEFORMATEX* format);
// Frees a copy released from its TWaveFormatCopy; none is allowed.
void FreeWaveFormat(WAVEFORMATEX* format);
// Equal stored sizes and equal stored bytes; two missing records are equal.
bool WaveFormatsEqual(const WAVEFORMATEX* a, const WAVEFORMATEX* b);

// A sample is one sample frame. Byte results are raised to whole blocks.
std::int32_t BytesToSamples(const WAVEFORMATEX* format, std::int32_t bytes);
std::int32_t BytesToMilliseconds(const WAVEFORMATEX* format, std::int32_t bytes);
std::int32_t SamplesToBytes(const WAVEFORMATEX* format, std::int32_t samples);
std::int32_t SamplesToMilliseconds(const WAVEFORMATEX* format, std::int32_t samples);
std::int32_t MillisecondsToSamples(const WAVEFORMATEX* format, std::int32_t milliseconds);
std::int32_t MillisecondsToBytes(const WAVEFORMATEX* format, std::int32_t milliseconds);
std::int64_t SamplesToBytes64(const WAVEFORMATEX* format, std::int64_t samples);
std::int64_t SamplesToMilliseconds64(const WAVEFORMATEX* format, std::int64_t samples);
// The rules of BytesToSamples, SamplesToBytes, BytesToMilliseconds and
// MillisecondsToBytes (rounded to the nearest, halves away from zero; bytes
// raised to whole blocks) in 64 bits, for the data of files beyond 2 GiB.
std::int64_t WideBytesToSamples(const WAVEFORMATEX* format, std::int64_t bytes);
std::int64_t WideSamplesToBytes(const WAVEFORMATEX* format, std::int64_t samples);
std::int64_t WideBytesToMilliseconds(const WAVEFORMATEX* format, std::int64_t bytes);
std::int64_t WideMillisecondsToBytes(const WAVEFORMATEX* format, std::int64_t milliseconds);

// Built-in name of the record's format tag; "Unknown" for none or an
// unlisted tag.
void FormatTagName(const WAVEFORMATEX* format, std::string& name);
// "44.100 kHz, 16 Bit, Stereo", with the system's list and decimal
// separators; "Unknown" for none. The bit count shown is the average per
// sample and channel, 0 when the rate or the channel count is 0.
void FormatDescription(const WAVEFORMATEX* format, std::string& description);
// Tag name and description from the compression manager when it is
// available, each falling back to the built-in text on its own. False, with
// both outputs untouched, for none.
bool GetFormatTexts(const WAVEFORMATEX* format, std::string& tagName, std::string& description);

// The separators of the last description (one UTF-8 character each; "," and
// "." until a description has read the regional settings).
std::string FormatListSeparator();
std::string FormatDecimalSeparator();

}  // namespace mm
