// A compression manager of the tests' own, registered under the name the
// engine loads, for what ours never does: streams that leave a partial block
// at the end, consume only part of their input, never report done, fail or
// produce nothing. Its one kind of stream copies whole source blocks
// unchanged, between two formats that differ only in their tag.
#pragma once

#include "engine/format/acm_binding.h"
#include "platform/acm/acm_module.h"
#include "platform/system.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace mm::testing {

struct FakeManager {
    // Behaviour of the next conversions.
    static inline win::DWORD version = 0x04000000;
    // Convert takes no more than this many source bytes a call, before rounding down to whole
    // blocks.
    static inline win::DWORD consumeLimit = 0xFFFFFFFF;  // source bytes one call consumes at most
    // When false, even the call marked END drops a trailing partial block, so those bytes are
    // never consumed.
    static inline bool endTakesPartialBlocks = true;
    static inline bool setsDone = true;
    static inline bool convertFails = false;
    static inline bool producesNothing = false;
    // What it saw.
    static inline int openStreams = 0;
    // Counts prepares minus unprepares, so anything other than 0 after a stage closes means
    // headers were left prepared.
    static inline int preparedHeaders = 0;
    // Counts unprepares whose lengths differ from those recorded when the header was prepared.
    static inline int badUnprepares = 0;
    static inline std::vector<win::DWORD> convertFlags;
    static inline std::vector<win::DWORD> convertLengths;
    static inline std::vector<win::DWORD> openFlags;  // of every query and open

    // suggestions is not reset here; Install resets it separately.
    static void ResetBehaviour()
    {
        version = 0x04000000;
        consumeLimit = 0xFFFFFFFF;
        endTakesPartialBlocks = true;
        setsDone = true;
        convertFails = false;
        producesNothing = false;
        openStreams = preparedHeaders = badUnprepares = 0;
        convertFlags.clear();
        convertLengths.clear();
        openFlags.clear();
    }

    struct Stream {
        win::WORD blockAlign;
    };

    static win::DWORD GetVersion() { return version; }

    // Every member the copy depends on must match; the tag is the only member allowed to differ,
    // so PcmFormat(2, 8000, 16) joins FakeCoded(0x7777).
    static bool Joins(const win::WAVEFORMATEX* s, const win::WAVEFORMATEX* d)
    {
        return s->nChannels == d->nChannels && s->nSamplesPerSec == d->nSamplesPerSec &&
               s->wBitsPerSample == d->wBitsPerSample && s->nBlockAlign == d->nBlockAlign;
    }

    // Always refuses and only counts the calls, so no target can come from a suggestion.
    static win::MMRESULT Suggest(win::HACMDRIVER, win::WAVEFORMATEX*, win::WAVEFORMATEX*, win::DWORD, win::DWORD)
    {
        ++suggestions;
        return win::ACMERR_NOTPOSSIBLE;
    }
    static inline int suggestions = 0;

