// Reads an arbitrary file as a RIFF WAVE: header, every data byte, then a
// rewrite that finishes the file with the lists it was read with, and a
// second header read of the result.
#include "engine/file/riff_wave.h"
#include "engine/format/wave_format.h"
#include "fuzz/fuzz_input.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz::Check;

// Reads the whole data and checks it stays inside what the header promised.
void ReadAllData(mm::TWaveFileDescriptor* descriptor)
{
    std::vector<char> buffer(4096);
    std::int64_t total = 0;
    for (std::int32_t got; (got = mm::ReadWaveData(descriptor, buffer.data(), 4096)) > 0;) total += got;
    Check(total <= descriptor->DataSize);
}

void ReadAndRewrite(const std::string& path)
{
    mm::PWaveFileDescriptor descriptor = nullptr;
    if (mm::ReadWaveHeader(descriptor, path, mm::MakeFourCC('W', 'A', 'V', 'E'), mm::WaveSourceFile) != 0) {
        Check(descriptor == nullptr);
        return;
    }
    Check(std::int64_t{descriptor->DataOffset} + descriptor->DataSize <= descriptor->FileSize);
    Check(mm::WaveFormatSize(descriptor->Format()) <= descriptor->FormatAreaSize());
    if (mm::OpenWaveData(descriptor) == 0) {
        ReadAllData(descriptor);
        Check(mm::SeekWaveSample(descriptor, descriptor->RangeEnd / 2) == 0);
        ReadAllData(descriptor);
        Check(mm::SeekWaveSample(descriptor, INT32_MAX) == 0);
        const char samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        mm::WriteWaveData(descriptor, samples, descriptor->Format()->nBlockAlign % 8 + 1);
        mm::CloseWaveFile(descriptor);
    }
    mm::FreeWaveDescriptor(descriptor);
    if (mm::ReadWaveHeader(descriptor, path, mm::MakeFourCC('W', 'A', 'V', 'E'), mm::WaveSourceFile) == 0)
        mm::FreeWaveDescriptor(descriptor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::InputFile input("wave_header_fuzz", data, size);
    if (input.Written()) ReadAndRewrite(input.Path());
    return 0;
}
