/*
 * Replaces the C allocation functions with versions that bump a relaxed atomic counter and pass on
 * to glibc's __libc_ entry points, so MallocCalls reports the calls made through them. free is not
 * replaced or counted. Under AddressSanitizer the replacements are left out.
 */
#include "bench/counting_malloc.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {

// Relaxed order suffices: only the total is read, and nothing else is ordered by it.
std::atomic<long> mallocCalls{0};

void Count() { mallocCalls.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

long bench::MallocCalls() { return mallocCalls.load(std::memory_order_relaxed); }

#if !defined(__SANITIZE_ADDRESS__)
// The C allocator, counted and passed on to the C library's own.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size)
{
    Count();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size)
{
    Count();
    return __libc_realloc(block, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size)
{
    Count();
    *block = __libc_memalign(alignment, size);
    // posix_memalign reports failure as a returned ENOMEM, not through errno.
    return *block != nullptr ? 0 : ENOMEM;
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}
}
#endif
