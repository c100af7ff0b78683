// Types of the audio compression manager: the details records, the stream
// header, the entry-point signatures and the flag values, with the documented
// numbers. The manager itself is a module found by name through the module
// loader; callers reach it only through entry points looked up with
// GetProcAddress.
//
// Record sizes: the records hold pointers, so on this platform their layout
// (and size) differs from the 32-bit originals (ACMFORMATDETAILSA 152 bytes,
// ACMSTREAMHEADER 84). Callers set each cbStruct to sizeof of the record
// declared here, and the manager checks against the same sizeof.
#pragma once

#include "platform/mmsystem.h"
#include "platform/win_types.h"

namespace win {

struct AcmDriverObject;
struct AcmStreamObject;
using HACMDRIVER = AcmDriverObject*;
using HACMSTREAM = AcmStreamObject*;
using PHACMSTREAM = HACMSTREAM*;

// Result codes beyond MMSYSERR_*.
constexpr MMRESULT ACMERR_BASE = 512;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = ACMERR_BASE + 0;
constexpr MMRESULT ACMERR_BUSY = ACMERR_BASE + 1;
constexpr MMRESULT ACMERR_UNPREPARED = ACMERR_BASE + 2;
constexpr MMRESULT ACMERR_CANCELED = ACMERR_BASE + 3;

// acmFormatTagDetailsA
constexpr DWORD ACMFORMATTAGDETAILS_FORMATTAG_CHARS = 48;
constexpr DWORD ACM_FORMATTAGDETAILSF_INDEX = 0x00000000;
constexpr DWORD ACM_FORMATTAGDETAILSF_FORMATTAG = 0x00000001;
constexpr DWORD ACM_FORMATTAGDETAILSF_LARGESTSIZE = 0x00000002;

struct ACMFORMATTAGDETAILSA {
    DWORD cbStruct;
    DWORD dwFormatTagIndex;
    DWORD dwFormatTag;
    DWORD cbFormatSize;
    DWORD fdwSupport;
    DWORD cFormats;
    char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
};
static_assert(sizeof(ACMFORMATTAGDETAILSA) == 72, "no pointers: the documented size holds");

// acmFormatDetailsA
constexpr DWORD ACMFORMATDETAILS_FORMAT_CHARS = 128;
constexpr DWORD ACM_FORMATDETAILSF_INDEX = 0x00000000;
constexpr DWORD ACM_FORMATDETAILSF_FORMAT = 0x00000001;

struct ACMFORMATDETAILSA {
    DWORD cbStruct;
    DWORD dwFormatIndex;
    DWORD dwFormatTag;
    DWORD fdwSupport;
    WAVEFORMATEX* pwfx;
    DWORD cbwfx;
    char szFormat[ACMFORMATDETAILS_FORMAT_CHARS];
};

// acmFormatSuggest: which fields of the destination record are fixed.
constexpr DWORD ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
constexpr DWORD ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000;
constexpr DWORD ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000;
constexpr DWORD ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000;
constexpr DWORD ACM_FORMATSUGGESTF_TYPEMASK = 0x00FF0000;

// acmStreamOpen
constexpr DWORD ACM_STREAMOPENF_QUERY = 0x00000001;
constexpr DWORD ACM_STREAMOPENF_ASYNC = 0x00000002;
constexpr DWORD ACM_STREAMOPENF_NONREALTIME = 0x00000004;

// acmStreamSize
constexpr DWORD ACM_STREAMSIZEF_SOURCE = 0x00000000;
constexpr DWORD ACM_STREAMSIZEF_DESTINATION = 0x00000001;

// acmStreamConvert
constexpr DWORD ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
constexpr DWORD ACM_STREAMCONVERTF_START = 0x00000010;
constexpr DWORD ACM_STREAMCONVERTF_END = 0x00000020;

// ACMSTREAMHEADER.fdwStatus
constexpr DWORD ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_INQUEUE = 0x00100000;

struct ACMSTREAMHEADER {
    DWORD cbStruct;
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    BYTE* pbSrc;
    DWORD cbSrcLength;
    DWORD cbSrcLengthUsed;
    DWORD_PTR dwSrcUser;
    BYTE* pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed;
    DWORD_PTR dwDstUser;
    DWORD dwReservedDriver[10];  // the manager's own
};

// The filter record acmStreamOpen accepts; the engine always passes none.
struct WAVEFILTER {
    DWORD cbStruct;
    DWORD dwFilterTag;
    DWORD fdwFilter;
    DWORD dwReserved[5];
};

// Entry points, as looked up by name. acmGetVersion answers 0xMMmmBBBB:
// major version in the high byte, minor in the next, build in the low word.
using ACMGETVERSIONPROC = DWORD (*)();
using ACMFORMATTAGDETAILSAPROC = MMRESULT (*)(HACMDRIVER driver, ACMFORMATTAGDETAILSA* details, DWORD flags);
using ACMFORMATDETAILSAPROC = MMRESULT (*)(HACMDRIVER driver, ACMFORMATDETAILSA* details, DWORD flags);
using ACMFORMATSUGGESTPROC = MMRESULT (*)(HACMDRIVER driver, WAVEFORMATEX* source, WAVEFORMATEX* destination,
                                          DWORD destinationSize, DWORD flags);
using ACMSTREAMOPENPROC = MMRESULT (*)(PHACMSTREAM stream, HACMDRIVER driver, WAVEFORMATEX* source,
                                       WAVEFORMATEX* destination, WAVEFILTER* filter, DWORD_PTR callback,
                                       DWORD_PTR instance, DWORD flags);
using ACMSTREAMCLOSEPROC = MMRESULT (*)(HACMSTREAM stream, DWORD flags);
using ACMSTREAMSIZEPROC = MMRESULT (*)(HACMSTREAM stream, DWORD inputBytes, DWORD* outputBytes, DWORD flags);
using ACMSTREAMCONVERTPROC = MMRESULT (*)(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
using ACMSTREAMPREPAREHEADERPROC = MMRESULT (*)(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
using ACMSTREAMUNPREPAREHEADERPROC = MMRESULT (*)(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);

}  // namespace win
