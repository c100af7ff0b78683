// What the two step-index ADPCM codecs (tags 3 and 0x33/0x206) share: the
// per-channel decoder state their caller keeps between calls, and the index
// adjustment of the published IMA ADPCM algorithm.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace mm {

// One channel's decoder state: the last code (written by the mono decoders,
// never read), the step index (0..88) and the predicted value.
struct TADPCMChannelState {
    std::int16_t LastCode;
    std::int16_t StepIndex;
    std::int16_t Value;
};

// The state record of a stream: channel 1, then channel 2; a mono stream uses
// the first only. All zero when a stream starts or restarts.
struct TADPCMState {
    TADPCMChannelState Channel[2];
};

inline constexpr int ADPCMMaxStepIndex = 88;
inline constexpr int ADPCMStepCount = ADPCMMaxStepIndex + 1;

// Index change per code magnitude (code and 7); the sign bit does not matter.
inline constexpr std::array<std::int8_t, 8> ADPCMIndexAdjust{-1, -1, -1, -1, 2, 4, 6, 8};

// The 89 step sizes of the published IMA ADPCM algorithm.
inline constexpr std::array<std::int16_t, ADPCMStepCount> ADPCMStepTable{
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// A difference table: 89 step indices by 8 code magnitudes.
template <typename Entry>
using TADPCMDifferenceTable = std::array<std::array<Entry, 8>, ADPCMStepCount>;

// A signed 16-bit little-endian sample written at any alignment: one store
// on a little-endian machine (the compiler does not merge the two byte
// stores once a clamp gives the value on more than one path).
inline void StoreSampleLe16(unsigned char* at, std::int32_t sample)
{
    if constexpr (std::endian::native == std::endian::little) {
        const auto value = static_cast<std::uint16_t>(sample);
        std::memcpy(at, &value, sizeof value);
    } else {
        at[0] = static_cast<unsigned char>(sample);
        at[1] = static_cast<unsigned char>(static_cast<std::uint32_t>(sample) >> 8);
    }
}

inline constexpr int AdjustStepIndex(int index, unsigned code)
{
    index += ADPCMIndexAdjust[code & 7];
    return index < 0 ? 0 : (index > ADPCMMaxStepIndex ? ADPCMMaxStepIndex : index);
}

// A state record handed in may hold any index; a stray one must not read
// past a difference table.
inline void ClampStepIndex(TADPCMChannelState& channel)
{
    if (channel.StepIndex < 0)
        channel.StepIndex = 0;
    else if (channel.StepIndex > ADPCMMaxStepIndex)
        channel.StepIndex = ADPCMMaxStepIndex;
}

// The mono block decoder both codecs share: each source byte gives two
// samples of channel 1, high nibble first, through the codec's sample step.
// Decodes no more than the destination holds and keeps the last code.
template <typename SampleStep>
std::uint32_t DecodeMonoCodes(TADPCMState& state, std::uint32_t sourceBytes, void* destination, const void* source,
                              std::uint32_t destinationSize, SampleStep step)
{
    const std::uint32_t bytes = sourceBytes < destinationSize / 4 ? sourceBytes : destinationSize / 4;
    if (bytes == 0) return 0;
    // A local copy: the output bytes may alias the caller's record, which
    // would otherwise be reloaded after every store.
    TADPCMChannelState channel = state.Channel[0];
    ClampStepIndex(channel);
    const auto* in = static_cast<const unsigned char*>(source);
    auto* out = static_cast<unsigned char*>(destination);
    for (std::uint32_t i = 0; i < bytes; ++i, out += 4) {
        StoreSampleLe16(out, step(channel, in[i] >> 4));
        StoreSampleLe16(out + 2, step(channel, in[i] & 0x0Fu));
    }
    channel.LastCode = static_cast<std::int16_t>(in[bytes - 1] & 0x0F);
    state.Channel[0] = channel;
    return bytes * 4;
}

}  // namespace mm
