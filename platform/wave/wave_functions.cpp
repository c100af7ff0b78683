// The waveIn*/waveOut* functions: argument checks, handles, and dispatch to
// the active driver and to the open devices.
#include "platform/messages.h"
#include "platform/wave/error_texts.h"
#include "platform/wave/open_device.h"
#include "platform/wave_device.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace win {

// The objects behind HWAVEIN and HWAVEOUT.
struct WaveInDevice final : wave::OpenDevice {
    using OpenDevice::OpenDevice;
};
// Each device is created as one of these two types, and its address is the HWAVEIN or HWAVEOUT
// value that callers get back.
struct WaveOutDevice final : wave::OpenDevice {
    using OpenDevice::OpenDevice;
};

namespace {

using wave::Direction;
using wave::OpenDevice;

// Open devices by handle value, so a stale or foreign handle is refused.
// Every removal starts a new generation: a device found in an earlier one is
// still listed under its handle as long as the generation has not changed.
class HandleTable {
public:
    // The key is the device's own address, which is also the handle given out. An add does not
    // start a new generation, because no thread can have cached a device that was not yet listed.
    void Add(const void* handle, std::shared_ptr<OpenDevice> device)
    {
        std::lock_guard lock(mutex_);
        devices_[handle] = std::move(device);
    }
    // The generation is read under the same lock as the lookup, so the caller learns which
    // generation the answer belongs to. A handle opened for the other direction is refused like an
    // unknown one, so an HWAVEIN passed to a waveOut function gets nullptr.
    std::shared_ptr<OpenDevice> Find(const void* handle, Direction direction, std::uint64_t& generation)
    {
        std::lock_guard lock(mutex_);
        generation = generation_.load(std::memory_order_relaxed);
        const auto found = devices_.find(handle);
        if (found == devices_.end() || found->second->direction() != direction) return nullptr;
        return found->second;
    }
    // The generation rises after the erase and inside the lock. Once any thread sees the new
    // value, no cached copy of an earlier generation passes the check in Find.
    void Remove(const void* handle)
    {
        std::lock_guard lock(mutex_);
        devices_.erase(handle);
        generation_.fetch_add(1, std::memory_order_release);
    }
    // Read without the lock on every call's fast path; the acquire pairs with the release in
    // Remove.
    std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::unordered_map<const void*, std::shared_ptr<OpenDevice>> devices_;
    std::atomic<std::uint64_t> generation_{0};
};

HandleTable& Handles()
{
    static auto* table = new HandleTable;  // never destroyed: device threads may outlive static destruction
    return *table;
}

// The id arrives as UINT_PTR, so both WAVE_MAPPER and the all-ones value of the wider type are
// taken as the mapper.
bool IsMapper(UINT_PTR id) { return id == WAVE_MAPPER || id == static_cast<UINT_PTR>(-1); }

// Checks a device number against the driver's list; the mapper needs a device.
MMRESULT CheckDeviceId(wave::Driver& driver, Direction direction, UINT_PTR id, UINT& checked)
{
    // `checked` is written only on success. With two devices, ids 0 and 1 pass, 2 gives
    // MMSYSERR_BADDEVICEID, and the mapper passes; with none, even the mapper is refused.
    const UINT count = driver.DeviceCount(direction);
    if (IsMapper(id)) {
        if (count == 0) return MMSYSERR_BADDEVICEID;
        checked = WAVE_MAPPER;
        return MMSYSERR_NOERROR;
    }
    if (id >= count) return MMSYSERR_BADDEVICEID;
    checked = static_cast<UINT>(id);
    return MMSYSERR_NOERROR;
}

// A device takes integer PCM whose fields agree with one another.
MMRESULT CheckFormat(const WAVEFORMATEX& format)
{
    // Example: 2 channels of 16 bits at 44100 Hz needs nBlockAlign 4 and nAvgBytesPerSec 176400;
    // any other value in either field is WAVERR_BADFORMAT.
    if (format.wFormatTag != WAVE_FORMAT_PCM) return WAVERR_BADFORMAT;
    const WORD bits = format.wBitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return WAVERR_BADFORMAT;
    if (format.nChannels == 0 || format.nChannels > 8) return WAVERR_BADFORMAT;
    if (format.nSamplesPerSec == 0 || format.nSamplesPerSec > 768000) return WAVERR_BADFORMAT;
    if (format.nBlockAlign != format.nChannels * bits / 8) return WAVERR_BADFORMAT;
    if (format.nAvgBytesPerSec != format.nSamplesPerSec * format.nBlockAlign) return WAVERR_BADFORMAT;
    return MMSYSERR_NOERROR;
}

// Any bit outside this set makes an open fail with MMSYSERR_INVALFLAG before anything else is
// checked.
constexpr DWORD kOpenFlags =
    WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | WAVE_MAPPED | 0x0008 /* direct */ | WAVE_CALLER_WRITES | CALLBACK_TYPEMASK;

// `target` is filled before the kind is checked, so it holds the masked kind, callback, instance
// and caller-writes bit even when the result is an error.
MMRESULT CheckNoticeTarget(DWORD flags, DWORD_PTR callback, wave::NoticeTarget& target, DWORD_PTR instance)
{
    target = {flags & CALLBACK_TYPEMASK, callback, instance, (flags & WAVE_CALLER_WRITES) != 0};
    switch (target.kind) {
    case CALLBACK_NULL: return MMSYSERR_NOERROR;
    case CALLBACK_WINDOW: return IsWindow(reinterpret_cast<HWND>(callback)) ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
    case CALLBACK_THREAD:
    case CALLBACK_FUNCTION:
    case CALLBACK_EVENT: return callback != 0 ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
    default: return MMSYSERR_INVALFLAG;
    }
}

template <typename Device, typename Handle>
MMRESULT Open(Direction direction, Handle* handle, UINT id, const WAVEFORMATEX* format, DWORD_PTR callback,
              DWORD_PTR instance, DWORD flags)
{
    if (flags & ~kOpenFlags) return MMSYSERR_INVALFLAG;
    wave::NoticeTarget target;
    // A bad notice target is ignored for WAVE_FORMAT_QUERY, since a query opens nothing and sends
    // no notices.
    if (const MMRESULT bad = CheckNoticeTarget(flags, callback, target, instance);
        bad != MMSYSERR_NOERROR && !(flags & WAVE_FORMAT_QUERY))
        return bad;
    if (!format) return MMSYSERR_INVALPARAM;
    // The driver is taken once and held, so the same driver checks the id, opens the stream and is
    // kept by the device, even if another is installed meanwhile.
    const std::shared_ptr<wave::Driver> driver = wave::ActiveDriver();
    UINT checked = 0;
    // The id is checked before the format, so a bad id and a bad format together give
    // MMSYSERR_BADDEVICEID.
    if (const MMRESULT bad = CheckDeviceId(*driver, direction, id, checked)) return bad;
    if (const MMRESULT bad = CheckFormat(*format)) return bad;
    if (flags & WAVE_FORMAT_QUERY) return driver->Supports(direction, checked, *format);
    if (!handle) return MMSYSERR_INVALPARAM;

    // The device keeps its own copy of the format, with cbSize cleared because only the PCM fields
    // are used.
    WAVEFORMATEX pcm = *format;
    pcm.cbSize = 0;
    std::unique_ptr<wave::Stream> stream;
    if (const MMRESULT refused = driver->Open(direction, checked, pcm, stream)) return refused;
    auto device = std::make_shared<Device>(direction, checked, pcm, target, driver, std::move(stream));
    // The device is listed before its thread is launched, so a callback the thread runs with this
    // handle, during the open notice included, finds it.
    Handles().Add(device.get(), device);
    *handle = device.get();
    device->Launch(device, device.get());
    return MMSYSERR_NOERROR;
}

// The device a thread found last, kept alive by the thread: the calls a
// playing or recording thread makes at every record (a write, a position)
// find it again without the table's lock. It is taken again from the table
// once a device has been removed since, and never replaced while a call of
// this thread (a callback's inside another's) still uses it.
struct LastFound {
    // The handle, direction and generation this entry was found under; all three must match for
    // the fast path.
    const void* handle = nullptr;
    Direction direction = Direction::Input;
    std::uint64_t generation = 0;
    std::shared_ptr<OpenDevice> device;
    // How many FoundDevice objects on this thread still borrow `device`. While it is above 0 the
    // entry must not be reset, or their raw pointers could dangle.
    int inUse = 0;
};
thread_local LastFound lastFound;

// A found device, alive for as long as this lives.
class FoundDevice {
public:
    FoundDevice() = default;
    // Owns its reference, for a lookup that could not use the thread's cache.
    explicit FoundDevice(std::shared_ptr<OpenDevice> owned) : device_(owned.get()), owned_(std::move(owned)) {}
    // Borrows the cached reference and marks it in use until destroyed.
    explicit FoundDevice(LastFound& pinned) : device_(pinned.device.get()), pinned_(&pinned) { ++pinned.inUse; }
    ~FoundDevice()
    {
        if (pinned_) --pinned_->inUse;
    }
    FoundDevice(const FoundDevice&) = delete;
    FoundDevice& operator=(const FoundDevice&) = delete;