    static win::MMRESULT Open(win::PHACMSTREAM stream, win::HACMDRIVER, win::WAVEFORMATEX* s, win::WAVEFORMATEX* d,
                              win::WAVEFILTER*, win::DWORD_PTR, win::DWORD_PTR, win::DWORD flags)
    {
        // Flags are recorded before the formats are checked, so refused queries and opens show up
        // in openFlags too.
        openFlags.push_back(flags);
        if (!Joins(s, d)) return win::ACMERR_NOTPOSSIBLE;
        // A query succeeds without making a stream; only a real open allocates one, which Close
        // frees.
        if (flags & win::ACM_STREAMOPENF_QUERY) return win::MMSYSERR_NOERROR;
        *stream = reinterpret_cast<win::HACMSTREAM>(new Stream{s->nBlockAlign});
        ++openStreams;
        return win::MMSYSERR_NOERROR;
    }
    static win::MMRESULT Close(win::HACMSTREAM stream, win::DWORD)
    {
        delete reinterpret_cast<Stream*>(stream);
        --openStreams;
        return win::MMSYSERR_NOERROR;
    }
    // Output size equals input size, since blocks are copied unchanged.
    static win::MMRESULT Size(win::HACMSTREAM, win::DWORD in, win::DWORD* out, win::DWORD)
    {
        *out = in;
        return win::MMSYSERR_NOERROR;
    }
    static win::MMRESULT Prepare(win::HACMSTREAM, win::ACMSTREAMHEADER* header, win::DWORD)
    {
        header->fdwStatus = win::ACMSTREAMHEADER_STATUSF_PREPARED;
        // The lengths at prepare time are kept in the driver's reserved words so Unprepare can
        // tell whether the caller changed them.
        header->dwReservedDriver[0] = header->cbSrcLength;
        header->dwReservedDriver[1] = header->cbDstLength;
        ++preparedHeaders;
        return win::MMSYSERR_NOERROR;
    }
    static win::MMRESULT Unprepare(win::HACMSTREAM, win::ACMSTREAMHEADER* header, win::DWORD)
    {
        if (header->cbSrcLength != header->dwReservedDriver[0] || header->cbDstLength != header->dwReservedDriver[1])
            ++badUnprepares;
        header->fdwStatus &= ~win::ACMSTREAMHEADER_STATUSF_PREPARED;
        --preparedHeaders;
        return win::MMSYSERR_NOERROR;
    }
    static win::MMRESULT Convert(win::HACMSTREAM handle, win::ACMSTREAMHEADER* header, win::DWORD flags)
    {
        convertFlags.push_back(flags);
        convertLengths.push_back(header->cbSrcLength);
        // DONE is cleared first, so a failing call, or one with setsDone off, leaves it unset.
        header->fdwStatus &= ~win::ACMSTREAMHEADER_STATUSF_DONE;
        if (convertFails) return win::MMSYSERR_ERROR;
        const win::DWORD block = reinterpret_cast<Stream*>(handle)->blockAlign;
        win::DWORD take = std::min({header->cbSrcLength, header->cbDstLength, consumeLimit});
        const bool end = flags & win::ACM_STREAMCONVERTF_END;
        // For example, with 4-byte blocks and 10 source bytes, a plain call takes 8; an END call
        // takes all 10 only when endTakesPartialBlocks is set.
        if (!(end && endTakesPartialBlocks)) take -= take % block;
        header->cbSrcLengthUsed = take;
        // With producesNothing, the bytes still count as consumed while nothing is written out.
        header->cbDstLengthUsed = producesNothing ? 0 : (end && endTakesPartialBlocks ? take : take - take % block);
        // memmove tolerates overlapping source and destination buffers.
        std::memmove(header->pbDst, header->pbSrc, header->cbDstLengthUsed);
        if (setsDone) header->fdwStatus |= win::ACMSTREAMHEADER_STATUSF_DONE;
        return win::MMSYSERR_NOERROR;
    }

    template <typename Proc>
    static win::FARPROC Entry(Proc proc)
    {
        return reinterpret_cast<win::FARPROC>(proc);
    }

    // Installs the fake as the manager and binds it.
    static void Install()
    {
        // Behaviour and counters are reset before the fake is registered under the manager's
        // module name; binding comes last so it finds the fake.
        ResetBehaviour();
        suggestions = 0;
        win::RegisterBuiltinModule(win::CompressionManagerModuleName,
                                   {{"acmGetVersion", Entry(&GetVersion)},
                                    {"acmFormatSuggest", Entry(&Suggest)},
                                    {"acmStreamOpen", Entry(&Open)},
                                    {"acmStreamClose", Entry(&Close)},
                                    {"acmStreamSize", Entry(&Size)},
                                    {"acmStreamConvert", Entry(&Convert)},
                                    {"acmStreamPrepareHeader", Entry(&Prepare)},
                                    {"acmStreamUnprepareHeader", Entry(&Unprepare)}});
        mm::BindCompressionManager();
    }
};

// Binds our own manager again; with `version`, ours behind another version answer.
inline void UseOurManager()
{
    // Releasing first drops the current binding, so the rebind loads our module afresh.
    mm::ReleaseCompressionManager();
    win::RegisterCompressionManager();
    mm::BindCompressionManager();
}

// The major version sits in the high byte, so this reads as 1.00, below the 2.00 the converter
// needs.
inline win::DWORD OldVersion() { return 0x01000000; }

inline void UseOurManagerReportingVersionOne()
{
    mm::ReleaseCompressionManager();
    // Our manager's entry points are kept, and only acmGetVersion is replaced.
    auto entries = win::CompressionManagerEntryPoints();
    entries["acmGetVersion"] = reinterpret_cast<win::FARPROC>(&OldVersion);
    win::RegisterBuiltinModule(win::CompressionManagerModuleName, std::move(entries));
    mm::BindCompressionManager();
}

inline void HideManager()
{
    mm::ReleaseCompressionManager();
    // With the module unregistered, the bind that follows finds no manager.
    win::UnregisterBuiltinModule(win::CompressionManagerModuleName);
    mm::BindCompressionManager();
}

// Two block formats the fake joins: the same layout under two tags.
inline win::WAVEFORMATEX FakeCoded(win::WORD tag, win::WORD blockAlign = 4)
{
    win::WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = 2;
    format.nSamplesPerSec = 8000;
    format.nBlockAlign = blockAlign;
    // The average rate follows from the block: 8000 frames times the 4-byte default gives 32000
    // bytes a second.
    format.nAvgBytesPerSec = 8000u * blockAlign;
    format.wBitsPerSample = 16;
    return format;
}

}  // namespace mm::testing
