// Hours of sound recorded through the recorder window, offscreen, from an
// unpaced virtual device (as fast as the window takes it in), each run
// checked whole: every track file must be valid for sndfile-info (and, at
// the size limit, for ffprobe), and the tracks joined must be exactly what
// the device delivered, so nothing was lost at a split.
//
//     window_long_run_bench split [HOURS]   Auto On over HOURS (7.5) of sound: pieces of 10 to 20
//                                           minutes with 3 s of silence between, one track each
//     window_long_run_bench size-limit      Auto Off: one track grows to the largest size a wave
//                                           file can have (just under 4 GiB, about 6 h 46 min);
//                                           the recording goes on in the next track
//
// Either needs about 4.5 GB free in the temporary folder, and prints what it
// measured: the time taken, the window's memory at each split, where each
// split landed. It ends with status 1 when a check fails.
#include "app/audio_graphics.h"
#include "app/recorder_main.h"
#include "app/silence_split.h"
#include "app/track_text.h"
#include "bench/split_gaps.h"
#include "pack/picture_radio.h"
#include "pack/picture_slider.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"
#include "ui/application.h"
#include "ui/string_grid.h"
#include "vcl/application.h"

#include <QApplication>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr std::uint64_t kRate = 44100;
constexpr std::size_t kFrameBytes = 4;
constexpr std::uint64_t kGapFrames = 3 * kRate;
// The lengths of the pieces, in minutes, taken in turn.
constexpr int kPieceMinutes[] = {10, 14, 20, 12, 17, 11, 19, 15};

bool failed = false;

void Check(bool ok, const std::string& what)
{
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        failed = true;
    }
}

std::string Run(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    const int result = ::pclose(pipe);
    if (status) *status = result;
    return out;
}

long VmRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The pieces-and-gaps source: where frame k lies, and its bytes. A piece
// holds a loud saw wave whose phase follows the frame number, so any frame
// lost or repeated shows; a gap holds silence.
struct Album {
    // The first frame of each gap, up to `frames`.
    std::vector<std::uint64_t> gaps;

    explicit Album(std::uint64_t frames)
    {
        std::uint64_t at = 0;
        for (std::size_t i = 0; at < frames; ++i) {
            at += kPieceMinutes[i % std::size(kPieceMinutes)] * 60 * kRate;
            gaps.push_back(at);
            at += kGapFrames;
        }
    }
    bool InGap(std::uint64_t frame) const
    {
        const auto after = std::upper_bound(gaps.begin(), gaps.end(), frame);
        return after != gaps.begin() && frame < *(after - 1) + kGapFrames;
    }
    void Fill(std::uint64_t first, std::span<std::byte> into) const
    {
        for (std::size_t i = 0; i + kFrameBytes <= into.size(); i += kFrameBytes) {
            const std::uint64_t frame = first + i / kFrameBytes;
            const auto left = static_cast<std::int16_t>(InGap(frame) ? 0 : (frame * 37) % 20000 - 10000);
            const auto right = static_cast<std::int16_t>(InGap(frame) ? 0 : (frame * 53 + 7) % 16000 - 8000);
            std::memcpy(&into[i], &left, 2);
            std::memcpy(&into[i + 2], &right, 2);
        }
    }
};

// The data chunk of a wave file, read in blocks: its offset and size, or
// nothing when the file has none.
std::optional<std::pair<std::uint64_t, std::uint32_t>> DataChunk(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char header[12];
    if (!in.read(header, 12) || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::uint64_t at = 12;
    char chunk[8];
    while (in.seekg(static_cast<std::streamoff>(at)) && in.read(chunk, 8)) {
        std::uint32_t size;
        std::memcpy(&size, chunk + 4, 4);
        if (std::memcmp(chunk, "data", 4) == 0) return std::pair{at + 8, size};
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// Compares the data of the track files, joined, with the source from frame
// 0; returns the frames that matched before the first difference.
std::uint64_t JoinedMatches(const std::vector<std::string>& tracks,
                            const std::function<void(std::uint64_t, std::span<std::byte>)>& source,
                            std::uint64_t& joinedFrames)
{
    std::vector<std::byte> got(1 << 20);
    std::vector<std::byte> want(1 << 20);
    std::uint64_t frame = 0;
    std::uint64_t matched = 0;
    bool same = true;
    for (const std::string& track : tracks) {
        const auto data = DataChunk(track);
        Check(data.has_value(), track + " has a data chunk");
        if (!data) continue;
        std::ifstream in(track, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(data->first));
        std::uint64_t left = data->second;
        while (left > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, got.size()));
            in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(n));
            source(frame, std::span(want).first(n));
            if (same && std::memcmp(got.data(), want.data(), n) != 0) {
                std::size_t i = 0;
                while (got[i] == want[i]) ++i;
                matched = frame + i / kFrameBytes;
                same = false;
            }
            frame += n / kFrameBytes;
            left -= n;
        }
    }
    joinedFrames = frame;
    return same ? frame : matched;
}

