/*
 * Formats track times and sizes, builds track numbers and file names, checks new names, and
 * renames track files without overwriting another. The time layout is chosen from the magnitude;
 * MSecToKBytes also serves the silence split, so both compare the same rounded kilobytes.
 */
#include "app/track_text.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace nv {

std::string TimeToText(std::int64_t Milliseconds, bool WithMilliseconds)
{
    const std::int64_t v = Milliseconds;
    // 3723456 ms splits into 456 ms, 3 seconds, 2 minutes and 1 hour: "1:02:03.456".
    const long long ms = v % 1000;
    const long long seconds = (v % 60000) / 1000;
    const long long minutes = (v % 3600000) / 60000;
    char text[64];
    if (v >= 86400000) {
        const long long days = v / 86400000, hours = (v % 86400000) / 3600000;
        if (WithMilliseconds)
            std::snprintf(text, sizeof text, "%lld:%2.2lld:%2.2lld:%2.2lld.%3.3lld", days, hours, minutes, seconds, ms);
        else
            std::snprintf(text, sizeof text, "%lld:%2.2lld:%2.2lld:%2.2lld", days, hours, minutes, seconds);
    } else if (v >= 3600000) {
        const long long hours = v / 3600000;
        if (WithMilliseconds)
            std::snprintf(text, sizeof text, "%lld:%2.2lld:%2.2lld.%3.3lld", hours, minutes, seconds, ms);
        else
            std::snprintf(text, sizeof text, "%lld:%2.2lld:%2.2lld", hours, minutes, seconds);
    } else {
        // Below an hour the minutes are unpadded: 65000 ms gives "1:05".
        const long long wholeMinutes = v / 60000;
        if (WithMilliseconds)
            std::snprintf(text, sizeof text, "%lld:%2.2lld.%3.3lld", wholeMinutes, seconds, ms);
        else
            std::snprintf(text, sizeof text, "%lld:%2.2lld", wholeMinutes, seconds);
    }
    return text;
}

std::string TimeToTextMSec(std::int64_t Milliseconds) { return TimeToText(Milliseconds, true); }

std::int32_t MSecToKBytes(std::int32_t Milliseconds, std::int32_t KBFactor)
{
    // 1000 ms x 172 = 172000, / 1024 = 167.97, which rounds to 168.
    const double kilobytes = static_cast<double>(std::int64_t{Milliseconds} * KBFactor) / 1024.0;
    // 512 ms at factor 1 is 0.5 and gives 0; 1536 ms is 1.5 and gives 2.
    return static_cast<std::int32_t>(std::nearbyint(kilobytes));  // halves to even
}

std::string TrackNumberText(int Row)
{
    char text[16];
    // Pads to at least two digits: 7 gives "07", 123 stays "123".
    std::snprintf(text, sizeof text, "%.2d", Row);
    return text;
}

std::string TrackFileName(int Row) { return "Track" + TrackNumberText(Row) + ".wav"; }

bool IsValidTrackFileName(const std::string& Name)
{
    if (Name.empty() || Name == "." || Name == "..") return false;
    // Control bytes and DEL are refused; bytes from 0x80 up, as in UTF-8 letters, pass.
    for (unsigned char c : Name)
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    // A name that is only an extension (".WAV") would be a hidden file with no name.
    return Name.front() != '.';
}

bool RenameWithoutReplacing(const std::string& From, const std::string& To)
{
    if (From == To) return true;
    // RENAME_NOREPLACE makes the call fail with EEXIST instead of replacing To.
    if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EEXIST) return false;
    // On a file system that ignores case, the new name may be the same file.
    struct stat from {};
    struct stat to {};
    if (::stat(From.c_str(), &from) != 0 || ::stat(To.c_str(), &to) != 0) return false;
    // The same device and inode mean To names From's own file, so this rename only changes its
    // case.
    if (from.st_dev != to.st_dev || from.st_ino != to.st_ino) return false;
    return std::rename(From.c_str(), To.c_str()) == 0;
}

}  // namespace nv
