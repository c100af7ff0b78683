#pragma once

// The record options the device benchmarks take among their arguments:
// --buffer BYTES (the size of one record) and --buffers COUNT (how many).

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

// Takes --buffer and --buffers out of the arguments into `BufferSize` and
// `Buffers` (left as they are when not given); returns the other arguments.
inline std::vector<std::string> ParseBufferOptions(int argc, char** argv, int& BufferSize, int& Buffers)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--buffer") == 0 && i + 1 < argc)
            BufferSize = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--buffers") == 0 && i + 1 < argc)
            Buffers = std::atoi(argv[++i]);
        else
            positional.emplace_back(argv[i]);
    }
    return positional;
}

// Whether the devices take records of that size and count.
inline bool ValidBufferOptions(int BufferSize, int Buffers) { return BufferSize >= 32 && Buffers >= 2; }

}  // namespace bench
