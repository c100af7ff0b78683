// Global memory: fixed blocks from the C heap, known by their address so a
// stray handle is refused rather than freed.
#include "platform/kernel.h"
#include "platform/system.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

namespace win {

namespace {

// Bookkeeping for one allocation: the size that was asked for, which may be zero even though at
// least one byte is allocated. It also counts the GlobalLock calls not yet matched by
// GlobalUnlock.
struct Block {
    std::size_t size;
    unsigned lockCount = 0;
};

struct Heap {
    std::mutex lock;
    std::unordered_map<void*, Block> blocks;
};

Heap& heap()
{
    // Never destroyed, so calls made while static objects are torn down still find the map.
    static auto* instance = new Heap;
    return *instance;
}

std::atomic<int> failuresToCome{0};

// Takes one injected failure if any are left. When another thread changed the count,
// compare_exchange_weak fails and reloads it into left, so each unit is taken by one caller only.
bool takeInjectedFailure()
{
    int left = failuresToCome.load();
    while (left > 0)
        if (failuresToCome.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes)
{
    if (takeInjectedFailure()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A zero-byte request still gets a distinct non-null block, so it can be looked up and freed
    // like any other.
    void* memory = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!memory) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // If recording the block throws, the memory goes back to the C heap and the call fails as out
    // of memory.
    try {
        std::lock_guard guard(heap().lock);
        heap().blocks.emplace(memory, Block{bytes});
    } catch (const std::bad_alloc&) {
        std::free(memory);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return memory;
}

void* GlobalLock(HGLOBAL memory)
{
    std::lock_guard guard(heap().lock);
    auto found = heap().blocks.find(memory);
    if (found == heap().blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++found->second.lockCount;
    return memory;
}

BOOL GlobalUnlock(HGLOBAL memory)
{
    std::lock_guard guard(heap().lock);
    auto found = heap().blocks.find(memory);
    if (found == heap().blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Unlocking a block that was never locked leaves its count at zero. FALSE with NO_ERROR means
    // the block is now unlocked, unlike FALSE with ERROR_INVALID_HANDLE.
    if (found->second.lockCount > 0) --found->second.lockCount;
    if (found->second.lockCount > 0) return TRUE;
    SetLastError(NO_ERROR);
    return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL memory)
{
    if (!memory) return nullptr;
    {
        std::lock_guard guard(heap().lock);
        // The block leaves the map under the lock and is freed after the lock is released. A
        // handle not in the map is returned unchanged as the failure value.
        if (heap().blocks.erase(memory) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return memory;
        }
    }
    std::free(memory);
    return nullptr;
}

HGLOBAL GlobalHandle(const void* memory)
{
    std::lock_guard guard(heap().lock);
    auto found = heap().blocks.find(const_cast<void*>(memory));
    if (found == heap().blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return found->first;
}

std::size_t GlobalSize(HGLOBAL memory)
{
    std::lock_guard guard(heap().lock);
    auto found = heap().blocks.find(memory);
    if (found == heap().blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return found->second.size;
}

// A negative count is stored as zero, which turns injection off.
void FailNextGlobalAllocs(int count) { failuresToCome.store(count > 0 ? count : 0); }

}  // namespace win
