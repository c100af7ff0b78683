// Device lists, caps, error texts, format queries and argument checks of the
// wave functions, on the virtual driver.
#include "platform/wave_device.h"
#include "tests/platform/wave_test_support.h"
#include "tests/support/virtual_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace win;
using namespace win::wave;
using nv::test::PcmFormat;

// Fixture: gtest builds one per test, so each test starts with a new virtual driver holding two
// capture devices and one playback device. Input numbers follow the order AddDevice is called, so
// Mic is input 0 and Line In is input 1, while Speaker is output 0.
class WaveApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Mic accepts 44.1 kHz 16-bit stereo and 11.025 kHz 8-bit mono by caps bits. Its other
        // settings stay at their defaults, and the query cases show those defaults accept a
        // non-standard rate such as 8000 Hz.
        mic = driver->AddDevice({.name = "Mic", .formats = WAVE_FORMAT_4S16 | WAVE_FORMAT_1M08});
        // Line In is the narrow device: it has one caps bit, one channel and no other rates. The
        // query cases on input 1 show it refusing both an 8000 Hz request and a stereo request.
        line = driver->AddDevice({.name = "Line In", .formats = WAVE_FORMAT_2M16, .channels = 1, .otherRates = false});
        // Speaker is the only output device. Its WAVECAPS_VOLUME bit is what the caps test reads
        // back in dwSupport.
        speaker = driver->AddDevice({.name = "Speaker",
                                     .direction = Direction::Output,
                                     .formats = WAVE_FORMAT_4S16,
                                     .support = WAVECAPS_VOLUME});
    }
    // The driver is declared before the device pointers, so the language destroys it after them
    // and the shared devices are released first.
    ScopedVirtualDriver driver;
    std::shared_ptr<VirtualDevice> mic, line, speaker;
};

// The counts come from the fixture's three devices split by direction: Mic and Line In are input,
// Speaker is output.
TEST_F(WaveApiTest, CountsDevicesPerDirection)
{
    EXPECT_EQ(waveInGetNumDevs(), 2u);
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
}

// Input 1 is Line In because numbers follow the order of AddDevice, and its caps echo the format
// bit and channel count it was given.
TEST_F(WaveApiTest, CapsNameTheDevicesAndTheirFormats)
{
    WAVEINCAPSA in{};
    ASSERT_EQ(waveInGetDevCapsA(1, &in, sizeof in), MMSYSERR_NOERROR);
    EXPECT_STREQ(in.szPname, "Line In");
    EXPECT_EQ(in.dwFormats, WAVE_FORMAT_2M16);
    EXPECT_EQ(in.wChannels, 1);

    WAVEOUTCAPSA out{};
    ASSERT_EQ(waveOutGetDevCapsA(0, &out, sizeof out), MMSYSERR_NOERROR);
    EXPECT_STREQ(out.szPname, "Speaker");
    EXPECT_EQ(out.dwSupport, WAVECAPS_VOLUME);
}

