// Helpers for the playback tests: a wave-file stage reading a PCM file that
// sox made, feeding a TMMWaveOut whose events are logged (directly, or
// through an ADPCM stage), and sox's own decoding of the file as the bytes
// the device must receive.
#pragma once

#include "engine/convert/adpcm_converter.h"
#include "engine/device/wave_out.h"
#include "engine/file/wave_file.h"
#include "tests/engine/capture_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mm::testing {

// A 16-bit stereo 44100 Hz file of `frames` frames made by sox (white noise,
// so a skipped, repeated or shifted stretch shows), and its data as sox
// decodes it.
struct SoxWave {
    std::string path;
    ByteVector data;
};

inline SoxWave MakeSoxWave(const std::string& path, std::size_t frames, const std::string& scratch)
{
    const ToolResult made = RunTool("sox -R -r 44100 -c 2 -n -b 16 -e signed-integer " + Quote(path) + " synth " +
                                    std::to_string(frames) + "s whitenoise vol 0.5");
    EXPECT_EQ(made.status, 0) << made.output;
    return {path, SoxSamples(path, scratch)};
}

inline ByteVector Repeated(const ByteVector& bytes, int times)
{
    ByteVector all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), bytes.begin(), bytes.end());
    return all;
}

// How a test leaves the last block of a block-coded (ADPCM) file.
enum class LastBlock { AsMade, ChunkEndsInside, FileEndsInside };

// Rewrites the file at `path` with its last block cut to half its length less
// one byte (an odd size, so the chunk gets its pad byte): either its "data"
// chunk ends there and a "LIST" chunk follows, or the file ends there while
// the chunk still claims the whole block.
inline void CutLastBlock(const std::string& path, LastBlock how)
{
    if (how == LastBlock::AsMade) return;
    const ByteVector raw = ReadBytes(path);
    const auto* first = reinterpret_cast<const unsigned char*>(raw.data());
    const Bytes file(first, first + raw.size());
    const auto fmt = FindChunk(file, "fmt ");
    const auto data = FindChunk(file, "data");
    ASSERT_TRUE(fmt && data) << path;
    const unsigned blockAlign = file[fmt->dataOffset + 12] | unsigned{file[fmt->dataOffset + 13]} << 8;
    const auto dataStart = file.begin() + static_cast<long>(data->dataOffset);
    const auto cutEnd = dataStart + static_cast<long>(data->size - blockAlign / 2 - 1);
    const Bytes cut =
        how == LastBlock::FileEndsInside
            ? Bytes(file.begin(), cutEnd)
            : RiffForm(Join({Bytes(file.begin() + 12, dataStart - 8), Chunk("data", Bytes(dataStart, cutEnd)),
                             ListChunk("INFO", Chunk("ICMT", Sz("cut")))}));
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
}

inline const char* LastBlockName(LastBlock how)
{
    return how == LastBlock::AsMade ? "as made" : how == LastBlock::ChunkEndsInside ? "chunk cut" : "file cut";
}

// A wave-file stage reading `file`, linked as the Input of a TMMWaveOut on a
// virtual output device; every event of the component goes to the log.
class PlaybackTest : public CaptureTest {
protected:
    void TearDown() override
    {
        waveOut.reset();
        converter.reset();
        reader.reset();
        CaptureTest::TearDown();
    }

    std::shared_ptr<win::wave::VirtualDevice> AddSpeaker(win::wave::VirtualDeviceConfig config = {})
    {
        config.direction = win::wave::Direction::Output;
        speaker = driver->AddDevice(std::move(config));
        return speaker;
    }

    SoxWave MakeFile(const std::string& name, std::size_t frames)
    {
        return MakeSoxWave(PathOf(name), frames, PathOf("scratch.raw"));
    }

    void MakeChain(const std::string& file, TMMCBMode mode = cmWindow)
    {
        if (!speaker) AddSpeaker();
        reader = std::make_unique<TMMWaveFile>(nullptr);
        reader->Wave()->SetFileName(file);
        reader->Wave()->SetTimeFormat(tfByte);  // positions in the tests are bytes
        waveOut = std::make_unique<TMMWaveOut>(nullptr);
        waveOut->SetCallBackMode(mode);
        waveOut->OnError = [this](vcl::TObject*) { log.Add("error"); };
        waveOut->OnOpen = [this](vcl::TObject*) { log.Add("open"); };
        waveOut->OnStart = [this](vcl::TObject*) { log.Add("start"); };
        waveOut->OnPause = [this](vcl::TObject*) { log.Add("pause"); };
        waveOut->OnRestart = [this](vcl::TObject*) { log.Add("restart"); };
        waveOut->OnLooping = [this](vcl::TObject*) { log.Add("looping"); };
        waveOut->OnClose = [this](vcl::TObject*) { log.Add("close"); };
        waveOut->OnStop = [this](vcl::TObject*) {
            stopThread = std::this_thread::get_id();
            stateAtStop = waveOut->State();
            log.Add("stop");
            if (onStop) onStop();
        };
        waveOut->SetOnBufferReady([this](vcl::TObject*, PWaveHdr header) {
            {
                std::lock_guard guard(passedLock);
                const auto* bytes = reinterpret_cast<const std::byte*>(header->lpData);
                passed.insert(passed.end(), bytes, bytes + header->dwBytesRecorded);
            }
            const int number = ++played;
            if (onPlayed) onPlayed(number, header);
        });
        waveOut->SetInput(reader.get());
    }

    // The same chain with an ADPCM stage between the file and the device.
    void MakeDecodingChain(const std::string& file, TMMCBMode mode = cmWindow)
    {
        MakeChain(file, mode);
        converter = std::make_unique<TMMADPCMConverter>(nullptr);
        converter->SetInput(reader.get());
        waveOut->SetInput(converter.get());
    }

    bool PumpUntilLogged(const std::string& event, std::size_t count = 1, int milliseconds = 10000)
    {
        return Pump([&] { return log.Count(event) >= count; }, milliseconds);
    }

    // Plays the whole file once and waits for the stop.
    void PlayToTheEnd()
    {
        const std::size_t stops = log.Count("stop");
        waveOut->Start();
        ASSERT_TRUE(PumpUntilLogged("stop", stops + 1)) << "no OnStop";
    }

    std::unique_ptr<TMMWaveFile> reader;
    std::unique_ptr<TMMADPCMConverter> converter;  // only in a decoding chain
    std::unique_ptr<TMMWaveOut> waveOut;
    std::shared_ptr<win::wave::VirtualDevice> speaker;
    EventLog log;
    std::atomic<int> played{0};
    // What the component passed down the chain, in order.
    ByteVector passed;
    std::mutex passedLock;
    std::function<void(int, PWaveHdr)> onPlayed;
    std::function<void()> onStop;
    std::thread::id stopThread;
    TMMDeviceState stateAtStop = 0;
};

}  // namespace mm::testing
