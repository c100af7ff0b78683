#include "platform/acm/acm_stream.h"

#include "platform/acm/acm_formats.h"
#include "platform/acm/ffmpeg_library.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace win {

namespace {

// A stream exists only once Open has found the libraries open.
const acm::FfmpegLibrary& ff() { return acm::OpenFfmpeg(); }

constexpr DWORD ConvertFlags = ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;
// Parsers are fed in pieces of this size, each copied behind padding.
constexpr DWORD ParserPiece = 4096;
// The most source bytes one packet or one resampler call takes.
constexpr DWORD MostPacketBytes = 65536;
// The most output frames one resampler call is offered: libswresample sizes
// buffers of its own by the room it is given, and frees them only when it
// restarts.
constexpr DWORD MostResampledFrames = 16384;
// Frames the resampler may hold back or add around a call.
constexpr std::uint64_t ResamplerSlackFrames = 64;
// Frames a decoder may release beyond its input's share: a few MPEG frames.
constexpr std::uint64_t HeldBackFrames = 4608;
// Frames one source byte may give when the record does not say: MPEG audio
// at its lowest bit rate.
constexpr std::uint64_t FallbackFramesPerByte = 24;
// Sizes stay far from 32-bit overflow.
constexpr std::uint64_t LargestSize = std::uint64_t{1} << 30;
// Prepared lengths are kept in the manager's words of the header.
constexpr int PreparedSourceWord = 0;
constexpr int PreparedDestinationWord = 1;

// The resampler's sample format for PCM of `bits`. libswresample has no
// packed 24-bit format: such samples reach it widened to 32 bits.
AVSampleFormat PcmSampleFormat(WORD bits)
{
    switch (bits) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 16: return AV_SAMPLE_FMT_S16;
    case 24:
    case 32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_NONE;
    }
}

constexpr WORD WidenedBits = 24;
constexpr std::size_t WidenedSampleBytes = 4;

// 24-bit samples as 32-bit ones with a zero low byte, as libavcodec's own
// PCM decoder gives them, so that cutting them to 16 bits rounds alike.
void Widen24(const BYTE* in, std::size_t samples, std::uint8_t* out)
{
    for (std::size_t i = 0; i < samples; ++i, in += 3, out += WidenedSampleBytes) {
        const std::uint32_t value = std::uint32_t{in[0]} << 8 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 24;
        std::memcpy(out, &value, WidenedSampleBytes);
    }
}

std::uint64_t DivideUp(std::uint64_t a, std::uint64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

DWORD ClampSize(std::uint64_t bytes) { return static_cast<DWORD>(std::min(bytes, LargestSize)); }

// Input planes for a resampler call that takes no input but must not flush:
// libswresample flushes when the plane array itself is missing.
const std::uint8_t NoSample = 0;
const std::uint8_t* const NoInput[AV_NUM_DATA_POINTERS * 8] = {&NoSample};

}  // namespace

struct AcmStreamObject::Output {
    BYTE* data;
    DWORD frameBytes;
    DWORD roomFrames;
    DWORD frames = 0;

    DWORD Room() const { return roomFrames - frames; }
    bool Full() const { return frames >= roomFrames; }
    std::uint8_t* Next() const { return data + static_cast<std::size_t>(frames) * frameBytes; }
};

AcmStreamObject::AcmStreamObject(const WAVEFORMATEX& source, const WAVEFORMATEX& destination)
    : FSource(reinterpret_cast<const BYTE*>(&source), reinterpret_cast<const BYTE*>(&source) + acm::RecordSize(source)),
      FDestination(destination)
{
    FDestination.cbSize = 0;
    FPcmSource = acm::IsPcm(source) && PcmSampleFormat(source.wBitsPerSample) != AV_SAMPLE_FMT_NONE;
}

AcmStreamObject::~AcmStreamObject()
{
    ff().swr_free(&FResampler);
    if (FParser != nullptr) ff().av_parser_close(FParser);
    ff().avcodec_free_context(&FDecoder);
    ff().av_packet_free(&FPacket);
    ff().av_frame_free(&FFrame);
}

MMRESULT AcmStreamObject::Check(const WAVEFORMATEX& source, const WAVEFORMATEX& destination)
{
    std::unique_ptr<AcmStreamObject> stream;
    return Open(source, destination, stream);
}

