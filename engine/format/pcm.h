// PCM helpers: the test for a PCM format the engine handles, the PCM record
// builder and the width converter between unsigned 8-bit and signed 16-bit
// samples.
#pragma once

#include "platform/mmsystem.h"

namespace mm {

// Tag PCM, 8 or 16 bits, 1 or 2 channels, 4000 to 100000 samples per second.
bool IsValidPCMFormat(const win::WAVEFORMATEX* format);

// Fills the record as PCM from its arguments, taken as they come; returns it.
win::WAVEFORMATEX* MakePCMFormat(win::WAVEFORMATEX* format, win::WORD bitsPerSample, win::WORD channels,
                                 win::DWORD samplesPerSecond);

// Converts `sourceBytes` of samples between 8 and 16 bits (or copies them when
// the widths are equal) and answers the bytes written. 16 to 8 bits may run in
// place, and so may 8 to 16 bits when the buffer holds twice the source.
// Other width pairs convert nothing and answer 0.
win::DWORD ConvertPCMBits(win::WORD destinationBits, void* destination, win::WORD sourceBits, win::DWORD sourceBytes,
                          const void* source);

}  // namespace mm
