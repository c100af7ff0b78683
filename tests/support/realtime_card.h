// The project's real-time file sound card (scripts/alsa-realtime-sound-card.conf)
// for tests and benchmarks: putting it in place as ALSA's `default`, and
// measuring how well it keeps real time through the wave functions.
#pragma once

#include <string>

namespace nv::testing {

// Makes the card ALSA's `default` for this process, reading Folder's
// capture.raw and writing its playback.raw (through $PWD, as the shell
// gives it): before the first ALSA call of the process, or between lists
// of devices (the driver reads them anew for a new configuration).
void UseRealtimeCard(const std::string& Folder);

// A run of records through device 0 in the recorder's format.
struct RealtimeRun {
    double seconds = 0;     // the sound the records held after the first
    double drift = 0;       // the time they took minus that sound (positive: slower than real time)
    bool complete = false;  // every record came back
};

// Captures, or plays, Seconds of sound in records of 100 ms, timing each
// record as it comes back; the first record's time is the start, so the
// device's start-up is left out.
RealtimeRun MeasureCapture(double Seconds);
RealtimeRun MeasurePlayback(double Seconds);

}  // namespace nv::testing
