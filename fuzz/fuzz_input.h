// What the fuzz targets share: a reader of the fuzzer's bytes, a small
// generator for the choices a run makes, and the check that stops the run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace fuzz {

// A broken expectation ends the run as a crash, so the fuzzer keeps its input.
inline void Check(bool condition) {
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
    std::uint32_t Next(std::uint32_t limit) {
        FState ^= FState << 13;
        FState ^= FState >> 17;
        FState ^= FState << 5;
        return limit ? FState % limit : FState;
    }

private:
    std::uint32_t FState;
};

}  // namespace fuzz
