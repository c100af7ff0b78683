// One conversion stream of the compression manager: compressed data decoded
// by libavcodec, or PCM, turned by libswresample into the destination PCM
// format.
//
// Conversions run synchronously. A call converts as much of the source as
// fits the destination: whole blocks only, except that the end of the stream
// takes a last partial block too. What libswresample produced beyond the
// destination's room waits inside the stream and comes first in the next call.
#pragma once

#include "platform/acm.h"

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
}

namespace win {

struct AcmStreamObject {
public:
    // Whether a stream from `source` to `destination` can be opened:
    // MMSYSERR_NOERROR or ACMERR_NOTPOSSIBLE.
    static MMRESULT Check(const WAVEFORMATEX& source, const WAVEFORMATEX& destination);
    // A new stream, or the reason there is none.
    static MMRESULT Open(const WAVEFORMATEX& source, const WAVEFORMATEX& destination,
                         std::unique_ptr<AcmStreamObject>& stream);
    ~AcmStreamObject();
    AcmStreamObject(const AcmStreamObject&) = delete;
    AcmStreamObject& operator=(const AcmStreamObject&) = delete;

    // The most destination bytes `sourceBytes` of source can give in one call.
    DWORD DestinationBytesFor(DWORD sourceBytes) const;
    // Source bytes, whole blocks, whose output always fits `destinationBytes`.
    DWORD SourceBytesFor(DWORD destinationBytes) const;

    MMRESULT Prepare(ACMSTREAMHEADER& header);
    MMRESULT Unprepare(ACMSTREAMHEADER& header);
    // flags: ACM_STREAMCONVERTF_BLOCKALIGN, _START (forget everything held),
    // _END (the source ends here: drain decoder and resampler).
    MMRESULT Convert(ACMSTREAMHEADER& header, DWORD flags);

private:
    struct Output;

    AcmStreamObject(const WAVEFORMATEX& source, const WAVEFORMATEX& destination);
    bool OpenDecoder();
    bool OpenParser();
    // Sets the resampler up to read this input (mask 0: the default layout of
    // the channel count); keeps it when it reads that already.
    bool ConfigureResampler(int sampleFormat, int channels, std::uint64_t mask, int rate);

    // Source frames (PCM) or blocks (compressed) per packet that fit `frames`
    // of destination room.
    DWORD PcmFramesFor(DWORD roomFrames) const;
    DWORD BlocksFor(DWORD roomFrames) const;

    MMRESULT Consume(const BYTE* source, DWORD size, bool end, Output& out, DWORD& used);
    MMRESULT ConsumePcm(const BYTE* source, DWORD size, bool end, Output& out, DWORD& used);
    MMRESULT ConsumeBlocks(const BYTE* source, DWORD size, bool end, Output& out, DWORD& used);
    MMRESULT ConsumeParsed(const BYTE* source, DWORD size, Output& out, DWORD& used);
    MMRESULT DecodePacket(const BYTE* data, int size, Output& out);
    MMRESULT ReceiveFrames(Output& out);
    // One resampler call into `out`: the frames written, or libswresample's error.
    int Resample(const std::uint8_t* const* data, int frames, Output& out);
    MMRESULT Emit(const std::uint8_t* const* data, int frames, Output& out);
    void DrainResampler(Output& out);
    MMRESULT EndStream(Output& out);
    void Restart();

    std::vector<BYTE> FSource;  // the source record with its extra bytes
    WAVEFORMATEX FDestination{};
    bool FPcmSource = false;     // resampled directly, without a decoder
    std::vector<BYTE> FWidened;  // one packet of a 24-bit source widened to 32 bits

    AVCodecContext* FDecoder = nullptr;
    AVCodecParserContext* FParser = nullptr;
    AVPacket* FPacket = nullptr;
    AVFrame* FFrame = nullptr;
    std::vector<BYTE> FParserInput;    // one piece of source with the padding parsers may read
    DWORD FFramesPerBlock = 0;         // decoded frames of one block; 0 while unknown
    std::uint64_t FDecodedFrames = 0;  // frames the decoder has given since the stream opened

    SwrContext* FResampler = nullptr;
    int FResamplerFormat = -1;  // what FResampler is set up to read
    int FResamplerRate = 0;
    int FResamplerChannels = 0;
    std::uint64_t FResamplerMask = 0;

    bool FEnding = false;  // drained at an END; output may still wait in the resampler
};

}  // namespace win
