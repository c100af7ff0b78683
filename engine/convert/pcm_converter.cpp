/*
 * Keeps a PCM converter's target format in step with its settings. Each setter stores a changed
 * value and calls UpdateTarget, which rebuilds the target through ComputeTargetFormat. It then
 * hands that target, or the input format when there is none, to SetPWaveFormat, which passes a
 * copy to the ACM base.
 */
#include "engine/convert/pcm_converter.h"

#include "engine/base/engine_messages.h"
#include "engine/base/engine_utils.h"
#include "engine/format/pcm.h"

#include <algorithm>

namespace mm {

namespace {

// TMMBits counts in 8-bit steps from zero: a value of 1 gives (1 + 1) * 8 = 16 bits.
win::WORD BitsOf(TMMBits bits) { return static_cast<win::WORD>((bits + 1) * 8); }

// A mode of 0 gives one channel and 1 gives two.
win::WORD ChannelsOf(TMMMode mode) { return static_cast<win::WORD>(mode + 1); }

}  // namespace

TMMPCMConverter::TMMPCMConverter(vcl::TComponent* AOwner) : TMMACMConverter(AOwner) {}

void TMMPCMConverter::SetAutoConvert(bool Value)
{
    if (Value == FAutoConvert) return;
    FAutoConvert = Value;
    UpdateTarget();
}

void TMMPCMConverter::SetBitLength(TMMBits Value)
{
    if (Value == FBitLength) return;
    FBitLength = Value;
    UpdateTarget();
}

void TMMPCMConverter::SetMode(TMMMode Value)
{
    if (Value == FMode || Value > mStereo) return;
    FMode = Value;
    UpdateTarget();
}

void TMMPCMConverter::SetSampleRate(std::int32_t Value)
{
    if (Value == FSampleRate) return;
    // The equality test sees the unclamped value: 4000 is stored as 8000.
    FSampleRate = std::clamp(Value, LowestSampleRate, HighestSampleRate);
    UpdateTarget();
}

void TMMPCMConverter::SetRequired(TMMRequiredParams Value)
{
    if (Value == FRequired) return;
    FRequired = Value;
    UpdateTarget();
}

void TMMPCMConverter::UpdateTarget()
{
    ComputeTargetFormat();
    SetPWaveFormat(FTargetFormat ? FTargetFormat.get() : FInputFormat.get());
}

void TMMPCMConverter::SetPWaveFormat(const WAVEFORMATEX* Format)
{
    if (Format == nullptr || FormatFrozen()) return;
    if (!ComponentState().Contains(vcl::csDesigning) && !IsValidPCMFormat(Format))
        throw EMMConverterError(LoadEngineMessage(MsgInvalidConverterFormat));
    // A copy first: Format may be the target that recomputing replaces.
    const TWaveFormatCopy format = CopyWaveFormat(Format);
    TMMACMConverter::SetPWaveFormat(format.get());
}

void TMMPCMConverter::ComputeTargetFormat()
{
    // Reset first, so a disabled converter or an empty suggestion leaves no stale target and
    // UpdateTarget falls back to the input.
    FTargetFormat.reset();
    if (!FEnabled) return;
    WAVEFORMATEX target{};
    if (FInputFormat) {
        ACMSuggestPCMFormat(FInputFormat.get(), &target);
        if (!FAutoConvert) {
            if (FRequired & rpBits) target.wBitsPerSample = BitsOf(FBitLength);
            if (FRequired & rpChannels) target.nChannels = ChannelsOf(FMode);
            if (FRequired & rpSampleRate) target.nSamplesPerSec = static_cast<win::DWORD>(FSampleRate);
            // Rebuilds the record from its own three members, so the other fields follow the
            // overridden values.
            MakePCMFormat(&target, target.wBitsPerSample, target.nChannels, target.nSamplesPerSec);
        }
    } else {
        // Without an input, AutoConvert and Required play no part.
        MakePCMFormat(&target, BitsOf(FBitLength), ChannelsOf(FMode), static_cast<win::DWORD>(FSampleRate));
    }
    if (target.wFormatTag == 0) return;  // no suggestion for the input
    FTargetFormat = CopyWaveFormat(&target);
}

}  // namespace mm
