#include "engine/convert/adpcm_converter.h"

#include "engine/codec/adpcm_tag2.h"
#include "engine/codec/adpcm_tag3.h"
#include "engine/codec/adpcm_tag33.h"
#include "engine/format/pcm.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace mm {

namespace {

constexpr win::WORD TagPCM = win::WAVE_FORMAT_PCM;
constexpr win::WORD Tag3 = 0x0003;
constexpr win::WORD Tag33 = 0x0033;
constexpr win::WORD Tag206 = 0x0206;
// The step-index codecs give four bytes of 16-bit PCM per source byte.
constexpr std::int32_t StepCodecExpansion = 4;
constexpr win::WORD StepCodecBits = 4;

win::WORD TargetBits(TMMBits bits) { return static_cast<win::WORD>((bits + 1) * 8); }

// A target the chain can divide by: 1 or 2 channels, a rate above 0 whose
// byte rate fits 32 bits.
bool FitsAsTarget(const WAVEFORMATEX& input, win::WORD bits)
{
    const win::DWORD frameBytes = input.nChannels * bits / 8u;
    return (input.nChannels == 1 || input.nChannels == 2) && input.nSamplesPerSec != 0 &&
           input.nSamplesPerSec <= std::numeric_limits<win::DWORD>::max() / frameBytes;
}

// Tag 2 is accepted only where the decoder's blocks are the file's blocks:
// nBlockAlign is the length wSamplesPerBlock implies. Any such block length
// and rate is decoded; a chunk holds at least one block.
bool Tag2Decodable(const WAVEFORMATEX& input)
{
    const std::uint32_t blockLength = ADPCMTag2BlockLength(&input);
    return blockLength != 0 && input.nBlockAlign == blockLength;
}

// The step-index codecs are 4-bit; a tag-3 record of another width is IEEE
// floating point (sox and libsndfile write floats so), not this ADPCM.
bool StepCodecDecodable(const WAVEFORMATEX& input) { return input.wBitsPerSample == StepCodecBits; }

// Copies the engine's loop words from one buffer record to another.
void CopyLoopWords(TMMWaveHdr& to, const TMMWaveHdr& from)
{
    to.dwLooping = from.dwLooping;
    to.dwLoopCount = from.dwLoopCount;
    to.dwLoopsLeft = from.dwLoopsLeft;
    to.dwLoopRestart = from.dwLoopRestart;
}

}  // namespace

TMMADPCMConverter::TMMADPCMConverter(vcl::TComponent* AOwner) : TMMDSPComponent(AOwner) { ExposeLinks(true, true); }

TMMADPCMConverter::~TMMADPCMConverter() { CloseConverter(); }

bool TMMADPCMConverter::CanConvert() const { return !FNeedsConversion || FCanConvert; }

void TMMADPCMConverter::SetBitLength(TMMBits Value)
{
    if (Value == FBitLength) return;
    FBitLength = Value;
    UpdateFormat();
}

void TMMADPCMConverter::Loaded()
{
    TMMDSPComponent::Loaded();
    UpdateFormat();
}

void TMMADPCMConverter::SetPWaveFormat(const WAVEFORMATEX*) {}

void TMMADPCMConverter::SetInputFormat(const WAVEFORMATEX* Value)
{
    if (Value != nullptr && Value == FInputFormat.get()) return;
    FInputFormat = CopyWaveFormat(Value);
    UpdateFormat();
}

void TMMADPCMConverter::ComputeTargetFormat()
{
    FTargetFormat.reset();
    if (!FInputFormat || !FEnabled) return;
    const WAVEFORMATEX& input = *FInputFormat;
    const win::WORD bits = TargetBits(FBitLength);
    bool decodable = false;
    switch (input.wFormatTag) {
    case WAVE_FORMAT_ADPCM_TAG2: decodable = Tag2Decodable(input) && FitsAsTarget(input, bits); break;
    case Tag3:
    case Tag33:
    case Tag206: decodable = StepCodecDecodable(input) && FitsAsTarget(input, bits); break;
    default: break;
    }
    if (!decodable) return;
    WAVEFORMATEX target{};
    MakePCMFormat(&target, bits, input.nChannels, input.nSamplesPerSec);
    FTargetFormat = CopyWaveFormat(&target);
}

