// The ALSA driver against ALSA's own file plugin over a null PCM (see
// alsa_test_config.h): the device list over several configurations, caps,
// capture of a known raw file, playback into a file, the mapper, and PCMs
// that cannot open.
#include "platform/wave_device.h"
#include "tests/platform/alsa_test_config.h"
#include "tests/platform/wave_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using namespace win;
using namespace std::chrono_literals;
using nv::test::AlsaPcmKind;
using nv::test::AlsaTestConfig;
using nv::test::AlsaTestPcm;
using nv::test::AlsaTestSystem;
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

std::vector<std::string> DeviceNames(bool input)
{
    std::vector<std::string> names;
    const UINT count = input ? waveInGetNumDevs() : waveOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        WAVEINCAPSA in{};
        WAVEOUTCAPSA out{};
        const MMRESULT result =
            input ? waveInGetDevCapsA(id, &in, sizeof in) : waveOutGetDevCapsA(id, &out, sizeof out);
        EXPECT_EQ(result, MMSYSERR_NOERROR);
        names.emplace_back(input ? in.szPname : out.szPname);
    }
    return names;
}

// A card hinted under every plugin a card's devices have.
const std::vector<std::string> kCardPlugins = {"hw", "front", "dsnoop", "plughw", "sysdefault"};