MMRESULT AcmStreamObject::Open(const WAVEFORMATEX& source, const WAVEFORMATEX& destination,
                               std::unique_ptr<AcmStreamObject>& stream)
{
    if (acm::Ffmpeg() == nullptr) return ACMERR_NOTPOSSIBLE;
    // The manager answers in result codes; libavcodec's notes about damaged
    // data would only clutter the program's standard error.
    static const bool quiet = (ff().av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    if (!acm::HasUsableFields(source) || !acm::IsPcmTarget(destination)) return ACMERR_NOTPOSSIBLE;
    std::unique_ptr<AcmStreamObject> created(new AcmStreamObject(source, destination));
    if (created->FPcmSource) {
        if (!created->ConfigureResampler(PcmSampleFormat(source.wBitsPerSample), source.nChannels, 0,
                                         static_cast<int>(source.nSamplesPerSec)))
            return ACMERR_NOTPOSSIBLE;
    } else {
        // A decoder gives the source's channels and rate; the rest is a
        // second stream's work.
        if (destination.nChannels != source.nChannels || destination.nSamplesPerSec != source.nSamplesPerSec)
            return ACMERR_NOTPOSSIBLE;
        if (!created->OpenDecoder()) return ACMERR_NOTPOSSIBLE;
    }
    if (created->FPcmSource && source.wBitsPerSample == WidenedBits)
        created->FWidened.resize(created->PcmFramesFor(std::numeric_limits<DWORD>::max()) * source.nChannels *
                                 WidenedSampleBytes);
    created->FPacket = ff().av_packet_alloc();
    created->FFrame = ff().av_frame_alloc();
    if (created->FPacket == nullptr || created->FFrame == nullptr) return MMSYSERR_NOMEM;
    stream = std::move(created);
    return MMSYSERR_NOERROR;
}

bool AcmStreamObject::OpenDecoder()
{
    const auto& source = *reinterpret_cast<const WAVEFORMATEX*>(FSource.data());
    const AVCodecID id = acm::DecoderFor(source);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : ff().avcodec_find_decoder(id);
    if (codec == nullptr) return false;
    FDecoder = ff().avcodec_alloc_context3(codec);
    if (FDecoder == nullptr) return false;
    FDecoder->sample_rate = static_cast<int>(source.nSamplesPerSec);
    ff().av_channel_layout_default(&FDecoder->ch_layout, source.nChannels);
    FDecoder->block_align = source.nBlockAlign;
    FDecoder->bits_per_coded_sample = source.wBitsPerSample;
    FDecoder->bit_rate = static_cast<std::int64_t>(source.nAvgBytesPerSec) * 8;

    // The extra bytes are the codec's set-up data; an extensible record's
    // own fields come first and are not.
    std::size_t skip = source.wFormatTag == acm::WaveFormatExtensible ? 22 : 0;
    std::size_t extra = FSource.size() - sizeof(WAVEFORMATEX);
    if (extra > skip) {
        extra -= skip;
        FDecoder->extradata = static_cast<std::uint8_t*>(ff().av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (FDecoder->extradata == nullptr) return false;
        std::memcpy(FDecoder->extradata, FSource.data() + sizeof(WAVEFORMATEX) + skip, extra);
        FDecoder->extradata_size = static_cast<int>(extra);
    }
    if (ff().avcodec_open2(FDecoder, codec, nullptr) < 0) return false;

    if (!OpenParser()) return false;
    // A stream format's nBlockAlign says nothing of its frames (MPEG audio
    // files often carry 1 there): its sizes follow the byte rate instead.
    const int blockFrames = FParser != nullptr ? 0 : ff().av_get_audio_frame_duration(FDecoder, source.nBlockAlign);
    FFramesPerBlock = blockFrames > 0 ? static_cast<DWORD>(blockFrames) : 0;
    return true;
}

bool AcmStreamObject::OpenParser()
{
    // Stream formats (MPEG audio and the like) need a parser to find their
    // frames; block formats are cut at their blocks.
    FParser = ff().av_parser_init(FDecoder->codec_id);
    if (FParser != nullptr) FParserInput.assign(ParserPiece + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    return true;
}

bool AcmStreamObject::ConfigureResampler(int sampleFormat, int channels, std::uint64_t mask, int rate)
{
    if (FResampler != nullptr && sampleFormat == FResamplerFormat && channels == FResamplerChannels &&
        mask == FResamplerMask && rate == FResamplerRate)
        return true;
    AVChannelLayout input{};
    AVChannelLayout output{};
    if (mask == 0 || ff().av_channel_layout_from_mask(&input, mask) < 0)
        ff().av_channel_layout_default(&input, channels);
    ff().av_channel_layout_default(&output, FDestination.nChannels);

    SwrContext* resampler = nullptr;
    int result = ff().swr_alloc_set_opts2(&resampler, &output, PcmSampleFormat(FDestination.wBitsPerSample),
                                          static_cast<int>(FDestination.nSamplesPerSec), &input,
                                          static_cast<AVSampleFormat>(sampleFormat), rate, 0, nullptr);
    // Mono and stereo meet as a recorder's user expects: mono plays at full
    // level on both sides, stereo becomes the mean of its two channels.
    if (result >= 0 && input.nb_channels == 1 && output.nb_channels == 2) {
        const double spread[] = {1.0, 1.0};
        result = ff().swr_set_matrix(resampler, spread, 1);
    } else if (result >= 0 && input.nb_channels == 2 && output.nb_channels == 1) {
        const double mean[] = {0.5, 0.5};
        result = ff().swr_set_matrix(resampler, mean, 2);
    }
    if (result >= 0) result = ff().swr_init(resampler);
    ff().av_channel_layout_uninit(&input);
    ff().av_channel_layout_uninit(&output);
    if (result < 0) {
        ff().swr_free(&resampler);
        return false;
    }
    ff().swr_free(&FResampler);
    FResampler = resampler;
    FResamplerFormat = sampleFormat;
    FResamplerChannels = channels;
    FResamplerMask = mask;
    FResamplerRate = rate;
    return true;
}

DWORD AcmStreamObject::DestinationBytesFor(DWORD sourceBytes) const
{
    const auto& source = *reinterpret_cast<const WAVEFORMATEX*>(FSource.data());
    std::uint64_t frames;
    if (FPcmSource) {
        const std::uint64_t input = DivideUp(sourceBytes, source.nBlockAlign) + ResamplerSlackFrames;
        frames = DivideUp(input * FDestination.nSamplesPerSec, source.nSamplesPerSec);
    } else if (FFramesPerBlock > 0) {
        frames = (DivideUp(sourceBytes, source.nBlockAlign) + 1) * FFramesPerBlock + HeldBackFrames;
    } else {
        std::uint64_t perByte = source.nAvgBytesPerSec == 0
                                    ? FallbackFramesPerByte
                                    : DivideUp(2 * std::uint64_t{source.nSamplesPerSec}, source.nAvgBytesPerSec);
        perByte = std::clamp<std::uint64_t>(perByte, 1, FallbackFramesPerByte);
        frames = std::uint64_t{sourceBytes} * perByte + HeldBackFrames;
    }
    return ClampSize((frames + ResamplerSlackFrames) * FDestination.nBlockAlign);
}

DWORD AcmStreamObject::SourceBytesFor(DWORD destinationBytes) const
{
    const auto& source = *reinterpret_cast<const WAVEFORMATEX*>(FSource.data());
    const std::uint64_t room = destinationBytes / FDestination.nBlockAlign;
    if (room <= 2 * ResamplerSlackFrames + HeldBackFrames) return 0;
    const std::uint64_t frames = room - 2 * ResamplerSlackFrames - HeldBackFrames;
    if (FPcmSource) return ClampSize(frames * source.nSamplesPerSec / FDestination.nSamplesPerSec * source.nBlockAlign);
    if (FFramesPerBlock > 0) return ClampSize(frames / FFramesPerBlock * source.nBlockAlign);
    return ClampSize(frames / FallbackFramesPerByte);
}

MMRESULT AcmStreamObject::Prepare(ACMSTREAMHEADER& header)
{
    if (header.cbStruct < sizeof(ACMSTREAMHEADER) || header.pbSrc == nullptr || header.pbDst == nullptr)
        return MMSYSERR_INVALPARAM;
    if (header.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) return MMSYSERR_NOERROR;
    header.dwReservedDriver[PreparedSourceWord] = header.cbSrcLength;
    header.dwReservedDriver[PreparedDestinationWord] = header.cbDstLength;
    header.fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED | ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}

MMRESULT AcmStreamObject::Unprepare(ACMSTREAMHEADER& header)
{
    if (header.cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (!(header.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    // The lengths must be those it was prepared with, as the system's manager demands.
    if (header.cbSrcLength != header.dwReservedDriver[PreparedSourceWord] ||
        header.cbDstLength != header.dwReservedDriver[PreparedDestinationWord])
        return MMSYSERR_INVALPARAM;
    header.fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT AcmStreamObject::Convert(ACMSTREAMHEADER& header, DWORD flags)
{
    if (flags & ~ConvertFlags) return MMSYSERR_INVALFLAG;
    if (header.cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (!(header.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    if (header.cbSrcLength > header.dwReservedDriver[PreparedSourceWord] ||
        header.cbDstLength > header.dwReservedDriver[PreparedDestinationWord])
        return MMSYSERR_INVALPARAM;

    header.fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    const bool end = flags & ACM_STREAMCONVERTF_END;
    if (flags & ACM_STREAMCONVERTF_START) Restart();

    Output out{header.pbDst, FDestination.nBlockAlign, header.cbDstLength / FDestination.nBlockAlign};
    DrainResampler(out);
    if (FEnding && !out.Full()) Restart();  // the last stream is out: a new one begins

    DWORD used = 0;
    MMRESULT result = MMSYSERR_NOERROR;
    if (!FEnding && !out.Full()) result = Consume(header.pbSrc, header.cbSrcLength, end, out, used);
    if (result == MMSYSERR_NOERROR && end && !FEnding && used == header.cbSrcLength) result = EndStream(out);

    header.cbSrcLengthUsed = used;
    header.cbDstLengthUsed = out.frames * FDestination.nBlockAlign;
    header.fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return result;
}

DWORD AcmStreamObject::PcmFramesFor(DWORD roomFrames) const
{
    const auto& source = *reinterpret_cast<const WAVEFORMATEX*>(FSource.data());
    const std::uint64_t frames = std::uint64_t{roomFrames} * source.nSamplesPerSec / FDestination.nSamplesPerSec;
    return static_cast<DWORD>(std::clamp<std::uint64_t>(frames, 1, MostPacketBytes / source.nBlockAlign + 1));
}

DWORD AcmStreamObject::BlocksFor(DWORD roomFrames) const
{
    const auto& source = *reinterpret_cast<const WAVEFORMATEX*>(FSource.data());
    const DWORD most = std::max<DWORD>(1, MostPacketBytes / source.nBlockAlign);
    if (FFramesPerBlock == 0) return 1;  // one block until its size is known
    return std::clamp<DWORD>(roomFrames / FFramesPerBlock, 1, most);
}

MMRESULT AcmStreamObject::Consume(const BYTE* source, DWORD size, bool end, Output& out, DWORD& used)
{
    if (FPcmSource) return ConsumePcm(source, size, end, out, used);
    if (FParser != nullptr) return ConsumeParsed(source, size, out, used);
    return ConsumeBlocks(source, size, end, out, used);
}

MMRESULT AcmStreamObject::ConsumePcm(const BYTE* source, DWORD size, bool end, Output& out, DWORD& used)
{
    const DWORD frameBytes = reinterpret_cast<const WAVEFORMATEX*>(FSource.data())->nBlockAlign;
    while (!out.Full()) {
        const DWORD frames = std::min((size - used) / frameBytes, PcmFramesFor(out.Room()));
        if (frames == 0) break;
        const std::uint8_t* planes[] = {source + used};
        if (!FWidened.empty()) {
            Widen24(source + used, std::size_t{frames} * frameBytes / 3, FWidened.data());
            planes[0] = FWidened.data();
        }
        if (MMRESULT result = Emit(planes, static_cast<int>(frames), out)) return result;
        used += frames * frameBytes;
    }
    if (end && size - used < frameBytes) used = size;  // a partial frame ends the stream: nothing to convert
    return MMSYSERR_NOERROR;
}

MMRESULT AcmStreamObject::ConsumeBlocks(const BYTE* source, DWORD size, bool end, Output& out, DWORD& used)
{
    const DWORD blockBytes = reinterpret_cast<const WAVEFORMATEX*>(FSource.data())->nBlockAlign;
    while (used < size && !out.Full()) {
        const DWORD blocks = (size - used) / blockBytes;
        // A partial block is decoded only at the end, as far as it goes.
        if (blocks == 0 && !end) break;
        const DWORD bytes = blocks == 0 ? size - used : std::min(blocks, BlocksFor(out.Room())) * blockBytes;
        const std::uint64_t decodedBefore = FDecodedFrames;
        if (MMRESULT result = DecodePacket(source + used, static_cast<int>(bytes), out)) return result;
        if (FFramesPerBlock == 0 && bytes == blockBytes && FDecodedFrames > decodedBefore)
            FFramesPerBlock = static_cast<DWORD>(FDecodedFrames - decodedBefore);
        used += bytes;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT AcmStreamObject::ConsumeParsed(const BYTE* source, DWORD size, Output& out, DWORD& used)
{
    std::uint8_t* piece = FParserInput.data();
    while (used < size && !out.Full()) {
        const DWORD pieceBytes = std::min(size - used, ParserPiece);
        std::memcpy(piece, source + used, pieceBytes);
        std::memset(piece + pieceBytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        int offset = 0;
        while (offset < static_cast<int>(pieceBytes)) {
            std::uint8_t* packet = nullptr;
            int packetBytes = 0;
            const int taken =
                ff().av_parser_parse2(FParser, FDecoder, &packet, &packetBytes, piece + offset,
                                      static_cast<int>(pieceBytes) - offset, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (taken < 0) break;
            offset += taken;
            if (packetBytes > 0) {
                if (MMRESULT result = DecodePacket(packet, packetBytes, out)) return result;
            } else if (taken == 0) {
                break;
            }
        }
        used += pieceBytes;  // what the parser has not passed on yet, it holds
    }
    return MMSYSERR_NOERROR;
}

MMRESULT AcmStreamObject::DecodePacket(const BYTE* data, int size, Output& out)
{
    FPacket->data = const_cast<std::uint8_t*>(data);  // copied by the decoder, never written
    FPacket->size = size;
    int result = ff().avcodec_send_packet(FDecoder, FPacket);
    if (result == AVERROR(EAGAIN)) {
        if (MMRESULT received = ReceiveFrames(out)) return received;
        result = ff().avcodec_send_packet(FDecoder, FPacket);
    }
    FPacket->data = nullptr;
    FPacket->size = 0;
    if (result == AVERROR(ENOMEM)) return MMSYSERR_NOMEM;
    if (result < 0) return MMSYSERR_NOERROR;  // damaged data is skipped, as libavcodec's own tools do
    return ReceiveFrames(out);
}

MMRESULT AcmStreamObject::ReceiveFrames(Output& out)
{
    for (;;) {
        const int received = ff().avcodec_receive_frame(FDecoder, FFrame);
        if (received == AVERROR(ENOMEM)) return MMSYSERR_NOMEM;
        if (received < 0) return MMSYSERR_NOERROR;  // wants more input, ended, or skipped damaged data
        MMRESULT result = MMSYSERR_NOERROR;
        if (FFrame->nb_samples > 0) {
            const std::uint64_t mask =
                FFrame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? FFrame->ch_layout.u.mask : 0;
            if (!ConfigureResampler(FFrame->format, FFrame->ch_layout.nb_channels, mask, FFrame->sample_rate))
                result = ACMERR_NOTPOSSIBLE;
            else
                result = Emit(FFrame->extended_data, FFrame->nb_samples, out);
            FDecodedFrames += static_cast<std::uint64_t>(FFrame->nb_samples);
        }
        ff().av_frame_unref(FFrame);
        if (result != MMSYSERR_NOERROR) return result;
    }
}

int AcmStreamObject::Resample(const std::uint8_t* const* data, int frames, Output& out)
{
    std::uint8_t* next = out.Next();
    const int room = static_cast<int>(std::min(out.Room(), MostResampledFrames));
    const int written = ff().swr_convert(FResampler, &next, room, const_cast<const std::uint8_t**>(data), frames);
    if (written > 0) out.frames += static_cast<DWORD>(written);
    return written;
}

MMRESULT AcmStreamObject::Emit(const std::uint8_t* const* data, int frames, Output& out)
{
    if (Resample(data, frames, out) < 0) return MMSYSERR_ERROR;
    DrainResampler(out);  // what did not fit the one call
    return MMSYSERR_NOERROR;
}

void AcmStreamObject::DrainResampler(Output& out)
{
    // Once the stream has ended, the resampler gives out its flushed tail.
    const std::uint8_t* const* input = FEnding ? nullptr : NoInput;
    while (FResampler != nullptr && !out.Full())
        if (Resample(input, 0, out) <= 0) return;
}

MMRESULT AcmStreamObject::EndStream(Output& out)
{
    if (FDecoder != nullptr) {
        while (FParser != nullptr) {
            std::uint8_t* packet = nullptr;
            int packetBytes = 0;
            ff().av_parser_parse2(FParser, FDecoder, &packet, &packetBytes, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                                  0);
            if (packetBytes <= 0) break;
            if (MMRESULT result = DecodePacket(packet, packetBytes, out)) return result;
        }
        if (ff().avcodec_send_packet(FDecoder, nullptr) >= 0)
            if (MMRESULT result = ReceiveFrames(out)) return result;
    }
    if (FResampler != nullptr) Resample(nullptr, 0, out);  // no planes: the resampler flushes
    FEnding = true;
    DrainResampler(out);
    if (!out.Full()) Restart();
    return MMSYSERR_NOERROR;
}

void AcmStreamObject::Restart()
{
    if (FDecoder != nullptr) ff().avcodec_flush_buffers(FDecoder);
    if (FParser != nullptr) {
        ff().av_parser_close(FParser);
        FParser = ff().av_parser_init(FDecoder->codec_id);
    }
    if (FResampler != nullptr) ff().swr_init(FResampler);
    FEnding = false;
}

}  // namespace win
