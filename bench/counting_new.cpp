// The counting operator new allocates with malloc; GCC cannot see that the
// replaced deletes match it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "bench/counting_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> newCalls{0};

}  // namespace

long bench::NewCalls() { return newCalls.load(std::memory_order_relaxed); }

void* operator new(std::size_t size)
{
    newCalls.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }

void operator delete(void* block, std::size_t) noexcept { std::free(block); }
