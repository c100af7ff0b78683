// The entry points of our compression manager. Drivers are not separate
// objects here: every call takes no driver handle (or ignores the one given)
// and answers for the manager as a whole.
#include "platform/acm/acm_module.h"

#include "platform/acm/acm_formats.h"
#include "platform/acm/acm_stream.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace win {

namespace {

// Reported in fdwSupport: PCM tags count as converted, all other supported tags as decoded.
constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_CODEC = 0x00000001;
constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_CONVERTER = 0x00000002;
// acmFormatSuggest accepts only the flags that fix fields of the suggestion; any other bit is
// refused as an invalid flag.
constexpr DWORD SuggestFlags = ACM_FORMATSUGGESTF_TYPEMASK;
// Any other open flag, including asynchronous conversion, makes acmStreamOpen fail with
// MMSYSERR_INVALFLAG.
constexpr DWORD OpenFlags = ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME;

// Text longer than the fixed field is cut to N - 1 characters, and the field always ends in a
// terminator.
template <std::size_t N>
void CopyText(char (&target)[N], const std::string& text)
{
    std::snprintf(target, N, "%s", text.c_str());
}

// Handles are the stream objects themselves, so a handle is valid from a successful acmStreamOpen
// until acmStreamClose deletes it.
AcmStreamObject* Stream(HACMSTREAM stream)
{
    return stream;  // the handle is the object
}

DWORD acmGetVersion() { return CompressionManagerVersion; }

// Only lookup by tag is served; the tag index is always 0 because no tags are enumerated.
MMRESULT acmFormatTagDetailsA(HACMDRIVER, ACMFORMATTAGDETAILSA* details, DWORD flags)
{
    if (details == nullptr || details->cbStruct < sizeof(ACMFORMATTAGDETAILSA)) return MMSYSERR_INVALPARAM;
    if (flags != ACM_FORMATTAGDETAILSF_FORMATTAG) return MMSYSERR_NOTSUPPORTED;
    const WORD tag = static_cast<WORD>(details->dwFormatTag);
    // The DWORD is checked before narrowing, so a value such as 0x10001 fails rather than becoming
    // tag 1.
    if (details->dwFormatTag > 0xFFFF || !acm::TagSupported(tag)) return ACMERR_NOTPOSSIBLE;
    details->dwFormatTagIndex = 0;
    // PCM needs only the 18-byte base record; other tags are given 32 bytes of room beyond it.
    details->cbFormatSize = tag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX) : sizeof(WAVEFORMATEX) + 32;
    details->fdwSupport =
        tag == WAVE_FORMAT_PCM ? ACMDRIVERDETAILS_SUPPORTF_CONVERTER : ACMDRIVERDETAILS_SUPPORTF_CODEC;
    details->cFormats = 0;  // formats are not enumerated
    CopyText(details->szFormatTag, acm::TagName(tag));
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatDetailsA(HACMDRIVER, ACMFORMATDETAILSA* details, DWORD flags)
{
    // A record as short as 16 bytes (no cbSize) is accepted.
    if (details == nullptr || details->cbStruct < sizeof(ACMFORMATDETAILSA) || details->pwfx == nullptr ||
        details->cbwfx < sizeof(WAVEFORMATEX) - sizeof(WORD))
        return MMSYSERR_INVALPARAM;
    if (flags != ACM_FORMATDETAILSF_FORMAT) return MMSYSERR_NOTSUPPORTED;
    WAVEFORMATEX format{};
    // Copying into a zeroed local means a short record reads as cbSize 0: with cbwfx 16, the last
    // two bytes stay zero.
    std::memcpy(&format, details->pwfx, std::min<std::size_t>(details->cbwfx, sizeof format));
    // The record's own tag must agree with the tag the caller names in the details.
    if (format.wFormatTag != details->dwFormatTag || !acm::TagSupported(format.wFormatTag) ||
        !acm::HasUsableFields(format))
        return ACMERR_NOTPOSSIBLE;
    details->dwFormatIndex = 0;
    details->fdwSupport =
        format.wFormatTag == WAVE_FORMAT_PCM ? ACMDRIVERDETAILS_SUPPORTF_CONVERTER : ACMDRIVERDETAILS_SUPPORTF_CODEC;
    CopyText(details->szFormat, acm::FormatText(format));
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatSuggest(HACMDRIVER, WAVEFORMATEX* source, WAVEFORMATEX* destination, DWORD destinationSize,
                          DWORD flags)
{
    if (source == nullptr || destination == nullptr || destinationSize < sizeof(WAVEFORMATEX) - sizeof(WORD))
        return MMSYSERR_INVALPARAM;
    if (flags & ~SuggestFlags) return MMSYSERR_INVALFLAG;
    WAVEFORMATEX suggestion{};
    // The caller's destination is read in first because SuggestPcm keeps the fields the flags fix;
    // only destinationSize bytes are read, and the same count is written back.
    std::memcpy(&suggestion, destination, std::min<std::size_t>(destinationSize, sizeof suggestion));
    if (!acm::SuggestPcm(*source, suggestion, flags)) return ACMERR_NOTPOSSIBLE;
    std::memcpy(destination, &suggestion, std::min<std::size_t>(destinationSize, sizeof suggestion));
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(PHACMSTREAM stream, HACMDRIVER, WAVEFORMATEX* source, WAVEFORMATEX* destination,
                       WAVEFILTER* filter, DWORD_PTR, DWORD_PTR, DWORD flags)
{
    // Cleared first so that every failing open leaves a null handle behind.
    if (stream != nullptr) *stream = nullptr;
    if (source == nullptr || destination == nullptr) return MMSYSERR_INVALPARAM;
    if (flags & ~OpenFlags) return MMSYSERR_INVALFLAG;  // no asynchronous conversion
    if (filter != nullptr) return MMSYSERR_NOTSUPPORTED;
    // Every stream converts in real time, so both kinds of request are served alike.
    if (flags & ACM_STREAMOPENF_QUERY) return AcmStreamObject::Check(*source, *destination);
    if (stream == nullptr) return MMSYSERR_INVALPARAM;
    std::unique_ptr<AcmStreamObject> opened;
    // The new stream is owned by the unique_ptr until success, so a failed open frees it.
    if (MMRESULT result = AcmStreamObject::Open(*source, *destination, opened)) return result;
    *stream = opened.release();
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags)
{
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    delete Stream(stream);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM stream, DWORD inputBytes, DWORD* outputBytes, DWORD flags)
{
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (outputBytes == nullptr) return MMSYSERR_INVALPARAM;
    switch (flags) {
    case ACM_STREAMSIZEF_SOURCE: *outputBytes = Stream(stream)->DestinationBytesFor(inputBytes); break;
    case ACM_STREAMSIZEF_DESTINATION: *outputBytes = Stream(stream)->SourceBytesFor(inputBytes); break;
    default: return MMSYSERR_INVALFLAG;
    }
    // A size of zero for non-zero input means no buffer fits; for example, SourceBytesFor gives 0
    // when the destination holds no more than 4736 frames, the slack it keeps for the resampler
    // and decoder.
    return *outputBytes == 0 && inputBytes != 0 ? ACMERR_NOTPOSSIBLE : MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags)
{
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr) return MMSYSERR_INVALPARAM;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    return Stream(stream)->Prepare(*header);
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags)
{
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr) return MMSYSERR_INVALPARAM;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    return Stream(stream)->Unprepare(*header);
}

MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags)
{
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr) return MMSYSERR_INVALPARAM;
    // Conversion flags are checked by the stream, unlike the other header calls.
    return Stream(stream)->Convert(*header, flags);
}