void TMMADPCMConverter::UpdateFormat()
{
    FNeedsConversion = false;
    FCanConvert = false;
    if (FInputFormat && FEnabled && FInputFormat->wFormatTag != TagPCM) {
        FNeedsConversion = true;
        ComputeTargetFormat();
        if (FTargetFormat && FTargetFormat->wFormatTag == TagPCM) {
            FCanConvert = true;
            TMMDSPComponent::SetPWaveFormat(FTargetFormat.get());
            return;
        }
    }
    TMMDSPComponent::SetPWaveFormat(FInputFormat.get());
}

void TMMADPCMConverter::Opened()
{
    OpenConverter();
    TMMDSPComponent::Opened();
}

void TMMADPCMConverter::Closed()
{
    CloseConverter();
    TMMDSPComponent::Closed();
}

void TMMADPCMConverter::Started()
{
    TMMDSPComponent::Started();
    StartConverter();
}

void TMMADPCMConverter::Stopped()
{
    StopConverter();
    TMMDSPComponent::Stopped();
}

void TMMADPCMConverter::Reset()
{
    TMMDSPComponent::Reset();
    RestartStream();
    // A reposition may land anywhere, also before the end the input reported.
    FMore = false;
    FInputExhausted = false;
}

void TMMADPCMConverter::OpenConverter()
{
    if (FConverterOpen || !FEnabled) return;
    if (FNeedsConversion) {
        if (!FCanConvert) throw EMMADPCMError(ADPCMConvertErrorText);
        const WAVEFORMATEX& input = *FInputFormat;
        FChunkSize = ChunkSize;
        FUnit = 1;
        if (input.wFormatTag == WAVE_FORMAT_ADPCM_TAG2) {
            FCodec = TCodec::Tag2;
            FUnit = input.nBlockAlign;
            // Whole blocks only, and at least one: a block is never decoded
            // from two chunks.
            const std::int32_t blocks = std::max<std::int32_t>(1, ChunkSize / input.nBlockAlign);
            FChunkSize = blocks * input.nBlockAlign;
            FDecodedBufferSize = ADPCMTag2SamplesPerBlock(&input) * FTargetFormat->nBlockAlign * blocks;
        } else {
            FCodec = input.wFormatTag == Tag3 ? TCodec::Tag3 : TCodec::Tag33;
            if (FCodec == TCodec::Tag33 && input.nChannels == 2) FUnit = 2;
            FDecodedBufferSize = StepCodecExpansion * ChunkSize;
        }
        FSourceBuffer = std::make_unique<unsigned char[]>(static_cast<std::size_t>(FChunkSize));
        FDecodedBuffer = std::make_unique<unsigned char[]>(static_cast<std::size_t>(FDecodedBufferSize));
    }
    FConverterOpen = true;
}

void TMMADPCMConverter::CloseConverter()
{
    if (!FConverterOpen) return;
    StopConverter();
    FConverterOpen = false;
    FSourceBuffer.reset();
    FDecodedBuffer.reset();
    FDecodedBufferSize = 0;
    FCodec = TCodec::None;
}

void TMMADPCMConverter::StartConverter()
{
    if (!FConverterOpen || FConverterStarted) return;
    FConverterStarted = true;
    FMore = false;
    FInputExhausted = false;
    RestartStream();
}

void TMMADPCMConverter::StopConverter()
{
    if (!FConverterStarted) return;
    FConverterStarted = false;
    FReadPosition = FDecodedCount;
}

void TMMADPCMConverter::RestartStream()
{
    FReadPosition = FDecodedCount = 0;
    FCarried = 0;
    FState = TADPCMState{};
}

void TMMADPCMConverter::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers)
{
    if (!FConverterOpen || !FConverterStarted || !FEnabled || !FNeedsConversion) {
        TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        return;
    }
    // Undecodable data is never passed on as PCM: after a decode failure the
    // stage delivers nothing until its formats are recomputed.
    if (FInput == nullptr || !FCanConvert) return;

    TMMWaveHdr& record = *lpWaveHdr;
    std::int32_t wanted = record.dwBufferLength > record.dwBytesRecorded
                              ? static_cast<std::int32_t>(record.dwBufferLength - record.dwBytesRecorded)
                              : 0;
    for (;;) {
        Deliver(record, wanted);
        if (record.dwLoopRestart != 0 || !FConverterStarted || wanted <= 0 || !DecodeNextChunk(record)) break;
    }
    MoreBuffers = FMore || FDecodedCount - FReadPosition > 0;
}

