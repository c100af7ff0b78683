// A recording for the tests to kill, and our reader's view of what it left.
//
//     recording_until_killed record window|thread OUTPUT.wav
//         records a paced virtual device's counting ramp (16-bit stereo,
//         44100 Hz, records of 8096 bytes) through TMMWaveRecorder until it
//         is killed, at most 60 s; after each record has been written it
//         prints "written BYTES" with the bytes written so far.
//     recording_until_killed read FILE.wav
//         reads the file through TMMWave and prints "FRAMES ramp" when every
//         sample it holds is the ramp's from frame 0, "FRAMES differs" else.
//     recording_until_killed ramp FILE.raw
//         the same for raw samples (what another reader decoded).
#include "engine/chain/dsp_component.h"
#include "engine/file/wave.h"
#include "engine/transport/wave_recorder.h"
#include "platform/messages.h"
#include "tests/support/virtual_driver.h"
#include "vcl/application.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr win::DWORD RecordBytes = 8096;
constexpr std::int32_t LongestRecordingMs = 60000;

win::WAVEFORMATEX Stereo16() { return win::WAVEFORMATEX{win::WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0}; }

// Behind the recorder: sees each record after the file stage has written it.
class TWrittenCounter final : public mm::TMMDSPComponent {
public:
    TWrittenCounter() : TMMDSPComponent(nullptr) { ExposeLinks(true, true); }

    void BufferReady(mm::PWaveHdr lpWaveHdr) override
    {
        FWritten += lpWaveHdr->dwBytesRecorded;
        char line[48];
        const int length = std::snprintf(line, sizeof line, "written %llu\n", FWritten);
        // Straight to the pipe, so that a kill finds every line a record made;
        // a reader that has gone only loses the report.
        if (lpWaveHdr->dwBytesRecorded > 0) {
            [[maybe_unused]] const ssize_t put = ::write(STDOUT_FILENO, line, static_cast<size_t>(length));
        }
        TMMDSPComponent::BufferReady(lpWaveHdr);
    }

private:
    unsigned long long FWritten = 0;
};

int Record(const std::string& mode, const std::string& output)
{
    auto driver = win::wave::UseVirtualDriver();
    driver->AddDevice({.name = "Paced Ramp", .paced = true});
    mm::TMMWaveRecorder recorder(nullptr);
    TWrittenCounter counter;
    bool stopped = false;
    recorder.SetMode(mm::mStereo);
    recorder.SetBitLength(mm::b16Bit);
    recorder.SetSampleRate(44100);
    recorder.SetBufferSize(RecordBytes);
    recorder.SetCallBackMode(mode == "thread" ? mm::cmThread : mm::cmWindow);
    recorder.SetTimeFormat(mm::tfMillisecond);
    recorder.SetMaxRecordTime(LongestRecordingMs);
    recorder.SetOutput(&counter);
    recorder.OnStop = [&](vcl::TObject*) { stopped = true; };
    recorder.Wave()->SetFileName(output);
    recorder.Start();
    while (!stopped) {
        win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, win::INFINITE, win::QS_ALLINPUT);
        vcl::Application->ProcessMessages();
    }
    recorder.SetOutput(nullptr);
    return 0;
}

// Prints the frames and whether they are the ramp's from frame 0.
int Judge(const std::vector<std::byte>& samples)
{
    const win::WAVEFORMATEX format = Stereo16();
    const std::size_t frames = samples.size() / format.nBlockAlign;
    const std::vector<std::byte> ramp = win::wave::VirtualRamp(format, 0, frames);
    const bool same = samples.size() == ramp.size() && std::memcmp(samples.data(), ramp.data(), ramp.size()) == 0;
    std::printf("%zu %s\n", frames, same ? "ramp" : "differs");
    return 0;
}

int ReadWave(const std::string& path)
{
    mm::TMMWave wave;
    wave.SetFileName(path);
    wave.OpenFile();
    std::vector<std::byte> samples;
    std::vector<std::byte> buffer(RecordBytes);
    for (std::int32_t got; (got = wave.ReadData(buffer.data(), static_cast<std::int32_t>(buffer.size()))) > 0;)
        samples.insert(samples.end(), buffer.begin(), buffer.begin() + got);
    wave.CloseFile();
    return Judge(samples);
}

int ReadRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> samples(chars.size());
    std::memcpy(samples.data(), chars.data(), chars.size());
    return Judge(samples);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "record" && (args[1] == "window" || args[1] == "thread"))
            return Record(args[1], args[2]);
        if (args.size() == 2 && args[0] == "read") return ReadWave(args[1]);
        if (args.size() == 2 && args[0] == "ramp") return ReadRaw(args[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recording_until_killed: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s record window|thread OUTPUT.wav | read FILE.wav | ramp FILE.raw\n", argv[0]);
    return 2;
}
