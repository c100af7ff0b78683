// TMMLevelConversion: the peaks of each channel of buffers in a wave format.
// PCM of 8, 16, 24 or 32 bits and IEEE floats of one or two channels are
// measured as they are; any other format the compression manager can turn
// into PCM (compressed data, extensible records, more channels) is converted
// first, through a chain made when the format is set, into 16-bit PCM of its
// own rate and of one or two channels, and measured there. Our side of the
// measuring allocates nothing: the chain holds every buffer it needs from its
// start.
//
// One thread at a time: the format is set while no buffers flow, and the
// buffers are measured on whichever thread delivers them.
#pragma once

#include "engine/convert/acm_chain.h"
#include "platform/mmsystem.h"

#include <cstddef>
#include <cstdint>

namespace pack {

// The peaks of one buffer in Format (PCM of whole bytes or IEEE floats, one
// or two channels): Left and Right get the largest magnitude of each channel
// on the 16-bit scale, 0..32768 (a mono buffer gives both the same; a float
// past full scale counts as full scale). False, with nothing set, for other
// formats.
bool MeasurePeaks(const win::WAVEFORMATEX& Format, const void* Data, std::size_t Bytes, std::int32_t& Left,
                  std::int32_t& Right);

class TMMLevelConversion {
public:
    TMMLevelConversion() = default;
    ~TMMLevelConversion();
    TMMLevelConversion(const TMMLevelConversion&) = delete;
    TMMLevelConversion& operator=(const TMMLevelConversion&) = delete;

    // Prepares for buffers in Format (none: nothing is measured). Whether
    // they can be measured.
    bool SetFormat(const win::WAVEFORMATEX* Format);
    bool Measurable() const { return FDirect || FChain; }
    // Whether the buffers pass through a conversion before they are measured.
    bool Converts() const { return FChain != nullptr; }
    // A new stream begins: what the conversion holds of the last one (part
    // of a block, a decoder's state) is dropped.
    void Restart();

    // The peaks of a buffer, as MeasurePeaks gives them; false when nothing
    // of it could be measured (the format cannot be, or the conversion
    // failed, and is then started again for the next buffer).
    bool Measure(const void* Data, std::size_t Bytes, std::int32_t& Left, std::int32_t& Right);

private:
    void DestroyChain();

    bool FDirect = false;
    win::WAVEFORMATEX FSource{};  // the buffers' format, as given
    win::WAVEFORMATEX FPcm{};     // the chain's output format
    mm::PACMChain FChain = nullptr;
};

}  // namespace pack
