/*
 * Provides path, file, integer-parsing and string helpers built on POSIX calls, with PathDelim as
 * the separator. The path functions share LastDelimiter and ExtensionStart. ExpandFileName
 * resolves "." and ".." by text alone, and ForceDirectories builds on it and on ExtractFileDir.
 * StrToInt and StrToIntDef share ParseInteger, which accepts decimal as well as "$" or "0x"
 * hexadecimal.
 */
#include "vcl/sysutils.h"

#include "platform/system.h"
#include "vcl/exception.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vcl {

namespace {

std::size_t LastDelimiter(const std::string& name) { return name.rfind(PathDelim); }

// The position where the extension of the file-name part starts, or npos.
std::size_t ExtensionStart(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = LastDelimiter(name);
    // A dot before the last separator belongs to a directory name, so "dir.x/file" has no
    // extension, while "a/.b" has the extension ".b".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
    return dot;
}

std::vector<std::string> SplitSteps(const std::string& path)
{
    std::vector<std::string> steps;
    std::size_t start = 0;
    // Empty steps from doubled or edge separators are dropped: "/a//b/" gives "a" and "b".
    while (start <= path.size()) {
        const std::size_t end = path.find(PathDelim, start);
        const std::size_t stop = end == std::string::npos ? path.size() : end;
        if (stop > start) steps.push_back(path.substr(start, stop - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return steps;
}

bool StatIs(const std::string& name, bool directory)
{
    struct stat info {};
    if (name.empty() || ::stat(name.c_str(), &info) != 0) return false;
    // A failed stat is false for both files and directories; anything that is not a directory
    // counts as a file.
    return S_ISDIR(info.st_mode) == directory;
}

bool ParseInteger(const std::string& text, std::int32_t& value)
{
    const std::string s = Trim(text);
    std::size_t i = 0;
    bool negative = false;
    // A sign may come before the "$" or "0x" prefix.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits after it is rejected.
    if (i >= s.size()) return false;
    long long magnitude = 0;
    for (; i < s.size(); ++i) {
        const int c = static_cast<unsigned char>(s[i]);
        int digit;
        if (std::isdigit(c))
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c))
            digit = std::tolower(c) - 'a' + 10;
        else
            return false;
        magnitude = magnitude * base + digit;
        // Stops before magnitude can overflow; 0x100000000 itself still passes here and is
        // rejected below.
        if (magnitude > 0x100000000LL) return false;
    }
    const long long signedValue = negative ? -magnitude : magnitude;
    // Positive hex up to 0xFFFFFFFF is taken as an unsigned bit pattern: "$FFFFFFFF" gives -1.
    if (base == 16 && !negative && signedValue <= 0xFFFFFFFFLL) {
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(signedValue));
        return true;
    }
    // Decimal and negative hex must fit int32: "-2147483648" is accepted, "2147483648" is not.
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
    value = static_cast<std::int32_t>(signedValue);
    return true;
}

}  // namespace

std::string ExtractFilePath(const std::string& FileName)
{
    const std::size_t slash = LastDelimiter(FileName);
    // The trailing separator is kept: "/a/b" gives "/a/".
    return slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1);
}

std::string ExtractFileDir(const std::string& FileName)
{
    const std::size_t slash = LastDelimiter(FileName);
    if (slash == std::string::npos) return {};
    // The separator goes, unless it is the root's or follows another one.
    const bool keepSeparator = slash == 0 || FileName[slash - 1] == PathDelim;
    // Example: "/a" gives "/", and "/a/b" gives "/a".
    return FileName.substr(0, keepSeparator ? slash + 1 : slash);
}

std::string ExtractFileName(const std::string& FileName)
{
    const std::size_t slash = LastDelimiter(FileName);
    return slash == std::string::npos ? FileName : FileName.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& FileName)
{
    const std::size_t dot = ExtensionStart(FileName);
    return dot == std::string::npos ? std::string() : FileName.substr(dot);
}

std::string ChangeFileExt(const std::string& FileName, const std::string& Extension)
{
    const std::size_t dot = ExtensionStart(FileName);
    return (dot == std::string::npos ? FileName : FileName.substr(0, dot)) + Extension;
}

std::string ExtractFileDrive(const std::string&) { return {}; }

