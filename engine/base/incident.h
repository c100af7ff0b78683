// An incident: something that ended or spoiled a recording or a playback and
// that the owner of the component must hear of, as a value: what kind of
// thing happened and a text for the user. It is made where it happens (the
// wave-file stage, the device components from what the driver tells) and
// reaches the owner through the component's OnError.
#pragma once

#include <cstdint>
#include <string>

namespace mm {

enum class TIncidentKind : std::uint8_t {
    DiskFull,      // the file stage ended the file: free disk space ran short
    FailedWrite,   // a write to the file failed
    SizeLimit,     // the file reached the largest size a wave file can have
    NotCompleted,  // the file could not be completed when it was closed
    Overrun,       // the capture device dropped sound that was not read in time
    Underrun,      // the playback device ran dry: the listener heard a gap
    DeviceLost,    // the device went away (unplugged, its driver gone)
};

struct TIncident {
    TIncidentKind Kind;
    std::string Text;

    bool operator==(const TIncident&) const = default;
};

// The kind's name, as the code spells it ("DiskFull"), for logs and tests.
const char* IncidentKindName(TIncidentKind Kind);

// The texts of the driver's counts, for a stretch of `Count` of them.
std::string OverrunText(std::uint32_t Count);
std::string UnderrunText(std::uint32_t Count);

}  // namespace mm
