// Feeds arbitrary format records and data through our compression manager:
// a conversion chain to 44100 Hz stereo 16-bit PCM driven directly (chunks
// of chosen sizes, resets, a flush at the end), and the PCM converter stage
// pulling the same data from an upstream that cuts it at chosen places. The
// input's first bytes make the format record (tag, channels, rate, sizes,
// extra bytes; now and then a geometry that agrees with itself, so decoders
// get past their checks) and seed the choices; the rest is the data. Every
// buffer the fuzzer hands over has exactly its stated size, so a read past
// it shows under AddressSanitizer.
#include "engine/chain/buffer_pool.h"
#include "engine/chain/dsp_component.h"
#include "engine/convert/acm_chain.h"
#include "engine/convert/pcm_converter.h"
#include "engine/format/acm_binding.h"
#include "fuzz/fuzz_input.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using fuzz::Check;
using fuzz::Reader;
using fuzz::Steer;

// Tags the manager decodes or converts, and a few it does not.
constexpr win::WORD Tags[] = {0x0001, 0x0002, 0x0003, 0x0006, 0x0007, 0x0011, 0x0031,
                              0x0050, 0x0055, 0x0045, 0x0022, 0xFFFE, 0x0000, 0x1234};
constexpr win::DWORD Rates[] = {8000, 11025, 22050, 44100, 48000, 1, 768000, 96000};

// Fields that agree with one another for the tag, as a real file has them.
void Harmonise(win::WAVEFORMATEX& head, std::vector<std::uint8_t>& extra)
{
    const win::WORD channels = head.nChannels;
    auto setExtra = [&](std::size_t size) { extra.resize(size, 0); };
    auto putWord = [&](std::size_t at, win::WORD value) {
        if (at + 2 <= extra.size()) {
            extra[at] = static_cast<std::uint8_t>(value);
            extra[at + 1] = static_cast<std::uint8_t>(value >> 8);
        }
    };
    switch (head.wFormatTag) {
    case 0x0001:
        head.wBitsPerSample = static_cast<win::WORD>(8 * (1 + head.wBitsPerSample % 4));
        head.nBlockAlign = static_cast<win::WORD>(channels * head.wBitsPerSample / 8);
        setExtra(0);
        break;
    case 0x0003:
        head.wBitsPerSample = head.wBitsPerSample & 1 ? 64 : 32;
        head.nBlockAlign = static_cast<win::WORD>(channels * head.wBitsPerSample / 8);
        break;
    case 0x0006:
    case 0x0007:
        head.wBitsPerSample = 8;
        head.nBlockAlign = channels;
        break;
    case 0x0011:
        head.wBitsPerSample = 4;
        head.nBlockAlign = static_cast<win::WORD>(256 * channels);
        setExtra(2);
        putWord(0, static_cast<win::WORD>((head.nBlockAlign - 4 * channels) * 8 / (4 * channels) + 1));
        break;
    case 0x0002:
        head.wBitsPerSample = 4;
        head.nBlockAlign = static_cast<win::WORD>(256 * channels);
        if (extra.size() < 4) setExtra(32);
        putWord(0, static_cast<win::WORD>((head.nBlockAlign - 7 * channels) * 8 / (4 * channels) + 2));
        putWord(2, 7);
        break;
    case 0x0031:
        head.nChannels = 1;
        head.wBitsPerSample = 0;
        head.nBlockAlign = 65;
        setExtra(2);
        putWord(0, 320);
        break;
    case 0x0055:
        head.nBlockAlign = 1;
        head.wBitsPerSample = 0;
        setExtra(12);
        break;
    default: break;
    }
    head.nAvgBytesPerSec = head.nSamplesPerSec * head.nBlockAlign;
}

// A format record of exactly its stored size.
std::vector<std::uint8_t> MakeFormat(Reader& in)
{
    const std::uint8_t shape = in.Byte();
    win::WAVEFORMATEX head{};
    head.wFormatTag = (shape & 0x10) ? in.Word() : Tags[in.Byte() % std::size(Tags)];
    head.nChannels = static_cast<win::WORD>(in.Byte() % 10);
    head.nSamplesPerSec = (shape & 0x20) ? in.Word() * 0x101u : Rates[in.Byte() % std::size(Rates)];
    head.nAvgBytesPerSec = in.Word();
    head.nBlockAlign = in.Word();
    head.wBitsPerSample = in.Byte();
    std::vector<std::uint8_t> extra(in.Byte() % 48);
    for (auto& byte : extra) byte = in.Byte();
    if (shape & 0x40) {
        head.nChannels = static_cast<win::WORD>(1 + head.nChannels % 2);
        Harmonise(head, extra);
    }
    head.cbSize = static_cast<win::WORD>(extra.size());
    std::vector<std::uint8_t> record(sizeof(win::WAVEFORMATEX) + extra.size());
    std::memcpy(record.data(), &head, sizeof head);
    std::copy(extra.begin(), extra.end(), record.begin() + sizeof head);
    return record;
}

const win::WAVEFORMATEX Cd{1, 2, 44100, 176400, 4, 16, 0};

