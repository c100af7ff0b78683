// The ACM converter stage: converts what passes through it, pushed or pulled,
// from its input format to a target format with a compression-manager
// conversion chain. Transparent when disabled, without a target, or when input
// and target agree. Setting a format on the stage chooses its target.
#pragma once

#include "engine/chain/buffer_pool.h"
#include "engine/chain/dsp_component.h"
#include "engine/convert/acm_chain.h"
#include "vcl/exception.h"

#include <cstdint>

namespace mm {

// cqHigh admits compression drivers that are not realtime; cqLow asks for
// realtime drivers only.
enum TMMConvertQuality : std::uint8_t { cqHigh, cqLow };

// The error class of the ACM and PCM converter stages.
class EMMConverterError : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};

inline constexpr const char* ConverterErrorText = "Unable to convert to destination format";

class TMMACMConverter : public TMMDSPComponent {
public:
    // Input bytes per conversion call; one block for inputs whose blocks are larger.
    static constexpr std::int32_t SourceChunkSize = 8192;
    // Conversions without output in one pull, while the input still gives
    // data, before the stage gives up.
    static constexpr int MostFruitlessConversions = 5;

    explicit TMMACMConverter(vcl::TComponent* AOwner);
    ~TMMACMConverter() override;

    // Plain fields: counted at the next format recomputation and at Open.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }
    TMMConvertQuality Quality() const { return FQuality; }
    void SetQuality(TMMConvertQuality Value) { FQuality = Value; }

    // Ignored when absent, loading or being destroyed; else the requested
    // format becomes a copy of Format and the formats are recomputed.
    void SetPWaveFormat(const WAVEFORMATEX* Format) override;
    // Keeps a copy of the input format (nothing when it is the copy itself)
    // and recomputes the formats.
    void SetInputFormat(const WAVEFORMATEX* Format) override;

    void Opened() override;
    void Closed() override;
    void Started() override;
    void Stopped() override;
    // Restarts the chain and reads the input again after a reposition.
    void Reset() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

    const WAVEFORMATEX* InputFormat() const { return FInputFormat.get(); }
    const WAVEFORMATEX* RequestedFormat() const { return FRequestedFormat.get(); }
    const WAVEFORMATEX* TargetFormat() const { return FTargetFormat.get(); }
    bool NeedsConversion() const { return FNeedsConversion; }
    bool CanConvert() const { return FCanConvert; }
    bool ConverterOpen() const { return FConverterOpen; }
    bool ConverterStarted() const { return FConverterStarted; }
    PACMChain Chain() const { return FChain; }

protected:
    void Loaded() override;
    // The target: a copy of the requested format while enabled, else none.
    virtual void ComputeTargetFormat();
    // Recomputes target, need and ability to convert, and the stage's own
    // format: the target when it can be reached, else the input's.
    void UpdateFormat();
    bool RealtimeOnly() const { return FQuality == cqLow; }

    bool FEnabled = true;
    TWaveFormatCopy FInputFormat;
    TWaveFormatCopy FRequestedFormat;
    TWaveFormatCopy FTargetFormat;

private:
    void OpenConverter();
    void CloseConverter();
    void StartConverter();
    void StopConverter();
    // Converts one pushed piece; raises when nothing comes of it.
    void ConvertPushed(std::int32_t Count);
    void PushOutput();
    // Moves waiting output into the pulled record; answers the bytes still wanted.
    std::int32_t DeliverPulled(PWaveHdr lpWaveHdr, std::int32_t Wanted);
    // Pulls one chunk of input into the chain's source buffer; answers its size.
    std::int32_t PullInput(PWaveHdr lpWaveHdr);
    [[noreturn]] void GiveUp();

    bool FConverterOpen = false;
    bool FConverterStarted = false;
    std::int32_t FSourceChunk = 0;
    bool FNeedsConversion = false;
    bool FCanConvert = false;
    PACMChain FChain = nullptr;
    bool FMore = false;
    bool FInputExhausted = false;
    TMMConvertQuality FQuality = cqLow;
    TMMWaveHdr FWaveHdr{};
};

}  // namespace mm
