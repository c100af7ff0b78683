// Helpers for the capture tests: a virtual input device per test with the
// application's message boxes recorded, a temporary folder, an event log, and
// the outside tools that read the recorded files back (sox for the sample
// bytes, sndfile-info for the verdict on the file).
#pragma once

#include "engine/format/wave_format.h"
#include "tests/engine/riff_fixtures.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mm::testing {

using ByteVector = std::vector<std::byte>;

inline win::WAVEFORMATEX Stereo16(win::DWORD rate = 44100) { return Pcm(2, rate, 16); }

// Events in the order they came, from any thread.
class EventLog {
public:
    void Add(const std::string& event)
    {
        std::lock_guard guard(FLock);
        FEvents.push_back(event);
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard guard(FLock);
        return FEvents;
    }
    std::size_t Count(const std::string& event) const
    {
        std::lock_guard guard(FLock);
        return static_cast<std::size_t>(std::count(FEvents.begin(), FEvents.end(), event));
    }
    // Position of the first such event; -1 when it did not come.
    long IndexOf(const std::string& event) const
    {
        std::lock_guard guard(FLock);
        const auto found = std::find(FEvents.begin(), FEvents.end(), event);
        return found == FEvents.end() ? -1 : static_cast<long>(found - FEvents.begin());
    }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FEvents;
};

inline ByteVector ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ByteVector bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

inline void WriteBytes(const std::string& path, const ByteVector& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The sample bytes of a wave file as sox decodes them (raw, same encoding).
inline ByteVector SoxSamples(const std::string& wavePath, const std::string& scratch)
{
    const ToolResult result = RunTool("sox " + Quote(wavePath) + " -t raw " + Quote(scratch));
    EXPECT_EQ(result.status, 0) << "sox could not read " << wavePath;
    return ReadBytes(scratch);
}

// The verdict on a wave file we wrote, from the file itself and from the
// outside readers: its RIFF size is the file's size less 8, its chunks fill
// the form exactly, its "data" chunk
// lies inside the file, a "fact" chunk counts the data's frames, and
// sndfile-info and soxi count the same frames. `report` says what failed.
inline bool SndfileAccepts(const std::string& wavePath, std::string* report = nullptr)
{
    std::string problems;
    auto check = [&problems](bool holds, const std::string& what) {
        if (!holds) problems += what + "\n";
    };
    const ByteVector raw = ReadBytes(wavePath);
    const Bytes file(reinterpret_cast<const unsigned char*>(raw.data()),
                     reinterpret_cast<const unsigned char*>(raw.data()) + raw.size());
    const auto fmt = FindChunk(file, "fmt ");
    const auto data = FindChunk(file, "data");
    const auto fact = FindChunk(file, "fact");
    check(file.size() >= 12 && LoadLe32(file, 4) + std::uint64_t{8} == file.size(), "RIFF size is not the file's");
    std::uint64_t at = 12;
    while (at + 8 <= file.size()) at += 8 + std::uint64_t{LoadLe32(file, at + 4)} + (LoadLe32(file, at + 4) & 1);
    check(at == file.size(), "the chunks do not end where the file ends");
    check(fmt && fmt->size >= 16 && fmt->dataOffset + 16 <= file.size(), "no \"fmt \" chunk");
    check(data && data->dataOffset + std::uint64_t{data->size} + (data->size & 1) <= file.size(),
          "\"data\" chunk missing or beyond the file");
    if (problems.empty()) {
        const unsigned blockAlign = file[fmt->dataOffset + 12] | unsigned{file[fmt->dataOffset + 13]} << 8;
        const std::string frames = std::to_string(blockAlign ? data->size / blockAlign : 0);
        // A file rescued after a failed finish has no "fact"; PCM needs none.
        check(!fact || (fact->size == 4 && std::to_string(LoadLe32(file, fact->dataOffset)) == frames),
              "\"fact\" does not count " + frames + " frames");
        check(SndfileFrames(wavePath) == frames, "sndfile-info counts " + SndfileFrames(wavePath) + ", not " + frames);
        check(SoxFrames(wavePath) == frames, "soxi counts " + SoxFrames(wavePath) + ", not " + frames);
    }
    if (report) *report = problems;
    return problems.empty();
}

// A virtual input device installed for the test, message boxes recorded, and
// a temporary folder.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / "capture-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::shared_ptr<win::wave::VirtualDevice> AddMic(win::wave::VirtualDeviceConfig config = {})
    {
        mic = driver->AddDevice(std::move(config));
        return mic;
    }
    std::string PathOf(const std::string& name) const { return (folder / name).string(); }
    ByteVector SamplesOf(const std::string& name) const { return SoxSamples(PathOf(name), PathOf("scratch.raw")); }

    static bool Pump(const std::function<bool()>& done, int milliseconds = 5000)
    {
        return vcl::testing::PumpUntil(done, std::chrono::milliseconds(milliseconds));
    }

    win::wave::ScopedVirtualDriver driver;
    std::shared_ptr<win::wave::VirtualDevice> mic;
    vcl::testing::MessageBoxRecorder boxes;
    std::filesystem::path folder;
};

}  // namespace mm::testing
