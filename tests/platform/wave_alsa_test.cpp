// The ALSA driver against ALSA's own file plugin over a null PCM (see
// alsa_test_config.h): hints with directions, caps, capture of a known raw
// file, playback into a file, the mapper, and PCMs that cannot open.
#include "platform/wave_device.h"
#include "tests/platform/alsa_test_config.h"
#include "tests/platform/wave_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

namespace {

using namespace win;
using namespace std::chrono_literals;
using nv::test::AlsaPcmKind;
using nv::test::AlsaTestConfig;
using nv::test::NoticeLog;
using nv::test::PcmFormat;
using nv::test::WaveBuffers;

const WAVEFORMATEX kStereo16 = PcmFormat(44100, 16, 2);

// A pattern that never repeats within a file, so a skipped, repeated or
// shifted stretch shows.
std::vector<std::byte> Pattern(std::size_t bytes)
{
    std::vector<std::byte> data(bytes);
    std::uint32_t state = 0x12345678;
    for (auto& b : data) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::byte>(state >> 24);
    }
    return data;
}

std::vector<std::byte> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::byte>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path TempPath(const std::string& name)
{
    return std::filesystem::path(::testing::TempDir()) / (name + "-" + std::to_string(getpid()) + ".raw");
}

// Captures `buffers` from device `id`, returning the bytes in delivery order.
std::vector<std::byte> Capture(UINT id, WaveBuffers& buffers, const WAVEFORMATEX& format = kStereo16)
{
    NoticeLog log;
    HWAVEIN handle = nullptr;
    EXPECT_EQ(waveInOpen(&handle, id, &format, reinterpret_cast<DWORD_PTR>(&NoticeLog::InProc),
                         reinterpret_cast<DWORD_PTR>(&log), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    if (!handle) return {};
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_EQ(waveInPrepareHeader(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInAddBuffer(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    EXPECT_TRUE(log.WaitForCount(1 + buffers.size()));
    EXPECT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(log.Messages().front(), WIM_OPEN);
    EXPECT_EQ(log.Messages().back(), WIM_CLOSE);
    return log.JoinedData();
}

// Plays `bytes` on device `id` in buffers of `bufferBytes` and closes it.
void Play(UINT id, const std::vector<std::byte>& bytes, std::size_t bufferBytes)
{
    const std::size_t count = (bytes.size() + bufferBytes - 1) / bufferBytes;
    WaveBuffers buffers(count, bufferBytes);
    for (std::size_t i = 0; i < count; ++i) {
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(i * bufferBytes);
        buffers.Fill(i,
                     {from, from + static_cast<std::ptrdiff_t>(std::min(bufferBytes, bytes.size() - i * bufferBytes))});
    }
    NoticeLog log;
    HWAVEOUT handle = nullptr;
    ASSERT_EQ(waveOutOpen(&handle, id, &kStereo16, reinterpret_cast<DWORD_PTR>(&NoticeLog::OutProc),
                          reinterpret_cast<DWORD_PTR>(&log), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(waveOutPrepareHeader(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(log.WaitForCount(1 + count));
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    std::vector<UINT> expected(1 + count, WOM_DONE);
    expected.front() = WOM_OPEN;
    expected.push_back(WOM_CLOSE);
    EXPECT_EQ(log.Messages(), expected);
}

TEST(WaveAlsa, HintsListThePcmsWithTheirDirectionsInOrder)
{
    AlsaTestConfig alsa{{.name = "nvmic", .infile = "/dev/null", .description = "Test microphone"},
                        {.name = "nvspeaker", .direction = AlsaPcmKind::Playback},
                        {.name = "nvline", .direction = AlsaPcmKind::Both, .infile = "/dev/null"},
                        {.name = "nvmic2", .infile = "/dev/null"}};
    ASSERT_EQ(waveInGetNumDevs(), 3u);
    ASSERT_EQ(waveOutGetNumDevs(), 2u);
    auto inName = [](UINT id) {
        WAVEINCAPSA caps{};
        EXPECT_EQ(waveInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        return std::string(caps.szPname);
    };
    auto outName = [](UINT id) {
        WAVEOUTCAPSA caps{};
        EXPECT_EQ(waveOutGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        return std::string(caps.szPname);
    };
    EXPECT_EQ(inName(0), "Test microphone");
    EXPECT_EQ(inName(1), "nvline");
    EXPECT_EQ(inName(2), "nvmic2");
    EXPECT_EQ(inName(WAVE_MAPPER), "ALSA default device");
    EXPECT_EQ(outName(0), "nvspeaker");
    EXPECT_EQ(outName(1), "nvline");
    WAVEINCAPSA caps{};
    EXPECT_EQ(waveInGetDevCapsA(3, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
}

TEST(WaveAlsa, PcmsSharingADescriptionAreNamedByTheirPcm)
{
    AlsaTestConfig alsa{{.name = "nvfront", .infile = "/dev/null", .description = "Card A"},
                        {.name = "nvrear", .infile = "/dev/null", .description = "Card A"}};
    WAVEINCAPSA caps{};
    ASSERT_EQ(waveInGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "nvrear");
}

// The null PCM under the file plugin takes every format, so every standard bit shows.
TEST(WaveAlsa, CapsComeFromTheHardwareParameters)
{
    AlsaTestConfig alsa{{.name = "nvmic", .infile = "/dev/null"}};
    WAVEINCAPSA caps{};
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.dwFormats, 0x000FFFFFu);
    EXPECT_GE(caps.wChannels, 2);
    EXPECT_EQ(waveInOpen(nullptr, 0, &kStereo16, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
}

TEST(WaveAlsa, CaptureGivesExactlyTheBytesOfTheFile)
{
    const auto path = TempPath("capture");
    const auto source = Pattern(4 * 44100);  // a second
    WriteFile(path, source);
    AlsaTestConfig alsa{{.name = "nvmic", .infile = path.string()}};
    WaveBuffers buffers(source.size() / 8096 + 1, 8096);
    buffers[buffers.size() - 1].dwBufferLength = static_cast<DWORD>(source.size() % 8096);
    EXPECT_EQ(Capture(0, buffers), source);
    std::filesystem::remove(path);
}

// One header far larger than the PCM's buffer: the driver reads it period by
// period, so nothing of the file is skipped.
TEST(WaveAlsa, AHeaderLargerThanThePcmBufferMissesNothing)
{
    const auto path = TempPath("large");
    const auto source = Pattern(4 * 44100 * 3);
    WriteFile(path, source);
    AlsaTestConfig alsa{{.name = "nvmic", .infile = path.string()}};
    WaveBuffers buffers(1, source.size());
    EXPECT_EQ(Capture(0, buffers), source);
    std::filesystem::remove(path);
}

// Past the end of the file the plugin leaves the buffer as it was: the driver
// silences what it counted there, so what follows the file is silence, not the
// buffer's old bytes.
TEST(WaveAlsa, PastTheEndOfTheFileCaptureIsSilence)
{
    const auto path = TempPath("short");
    const auto source = Pattern(4000);
    WriteFile(path, source);
    AlsaTestConfig alsa{{.name = "nvmic", .infile = path.string()}};
    WaveBuffers buffers(2, 8000, 0x55);
    const auto data = Capture(0, buffers);
    ASSERT_EQ(data.size(), 16000u);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), data.begin()));
    EXPECT_TRUE(std::all_of(data.begin() + 4000, data.end(), [](std::byte b) { return b == std::byte{0}; }));
    std::filesystem::remove(path);
}

// What a file plugin's capture counts past its input makes silence of the
// format, whatever the input is: a regular file that ends inside a read, one
// empty from the start, a character device, or no input at all. The records
// come filled with other bytes, as a ring's records come back used.
struct PastTheInputCase {
    const char* what;
    std::size_t fileBytes;  // of a regular file; SIZE_MAX: the input named below
    const char* input;
    WORD bits;
};

class WaveAlsaPastTheInput : public ::testing::TestWithParam<PastTheInputCase> {};

TEST_P(WaveAlsaPastTheInput, IsSilence)
{
    const PastTheInputCase& c = GetParam();
    const auto path = TempPath("input");
    const auto source = Pattern(c.fileBytes == SIZE_MAX ? 0 : c.fileBytes);
    if (c.fileBytes != SIZE_MAX) WriteFile(path, source);
    AlsaTestConfig alsa{{.name = "nvmic", .infile = c.fileBytes == SIZE_MAX ? std::string(c.input) : path.string()}};
    WaveBuffers buffers(3, 6000, 0x55);
    const auto data = Capture(0, buffers, PcmFormat(44100, c.bits, 2));
    ASSERT_EQ(data.size(), 18000u);
    const std::byte silence{static_cast<unsigned char>(c.bits == 8 ? 0x80 : 0)};
    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], i < source.size() ? source[i] : silence) << c.what << " byte " << i;
    std::filesystem::remove(path);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Inputs, WaveAlsaPastTheInput, ::testing::Values(
    PastTheInputCase{"ends inside the second read", 7000, "", 16},
    PastTheInputCase{"ends with a record", 6000, "", 16},
    PastTheInputCase{"8-bit, ends inside the first read", 1000, "", 8},
    PastTheInputCase{"empty file", 0, "", 16},
    PastTheInputCase{"character device", SIZE_MAX, "/dev/null", 16},
    PastTheInputCase{"8-bit, no input file", SIZE_MAX, "", 8}),
    [](const auto& info) { return "case" + std::to_string(info.index); });
// clang-format on

TEST(WaveAlsa, TheMapperIsAlsasDefault)
{
    const auto path = TempPath("mapper");
    const auto source = Pattern(8000);
    WriteFile(path, source);
    // The test configuration's `default` reads the first capture PCM's file.
    AlsaTestConfig alsa{{.name = "nvmic", .infile = path.string()}, {.name = "nvother", .infile = "/dev/null"}};
    WaveBuffers buffers(2, 4000);
    EXPECT_EQ(Capture(WAVE_MAPPER, buffers), source);
    std::filesystem::remove(path);
}

TEST(WaveAlsa, PlaybackWritesExactlyThePlayedBytes)
{
    const auto path = TempPath("played");
    const auto source = Pattern(4 * 44100 + 4 * 321);
    {
        AlsaTestConfig alsa{{.name = "nvspeaker", .direction = AlsaPcmKind::Playback, .outfile = path.string()}};
        Play(0, source, 8192);
    }
    EXPECT_EQ(ReadFile(path), source);
    std::filesystem::remove(path);
}

TEST(WaveAlsa, PlaybackThroughTheMapper)
{
    const auto path = TempPath("mapped-played");
    const auto source = Pattern(4 * 1000);
    {
        AlsaTestConfig alsa{{.name = "nvspeaker", .direction = AlsaPcmKind::Playback, .outfile = path.string()}};
        Play(WAVE_MAPPER, source, 4 * 1000);
    }
    EXPECT_EQ(ReadFile(path), source);
    std::filesystem::remove(path);
}

// A configuration without `default`, as on a machine with no card, and a PCM
// whose slave does not exist: refused with a result code, nothing crashes.
TEST(WaveAlsa, PcmsThatCannotOpenAreRefused)
{
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("nv-alsa-broken-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto config = dir / "asound.conf";
    std::ofstream(config) << "pcm.nvbroken {\n    type plug\n    slave.pcm \"nvmissing\"\n"
                             "    hint {\n        show on\n        description \"Broken|IOIDInput\"\n    }\n}\n";
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);

    ASSERT_EQ(waveInGetNumDevs(), 1u);
    WAVEINCAPSA caps{};
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.dwFormats, 0u);
    HWAVEIN handle = nullptr;
    EXPECT_EQ(waveInOpen(&handle, 0, &kStereo16, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInOpen(nullptr, 0, &kStereo16, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInOpen(&handle, WAVE_MAPPER, &kStereo16, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    std::filesystem::remove_all(dir);
}

}  // namespace
