/*
 * Implements an in-process wave driver for tests: VirtualDriver keeps lists of input and output
 * VirtualDevices, and Open hands out a VirtualStream bound to one of them. Streams move data and
 * keep time: reads fill from the device's signal (a ramp, a generator, or bytes from a file or
 * buffer), writes append to the device's played bytes, and a paced device sleeps to keep the
 * format's byte rate. The device holds the state that tests steer and inspect across threads,
 * mostly under one mutex, with a condition variable waking waits on captured frames or played
 * bytes. UseVirtualDriver installs a driver for the process.
 */
#include "tests/support/virtual_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace win::wave {
namespace {

std::vector<std::byte> ReadWholeFile(const std::string& path)
{
    // An unreadable file yields an empty signal, which Capture pads with silence, so a test with a
    // bad path still runs but names the path on stderr.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "wave: virtual device cannot read '%s'; it captures silence\n", path.c_str());
        return {};
    }
    // The stream yields chars, so the bytes are read as char and then copied into std::byte.
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

void WriteRamp(const WAVEFORMATEX& format, std::uint64_t first, std::span<std::byte> into)
{
    const std::size_t width = format.wBitsPerSample / 8;
    // Only whole frames are written; a tail shorter than nBlockAlign is left untouched.
    const std::size_t frames = into.size() / format.nBlockAlign;
    std::byte* out = into.data();
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < format.nChannels; ++c) {
            // Each sample holds its running index across all channels, so any sample can be
            // checked from its position: stereo with first 10 gives frame 0 the values 20 and 21,
            // and frame 1 the values 22 and 23.
            const std::uint64_t value = (first + i) * format.nChannels + c;
            // Written little-endian in width bytes, with higher bits dropped, so the ramp wraps at
            // 256 for 8-bit and at 65536 for 16-bit samples.
            for (std::size_t b = 0; b < width; ++b) *out++ = static_cast<std::byte>(value >> (8 * b));
        }
}

// The caps bit of a standard format, or 0 when the format has none.
DWORD StandardFormatBit(const WAVEFORMATEX& format)
{
    int rateIndex = -1;
    switch (format.nSamplesPerSec) {
    case 11025: rateIndex = 0; break;
    case 22050: rateIndex = 1; break;
    case 44100: rateIndex = 2; break;
    case 48000: rateIndex = 3; break;
    case 96000: rateIndex = 4; break;
    default: return 0;
    }
    if (format.nChannels > 2 || (format.wBitsPerSample != 8 && format.wBitsPerSample != 16)) return 0;
    // Four bits per rate, in the order mono 8-bit, stereo 8-bit, mono 16-bit, stereo 16-bit.
    const int within = (format.wBitsPerSample == 16 ? 2 : 0) + (format.nChannels == 2 ? 1 : 0);
    // 44100 Hz stereo 16-bit gives rate index 2 and within 3, so bit 11.
    return DWORD{1} << (rateIndex * 4 + within);
}

// A stream of a virtual device; pacing sleeps to keep the format's byte rate.
class VirtualStream final : public Stream {
public:
    // Takes the device's overrun and underrun counts at open, so this stream reports only those
    // raised while it is open.
    VirtualStream(std::shared_ptr<VirtualDevice> device, const WAVEFORMATEX& format)
        : device_(std::move(device)),
          format_(format),
          overrunsAtOpen_(device_->OverrunsSoFar()),
          underrunsAtOpen_(device_->UnderrunsSoFar())
    {
    }
    // Gives back the open counted by TryOpen in VirtualDriver::Open, so an exclusive device can be
    // opened again.
    ~VirtualStream() override { device_->Closed(); }

    std::size_t ChunkBytes() const override
    {
        // 44100 Hz with 10 ms gives 441 frames, 1764 bytes at 4-byte frames; 1 ms at 500 Hz would
        // give 0 frames and is raised to 1.
        const std::size_t frames = format_.nSamplesPerSec * device_->config().chunkMs / 1000;
        return std::max<std::size_t>(frames, 1) * format_.nBlockAlign;
    }
    void Start() override { RestartClock(); }
    // PendingBytes then reads 0, so the next write does not wait for room.
    void Stop() override { heardAt_ = Clock::now(); }  // what a buffer held is dropped

