// The texts of the track list: the time text, the size estimate, the track
// numbers and file names, and the test a new track name must pass.
#pragma once

#include <cstdint>
#include <string>

namespace nv {

// Milliseconds as [d:]h:mm:ss or m:ss (no padding of the leading field), with
// ".mmm" when WithMilliseconds.
std::string TimeToText(std::int64_t Milliseconds, bool WithMilliseconds);
std::string TimeToTextMSec(std::int64_t Milliseconds);

// The bytes per millisecond of 16-bit stereo at 44100 Hz, rounded up.
constexpr std::int32_t kDefaultKBFactor = 172;
// Milliseconds * KBFactor / 1024, rounded to the nearest, halves to even; the
// product is held in 64 bits.
std::int32_t MSecToKBytes(std::int32_t Milliseconds, std::int32_t KBFactor = kDefaultKBFactor);

// "%.2d" of the row number, and "Track" + that + ".wav".
std::string TrackNumberText(int Row);
std::string TrackFileName(int Row);

// Whether Name may name a track file inside the output folder: not empty
// before its extension, no "/", no control character, not "." or "..".
bool IsValidTrackFileName(const std::string& Name);

// Renames From to To without ever replacing another file; a change of case
// only on a file system that ignores case is a rename too. False, with
// nothing changed, when To exists or the rename fails. Renaming a file to its
// own name succeeds.
bool RenameWithoutReplacing(const std::string& From, const std::string& To);

}  // namespace nv