    explicit operator bool() const { return device_ != nullptr; }
    OpenDevice* operator->() const { return device_; }
    OpenDevice& operator*() const { return *device_; }

private:
    OpenDevice* device_ = nullptr;
    std::shared_ptr<OpenDevice> owned_;
    LastFound* pinned_ = nullptr;
};

template <typename Handle>
FoundDevice Find(Handle handle, Direction direction)
{
    // Example: a thread writes to device A many times; only its first write locks the table. A
    // later waveOutClose of any device changes the generation, so the next write looks A up again.
    const auto* key = static_cast<const void*>(handle);
    LastFound& last = lastFound;
    if (last.device && last.handle == key && last.direction == direction && last.generation == Handles().Generation())
        return FoundDevice(last);
    std::uint64_t generation = 0;
    std::shared_ptr<OpenDevice> device = Handles().Find(key, direction, generation);
    // A call nested inside another call of this thread still borrows the cache, so the result is
    // returned owned and the cache is left alone.
    if (last.inUse > 0) return FoundDevice(std::move(device));
    // A device closed since is let go here, not kept until this thread ends.
    last = {};
    if (!device) return FoundDevice();
    last = {key, direction, generation, std::move(device), 0};
    return FoundDevice(last);
}

// The size must be at least WAVEHDR_MIN_SIZE and lpData non-null; dwBufferLength is checked per
// call where it matters.
bool HeaderOk(const WAVEHDR* header, UINT size) { return header && size >= WAVEHDR_MIN_SIZE && header->lpData; }

template <typename Handle, typename Call>
MMRESULT WithDevice(Handle handle, Direction direction, Call call)
{
    const FoundDevice device = Find(handle, direction);
    if (!device) return MMSYSERR_INVALHANDLE;
    return call(*device);
}

template <typename Handle, typename Call>
MMRESULT WithHeader(Handle handle, Direction direction, WAVEHDR* header, UINT size, Call call)
{
    const FoundDevice device = Find(handle, direction);
    if (!device) return MMSYSERR_INVALHANDLE;
    // The handle is checked before the header, so a bad handle gives MMSYSERR_INVALHANDLE whatever
    // the header.
    if (!HeaderOk(header, size)) return MMSYSERR_INVALPARAM;
    return call(*device, header);
}

template <typename Handle>
MMRESULT Close(Handle handle, Direction direction)
{
    // The found device stays alive across Close and the removal. A failed close, such as
    // WAVERR_STILLPLAYING, leaves the handle listed and usable.
    const FoundDevice device = Find(handle, direction);
    if (!device) return MMSYSERR_INVALHANDLE;
    const MMRESULT result = device->Close();
    if (result == MMSYSERR_NOERROR) Handles().Remove(static_cast<const void*>(handle));
    return result;
}

template <typename Handle>
MMRESULT Position(Handle handle, Direction direction, MMTIME* time, UINT size)
{
    const FoundDevice device = Find(handle, direction);
    if (!device) return MMSYSERR_INVALHANDLE;
    // Checked after the handle, so a bad handle still takes precedence over a short or null
    // MMTIME.
    if (!time || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    return device->Position(time);
}

template <typename Handle>
MMRESULT GetId(Handle handle, Direction direction, UINT* id)
{
    const FoundDevice device = Find(handle, direction);
    if (!device) return MMSYSERR_INVALHANDLE;
    if (!id) return MMSYSERR_INVALPARAM;
    *id = device->deviceId();
    return MMSYSERR_NOERROR;
}

// Copies a name into a caps name field, cut at a whole UTF-8 character.
void CopyName(const std::string& name, char (&field)[MAXPNAMELEN])
{
    // When the name is cut, the cut backs up over continuation bytes (10xxxxxx). If the byte at
    // the cut continues a two-byte character, length drops by one, so that character's lead byte
    // is left out too.
    std::size_t length = std::min<std::size_t>(name.size(), MAXPNAMELEN - 1);
    if (length < name.size())
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    std::memcpy(field, name.data(), length);
    // Zero-fills the rest of the field, so the name is always terminated and no stale bytes follow
    // it.
    std::memset(field + length, 0, MAXPNAMELEN - length);
}

template <typename Caps>
MMRESULT GetCaps(Direction direction, UINT_PTR id, Caps* out, UINT size)
{
    if (!out) return MMSYSERR_INVALPARAM;
    const std::shared_ptr<wave::Driver> driver = wave::ActiveDriver();
    UINT checked = 0;
    if (const MMRESULT bad = CheckDeviceId(*driver, direction, id, checked)) return bad;
    wave::DeviceCaps caps;
    if (const MMRESULT failed = driver->Caps(direction, checked, caps)) return failed;
    // Zeroed first, so fields the driver does not supply stay 0. Only min(size, sizeof(Caps))
    // bytes reach the caller, so a short size gets a leading part of the caps.
    Caps full{};
    full.vDriverVersion = 0x0100;
    CopyName(caps.name, full.szPname);
    full.dwFormats = caps.formats;
    full.wChannels = caps.channels;
    // Only a caps type with a dwSupport field, the output caps, receives the driver's support
    // bits.
    if constexpr (requires { full.dwSupport; }) full.dwSupport = caps.support;
    std::memcpy(out, &full, std::min<std::size_t>(size, sizeof(Caps)));
    return MMSYSERR_NOERROR;
}

MMRESULT GetErrorText(MMRESULT error, char* text, UINT size)
{
    if (!text || size == 0) return MMSYSERR_INVALPARAM;
    const char* known = wave::ErrorText(error);
    // The text is cut to size - 1 bytes and always terminated. With size 5, four characters and a
    // NUL are written; an unknown number leaves an empty string and returns MMSYSERR_BADERRNUM.
    const std::size_t length = known ? std::min<std::size_t>(std::strlen(known), size - 1) : 0;
    if (known) std::memcpy(text, known, length);
    text[length] = '\0';
    return known ? MMSYSERR_NOERROR : MMSYSERR_BADERRNUM;
}

}  // namespace

// ---- capture ----

UINT waveInGetNumDevs() { return wave::ActiveDriver()->DeviceCount(Direction::Input); }

MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, WAVEINCAPSA* caps, UINT size)
{
    return GetCaps(Direction::Input, deviceId, caps, size);
}