struct DeviceListCase {
    const char* name;
    std::vector<AlsaTestPcm> pcms;
    AlsaTestSystem system;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

void PrintTo(const DeviceListCase& c, std::ostream* os) { *os << c.name; }

class WaveAlsaDeviceList : public ::testing::TestWithParam<DeviceListCase> {};

// Device 0 is `default` where it opens, then each card once per direction in
// hint order; `null` and the software PCMs are never listed.
TEST_P(WaveAlsaDeviceList, IsDefaultThenEachCardOncePerDirection)
{
    const DeviceListCase& c = GetParam();
    AlsaTestConfig alsa(c.pcms, c.system);
    EXPECT_EQ(DeviceNames(true), c.inputs);
    EXPECT_EQ(DeviceNames(false), c.outputs);
    WAVEINCAPSA caps{};
    EXPECT_EQ(waveInGetDevCapsA(static_cast<UINT>(c.inputs.size()), &caps, sizeof caps), MMSYSERR_BADDEVICEID);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Configurations, WaveAlsaDeviceList, ::testing::Values(
    DeviceListCase{"SystemStyleNullHintedFirst",
        {{.name = "PCH", .direction = AlsaPcmKind::Both, .infile = "/dev/null", .description = "HDA Intel PCH, ALC892 Analog"},
         {.name = "pipewire", .direction = AlsaPcmKind::Both, .infile = "/dev/null", .card = false},
         {.name = "upmix", .direction = AlsaPcmKind::Playback, .card = false}},
        {.nullHinted = true},
        {"Default Audio Device", "HDA Intel PCH, ALC892 Analog"},
        {"Default Audio Device", "HDA Intel PCH, ALC892 Analog"}},
    DeviceListCase{"TwoCardsUnderEveryPlugin",
        {{.name = "PCH", .direction = AlsaPcmKind::Both, .infile = "/dev/null", .description = "HDA Intel PCH, ALC892 Analog", .plugins = kCardPlugins},
         {.name = "Mic", .infile = "/dev/null", .description = "USB Mic, USB Audio", .plugins = kCardPlugins},
         {.name = "HDMI", .direction = AlsaPcmKind::Playback, .description = "HDA Intel HDMI, HDMI 0", .plugins = {"hw", "plughw"}}},
        {.nullHinted = true},
        {"Default Audio Device", "HDA Intel PCH, ALC892 Analog", "USB Mic, USB Audio"},
        {"Default Audio Device", "HDA Intel PCH, ALC892 Analog", "HDA Intel HDMI, HDMI 0"}},
    // Two cards of one make share their texts: named by the PCM, which shows
    // the plugin taken, the one that shares the card and converts.
    DeviceListCase{"TwoCardsOfOneMakeNamedByThePluginTaken",
        {{.name = "One", .direction = AlsaPcmKind::Both, .infile = "/dev/null", .description = "USB Audio, USB Audio", .plugins = kCardPlugins},
         {.name = "Two", .direction = AlsaPcmKind::Both, .infile = "/dev/null", .description = "USB Audio, USB Audio", .plugins = {"hw", "dsnoop", "plughw"}}},
        {},
        {"Default Audio Device", "sysdefault:CARD=One", "plughw:CARD=Two,DEV=0"},
        {"Default Audio Device", "sysdefault:CARD=One", "plughw:CARD=Two,DEV=0"}},
    DeviceListCase{"WithoutACard",
        {{.name = "pipewire", .direction = AlsaPcmKind::Both, .infile = "/dev/null", .card = false}},
        {.nullHinted = true, .defaultOpens = false},
        {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The numbers stay what they were at the first look for the whole run, even
// when the configuration's file changes under it.
TEST(WaveAlsa, DeviceNumbersStayForTheRun)
{
    AlsaTestConfig alsa{{.name = "nvmic", .infile = "/dev/null", .description = "Test microphone"}};
    ASSERT_EQ(DeviceNames(true), (std::vector<std::string>{"Default Audio Device", "Test microphone"}));
    {
        std::ofstream out(alsa.path(), std::ios::app);
        out << "pcm.\"hw:CARD=nvfirst,DEV=0\" {}\nnvcard.hint.nvfirst \"Another card\"\n";
    }
    EXPECT_EQ(DeviceNames(true), (std::vector<std::string>{"Default Audio Device", "Test microphone"}));
}

// A card device reads its own file, not the one of `default`.
TEST(WaveAlsa, ACardDeviceCapturesFromItsCard)
{
    const auto first = TempPath("first"), second = TempPath("second");
    const auto source = Pattern(8000);
    WriteFile(first, Pattern(16000));
    WriteFile(second, source);
    AlsaTestConfig alsa{{.name = "nvfirst", .infile = first.string(), .plugins = kCardPlugins},
                        {.name = "nvsecond", .infile = second.string(), .plugins = kCardPlugins}};
    WaveBuffers buffers(2, 4000);
    EXPECT_EQ(Capture(2, buffers), source);
    std::filesystem::remove(first);
    std::filesystem::remove(second);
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

// An owner that hands each record back on its own thread as it comes back,
// as the capture component does. With WAVE_CALLER_READS a record the source
// has ready is filled on that thread at once and its notice delivered there,
// with no hand-over to the device's thread; without the flag every record
// goes through the device's thread. Either way the records hold the source
// in order, none lost or repeated.
struct HandedBackCase {
    const char* name;
    DWORD flags;
    bool readsOnOwner;
};

class WaveAlsaHandedBack : public ::testing::TestWithParam<HandedBackCase> {};

TEST_P(WaveAlsaHandedBack, EveryRecordHoldsTheSourceInOrder)
{
    const HandedBackCase& c = GetParam();
    constexpr std::size_t kRecordBytes = 8096, kRing = 4, kRecords = 64;
    const auto path = TempPath("handed-back");
    const auto source = Pattern(kRecordBytes * kRecords);
    WriteFile(path, source);
    AlsaTestConfig alsa{{.name = "nvmic", .infile = path.string()}};
    WaveBuffers buffers(kRing, kRecordBytes);
    NoticeLog log;
    HWAVEIN handle = nullptr;
    ASSERT_EQ(waveInOpen(&handle, 0, &kStereo16, reinterpret_cast<DWORD_PTR>(&NoticeLog::InProc),
                         reinterpret_cast<DWORD_PTR>(&log), CALLBACK_FUNCTION | c.flags),
              MMSYSERR_NOERROR);
    for (std::size_t i = 0; i < kRing; ++i) {
        ASSERT_EQ(waveInPrepareHeader(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(handle, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    for (std::size_t back = 1; back + kRing <= kRecords; ++back) {
        ASSERT_TRUE(log.WaitForCount(WIM_DATA, back));
        WAVEHDR* header = log.Notices()[back].header;  // the open notice comes first
        ASSERT_EQ(waveInAddBuffer(handle, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(log.WaitForCount(WIM_DATA, kRecords));
    EXPECT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(handle), MMSYSERR_NOERROR);

    EXPECT_TRUE(log.JoinedData() == source) << c.name;
    const auto notices = log.Notices();
    const auto onOwner = std::count_if(notices.begin(), notices.end(), [](const nv::test::Notice& n) {
        return n.message == WIM_DATA && n.thread == std::this_thread::get_id();
    });
    if (c.readsOnOwner)
        EXPECT_GE(onOwner, static_cast<std::ptrdiff_t>(kRecords / 2)) << c.name;
    else
        EXPECT_EQ(onOwner, 0) << c.name;
    std::filesystem::remove(path);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Owners, WaveAlsaHandedBack, ::testing::Values(
    HandedBackCase{"read on the owner's thread", WAVE_CALLER_READS, true},
    HandedBackCase{"read on the device's thread", 0, false}),
    [](const auto& info) { return info.param.readsOnOwner ? "OnTheOwnersThread" : "OnTheDevicesThread"; });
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

// An ALSA configuration written as given into a fresh folder (the driver
// reads a configuration once per path), in effect while it lives.
class WrittenAlsaConfig {
public:
    explicit WrittenAlsaConfig(const std::string& text)
    {
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / "nv-alsa-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        dir_ = pattern;
        const auto config = dir_ / "asound.conf";
        std::ofstream(config) << text;
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    }
    ~WrittenAlsaConfig() { std::filesystem::remove_all(dir_); }
    WrittenAlsaConfig(const WrittenAlsaConfig&) = delete;
    WrittenAlsaConfig& operator=(const WrittenAlsaConfig&) = delete;

private:
    std::filesystem::path dir_;
};

// A PCM definition's body that takes two channels and nothing else: two
// bindings of a multi PCM over the null PCM.
constexpr const char* kStereoOnlyBody =
    "    type multi\n    slaves.a { pcm \"null\" channels 2 }\n"
    "    bindings.0 { slave a channel 0 }\n    bindings.1 { slave a channel 1 }\n";

// `default`, and a card, that take only stereo.
std::string StereoOnlyConfig()
{
    return std::string("pcm.null {\n    type null\n}\npcm.default {\n") + kStereoOnlyBody +
           "}\npcm.hw {\n    @args [ CARD DEV ]\n    @args.CARD { type string }\n    @args.DEV { type integer }\n" +
           kStereoOnlyBody + "    hint {\n        show on\n        description \"Stereo card|IOIDInput\"\n    }\n}\n" +
           "pcm.\"hw:CARD=Stereo,DEV=0\" {}\n";
}

struct FormatAnswer {
    WAVEFORMATEX format;
    MMRESULT result;
};

// A format question gets the answer the open gives, before and after the
// device's caps are known, for each device and the mapper; the caps show the
// stereo formats only.
TEST(WaveAlsa, AFormatQuestionIsAnsweredAsTheOpenIs)
{
    WrittenAlsaConfig alsa(StereoOnlyConfig());
    // clang-format off
    const FormatAnswer answers[] = {
        {PcmFormat(44100, 16, 2), MMSYSERR_NOERROR}, {PcmFormat(44100, 16, 1), WAVERR_BADFORMAT},
        {PcmFormat(11025, 8, 2), MMSYSERR_NOERROR},  {PcmFormat(96000, 8, 1), WAVERR_BADFORMAT},
        {PcmFormat(44100, 24, 2), MMSYSERR_NOERROR}, {PcmFormat(44100, 24, 1), WAVERR_BADFORMAT},
        {PcmFormat(8000, 16, 2), MMSYSERR_NOERROR},  {PcmFormat(8000, 16, 1), WAVERR_BADFORMAT},
    };
    // clang-format on
    ASSERT_EQ(waveInGetNumDevs(), 2u);
    for (const UINT id : {0u, 1u, WAVE_MAPPER}) {
        SCOPED_TRACE(id);
        for (const FormatAnswer& answer : answers)
            EXPECT_EQ(waveInOpen(nullptr, id, &answer.format, 0, 0, WAVE_FORMAT_QUERY), answer.result)
                << answer.format.nSamplesPerSec << " Hz, " << answer.format.wBitsPerSample << " bits, "
                << answer.format.nChannels << " channels, caps not asked";
        WAVEINCAPSA caps{};
        ASSERT_EQ(waveInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_EQ(caps.dwFormats, 0x000AAAAAu);
        for (const FormatAnswer& answer : answers) {
            const auto shown = ::testing::Message()
                               << answer.format.nSamplesPerSec << " Hz, " << answer.format.wBitsPerSample << " bits, "
                               << answer.format.nChannels << " channels";
            EXPECT_EQ(waveInOpen(nullptr, id, &answer.format, 0, 0, WAVE_FORMAT_QUERY), answer.result) << shown;
            HWAVEIN handle = nullptr;
            EXPECT_EQ(waveInOpen(&handle, id, &answer.format, 0, 0, CALLBACK_NULL), answer.result) << shown;
            if (handle) {
                EXPECT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
            }
        }
    }
}

// What was learnt of a PCM under one configuration is not taken for the next
// one's PCM of the same name.
TEST(WaveAlsa, AnotherConfigurationIsAskedAnew)
{
    const WAVEFORMATEX mono = PcmFormat(44100, 16, 1);
    WAVEINCAPSA caps{};
    {
        WrittenAlsaConfig alsa(StereoOnlyConfig());
        for (const UINT id : {0u, 1u}) {
            ASSERT_EQ(waveInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
            ASSERT_EQ(waveInOpen(nullptr, id, &mono, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
        }
    }
    AlsaTestConfig alsa{{.name = "Stereo", .infile = "/dev/null"}};
    for (const UINT id : {0u, 1u}) {
        EXPECT_EQ(waveInOpen(nullptr, id, &mono, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR) << id;
        ASSERT_EQ(waveInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_EQ(caps.dwFormats, 0x000FFFFFu) << id;
    }
}

// A configuration without `default`, as on a machine with no card, and a
// card whose PCM's slave does not exist: listed (it is hinted), refused with
// a result code when opened, nothing crashes.
TEST(WaveAlsa, PcmsThatCannotOpenAreRefused)
{
    WrittenAlsaConfig alsa(
        "pcm.hw {\n    @args [ CARD DEV ]\n    @args.CARD { type string }\n"
        "    @args.DEV { type integer }\n    type plug\n    slave.pcm \"nvmissing\"\n"
        "    hint {\n        show on\n        description \"Broken|IOIDInput\"\n    }\n}\n"
        "pcm.\"hw:CARD=Broken,DEV=0\" {}\n");
    ASSERT_EQ(waveInGetNumDevs(), 1u);
    WAVEINCAPSA caps{};
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.dwFormats, 0u);
    HWAVEIN handle = nullptr;
    EXPECT_EQ(waveInOpen(&handle, 0, &kStereo16, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInOpen(nullptr, 0, &kStereo16, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInOpen(&handle, WAVE_MAPPER, &kStereo16, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
}

}  // namespace
