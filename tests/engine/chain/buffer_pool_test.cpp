/*
 * Tests the block pool and the wave header layout that sits in front of each data block. The
 * header tests expect InitWaveHdr to clear every header field and point lpData just past the
 * header. The pool tests expect a freed block to be handed out again before the platform is asked
 * for a new one: an exact size match first, otherwise the first free block large enough. They also
 * expect that FreeBlock nulls the caller's pointer when it takes a block back, that it ignores
 * foreign and null pointers, and that FreeAllBlocks empties the free list.
 * win::FailNextGlobalAllocs makes platform requests fail, so a test can tell a reused block from a
 * fresh one.
 */
#include "engine/chain/buffer_pool.h"

#include "platform/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Passed on every request. The first test expects a fresh block to be zero-filled, yet the reuse
// test expects a pooled block to come back uncleared in spite of this flag.
constexpr win::UINT Zeroed = win::GMEM_ZEROINIT;

// Holds trivially for a size of zero, since all_of over an empty range is true.
bool AllZero(const void* block, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
}

TEST(TMMWaveHdr, BeginsWithTheDriverHeaderAndDataFollows)
{
    // The storage is filled with 0xCC so that each zero check proves InitWaveHdr cleared the field
    // itself.
    std::vector<unsigned char> storage(mm::WaveHdrSize() + 64, 0xCC);
    mm::PWaveHdr header = mm::InitWaveHdr(storage.data(), 64);
    win::WAVEHDR* driverView = header;
    EXPECT_EQ(static_cast<void*>(driverView), static_cast<void*>(storage.data()));
    EXPECT_EQ(header->lpData, reinterpret_cast<char*>(storage.data()) + mm::WaveHdrSize());
    EXPECT_EQ(header->dwBufferLength, 64u);
    EXPECT_EQ(header->dwBytesRecorded, 0u);
    EXPECT_EQ(header->dwUser, 0u);
    EXPECT_EQ(header->dwFlags, 0u);
    EXPECT_EQ(header->dwLoops, 0u);
    EXPECT_EQ(header->lpNext, nullptr);
    // Because the header size is a multiple of the int64 alignment, data placed right after it
    // keeps the block's 8-byte alignment.
    EXPECT_EQ(mm::WaveHdrSize() % alignof(std::int64_t), 0u);
}

TEST(TMMAllocator, NewBlockIsZeroFilled)
{
    mm::TMMAllocator pool;
    void* block = pool.AllocBlock(Zeroed, 4096 + mm::WaveHdrSize());
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllZero(block, 4096 + mm::WaveHdrSize()));
}

TEST(TMMAllocator, FreedBlockOfTheSizeGoesToTheFirstRequest)
{
    mm::TMMAllocator pool;
    void* first = pool.AllocBlock(Zeroed, 2048);
    // A copy is kept because FreeBlock nulls the pointer it is given, as the next check expects.
    void* freed = first;
    pool.FreeBlock(first);
    EXPECT_EQ(first, nullptr);

    void* again = pool.AllocBlock(Zeroed, 2048);
    // A second request of the same size must get a different block, so the freed block was handed
    // out only once.
    void* fresh = pool.AllocBlock(Zeroed, 2048);
    EXPECT_EQ(again, freed);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, freed);
}

// Free blocks of 4096 and 2048, in that order.
class PoolWithTwoFreeBlocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        large = pool.AllocBlock(Zeroed, 4096);
        small = pool.AllocBlock(Zeroed, 2048);
        // Copies are passed to FreeBlock so that large and small keep their addresses for the
        // tests after FreeBlock nulls its argument.
        void* a = large;
        void* b = small;
        pool.FreeBlock(a);
        pool.FreeBlock(b);
    }
    mm::TMMAllocator pool;
    void* large = nullptr;
    void* small = nullptr;
};

TEST_F(PoolWithTwoFreeBlocks, ExactSizeWinsOverAnEarlierLargerBlock)
{
    EXPECT_EQ(pool.AllocBlock(Zeroed, 2048), small);
}

TEST_F(PoolWithTwoFreeBlocks, OtherwiseTheFirstLargeEnoughBlock)
{
    // No free block is exactly 1000 bytes, so the first one large enough wins: the 4096 block,
    // freed first, then the 2048 block. The third request finds the free list empty and gets a new
    // block.
    EXPECT_EQ(pool.AllocBlock(Zeroed, 1000), large);
    EXPECT_EQ(pool.AllocBlock(Zeroed, 1000), small);
    void* third = pool.AllocBlock(Zeroed, 1000);
    EXPECT_NE(third, large);
    EXPECT_NE(third, small);
}

