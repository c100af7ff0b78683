// What the compression manager knows about wave format records: which ones it
// reads and writes, which decoder a format tag takes, the names and one-line
// descriptions it gives, and the PCM format it suggests for a source.
#pragma once

#include "platform/acm.h"

#include <cstddef>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace win::acm {

// The tag of WAVEFORMATEXTENSIBLE records, whose subformat names the real tag.
inline constexpr WORD WaveFormatExtensible = 0xFFFE;

// Bytes of the record as its caller hands it over: 18 + cbSize, except PCM,
// whose extra bytes never count.
std::size_t RecordSize(const WAVEFORMATEX& format);

// The tag that decides the codec: wFormatTag, or for an extensible record the
// tag its subformat GUID carries (a media subtype, or Ambisonic B-format PCM
// or float); WaveFormatExtensible itself when the subformat names no tag.
WORD EffectiveTag(const WAVEFORMATEX& format);

// Fields that every record must have to be converted at all: channels 1..8, a
// rate of 1..768000, a non-zero block alignment.
bool HasUsableFields(const WAVEFORMATEX& format);

// A PCM record of whole integer samples (8, 16, 24 or 32 bits) whose block
// alignment matches its channels and width.
bool IsPcm(const WAVEFORMATEX& format);
// What the manager writes: PCM of 8 or 16 bits.
bool IsPcmTarget(const WAVEFORMATEX& format);

// The libavcodec decoder that reads the record's data, chosen through
// libavformat's RIFF tag table (PCM by its width), or AV_CODEC_ID_NONE.
AVCodecID DecoderFor(const WAVEFORMATEX& format);
// A tag the manager can decode (or, for PCM, convert).
bool TagSupported(WORD tag);

// The name shown for a tag: the recorder's own names for the common tags,
// libavcodec's codec name for the others; empty for a tag no decoder reads.
std::string TagName(WORD tag);
// "44.100 kHz, 16 Bit, Stereo" for PCM; "8.000 kHz, Mono, 13 kbit/s" for a
// compressed record.
std::string FormatText(const WAVEFORMATEX& format);

// Fills an 18-byte PCM record with the manager's choice for `source` under
// the fields `flags` (ACM_FORMATSUGGESTF_*) fix in `suggestion`. False when
// no stream can produce such a record from the source.
bool SuggestPcm(const WAVEFORMATEX& source, WAVEFORMATEX& suggestion, DWORD flags);

// A full PCM record.
WAVEFORMATEX PcmRecord(WORD bits, WORD channels, DWORD rate);

}  // namespace win::acm
