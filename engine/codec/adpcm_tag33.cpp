/*
 * Decodes the tag 0x33 and 0x206 code stream with a difference table computed at compile time from
 * the IMA step sizes. Step looks up the difference by step index and the low three code bits,
 * applies it by bit 3, clamps the result to 16 bits and then moves the step index. Single samples
 * and block calls clamp the step index before Step. Stereo decoding works on local channel copies
 * two bytes at a time and writes them back at the end.
 */
#include "engine/codec/adpcm_tag33.h"

namespace mm::tag33 {

namespace {

constexpr TADPCMDifferenceTable<std::int16_t> BuildTable()
{
    TADPCMDifferenceTable<std::int16_t> table{};
    for (int index = 0; index < ADPCMStepCount; ++index)
        for (int magnitude = 0; magnitude < 8; ++magnitude) {
            // Integer division floors these non-negative products; larger entries are capped, e.g.
            // a step of 32767 with magnitude 7 gives 32767 x 15 / 8 = 61438, stored as 32767.
            const int entry = ADPCMStepTable[index] * (2 * magnitude + 1) / 8;
            table[index][magnitude] = static_cast<std::int16_t>(entry < 32767 ? entry : 32767);
        }
    return table;
}

constexpr TADPCMDifferenceTable<std::int16_t> Table = BuildTable();

inline std::int16_t Step(TADPCMChannelState& channel, unsigned code)
{
    const int difference = Table[channel.StepIndex][code & 7];
    int value = channel.Value + ((code & 8) ? -difference : difference);
    // Saturates instead of wrapping: 32000 plus 1000 stays 32767, -32000 minus 1000 stays -32768.
    value = value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
    channel.Value = static_cast<std::int16_t>(value);
    // The index moves after the value, so the code's own difference uses the old index.
    channel.StepIndex = static_cast<std::int16_t>(AdjustStepIndex(channel.StepIndex, code));
    return channel.Value;
}

inline void DecodeStereoByte(TADPCMChannelState& first, TADPCMChannelState& second, unsigned char byte,
                             unsigned char* out)
{
    StoreSampleLe16(out, Step(first, byte >> 4));
    StoreSampleLe16(out + 2, Step(second, byte & 0x0F));
}

}  // namespace

const TADPCMDifferenceTable<std::int16_t>& DifferenceTable() { return Table; }

std::int16_t DecodeADPCMSample(TADPCMChannelState& channel, unsigned code)
{
    ClampStepIndex(channel);
    return Step(channel, code);
}

std::uint32_t DecodeADPCMBlockMono(TADPCMState& state, std::uint32_t sourceBytes, void* destination, const void* source,
                                   std::uint32_t destinationSize)
{
    return DecodeMonoCodes(state, sourceBytes, destination, source, destinationSize, Step);
}

std::uint32_t DecodeADPCMBlockStereo(TADPCMState& state, std::uint32_t sourceBytes, void* destination,
                                     const void* source, std::uint32_t destinationSize)
{
    std::uint32_t bytes = sourceBytes < destinationSize / 4 ? sourceBytes : destinationSize / 4;
    // Rounded down to whole byte pairs, so an odd trailing byte stays for the next call: 7
    // available bytes decode 6 and write 24.
    bytes &= ~std::uint32_t{1};
    // Local copies, as in DecodeMonoCodes.
    TADPCMChannelState first = state.Channel[0];
    TADPCMChannelState second = state.Channel[1];
    ClampStepIndex(first);
    ClampStepIndex(second);
    const auto* in = static_cast<const unsigned char*>(source);
    auto* out = static_cast<unsigned char*>(destination);
    for (std::uint32_t i = 0; i < bytes; i += 2, out += 8) {
        // The second byte of each pair holds the word's most significant nibbles, so it is decoded
        // first and its frame comes first in the output.
        DecodeStereoByte(first, second, in[i + 1], out);
        DecodeStereoByte(first, second, in[i], out + 4);
    }
    // Only the channel states are written back; the code words in the state stay as they were.
    state.Channel[0] = first;
    state.Channel[1] = second;
    return bytes * 4;
}

}  // namespace mm::tag33
