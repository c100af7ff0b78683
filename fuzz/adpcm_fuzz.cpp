// Feeds arbitrary format records and data to the ADPCM decoders and to the
// ADPCM converter stage. The input's first bytes make the format record (tag,
// channels, rate, block alignment, bits, cbSize, samples per block, the
// coefficient pairs) and steer the run (bit length, destination room, how
// the upstream cuts its data, loop restarts, resets); the rest is the data.
// Every buffer has exactly the room it is said to have, so a read or write
// past it shows under AddressSanitizer.
#include "engine/chain/buffer_pool.h"
#include "engine/chain/dsp_component.h"
#include "engine/codec/adpcm_tag2.h"
#include "engine/codec/adpcm_tag3.h"
#include "engine/codec/adpcm_tag33.h"
#include "engine/convert/adpcm_converter.h"
#include "engine/format/wave_format.h"
#include "fuzz/fuzz_input.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using fuzz::Check;
using fuzz::Reader;
using fuzz::Steer;

// A format record of exactly its stored size.
std::vector<std::uint8_t> MakeFormat(Reader& in)
{
    static constexpr win::WORD Tags[] = {2, 3, 0x33, 0x206, 1, 0x11};
    const std::uint8_t shape = in.Byte();
    win::WAVEFORMATEX head{};
    head.wFormatTag = Tags[shape % 6];
    head.nChannels = static_cast<win::WORD>(in.Byte() % 4);
    head.nSamplesPerSec = (shape & 0x80) ? in.Word() * 0x10001u : in.Word();
    head.nAvgBytesPerSec = in.Word();
    head.nBlockAlign = in.Word();
    head.wBitsPerSample = (shape & 0x40) ? in.Byte() : 4;
    head.cbSize = static_cast<win::WORD>(in.Byte() % 48);
    const win::WORD samplesPerBlock = in.Word();
    const std::uint8_t coefficientChoice = in.Byte();
    if (shape & 0x20) {
        // Geometry that agrees with itself, so decoding gets past the gate.
        head.nChannels = static_cast<win::WORD>(1 + (head.nChannels & 1));
        head.cbSize = 32;
        const std::uint32_t block =
            7u * head.nChannels + ((std::max<win::WORD>(samplesPerBlock % 4096, 2) - 2u) * head.nChannels + 1) / 2;
        head.nBlockAlign = static_cast<win::WORD>(block);
    }
    std::vector<std::uint8_t> record(mm::WaveFormatBaseSize + head.cbSize);
    std::memcpy(record.data(), &head, mm::WaveFormatBaseSize);
    auto put = [&](std::size_t at, win::WORD value) {
        if (at + 2 <= record.size()) {
            record[at] = static_cast<std::uint8_t>(value);
            record[at + 1] = static_cast<std::uint8_t>(value >> 8);
        }
    };
    put(18, (shape & 0x20) ? std::max<win::WORD>(samplesPerBlock % 4096, 2) : samplesPerBlock);
    put(20, coefficientChoice < 200 ? mm::ADPCMTag2CoefficientCount : coefficientChoice);
    for (int i = 0; i < mm::ADPCMTag2CoefficientCount; ++i) {
        put(22 + 4 * i, static_cast<win::WORD>(mm::ADPCMTag2StandardCoefficients[i].Coef1));
        put(24 + 4 * i, static_cast<win::WORD>(mm::ADPCMTag2StandardCoefficients[i].Coef2));
    }
    if (coefficientChoice >= 190 && coefficientChoice < 200) put(22 + 4 * (coefficientChoice % 7), 1);
    return record;
}