void CheckOutput(const mm::PACMChain chain, std::int32_t produced)
{
    Check(produced >= -1);
    Check(chain->OutputCount >= 0 && chain->OutputCount <= chain->OutputBufferSize);
    Check(chain->OutputReadPosition >= 0 && chain->OutputReadPosition <= chain->OutputCount);
    if (produced > 0) Check(produced % Cd.nBlockAlign == 0);
}

void FuzzChain(const win::WAVEFORMATEX* format, const std::uint8_t* data, std::size_t size, Steer& steer)
{
    const bool realtimeOnly = steer.Next(2) != 0;
    const bool canConvert = mm::ACMCanConvert(format, &Cd, realtimeOnly);
    mm::PACMChain chain =
        mm::ACMCreateChain(format, &Cd, nullptr, 1 + static_cast<std::int32_t>(steer.Next(16384)), realtimeOnly);
    if (chain == nullptr) return;
    Check(canConvert);
    std::size_t at = 0;
    while (at < size && chain->SourceChunk > 0) {
        const auto piece =
            static_cast<std::int32_t>(std::min<std::size_t>(size - at, 1 + steer.Next(chain->SourceChunk)));
        std::memcpy(chain->SourceBuffer, data + at, static_cast<std::size_t>(piece));
        at += static_cast<std::size_t>(piece);
        const std::int32_t produced = mm::ACMChainConvert(chain, piece);
        CheckOutput(chain, produced);
        if (produced < 0) break;
        chain->OutputReadPosition = chain->OutputCount;
        if (steer.Next(32) == 0) {
            Check(mm::ACMChainReset(chain));
            Check(chain->OutputWaiting() == 0 && !chain->MoreOutput);
        }
    }
    // A flushed chain gives out what it holds and then promises nothing more.
    for (int flush = 0;; ++flush) {
        Check(flush < 4096);
        const std::int32_t produced = mm::ACMChainFlush(chain, 0);
        CheckOutput(chain, produced);
        if (produced <= 0) break;
    }
    mm::ACMDestroyChain(chain);
    Check(chain == nullptr);
}

// The head of the chain: serves the data in pieces of chosen sizes.
class Upstream : public mm::TMMDSPComponent {
public:
    Upstream(const std::uint8_t* data, std::size_t size, Steer& steer)
        : TMMDSPComponent(nullptr), FData(data), FSize(size), FSteer(steer)
    {
        ExposeLinks(false, true);
    }
    void BufferLoad(mm::PWaveHdr header, bool& more) override
    {
        std::size_t piece = FSteer.Next(8) == 0 ? 0 : 1 + FSteer.Next(header->dwBufferLength + 1);
        piece = std::min<std::size_t>({piece, header->dwBufferLength, FSize - FAt});
        if (piece > 0) std::memcpy(header->lpData, FData + FAt, piece);
        header->dwBytesRecorded = static_cast<win::DWORD>(piece);
        FAt += piece;
        more = FAt < FSize;
    }
    void Rewind() { FAt = 0; }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FAt = 0;
    Steer& FSteer;
};

void FuzzStage(const win::WAVEFORMATEX* format, const std::uint8_t* data, std::size_t size, Steer& steer)
{
    Upstream upstream(data, size, steer);
    mm::TMMPCMConverter stage(nullptr);
    stage.SetQuality(steer.Next(2) ? mm::cqLow : mm::cqHigh);
    try {
        stage.SetInput(&upstream);
        upstream.SetPWaveFormat(format);
        stage.SetAutoConvert(false);
        stage.SetBitLength(mm::b16Bit);
        stage.SetMode(mm::mStereo);
        stage.SetSampleRate(44100);
        stage.Opened();
    } catch (const mm::EMMConverterError&) {
        return;
    }
    stage.Started();
    for (int pull = 0; pull < 4096; ++pull) {
        const win::DWORD room = 1 + steer.Next(20000);
        std::vector<std::uint8_t> block(mm::WaveHdrSize() + room);
        mm::PWaveHdr header = mm::InitWaveHdr(block.data(), room);
        bool more = false;
        try {
            stage.BufferLoad(header, more);
        } catch (const mm::EMMConverterError&) {
            Check(!stage.CanConvert());
            break;
        }
        Check(header->dwBytesRecorded <= room);
        if (steer.Next(64) == 0) {
            upstream.Rewind();
            stage.Reset();
        }
        if (!more) break;
    }
    stage.Stopped();
    stage.Closed();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!mm::ACMAvailable()) mm::BindCompressionManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    const std::vector<std::uint8_t> record = MakeFormat(in);
    const auto* format = reinterpret_cast<const win::WAVEFORMATEX*>(record.data());
    Steer steer(in.Word() | std::uint32_t{in.Word()} << 16);
    // The data is copied, so that reading past it shows.
    const std::vector<std::uint8_t> body(in.Rest(), in.Rest() + in.RestSize());
    FuzzChain(format, body.data(), body.size(), steer);
    FuzzStage(format, body.data(), body.size(), steer);
    return 0;
}