    Transfer Read(std::span<std::byte> into) override
    {
        std::uint64_t allowed = into.size();
        // CheckLost may shrink the request to the bytes left before the device is lost; the count
        // is then cut to whole frames, so 10 bytes allowed with 4-byte frames reads 8.
        const bool lost = device_->CheckLost(into.size(), allowed);
        const std::size_t bytes = static_cast<std::size_t>(allowed) / format_.nBlockAlign * format_.nBlockAlign;
        // The device fills only the frames read; the rest of into is untouched, and the returned
        // count tells the caller how much is valid.
        device_->Capture(format_, into.first(bytes));
        Pace(bytes);
        return {bytes, lost};
    }

    Transfer Write(std::span<const std::byte> from) override
    {
        // A beforePlay hook may block the writer; it is given the bytes played so far.
        if (const auto& hold = device_->config().beforePlay) {
            hold(device_->PlayedBytes());
            // Time held is not owed to the pace.
            RestartClock();
        }
        // idle_ starts true, so the first write, and the first after Idle, restart the pace, and
        // an idle gap is not made up with a burst.
        if (idle_) RestartClock();
        idle_ = false;
        std::uint64_t allowed = from.size();
        const bool lost = device_->CheckLost(from.size(), allowed);
        const std::size_t bytes = static_cast<std::size_t>(allowed) / format_.nBlockAlign * format_.nBlockAlign;
        // A buffered device sleeps only until its buffer has room for this write.
        if (Buffered()) WaitForRoom(bytes);
        device_->Play(from.first(bytes));
        // heardAt_ moves on by the write's duration, counted from now or from the end of what is
        // still queued, whichever is later.
        if (Buffered())
            heardAt_ = std::max(heardAt_, Clock::now()) + Duration(bytes);
        else
            Pace(bytes);
        return {bytes, lost};
    }
    // A paced device makes every write wait, but for the room of a buffered
    // one, and so may one held before it plays; an unpaced one never does.
    std::size_t WritableBytes() override
    {
        if (device_->config().beforePlay) return 0;
        if (!device_->config().paced) return SIZE_MAX;
        // Room is the buffer minus what is still pending, never below 0: a 100 ms buffer at 176400
        // bytes/s is 17640 bytes, and with 40 ms pending 10584 remain.
        return Buffered() ? (BufferBytes() - std::min(PendingBytes(), BufferBytes())) : 0;
    }
    std::size_t PendingFrames() override { return Buffered() ? PendingBytes() / format_.nBlockAlign : 0; }
    void Idle() override { idle_ = true; }
    std::chrono::microseconds RefillWait() const override { return device_->config().refillWait; }

    // The notice flags are read from the device on each call, so a test may change them while the
    // stream is open.
    bool SendsOpenNotice() const override { return !device_->OpenNoticeNeverComes(); }
    bool SendsCloseNotice() const override { return !device_->CloseNoticeNeverComes(); }
    MMRESULT AcceptBuffer() override { return device_->TakeAddBuffer(); }
    DWORD InitialPosition() const override { return device_->config().initialPosition; }
    bool CountsSamples() const override { return !device_->config().positionInBytes; }
    // These are differences from the counts at open; DWORD subtraction keeps them right even if
    // the device's counter wraps.
    DWORD Overruns() const override { return device_->OverrunsSoFar() - overrunsAtOpen_; }
    DWORD Underruns() const override { return device_->UnderrunsSoFar() - underrunsAtOpen_; }

private:
    using Clock = std::chrono::steady_clock;

    // Buffering applies only to a paced device with a nonzero bufferMs; otherwise writes pace
    // directly, or not at all when unpaced.
    bool Buffered() const { return device_->config().paced && device_->config().bufferMs > 0; }
    std::size_t BufferBytes() const
    {
        // Rounded down to whole frames: 176400 bytes/s with 25 ms gives 4410 bytes, cut to 4408
        // for 4-byte frames.
        return format_.nAvgBytesPerSec * device_->config().bufferMs / 1000 / format_.nBlockAlign * format_.nBlockAlign;
    }
    Clock::duration Duration(std::size_t bytes) const
    {
        // Truncated to whole microseconds: 17640 bytes at 176400 bytes/s is 100000 us.
        return std::chrono::microseconds(bytes * 1'000'000 / format_.nAvgBytesPerSec);
    }
    // Written and not heard yet, in whole frames.
    std::size_t PendingBytes() const
    {
        const auto left = heardAt_ - Clock::now();
        if (left <= Clock::duration::zero()) return 0;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        // The time left becomes bytes at the average rate, so 10 ms at 176400 bytes/s is 1764
        // bytes; it is then rounded up so that a partly heard frame still counts.
        const auto bytes = static_cast<std::size_t>(us) * format_.nAvgBytesPerSec / 1'000'000;
        return (bytes + format_.nBlockAlign - 1) / format_.nBlockAlign * format_.nBlockAlign;
    }
    void WaitForRoom(std::size_t bytes) const
    {
        // A write larger than the buffer waits until everything is heard; otherwise it waits until
        // only buffer minus write remains queued, so a 17640-byte buffer and a 1764-byte write
        // wake with 90 ms still pending.
        const std::size_t buffer = std::max(BufferBytes(), bytes);
        std::this_thread::sleep_until(heardAt_ - Duration(buffer - bytes));
    }