// sndfile-info's frame count of a file; -1 when it finds the file broken.
long long SndfileFrames(const std::string& path)
{
    int status = 0;
    const std::string info = Run("sndfile-info '" + path + "' 2>&1", &status);
    const std::size_t at = info.find("Frames      :");
    if (status != 0 || at == std::string::npos || info.find("Error") != std::string::npos) return -1;
    return std::stoll(info.substr(at + 13));
}

long long FfprobeSamples(const std::string& path)
{
    int status = 0;
    const std::string out =
        Run("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 '" + path + "' 2>&1",
            &status);
    return status == 0 && !out.empty() ? std::atoll(out.c_str()) : -1;
}

class WindowRun {
public:
    WindowRun(int argc, char** argv, win::wave::VirtualSignal signal) : FFolder(bench::ScratchFolder("window-long-run"))
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("XDG_CONFIG_HOME", (FFolder / "config").c_str(), 1);
        if (::chdir(FFolder.c_str()) != 0) std::exit(1);
        FApp.emplace(argc, argv);
        ui::StartQtApplication();
        FDriver.emplace();
        FMic = (*FDriver)->AddDevice({.name = "Unpaced line in", .signal = std::move(signal)});
        // The meters' input, started by Stop, has a device of its own, so
        // that the line's count of frames is the recording's alone.
        (*FDriver)->AddDevice({.name = "Monitor"});
        FBoxes.emplace();
        FGraphics.emplace(nullptr);
        FWindow = new nv::TFormAudioRecorderMain(nullptr);
        FWindow->show();
        FWindow->WaveIn()->SetDeviceID(1);
    }
    ~WindowRun()
    {
        delete FWindow;
        vcl::DoneApplication();
        ui::StopQtApplication();
        FGraphics.reset();
        FBoxes.reset();
        FMic.reset();
        FDriver.reset();
        FApp.reset();
        fs::remove_all(FFolder);
    }

    nv::TFormAudioRecorderMain& Window() { return *FWindow; }
    win::wave::VirtualDevice& Mic() { return *FMic; }
    vcl::testing::MessageBoxRecorder& Boxes() { return *FBoxes; }
    std::vector<std::string> Tracks()
    {
        std::vector<std::string> tracks;
        for (int row = 1; row < FWindow->Grid()->RowCount(); ++row) tracks.push_back(FWindow->TrackPath(row));
        return tracks;
    }
    // Pumps the window's messages until `done` holds; false after `limit`.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::minutes limit)
    {
        return vcl::testing::PumpUntil(done, limit);
    }

private:
    fs::path FFolder;
    std::optional<QApplication> FApp;
    std::optional<win::wave::ScopedVirtualDriver> FDriver;
    std::shared_ptr<win::wave::VirtualDevice> FMic;
    std::optional<vcl::testing::MessageBoxRecorder> FBoxes;
    std::optional<nv::TFormAudioGraphics> FGraphics;
    nv::TFormAudioRecorderMain* FWindow = nullptr;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int SplitRun(int argc, char** argv, double hours)
{
    const auto frames = static_cast<std::uint64_t>(hours * 3600 * kRate);
    const Album album(frames + 30 * 60 * kRate);
    WindowRun run(argc, argv, win::wave::GeneratedSignal{[&](std::uint64_t first, std::span<std::byte> into) {
                      album.Fill(first, into);
                  }});
    auto& window = run.Window();
    window.MinSec()->SetPosition(180);
    window.AutoOn()->click();
    const Clock::time_point start = Clock::now();
    window.sbRecordClick();
    std::vector<long> memory{VmRssKiB()};
    int rows = window.Grid()->RowCount();
    while (run.Mic().FramesCaptured() < frames) {
        // One split at a time, each with the memory after it.
        if (!run.PumpUntil(
                [&] {
                    return window.Grid()->RowCount() != rows || run.Mic().FramesCaptured() >= frames ||
                           !window.Recording();
                },
                std::chrono::minutes(30)) ||
            !window.Recording())
            break;
        rows = window.Grid()->RowCount();
        memory.push_back(VmRssKiB());
    }
    window.sbStopClick();
    const double wall = Seconds(Clock::now() - start);
    Check(window.WaveRecorder()->GetState() == mm::dsClosed, "the recording stopped");
    Check(run.Boxes().Count() == 0, "no message during the run");

    const std::vector<std::string> tracks = run.Tracks();
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const long long length = SndfileFrames(tracks[i]);
        Check(length >= 0, tracks[i] + " is valid for sndfile-info");
        at += std::max(length, 0LL);
        const bool last = i + 1 == tracks.size();
        std::printf("%s: %6.2f min, %s", fs::path(tracks[i]).filename().c_str(), length / 60.0 / kRate,
                    last                  ? "ended by Stop"
                    : album.InGap(at - 1) ? "ends in a gap"
                                          : "ENDS OUTSIDE A GAP");
        if (!last) {
            for (std::uint64_t gap : album.gaps)
                if (at >= gap && at < gap + kGapFrames) std::printf(", %.0f ms into it", (at - gap) * 1000.0 / kRate);
            Check(album.InGap(at - 1), tracks[i] + " ends in a gap");
        }
        std::printf("\n");
    }
    std::uint64_t joined = 0;
    const std::uint64_t matched = JoinedMatches(
        tracks, [&](std::uint64_t first, std::span<std::byte> into) { album.Fill(first, into); }, joined);
    const std::uint64_t captured = run.Mic().FramesCaptured();
    std::printf("recorded %.2f h of sound in %.1f s (%.0f x real time) into %zu tracks\n", joined / 3600.0 / kRate,
                wall, joined / double(kRate) / wall, tracks.size());
    std::printf("the device delivered %llu frames, the tracks hold %llu, equal to the source for %llu\n",
                static_cast<unsigned long long>(captured), static_cast<unsigned long long>(joined),
                static_cast<unsigned long long>(matched));
    std::printf("memory (VmRSS): %ld KiB at the start, %ld KiB after the first split, %ld KiB after the last\n",
                memory.front(), memory.size() > 1 ? memory[1] : memory.front(), memory.back());
    Check(joined >= frames, "more than the asked hours recorded");
    Check(matched == joined && joined == captured, "nothing lost or repeated at the splits");
    Check(memory.size() < 3 || memory.back() - memory[1] < 16 * 1024, "memory stays flat");
    return failed ? 1 : 0;
}

