// The block ADPCM codec of format tag 2. Each block starts with a header per
// channel (predictor index, delta and two seed samples) and goes on with
// 4-bit codes, two per byte, high nibble first, frame after frame. The
// extension of the format record (behind cbSize) gives the sample frames per
// block and the coefficient pairs the predictor indices choose from.
//
// The decoder allocates nothing and keeps nothing between calls: every block
// carries its own seed values.
#pragma once

#include "platform/mmsystem.h"

#include <array>
#include <cstdint>

namespace mm {

inline constexpr win::WORD WAVE_FORMAT_ADPCM_TAG2 = 0x0002;
inline constexpr int ADPCMTag2CoefficientCount = 7;

struct TADPCMCoefficients {
    std::int16_t Coef1;
    std::int16_t Coef2;
};

// The seven standard pairs, in order of predictor index.
inline constexpr std::array<TADPCMCoefficients, ADPCMTag2CoefficientCount> ADPCMTag2StandardCoefficients{
    {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}}};

// Adaptation of the delta, by the 4-bit code read as unsigned.
inline constexpr std::array<std::int16_t, 16> ADPCMTag2Adaptation{230, 230, 230, 230, 307, 409, 512, 614,
                                                                  768, 614, 512, 409, 307, 230, 230, 230};

// Tag 2, 4 bits, 1 or 2 channels, an extension long enough for seven
// coefficient pairs (cbSize at least 32), and those pairs the standard ones.
// The block geometry and the rate are not looked at.
bool IsValidADPCMTag2Format(const win::WAVEFORMATEX* format);

// wSamplesPerBlock of a record that passes IsValidADPCMTag2Format; 0 otherwise.
win::WORD ADPCMTag2SamplesPerBlock(const win::WAVEFORMATEX* format);

// The bytes of one block as wSamplesPerBlock (W) implies: 7 per channel of
// header, then (W - 2) codes per channel, two to a byte, rounded up. 0 for a
// record that fails IsValidADPCMTag2Format or has W below 2.
std::uint32_t ADPCMTag2BlockLength(const win::WAVEFORMATEX* format);

// Decodes the blocks of `sourceBytes` into PCM: unsigned 8-bit when the
// destination format has 8 bits per sample, else signed 16-bit little-endian;
// of the destination format nothing else is read. Block lengths follow from
// wSamplesPerBlock, not from nBlockAlign. A block cut short by the end of the
// source still gives the frames it holds. Never writes more than
// `destinationSize`: decoding stops before a frame that would not fit.
//
// Answers the bytes written; 0 when the source format fails
// IsValidADPCMTag2Format, when the source is shorter than one block header, or
// when any block names a predictor index outside the coefficient pairs (the
// frames of the blocks before it are not counted either).
std::uint32_t DecodeADPCMTag2Blocks(const win::WAVEFORMATEX* sourceFormat, const win::WAVEFORMATEX* destinationFormat,
                                    const void* source, std::uint32_t sourceBytes, void* destination,
                                    std::uint32_t destinationSize);

}  // namespace mm
