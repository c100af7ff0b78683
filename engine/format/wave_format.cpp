/*
 * Converts between bytes, samples and milliseconds of a wave format record, copies, compares and
 * frees such records, and makes the texts that name and describe a format. The conversions scale
 * by nAvgBytesPerSec and nSamplesPerSec, and those that answer bytes raise the result to whole
 * nBlockAlign blocks. GetFormatTexts asks the compression manager when it is available. Otherwise
 * it uses the local tag table and a description built with separators read from the profile and
 * kept process-wide.
 */
#include "engine/format/wave_format.h"

#include "engine/base/engine_utils.h"
#include "engine/format/acm_binding.h"
#include "platform/system.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace mm {

namespace {

struct TFormatTagRow {
    win::WORD tag;
    const char* name;
};

// Searched from the top: the first row with the tag wins (0x0011 is "IMA
// ADPCM", never "DVI ADPCM").
constexpr TFormatTagRow FormatTagNames[] = {
    {0x0000, "Unknown"},
    {0x0001, "PCM"},
    {0x020C, "PCM 32"},
    {0x0002, "Windows's ADPCM"},
    {0x0003, "Mediavision's ADPCM"},
    {0x0005, "IBM CVSD"},
    {0x0006, "CCITT A-Law"},
    {0x0007, "CCITT mu-Law"},
    {0x0010, "OKI ADPCM"},
    {0x0011, "IMA ADPCM"},
    {0x0011, "DVI ADPCM"},
    {0x0012, "Mediaspace's ADPCM"},
    {0x0013, "Sierra's ADPCM"},
    {0x0014, "CCITT G.723 ADPCM"},
    {0x0015, "Digisound DIGISTD"},
    {0x0016, "Digisound DIGIFIX"},
    {0x0017, "Dialogic OKI ADPCM"},
    {0x0020, "Yamaha ADPCM"},
    {0x0021, "Sonarc"},
    {0x0022, "DSP Group's Truespeech"},
    {0x0023, "Echo SC1"},
    {0x0024, "Audiofile AF36"},
    {0x0025, "Audio Processing Technology"},
    {0x0026, "Audiofile AF10"},
    {0x0030, "Dolby AC2"},
    {0x0209, "Dolby AC2"},
    {0x0031, "GSM 6.10"},
    {0x0033, "Antex ADPCME"},
    {0x0039, "CS IMA ADPCM"},
    {0x0040, "CCITT G.721 ADPCM"},
    {0x0050, "MPEG 1"},
    {0x0055, "MPEG Layer-3"},
    {0x0200, "Creative's ADPCM"},
    {0x1001, "Olivetti's ADPCM"},
    {0x0204, "CDI-C"},
    {0x0205, "CDI-B"},
    {0x0206, "Antex-DVI-OKI ADPCME"},
    {0xFFFF, "*DEVELOPMENT ONLY TAG*"},
};

constexpr const char* UnknownText = "Unknown";

// Raised to whole blocks in unsigned 32-bit arithmetic, as stored sizes are.
std::int32_t RaiseToBlocks(std::int32_t bytes, win::WORD blockAlign)
{
    if (blockAlign == 0) return 0;
    // For 10 bytes in blocks of 4: 10 + 3 = 13, 13 / 4 = 3, and 3 × 4 = 12. A zero block size
    // answers 0 rather than dividing by it.
    const auto sum = static_cast<std::uint32_t>(bytes) + blockAlign - 1u;
    return static_cast<std::int32_t>(sum / blockAlign * blockAlign);
}

std::int64_t RaiseToBlocks64(std::int64_t bytes, win::WORD blockAlign)
{
    if (blockAlign == 0) return 0;
    return (bytes + blockAlign - 1) / blockAlign * blockAlign;
}

// a × b ÷ c rounded to the nearest, halves away from zero; 0 for c = 0.
std::int64_t MulDivRound64(std::int64_t a, std::int64_t b, std::int64_t c)
{
    if (c == 0) return 0;
    // Sizes and sample counts multiply within 64 bits: a 64-bit division
    // then does, at a fraction of the 128-bit one's cost (they run for every
    // record written).
    if (std::int64_t product = 0; !__builtin_mul_overflow(a, b, &product)) {
        // Half the divisor is added with the quotient's sign before the truncating division, so 7
        // × 1 ÷ 2 gives (7 + 1) / 2 = 4, and −7 × 1 ÷ 2 gives (−7 − 1) / 2 = −4.
        const std::int64_t half = (product < 0) == (c < 0) ? c / 2 : -(c / 2);
        std::int64_t sum = 0;
        // A sum of INT64_MIN also goes to the wide path, since dividing it by −1 is the one 64-bit
        // quotient that overflows.
        if (!__builtin_add_overflow(product, half, &sum) && sum != std::numeric_limits<std::int64_t>::min())
            return sum / c;
    }
    __extension__ typedef __int128 Wide;  // holds any product of two 64-bit numbers
    const Wide product = static_cast<Wide>(a) * b;
    const Wide half = (product < 0) == (c < 0) ? c / 2 : -(c / 2);
    const Wide quotient = (product + half) / c;
    const Wide limit = std::numeric_limits<std::int64_t>::max();
    // Quotients beyond 64 bits are clamped to plus or minus INT64_MAX, so the lowest answer is
    // −INT64_MAX.
    return static_cast<std::int64_t>(quotient > limit ? limit : quotient < -limit ? -limit : quotient);
}

// Reinterprets the unsigned field for the 32-bit conversions; a field above INT32_MAX becomes
// negative.
std::int32_t Signed(win::DWORD value) { return static_cast<std::int32_t>(value); }

// The separators, process-wide; a description refreshes them.
struct TSeparators {
    // Guards both strings: a refresh reads the profile and copies the pair out under it, and the
    // two accessors copy under it too.
    std::mutex lock;
    std::string list = ",";
    std::string decimal = ".";
};

TSeparators& Separators()
{
    static TSeparators separators;
    return separators;
}

// Length of the UTF-8 sequence its lead byte starts (1 for a stray byte).
std::size_t Utf8SequenceLength(unsigned char lead)
{
    // Lead bytes 0xF0–0xF7 start four bytes, 0xE0–0xEF three and 0xC0–0xDF two. Bytes from 0xF8
    // up, and continuation bytes 0x80–0xBF, count as one stray byte.
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The first character of the profile value, or `current` when the value is
// missing or empty (an empty separator would vanish from the text).
std::string ReadSeparator(const char* key, const std::string& current)
{
    char buffer[8] = {};
    // The current separator is passed as the default, so a missing key answers it. The 8-byte
    // buffer holds at most 7 characters.
    win::GetProfileStringA("Intl", key, current.c_str(), buffer, sizeof buffer);
    if (buffer[0] == '\0') return current;
    const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(buffer[0]));
    // A sequence cut short by the end of the value shrinks to its lead byte, so a three-byte lead
    // followed by a single byte answers the lead alone.
    if (std::strlen(buffer) < length) return std::string(1, buffer[0]);
    return std::string(buffer, length);
}

void RefreshSeparators(std::string& list, std::string& decimal)
{
    TSeparators& separators = Separators();
    std::lock_guard guard(separators.lock);
    // Each refresh starts from the kept value, so a key later removed from the profile keeps the
    // separator last read.
    separators.list = ReadSeparator("sList", separators.list);
    separators.decimal = ReadSeparator("sDecimal", separators.decimal);
    list = separators.list;
    decimal = separators.decimal;
}

// Average bits per sample and channel, in the unsigned 32-bit arithmetic of
// the record's fields; 0 where the record gives nothing to divide by.
win::WORD ShownBitCount(const WAVEFORMATEX& format)
{
    if (format.nSamplesPerSec == 0 || format.nChannels == 0) return 0;
    // At 176400 bytes per second, 44100 Hz and stereo this gives 176400 × 8 / 44100 / 2 = 16. For
    // a compressed format it is an average cut to a whole number.
    const win::DWORD bits = format.nAvgBytesPerSec * 8u / format.nSamplesPerSec / format.nChannels;
    return static_cast<win::WORD>(bits);
}

std::string TagNameFromManager(const WAVEFORMATEX& format)
{
    if (acmFormatTagDetailsA != nullptr) {
        win::ACMFORMATTAGDETAILSA details{};
        details.cbStruct = sizeof details;
        details.dwFormatTag = format.wFormatTag;
        // strnlen bounds the name by the field's size in case the answer fills it with no
        // terminator. An unbound entry point or a failed query falls back to the local table.
        if (acmFormatTagDetailsA(nullptr, &details, win::ACM_FORMATTAGDETAILSF_FORMATTAG) == win::MMSYSERR_NOERROR)
            return std::string(details.szFormatTag, strnlen(details.szFormatTag, sizeof details.szFormatTag));
    }
    std::string name;
    FormatTagName(&format, name);
    return name;
}

std::string DescriptionFromManager(const WAVEFORMATEX& format)
{
    if (acmFormatDetailsA != nullptr) {
        win::ACMFORMATDETAILSA details{};
        details.cbStruct = sizeof details;
        details.dwFormatTag = format.wFormatTag;
        // The field is not const, hence the cast. The record goes with its full size from
        // WaveFormatSize, so a compressed format's extra bytes are included.
        details.pwfx = const_cast<WAVEFORMATEX*>(&format);
        details.cbwfx = static_cast<win::DWORD>(WaveFormatSize(&format));
        if (acmFormatDetailsA(nullptr, &details, win::ACM_FORMATDETAILSF_FORMAT) == win::MMSYSERR_NOERROR)
            return std::string(details.szFormat, strnlen(details.szFormat, sizeof details.szFormat));
    }
    std::string description;
    FormatDescription(&format, description);
    return description;
}

}  // namespace

