// Reads an arbitrary file as a RIFF WAVE: header, every data byte, then a
// rewrite that finishes the file with the lists it was read with, and a
// second header read of the result.
#include "engine/file/riff_wave.h"
#include "engine/format/wave_format.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const std::string& TempPath() {
    static const std::string path = "/tmp/wave_header_fuzz." + std::to_string(::getpid()) + ".wav";
    return path;
}

bool WriteInput(const std::uint8_t* data, std::size_t size) {
    FILE* file = std::fopen(TempPath().c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Reads the whole data and checks it stays inside what the header promised.
void ReadAllData(mm::TWaveFileDescriptor* descriptor) {
    std::vector<char> buffer(4096);
    std::int64_t total = 0;
    for (std::int32_t got; (got = mm::ReadWaveData(descriptor, buffer.data(), 4096)) > 0;) total += got;
    Check(total <= descriptor->DataSize);
}

void ReadAndRewrite() {
    mm::PWaveFileDescriptor descriptor = nullptr;
    if (mm::ReadWaveHeader(descriptor, TempPath(), mm::MakeFourCC('W', 'A', 'V', 'E'), mm::WaveSourceFile) != 0) {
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
    if (mm::ReadWaveHeader(descriptor, TempPath(), mm::MakeFourCC('W', 'A', 'V', 'E'), mm::WaveSourceFile) == 0)
        mm::FreeWaveDescriptor(descriptor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!WriteInput(data, size)) return 0;
    ReadAndRewrite();
    ::unlink(TempPath().c_str());
    return 0;
}