MMRESULT waveInGetErrorTextA(MMRESULT error, char* text, UINT size) { return GetErrorText(error, text, size); }

MMRESULT waveInOpen(HWAVEIN* device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags)
{
    return Open<WaveInDevice>(Direction::Input, device, deviceId, format, callback, instance, flags);
}

MMRESULT waveInClose(HWAVEIN device) { return Close(device, Direction::Input); }

MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* header, UINT size)
{
    return WithHeader(device, Direction::Input, header, size, [](OpenDevice& d, WAVEHDR* h) { return d.Prepare(h); });
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* header, UINT size)
{
    return WithHeader(device, Direction::Input, header, size, [](OpenDevice& d, WAVEHDR* h) { return d.Unprepare(h); });
}

MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* header, UINT size)
{
    return WithHeader(device, Direction::Input, header, size, [](OpenDevice& d, WAVEHDR* h) {
        // A zero-length capture buffer is refused here, before the device sees it; waveOutWrite
        // has no such check.
        return h->dwBufferLength == 0 ? MMSYSERR_INVALPARAM : d.Queue(h);
    });
}

MMRESULT waveInStart(HWAVEIN device)
{
    return WithDevice(device, Direction::Input, [](OpenDevice& d) { return d.Start(); });
}

MMRESULT waveInStop(HWAVEIN device)
{
    return WithDevice(device, Direction::Input, [](OpenDevice& d) { return d.Stop(); });
}

