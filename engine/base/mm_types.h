// Types the sound components share: the enumerations they publish, the device
// state flags and the two buffer events of the chain.
#pragma once

#include <cstdint>
#include <functional>

namespace vcl {
class TObject;
}

namespace mm {

struct TMMWaveHdr;
using PWaveHdr = TMMWaveHdr*;

enum TMMMode : std::uint8_t { mMono, mStereo };
enum TMMBits : std::uint8_t { b8Bit, b16Bit };
enum TMMTimeFormats : std::uint8_t { tfMillisecond, tfByte, tfSample };
enum TMMCBMode : std::uint8_t { cmWindow, cmCallback, cmThread };

// A device component's state: a set of these flags in one byte. dsClosed and
// dsOpen are never set together; 6 (dsOpen | dsStarted) means running.
enum TMMDeviceStateFlag : std::uint8_t { dsClosed = 1, dsOpen = 2, dsStarted = 4, dsPaused = 8 };
using TMMDeviceState = std::uint8_t;

// Push path: a filled buffer travels down the chain; dwBytesRecorded is the
// number of valid bytes at lpData.
using TMMBufferEvent = std::function<void(vcl::TObject* Sender, PWaveHdr lpWaveHdr)>;
// Pull path: the supplier writes at most dwBufferLength bytes at lpData, sets
// dwBytesRecorded to their number and MoreBuffers while more samples follow.
using TMMBufferLoadEvent = std::function<void(vcl::TObject* Sender, PWaveHdr lpWaveHdr, bool& MoreBuffers)>;

}  // namespace mm
