// The buffer record and the pool of blocks that hold them.
//
// A buffer record is one memory block: the record, whose first part is the
// driver's WAVEHDR (so the block can be handed to the wave drivers as is),
// followed directly by the sample bytes.
#pragma once

#include "platform/mmsystem.h"
#include "vcl/sync.h"

#include <cstdint>
#include <vector>

namespace mm {

struct TMMWaveHdr;
using PWaveHdr = TMMWaveHdr*;

struct TMMWaveHdr : win::WAVEHDR {
    win::DWORD dwSavedLength;    // dwBytesRecorded while the playback driver holds the record
    PWaveHdr lpNextHdr;          // the record the playback driver plays next; none on capture
    std::int32_t dwLooping;      // -1 while the playback device loops, else 0
    std::int32_t dwLoopCount;    // the playback device's LoopCount; 0 means no limit
    std::int32_t dwLoopsLeft;    // loops still to play
    std::int32_t dwLoopRestart;  // -1 when the reader wrapped to the start while filling it
};

// Bytes of the record in front of the sample data; keeps the samples aligned
// for any sample type.
constexpr win::DWORD WaveHdrSize() { return static_cast<win::DWORD>(sizeof(TMMWaveHdr)); }
static_assert(WaveHdrSize() % 8 == 0);

// Lays a fresh record over a block from the pool: lpData behind the record,
// dwBufferLength the given size, the driver's words zero. The engine words
// are left as the block holds them.
PWaveHdr InitWaveHdr(void* block, win::DWORD bufferLength);

// A locked pool of blocks. Blocks freed to the pool stay allocated for the
// next request of a size they can hold; only FreeAllBlocks and destruction
// give them back to the system.
class TMMAllocator {
public:
    TMMAllocator() = default;
    ~TMMAllocator();
    TMMAllocator(const TMMAllocator&) = delete;
    TMMAllocator& operator=(const TMMAllocator&) = delete;

    // A free block of exactly `size` bytes, else the first free block at least
    // that large, else a new one from the platform (GlobalAlloc with `flags`,
    // locked). None when the platform refuses. A reused block keeps what it
    // held; a new one is zero-filled when `flags` ask for it.
    void* AllocBlock(win::UINT flags, win::DWORD size);
    // Returns a block of this pool and clears `block`; none, or a block of
    // another pool, changes nothing.
    void FreeBlock(void*& block);
    // Gives every block back to the system, also those still handed out.
    void FreeAllBlocks();

private:
    struct TMMBlockEntry {
        void* Memory;           // the locked block
        win::HGLOBAL Handle;    // its global-memory handle
        win::DWORD Size;        // the size it was requested with
        std::int32_t UseCount;  // 1 while handed out, 0 while free
    };

    void* Take(TMMBlockEntry& entry);
    TMMBlockEntry* FindFree(win::DWORD size, bool exactSize);

    std::vector<TMMBlockEntry> FBlocks;  // in order of allocation
    vcl::TCriticalSection FLock;
};

}  // namespace mm
