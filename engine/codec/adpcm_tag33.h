// The step-index ADPCM codec of format tags 0x33 and 0x206: a continuous run
// of 4-bit codes without block headers, decoded to signed 16-bit
// little-endian PCM. Its differences come from a table over the IMA step
// sizes, and the predicted value is clamped to 16 bits.
//
// A stereo stream is a run of little-endian 16-bit words read from the most
// significant nibble down, so its bytes pair up: a call must begin on an even
// byte of the stream, and a last byte without its partner is left undecoded
// for the caller to hand in again with the bytes that follow it.
//
// The decoders allocate nothing; the caller owns the state record, zeroes it
// when a stream starts or restarts and passes it to every call.
#pragma once

#include "engine/codec/adpcm_state.h"

#include <cstdint>

namespace mm::tag33 {

// entry(i, m) = min(floor(step(i) x (2m + 1) / 8), 32767).
const TADPCMDifferenceTable<std::int16_t>& DifferenceTable();

// One code of a channel: updates its step index and value, answers the value.
// The channel's last code is left as it was.
std::int16_t DecodeADPCMSample(TADPCMChannelState& channel, unsigned code);

// Each source byte gives two samples, high nibble first, from channel 1's
// state. Decodes no more than the destination holds (4 bytes per source byte)
// and answers the bytes written; the last code is kept in the state.
std::uint32_t DecodeADPCMBlockMono(TADPCMState& state, std::uint32_t sourceBytes, void* destination, const void* source,
                                   std::uint32_t destinationSize);
// Each pair of source bytes gives two stereo frames, the second byte first;
// in a byte the high nibble is channel 1 and the low nibble channel 2. Only
// whole pairs are decoded (an odd last byte is not); answers the bytes
// written, 4 per decoded source byte. The code words are left as they were.
std::uint32_t DecodeADPCMBlockStereo(TADPCMState& state, std::uint32_t sourceBytes, void* destination,
                                     const void* source, std::uint32_t destinationSize);

}  // namespace mm::tag33
