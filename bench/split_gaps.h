// What the split benchmarks share: a scratch folder of their own, the timing
// of one split, and the summary line of all of them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The number of splits asked for on the command line, 20 by default.
inline int SplitsAsked(int argc, char** argv) { return argc > 1 ? std::max(1, std::atoi(argv[1])) : 20; }

// A new empty folder under the system's temporary folder; ends the program
// when none can be made.
inline std::filesystem::path ScratchFolder(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

inline void PrintGaps(const char* what, std::vector<double> gaps)
{
    std::sort(gaps.begin(), gaps.end());
    std::printf("%s over %zu splits: shortest %.2f ms, median %.2f ms, longest %.2f ms\n", what, gaps.size(),
                gaps.front(), gaps[gaps.size() / 2], gaps.back());
}

}  // namespace bench