    void RestartClock()
    {
        // Pace measures from epoch_, so resetting both the epoch and the byte count starts a fresh
        // schedule instead of owing time for earlier bytes.
        epoch_ = std::chrono::steady_clock::now();
        pacedBytes_ = 0;
    }
    void Pace(std::size_t bytes)
    {
        if (!device_->config().paced) return;
        pacedBytes_ += bytes;
        // Sleeps until the total bytes would be due since epoch_, so sleeps that run late do not
        // add up: three writes of 17640 bytes at 176400 bytes/s wake at epoch plus 300 ms.
        const auto due = std::chrono::microseconds(pacedBytes_ * 1'000'000 / format_.nAvgBytesPerSec);
        std::this_thread::sleep_until(epoch_ + due);
    }

    const std::shared_ptr<VirtualDevice> device_;
    const WAVEFORMATEX format_;
    const DWORD overrunsAtOpen_;
    const DWORD underrunsAtOpen_;
    std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
    std::uint64_t pacedBytes_ = 0;
    bool idle_ = true;
    Clock::time_point heardAt_{};  // a buffered device has heard all it was given by then
};

}  // namespace

// Builds the frames that a ramp-signal device captures from frame first on, for comparison with
// captured data.
std::vector<std::byte> VirtualRamp(const WAVEFORMATEX& format, std::uint64_t first, std::size_t frames)
{
    std::vector<std::byte> bytes(frames * format.nBlockAlign);
    WriteRamp(format, first, bytes);
    return bytes;
}

// ---- VirtualDevice ----

VirtualDevice::VirtualDevice(VirtualDeviceConfig config)
    : config_(std::move(config)),
      openNoticeNeverComes_(config_.openNoticeNeverComes),
      closeNoticeNeverComes_(config_.closeNoticeNeverComes)
{
    // A file is read once, at construction, so later changes to it are not seen; ramp and
    // generated signals need no stored bytes.
    if (const auto* file = std::get_if<FileSignal>(&config_.signal)) signalBytes_ = ReadWholeFile(file->path);
    if (const auto* buffer = std::get_if<BufferSignal>(&config_.signal)) signalBytes_ = buffer->bytes;
}

// A refusal other than MMSYSERR_NOERROR is returned by every later TryOpen on a device that is not
// lost, until MMSYSERR_NOERROR is set again.
void VirtualDevice::RefuseOpen(MMRESULT result)
{
    std::lock_guard lock(mutex_);
    openResult_ = result;
}

// A busy device refuses opens with MMSYSERR_ALLOCATED, as an exclusive device that is already open
// does.
void VirtualDevice::SetBusy(bool busy)
{
    std::lock_guard lock(mutex_);
    busy_ = busy;
}

void VirtualDevice::SetOpenNoticeNeverComes(bool never) { openNoticeNeverComes_ = never; }

bool VirtualDevice::OpenNoticeNeverComes() const { return openNoticeNeverComes_; }

// Streams report these counts as differences from their values at open.
void VirtualDevice::Overrun(DWORD count) { overruns_ += count; }

DWORD VirtualDevice::OverrunsSoFar() const { return overruns_; }

void VirtualDevice::Underrun(DWORD count) { underruns_ += count; }

DWORD VirtualDevice::UnderrunsSoFar() const { return underruns_; }

void VirtualDevice::SetCloseNoticeNeverComes(bool never) { closeNoticeNeverComes_ = never; }

bool VirtualDevice::CloseNoticeNeverComes() const { return closeNoticeNeverComes_; }

