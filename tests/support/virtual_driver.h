// The virtual wave driver for tests: in-process devices with chosen names,
// caps and directions, fed from a generated signal, a raw file or a buffer,
// unpaced or paced in real time, with faults on demand. Playback devices keep
// what was played.
//
//     auto driver = win::wave::UseVirtualDriver();   // installed for the process
//     auto mic = driver->AddDevice({.name = "Mic", .paced = true});
//     ... waveInOpen(&h, 0, ...) ...
//     mic->Lose();                                     // unplugged while recording
//
// Mapper: WAVE_MAPPER opens device 0 of its direction and is named
// "Virtual Sound Mapper".
//
// Device lost: the header being filled comes back with what it holds and the
// other queued headers with nothing, all marked done, in queue order; after
// that add-buffer, write, start, stop, reset, pause, restart and position
// fail with MMSYSERR_NODRIVER, while prepare, unprepare, close and the device
// number still work so the caller can clean up.
#pragma once

#include "platform/wave/wave_driver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace win::wave {

// A counting signal: in frame k (counted from the device's creation, across
// opens, stops and starts), channel c holds the sample number k * channels + c,
// cut to the sample width (little-endian). A test can thus tell that nothing
// was dropped or repeated. VirtualRamp gives the expected bytes.
struct RampSignal {};
// The bytes of a raw file, then silence.
struct FileSignal {
    std::string path;
};
// The given bytes, then silence.
struct BufferSignal {
    std::vector<std::byte> bytes;
};
// Bytes made on demand: called under the device's lock with the frame the
// bytes start at (counted as the ramp's) and the bytes to fill, for signals
// too long to hold, such as hours of sound.
struct GeneratedSignal {
    std::function<void(std::uint64_t firstFrame, std::span<std::byte> into)> fill;
};
using VirtualSignal = std::variant<RampSignal, FileSignal, BufferSignal, GeneratedSignal>;

// The bytes of `frames` frames of the ramp from frame `first`.
std::vector<std::byte> VirtualRamp(const WAVEFORMATEX& format, std::uint64_t first, std::size_t frames);

constexpr DWORD kAllStandardFormats = 0x000FFFFF;  // WAVE_FORMAT_1M08 .. WAVE_FORMAT_96S16

struct VirtualDeviceConfig {
    std::string name = "Virtual Device";
    Direction direction = Direction::Input;
    DWORD formats = kAllStandardFormats;
    WORD channels = 2;
    DWORD support = 0;       // WAVECAPS_* of a playback device
    bool otherRates = true;  // PCM rates outside the caps' standard ones open too
    VirtualSignal signal = RampSignal{};
    bool paced = false;            // move samples at the format's byte rate
    std::size_t chunkMs = 10;      // size of one transfer, in milliseconds of sound
    DWORD initialPosition = 0;     // first value of the 32-bit sample counter
    bool positionInBytes = false;  // the position comes in bytes only, whatever is asked
    bool exclusive = false;        // a second open gets MMSYSERR_ALLOCATED
    bool openNoticeNeverComes = false;
    bool closeNoticeNeverComes = false;
    // Playback: how long the core waits for records handed back to be
    // written again before it writes what it holds.
    std::chrono::microseconds refillWait{2'000};
    // Playback: called on the device's thread before each transfer with the
    // bytes played so far, so that a test can hold the device at a point of
    // the stream until its own side has caught up.
    std::function<void(std::uint64_t playedBytes)> beforePlay{};
    // Paced playback into a buffer of this much sound, as a sound card plays:
    // a write takes at once what fits, waits only for the rest, and what was
    // written is heard at the format's byte rate (PendingFrames tells what is
    // not yet). 0: every paced write waits for its sound to play.
    std::size_t bufferMs = 0;
};

// One virtual device: its live state, shared by the driver and its open
// streams. Every member may be called from any thread at any time.
class VirtualDevice {
public:
    explicit VirtualDevice(VirtualDeviceConfig config);

    const VirtualDeviceConfig& config() const { return config_; }

