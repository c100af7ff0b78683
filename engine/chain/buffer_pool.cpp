/*
 * Runs the pool of blocks behind buffer records. AllocBlock reuses a free block before it asks the
 * platform for a new one. FreeBlock only marks a block free, and FreeAllBlocks is the one place
 * blocks go back to the system. Every pool operation holds FLock, and InitWaveHdr lays a fresh
 * record over a block once one has been obtained.
 */
#include "engine/chain/buffer_pool.h"

#include "platform/system.h"

#include <mutex>

namespace mm {

PWaveHdr InitWaveHdr(void* block, win::DWORD bufferLength)
{
    auto* header = static_cast<PWaveHdr>(block);
    header->lpData = static_cast<char*>(block) + WaveHdrSize();
    header->dwBufferLength = bufferLength;
    header->dwBytesRecorded = 0;
    header->dwUser = 0;
    header->dwFlags = 0;
    header->dwLoops = 0;
    header->lpNext = nullptr;
    return header;
}

TMMAllocator::~TMMAllocator() { FreeAllBlocks(); }

void* TMMAllocator::Take(TMMBlockEntry& entry)
{
    entry.UseCount = 1;
    return entry.Memory;
}

TMMAllocator::TMMBlockEntry* TMMAllocator::FindFree(win::DWORD size, bool exactSize)
{
    for (TMMBlockEntry& entry : FBlocks) {
        if (entry.UseCount != 0) continue;
        if (exactSize ? entry.Size == size : entry.Size >= size) return &entry;
    }
    return nullptr;
}

void* TMMAllocator::AllocBlock(win::UINT flags, win::DWORD size)
{
    std::lock_guard guard(FLock);
    // An exact fit comes first, so a larger block stays free for a larger request: with free
    // blocks of 4096 and 2048 bytes, a request for 2048 takes the second block.
    if (TMMBlockEntry* exact = FindFree(size, true)) return Take(*exact);
    if (TMMBlockEntry* larger = FindFree(size, false)) return Take(*larger);

    FBlocks.reserve(FBlocks.size() + 1);  // so that appending the entry cannot lose the block
    win::HGLOBAL handle = win::GlobalAlloc(flags, size);
    // A platform refusal leaves the pool unchanged and returns none.
    if (handle == nullptr) return nullptr;
    void* memory = win::GlobalLock(handle);
    if (memory == nullptr) {
        win::GlobalFree(handle);
        return nullptr;
    }
    FBlocks.push_back({memory, handle, size, 1});
    return memory;
}

void TMMAllocator::FreeBlock(void*& block)
{
    if (block == nullptr) return;
    std::lock_guard guard(FLock);
    for (TMMBlockEntry& entry : FBlocks) {
        if (entry.Memory != block) continue;
        // A second return of a free block must not make it "more free".
        if (entry.UseCount > 0) --entry.UseCount;
        block = nullptr;
        return;
    }
}

void TMMAllocator::FreeAllBlocks()
{
    std::lock_guard guard(FLock);
    while (!FBlocks.empty()) {
        const TMMBlockEntry& entry = FBlocks.back();
        // Unlocks before freeing, to match the GlobalLock taken when the block was made. Popping
        // from the back releases each handle exactly once.
        win::GlobalUnlock(entry.Handle);
        win::GlobalFree(entry.Handle);
        FBlocks.pop_back();
    }
}

}  // namespace mm