// Lets okCount more buffers through and then fails each one with result; with okCount 2, two
// succeed and the third and later fail. MMSYSERR_NOERROR turns the failure off.
void VirtualDevice::FailAddBuffer(MMRESULT result, int okCount)
{
    std::lock_guard lock(mutex_);
    addBufferResult_ = result;
    addBufferOkCount_ = okCount;
}

void VirtualDevice::Lose()
{
    std::lock_guard lock(mutex_);
    lost_ = true;
}

// Once that many more bytes have moved through the device's streams, the device is lost; CheckLost
// does the counting.
void VirtualDevice::LoseAfterBytes(std::uint64_t bytes)
{
    std::lock_guard lock(mutex_);
    bytesUntilLost_ = bytes;
}

void VirtualDevice::Restore()
{
    std::lock_guard lock(mutex_);
    lost_ = false;
    // UINT64_MAX is the no-limit mark that CheckLost tests for.
    bytesUntilLost_ = UINT64_MAX;
}

std::vector<std::byte> VirtualDevice::Played() const
{
    std::lock_guard lock(mutex_);
    return played_;
}

std::uint64_t VirtualDevice::PlayedBytes() const
{
    std::lock_guard lock(mutex_);
    return played_.size();
}

std::uint64_t VirtualDevice::FramesCaptured() const
{
    std::lock_guard lock(mutex_);
    return framesCaptured_;
}

bool VirtualDevice::WaitForFramesCaptured(std::uint64_t frames, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Capture and Play notify moved_, so this returns as soon as the count is reached, or false at
    // the timeout.
    return moved_.wait_for(lock, timeout, [&] { return framesCaptured_ >= frames; });
}

bool VirtualDevice::WaitForBytesPlayed(std::size_t bytes, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return moved_.wait_for(lock, timeout, [&] { return played_.size() >= bytes; });
}

int VirtualDevice::OpenCount() const
{
    std::lock_guard lock(mutex_);
    return openCount_;
}

MMRESULT VirtualDevice::TryOpen()
{
    std::lock_guard lock(mutex_);
    // The checks run in order: a lost device reports no driver before a set refusal, and a refusal
    // comes before busy or exclusive. Only a success counts an open, which Closed later undoes.
    if (lost_) return MMSYSERR_NODRIVER;
    if (openResult_ != MMSYSERR_NOERROR) return openResult_;
    if (busy_ || (config_.exclusive && openCount_ > 0)) return MMSYSERR_ALLOCATED;
    ++openCount_;
    return MMSYSERR_NOERROR;
}

void VirtualDevice::Closed()
{
    std::lock_guard lock(mutex_);
    --openCount_;
}

MMRESULT VirtualDevice::TakeAddBuffer()
{
    std::lock_guard lock(mutex_);
    if (addBufferResult_ == MMSYSERR_NOERROR) return MMSYSERR_NOERROR;
    if (addBufferOkCount_ > 0) {
        --addBufferOkCount_;
        return MMSYSERR_NOERROR;
    }
    return addBufferResult_;
}

bool VirtualDevice::CheckLost(std::uint64_t movingBytes, std::uint64_t& allowedBytes)
{
    std::lock_guard lock(mutex_);
    if (lost_) {
        allowedBytes = 0;
        return true;
    }
    if (bytesUntilLost_ == UINT64_MAX) {
        allowedBytes = movingBytes;
        return false;
    }
    // With 100 bytes left and 64 moving, 64 pass and 36 remain; with the next 64 moving only 36
    // pass, the device becomes lost and true is returned. Reaching exactly zero also loses it.
    if (bytesUntilLost_ <= movingBytes) {
        allowedBytes = bytesUntilLost_;
        bytesUntilLost_ = UINT64_MAX;
        lost_ = true;
        return true;
    }
    bytesUntilLost_ -= movingBytes;
    allowedBytes = movingBytes;
    return false;
}

void VirtualDevice::Capture(const WAVEFORMATEX& format, std::span<std::byte> into)
{
    std::lock_guard lock(mutex_);
    if (std::holds_alternative<RampSignal>(config_.signal)) {
        // The ramp continues from framesCaptured_, a count kept by the device, so successive reads
        // and streams form one unbroken ramp.
        WriteRamp(format, framesCaptured_, into);
    } else if (const auto* generated = std::get_if<GeneratedSignal>(&config_.signal)) {
        generated->fill(framesCaptured_, into);
    } else {
        // File and buffer signals play once: past their end, and for the rest of each read,
        // silence is written, 0x80 for unsigned 8-bit samples and 0 otherwise.
        const std::size_t available = signalOffset_ < signalBytes_.size() ? signalBytes_.size() - signalOffset_ : 0;
        const std::size_t copied = std::min(available, into.size());
        if (copied != 0)  // an empty signal has no data to copy from
            std::memcpy(into.data(), signalBytes_.data() + signalOffset_, copied);
        std::memset(into.data() + copied, format.wBitsPerSample == 8 ? 0x80 : 0, into.size() - copied);
        signalOffset_ += copied;
    }
    // Read passes only whole frames, so this count is exact.
    framesCaptured_ += into.size() / format.nBlockAlign;
    moved_.notify_all();
}

