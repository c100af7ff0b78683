/*
 * Decodes the tag 3 code stream. A single Step routine looks up the difference for the channel's
 * step index and the code's low three bits in a table built at compile time. It adds or subtracts
 * that difference by bit 3, with 16-bit wraparound, then moves the step index. The sample and
 * block entry points call ClampStepIndex before running Step. The mono path hands Step to the
 * shared DecodeMonoCodes; the stereo path works on local copies of both channel states and writes
 * them back after the loop.
 */
#include "engine/codec/adpcm_tag3.h"

namespace mm::tag3 {

namespace {

// Rows 0..87 in single precision, rounded after every operation as the
// codec's own table was: s(0) = 7.463997, s(i + 1) = s(i) x 1.1, entry =
// floor(s(i) x (2m + 1) / 8) with the product rounded before the division.
// Row 88 is 32767 x (2m + 1) / 8 rounded to nearest.
constexpr TADPCMDifferenceTable<std::uint16_t> BuildTable()
{
    TADPCMDifferenceTable<std::uint16_t> table{};
    float step = 7.463997f;
    for (int index = 0; index < ADPCMMaxStepIndex; ++index) {
        for (int magnitude = 0; magnitude < 8; ++magnitude) {
            const float product = step * static_cast<float>(2 * magnitude + 1);
            table[index][magnitude] = static_cast<std::uint16_t>(product / 8.0f);  // positive: truncation is floor
        }
        // The step grows only after its row is filled, so row 0 uses the seed itself; every
        // multiplication rounds to float, so each later row carries the rounding of all earlier
        // ones.
        step = step * 1.1f;
    }
    table[ADPCMMaxStepIndex] = {4096, 12288, 20479, 28671, 36863, 45055, 53246, 61438};
    return table;
}

// Evaluated once at compile time; DifferenceTable hands out this single instance.
constexpr TADPCMDifferenceTable<std::uint16_t> Table = BuildTable();

inline std::int16_t Step(TADPCMChannelState& channel, unsigned code)
{
    // StepIndex must already lie within the table's rows; the callers clamp it before the first
    // Step.
    const std::uint16_t difference = Table[channel.StepIndex][code & 7];
    // Both sides are taken as 16-bit unsigned, so the sum wraps modulo 65536 instead of
    // saturating: value 32000 plus difference 1000 gives the pattern 33000, read back as -32536.
    const auto value =
        static_cast<std::uint16_t>(static_cast<std::uint16_t>(channel.Value) + ((code & 8) ? -difference : difference));
    channel.Value = static_cast<std::int16_t>(value);
    // The index moves after the value is computed, so a code's own difference always uses the old
    // index.
    channel.StepIndex = static_cast<std::int16_t>(AdjustStepIndex(channel.StepIndex, code));
    return channel.Value;
}

}  // namespace

const TADPCMDifferenceTable<std::uint16_t>& DifferenceTable() { return Table; }

std::int16_t DecodeADPCMSample(TADPCMChannelState& channel, unsigned code)
{
    // Clamped on every call, since a lone sample call has no loop that could clamp once
    // beforehand.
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
    // Each source byte yields 4 output bytes (two 16-bit samples), so the count is cut to what
    // fits: 100 source bytes into a 250-byte destination decode 62 bytes and write 248.
    const std::uint32_t bytes = sourceBytes < destinationSize / 4 ? sourceBytes : destinationSize / 4;
    // Local copies, as in DecodeMonoCodes.
    TADPCMChannelState first = state.Channel[0];
    TADPCMChannelState second = state.Channel[1];
    ClampStepIndex(first);
    ClampStepIndex(second);
    const auto* in = static_cast<const unsigned char*>(source);
    auto* out = static_cast<unsigned char*>(destination);
    for (std::uint32_t i = 0; i < bytes; ++i, out += 4) {
        // The low nibble feeds channel 1 here, the opposite of the mono order.
        StoreSampleLe16(out, Step(first, in[i] & 0x0F));
        StoreSampleLe16(out + 2, Step(second, in[i] >> 4));
    }
    state.Channel[0] = first;
    state.Channel[1] = second;
    return bytes * 4;
}

}  // namespace mm::tag3
