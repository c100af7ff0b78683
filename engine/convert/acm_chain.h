// A conversion chain over the compression manager: one or more streams in a
// row that turn data of a source format into a destination format, planned
// through intermediate PCM formats where no single stream can do it.
//
// The user puts up to SourceChunk bytes at the chain's SourceBuffer, calls
// ACMChainConvert with their count, then takes the bytes between
// OutputReadPosition and OutputCount from OutputBuffer, advancing the read
// position. Every buffer is allocated when the chain is created; converting
// allocates nothing. A chain belongs to one user and one thread at a time.
//
// Bytes a stream leaves unconverted (a partial block) are carried: they wait
// at the end of the stage's source buffer and go in front of the next call's
// input. Each stage's destination buffer therefore has a reserve behind the
// part the stream writes, where the next stage's carried bytes wait.
//
// Without an available manager (present, version 2.00 or later, every
// stream entry point bound) nothing can be converted and no chain is made.
#pragma once

#include "platform/acm.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace mm {

using win::WAVEFORMATEX;

// A zero-filled block from the C allocator: large untouched blocks cost no memory.
struct TACMBufferFree {
    void operator()(win::BYTE* block) const noexcept { std::free(block); }
};
using TACMBuffer = std::unique_ptr<win::BYTE, TACMBufferFree>;

struct TACMChainStage {
    win::BYTE* SourceBuffer = nullptr;       // the chain's, the caller's, or the previous stage's destination
    win::BYTE* DestinationBuffer = nullptr;  // owned
    std::int32_t SourceBufferSize = 0;       // input plus room for carried bytes
    std::int32_t DestinationBufferSize = 0;  // what the stream may write, ahead of the reserve
    std::int32_t CarriedBytes = 0;           // waiting at the end of the source buffer
    win::HACMSTREAM Stream = nullptr;
    // Prepared while the stage lives. dwSrcUser and dwDstUser hold the full
    // lengths, which are restored before the header is unprepared.
    win::ACMSTREAMHEADER Header{};
    TACMBuffer Destination;  // the destination buffer with the reserve behind it
};

struct TACMChain {
    win::BYTE* SourceBuffer = nullptr;  // where the user puts the next input chunk
    win::BYTE* OutputBuffer = nullptr;  // the last stage's destination
    std::int32_t SourceChunk = 0;       // the most input bytes one call takes: whole source blocks
    std::int32_t OutputBufferSize = 0;
    std::int32_t OutputCount = 0;         // bytes the last conversion produced
    std::int32_t OutputReadPosition = 0;  // how many of them the user has taken
    bool MoreOutput = false;              // the last conversion left bytes carried in some stage
    bool Stalled = false;                 // in the last conversion a stage consumed input and produced nothing
    bool OwnsSource = false;              // the first stage allocated the source buffer
    std::vector<std::unique_ptr<TACMChainStage>> Stages;  // in conversion order
    TACMBuffer OwnedSource;

    std::int32_t OutputWaiting() const { return OutputCount - OutputReadPosition; }
};
using PACMChain = TACMChain*;

// The compression manager can convert: available and every entry point the
// chain calls is bound.
bool ACMChainAvailable();

// The formats differ in tag, width, channels or rate; false when either is missing.
bool ACMFormatsDiffer(const WAVEFORMATEX* a, const WAVEFORMATEX* b);
// The PCM format for the source into an 18-byte record: a PCM source itself,
// else the manager's suggestion that a stream can reach; all zero when there
// is none.
void ACMSuggestPCMFormat(const WAVEFORMATEX* source, WAVEFORMATEX* destination);
// Whether a chain can convert (equal formats: yes), planned by queries only.
bool ACMCanConvert(const WAVEFORMATEX* source, const WAVEFORMATEX* destination, bool realtimeOnly);

// A new chain, or none (equal formats, no manager, no plan, a stage that
// would not open). `data` (may be none) is a buffer of `length` bytes the
// first stage reads; without it the chain allocates 4 source chunks.
PACMChain ACMCreateChain(const WAVEFORMATEX* source, const WAVEFORMATEX* destination, void* data, std::int32_t length,
                         bool realtimeOnly);
// Converts `count` bytes at the source buffer (at most a source chunk): the
// bytes of output, or -1 when a stream failed, did not finish, or its carried
// bytes and the input would not fit its buffer.
std::int32_t ACMChainConvert(PACMChain chain, std::int32_t count);
// The same at the end of the input. Bytes a stage is left with after the end
// of its stream, when it produced nothing from them, can never be converted
// and are dropped, so a flushed chain promises no output it cannot give.
std::int32_t ACMChainFlush(PACMChain chain, std::int32_t count);
// Drops undelivered output and carried bytes and restarts every stream, for
// a new position in the same input. False without a chain.
bool ACMChainReset(PACMChain chain);
// Closes the streams, frees every buffer but a caller's, empties `chain`.
void ACMDestroyChain(PACMChain& chain);

// Planning inside ACMCreateChain: appends the stages from source to
// destination; false when no stream or no pair of streams can do it.
bool ACMBuildChain(PACMChain chain, const WAVEFORMATEX* source, const WAVEFORMATEX* destination, bool realtimeOnly);
// Opens, sizes and prepares one stage and appends it; false, cleaned up, on failure.
bool ACMOpenChainStage(PACMChain chain, const WAVEFORMATEX* source, const WAVEFORMATEX* destination, bool realtimeOnly);

}  // namespace mm
