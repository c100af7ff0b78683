#include "tests/support/realtime_card.h"

#include "platform/wave_device.h"
#include "tests/platform/wave_test_support.h"
#include "tests/support/test_paths.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace nv::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr win::DWORD kRecordBytes = 17640;  // 100 ms of 16-bit stereo at 44100 Hz
constexpr std::size_t kRing = 8;

// A ring of records of 100 ms in the recorder's format.
struct Ring {
    Ring() : data(kRing, std::vector<char>(kRecordBytes)), headers(kRing)
    {
        for (std::size_t i = 0; i < kRing; ++i) {
            headers[i].lpData = data[i].data();
            headers[i].dwBufferLength = kRecordBytes;
        }
    }
    win::WAVEHDR& operator[](std::size_t n) { return headers[n % kRing]; }

    const win::WAVEFORMATEX format = nv::test::PcmFormat(44100, 16, 2);
    std::vector<std::vector<char>> data;
    std::vector<win::WAVEHDR> headers;
};

// The times the records came back at, kept by the device's callback.
struct Arrivals {
    std::vector<Clock::time_point> times;
    std::atomic<std::size_t> count{0};
};

template <typename Handle>
void NoteArrival(Handle, win::UINT message, win::DWORD_PTR instance, win::DWORD_PTR, win::DWORD_PTR)
{
    if (message != win::WIM_DATA && message != win::WOM_DONE) return;
    auto& arrivals = *reinterpret_cast<Arrivals*>(instance);
    const std::size_t n = arrivals.count.load();
    if (n < arrivals.times.size()) arrivals.times[n] = Clock::now();
    arrivals.count.store(n + 1);
}

// A measurement of Seconds: a record for every 100 ms and one more, the
// times they come back at, and the ring they go round in.
struct Measurement {
    explicit Measurement(double Seconds) : records(static_cast<std::size_t>(Seconds * 10) + 1)
    {
        arrivals.times.resize(records);
    }

    // Opens the first device of `open`'s direction in the ring's format, its
    // notices noted in the arrivals.
    template <typename Handle>
    bool Open(win::MMRESULT (*open)(Handle*, win::UINT, const win::WAVEFORMATEX*, win::DWORD_PTR, win::DWORD_PTR,
                                    win::DWORD),
              Handle& device)
    {
        return open(&device, 0, &ring.format, reinterpret_cast<win::DWORD_PTR>(&NoteArrival<Handle>),
                    reinterpret_cast<win::DWORD_PTR>(&arrivals), win::CALLBACK_FUNCTION) == win::MMSYSERR_NOERROR;
    }

    const std::size_t records;
    Arrivals arrivals;
    Ring ring;
};

RealtimeRun Summary(const Arrivals& arrivals, std::size_t records)
{
    RealtimeRun run;
    run.complete = arrivals.count.load() >= records;
    if (!run.complete || records < 2) return run;
    run.seconds = static_cast<double>(records - 1) * kRecordBytes / (44100.0 * 4);
    run.drift = std::chrono::duration<double>(arrivals.times[records - 1] - arrivals.times[0]).count() - run.seconds;
    return run;
}

bool WaitFor(const Arrivals& arrivals, std::size_t count, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds * 2 + 10);
    while (arrivals.count.load() < count && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return arrivals.count.load() >= count;
}

}  // namespace

// The configuration is copied into the folder: a configuration of a path of
// its own is a new set of devices to the driver.
void UseRealtimeCard(const std::string& Folder)
{
    const std::string config = Folder + "/alsa-realtime-sound-card.conf";
    std::filesystem::copy_file(TestSourceDir() + "/../scripts/alsa-realtime-sound-card.conf", config,
                               std::filesystem::copy_options::overwrite_existing);
    setenv("PWD", Folder.c_str(), 1);
    setenv("NV_REALTIME_CARD_MODULE", NV_REALTIME_CARD_MODULE, 1);
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
}

// The records go back to the device as they come, so it never waits for one.
RealtimeRun MeasureCapture(double Seconds)
{
    Measurement measurement(Seconds);
    auto& [records, arrivals, ring] = measurement;
    win::HWAVEIN device = nullptr;
    if (!measurement.Open(win::waveInOpen, device)) return {};
    for (win::WAVEHDR& header : ring.headers) {
        win::waveInPrepareHeader(device, &header, sizeof(win::WAVEHDR));
        win::waveInAddBuffer(device, &header, sizeof(win::WAVEHDR));
    }
    win::waveInStart(device);
    for (std::size_t handed = kRing; handed < records + kRing; ++handed) {
        if (!WaitFor(arrivals, handed - kRing + 1, Seconds)) break;
        win::waveInAddBuffer(device, &ring[handed], sizeof(win::WAVEHDR));
    }
    win::waveInReset(device);
    for (win::WAVEHDR& header : ring.headers) win::waveInUnprepareHeader(device, &header, sizeof(win::WAVEHDR));
    win::waveInClose(device);
    return Summary(arrivals, records);
}

RealtimeRun MeasurePlayback(double Seconds)
{
    Measurement measurement(Seconds);
    auto& [records, arrivals, ring] = measurement;
    win::HWAVEOUT device = nullptr;
    if (!measurement.Open(win::waveOutOpen, device)) return {};
    std::size_t written = 0;
    for (win::WAVEHDR& header : ring.headers) win::waveOutPrepareHeader(device, &header, sizeof(win::WAVEHDR));
    while (written < records) {
        if (written >= kRing && !WaitFor(arrivals, written - kRing + 1, Seconds)) break;
        win::waveOutWrite(device, &ring[written++], sizeof(win::WAVEHDR));
    }
    WaitFor(arrivals, records, Seconds);
    win::waveOutReset(device);
    for (win::WAVEHDR& header : ring.headers) win::waveOutUnprepareHeader(device, &header, sizeof(win::WAVEHDR));
    win::waveOutClose(device);
    return Summary(arrivals, records);
}

}  // namespace nv::testing
