#pragma once

// Benchmarks that link counting_new.cpp replace the global operator new with
// one that counts its calls, so they can show that a path allocates nothing.
namespace bench {

long NewCalls();

}  // namespace bench