TEST_F(PoolWithTwoFreeBlocks, LargerRequestAllocatesANewBlock)
{
    void* block = pool.AllocBlock(Zeroed, 8192);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(block, large);
    // GlobalHandle recovers the platform handle from the block pointer, so the block comes from
    // the platform, which may give more than was asked.
    EXPECT_GE(win::GlobalSize(win::GlobalHandle(block)), 8192u);
}

TEST_F(PoolWithTwoFreeBlocks, ForeignPointerIsLeftAndChangesNothing)
{
    // This buffer is not from the pool. FreeBlock leaves the pointer as it is instead of nulling
    // it, and both free blocks stay pooled in their order.
    char foreign[16];
    void* pointer = foreign;
    pool.FreeBlock(pointer);
    EXPECT_EQ(pointer, foreign);
    void* none = nullptr;
    pool.FreeBlock(none);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(pool.AllocBlock(Zeroed, 2048), small);
    EXPECT_EQ(pool.AllocBlock(Zeroed, 4096), large);
}

TEST(TMMAllocator, ReusedBlockKeepsItsContents)
{
    mm::TMMAllocator pool;
    void* block = pool.AllocBlock(Zeroed, 256);
    std::memset(block, 0x5A, 256);
    void* returned = block;
    pool.FreeBlock(returned);
    ASSERT_EQ(pool.AllocBlock(Zeroed, 256), block);
    EXPECT_EQ(static_cast<unsigned char*>(block)[255], 0x5A);
}

TEST(TMMAllocator, AfterFreeAllBlocksRequestsAllocateAfreshZeroFilled)
{
    mm::TMMAllocator pool;
    void* block = pool.AllocBlock(Zeroed, 512);
    std::memset(block, 0x5A, 512);
    pool.FreeBlock(block);
    pool.FreeAllBlocks();

    win::FailNextGlobalAllocs(1);  // proves the next request reaches the platform
    // If the 0x5A block were still pooled, this request would return it instead of failing at the
    // platform.
    EXPECT_EQ(pool.AllocBlock(Zeroed, 512), nullptr);
    void* fresh = pool.AllocBlock(Zeroed, 512);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(AllZero(fresh, 512));
}

TEST(TMMAllocator, RefusedAllocationGivesNoneAndLeavesThePoolUsable)
{
    mm::TMMAllocator pool;
    win::FailNextGlobalAllocs(1);
    EXPECT_EQ(pool.AllocBlock(Zeroed, 1024), nullptr);
    void* block = pool.AllocBlock(Zeroed, 1024);
    EXPECT_NE(block, nullptr);
}

// A stale second return of a block must not let the pool hand it to two
// holders at once.
TEST(TMMAllocator, SecondReturnOfAFreeBlockChangesNothing)
{
    mm::TMMAllocator pool;
    void* block = pool.AllocBlock(Zeroed, 128);
    void* stale = block;
    pool.FreeBlock(block);
    pool.FreeBlock(stale);
    // Even a second return of a block that is already free nulls the pointer. The two requests
    // that follow must then differ, which shows the block was pooled only once.
    EXPECT_EQ(stale, nullptr);
    void* taken = pool.AllocBlock(Zeroed, 128);
    void* other = pool.AllocBlock(Zeroed, 128);
    EXPECT_NE(taken, other);
}

TEST(TMMAllocator, ThreadsNeverShareABlock)
{
    mm::TMMAllocator pool;
    constexpr int Threads = 4;
    constexpr int Rounds = 2000;
    std::atomic<int> clashes{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < Rounds; ++round) {
                // The sizes cycle through 64, 128 and 192, so requests of one size meet free
                // blocks of another.
                void* block = pool.AllocBlock(Zeroed, 64 + 64 * (round % 3));
                // A refused allocation is skipped and does not count as a clash.
                if (block == nullptr) continue;
                auto* owner = static_cast<volatile int*>(block);
                *owner = t + 1;
                std::this_thread::yield();
                // If another thread wrote its own mark into the same block between the write and
                // this read, the block was shared. The yield widens that window.
                if (*owner != t + 1) ++clashes;
                pool.FreeBlock(block);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(clashes.load(), 0);
}

}  // namespace
