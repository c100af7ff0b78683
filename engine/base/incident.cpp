/*
 * Gives each incident kind its name as spelled in the code, and builds the user texts for a
 * counted stretch of overruns or underruns.
 */
#include "engine/base/incident.h"

namespace mm {

const char* IncidentKindName(TIncidentKind Kind)
{
    switch (Kind) {
    case TIncidentKind::DiskFull: return "DiskFull";
    case TIncidentKind::FailedWrite: return "FailedWrite";
    case TIncidentKind::SizeLimit: return "SizeLimit";
    case TIncidentKind::NotCompleted: return "NotCompleted";
    case TIncidentKind::Overrun: return "Overrun";
    case TIncidentKind::Underrun: return "Underrun";
    case TIncidentKind::DeviceLost: return "DeviceLost";
    }
    // Reached only for a value outside the seven enumerators, for example one cast from a raw
    // byte.
    return "Unknown";
}

// The recorder window has told overruns in these words since before the
// engine carried them.
std::string OverrunText(std::uint32_t Count)
{
    return "The recording lost sound " + std::to_string(Count) +
           " times because the computer was too busy to take it in time.";
}

// The count goes in as decimal digits: UnderrunText(3) reads "The playback ran dry 3 times because
// the computer was too busy to feed it in time."
std::string UnderrunText(std::uint32_t Count)
{
    return "The playback ran dry " + std::to_string(Count) +
           " times because the computer was too busy to feed it in time.";
}

}  // namespace mm