std::int32_t WaveFormatSize(const WAVEFORMATEX* format)
{
    if (format == nullptr) return 0;
    // A PCM record ignores cbSize and is always the base size; any other tag adds cbSize extra
    // bytes.
    if (format->wFormatTag == win::WAVE_FORMAT_PCM) return WaveFormatBaseSize;
    return WaveFormatBaseSize + format->cbSize;
}

void TWaveFormatFree::operator()(WAVEFORMATEX* format) const noexcept { FreeWaveFormat(format); }

// Matches the unsigned char array allocated by CopyWaveFormat, so only blocks allocated that way
// may be passed; null frees nothing.
void FreeWaveFormat(WAVEFORMATEX* format) { delete[] reinterpret_cast<unsigned char*>(format); }

TWaveFormatCopy CopyWaveFormat(const WAVEFORMATEX* format)
{
    if (format == nullptr) return nullptr;
    const std::int32_t size = WaveFormatSize(format);
    // A zero-initialised block of exactly the record's size, owned by the returned copy from here
    // on.
    auto* block = new unsigned char[size]();
    std::memcpy(block, format, size);
    TWaveFormatCopy copy(reinterpret_cast<WAVEFORMATEX*>(block));
    // A PCM copy reports no extra bytes whatever the source's cbSize held, which matches the size
    // WaveFormatSize gave it.
    if (copy->wFormatTag == win::WAVE_FORMAT_PCM) copy->cbSize = 0;
    return copy;
}