    // Faults.
    void RefuseOpen(MMRESULT result);  // MMSYSERR_NOERROR lets opens through again
    void SetBusy(bool busy);           // opens get MMSYSERR_ALLOCATED
    void SetOpenNoticeNeverComes(bool never);
    void SetCloseNoticeNeverComes(bool never);
    // After `okCount` more successful add-buffers (or writes), each one fails
    // with `result`; MMSYSERR_NOERROR clears the fault.
    void FailAddBuffer(MMRESULT result, int okCount = 0);
    void Lose();                               // the device is gone from now on
    void LoseAfterBytes(std::uint64_t bytes);  // gone once this many more bytes have moved
    void Restore();                            // a lost device works again for new opens
    // Capture: the driver counts `count` overruns on the open streams (no
    // samples are dropped: the ramp goes on, so only the count tells).
    void Overrun(DWORD count = 1);
    // Playback: the driver counts `count` underruns on the open streams
    // (nothing is lost from what was played: only the count tells).
    void Underrun(DWORD count = 1);

    // What happened.
    std::vector<std::byte> Played() const;  // every byte played since creation
    std::uint64_t PlayedBytes() const;      // how many of them
    std::uint64_t FramesCaptured() const;   // the ramp position: frames captured since creation
    // Waits until that many frames have been captured (bytes played) since
    // creation; false after the time-out.
    bool WaitForFramesCaptured(std::uint64_t frames,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool WaitForBytesPlayed(std::size_t bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    int OpenCount() const;  // devices open now

    // Used by the driver's streams. CheckLost tells whether the device is lost
    // once `movingBytes` more have moved, and how many of them may move.
    bool OpenNoticeNeverComes() const;
    DWORD OverrunsSoFar() const;
    DWORD UnderrunsSoFar() const;
    bool CloseNoticeNeverComes() const;
    MMRESULT TryOpen();
    void Closed();
    MMRESULT TakeAddBuffer();
    bool CheckLost(std::uint64_t movingBytes, std::uint64_t& allowedBytes);
    void Capture(const WAVEFORMATEX& format, std::span<std::byte> into);
    void Play(std::span<const std::byte> from);

private:
    const VirtualDeviceConfig config_;
    mutable std::mutex mutex_;
    mutable std::condition_variable moved_;  // frames captured or bytes played
    MMRESULT openResult_ = MMSYSERR_NOERROR;
    bool busy_ = false;
    std::atomic<bool> openNoticeNeverComes_;
    std::atomic<DWORD> overruns_{0};
    std::atomic<DWORD> underruns_{0};
    std::atomic<bool> closeNoticeNeverComes_;
    MMRESULT addBufferResult_ = MMSYSERR_NOERROR;
    int addBufferOkCount_ = 0;
    bool lost_ = false;
    std::uint64_t bytesUntilLost_ = UINT64_MAX;
    std::uint64_t framesCaptured_ = 0;
    std::uint64_t signalOffset_ = 0;
    std::vector<std::byte> signalBytes_;  // file or buffer contents
    std::vector<std::byte> played_;
    int openCount_ = 0;
};

class VirtualDriver final : public Driver {
public:
    // Adds a device at the end of its direction's list.
    std::shared_ptr<VirtualDevice> AddDevice(VirtualDeviceConfig config);
    std::shared_ptr<VirtualDevice> Device(Direction direction, UINT id) const;  // null when out of range

    UINT DeviceCount(Direction direction) override;
    MMRESULT Caps(Direction direction, UINT id, DeviceCaps& caps) override;
    MMRESULT Supports(Direction direction, UINT id, const WAVEFORMATEX& format) override;
    MMRESULT Open(Direction direction, UINT id, const WAVEFORMATEX& format, std::unique_ptr<Stream>& stream) override;

private:
    std::shared_ptr<VirtualDevice> Resolve(Direction direction, UINT id) const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<VirtualDevice>> inputs_;
    std::vector<std::shared_ptr<VirtualDevice>> outputs_;
};

// Installs a new, empty virtual driver for the whole process and returns it.
std::shared_ptr<VirtualDriver> UseVirtualDriver();

// Installs a new virtual driver for a scope, then puts the previous driver back.
class ScopedVirtualDriver {
public:
    ScopedVirtualDriver();
    VirtualDriver& operator*() const { return *driver_; }
    VirtualDriver* operator->() const { return driver_.get(); }

private:
    std::shared_ptr<VirtualDriver> driver_;
    ScopedDriver scope_;
};

}  // namespace win::wave
