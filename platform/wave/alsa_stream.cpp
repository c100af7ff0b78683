// An open ALSA PCM: blocking period-sized reads and writes, overruns and
// underruns recovered and reported, pause left to the device core (stopping
// the feed), a capture stream dropped and never drained.
#include "platform/wave/alsa_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

namespace win::wave::alsa {
namespace {

constexpr unsigned kCaptureBufferUs = 500'000;
constexpr unsigned kPlaybackBufferUs = 200'000;
constexpr unsigned kPeriodUs = 20'000;

thread_local int quietDepth = 0;

// Sums up repeats of the same message instead of printing each.
struct RepeatFilter {
    std::mutex mutex;
    std::string last;
    int repeats = 0;
};

void PrintAlsaMessage(const char* file, int line, const char* function, int err, const char* format, ...)
{
    if (quietDepth > 0) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string message = std::string(function ? function : "?") + ": " + text;
    if (err != 0) message += std::string(" (") + snd_strerror(err) + ")";

    static RepeatFilter filter;
    std::lock_guard lock(filter.mutex);
    if (message == filter.last) {
        ++filter.repeats;
        return;
    }
    if (filter.repeats > 0) std::fprintf(stderr, "alsa: (the last message came %d more times)\n", filter.repeats);
    std::fprintf(stderr, "alsa: %s:%d: %s\n", file ? file : "?", line, message.c_str());
    filter.last = std::move(message);
    filter.repeats = 0;
}

// The input file of a PCM of ALSA's file plugin, when `name` is one: the
// plugin reads it as it captures, and at its end still counts every frame
// read but leaves the caller's buffer as it was.
std::optional<std::string> FilePluginInput(const std::string& name)
{
    snd_config_t* definition = nullptr;
    if (snd_config_update() < 0 || !snd_config ||
        snd_config_search_definition(snd_config, "pcm", name.c_str(), &definition) < 0)
        return std::nullopt;
    std::optional<std::string> input;
    snd_config_t* node = nullptr;
    const char* text = nullptr;
    if (snd_config_search(definition, "type", &node) >= 0 && snd_config_get_string(node, &text) >= 0 &&
        std::strcmp(text, "file") == 0) {
        input = "";  // a file plugin without an input file gives nothing, as one at its end
        if (snd_config_search(definition, "infile", &node) >= 0 && snd_config_get_string(node, &text) >= 0)
            input = text;
    }
    snd_config_delete(definition);
    return input;
}

// Where a file plugin's input file ends in what the stream reads: the plugin
// reads the file in step with the frames it counts, so the bytes counted past
// the file's size were never filled. Only a regular file has a size to go by.
class InputFileEnd {
public:
    explicit InputFileEnd(std::string path) : path_(std::move(path)), regular_(CurrentSize().has_value()) {}

    // Whether the end is known ahead; else each read is cleared before it is made.
    bool Known() const { return regular_; }

