// A recording process killed with SIGKILL at a moment of its own choosing:
// the file it leaves opens in sndfile-info, soxi, ffprobe and our reader with
// all but at most the last second of what it had written, and every sample
// each of them decodes is the source's. The program records a paced virtual
// ramp in window or thread mode (tests/programs/recording_until_killed);
// bench/killed_recording.sh kills it 20 times at random moments.
#include "tests/engine/capture_fixtures.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <random>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace mm::testing;

const std::string Program = nv::testing::TestBinaryDir() + "/recording_until_killed";
constexpr std::uint64_t Second = 44100 * 4;

// The recording process, its report of the bytes written read from a pipe.
class RecordingProcess {
public:
    RecordingProcess(const std::string& mode, const std::string& output)
    {
        int ends[2];
        if (::pipe(ends) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        std::string args[] = {Program, "record", mode, output};
        char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
        if (::posix_spawn(&FPid, Program.c_str(), &actions, nullptr, argv, environ) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        FReport = ends[0];
    }
    ~RecordingProcess()
    {
        Kill();
        if (FReport >= 0) ::close(FReport);
    }
    bool Started() const { return FPid > 0 && FReport >= 0; }

    // Reads the reports until `bytes` have been written; false when the
    // process ended first.
    bool WaitForWritten(std::uint64_t bytes)
    {
        while (FWritten < bytes)
            if (!ReadReport()) return false;
        return true;
    }
    void Kill()
    {
        if (FPid <= 0) return;
        ::kill(FPid, SIGKILL);
        int status = 0;
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
        while (ReadReport()) {
        }
    }
    std::uint64_t Written() const { return FWritten; }

private:
    // One read of the pipe; every whole "written N" line in it counts.
    bool ReadReport()
    {
        char chunk[4096];
        const ssize_t got = ::read(FReport, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) return true;
        if (got <= 0) return false;
        FPending.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; (end = FPending.find('\n')) != std::string::npos; FPending.erase(0, end + 1))
            if (FPending.rfind("written ", 0) == 0) FWritten = std::stoull(FPending.substr(8, end - 8));
        return true;
    }

    pid_t FPid = -1;
    int FReport = -1;
    std::string FPending;
    std::uint64_t FWritten = 0;
};

// What one reader made of the file: its frame count and whether every
// sample it decoded is the ramp's.
struct Seen {
    std::string reader;
    std::uint64_t frames;
    bool samplesAreTheSource;
};

class KilledRecordingTest : public CaptureTest {
protected:
    bool IsRamp(const std::string& rawPath) const
    {
        const ByteVector samples = ReadBytes(rawPath);
        return samples == win::wave::VirtualRamp(Stereo16(), 0, samples.size() / 4);
    }
    std::uint64_t Frames(const std::string& text) const { return text.empty() ? 0 : std::stoull(text); }

    std::vector<Seen> Readers(const std::string& wave)
    {
        const std::string raw = PathOf("decoded.raw");
        std::vector<Seen> seen;
        auto decoded = [&](const std::string& command) { return RunTool(command).status == 0 && IsRamp(raw); };
        seen.push_back({"sndfile-info", Frames(SndfileFrames(wave)),
                        decoded("sndfile-convert -pcm16 " + Quote(wave) + " " + Quote(raw))});
        seen.push_back({"soxi", Frames(SoxFrames(wave)), decoded("sox " + Quote(wave) + " -t raw " + Quote(raw))});
        seen.push_back({"ffprobe", Frames(FfprobeFrames(wave)),
                        decoded("ffmpeg -v error -y -i " + Quote(wave) + " -f s16le " + Quote(raw))});
        const ToolResult ours = RunTool(Quote(Program) + " read " + Quote(wave));
        const std::size_t blank = ours.output.find(' ');
        seen.push_back({"ours", ours.status == 0 ? Frames(ours.output.substr(0, blank)) : 0,
                        ours.status == 0 && ours.output.substr(blank + 1) == "ramp\n"});
        return seen;
    }
};

TEST_F(KilledRecordingTest, EveryReaderOpensTheFileWithAllButTheLastSecond)
{
    const std::uint32_t seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint64_t> moment(Second * 11 / 10, Second * 26 / 10);
    for (const char* mode : {"window", "thread", "window"}) {
        const std::uint64_t killAt = moment(random);
        SCOPED_TRACE(std::string(mode) + ", killed after " + std::to_string(killAt) + " bytes (seed " +
                     std::to_string(seed) + ")");
        const std::string wave = PathOf(std::string(mode) + ".wav");
        RecordingProcess recording(mode, wave);
        ASSERT_TRUE(recording.Started());
        ASSERT_TRUE(recording.WaitForWritten(killAt)) << "the recording ended by itself";
        recording.Kill();
        const std::uint64_t written = recording.Written() / 4;
        for (const Seen& seen : Readers(wave)) {
            SCOPED_TRACE(seen.reader + " sees " + std::to_string(seen.frames) + " of " + std::to_string(written) +
                         " frames");
            EXPECT_LE(seen.frames, written);
            EXPECT_LE(written - std::min(seen.frames, written), 44100u);
            EXPECT_TRUE(seen.samplesAreTheSource);
        }
    }
}

}  // namespace
