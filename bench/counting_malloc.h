#pragma once

// Benchmarks that link counting_malloc.cpp count the calls of the C
// allocator (malloc, calloc, realloc and the aligned forms), which libraries
// under our code use, so they can show that a path allocates nothing there
// either. Under AddressSanitizer, which owns the allocator, nothing is counted.
namespace bench {

long MallocCalls();

}  // namespace bench
