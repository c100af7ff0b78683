// The texts of the multimedia result codes, shared by waveIn and waveOut.
#pragma once

#include "platform/mmsystem.h"

namespace win::wave {

// The text of an MMSYSERR_* or WAVERR_* code; null for any other number.
const char* ErrorText(MMRESULT error);

}  // namespace win::wave
