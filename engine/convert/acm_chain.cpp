/*
 * Plans and runs conversion chains over the compression manager. Planning tries one stream from
 * source to destination; when the manager refuses, it asks for an intermediate PCM format and
 * recurses from there. ACMOpenChainStage opens, sizes and prepares each stage, and each stage's
 * destination becomes the next stage's source. RunChain pushes each call's bytes through the
 * stages in order. Before a stage converts, its carried bytes go in front of the input;
 * afterwards, what it did not consume moves to the end of its source buffer. Stages close in
 * reverse order, and prepared headers get back their full lengths before they are unprepared.
 */
#include "engine/convert/acm_chain.h"

#include "engine/format/acm_binding.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

namespace mm {

namespace {

using win::BYTE;
using win::DWORD;

constexpr win::WORD PcmTag = win::WAVE_FORMAT_PCM;
// The size of a WAVEFORMATEX, so a suggestion written into a plain record cannot run past it.
constexpr DWORD PcmRecordSize = 18;
// The compression manager may write a suggested intermediate record this large.
constexpr DWORD IntermediateRecordSize = 1025;
// Without a caller's buffer, the first stage's source holds this many chunks, leaving room for
// carried bytes behind one chunk of input.
constexpr std::int32_t OwnSourceChunks = 4;
// Streams are opened without a callback, so a conversion is done when the
// call returns; a manager that does not say so within this time has failed.
constexpr std::chrono::milliseconds DoneWaitLimit{500};

TACMBuffer Allocate(std::size_t bytes)
{
    // At least one byte is requested, so a zero-size request still yields a block rather than a
    // null that would read as failure.
    auto* block = static_cast<BYTE*>(std::calloc(std::max<std::size_t>(bytes, 1), 1));
    if (block == nullptr) throw std::bad_alloc();
    return TACMBuffer(block);
}

WAVEFORMATEX* Mutable(const WAVEFORMATEX* format)
{
    return const_cast<WAVEFORMATEX*>(format);  // the manager's entry points read their records only
}

// Realtime-only opens pass no flag; otherwise the manager may also use non-realtime conversions.
DWORD OpenFlags(bool realtimeOnly) { return realtimeOnly ? 0 : win::ACM_STREAMOPENF_NONREALTIME; }

bool QueryStream(const WAVEFORMATEX* source, const WAVEFORMATEX* destination, bool realtimeOnly)
{
    // With the QUERY flag no stream is opened and no handle is needed; only the answer counts.
    return acmStreamOpen(nullptr, nullptr, Mutable(source), Mutable(destination), nullptr, 0, 0,
                         win::ACM_STREAMOPENF_QUERY | OpenFlags(realtimeOnly)) == win::MMSYSERR_NOERROR;
}

bool Suggest(const WAVEFORMATEX* source, WAVEFORMATEX* suggestion, DWORD size, DWORD flags)
{
    return acmFormatSuggest(nullptr, Mutable(source), suggestion, size, flags) == win::MMSYSERR_NOERROR;
}

// An intermediate record as large as the manager may fill.
struct TIntermediateFormat {
    // Aligned so the byte array can be used as a WAVEFORMATEX record.
    alignas(WAVEFORMATEX) std::array<BYTE, IntermediateRecordSize> Bytes{};
    WAVEFORMATEX* Format() { return reinterpret_cast<WAVEFORMATEX*>(Bytes.data()); }
};

// The format between source and destination when no single stream joins
// them: a compressed source decoded to PCM with the destination's channels
// and rate (or its own, failing that), a PCM source moved to the
// destination's channels and rate (with the other width if need be).
bool SuggestIntermediate(const WAVEFORMATEX* source, const WAVEFORMATEX* destination, bool realtimeOnly,
                         TIntermediateFormat& intermediate)
{
    WAVEFORMATEX* m = intermediate.Format();
    // Channels and rate are filled in first because the suggest flags below tell the manager to
    // keep those fields of the suggestion record.
    m->nChannels = destination->nChannels;
    m->nSamplesPerSec = destination->nSamplesPerSec;
    if (source->wFormatTag == PcmTag) {
        // Equal channels and rate leave no PCM step to suggest, so planning fails here.
        if (destination->nChannels == source->nChannels && destination->nSamplesPerSec == source->nSamplesPerSec)
            return false;
        constexpr DWORD layout = win::ACM_FORMATSUGGESTF_NCHANNELS | win::ACM_FORMATSUGGESTF_NSAMPLESPERSEC;
        if (!Suggest(source, m, IntermediateRecordSize, layout)) return false;
        if (!QueryStream(m, destination, realtimeOnly)) {
            // If the suggested width cannot reach the destination, the other of 8 and 16 bits is
            // fixed by the WBITSPERSAMPLE flag; e.g. a 16-bit suggestion is retried as 8-bit. The
            // retry itself is not queried here; the callers check it afterwards.
            m->wBitsPerSample = m->wBitsPerSample == 16 ? 8 : 16;
            if (!Suggest(source, m, IntermediateRecordSize, layout | win::ACM_FORMATSUGGESTF_WBITSPERSAMPLE))
                return false;
        }
        return true;
    }
    m->wFormatTag = PcmTag;
    constexpr DWORD decoded =
        win::ACM_FORMATSUGGESTF_WFORMATTAG | win::ACM_FORMATSUGGESTF_NCHANNELS | win::ACM_FORMATSUGGESTF_NSAMPLESPERSEC;
    // First PCM at the destination's channels and rate is asked for; if the codec cannot give
    // that, only the tag is fixed and the codec's own layout comes back.
    return Suggest(source, m, IntermediateRecordSize, decoded) ||
           Suggest(source, m, IntermediateRecordSize, win::ACM_FORMATSUGGESTF_WFORMATTAG);
}

// Stream conversions are synchronous; the wait for the done flag is bounded
// so that a manager that never sets it cannot hang the chain.
bool WaitForDone(win::ACMSTREAMHEADER& header)
{
    // Polls the status word through atomic loads, since the manager sets the done bit in it.
    std::atomic_ref<DWORD> status(header.fdwStatus);
    // The usual case: a synchronous conversion has already set the flag.
    if (status.load(std::memory_order_acquire) & win::ACMSTREAMHEADER_STATUSF_DONE) return true;
    const auto deadline = std::chrono::steady_clock::now() + DoneWaitLimit;
    while (!(status.load(std::memory_order_acquire) & win::ACMSTREAMHEADER_STATUSF_DONE)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The buffer holds `fresh` new bytes at its front and `carried` bytes at its
// end; afterwards the carried bytes come first, the new ones right behind.
void PutCarriedInFront(BYTE* buffer, std::int32_t size, std::int32_t fresh, std::int32_t carried)
{
    // Plain moves suffice when the new bytes, shifted up by the carried count, end before the
    // carried bytes begin; e.g. size 100, fresh 40, carried 30: 40 + 60 = 100 fits.
    if (fresh + 2 * carried <= size) {
        std::memmove(buffer + carried, buffer, static_cast<std::size_t>(fresh));
        // The carried bytes move second, once the new bytes are out of their way at the front.
        std::memmove(buffer, buffer + size - carried, static_cast<std::size_t>(carried));
    } else {
        // The new bytes, moved up, would cover the carried ones: rotate in place.
        std::rotate(buffer, buffer + size - carried, buffer + size);
    }
}

void CloseStage(TACMChainStage& stage)
{
    win::ACMSTREAMHEADER& header = stage.Header;
    if ((header.fdwStatus & win::ACMSTREAMHEADER_STATUSF_PREPARED) && acmStreamUnprepareHeader != nullptr) {
        // RunChain sets the header lengths on every call, so they may differ from those at
        // preparation.
        header.cbSrcLength = static_cast<DWORD>(header.dwSrcUser);
        header.cbDstLength = static_cast<DWORD>(header.dwDstUser);
        acmStreamUnprepareHeader(stage.Stream, &header, 0);
    }
    if (stage.Stream != nullptr && acmStreamClose != nullptr) acmStreamClose(stage.Stream, 0);
    // Cleared so that a second close does nothing.
    stage.Stream = nullptr;
}

// One pass through every stage with `count` new bytes; `flags` BLOCKALIGN to
// convert, END to flush.
std::int32_t RunChain(PACMChain chain, std::int32_t count, DWORD flags)
{
    // -1 signals failure, since 0 is a valid count of output bytes.
    if (chain == nullptr || acmStreamConvert == nullptr) return -1;
    const bool flush = flags & win::ACM_STREAMCONVERTF_END;
    // Negative counts become 0 and larger ones are cut to a chunk: with SourceChunk 4096, a count
    // of 5000 converts 4096 bytes.
    std::int32_t n = std::clamp(count, 0, chain->SourceChunk);
    chain->MoreOutput = false;
    // Only a conversion clears Stalled; a flush leaves what the last conversion found.
    if (!flush) chain->Stalled = false;

    for (const auto& stagePointer : chain->Stages) {
        TACMChainStage& stage = *stagePointer;
        win::ACMSTREAMHEADER& header = stage.Header;
        // n is the caller's count for the first stage and afterwards each stage's output, which is
        // exactly the next stage's input because its source buffer is the previous destination.
        std::int32_t length = n;
        if (stage.CarriedBytes > 0) {
            // New input and carried bytes together must fit the source buffer; otherwise the whole
            // pass fails.
            if (n + stage.CarriedBytes > stage.SourceBufferSize) return -1;
            PutCarriedInFront(stage.SourceBuffer, stage.SourceBufferSize, n, stage.CarriedBytes);
            length += stage.CarriedBytes;
        }
        header.cbSrcLength = static_cast<DWORD>(length);
        // The stream may write only the front part of the destination; the reserve behind it stays
        // free for the next stage's carried bytes.
        header.cbDstLength = static_cast<DWORD>(stage.DestinationBufferSize);
        header.cbSrcLengthUsed = 0;
        header.cbDstLengthUsed = 0;
        if (acmStreamConvert(stage.Stream, &header, flags) != win::MMSYSERR_NOERROR) return -1;
        if (!WaitForDone(header)) return -1;

        // Capped at the lengths given, so the carried count below is never negative.
        const auto used = static_cast<std::int32_t>(std::min<DWORD>(header.cbSrcLengthUsed, header.cbSrcLength));
        n = static_cast<std::int32_t>(std::min<DWORD>(header.cbDstLengthUsed, header.cbDstLength));
        std::int32_t carried = length - used;
        if (flush && n == 0) carried = 0;  // what the end of the stream leaves, it never converts
        stage.CarriedBytes = carried;
        // E.g. length 1000 with 960 used carries 40 bytes, moved to the last 40 bytes of the
        // source buffer.
        if (carried > 0) {
            // The source and the end of the buffer may overlap.
            std::memmove(stage.SourceBuffer + stage.SourceBufferSize - carried, stage.SourceBuffer + used,
                         static_cast<std::size_t>(carried));
            // Bytes still wait in some stage, so a later call or a flush can yield more output.
            chain->MoreOutput = true;
        } else if (!flush && n == 0 && used > 0) {
            // Set only when the stage carried nothing and produced nothing from input it took.
            chain->Stalled = true;
        }
    }
    // After the loop n is the last stage's output, readable at OutputBuffer from position 0.
    chain->OutputCount = n;
    chain->OutputReadPosition = 0;
    return n;
}

}  // namespace

bool ACMChainAvailable()
{
    // Every entry point the chain calls is checked, so a chain is only built when none of them is
    // missing.
    return ACMAvailable() && acmFormatSuggest != nullptr && acmStreamOpen != nullptr && acmStreamClose != nullptr &&
           acmStreamSize != nullptr && acmStreamConvert != nullptr && acmStreamPrepareHeader != nullptr &&
           acmStreamUnprepareHeader != nullptr;
}

bool ACMFormatsDiffer(const WAVEFORMATEX* a, const WAVEFORMATEX* b)
{
    // Missing records count as equal, so ACMBuildChain refuses them instead of opening a stream.
    if (a == nullptr || b == nullptr) return false;
    return a->wFormatTag != b->wFormatTag || a->wBitsPerSample != b->wBitsPerSample || a->nChannels != b->nChannels ||
           a->nSamplesPerSec != b->nSamplesPerSec;
}

void ACMSuggestPCMFormat(const WAVEFORMATEX* source, WAVEFORMATEX* destination)
{
    if (destination == nullptr) return;
    *destination = WAVEFORMATEX{};
    if (source == nullptr) return;
    if (source->wFormatTag == PcmTag) {
        *destination = *source;
        // The record holds no extension, so cbSize must not claim one.
        destination->cbSize = 0;
        return;
    }
    if (!ACMChainAvailable()) return;
    WAVEFORMATEX suggestion{};
    suggestion.wFormatTag = PcmTag;
    // The manager is told the record is only PcmRecordSize long, so it cannot write an extension.
    if (!Suggest(source, &suggestion, PcmRecordSize, win::ACM_FORMATSUGGESTF_WFORMATTAG)) return;
    // A suggestion that no realtime stream can reach is dropped.
    if (!QueryStream(source, &suggestion, true)) return;
    *destination = suggestion;
}

bool ACMCanConvert(const WAVEFORMATEX* source, const WAVEFORMATEX* destination, bool realtimeOnly)
{
    if (!ACMChainAvailable() || source == nullptr || destination == nullptr) return false;
    // Equal formats need no conversion and count as convertible, although ACMCreateChain makes no
    // chain for them.
    if (!ACMFormatsDiffer(source, destination)) return true;
    if (QueryStream(source, destination, realtimeOnly)) return true;
    TIntermediateFormat intermediate;
    if (!SuggestIntermediate(source, destination, realtimeOnly, intermediate)) return false;
    if (!QueryStream(source, intermediate.Format(), realtimeOnly)) return false;
    // The recursion covers the leg from intermediate to destination, which may itself need another
    // intermediate.
    if (ACMFormatsDiffer(intermediate.Format(), destination))
        return ACMCanConvert(intermediate.Format(), destination, realtimeOnly);
    return true;
}

PACMChain ACMCreateChain(const WAVEFORMATEX* source, const WAVEFORMATEX* destination, void* data, std::int32_t length,
                         bool realtimeOnly)
{
    // nBlockAlign 0 is refused because SourceChunk divides by it.
    if (!ACMChainAvailable() || source == nullptr || destination == nullptr || source->nBlockAlign == 0) return nullptr;
    auto chain = std::make_unique<TACMChain>();
    chain->SourceBuffer = static_cast<BYTE*>(data);
    // The length is rounded down to whole blocks: nBlockAlign 2048 and length 5000 give 4096; a
    // length below one block gives 0.
    chain->SourceChunk = source->nBlockAlign * (std::max(length, 0) / source->nBlockAlign);
    if (!ACMBuildChain(chain.get(), source, destination, realtimeOnly)) {
        // Released to a raw pointer so that ACMDestroyChain can close any stages already opened
        // before deleting the chain.
        PACMChain failed = chain.release();
        ACMDestroyChain(failed);
        return nullptr;
    }
    // The user writes into the first stage's source: the caller's buffer or the block the first
    // stage allocated.
    if (!chain->Stages.empty()) chain->SourceBuffer = chain->Stages.front()->SourceBuffer;
    return chain.release();
}

bool ACMBuildChain(PACMChain chain, const WAVEFORMATEX* source, const WAVEFORMATEX* destination, bool realtimeOnly)
{
    if (!ACMFormatsDiffer(source, destination)) return false;  // a chain needs at least one stream
    // A direct stream is preferred; an intermediate is added only when the manager refuses it.
    if (QueryStream(source, destination, realtimeOnly))
        return ACMOpenChainStage(chain, source, destination, realtimeOnly);
    TIntermediateFormat intermediate;
    if (!SuggestIntermediate(source, destination, realtimeOnly, intermediate)) return false;
    if (!QueryStream(source, intermediate.Format(), realtimeOnly)) return false;
    if (!ACMOpenChainStage(chain, source, intermediate.Format(), realtimeOnly)) return false;
    if (ACMFormatsDiffer(intermediate.Format(), destination))
        return ACMBuildChain(chain, intermediate.Format(), destination, realtimeOnly);
    return true;
}

bool ACMOpenChainStage(PACMChain chain, const WAVEFORMATEX* source, const WAVEFORMATEX* destination, bool realtimeOnly)
{
    auto stage = std::make_unique<TACMChainStage>();
    if (acmStreamOpen(&stage->Stream, nullptr, Mutable(source), Mutable(destination), nullptr, 0, 0,
                      OpenFlags(realtimeOnly)) != win::MMSYSERR_NOERROR) {
        stage->Stream = nullptr;
        return false;
    }

    TACMBuffer ownSource;
    // OutputBuffer is set only after a stage opens, so a non-null value marks this as a later
    // stage.
    if (chain->OutputBuffer != nullptr) {
        // The previous stage's destination with its reserve for carried bytes.
        stage->SourceBuffer = chain->OutputBuffer;
        // Twice the previous stream's output size, matching its allocation: the front half holds
        // output, the back half is the reserve for carried bytes.
        stage->SourceBufferSize = 2 * chain->OutputBufferSize;
    } else if (chain->SourceBuffer == nullptr) {
        stage->SourceBufferSize = OwnSourceChunks * chain->SourceChunk;
        ownSource = Allocate(static_cast<std::size_t>(stage->SourceBufferSize));
        stage->SourceBuffer = ownSource.get();
    } else {
        stage->SourceBuffer = chain->SourceBuffer;
        // A caller's buffer is used at exactly the chunk size, with no room beyond it.
        stage->SourceBufferSize = chain->SourceChunk;
    }

    DWORD destinationSize = 0;
    // Sized for a full source buffer; the cap at a quarter of the int32 range keeps the doubled
    // allocation and the next stage's doubled source size within int32.
    if (acmStreamSize(stage->Stream, static_cast<DWORD>(stage->SourceBufferSize), &destinationSize,
                      win::ACM_STREAMSIZEF_SOURCE) != win::MMSYSERR_NOERROR ||
        destinationSize > static_cast<DWORD>(std::numeric_limits<std::int32_t>::max() / 4)) {
        CloseStage(*stage);
        return false;
    }
    stage->DestinationBufferSize = static_cast<std::int32_t>(destinationSize);
    // Twice the stream's size: the back half is the reserve for the next stage's carried bytes.
    stage->Destination = Allocate(2 * std::size_t{destinationSize});
    stage->DestinationBuffer = stage->Destination.get();

    win::ACMSTREAMHEADER& header = stage->Header;
    header.cbStruct = sizeof header;
    header.pbSrc = stage->SourceBuffer;
    header.cbSrcLength = static_cast<DWORD>(stage->SourceBufferSize);
    header.dwSrcUser = static_cast<DWORD>(stage->SourceBufferSize);
    header.pbDst = stage->DestinationBuffer;
    header.cbDstLength = destinationSize;
    header.dwDstUser = destinationSize;
    if (acmStreamPrepareHeader(stage->Stream, &header, 0) != win::MMSYSERR_NOERROR) {
        // Cleared so that CloseStage does not unprepare a header that was never prepared.
        header.fdwStatus &= ~win::ACMSTREAMHEADER_STATUSF_PREPARED;
        CloseStage(*stage);
        return false;
    }

    // The chain takes the block only once the stage is ready; on the failure paths above,
    // ownSource frees it when it goes out of scope.
    if (ownSource) {
        chain->OwnedSource = std::move(ownSource);
        chain->OwnsSource = true;
    }
    // The new stage's destination becomes the chain's output and the next stage's source.
    chain->OutputBuffer = stage->DestinationBuffer;
    chain->OutputBufferSize = stage->DestinationBufferSize;
    chain->Stages.push_back(std::move(stage));
    return true;
}

std::int32_t ACMChainConvert(PACMChain chain, std::int32_t count)
{
    return RunChain(chain, count, win::ACM_STREAMCONVERTF_BLOCKALIGN);
}

std::int32_t ACMChainFlush(PACMChain chain, std::int32_t count)
{
    return RunChain(chain, count, win::ACM_STREAMCONVERTF_END);
}

bool ACMChainReset(PACMChain chain)
{
    if (chain == nullptr) return false;
    // Moving the read position to the end makes OutputWaiting 0 without touching the buffer.
    chain->OutputReadPosition = chain->OutputCount;
    chain->MoreOutput = false;
    chain->Stalled = false;
    for (const auto& stage : chain->Stages) {
        stage->CarriedBytes = 0;
        // A zero-length source with the START and END flags restarts each stream without feeding
        // it input.
        stage->Header.cbSrcLength = 0;
        stage->Header.cbDstLength = static_cast<DWORD>(stage->DestinationBufferSize);
        if (acmStreamConvert != nullptr)
            acmStreamConvert(stage->Stream, &stage->Header,
                             win::ACM_STREAMCONVERTF_START | win::ACM_STREAMCONVERTF_END);
    }
    return true;
}

void ACMDestroyChain(PACMChain& chain)
{
    if (chain == nullptr) return;
    // Stages close last to first, the reverse of their opening order.
    for (auto stage = chain->Stages.rbegin(); stage != chain->Stages.rend(); ++stage) CloseStage(**stage);
    // Deleting the chain frees the stage destinations and an owned source through their deleters;
    // a caller's buffer is only pointed to, never freed.
    delete chain;
    chain = nullptr;
}

}  // namespace mm
