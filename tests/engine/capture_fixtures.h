// Helpers for the capture tests: a virtual input device per test with the
// application's message boxes recorded, a temporary folder, an event log, and
// the outside tools that read the recorded files back (sox for the sample
// bytes, sndfile-info for the verdict on the file).
#pragma once

#include "engine/format/wave_format.h"
#include "tests/support/virtual_driver.h"
#include "tests/engine/riff_fixtures.h"
#include "tests/support/vcl_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace mm::testing {

using ByteVector = std::vector<std::byte>;

inline win::WAVEFORMATEX Stereo16(win::DWORD rate = 44100)
{
    return Pcm(2, rate, 16);
}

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

// sndfile-info's verdict: it reads the file without complaint.
inline bool SndfileAccepts(const std::string& wavePath, std::string* report = nullptr)
{
    const ToolResult result = RunTool("sndfile-info " + Quote(wavePath));
    if (report)
        *report = result.output;
    return result.status == 0 && result.output.find("Error") == std::string::npos &&
           result.output.find("Should be") == std::string::npos;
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
