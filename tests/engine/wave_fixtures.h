// Helpers for the wave object and wave-file stage tests: wave files made by
// hand, an observer that logs the wave's change notices, and sox as the judge
// of the files we write.
#pragma once

#include "engine/chain/mm_object.h"
#include "engine/file/wave.h"
#include "tests/engine/riff_fixtures.h"
#include "tests/support/file_size_limit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace mm::testing {

// The recorder's format: 16-bit stereo at 44100 Hz, four bytes a sample.
inline const win::WAVEFORMATEX RecorderFormat = Pcm(2, 44100, 16);

// A plain RIFF WAVE file: "fmt " and "data" only.
inline Bytes WaveBytes(const win::WAVEFORMATEX& format, const Bytes& data)
{
    return RiffForm(Join({Chunk("fmt ", FormatBytes(format)), Chunk("data", data)}));
}

// A canonical 44-byte header stating `dataBytes` of data, the data left as
// a hole in a sparse file.
inline void WriteSparseWave(const std::string& path, std::uint32_t dataBytes)
{
    const win::WAVEFORMATEX& f = RecorderFormat;
    auto dword = [](std::vector<char>& out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    };
    auto word = [](std::vector<char>& out, std::uint16_t value) {
        out.push_back(static_cast<char>(value));
        out.push_back(static_cast<char>(value >> 8));
    };
    std::vector<char> header{'R', 'I', 'F', 'F'};
    dword(header, 36 + dataBytes);
    for (char c : std::string("WAVEfmt ")) header.push_back(c);
    dword(header, 16);
    word(header, f.wFormatTag);
    word(header, f.nChannels);
    dword(header, f.nSamplesPerSec);
    dword(header, f.nAvgBytesPerSec);
    word(header, f.nBlockAlign);
    word(header, f.wBitsPerSample);
    for (char c : std::string("data")) header.push_back(c);
    dword(header, dataBytes);
    std::ofstream(path, std::ios::binary).write(header.data(), static_cast<std::streamsize>(header.size()));
    std::filesystem::resize_file(path, header.size() + dataBytes);
}

// Logs every change notice of the wave it observes as its name; `during`
// runs inside the notice.
class NoticeLog {
public:
    NoticeLog(TMMWave& wave, std::string name, std::vector<std::string>* log) : FName(std::move(name)), FLog(log)
    {
        FObserver.OnNotify = [this](vcl::TObject*, vcl::TObject*) {
            FLog->push_back(FName);
            if (during) during();
        };
        wave.AddObserver(&FObserver);
    }
    TMMObserver& Observer() { return FObserver; }
    std::function<void()> during;

private:
    std::string FName;
    std::vector<std::string>* FLog;
    TMMObserver FObserver;
};

// Reads along the read list in buffers of `bufferSize` until ReadData reports the end.
inline Bytes ReadAll(TMMWave& wave, std::int32_t bufferSize = 8192)
{
    Bytes all;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(bufferSize));
    for (std::int32_t got; (got = wave.ReadData(buffer.data(), bufferSize)) > 0;)
        all.insert(all.end(), buffer.begin(), buffer.begin() + got);
    return all;
}

// The sample bytes sox decodes from a file; empty when sox refuses it.
inline Bytes SoxSamples(const std::string& path)
{
    const std::string raw = RunTool("sox " + Quote(path) + " -t raw -").output;
    return Bytes(raw.begin(), raw.end());
}

using nv::testing::FileSizeLimit;

// A temporary folder with wave files in it.
class WaveFileTest : public RiffFileTest {
protected:
    std::string MakeWave(const std::string& name, const Bytes& data,
                         const win::WAVEFORMATEX& format = RecorderFormat) const
    {
        return WriteFixture(name, WaveBytes(format, data));
    }
};

}  // namespace mm::testing
