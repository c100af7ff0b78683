// File-name, file-system and text helpers of the class library, with POSIX
// path rules: '/' is the only separator and there are no drive letters.
#pragma once

#include <cstdint>
#include <string>

namespace vcl {

constexpr char PathDelim = '/';

// "/a/b/c.wav" -> "/a/b/"; "" when the name holds no separator.
std::string ExtractFilePath(const std::string& FileName);
// "/a/b/c.wav" -> "/a/b"; the root stays "/" ("/c.wav" -> "/"); "" when the
// name holds no separator.
std::string ExtractFileDir(const std::string& FileName);
// "/a/b/c.wav" -> "c.wav".
std::string ExtractFileName(const std::string& FileName);
// "c.tar.wav" -> ".wav"; "" without a dot in the file-name part.
std::string ExtractFileExt(const std::string& FileName);
// Replaces (or adds, or with "" removes) the extension of the file-name part.
std::string ChangeFileExt(const std::string& FileName, const std::string& Extension);
// Always "": POSIX paths have no drive part.
std::string ExtractFileDrive(const std::string& FileName);

// The full path of a name: relative names are taken from the current
// directory; "." and ".." steps and doubled separators are resolved by text
// (symbolic links are not followed); a trailing separator is kept. "" stays "".
std::string ExpandFileName(const std::string& FileName);
// There are no network drive mappings: the same as ExpandFileName.
std::string ExpandUNCFileName(const std::string& FileName);

std::string IncludeTrailingPathDelimiter(const std::string& Path);
// Removes one trailing separator, except from the root "/".
std::string ExcludeTrailingPathDelimiter(const std::string& Path);

// True for an existing entry that is not a directory (symbolic links followed).
bool FileExists(const std::string& FileName);
bool DirectoryExists(const std::string& Directory);
// Creates the directory and any missing parents; true when it exists
// afterwards. EInOutError "Unable to create directory" for an empty name.
bool ForceDirectories(const std::string& Directory);
// Removes a file (not a directory); false when it could not be removed.
bool DeleteFile(const std::string& FileName);
// Renames a file; false when it could not be renamed, and also when NewName
// exists already (it is never replaced).
bool RenameFile(const std::string& OldName, const std::string& NewName);
// The current directory, without a trailing separator (except "/").
std::string GetCurrentDir();

std::string IntToStr(std::int64_t Value);
// EConvertError "'<text>' is not a valid integer value" for a text that is
// not a whole 32-bit number (decimal, or hexadecimal after '$' or "0x").
std::int32_t StrToInt(const std::string& S);
std::int32_t StrToIntDef(const std::string& S, std::int32_t Default);

// printf-style formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ASCII case handling, as the class library's non-Ansi functions do.
std::string UpperCase(const std::string& S);
std::string LowerCase(const std::string& S);
int CompareText(const std::string& S1, const std::string& S2);
bool SameText(const std::string& S1, const std::string& S2);
std::string Trim(const std::string& S);

// True for a Pascal identifier: a letter or '_' followed by letters, digits or '_'.
bool IsValidIdent(const std::string& Ident);

// A fixed-point amount with four decimals, kept as the amount times 10000.
struct Currency {
    std::int64_t Scaled = 0;
    bool operator==(const Currency&) const = default;
};

// Days since 30 December 1899; the fraction is the time of day. Before that
// day the value is negative and its fraction, taken positive, is still the
// time of day.
struct TDateTime {
    double Value = 0;
    bool operator==(const TDateTime&) const = default;
};

// EConvertError for a day or time that does not exist.
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
void DecodeDate(TDateTime Date, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Time, int& Hour, int& Min, int& Sec, int& MSec);

// Numbers in the general format: the shortest text of up to 15 significant
// digits, fixed unless the value needs more than 15 digits before the point or
// is below 0.00001 ("1E20", "1.5E-7"), with the user's decimal separator
// (profile "Intl", "sDecimal"). "NAN", "INF", "-INF" for the special values.
std::string FloatToStr(double Value);
// The amount with up to four decimals and no trailing zeros.
std::string CurrToStr(Currency Value);
// The time of day in the user's long time format (the locale's time format).
std::string TimeToStr(TDateTime Time);
// The date in the user's short date format (the locale's date format).
std::string DateToStr(TDateTime Date);
// Date and time; the time is left out when it is midnight.
std::string DateTimeToStr(TDateTime DateTime);

// The program's string-table text of that number (read into a 1024-character
// buffer, as the class library does); "" when there is none.
std::string LoadStr(int Ident);

}  // namespace vcl