    // The bytes at the end of a read of `size` that the file did not fill;
    // counts the read. Looks at the file's size again only when the read
    // seems to pass it: a file that grows meanwhile is read on.
    std::size_t Unfilled(std::size_t size)
    {
        const std::uint64_t from = consumed_;
        consumed_ += size;
        if (consumed_ > knownSize_) knownSize_ = CurrentSize().value_or(0);
        return static_cast<std::size_t>(consumed_ - std::clamp(knownSize_, from, consumed_));
    }

private:
    std::optional<std::uint64_t> CurrentSize() const
    {
        struct stat info {};
        if (path_.empty() || ::stat(path_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
        return static_cast<std::uint64_t>(info.st_size);
    }

    const std::string path_;
    const bool regular_;
    std::uint64_t consumed_ = 0;
    std::uint64_t knownSize_ = 0;
};

class AlsaStream final : public Stream {
public:
    AlsaStream(std::string name, Direction direction, const WAVEFORMATEX& format, PcmHandle pcm,
               snd_pcm_uframes_t period, snd_pcm_uframes_t buffer)
        : name_(std::move(name)),
          direction_(direction),
          format_(format),
          pcm_(std::move(pcm)),
          period_(period),
          buffer_(buffer)
    {
        if (direction_ == Direction::Input) {
            if (auto input = FilePluginInput(name_)) inputEnd_.emplace(std::move(*input));
        }
    }

    ~AlsaStream() override
    {
        // A capture stream is dropped; playback has been heard to the end
        // (or reset) by now, and draining flushes what a plugin still holds.
        if (direction_ == Direction::Output && snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING)
            snd_pcm_drain(pcm_.get());
        else
            snd_pcm_drop(pcm_.get());
    }

    // Playback writes one period at a time. A capture read takes up to 100 ms
    // (never more than half the buffer, which would skip data): blocking reads
    // of a few periods cost a fraction of the system calls of period reads,
    // and a stop still waits for at most one of them.
    std::size_t ChunkBytes() const override
    {
        if (direction_ == Direction::Output) return period_ * format_.nBlockAlign;
        const snd_pcm_uframes_t tenth = std::max<snd_pcm_uframes_t>(format_.nSamplesPerSec / 10, period_);
        return std::min(tenth, std::max<snd_pcm_uframes_t>(buffer_ / 2, 1)) * format_.nBlockAlign;
    }

    void Start() override
    {
        snd_pcm_drop(pcm_.get());
        snd_pcm_prepare(pcm_.get());
        if (const int error = snd_pcm_start(pcm_.get()); error < 0) Report("cannot start capturing", error);
    }

    void Stop() override
    {
        snd_pcm_drop(pcm_.get());
        if (direction_ == Direction::Output) snd_pcm_prepare(pcm_.get());
    }

    Transfer Read(std::span<std::byte> into) override
    {
        const std::size_t align = format_.nBlockAlign;
        std::size_t done = 0;
        while (done + align <= into.size()) {
            const auto frames = static_cast<snd_pcm_uframes_t>((into.size() - done) / align);
            if (inputEnd_ && !inputEnd_->Known()) Silence(into.subspan(done));
            const snd_pcm_sframes_t got = snd_pcm_readi(pcm_.get(), into.data() + done, frames);
            if (got >= 0) {
                const std::size_t bytes = static_cast<std::size_t>(got) * align;
                if (inputEnd_ && inputEnd_->Known()) {
                    const std::size_t unfilled = inputEnd_->Unfilled(bytes);
                    Silence(into.subspan(done + bytes - unfilled, unfilled));
                }
                done += bytes;
                continue;
            }
            if (got == -EPIPE) {
                RecoverOverrun();
            } else if (got == -ESTRPIPE) {
                Resume();
            } else if (got != -EAGAIN && got != -EINTR) {
                return Lost(done, static_cast<int>(got));
            }
        }
        return {done, false};
    }

    Transfer Write(std::span<const std::byte> from) override
    {
        const std::size_t align = format_.nBlockAlign;
        std::size_t done = 0;
        while (done + align <= from.size()) {
            const auto frames = static_cast<snd_pcm_uframes_t>((from.size() - done) / align);
            const snd_pcm_sframes_t put = snd_pcm_writei(pcm_.get(), from.data() + done, frames);
            if (put >= 0) {
                done += static_cast<std::size_t>(put) * align;
                continue;
            }
            if (put == -EPIPE) {
                RecoverUnderrun();
            } else if (put == -ESTRPIPE) {
                Resume();
            } else if (put != -EAGAIN && put != -EINTR) {
                return Lost(done, static_cast<int>(put));
            }
        }
        idle_ = false;
        return {done, false};
    }

    std::size_t PendingFrames() override
    {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_.get(), &delay) < 0 || delay < 0) return 0;  // stopped by an underrun: all heard
        return static_cast<std::size_t>(delay);
    }

    std::size_t ReadableBytes() override { return WritableBytes(); }

