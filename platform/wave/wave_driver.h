// The wave-driver interface: what a driver (ALSA, the virtual one for tests)
// supplies for both directions. The device core (wave_device.cpp) keeps the
// header queues, the device thread and the notices; a driver only lists its
// devices, answers format questions and moves samples through a Stream.
#pragma once

#include "platform/mmsystem.h"
#include "platform/win_types.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace win::wave {

enum class Direction { Input, Output };

// What a driver tells of one device (or of the mapper).
struct DeviceCaps {
    std::string name;   // cut to MAXPNAMELEN - 1 bytes in the Windows caps
    DWORD formats = 0;  // WAVE_FORMAT_1M08 ...
    WORD channels = 0;
    DWORD support = 0;  // WAVECAPS_* (output only)
};

// The outcome of one transfer: whole frames moved, or the device gone.
struct Transfer {
    std::size_t bytes = 0;
    bool lost = false;  // the device is gone: no further transfer will succeed
};

// One open device of a driver. The device core calls the transfer members
// (ChunkBytes to Idle) and the destructor one at a time, on the device's own
// thread; with WAVE_CALLER_WRITES a playback Write that WritableBytes says
// takes no wait, and PendingFrames, may come on a writer's thread too, and
// with WAVE_CALLER_READS a capture Read that ReadableBytes says takes no wait
// on the thread that adds the buffer. The fault hooks below may be called
// from any thread.
class Stream {
public:
    virtual ~Stream() = default;

    // Preferred size of one transfer in bytes (whole frames): one period or a
    // few of them.
    virtual std::size_t ChunkBytes() const = 0;

    // Capture: begin capturing (after open, and after each Stop).
    virtual void Start() = 0;
    // Capture: stop and drop what the device holds. Playback: drop what has
    // been written and not yet heard.
    virtual void Stop() = 0;

    // Capture: fills `into` (whole frames) with the next samples; may block
    // for about one chunk. Returns the bytes filled.
    virtual Transfer Read(std::span<std::byte> into) = 0;
    // Playback: writes `from` (whole frames); may block while the device is
    // full. Returns the bytes taken.
    virtual Transfer Write(std::span<const std::byte> from) = 0;
    // Capture: the bytes a read takes now without waiting; 0 when unknown.
    // While a read of a record takes no wait, the core reads before it tells
    // of the records filled, so that they reach the owner in one run.
    virtual std::size_t ReadableBytes() { return 0; }
    // Playback: frames written and not yet heard.
    virtual std::size_t PendingFrames() { return 0; }
    // Playback: the bytes a write takes now without waiting for room; 0 when
    // unknown. While there is room, the core writes what it holds before it
    // tells what has been heard, and gathers short headers into one write.
    virtual std::size_t WritableBytes() { return 0; }
    // Playback: the core has nothing to write for now (paused, or no header
    // queued); a later underrun is the caller's pause, not a fault.
    virtual void Idle() {}
    // Playback: how long the core waits for the owner to refill the headers
    // it handed back before it writes what it holds. Short, so that an owner
    // that has stopped refilling costs little; a test device may wait far
    // longer, so that a wait that should never be needed shows as a hang.
    virtual std::chrono::microseconds RefillWait() const { return std::chrono::microseconds(2'000); }

    // Faults a test driver can ask for; real drivers keep the defaults.
    virtual bool SendsOpenNotice() const { return true; }
    virtual bool SendsCloseNotice() const { return true; }
    // Consulted by waveInAddBuffer / waveOutWrite before a header is queued.
    virtual MMRESULT AcceptBuffer() { return MMSYSERR_NOERROR; }
    // The first value of the device's 32-bit sample counter.
    virtual DWORD InitialPosition() const { return 0; }
    // Whether the position can be had in samples; without, it comes in bytes
    // whatever the caller asks, as some drivers give it.
    virtual bool CountsSamples() const { return true; }

    // Capture overruns since the stream opened: times the device had to drop
    // samples because they were not read in time. Any thread may ask.
    virtual DWORD Overruns() const { return 0; }
    // Playback underruns since the stream opened: times the device ran dry
    // while it was being fed, a gap the listener heard. Any thread may ask.
    virtual DWORD Underruns() const { return 0; }
};

// A driver: the devices of both directions. Device numbers run from 0 to
// DeviceCount - 1; WAVE_MAPPER names the mapper, valid while the direction
// has a device. The core checks the numbers and the format's own consistency
// before it asks the driver.
class Driver {
public:
    virtual ~Driver() = default;

    virtual UINT DeviceCount(Direction direction) = 0;
    virtual MMRESULT Caps(Direction direction, UINT id, DeviceCaps& caps) = 0;
    // MMSYSERR_NOERROR when the device can open in `format`, else
    // WAVERR_BADFORMAT or the reason it cannot open at all.
    virtual MMRESULT Supports(Direction direction, UINT id, const WAVEFORMATEX& format) = 0;
    virtual MMRESULT Open(Direction direction, UINT id, const WAVEFORMATEX& format,
                          std::unique_ptr<Stream>& stream) = 0;
};

// The driver the wave functions use: the one installed last, else ALSA
// (created on first use).
std::shared_ptr<Driver> ActiveDriver();
// Installs a driver for the whole process (null puts ALSA back). Devices
// already open keep the driver that opened them.
void InstallDriver(std::shared_ptr<Driver> driver);

// Installs a driver for a scope and puts the previous one back.
class ScopedDriver {
public:
    explicit ScopedDriver(std::shared_ptr<Driver> driver);
    ~ScopedDriver();
    ScopedDriver(const ScopedDriver&) = delete;
    ScopedDriver& operator=(const ScopedDriver&) = delete;

private:
    std::shared_ptr<Driver> previous_;
};

// The ALSA driver the program ships with.
std::shared_ptr<Driver> MakeAlsaDriver();

}  // namespace win::wave