void FuzzDecoders(const win::WAVEFORMATEX* format, const std::uint8_t* data, std::size_t size, Steer& steer)
{
    const auto count = static_cast<std::uint32_t>(size);
    const std::uint32_t room = steer.Next(4 * count + 64);
    auto out = std::make_unique<std::uint8_t[]>(room + 1);
    const win::WAVEFORMATEX pcm16{1, 2, 8000, 32000, 4, 16, 0};
    const win::WAVEFORMATEX pcm8{1, 2, 8000, 16000, 2, 8, 0};
    const std::uint32_t written =
        mm::DecodeADPCMTag2Blocks(format, steer.Next(2) ? &pcm8 : &pcm16, data, count, out.get(), room);
    Check(written <= room);

    mm::TADPCMState state{};
    for (auto& channel : state.Channel) {
        channel.StepIndex = static_cast<std::int16_t>(steer.Next(2) ? steer.Next(89) : steer.Next(65536));
        channel.Value = static_cast<std::int16_t>(steer.Next(65536));
    }
    Check(mm::tag3::DecodeADPCMBlockMono(state, count, out.get(), data, room) <= room);
    Check(mm::tag3::DecodeADPCMBlockStereo(state, count, out.get(), data, room) <= room);
    Check(mm::tag33::DecodeADPCMBlockMono(state, count, out.get(), data, room) <= room);
    Check(mm::tag33::DecodeADPCMBlockStereo(state, count, out.get(), data, room) <= room);
}

// The head of the chain: serves the data in pieces of chosen sizes, and at
// its end, while loops are left, starts again and marks the loop restart.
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
        if (FAt < FSize) {
            more = true;
        } else if (FLoops-- > 0) {
            FAt = 0;
            header->dwLoopRestart = -1;
            more = true;
        }
    }
    int FLoops = 0;

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FAt = 0;
    Steer& FSteer;
};

void FuzzStage(const win::WAVEFORMATEX* format, const std::uint8_t* data, std::size_t size, Steer& steer)
{
    Upstream upstream(data, size, steer);
    upstream.FLoops = static_cast<int>(steer.Next(3));
    mm::TMMADPCMConverter stage(nullptr);
    stage.SetBitLength(steer.Next(2) ? mm::b16Bit : mm::b8Bit);
    stage.SetEnabled(steer.Next(8) != 0);
    stage.SetInput(&upstream);
    upstream.SetPWaveFormat(format);
    try {
        stage.Opened();
    } catch (const mm::EMMADPCMError&) {
        Check(!stage.CanConvert());
        return;
    }
    stage.Started();
    const mm::WAVEFORMATEX* out = stage.GetPWaveFormat();
    Check(out == nullptr || out->wFormatTag != 1 || (out->nBlockAlign != 0 && out->nAvgBytesPerSec != 0) ||
          format->wFormatTag == 1);
    for (int pull = 0; pull < 2000; ++pull) {
        const win::DWORD room = 1 + steer.Next(20000);
        std::vector<std::uint8_t> block(mm::WaveHdrSize() + room);
        mm::PWaveHdr header = mm::InitWaveHdr(block.data(), room);
        header->dwLooping = 0;
        header->dwLoopCount = 0;
        header->dwLoopsLeft = 0;
        header->dwLoopRestart = 0;
        bool more = false;
        try {
            stage.BufferLoad(header, more);
        } catch (const mm::EMMADPCMError&) {
            break;
        }
        Check(header->dwBytesRecorded <= room);
        if (steer.Next(64) == 0) stage.Reset();
        if (steer.Next(128) == 0) {
            stage.Stopped();
            stage.Started();
        }
        if (!more) break;
    }
    stage.Stopped();
    stage.Closed();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    const std::vector<std::uint8_t> record = MakeFormat(in);
    const auto* format = reinterpret_cast<const win::WAVEFORMATEX*>(record.data());
    Steer steer(in.Word() | std::uint32_t{in.Word()} << 16);
    // The data is copied, so that reading past it shows.
    const std::vector<std::uint8_t> body(in.Rest(), in.Rest() + in.RestSize());
    FuzzDecoders(format, body.data(), body.size(), steer);
    FuzzStage(format, body.data(), body.size(), steer);
    return 0;
}