    std::size_t WritableBytes() override
    {
        // The last known room (or, capturing, what waits to be read),
        // without asking the hardware: a stale answer is too small, never
        // too large.
        const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_.get());
        return room > 0 ? static_cast<std::size_t>(room) * format_.nBlockAlign : 0;
    }

    // The owner refills a run of records it was handed back together; the
    // wait for the rest of a run that is cut short (the data ended, the
    // owner paused) only delays records the device's buffer has room for,
    // while each end of that wait wakes the device thread: a longer wait
    // spares a playback that runs faster than real time a wake-up every few
    // milliseconds. It stays well below the device's buffer.
    std::chrono::microseconds RefillWait() const override { return std::chrono::microseconds(kPeriodUs); }

    void Idle() override
    {
        idle_ = true;
        // Below the start threshold nothing would ever play: start what is there.
        if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED && PendingFrames() > 0) snd_pcm_start(pcm_.get());
    }

    DWORD Overruns() const override { return overruns_.load(std::memory_order_relaxed); }
    DWORD Underruns() const override { return underruns_.load(std::memory_order_relaxed); }

private:
    // What a file plugin counts past its input file's end is silence, as a
    // sound card records it, not what the buffer held before.
    void Silence(std::span<std::byte> bytes) const
    {
        if (!bytes.empty()) std::memset(bytes.data(), format_.wBitsPerSample == 8 ? 0x80 : 0, bytes.size());
    }

    void RecoverOverrun()
    {
        const DWORD count = overruns_.fetch_add(1, std::memory_order_relaxed) + 1;
        std::fprintf(stderr, "wave: capture overrun %lu on ALSA device '%s': about %llu frames lost\n",
                     static_cast<unsigned long>(count), name_.c_str(),
                     static_cast<unsigned long long>(FramesLostInOverrun()));
        snd_pcm_prepare(pcm_.get());
        snd_pcm_start(pcm_.get());
    }

    // What the full buffer held plus what came while the stream stood still.
    std::uint64_t FramesLostInOverrun()
    {
        snd_pcm_status_t* status = nullptr;
        snd_pcm_status_alloca(&status);
        std::uint64_t lost = buffer_;
        if (snd_pcm_status(pcm_.get(), status) == 0) {
            snd_htimestamp_t now{}, stopped{};
            snd_pcm_status_get_htstamp(status, &now);
            snd_pcm_status_get_trigger_htstamp(status, &stopped);
            const double seconds = static_cast<double>(now.tv_sec - stopped.tv_sec) +
                                   static_cast<double>(now.tv_nsec - stopped.tv_nsec) / 1e9;
            if (seconds > 0 && seconds < 86400) lost += static_cast<std::uint64_t>(seconds * format_.nSamplesPerSec);
        }
        return lost;
    }

    void RecoverUnderrun()
    {
        // Running dry after the core stopped feeding (pause, no header) is
        // expected; while it was feeding, it is a gap the listener hears.
        if (!idle_) {
            const DWORD count = underruns_.fetch_add(1, std::memory_order_relaxed) + 1;
            std::fprintf(stderr, "wave: playback underrun %lu on ALSA device '%s'\n", static_cast<unsigned long>(count),
                         name_.c_str());
        }
        snd_pcm_prepare(pcm_.get());
    }

    void Resume()
    {
        int error = 0;
        while ((error = snd_pcm_resume(pcm_.get())) == -EAGAIN) snd_pcm_wait(pcm_.get(), 100);
        if (error < 0) snd_pcm_prepare(pcm_.get());
        if (direction_ == Direction::Input) snd_pcm_start(pcm_.get());
    }

    Transfer Lost(std::size_t done, int error)
    {
        Report("device lost", error);
        return {done, true};
    }

    void Report(const char* what, int error) const
    {
        std::fprintf(stderr, "wave: ALSA device '%s': %s: %s\n", name_.c_str(), what, snd_strerror(error));
    }