MMRESULT waveInReset(HWAVEIN device)
{
    return WithDevice(device, Direction::Input, [](OpenDevice& d) { return d.Reset(); });
}

MMRESULT waveInGetPosition(HWAVEIN device, MMTIME* time, UINT size)
{
    return Position(device, Direction::Input, time, size);
}

MMRESULT waveInGetID(HWAVEIN device, UINT* deviceId) { return GetId(device, Direction::Input, deviceId); }

MMRESULT waveInGetOverruns(HWAVEIN device, DWORD* overruns)
{
    // A null output pointer is refused before the handle is looked up, so it gives
    // MMSYSERR_INVALPARAM even with a bad handle.
    if (overruns == nullptr) return MMSYSERR_INVALPARAM;
    return WithDevice(device, Direction::Input, [overruns](OpenDevice& d) {
        *overruns = d.Overruns();
        return MMSYSERR_NOERROR;
    });
}

// Answers for the calling thread only, as kept by the device core.
bool waveMoreNoticesDue() { return wave::MoreNoticesDue(); }

// ---- playback ----

UINT waveOutGetNumDevs() { return wave::ActiveDriver()->DeviceCount(Direction::Output); }

MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, WAVEOUTCAPSA* caps, UINT size)
{
    return GetCaps(Direction::Output, deviceId, caps, size);
}

