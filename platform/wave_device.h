// The wave-device functions: capture (waveIn*) and playback (waveOut*) with
// the Windows result codes, flags and notices. They dispatch to the active
// wave driver (platform/wave/wave_driver.h): ALSA unless a test installs the
// virtual driver.
//
// Notices. Each open device has its own thread, which moves the samples and
// delivers WIM_OPEN / WIM_DATA / WIM_CLOSE (WOM_* for playback) in order: the
// open notice first, one data notice per returned header in queue order, the
// close notice last. With CALLBACK_FUNCTION the function runs on that thread;
// CALLBACK_WINDOW posts MM_WIM_* (PostMessageA), CALLBACK_THREAD posts them to
// the thread (PostThreadMessageA), both with wParam = the device handle and
// lParam = the header (0 for open and close); CALLBACK_EVENT sets the event.
// The device holds none of its locks while it calls back, so a callback may
// call any function here on its own device, waveInAddBuffer and waveInClose
// included.
//
// Header sizes: the engine's records keep the 32-byte header of the 32-bit
// layout, so any size of at least 32 is accepted for a header argument.
#pragma once

#include "platform/mmsystem.h"
#include "platform/win_types.h"

namespace win {

// The callback function of CALLBACK_FUNCTION; dwParam1 is the header of a
// data notice.
using WAVEINPROC = void (*)(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
using WAVEOUTPROC = void (*)(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

// The smallest header size the functions accept (the header of the 32-bit layout).
constexpr UINT WAVEHDR_MIN_SIZE = 32;

// ---- capture ----

UINT waveInGetNumDevs();
// id: 0 .. count - 1 or WAVE_MAPPER. Copies at most `size` bytes of the caps.
MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, WAVEINCAPSA* caps, UINT size);
// Texts for MMSYSERR_* and WAVERR_*; MMSYSERR_BADERRNUM for any other number.
MMRESULT waveInGetErrorTextA(MMRESULT error, char* text, UINT size);
// flags: a CALLBACK_* kind, WAVE_FORMAT_QUERY (answers whether the format is
// supported and opens nothing; `device` may be null), WAVE_ALLOWSYNC,
// WAVE_MAPPED. Errors: MMSYSERR_BADDEVICEID, WAVERR_BADFORMAT,
// MMSYSERR_ALLOCATED (busy), MMSYSERR_NODRIVER, MMSYSERR_INVALFLAG,
// MMSYSERR_INVALPARAM.
MMRESULT waveInOpen(HWAVEIN* device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags);
// WAVERR_STILLPLAYING while headers are queued.
MMRESULT waveInClose(HWAVEIN device);
MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* header, UINT size);
// WAVERR_STILLPLAYING while the header is queued.
MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* header, UINT size);
// WAVERR_UNPREPARED unless prepared; sets WHDR_INQUEUE, clears WHDR_DONE and
// dwBytesRecorded.
MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* header, UINT size);
MMRESULT waveInStart(HWAVEIN device);
// Stops capturing; the header being filled comes back with what it holds.
MMRESULT waveInStop(HWAVEIN device);
// Stops, returns every queued header marked done, and sets the position to 0.
MMRESULT waveInReset(HWAVEIN device);
// TIME_SAMPLES or TIME_BYTES captured since open or the last reset, as a
// 32-bit counter that wraps; any other type is answered as TIME_BYTES.
MMRESULT waveInGetPosition(HWAVEIN device, MMTIME* time, UINT size);
MMRESULT waveInGetID(HWAVEIN device, UINT* deviceId);
// Not a Windows function: the capture overruns since the device opened, each
// a stretch of samples the driver dropped because they were not read in time.
MMRESULT waveInGetOverruns(HWAVEIN device, DWORD* overruns);

// ---- playback ----

UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, WAVEOUTCAPSA* caps, UINT size);
MMRESULT waveOutGetErrorTextA(MMRESULT error, char* text, UINT size);
MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
MMRESULT waveOutClose(HWAVEOUT device);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size);
// Queues a header for playing; WOM_DONE comes when it has been heard.
// Loop flags are not supported: every header plays once.
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT size);
MMRESULT waveOutPause(HWAVEOUT device);
MMRESULT waveOutRestart(HWAVEOUT device);
// Stops playing, returns every queued header marked done, position 0. A
// paused device stays paused.
MMRESULT waveOutReset(HWAVEOUT device);
MMRESULT waveOutBreakLoop(HWAVEOUT device);  // nothing loops: succeeds
// Samples or bytes heard since open or the last reset (32 bits, wrapping).
MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME* time, UINT size);
MMRESULT waveOutGetID(HWAVEOUT device, UINT* deviceId);
// Not a Windows function: the playback underruns since the device opened,
// each a gap the listener heard because the records came too late.
MMRESULT waveOutGetUnderruns(HWAVEOUT device, DWORD* underruns);

// Not a Windows function: inside a CALLBACK_FUNCTION callback, whether the
// device that calls it delivers another notice as soon as it returns (one
// already due, such as the next header played); false anywhere else. A
// callback that wakes another thread for each run of notices can leave the
// wake to the last of the run, so the woken thread does not preempt the
// device before the run is delivered and then find only its first notice.
bool waveMoreNoticesDue();

}  // namespace win
