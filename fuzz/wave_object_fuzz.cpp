// Opens an arbitrary file through the wave object and reads all its data:
// from the start, from positions inside it, along a cut list, and through a
// looping wave-file reader. The last bytes of the input choose the time
// format, the buffer size, the positions and the cuts.
#include "engine/chain/buffer_pool.h"
#include "engine/file/cut_list.h"
#include "engine/file/wave.h"
#include "engine/file/wave_file.h"
#include "fuzz/fuzz_input.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzz::Check;

// Parameters taken from the input's tail (which is also part of the file).
class Choices {
public:
    Choices(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
    std::uint32_t Next(std::uint32_t limit)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | (FSize > FUsed ? FData[FSize - 1 - FUsed++] : 0);
        return limit ? value % limit : value;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FUsed = 0;
};

// Reads until the wave reports the end; every buffer has exactly the room it
// is said to have, so a write past it shows under AddressSanitizer.
void ReadToEnd(mm::TMMWave& wave, std::int32_t bufferSize)
{
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    std::int64_t total = 0;
    const std::int64_t limit = std::int64_t{wave.GetListBytes()} + 4;
    for (int round = 0; round < 100000; ++round) {
        const std::int32_t got = wave.ReadData(buffer.data(), bufferSize);
        if (got < 0) break;
        Check(got <= bufferSize);
        Check(wave.GetBytesLeft() >= 0);
        total += got;
        Check(total <= limit);
        if (got == 0) break;
    }
}

void ReadThroughWave(mm::TMMWave& wave, Choices& choices)
{
    const std::int32_t bufferSize = 1 + static_cast<std::int32_t>(choices.Next(9000));
    wave.OpenFile();
    ReadToEnd(wave, bufferSize);
    const std::int32_t length = wave.GetListLength();
    for (int i = 0; i < 3; ++i) {
        wave.SetPosition(static_cast<std::int32_t>(choices.Next(static_cast<std::uint32_t>(length) + 2)));
        ReadToEnd(wave, bufferSize);
    }
    // Cuts: a few regions anywhere in (and past) the data.
    mm::TMMCutList cuts;
    const std::uint32_t samples = static_cast<std::uint32_t>(wave.GetListSamples()) + 2;
    const std::uint32_t count = choices.Next(5);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto start = static_cast<std::int32_t>(choices.Next(samples));
        const auto cutLength = static_cast<std::int32_t>(choices.Next(samples));
        cuts.Add({start, wave.SamplesToBytes(start), cutLength, wave.SamplesToBytes(cutLength), 0});
    }
    wave.SetCutList(&cuts);
    wave.SetPosition(0);
    ReadToEnd(wave, bufferSize);
    wave.SetPosition(static_cast<std::int32_t>(choices.Next(samples)));
    ReadToEnd(wave, bufferSize);
    wave.SetCutList(nullptr);
    wave.CloseFile();
}

// A looping reader stage pulls buffers until it reports no more.
void ReadThroughStage(const std::string& path, Choices& choices)
{
    mm::TMMWaveFile stage(nullptr);
    stage.Wave()->SetTimeFormat(static_cast<mm::TMMTimeFormats>(choices.Next(3)));
    stage.Wave()->SetFileName(path);
    stage.Opened();
    stage.Started();
    const win::DWORD room = 4 + choices.Next(4096);
    std::vector<char> block(mm::WaveHdrSize() + room);
    mm::PWaveHdr header = mm::InitWaveHdr(block.data(), room);
    header->dwLooping = -1;
    header->dwLoopCount = 2;
    header->dwLoopsLeft = 2;
    bool more = true;
    for (int round = 0; more && round < 100000; ++round) {
        more = false;
        header->dwBufferLength = room;
        header->dwBytesRecorded = 0;
        stage.BufferLoad(header, more);
        Check(header->dwBytesRecorded <= room);
    }
    stage.Closed();
}

void Exercise(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    Choices choices(data, size);
    mm::TMMWave wave;
    wave.SetTimeFormat(static_cast<mm::TMMTimeFormats>(choices.Next(3)));
    try {
        wave.SetFileName(path);
    } catch (const mm::EMMWaveError&) {
        return;  // not a wave file
    }
    try {
        ReadThroughWave(wave, choices);
    } catch (const mm::EMMWaveError&) {
    }
    wave.Clear();
    try {
        ReadThroughStage(path, choices);
    } catch (const mm::EMMWaveError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::InputFile input("wave_object_fuzz", data, size);
    if (input.Written()) Exercise(input.Path(), data, size);
    return 0;
}