std::string ExpandFileName(const std::string& FileName)
{
    if (FileName.empty()) return {};
    // Relative names are resolved against the current directory.
    const std::string absolute =
        FileName.front() == PathDelim ? FileName : IncludeTrailingPathDelimiter(GetCurrentDir()) + FileName;
    std::vector<std::string> kept;
    for (const std::string& step : SplitSteps(absolute)) {
        if (step == ".") continue;
        if (step == "..") {
            // ".." at the root stays at the root.
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(step);
    }
    std::string result;
    for (const std::string& step : kept) result += PathDelim + step;
    // When every step cancels out, the result is the root: "/a/.." becomes "/".
    if (result.empty()) return std::string(1, PathDelim);
    // A trailing separator on the input is kept: with the current directory "/home/u", "a/../b/"
    // becomes "/home/u/b/".
    if (FileName.back() == PathDelim) result += PathDelim;
    return result;
}

std::string ExpandUNCFileName(const std::string& FileName) { return ExpandFileName(FileName); }

std::string IncludeTrailingPathDelimiter(const std::string& Path)
{
    if (!Path.empty() && Path.back() == PathDelim) return Path;
    return Path + PathDelim;
}

std::string ExcludeTrailingPathDelimiter(const std::string& Path)
{
    // A lone "/" is returned unchanged, so the root keeps its separator.
    if (Path.size() > 1 && Path.back() == PathDelim) return Path.substr(0, Path.size() - 1);
    return Path;
}

bool FileExists(const std::string& FileName) { return StatIs(FileName, false); }

bool DirectoryExists(const std::string& Directory) { return StatIs(Directory, true); }

bool ForceDirectories(const std::string& Directory)
{
    if (Directory.empty()) throw EInOutError("Unable to create directory");
    // Expanding first means the recursion always climbs an absolute path and ends at "/", whose
    // parent is itself.
    const std::string dir = ExcludeTrailingPathDelimiter(ExpandFileName(Directory));
    if (DirectoryExists(dir)) return true;
    const std::string parent = ExtractFileDir(dir);
    if (parent != dir && !ForceDirectories(parent)) return false;
    // Accepting EEXIST for a directory covers one being created between the existence check and
    // mkdir.
    return ::mkdir(dir.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(dir));
}

bool DeleteFile(const std::string& FileName) { return FileExists(FileName) && ::unlink(FileName.c_str()) == 0; }

bool RenameFile(const std::string& OldName, const std::string& NewName)
{
    if (OldName.empty() || NewName.empty()) return false;
    // RENAME_NOREPLACE makes the rename fail when NewName exists instead of overwriting it.
    if (::renameat2(AT_FDCWD, OldName.c_str(), AT_FDCWD, NewName.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only errors meaning the flag is unsupported fall back; any other error, such as an existing
    // target, returns false.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without no-replace renames: link and unlink never replace either.
    if (::link(OldName.c_str(), NewName.c_str()) != 0) return false;
    // If unlink fails, the file stays under both names and false is returned.
    return ::unlink(OldName.c_str()) == 0;
}

std::string GetCurrentDir()
{
    std::vector<char> buffer(PATH_MAX);
    // The buffer doubles while the path does not fit; any other error gives "".
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string IntToStr(std::int64_t Value) { return std::to_string(Value); }

std::int32_t StrToInt(const std::string& S)
{
    std::int32_t value = 0;
    if (!ParseInteger(S, value)) throw EConvertError("'" + S + "' is not a valid integer value");
    return value;
}

std::int32_t StrToIntDef(const std::string& S, std::int32_t Default)
{
    std::int32_t value = 0;
    return ParseInteger(S, value) ? value : Default;
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // The copy is used up by the measuring call, which leaves args for the real formatting.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string result;
    // An empty result and a formatting error both give "".
    if (length > 0) {
        // One extra byte for vsnprintf's terminating zero, which the second resize removes.
        result.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(result.data(), result.size(), format, args);
        result.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    return result;
}

std::string UpperCase(const std::string& S)
{
    std::string result = S;
    // Only ASCII letters change; every other byte is kept.
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

std::string LowerCase(const std::string& S)
{
    std::string result = S;
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

int CompareText(const std::string& S1, const std::string& S2) { return UpperCase(S1).compare(UpperCase(S2)); }

bool SameText(const std::string& S1, const std::string& S2)
{
    // Comparing sizes first skips the uppercasing when the lengths differ.
    return S1.size() == S2.size() && CompareText(S1, S2) == 0;
}

std::string Trim(const std::string& S)
{
    std::size_t first = 0;
    std::size_t last = S.size();
    while (first < last && static_cast<unsigned char>(S[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(S[last - 1]) <= ' ') --last;
    return S.substr(first, last - first);
}

bool IsValidIdent(const std::string& Ident)
{
    auto isAlpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    // The first character may not be a digit; later ones may.
    if (Ident.empty() || !isAlpha(Ident.front())) return false;
    for (char c : Ident)
        if (!isAlpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

std::string LoadStr(int Ident)
{
    char buffer[1024] = {};
    // Reads from the executable's own module; a missing string gives "".
    const int length = win::LoadStringA(win::GetModuleHandleA(nullptr), static_cast<win::UINT>(Ident), buffer,
                                        static_cast<int>(sizeof buffer));
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace vcl
