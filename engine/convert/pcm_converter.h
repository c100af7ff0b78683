// The PCM converter stage: an ACM converter whose target is PCM. With
// AutoConvert it is the PCM equivalent of the input (the input itself when
// that is PCM, so the stage is transparent); otherwise the input's PCM
// equivalent with the members that Required names taken from SampleRate,
// BitLength and Mode.
#pragma once

#include "engine/base/mm_types.h"
#include "engine/convert/acm_converter.h"

#include <cstdint>

namespace mm {

enum TMMRequiredParam : std::uint8_t { rpBits = 1u << 0, rpChannels = 1u << 1, rpSampleRate = 1u << 2 };
// A set of TMMRequiredParam flags.
using TMMRequiredParams = std::uint8_t;
inline constexpr TMMRequiredParams AllRequiredParams = rpBits | rpChannels | rpSampleRate;

class TMMPCMConverter : public TMMACMConverter {
public:
    static constexpr std::int32_t LowestSampleRate = 8000;
    static constexpr std::int32_t HighestSampleRate = 88200;

    explicit TMMPCMConverter(vcl::TComponent* AOwner);

    bool AutoConvert() const { return FAutoConvert; }
    void SetAutoConvert(bool Value);
    TMMBits BitLength() const { return FBitLength; }
    void SetBitLength(TMMBits Value);
    TMMMode Mode() const { return FMode; }
    // Values other than mMono and mStereo are ignored.
    void SetMode(TMMMode Value);
    std::int32_t SampleRate() const { return FSampleRate; }
    // Stored clamped to LowestSampleRate..HighestSampleRate.
    void SetSampleRate(std::int32_t Value);
    TMMRequiredParams Required() const { return FRequired; }
    void SetRequired(TMMRequiredParams Value);

    // Accepts only formats that pass IsValidPCMFormat (any at design time);
    // raises EMMConverterError "Invalid WaveFormat" for others.
    void SetPWaveFormat(const WAVEFORMATEX* Format) override;

protected:
    void ComputeTargetFormat() override;

private:
    // Recomputes the target and sets it (or, without one, the input format).
    void UpdateTarget();

    bool FAutoConvert = true;
    TMMBits FBitLength = b8Bit;
    TMMMode FMode = mMono;
    std::int32_t FSampleRate = 11025;
    TMMRequiredParams FRequired = AllRequiredParams;
};

}  // namespace mm