void TMMADPCMConverter::Deliver(TMMWaveHdr& Record, std::int32_t& Wanted)
{
    const std::int32_t n = std::min(FDecodedCount - FReadPosition, Wanted);
    if (n <= 0) return;
    std::memcpy(Record.lpData + Record.dwBytesRecorded, FDecodedBuffer.get() + FReadPosition,
                static_cast<std::size_t>(n));
    Wanted -= n;
    FReadPosition += n;
    Record.dwBytesRecorded += static_cast<win::DWORD>(n);
}

bool TMMADPCMConverter::DecodeNextChunk(TMMWaveHdr& Record)
{
    for (;;) {
        bool restarted = false;
        const std::int32_t got = PullChunk(Record, restarted);
        if (!FConverterStarted) return false;
        // At the end of the data, or of one loop pass, what is left is
        // decoded as it stands, and the next pass starts the stream afresh.
        const bool final = FInputExhausted || restarted;
        const std::int32_t sourceBytes = FCarried + got;
        const std::int32_t whole = final ? sourceBytes : sourceBytes - sourceBytes % FUnit;
        const std::int32_t result = DecodeChunk(sourceBytes, whole);
        if (restarted) RestartStream();
        if (whole == 0 && !final) continue;  // an unfinished unit waits for the next pull
        if (result <= 0) {
            if (final) return false;
            FCanConvert = false;
            throw EMMADPCMError(ADPCMConvertErrorText);
        }
        FDecodedCount = result;
        FReadPosition = 0;
        return true;
    }
}

std::int32_t TMMADPCMConverter::PullChunk(TMMWaveHdr& Record, bool& Restarted)
{
    if (FInputExhausted) return 0;
    const auto room = static_cast<win::DWORD>(FChunkSize - FCarried);
    FOwnHeader = TMMWaveHdr{};
    FOwnHeader.lpData = reinterpret_cast<char*>(FSourceBuffer.get() + FCarried);
    FOwnHeader.dwBufferLength = room;
    CopyLoopWords(FOwnHeader, Record);
    FMore = false;
    TMMDSPComponent::BufferLoad(&FOwnHeader, FMore);
    // A supplier that claims more than the room it was given is taken at the room.
    const auto got = static_cast<std::int32_t>(std::min(FOwnHeader.dwBytesRecorded, room));  // never negative
    Restarted = FOwnHeader.dwLoopRestart != 0;
    CopyLoopWords(Record, FOwnHeader);
    if (!FMore || got <= 0) FInputExhausted = true;
    return got;
}

std::int32_t TMMADPCMConverter::DecodeChunk(std::int32_t Available, std::int32_t Whole)
{
    const auto written = static_cast<std::int32_t>(DecodeBytes(FSourceBuffer.get(), static_cast<std::uint32_t>(Whole)));
    FCarried = Available - Whole;
    if (FCarried > 0)
        std::memmove(FSourceBuffer.get(), FSourceBuffer.get() + Whole, static_cast<std::size_t>(FCarried));
    return written;
}

std::uint32_t TMMADPCMConverter::DecodeBytes(const unsigned char* Source, std::uint32_t Bytes)
{
    if (Bytes == 0) return 0;
    unsigned char* out = FDecodedBuffer.get();
    const auto room = static_cast<std::uint32_t>(FDecodedBufferSize);
    if (FCodec == TCodec::Tag2)
        return DecodeADPCMTag2Blocks(FInputFormat.get(), FTargetFormat.get(), Source, Bytes, out, room);
    const bool stereo = FInputFormat->nChannels == 2;
    std::uint32_t written = 0;
    if (FCodec == TCodec::Tag3)
        written = stereo ? tag3::DecodeADPCMBlockStereo(FState, Bytes, out, Source, room)
                         : tag3::DecodeADPCMBlockMono(FState, Bytes, out, Source, room);
    else
        written = stereo ? tag33::DecodeADPCMBlockStereo(FState, Bytes, out, Source, room)
                         : tag33::DecodeADPCMBlockMono(FState, Bytes, out, Source, room);
    if (FBitLength == b8Bit) written = ConvertPCMBits(8, out, 16, written, out);
    return written;
}

}  // namespace mm