// Callers must cast the pointer back to the entry's exact signature before calling it.
template <typename Proc>
FARPROC Entry(Proc proc)
{
    return reinterpret_cast<FARPROC>(proc);
}

}  // namespace

std::map<std::string, FARPROC> CompressionManagerEntryPoints()
{
    return {
        {"acmGetVersion", Entry(&acmGetVersion)},
        {"acmFormatTagDetailsA", Entry(&acmFormatTagDetailsA)},
        {"acmFormatDetailsA", Entry(&acmFormatDetailsA)},
        {"acmFormatSuggest", Entry(&acmFormatSuggest)},
        {"acmStreamOpen", Entry(&acmStreamOpen)},
        {"acmStreamClose", Entry(&acmStreamClose)},
        {"acmStreamSize", Entry(&acmStreamSize)},
        {"acmStreamConvert", Entry(&acmStreamConvert)},
        {"acmStreamPrepareHeader", Entry(&acmStreamPrepareHeader)},
        {"acmStreamUnprepareHeader", Entry(&acmStreamUnprepareHeader)},
    };
}

void RegisterCompressionManager()
{
    // Replaces any module already registered under the name.
    RegisterBuiltinModule(CompressionManagerModuleName, CompressionManagerEntryPoints());
}

}  // namespace win