bool WaveFormatsEqual(const WAVEFORMATEX* a, const WAVEFORMATEX* b)
{
    // Two nulls are equal and a single null is not; otherwise the sizes must match before the
    // bytes are compared over that size.
    if (a == nullptr || b == nullptr) return a == b;
    const std::int32_t size = WaveFormatSize(a);
    return size == WaveFormatSize(b) && std::memcmp(a, b, size) == 0;
}

std::int32_t BytesToSamples(const WAVEFORMATEX* format, std::int32_t bytes)
{
    if (format == nullptr) return 0;
    return MulDivRound(bytes, Signed(format->nSamplesPerSec), Signed(format->nAvgBytesPerSec));
}

std::int32_t BytesToMilliseconds(const WAVEFORMATEX* format, std::int32_t bytes)
{
    if (format == nullptr) return 0;
    return MulDivRound(bytes, 1000, Signed(format->nAvgBytesPerSec));
}

std::int32_t SamplesToBytes(const WAVEFORMATEX* format, std::int32_t samples)
{
    if (format == nullptr) return 0;
    // For example, 10 samples at 44100 Hz and 176400 bytes per second scale to 40 bytes, already a
    // multiple of the 4-byte block.
    const std::int32_t bytes = MulDivRound(samples, Signed(format->nAvgBytesPerSec), Signed(format->nSamplesPerSec));
    return RaiseToBlocks(bytes, format->nBlockAlign);
}

std::int32_t SamplesToMilliseconds(const WAVEFORMATEX* format, std::int32_t samples)
{
    if (format == nullptr) return 0;
    return MulDivRound(samples, 1000, Signed(format->nSamplesPerSec));
}

std::int32_t MillisecondsToSamples(const WAVEFORMATEX* format, std::int32_t milliseconds)
{
    if (format == nullptr) return 0;
    return MulDivRound(milliseconds, Signed(format->nSamplesPerSec), 1000);
}

std::int32_t MillisecondsToBytes(const WAVEFORMATEX* format, std::int32_t milliseconds)
{
    if (format == nullptr) return 0;
    const std::int32_t bytes = MulDivRound(milliseconds, Signed(format->nAvgBytesPerSec), 1000);
    return RaiseToBlocks(bytes, format->nBlockAlign);
}

