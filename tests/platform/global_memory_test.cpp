/*
 * Tests the global-memory calls of the win layer: GlobalAlloc with and without zero filling,
 * looking up a block's size and handle, counted locks, refusing pointers that are not live blocks,
 * and a knob that makes the next allocations fail. Each test allocates, checks and frees its own
 * blocks. The failure knob is global, so a test that sets it uses up or cancels the count before
 * it ends.
 */
#include "platform/kernel.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace win;

TEST(GlobalMemory, ZeroInitFillsWithZeros)
{
    // Dirty blocks first, so the heap has garbage to hand out again.
    for (int i = 0; i < 8; ++i) {
        // Eight 4096-byte blocks filled with 0xA5 and freed give the allocator dirty memory to
        // reuse, so zeros seen below come from the flag and not from fresh pages.
        HGLOBAL dirty = GlobalAlloc(GMEM_FIXED, 4096);
        std::memset(dirty, 0xA5, 4096);
        GlobalFree(dirty);
    }
    // GPTR carries the zero-init flag as well; the moveable case reaches its bytes only through
    // GlobalLock, which must answer a usable pointer.
    for (UINT flags : {GMEM_ZEROINIT, GPTR, GMEM_MOVEABLE | GMEM_ZEROINIT}) {
        HGLOBAL block = GlobalAlloc(flags, 4096);
        ASSERT_NE(block, nullptr);
        auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
        ASSERT_NE(bytes, nullptr);
        EXPECT_TRUE(std::all_of(bytes, bytes + 4096, [](unsigned char b) { return b == 0; })) << flags;
        GlobalUnlock(block);
        // A successful GlobalFree answers null; a failed one hands the block back.
        EXPECT_EQ(GlobalFree(block), nullptr);
    }
}

TEST(GlobalMemory, BlockKnowsItsSizeAndHandle)
{
    HGLOBAL block = GlobalAlloc(GPTR, 1000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 1000u);
    void* memory = GlobalLock(block);
    EXPECT_EQ(GlobalHandle(memory), block);
    // One lock and one unlock bring the count to zero, so FALSE with NO_ERROR still set means
    // success and not failure.
    EXPECT_FALSE(GlobalUnlock(block));  // now unlocked
    EXPECT_EQ(GetLastError(), NO_ERROR);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, LocksAreCounted)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
    GlobalLock(block);
    GlobalLock(block);
    // Two locks need two unlocks: TRUE while a lock remains, FALSE once the count is back at zero.
    EXPECT_TRUE(GlobalUnlock(block));
    EXPECT_FALSE(GlobalUnlock(block));
    GlobalFree(block);
}

TEST(GlobalMemory, UnknownBlocksAreRefused)
{
    int notABlock = 0;
    // A pointer that is not a block is refused: GlobalFree returns it unchanged and sets
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(GlobalFree(&notABlock), &notABlock);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GlobalSize(&notABlock), 0u);
    EXPECT_EQ(GlobalLock(&notABlock), nullptr);
    EXPECT_EQ(GlobalHandle(&notABlock), nullptr);
    // Freeing null is accepted and answers null, like a successful free.
    EXPECT_EQ(GlobalFree(nullptr), nullptr);

    HGLOBAL block = GlobalAlloc(GPTR, 8);
    GlobalFree(block);
    // Once freed, the block is no longer known, so its size reads as zero.
    EXPECT_EQ(GlobalSize(block), 0u);  // freed
}

TEST(GlobalMemory, FailureKnobRefusesTheNextAllocations)
{
    // The knob counts calls: two refusals with ERROR_NOT_ENOUGH_MEMORY, then the third allocation
    // works.
    FailNextGlobalAllocs(2);
    EXPECT_EQ(GlobalAlloc(GPTR, 16), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(GlobalAlloc(GPTR, 16), nullptr);
    HGLOBAL third = GlobalAlloc(GPTR, 16);
    EXPECT_NE(third, nullptr);
    GlobalFree(third);

    FailNextGlobalAllocs(1);
    // A second call replaces the pending count instead of adding to it, so zero leaves no refusal
    // behind.
    FailNextGlobalAllocs(0);  // cancelled
    HGLOBAL block = GlobalAlloc(GPTR, 16);
    EXPECT_NE(block, nullptr);
    GlobalFree(block);
}

// GCC announces its sanitizers with macros, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NV_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NV_SANITIZED_ALLOCATOR 1
#endif
#endif

TEST(GlobalMemory, ImpossibleSizeFails)
{
#ifdef NV_SANITIZED_ALLOCATOR
    GTEST_SKIP() << "the sanitizers abort on such a request instead of failing it";
#endif
    // A request of half the address space cannot be met, so the call must answer null with the
    // out-of-memory error.
    EXPECT_EQ(GlobalAlloc(GPTR, SIZE_MAX / 2), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST(GlobalMemory, EmptyBlockIsABlock)
{
    // A zero-size request still yields a real block that GlobalFree accepts.
    HGLOBAL block = GlobalAlloc(GPTR, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 0u);
    EXPECT_EQ(GlobalFree(block), nullptr);
}