// The mapper answers with its own name rather than a device's. Both WAVE_MAPPER and a signed -1
// cast to UINT_PTR must reach it.
TEST_F(WaveApiTest, TheMapperAnswersAsMinusOneInAnyWidth)
{
    WAVEINCAPSA caps{};
    ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Virtual Sound Mapper");
    // The engine passes its signed device number -1, which widens to all ones.
    const int mapperId = -1;
    ASSERT_EQ(waveInGetDevCapsA(static_cast<UINT_PTR>(mapperId), &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Virtual Sound Mapper");
}

// Every byte the call does not write keeps 0x7E. The size stops at dwFormats, so the name before
// it is filled while dwFormats still reads 0x7E7E7E7E.
TEST_F(WaveApiTest, CapsCopyNoMoreThanTheGivenSize)
{
    WAVEINCAPSA caps;
    std::memset(&caps, 0x7E, sizeof caps);
    const UINT size = offsetof(WAVEINCAPSA, dwFormats);
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, size), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Mic");
    EXPECT_EQ(caps.dwFormats, 0x7E7E7E7Eu);
}

// Input has devices 0 and 1, so 2 is out of range; output has only 0, so 1 is. A valid number with
// a null caps pointer is a parameter error instead. Device 7 gives a bad-id result both for a real
// open and for a format query with a null handle.
TEST_F(WaveApiTest, BadDeviceNumbersAreRefused)
{
    WAVEINCAPSA in{};
    WAVEOUTCAPSA out{};
    EXPECT_EQ(waveInGetDevCapsA(2, &in, sizeof in), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutGetDevCapsA(1, &out, sizeof out), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInGetDevCapsA(0, nullptr, sizeof in), MMSYSERR_INVALPARAM);
    const WAVEFORMATEX format = PcmFormat(44100, 16, 2);
    HWAVEIN handle = nullptr;
    EXPECT_EQ(waveInOpen(&handle, 7, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInOpen(nullptr, 7, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_BADDEVICEID);
}

// With no output device the mapper has nothing to stand for, so it reports a bad device id instead
// of caps.
TEST(WaveApiNoDevices, TheMapperNeedsADevice)
{
    ScopedVirtualDriver driver;
    WAVEOUTCAPSA caps{};
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    EXPECT_EQ(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
}

// Only the 30 'a' bytes survive. No half of the two-byte character is kept, and the tail after it
// is dropped too.
TEST(WaveApiNames, LongNamesAreCutAtAWholeCharacter)
{
    ScopedVirtualDriver driver;
    // 30 ASCII bytes, then a two-byte character that would end past byte 31.
    const std::string name = std::string(30, 'a') + "\xC3\xA4" + "tail";
    driver->AddDevice({.name = name});
    WAVEINCAPSA caps{};
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(caps.szPname), std::string(30, 'a'));
}

// ---- error texts ----

TEST(WaveErrorText, EveryResultCodeHasItsOwnText)
{
    std::vector<std::string> seen;
    // Walks the system codes from MMSYSERR_BASE to MMSYSERR_LASTERROR and the wave codes from
    // WAVERR_BASE to WAVERR_LASTERROR, skipping the numbers between the two ranges.
    for (MMRESULT code = MMSYSERR_BASE; code <= WAVERR_LASTERROR; ++code) {
        if (code > MMSYSERR_LASTERROR && code < WAVERR_BASE) continue;
        char in[MAXERRORLENGTH] = {};
        char out[MAXERRORLENGTH] = {};
        ASSERT_EQ(waveInGetErrorTextA(code, in, sizeof in), MMSYSERR_NOERROR) << code;
        ASSERT_EQ(waveOutGetErrorTextA(code, out, sizeof out), MMSYSERR_NOERROR) << code;
        // Each text must be longer than five characters, the same from the input and the output
        // function, and unlike every text seen before it.
        EXPECT_GT(std::strlen(in), 5u) << code;
        EXPECT_STREQ(in, out);
        for (const std::string& other : seen) EXPECT_NE(other, in) << code;
        seen.emplace_back(in);
    }
}

// Four numbers just outside the two ranges, plus 0xFFFF, are refused. The buffer is emptied rather
// than left holding "untouched".
TEST(WaveErrorText, UnknownNumbersAreOutOfRange)
{
    for (MMRESULT code : {MMSYSERR_LASTERROR + 1, WAVERR_BASE - 1, WAVERR_LASTERROR + 1, 0xFFFFu}) {
        char text[MAXERRORLENGTH] = "untouched";
        EXPECT_EQ(waveInGetErrorTextA(code, text, sizeof text), MMSYSERR_BADERRNUM) << code;
        EXPECT_STREQ(text, "") << code;
    }
}

// A six-byte buffer still succeeds and receives the first five characters plus the terminator. A
// null buffer or a zero size is a parameter error.
TEST(WaveErrorText, ASmallBufferGetsTheStartOfTheText)
{
    char full[MAXERRORLENGTH] = {};
    ASSERT_EQ(waveInGetErrorTextA(WAVERR_BADFORMAT, full, sizeof full), MMSYSERR_NOERROR);
    char small[6];
    ASSERT_EQ(waveInGetErrorTextA(WAVERR_BADFORMAT, small, sizeof small), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(small), std::string(full).substr(0, 5));
    EXPECT_EQ(waveInGetErrorTextA(WAVERR_BADFORMAT, nullptr, 10), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInGetErrorTextA(WAVERR_BADFORMAT, small, 0), MMSYSERR_INVALPARAM);
}

// ---- format queries ----

struct QueryCase {
    // Label shown on failure and, with non-alphanumerics replaced, used as the test name.
    const char* what;
    // Input device number in the fixture's list, or WAVE_MAPPER.
    UINT device;
    WAVEFORMATEX format;
    MMRESULT expected;
};

// The format is taken by value, so the lambda changes a copy. Each broken case therefore differs
// from a valid format in exactly one field.
WAVEFORMATEX Broken(WAVEFORMATEX format, void (*change)(WAVEFORMATEX&))
{
    change(format);
    return format;
}

// Parameterised over QueryCase while reusing the WaveApiTest devices.
class WaveFormatQuery : public WaveApiTest, public ::testing::WithParamInterface<QueryCase> {};

// WAVE_FORMAT_QUERY with a null handle only checks the format. Both input devices keep an open
// count of zero, which shows nothing was opened.
TEST_P(WaveFormatQuery, AnswersWithoutOpening)
{
    const QueryCase& c = GetParam();
    EXPECT_EQ(waveInOpen(nullptr, c.device, &c.format, 0, 0, WAVE_FORMAT_QUERY), c.expected) << c.what;
    EXPECT_EQ(mic->OpenCount() + line->OpenCount(), 0);
}

// Cases run against Mic (0) and Line In (1); the mapper case lands on device 0. For example, 44100
// Hz 16-bit stereo matches Mic's WAVE_FORMAT_4S16, while 44100 Hz 8-bit stereo has no caps bit
// there and is refused. The broken cases each change one field of a good stereo format: tag 2, 12
// bits, block align 2 instead of 4, byte rate 44100 instead of 176400, or zero channels.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveFormatQuery,
    ::testing::Values(
        QueryCase{"caps bit set", 0, PcmFormat(44100, 16, 2), MMSYSERR_NOERROR},
        QueryCase{"other caps bit set", 0, PcmFormat(11025, 8, 1), MMSYSERR_NOERROR},
        QueryCase{"caps bit clear", 0, PcmFormat(44100, 8, 2), WAVERR_BADFORMAT},
        QueryCase{"non-standard rate, allowed", 0, PcmFormat(8000, 16, 2), MMSYSERR_NOERROR},
        QueryCase{"non-standard rate, refused", 1, PcmFormat(8000, 16, 1), WAVERR_BADFORMAT},
        QueryCase{"too many channels", 1, PcmFormat(22050, 16, 2), WAVERR_BADFORMAT},
        QueryCase{"mapper is device 0", WAVE_MAPPER, PcmFormat(44100, 16, 2), MMSYSERR_NOERROR},
        QueryCase{"not PCM", 0, Broken(PcmFormat(44100, 16, 2), [](WAVEFORMATEX& f) { f.wFormatTag = 2; }),
                  WAVERR_BADFORMAT},
        QueryCase{"12 bits", 0, Broken(PcmFormat(44100, 16, 2), [](WAVEFORMATEX& f) { f.wBitsPerSample = 12; }),
                  WAVERR_BADFORMAT},
        QueryCase{"block align off", 0, Broken(PcmFormat(44100, 16, 2), [](WAVEFORMATEX& f) { f.nBlockAlign = 2; }),
                  WAVERR_BADFORMAT},
        QueryCase{"byte rate off", 0,
                  Broken(PcmFormat(44100, 16, 2), [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 44100; }),
                  WAVERR_BADFORMAT},
        QueryCase{"no channels", 0, Broken(PcmFormat(44100, 16, 2), [](WAVEFORMATEX& f) { f.nChannels = 0; }),
                  WAVERR_BADFORMAT}),
    [](const auto& info) {
        // gtest test names allow only letters, digits and '_'. Every other character becomes '_',
        // so "non-standard rate, allowed" turns into "non_standard_rate__allowed".
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Output queries are checked against Speaker's caps, which hold only WAVE_FORMAT_4S16. So 22050 Hz
// 16-bit stereo is refused even though the format itself is well formed.
TEST_F(WaveApiTest, QueryOnPlaybackUsesThePlaybackCaps)
{
    const WAVEFORMATEX good = PcmFormat(44100, 16, 2);
    const WAVEFORMATEX bad = PcmFormat(22050, 16, 2);
    EXPECT_EQ(waveOutOpen(nullptr, 0, &good, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutOpen(nullptr, 0, &bad, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
}

// ---- open arguments and handles ----

TEST_F(WaveApiTest, OpenChecksItsArguments)
{
    // Each call differs from a valid open in one argument. The cases are a null format, a null
    // handle without QUERY, two flag values the open does not accept, and function, window and
    // event callbacks given a zero or 0x1234 target.
    const WAVEFORMATEX format = PcmFormat(44100, 16, 2);
    HWAVEIN handle = nullptr;
    EXPECT_EQ(waveInOpen(&handle, 0, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(nullptr, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(&handle, 0, &format, 0, 0, 0x00400000), MMSYSERR_INVALFLAG);
    EXPECT_EQ(waveInOpen(&handle, 0, &format, 0, 0, 0x00040000), MMSYSERR_INVALFLAG);  // no such kind
    EXPECT_EQ(waveInOpen(&handle, 0, &format, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(&handle, 0, &format, 0x1234, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(&handle, 0, &format, 0, 0, CALLBACK_EVENT), MMSYSERR_INVALPARAM);
    // None of the refused opens leaves the Mic open.
    EXPECT_EQ(mic->OpenCount(), 0);
}

TEST_F(WaveApiTest, OpenRefusedBusyAndExclusive)
{
    const WAVEFORMATEX format = PcmFormat(44100, 16, 2);
    HWAVEIN handle = nullptr;
    // Whatever code RefuseOpen is given comes back unchanged from waveInOpen. Passing
    // MMSYSERR_NOERROR turns the refusal off again.
    mic->RefuseOpen(MMSYSERR_NOTENABLED);
    EXPECT_EQ(waveInOpen(&handle, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOTENABLED);
    mic->RefuseOpen(MMSYSERR_NOERROR);
    mic->SetBusy(true);
    EXPECT_EQ(waveInOpen(&handle, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    mic->SetBusy(false);
    ASSERT_EQ(waveInOpen(&handle, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(mic->OpenCount(), 1);
    EXPECT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(mic->OpenCount(), 0);

    // The new device is input 2, after Mic and Line In. Because it is exclusive, a second open
    // while the first is held gets MMSYSERR_ALLOCATED.
    auto only = driver->AddDevice({.name = "Exclusive", .exclusive = true});
    HWAVEIN first = nullptr, second = nullptr;
    ASSERT_EQ(waveInOpen(&first, 2, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInOpen(&second, 2, &format, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(waveInClose(first), MMSYSERR_NOERROR);
}

TEST_F(WaveApiTest, OpenRefusesAFormatTheDeviceLacks)
{
    const WAVEFORMATEX format = PcmFormat(44100, 8, 2);
    HWAVEIN handle = nullptr;
    EXPECT_EQ(waveInOpen(&handle, 0, &format, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(mic->OpenCount(), 0);
}

TEST_F(WaveApiTest, HandlesAreCheckedByDirectionAndLife)
{
    const WAVEFORMATEX format = PcmFormat(44100, 16, 2);
    HWAVEIN in = nullptr;
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveInOpen(&in, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutOpen(&out, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // 99 is preset so that an ID left unwritten would not read as device 0.
    UINT id = 99;
    EXPECT_EQ(waveInGetID(in, &id), MMSYSERR_NOERROR);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(waveInGetID(in, nullptr), MMSYSERR_INVALPARAM);
    // Handles carry their direction. An output handle passed to an input function is refused, and
    // the reverse is refused too.
    EXPECT_EQ(waveInStart(reinterpret_cast<HWAVEIN>(out)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutPause(reinterpret_cast<HWAVEOUT>(in)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    // After close the handle is dead for every call, including a second close. A null handle is
    // refused the same way.
    EXPECT_EQ(waveInStart(in), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(in), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(nullptr), MMSYSERR_INVALHANDLE);
}

// A thread finds the device it used last without the handle table; a close
// on another thread must still end that handle here.
TEST_F(WaveApiTest, AHandleClosedOnAnotherThreadIsRefusedOnThisOne)
{
    const WAVEFORMATEX format = PcmFormat(44100, 16, 2);
    HWAVEIN handle = nullptr;
    ASSERT_EQ(waveInOpen(&handle, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    UINT id = 99;
    ASSERT_EQ(waveInGetID(handle, &id), MMSYSERR_NOERROR);
    MMRESULT closed = MMSYSERR_ERROR;
    // The close runs on a separate thread that is joined before the checks, so it has finished
    // before this thread uses the handle again.
    std::thread([&] { closed = waveInClose(handle); }).join();
    ASSERT_EQ(closed, MMSYSERR_NOERROR);
    EXPECT_EQ(waveInGetID(handle, &id), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(handle), MMSYSERR_INVALHANDLE);
}

// Opening through WAVE_MAPPER opens the Mic, yet GetID reports WAVE_MAPPER rather than 0.
TEST_F(WaveApiTest, TheMapperKeepsItsNumber)
{
    const WAVEFORMATEX format = PcmFormat(44100, 16, 2);
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(mic->OpenCount(), 1);
    UINT id = 0;
    EXPECT_EQ(waveInGetID(in, &id), MMSYSERR_NOERROR);
    EXPECT_EQ(id, WAVE_MAPPER);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
}

TEST_F(WaveApiTest, HeaderArgumentsAreChecked)
{
    const WAVEFORMATEX format = PcmFormat(44100, 16, 2);
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // One 4096-byte buffer with its header, from the test support.
    nv::test::WaveBuffers buffers(1, 4096);
    EXPECT_EQ(waveInPrepareHeader(in, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    // A size one byte below WAVEHDR_MIN_SIZE is refused.
    EXPECT_EQ(waveInPrepareHeader(in, &buffers[0], WAVEHDR_MIN_SIZE - 1), MMSYSERR_INVALPARAM);
    // The 32-byte header size of the engine's records is enough.
    EXPECT_EQ(waveInPrepareHeader(in, &buffers[0], WAVEHDR_MIN_SIZE), MMSYSERR_NOERROR);
    EXPECT_TRUE(buffers[0].dwFlags & WHDR_PREPARED);
    MMTIME time{};
    // An MMTIME size one byte short is refused, and so is a null MMTIME with the right size.
    EXPECT_EQ(waveInGetPosition(in, &time, sizeof time - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInGetPosition(in, nullptr, sizeof time), MMSYSERR_INVALPARAM);
    // The header was prepared but never queued, so it can be unprepared at once, which clears
    // WHDR_PREPARED.
    EXPECT_EQ(waveInUnprepareHeader(in, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_FALSE(buffers[0].dwFlags & WHDR_PREPARED);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
}

}  // namespace
