/*
 * Checks that TCriticalSection serializes threads, lets its owner enter again, shuts other threads
 * out until every entry is released, and works with std::lock_guard.
 */
#include "vcl/sync.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(CriticalSectionTest, KeepsIncrementsFromManyThreadsApart)
{
    vcl::TCriticalSection section;
    long counter = 0;  // plain: only the section protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                section.Enter();
                ++counter;
                section.Leave();
            }
        });
    for (auto& thread : threads) thread.join();
    // Four threads each make 20000 increments, so any lost update would leave fewer than 80000.
    EXPECT_EQ(counter, 80000);
}

TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads)
{
    vcl::TCriticalSection section;
    section.Acquire();
    EXPECT_TRUE(section.TryEnter());  // the owner may enter again
    bool otherGotIn = true;
    std::thread([&] { otherGotIn = section.TryEnter(); }).join();
    EXPECT_FALSE(otherGotIn);
    // Entered twice, by Acquire and the nested TryEnter, so it is released twice before another
    // thread can get in.
    section.Release();
    section.Release();
    std::thread([&] {
        // std::lock_guard works because the section offers lock and unlock.
        std::lock_guard guard(section);
        otherGotIn = true;
    }).join();
    EXPECT_TRUE(otherGotIn);
}

}  // namespace
