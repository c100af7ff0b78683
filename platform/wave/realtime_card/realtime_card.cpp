// An ALSA PCM plugin of the project's own: a sound card made of two files
// that keeps real time. Its capture plays a raw file (16-bit little-endian
// stereo at 44100 Hz, over and over), its playback writes what it is given
// into a raw file made anew by each open, and both move exactly 44100 frames
// a second by the monotonic clock, as a card's converters do. It is an ALSA
// external I/O plugin (ioplug), so every ALSA program sees the same card:
//
//     pcm_type.nvrealtime { lib "/path/libasound_module_pcm_nvrealtime.so" }
//     pcm.card { type nvrealtime capture "/path/in.raw" playback "/path/out.raw" }
//
// Put `plug` before it for other formats and rates.
//
// A program that comes late loses nothing and the clock holds: the card
// waits for it (a capture never runs more than a buffer ahead of what was
// read, a playback never plays what was not written) and then catches up
// with the clock as fast as the program moves the sound, so there are no
// overruns or underruns and an hour takes an hour.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr unsigned kRate = 44100;
constexpr unsigned kChannels = 2;
constexpr unsigned kFrameBytes = 4;

struct RealtimeCard {
    snd_pcm_ioplug_t io{};
    std::string path;              // the capture file read or the playback file written
    int file = -1;                 // open once the stream is prepared (playback) or at open (capture)
    int timer = -1;                // a timerfd ticking once a period while running: the poll descriptor
    std::uint64_t fileFrames = 0;  // capture: the file's length in whole frames
    std::uint64_t fileAt = 0;      // capture: the next frame of the file to read

    bool running = false;
    std::uint64_t heldFrames = 0;   // the clock's frames since the prepare while not running
    std::uint64_t stoppedAt = 0;    // the clock's frame when it last stopped running
    std::uint64_t position = 0;     // frames the card has moved since the prepare
    std::uint64_t transferred = 0;  // frames the program has written or read since then
    std::uint64_t boundary = 0;
    timespec started{};
};

RealtimeCard& CardOf(snd_pcm_ioplug_t* io) { return *static_cast<RealtimeCard*>(io->private_data); }