    const std::string name_;
    const Direction direction_;
    const WAVEFORMATEX format_;
    PcmHandle pcm_;
    const snd_pcm_uframes_t period_;
    const snd_pcm_uframes_t buffer_;
    std::atomic<DWORD> overruns_{0};   // read by the owner's thread
    std::atomic<DWORD> underruns_{0};  // read by the owner's thread
    bool idle_ = true;
    std::optional<InputFileEnd> inputEnd_;  // capture from a file plugin's PCM
};

int SetUp(snd_pcm_t* pcm, Direction direction, const WAVEFORMATEX& format, snd_pcm_uframes_t& period,
          snd_pcm_uframes_t& buffer)
{
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int error = snd_pcm_hw_params_any(pcm, hw);
    if (error >= 0) error = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (error >= 0) error = snd_pcm_hw_params_set_format(pcm, hw, SampleFormat(format));
    if (error >= 0) error = snd_pcm_hw_params_set_channels(pcm, hw, format.nChannels);
    if (error >= 0) error = snd_pcm_hw_params_set_rate(pcm, hw, format.nSamplesPerSec, 0);
    if (error < 0) return error;
    unsigned bufferUs = direction == Direction::Input ? kCaptureBufferUs : kPlaybackBufferUs;
    unsigned periodUs = kPeriodUs;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr);  // a preference, not a need
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr);
    if ((error = snd_pcm_hw_params(pcm, hw)) < 0) return error;
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    // Period-sized transfers stay below the buffer (a larger read skips data).
    period = std::clamp<snd_pcm_uframes_t>(period, 1, std::max<snd_pcm_uframes_t>(buffer / 2, 1));

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if ((error = snd_pcm_sw_params_current(pcm, sw)) < 0) return error;
    if (direction == Direction::Output) snd_pcm_sw_params_set_start_threshold(pcm, sw, period);
    return snd_pcm_sw_params(pcm, sw);
}

}  // namespace

void InstallErrorHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(PrintAlsaMessage); });
}

QuietScope::QuietScope() { ++quietDepth; }
QuietScope::~QuietScope() { --quietDepth; }

MMRESULT ResultOf(int error)
{
    switch (-error) {
    case 0: return MMSYSERR_NOERROR;
    case ENOENT:  // an unknown PCM, or `default` with no card
    case ENODEV:
    case ENXIO: return MMSYSERR_NODRIVER;
    case EBUSY:
    case EAGAIN: return MMSYSERR_ALLOCATED;
    case ENOMEM: return MMSYSERR_NOMEM;
    case EINVAL: return WAVERR_BADFORMAT;
    default: return MMSYSERR_ERROR;
    }
}

snd_pcm_format_t SampleFormat(const WAVEFORMATEX& format)
{
    switch (format.wBitsPerSample) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    case 32: return SND_PCM_FORMAT_S32_LE;
    default: return SND_PCM_FORMAT_UNKNOWN;
    }
}

int OpenPcm(const std::string& name, Direction direction, int flags, PcmHandle& pcm)
{
    snd_pcm_t* raw = nullptr;
    const int error = snd_pcm_open(
        &raw, name.c_str(), direction == Direction::Input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, flags);
    pcm.reset(error < 0 ? nullptr : raw);
    return error;
}

MMRESULT OpenStream(const std::string& name, Direction direction, const WAVEFORMATEX& format,
                    std::unique_ptr<Stream>& stream)
{
    PcmHandle pcm;
    if (const int error = OpenPcm(name, direction, 0, pcm); error < 0) return ResultOf(error);
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t buffer = 0;
    if (const int error = SetUp(pcm.get(), direction, format, period, buffer); error < 0)
        return error == -EINVAL ? WAVERR_BADFORMAT : ResultOf(error);
    stream = std::make_unique<AlsaStream>(name, direction, format, std::move(pcm), period, buffer);
    return MMSYSERR_NOERROR;
}

}  // namespace win::wave::alsa
