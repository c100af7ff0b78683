/*
 * Maps each MMSYSERR_* and WAVERR_* result code to a fixed sentence describing it, so waveIn and
 * waveOut share one set of texts. The returned pointers are string literals with static storage:
 * callers may keep them and must not free them. A code without a case yields null, which callers
 * have to check before using the text.
 */
#include "platform/wave/error_texts.h"

namespace win::wave {

// Codes are matched exactly by value; any code not listed below, whatever its range, falls to the
// default.
const char* ErrorText(MMRESULT error)
{
    switch (error) {
    case MMSYSERR_NOERROR: return "The command completed successfully.";
    case MMSYSERR_ERROR: return "An unspecified error occurred.";
    case MMSYSERR_BADDEVICEID: return "The device number is out of range.";
    case MMSYSERR_NOTENABLED: return "The driver could not be enabled.";
    case MMSYSERR_ALLOCATED: return "The device is already in use by another program.";
    case MMSYSERR_INVALHANDLE: return "The device handle is not valid.";
    case MMSYSERR_NODRIVER: return "No device driver is present for this device.";
    case MMSYSERR_NOMEM: return "There is not enough memory for this operation.";
    case MMSYSERR_NOTSUPPORTED: return "The device does not support this function.";
    case MMSYSERR_BADERRNUM: return "The error number is out of range.";
    case MMSYSERR_INVALFLAG: return "An invalid flag was passed to the function.";
    case MMSYSERR_INVALPARAM: return "An invalid parameter was passed to the function.";
    case MMSYSERR_HANDLEBUSY: return "The handle is in use by another thread.";
    case MMSYSERR_INVALIDALIAS: return "The device alias is not valid.";
    case MMSYSERR_BADDB: return "The driver database is damaged.";
    case MMSYSERR_KEYNOTFOUND: return "The driver database key was not found.";
    case MMSYSERR_READERROR: return "The driver database could not be read.";
    case MMSYSERR_WRITEERROR: return "The driver database could not be written.";
    case MMSYSERR_DELETEERROR: return "The driver database entry could not be deleted.";
    case MMSYSERR_VALNOTFOUND: return "The driver database value was not found.";
    case MMSYSERR_NODRIVERCB: return "The driver did not answer with its callback.";
    // Case labels must be distinct for the switch to compile, so each WAVERR_* value differs from
    // every MMSYSERR_* value above.
    case WAVERR_BADFORMAT: return "The device does not support this wave format.";
    case WAVERR_STILLPLAYING: return "Buffers are still queued on the device.";
    case WAVERR_UNPREPARED: return "The wave header has not been prepared.";
    case WAVERR_SYNC: return "The device is synchronous: open it with WAVE_ALLOWSYNC.";
    // Null, not an empty string, marks an unknown code; a caller that reports texts needs its own
    // fallback for it.
    default: return nullptr;
    }
}

}  // namespace win::wave