std::uint64_t FramesSince(const timespec& from)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t ns = (now.tv_sec - from.tv_sec) * 1'000'000'000LL + (now.tv_nsec - from.tv_nsec);
    const auto whole = static_cast<std::uint64_t>(ns / 1'000'000'000LL);
    const auto part = static_cast<std::uint64_t>(ns % 1'000'000'000LL);
    return whole * kRate + part * kRate / 1'000'000'000u;
}

// The card's position: the clock's frames while running, held where the
// program has not kept up.
void Advance(RealtimeCard& card)
{
    if (!card.running) return;
    const std::uint64_t clock = FramesSince(card.started) - card.heldFrames;
    const std::uint64_t limit =
        card.io.stream == SND_PCM_STREAM_PLAYBACK ? card.transferred : card.transferred + card.io.buffer_size;
    card.position = std::max(card.position, std::min(clock, limit));
}

std::uint64_t Avail(const RealtimeCard& card)
{
    if (card.io.stream == SND_PCM_STREAM_CAPTURE) return card.position - card.transferred;
    return card.io.buffer_size - (card.transferred - card.position);
}

void ArmTimer(RealtimeCard& card, bool on)
{
    itimerspec tick{};
    if (on) {
        const long ns = static_cast<long>(card.io.period_size * 1'000'000'000ull / kRate);
        tick.it_interval = {ns / 1'000'000'000, ns % 1'000'000'000};
        tick.it_value = tick.it_interval;
    }
    timerfd_settime(card.timer, 0, &tick, nullptr);
}

int Start(snd_pcm_ioplug_t* io)
{
    RealtimeCard& card = CardOf(io);
    if (!card.running) card.heldFrames += FramesSince(card.started) - card.stoppedAt;
    card.running = true;
    ArmTimer(card, true);
    return 0;
}

int Stop(snd_pcm_ioplug_t* io)
{
    RealtimeCard& card = CardOf(io);
    Advance(card);
    if (card.running) card.stoppedAt = FramesSince(card.started);
    card.running = false;
    ArmTimer(card, false);
    return 0;
}

int Pause(snd_pcm_ioplug_t* io, int enable) { return enable ? Stop(io) : Start(io); }

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io)
{
    RealtimeCard& card = CardOf(io);
    Advance(card);
    return static_cast<snd_pcm_sframes_t>(card.position % card.boundary);
}

int Prepare(snd_pcm_ioplug_t* io)
{
    RealtimeCard& card = CardOf(io);
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_uframes_t boundary = 0;
    if (snd_pcm_sw_params_current(io->pcm, sw) < 0 || snd_pcm_sw_params_get_boundary(sw, &boundary) < 0 ||
        boundary == 0)
        boundary = io->buffer_size;
    card.boundary = boundary;
    if (io->stream == SND_PCM_STREAM_PLAYBACK && card.file < 0) {
        card.file = open(card.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (card.file < 0) {
            SNDERR("cannot make %s: %s", card.path.c_str(), std::strerror(errno));
            return -errno;
        }
    }
    card.running = false;
    ArmTimer(card, false);
    clock_gettime(CLOCK_MONOTONIC, &card.started);
    card.heldFrames = card.stoppedAt = card.position = card.transferred = 0;
    return 0;
}

std::byte* FramesAt(const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset)
{
    return static_cast<std::byte*>(areas[0].addr) + (areas[0].first + offset * areas[0].step) / 8;
}

snd_pcm_sframes_t WriteFrames(RealtimeCard& card, const std::byte* data, std::size_t bytes)
{
    for (std::size_t done = 0; done < bytes;) {
        const ssize_t put = write(card.file, data + done, bytes - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put < 0 ? -errno : -EIO;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

// Reads the capture file from where it is, again from its beginning at its
// end; an empty file gives silence.
snd_pcm_sframes_t ReadFrames(RealtimeCard& card, std::byte* data, std::uint64_t frames)
{
    if (card.fileFrames == 0) {
        std::memset(data, 0, frames * kFrameBytes);
        return 0;
    }
    while (frames > 0) {
        const std::uint64_t run = std::min(frames, card.fileFrames - card.fileAt);
        const std::size_t bytes = run * kFrameBytes;
        for (std::size_t done = 0; done < bytes;) {
            const ssize_t got =
                pread(card.file, data + done, bytes - done, static_cast<off_t>(card.fileAt * kFrameBytes + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return got < 0 ? -errno : -EIO;  // the file shrank under the card
            done += static_cast<std::size_t>(got);
        }
        data += bytes;
        frames -= run;
        card.fileAt = (card.fileAt + run) % card.fileFrames;
    }
    return 0;
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                           snd_pcm_uframes_t size)
{
    RealtimeCard& card = CardOf(io);
    std::byte* frames = FramesAt(areas, offset);
    const snd_pcm_sframes_t error = io->stream == SND_PCM_STREAM_PLAYBACK
                                        ? WriteFrames(card, frames, size * kFrameBytes)
                                        : ReadFrames(card, frames, size);
    if (error < 0) return error;
    card.transferred += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

// The timer's tick is taken; the stream is ready when a period can move.
int PollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents)
{
    RealtimeCard& card = CardOf(io);
    if (nfds != 1) return -EINVAL;
    std::uint64_t ticks = 0;
    if (pfd[0].revents & POLLIN) (void)!read(card.timer, &ticks, sizeof ticks);
    Advance(card);
    const bool ready = Avail(card) >= io->period_size || io->state != SND_PCM_STATE_RUNNING;
    *revents = ready ? (io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN) : 0;
    return 0;
}

int Close(snd_pcm_ioplug_t* io)
{
    RealtimeCard* card = &CardOf(io);
    if (card->file >= 0) close(card->file);
    if (card->timer >= 0) close(card->timer);
    delete card;
    return 0;
}

snd_pcm_ioplug_callback_t MakeCallbacks()
{
    snd_pcm_ioplug_callback_t callbacks{};
    callbacks.start = Start;
    callbacks.stop = Stop;
    callbacks.pointer = Pointer;
    callbacks.transfer = Transfer;
    callbacks.close = Close;
    callbacks.prepare = Prepare;
    callbacks.pause = Pause;
    callbacks.poll_revents = PollRevents;
    return callbacks;
}

const snd_pcm_ioplug_callback_t kCallbacks = MakeCallbacks();

int Constrain(snd_pcm_ioplug_t* io)
{
    static const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned format[] = {SND_PCM_FORMAT_S16_LE};
    int error = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    if (error >= 0) error = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, format);
    if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, kChannels, kChannels);
    if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, kRate, kRate);
    if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20);
    if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
    if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 4 << 20);
    return error;
}

// The file a stream of this direction uses, from the PCM's definition.
int FileOf(snd_config_t* conf, snd_pcm_stream_t stream, std::string& path)
{
    const char* wanted = stream == SND_PCM_STREAM_PLAYBACK ? "playback" : "capture";
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* entry = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(entry, &id) < 0) continue;
        const std::string key = id;
        if (key == "comment" || key == "type" || key == "hint") continue;
        if (key != "capture" && key != "playback") {
            SNDERR("unknown field %s", id);
            return -EINVAL;
        }
        const char* value = nullptr;
        if (snd_config_get_string(entry, &value) < 0) {
            SNDERR("%s must be a file name", id);
            return -EINVAL;
        }
        if (key == wanted) path = value;
    }
    if (path.empty()) {
        SNDERR("no %s file given", wanted);
        return -EINVAL;
    }
    return 0;
}

int OpenCaptureFile(RealtimeCard& card)
{
    card.file = open(card.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (card.file < 0) {
        SNDERR("cannot open %s: %s", card.path.c_str(), std::strerror(errno));
        return -errno;
    }
    const off_t size = lseek(card.file, 0, SEEK_END);
    card.fileFrames = size > 0 ? static_cast<std::uint64_t>(size) / kFrameBytes : 0;
    return 0;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(nvrealtime)
{
    (void)root;
    auto* card = new RealtimeCard;
    int error = FileOf(conf, stream, card->path);
    if (error >= 0 && stream == SND_PCM_STREAM_CAPTURE) error = OpenCaptureFile(*card);
    if (error >= 0) {
        card->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (card->timer < 0) error = -errno;
    }
    if (error < 0) {
        if (card->file >= 0) close(card->file);
        delete card;
        return error;
    }
    card->io.version = SND_PCM_IOPLUG_VERSION;
    card->io.name = "Real-time file sound card";
    card->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
    card->io.poll_fd = card->timer;
    card->io.poll_events = POLLIN;
    card->io.mmap_rw = 0;
    card->io.callback = &kCallbacks;
    card->io.private_data = card;
    if ((error = snd_pcm_ioplug_create(&card->io, name, stream, mode)) < 0) {
        Close(&card->io);
        return error;
    }
    if ((error = Constrain(&card->io)) < 0) {
        snd_pcm_ioplug_delete(&card->io);  // closes the card through Close
        return error;
    }
    *pcmp = card->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(nvrealtime)

}  // extern "C"
