// The ADPCM converter stage: decodes format tags 2, 3, 0x33 and 0x206 into
// PCM while the chain pulls data for playback. It pulls chunks of at most
// 4096 source bytes (one whole tag-2 block where a block is longer) from its
// Input, decodes each once into a buffer of its own and hands the PCM out to
// the pulls below it.
//
// PCM input, a disabled stage and buffers pushed through it (BufferReady)
// pass through unchanged. A non-PCM input it cannot decode leaves its format
// as it is, and the stage refuses to open while enabled.
//
// Chunks end on whole units of the source: whole blocks for tag 2, whole
// byte pairs for stereo tags 0x33/0x206. Bytes of an unfinished unit wait
// for the next pull, so the output does not depend on how the Input cuts its
// data. A chunk that decodes to nothing while the Input has more raises
// EMMADPCMError; undecoded data never goes out under the PCM format.
#pragma once

#include "engine/base/mm_types.h"
#include "engine/chain/buffer_pool.h"
#include "engine/chain/dsp_component.h"
#include "engine/codec/adpcm_state.h"
#include "vcl/exception.h"

#include <cstdint>
#include <memory>

namespace mm {

class EMMADPCMError : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};

inline constexpr const char* ADPCMConvertErrorText = "Unable to convert to destination format";

class TMMADPCMConverter : public TMMDSPComponent {
public:
    static constexpr std::int32_t ChunkSize = 4096;

    explicit TMMADPCMConverter(vcl::TComponent* AOwner);
    ~TMMADPCMConverter() override;

    // True for PCM input, a disabled stage or a decodable input, as the last
    // format recomputation found them.
    bool CanConvert() const;

    TMMBits BitLength() const { return FBitLength; }
    void SetBitLength(TMMBits Value);
    // A plain switch: it takes effect at the next format recomputation and is
    // tested again by every Open and pull.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }

    // The stage's own format is set by its format recomputation only.
    void SetPWaveFormat(const WAVEFORMATEX* Value) override;
    void SetInputFormat(const WAVEFORMATEX* Value) override;

    // Raises EMMADPCMError "Unable to convert to destination format" when
    // enabled with a non-PCM input it cannot decode; the stage stays closed.
    void Opened() override;
    void Closed() override;
    void Started() override;
    void Stopped() override;
    // Drops what was decoded and not yet delivered and restarts the stream:
    // a zero codec state, and pulls from the Input again.
    void Reset() override;
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

    // The PCM format decoded to; none when the input is not decodable.
    const WAVEFORMATEX* TargetFormat() const { return FTargetFormat.get(); }

protected:
    void Loaded() override;
    // Sets the target format from the input format and the bit length.
    virtual void ComputeTargetFormat();
    // Recomputes whether the input needs and allows decoding, and the stage's
    // own format: the target while decoding, else the input format.
    void UpdateFormat();

private:
    enum class TCodec : std::uint8_t { None, Tag2, Tag3, Tag33 };

    void OpenConverter();
    void CloseConverter();
    void StartConverter();
    void StopConverter();
    // Drops undelivered output and any unfinished unit, zeroes the codec state.
    void RestartStream();
    // Copies decoded bytes not yet delivered into the caller's record.
    void Deliver(TMMWaveHdr& Record, std::int32_t& Wanted);
    // Pulls and decodes chunks until one gives output: true then; false at
    // the end of the data or of a loop pass, or when the stage was stopped.
    // A chunk that decodes to nothing while the Input has more raises
    // EMMADPCMError.
    bool DecodeNextChunk(TMMWaveHdr& Record);
    // Pulls the next chunk from the Input behind the carried bytes, with the
    // caller's loop words; answers the bytes got (0 once the input is exhausted).
    std::int32_t PullChunk(TMMWaveHdr& Record, bool& Restarted);
    // Decodes the first `Whole` of the `Available` bytes in the source buffer
    // into the decoded buffer and keeps the rest at its head for the next
    // chunk. Answers the PCM bytes.
    std::int32_t DecodeChunk(std::int32_t Available, std::int32_t Whole);
    std::uint32_t DecodeBytes(const unsigned char* Source, std::uint32_t Bytes);

    bool FEnabled = true;
    bool FConverterOpen = false;
    bool FConverterStarted = false;
    TWaveFormatCopy FInputFormat;
    TWaveFormatCopy FTargetFormat;
    std::unique_ptr<unsigned char[]> FSourceBuffer;   // FChunkSize bytes while open
    std::unique_ptr<unsigned char[]> FDecodedBuffer;  // FDecodedBufferSize bytes while open
    std::int32_t FChunkSize = ChunkSize;
    std::int32_t FDecodedBufferSize = 0;
    std::int32_t FDecodedCount = 0;
    std::int32_t FReadPosition = 0;
    std::int32_t FCarried = 0;  // bytes of an unfinished unit at the head of the source buffer
    std::int32_t FUnit = 1;     // source bytes that decode as a whole
    TCodec FCodec = TCodec::None;
    bool FNeedsConversion = false;
    bool FCanConvert = false;
    bool FMore = false;
    bool FInputExhausted = false;
    TMMWaveHdr FOwnHeader{};
    TMMBits FBitLength = b16Bit;
    TADPCMState FState{};
};

}  // namespace mm