MMRESULT waveOutGetErrorTextA(MMRESULT error, char* text, UINT size) { return GetErrorText(error, text, size); }

MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags)
{
    return Open<WaveOutDevice>(Direction::Output, device, deviceId, format, callback, instance, flags);
}

MMRESULT waveOutClose(HWAVEOUT device) { return Close(device, Direction::Output); }

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size)
{
    return WithHeader(device, Direction::Output, header, size, [](OpenDevice& d, WAVEHDR* h) { return d.Prepare(h); });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size)
{
    return WithHeader(device, Direction::Output, header, size,
                      [](OpenDevice& d, WAVEHDR* h) { return d.Unprepare(h); });
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT size)
{
    return WithHeader(device, Direction::Output, header, size, [](OpenDevice& d, WAVEHDR* h) { return d.Queue(h); });
}

MMRESULT waveOutPause(HWAVEOUT device)
{
    return WithDevice(device, Direction::Output, [](OpenDevice& d) { return d.Pause(); });
}

MMRESULT waveOutRestart(HWAVEOUT device)
{
    return WithDevice(device, Direction::Output, [](OpenDevice& d) { return d.Restart(); });
}

MMRESULT waveOutReset(HWAVEOUT device)
{
    return WithDevice(device, Direction::Output, [](OpenDevice& d) { return d.Reset(); });
}

MMRESULT waveOutBreakLoop(HWAVEOUT device)
{
    // Only the handle is checked; no header loops, so there is nothing to break.
    return WithDevice(device, Direction::Output, [](OpenDevice&) { return MMSYSERR_NOERROR; });
}

MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME* time, UINT size)
{
    return Position(device, Direction::Output, time, size);
}

MMRESULT waveOutGetID(HWAVEOUT device, UINT* deviceId) { return GetId(device, Direction::Output, deviceId); }

MMRESULT waveOutGetUnderruns(HWAVEOUT device, DWORD* underruns)
{
    // As with the overruns, a null pointer is refused before the handle is checked.
    if (underruns == nullptr) return MMSYSERR_INVALPARAM;
    return WithDevice(device, Direction::Output, [underruns](OpenDevice& d) {
        *underruns = d.Underruns();
        return MMSYSERR_NOERROR;
    });
}

}  // namespace win
