// What the fuzz targets share: a reader of the fuzzer's bytes, a small
// generator for the choices a run makes, the check that stops the run, and
// the input written as a file for the targets that open one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace fuzz {

// A broken expectation ends the run as a crash, so the fuzzer keeps its input.
inline void Check(bool condition)
{
    if (!condition) __builtin_trap();
}

// Reads the fuzzer's bytes from the front; zeros once they are used up.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
    std::uint8_t Byte() { return FUsed < FSize ? FData[FUsed++] : 0; }
    std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
    const std::uint8_t* Rest() const { return FData + std::min(FUsed, FSize); }
    std::size_t RestSize() const { return FSize - std::min(FUsed, FSize); }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FUsed = 0;
};

// A small generator for the choices made during the run.
class Steer {
public:
    explicit Steer(std::uint32_t seed) : FState(seed | 1) {}
    std::uint32_t Next(std::uint32_t limit)
    {
        FState ^= FState << 13;
        FState ^= FState >> 17;
        FState ^= FState << 5;
        return limit ? FState % limit : FState;
    }

private:
    std::uint32_t FState;
};

// The fuzzer's bytes as a file of this process's own, removed when the run
// ends. Written() is false when the file could not be written whole.
class InputFile {
public:
    InputFile(const char* target, const std::uint8_t* data, std::size_t size)
        : FPath("/tmp/" + std::string(target) + "." + std::to_string(::getpid()) + ".wav")
    {
        FILE* file = std::fopen(FPath.c_str(), "wb");
        if (!file) return;
        const bool written = std::fwrite(data, 1, size, file) == size;
        FWritten = std::fclose(file) == 0 && written;
    }
    ~InputFile() { ::unlink(FPath.c_str()); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool Written() const { return FWritten; }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
    bool FWritten = false;
};

}  // namespace fuzz