int SizeLimitRun(int argc, char** argv)
{
    WindowRun run(argc, argv, win::wave::RampSignal{});
    auto& window = run.Window();
    window.AutoOff()->click();
    const Clock::time_point start = Clock::now();
    window.sbRecordClick();
    // The first track ends at the limit and the second starts; it then takes
    // another minute.
    const bool next =
        run.PumpUntil([&] { return window.Grid()->RowCount() > 2 || !window.Recording(); }, std::chrono::minutes(60));
    Check(next && window.Recording() && window.Grid()->RowCount() == 3, "the recording went on into Track02.wav");
    const std::uint64_t until = run.Mic().FramesCaptured() + 60 * kRate;
    run.PumpUntil([&] { return run.Mic().FramesCaptured() >= until || !window.Recording(); }, std::chrono::minutes(10));
    window.sbStopClick();
    const double wall = Seconds(Clock::now() - start);
    Check(run.Boxes().Count() == 0, "no message at the limit");

    const std::vector<std::string> tracks = run.Tracks();
    const std::uintmax_t size = fs::file_size(tracks.front());
    std::printf("Track01.wav: %ju bytes (the limit is %ju), sndfile-info %lld frames, ffprobe %lld samples\n", size,
                std::uintmax_t{0xFFFFFFFF}, SndfileFrames(tracks.front()), FfprobeSamples(tracks.front()));
    const auto data = DataChunk(tracks.front());
    // The window splits a margin short of the limit; what was on its way
    // fills part of the margin.
    Check(size <= 0xFFFFFFFFu && size > 0xFFFFFFFFu - nv::SizeLimitMargin - 64 * 1024,
          "Track01.wav ends just under 4 GiB");
    Check(data && SndfileFrames(tracks.front()) == data->second / 4, "Track01.wav is whole for sndfile-info");
    Check(data && FfprobeSamples(tracks.front()) == data->second / 4, "Track01.wav is whole for ffprobe");
    Check(tracks.size() == 2 && SndfileFrames(tracks.back()) > 0, "Track02.wav is valid for sndfile-info");
    win::WAVEFORMATEX format{};
    format.wFormatTag = win::WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = kRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = kRate * 4;
    std::uint64_t joined = 0;
    const std::uint64_t matched = JoinedMatches(
        tracks,
        [&](std::uint64_t first, std::span<std::byte> into) {
            const auto ramp = win::wave::VirtualRamp(format, first, into.size() / kFrameBytes);
            std::memcpy(into.data(), ramp.data(), into.size());
        },
        joined);
    std::printf(
        "recorded %.2f h of sound in %.1f s; the device delivered %llu frames, the tracks hold %llu, equal "
        "to the source for %llu\n",
        joined / 3600.0 / kRate, wall, static_cast<unsigned long long>(run.Mic().FramesCaptured()),
        static_cast<unsigned long long>(joined), static_cast<unsigned long long>(matched));
    Check(matched == joined && joined == run.Mic().FramesCaptured(), "nothing lost at the limit");
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "split") return SplitRun(argc, argv, argc > 2 ? std::atof(argv[2]) : 7.5);
    if (mode == "size-limit") return SizeLimitRun(argc, argv);
    std::fprintf(stderr, "usage: window_long_run_bench split [HOURS] | size-limit\n");
    return 2;
}