void VirtualDevice::Play(std::span<const std::byte> from)
{
    std::lock_guard lock(mutex_);
    // Played bytes build up over the device's whole life, across all its streams.
    played_.insert(played_.end(), from.begin(), from.end());
    moved_.notify_all();
}

// ---- VirtualDriver ----

std::shared_ptr<VirtualDevice> VirtualDriver::AddDevice(VirtualDeviceConfig config)
{
    // The device is built before the lock is taken; its direction decides which list it joins, and
    // its index in that list is its device id.
    auto device = std::make_shared<VirtualDevice>(std::move(config));
    std::lock_guard lock(mutex_);
    (device->config().direction == Direction::Input ? inputs_ : outputs_).push_back(device);
    return device;
}

std::shared_ptr<VirtualDevice> VirtualDriver::Device(Direction direction, UINT id) const
{
    std::lock_guard lock(mutex_);
    const auto& list = direction == Direction::Input ? inputs_ : outputs_;
    // An id past the end gives nullptr, which the callers turn into MMSYSERR_BADDEVICEID.
    return id < list.size() ? list[id] : nullptr;
}

std::shared_ptr<VirtualDevice> VirtualDriver::Resolve(Direction direction, UINT id) const
{
    // WAVE_MAPPER stands for device 0 of the direction.
    return Device(direction, id == WAVE_MAPPER ? 0 : id);
}

UINT VirtualDriver::DeviceCount(Direction direction)
{
    std::lock_guard lock(mutex_);
    return static_cast<UINT>((direction == Direction::Input ? inputs_ : outputs_).size());
}

MMRESULT VirtualDriver::Caps(Direction direction, UINT id, DeviceCaps& caps)
{
    const auto device = Resolve(direction, id);
    if (!device) return MMSYSERR_BADDEVICEID;
    const VirtualDeviceConfig& config = device->config();
    // A query for the mapper gets the mapper's own name but device 0's formats, channels and
    // support.
    caps = {id == WAVE_MAPPER ? "Virtual Sound Mapper" : config.name, config.formats, config.channels, config.support};
    return MMSYSERR_NOERROR;
}

MMRESULT VirtualDriver::Supports(Direction direction, UINT id, const WAVEFORMATEX& format)
{
    const auto device = Resolve(direction, id);
    if (!device) return MMSYSERR_BADDEVICEID;
    const VirtualDeviceConfig& config = device->config();
    // Too many channels fail first; a standard format then needs its bit in config.formats, and
    // any other format is accepted only with otherRates.
    if (format.nChannels > config.channels) return WAVERR_BADFORMAT;
    if (const DWORD bit = StandardFormatBit(format))
        return (config.formats & bit) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
    return config.otherRates ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
}

MMRESULT VirtualDriver::Open(Direction direction, UINT id, const WAVEFORMATEX& format, std::unique_ptr<Stream>& stream)
{
    const auto device = Resolve(direction, id);
    if (!device) return MMSYSERR_BADDEVICEID;
    // Supports is checked before TryOpen, so a refused format is not counted as an open.
    if (const MMRESULT refused = Supports(direction, id, format)) return refused;
    if (const MMRESULT refused = device->TryOpen()) return refused;
    stream = std::make_unique<VirtualStream>(device, format);
    return MMSYSERR_NOERROR;
}

// ---- installation ----

std::shared_ptr<VirtualDriver> UseVirtualDriver()
{
    auto driver = std::make_shared<VirtualDriver>();
    // The driver is both installed and returned, so the test can add devices to the installed
    // driver.
    InstallDriver(driver);
    return driver;
}

ScopedVirtualDriver::ScopedVirtualDriver() : driver_(std::make_shared<VirtualDriver>()), scope_(driver_) {}

}  // namespace win::wave
