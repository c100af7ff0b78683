// The step-index ADPCM codec of format tag 3: a continuous run of 4-bit codes
// without block headers, decoded to signed 16-bit little-endian PCM. Its
// differences come from a table built on a geometric step series, and the
// predicted value wraps around instead of clamping.
//
// The decoders allocate nothing; the caller owns the state record, zeroes it
// when a stream starts or restarts and passes it to every call.
#pragma once

#include "engine/codec/adpcm_state.h"

#include <cstdint>

namespace mm::tag3 {

// Entries above 32767 (rows 85 to 88) are 16-bit patterns, added modulo 65536.
const TADPCMDifferenceTable<std::uint16_t>& DifferenceTable();

// One code of a channel: updates its step index and value, answers the value.
// The channel's last code is left as it was.
std::int16_t DecodeADPCMSample(TADPCMChannelState& channel, unsigned code);

// Each source byte gives two samples, high nibble first, from channel 1's
// state. Decodes no more than the destination holds (4 bytes per source byte)
// and answers the bytes written; the last code is kept in the state.
std::uint32_t DecodeADPCMBlockMono(TADPCMState& state, std::uint32_t sourceBytes, void* destination, const void* source,
                                   std::uint32_t destinationSize);
// Each source byte gives one stereo frame: the low nibble is channel 1, the
// high nibble channel 2. Same answer; the code words are left as they were.
std::uint32_t DecodeADPCMBlockStereo(TADPCMState& state, std::uint32_t sourceBytes, void* destination,
                                     const void* source, std::uint32_t destinationSize);

}  // namespace mm::tag3
