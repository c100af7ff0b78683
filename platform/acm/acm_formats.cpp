/*
 * Answers the compression manager's questions about wave format records. It works out which tag a
 * record really carries (looking through an extensible record's subformat), which libavcodec
 * decoder reads that tag, whether a tag is supported and what to call it, a one-line description
 * of a record, and which PCM target to suggest. PCM and IEEE float are mapped to decoders here;
 * other tags go through libavformat's RIFF tag table. Any lookup that needs the libraries first
 * checks that Ffmpeg() is non-null before ff() is reached.
 */
#include "platform/acm/acm_formats.h"
#include "platform/acm/ffmpeg_library.h"

#include <cstdio>
#include <cstring>

namespace win::acm {

namespace {

constexpr WORD TagPcm = WAVE_FORMAT_PCM;
constexpr WORD TagIeeeFloat = 0x0003;
// These are the bounds HasUsableFields applies to the rate and the channel count; records outside
// them are refused whatever their tag.
constexpr DWORD HighestRate = 768000;
constexpr WORD MostChannels = 8;

// The names the recorder shows for the tags its users meet; other tags are
// named by libavcodec.
struct TagNameRow {
    WORD tag;
    const char* name;
};
constexpr TagNameRow CommonTagNames[] = {
    {0x0001, "PCM"},
    {0x0002, "Windows's ADPCM"},
    {0x0006, "CCITT A-Law"},
    {0x0007, "CCITT mu-Law"},
    {0x0010, "OKI ADPCM"},
    {0x0011, "IMA ADPCM"},
    {0x0014, "CCITT G.723 ADPCM"},
    {0x0020, "Yamaha ADPCM"},
    {0x0022, "DSP Group's Truespeech"},
    {0x0031, "GSM 6.10"},
    {0x0040, "CCITT G.721 ADPCM"},
    {0x0050, "MPEG 1"},
    {0x0055, "MPEG Layer-3"},
    {0x0200, "Creative's ADPCM"},
};

// The fixed parts of the subformat GUIDs whose first four bytes carry a
// plain format tag: the media subtypes, and the Ambisonic B-format subtypes
// (PCM and float, whose samples are laid out as the plain ones).
using GuidTail = unsigned char[12];
constexpr GuidTail MediaSubtypeTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr GuidTail AmbisonicTail = {0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};
constexpr std::size_t ExtensibleExtraBytes = 22;  // valid bits, channel mask, subformat
// The subformat sits after the base record, the 2-byte valid-bits field and the 4-byte channel
// mask, which is where the 6 comes from.
constexpr std::size_t SubformatOffset = sizeof(WAVEFORMATEX) + 6;

// Called only once Ffmpeg() has answered with the libraries.
const FfmpegLibrary& ff() { return OpenFfmpeg(); }

AVCodecID RiffDecoder(WORD tag)
{
    if (Ffmpeg() == nullptr) return AV_CODEC_ID_NONE;
    // av_codec_get_id takes a null-terminated list of tables.
    const AVCodecTag* const tables[] = {ff().avformat_get_riff_audio_tags(), nullptr};
    return ff().av_codec_get_id(tables, tag);
}

bool HasDecoder(AVCodecID id)
{
    // AV_CODEC_ID_NONE answers false without loading or consulting the libraries.
    const FfmpegLibrary* library = id == AV_CODEC_ID_NONE ? nullptr : Ffmpeg();
    return library != nullptr && library->avcodec_find_decoder(id) != nullptr;
}

AVCodecID PcmDecoder(WORD tag, WORD bits)
{
    if (tag == TagPcm) {
        switch (bits) {
        // 8-bit PCM is unsigned; wider PCM is signed little-endian.
        case 8: return AV_CODEC_ID_PCM_U8;
        case 16: return AV_CODEC_ID_PCM_S16LE;
        case 24: return AV_CODEC_ID_PCM_S24LE;
        case 32: return AV_CODEC_ID_PCM_S32LE;
        default: return AV_CODEC_ID_NONE;
        }
    }
    switch (bits) {  // IEEE float
    case 32: return AV_CODEC_ID_PCM_F32LE;
    case 64: return AV_CODEC_ID_PCM_F64LE;
    default: return AV_CODEC_ID_NONE;
    }
}

void AppendRate(char* text, std::size_t size, DWORD rate)
{
    // Example: 44100 prints "44.100 kHz" and 8000 prints "8.000 kHz".
    std::snprintf(text, size, "%u.%03u kHz", static_cast<unsigned>(rate / 1000), static_cast<unsigned>(rate % 1000));
}

std::string ChannelText(WORD channels)
{
    if (channels == 1) return "Mono";
    if (channels == 2) return "Stereo";
    return std::to_string(channels) + " Channels";
}

}  // namespace

std::size_t RecordSize(const WAVEFORMATEX& format)
{
    // A PCM record is taken at the base size even when its cbSize is non-zero.
    return format.wFormatTag == TagPcm ? sizeof(WAVEFORMATEX) : sizeof(WAVEFORMATEX) + format.cbSize;
}

WORD EffectiveTag(const WAVEFORMATEX& format)
{
    if (format.wFormatTag != WaveFormatExtensible) return format.wFormatTag;
    // A record too short to hold the subformat stays extensible, which DecoderFor refuses.
    if (format.cbSize < ExtensibleExtraBytes) return WaveFormatExtensible;
    const auto* guid = reinterpret_cast<const unsigned char*>(&format) + SubformatOffset;
    // A tag is read from the first two bytes only when the next two are zero, that is, when the
    // GUID's first field fits in 16 bits.
    if (guid[2] != 0 || guid[3] != 0) return WaveFormatExtensible;
    const WORD tag = static_cast<WORD>(guid[0] | guid[1] << 8);
    if (std::memcmp(guid + 4, MediaSubtypeTail, sizeof MediaSubtypeTail) == 0) return tag;
    // The second tail is accepted only for the PCM and float tags.
    if (std::memcmp(guid + 4, AmbisonicTail, sizeof AmbisonicTail) == 0 && (tag == TagPcm || tag == TagIeeeFloat))
        return tag;
    return WaveFormatExtensible;
}

bool HasUsableFields(const WAVEFORMATEX& format)
{
    return format.nChannels >= 1 && format.nChannels <= MostChannels && format.nSamplesPerSec >= 1 &&
           format.nSamplesPerSec <= HighestRate && format.nBlockAlign != 0;
}

bool IsPcm(const WAVEFORMATEX& format)
{
    const WORD bits = format.wBitsPerSample;
    // The block alignment must match the other fields exactly: 16-bit stereo needs 4, so a record
    // claiming 3 is not PCM here.
    return format.wFormatTag == TagPcm && HasUsableFields(format) &&
           (bits == 8 || bits == 16 || bits == 24 || bits == 32) && format.nBlockAlign == format.nChannels * bits / 8;
}

bool IsPcmTarget(const WAVEFORMATEX& format)
{
    // Suggested targets are limited to 8 and 16 bits.
    return IsPcm(format) && (format.wBitsPerSample == 8 || format.wBitsPerSample == 16);
}

AVCodecID DecoderFor(const WAVEFORMATEX& format)
{
    const WORD tag = EffectiveTag(format);
    // libavformat's table has a row of its own for the extensible tag; the
    // data of a subformat we cannot name is not that codec's.
    if (tag == WaveFormatExtensible) return AV_CODEC_ID_NONE;
    // Float records map by their bits (32 or 64); any other width gets no decoder.
    const AVCodecID id =
        tag == TagPcm || tag == TagIeeeFloat ? PcmDecoder(tag, format.wBitsPerSample) : RiffDecoder(tag);
    // An ID for which libavcodec has no decoder counts as none.
    return HasDecoder(id) ? id : AV_CODEC_ID_NONE;
}

bool TagSupported(WORD tag)
{
    if (tag == TagPcm) return true;
    if (tag == WaveFormatExtensible) return true;  // read through its subformat
    // Support for float is judged by the 32-bit decoder, since a bare tag carries no bit depth.
    const AVCodecID id = tag == TagIeeeFloat ? AV_CODEC_ID_PCM_F32LE : RiffDecoder(tag);
    return HasDecoder(id);
}

std::string TagName(WORD tag)
{
    // An unsupported tag gets an empty name.
    if (!TagSupported(tag)) return {};
    for (const TagNameRow& row : CommonTagNames)
        if (row.tag == tag) return row.name;
    if (tag == WaveFormatExtensible) return "Extensible";
    const AVCodecID id = tag == TagIeeeFloat ? AV_CODEC_ID_PCM_F32LE : RiffDecoder(tag);
    const AVCodecDescriptor* descriptor = ff().avcodec_descriptor_get(id);  // supported: the libraries are open
    if (descriptor == nullptr) return {};
    // The long name is preferred and the short name is the fallback.
    return descriptor->long_name != nullptr ? descriptor->long_name : descriptor->name;
}

std::string FormatText(const WAVEFORMATEX& format)
{
    char rate[32];
    AppendRate(rate, sizeof rate, format.nSamplesPerSec);
    std::string text = rate;
    // A record with bits per sample reads like "44.100 kHz, 16 Bit, Stereo". A compressed record
    // without them reads like "8.000 kHz, Mono, 13 kbit/s"; with nAvgBytesPerSec 1625, (13000 +
    // 500) / 1000 = 13.
    if (format.wFormatTag == TagPcm || format.wBitsPerSample != 0)
        return text + ", " + std::to_string(format.wBitsPerSample) + " Bit, " + ChannelText(format.nChannels);
    const unsigned kbits =
        static_cast<unsigned>((static_cast<unsigned long long>(format.nAvgBytesPerSec) * 8 + 500) / 1000);
    return text + ", " + ChannelText(format.nChannels) + ", " + std::to_string(kbits) + " kbit/s";
}

WAVEFORMATEX PcmRecord(WORD bits, WORD channels, DWORD rate)
{
    WAVEFORMATEX format{};
    format.wFormatTag = TagPcm;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    // Example: 16-bit stereo at 44100 gives a block alignment of 4 and 176400 bytes a second.
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

bool SuggestPcm(const WAVEFORMATEX& source, WAVEFORMATEX& suggestion, DWORD flags)
{
    const bool pcmSource = IsPcm(source);
    if (!HasUsableFields(source) || (!pcmSource && DecoderFor(source) == AV_CODEC_ID_NONE)) return false;
    // A fixed tag must be PCM, since only PCM is ever suggested.
    if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && suggestion.wFormatTag != TagPcm) return false;

    const WORD channels = (flags & ACM_FORMATSUGGESTF_NCHANNELS) ? suggestion.nChannels : source.nChannels;
    const DWORD rate = (flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? suggestion.nSamplesPerSec : source.nSamplesPerSec;
    // An 8-bit PCM source keeps 8 bits. Every other source, decoded ones included, gets 16 unless
    // the caller fixed the bits.
    WORD bits = pcmSource && source.wBitsPerSample == 8 ? 8 : 16;
    if (flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) bits = suggestion.wBitsPerSample;

    // A decoder gives the source's own channels and rate; only PCM sources
    // are remixed and resampled.
    if (!pcmSource && (channels != source.nChannels || rate != source.nSamplesPerSec)) return false;
    const WAVEFORMATEX result = PcmRecord(bits, channels, rate);
    // Fixed fields outside the PCM target limits fail here, for example 24 bits, or 9 channels for
    // a PCM source. Suggestion is then left as it was.
    if (!IsPcmTarget(result)) return false;
    suggestion = result;
    return true;
}

}  // namespace win::acm