std::int64_t SamplesToBytes64(const WAVEFORMATEX* format, std::int64_t samples)
{
    if (format == nullptr) return 0;
    // Scales through MulDiv64 rather than the rounding MulDivRound64 used by the Wide conversions,
    // then raises to whole blocks.
    const std::int64_t bytes = MulDiv64(samples, format->nAvgBytesPerSec, format->nSamplesPerSec);
    return RaiseToBlocks64(bytes, format->nBlockAlign);
}

std::int64_t SamplesToMilliseconds64(const WAVEFORMATEX* format, std::int64_t samples)
{
    if (format == nullptr) return 0;
    return MulDiv64(samples, 1000, format->nSamplesPerSec);
}

std::int64_t WideBytesToSamples(const WAVEFORMATEX* format, std::int64_t bytes)
{
    if (format == nullptr) return 0;
    return MulDivRound64(bytes, format->nSamplesPerSec, format->nAvgBytesPerSec);
}

std::int64_t WideSamplesToBytes(const WAVEFORMATEX* format, std::int64_t samples)
{
    if (format == nullptr) return 0;
    return RaiseToBlocks64(MulDivRound64(samples, format->nAvgBytesPerSec, format->nSamplesPerSec),
                           format->nBlockAlign);
}

std::int64_t WideBytesToMilliseconds(const WAVEFORMATEX* format, std::int64_t bytes)
{
    if (format == nullptr) return 0;
    return MulDivRound64(bytes, 1000, format->nAvgBytesPerSec);
}

std::int64_t WideMillisecondsToBytes(const WAVEFORMATEX* format, std::int64_t milliseconds)
{
    if (format == nullptr) return 0;
    // 3 ms at 176400 bytes per second is 529.2, which rounds to 529 and is raised to 532 with
    // 4-byte blocks.
    return RaiseToBlocks64(MulDivRound64(milliseconds, format->nAvgBytesPerSec, 1000), format->nBlockAlign);
}

void FormatTagName(const WAVEFORMATEX* format, std::string& name)
{
    // Starts from "Unknown", so a null record and a tag missing from the table both answer it.
    name = UnknownText;
    if (format == nullptr) return;
    for (const TFormatTagRow& row : FormatTagNames) {
        if (row.tag == format->wFormatTag) {
            name = row.name;
            return;
        }
    }
}

void FormatDescription(const WAVEFORMATEX* format, std::string& description)
{
    if (format == nullptr) {
        description = UnknownText;
        return;
    }
    std::string list, decimal;
    // The profile is read again on every description, so a change to the regional separators shows
    // in the next text.
    RefreshSeparators(list, decimal);

    char text[160];
    // 44100 Hz splits into 44 and 100, and %.03u pads the remainder to three digits. With the
    // default separators the text reads "44.100 kHz, 16 Bit, Stereo", and 8000 Hz shows as
    // "8.000".
    const unsigned kiloHertz = format->nSamplesPerSec / 1000;
    const unsigned hertz = format->nSamplesPerSec % 1000;
    const unsigned bits = ShownBitCount(*format);
    if (format->nChannels == 1 || format->nChannels == 2) {
        std::snprintf(text, sizeof text, "%u%s%.03u kHz%s %u Bit%s %s", kiloHertz, decimal.c_str(), hertz, list.c_str(),
                      bits, list.c_str(), format->nChannels == 1 ? "Mono" : "Stereo");
    } else {
        // Channel counts other than one and two, zero included, are written as a number.
        std::snprintf(text, sizeof text, "%u%s%.03u kHz%s %u Bit%s %u Channels", kiloHertz, decimal.c_str(), hertz,
                      list.c_str(), bits, list.c_str(), static_cast<unsigned>(format->nChannels));
    }
    description = text;
}

bool GetFormatTexts(const WAVEFORMATEX* format, std::string& tagName, std::string& description)
{
    // A null record answers false and leaves both texts as they were.
    if (format == nullptr) return false;
    // ACMAvailable calls the library's version function each time. Each text from the manager
    // still falls back to the local one when its entry point is unbound or the query fails.
    if (ACMAvailable()) {
        tagName = TagNameFromManager(*format);
        description = DescriptionFromManager(*format);
    } else {
        FormatTagName(format, tagName);
        FormatDescription(format, description);
    }
    return true;
}

std::string FormatListSeparator()
{
    // Answers the kept value without reading the profile, which is "," until a description has
    // refreshed it.
    TSeparators& separators = Separators();
    std::lock_guard guard(separators.lock);
    return separators.list;
}

std::string FormatDecimalSeparator()
{
    TSeparators& separators = Separators();
    std::lock_guard guard(separators.lock);
    return separators.decimal;
}

}  // namespace mm
