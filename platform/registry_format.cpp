// The registry tree and its text form.
#include "platform/registry_format.h"

#include "platform/registry.h"
#include "platform/utf8.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace win {

namespace {

// Files are written with kHeader; either header is accepted when reading.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kOldHeader = "REGEDIT4";
// Each byte takes three characters ("xx,"), so a line wraps before it would pass 77.
constexpr std::size_t kHexLineWidth = 77;  // then ",\" ends the line, as exports do

// UTF-16LE bytes, as UTF-16 files store them, to UTF-8.
std::string Utf16leToUtf8(std::string_view bytes)
{
    std::u16string units;
    // Each pair of bytes is one unit, low byte first (0x41 0x00 gives U+0041); an odd last byte is
    // dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return Utf16ToUtf8(units);
}

locale_t Utf8CaseLocale()
{
    // Made once; it is null where no C.UTF-8 locale exists, and then characters beyond ASCII keep
    // their case.
    static locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return locale;
}

std::string FoldName(std::string_view name)
{
    std::string folded;
    folded.reserve(name.size());
    // ASCII is lowered directly. Other characters are decoded and lowered in the UTF-8 locale; the
    // bytes of a sequence DecodeUtf8 cannot read are copied as they stand.
    for (std::size_t at = 0; at < name.size();) {
        const auto lead = static_cast<unsigned char>(name[at]);
        if (lead < 0x80) {
            // "Software" becomes "software".
            folded += static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + ('a' - 'A') : lead);
            ++at;
            continue;
        }
        const std::size_t start = at;
        std::optional<char32_t> code = DecodeUtf8(name, at);
        if (!code || !Utf8CaseLocale()) {
            folded.append(name.substr(start, at - start));
            continue;
        }
        // U+00C4 becomes U+00E4, re-encoded as UTF-8.
        AppendUtf8(static_cast<char32_t>(::towlower_l(static_cast<wint_t>(*code), Utf8CaseLocale())), folded);
    }
    return folded;
}

// ---- writing ---------------------------------------------------------------

void AppendQuoted(std::string_view text, std::string& out)
{
    out += '"';
    for (char c : text) {
        // Only quotes and backslashes are escaped: C:\x is written as "C:\\x".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// REG_SZ data that the quoted form carries exactly: one terminating zero, no
// other zero, no line break, valid UTF-8.
bool IsPlainText(const std::vector<BYTE>& data)
{
    // The data must end in one zero: "abc\0" passes; empty data, or data with no final zero, is
    // written in hex.
    if (data.empty() || data.back() != 0) return false;
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size() - 1);
    // A zero or a line break inside the text would not survive the quoted form, so such data goes
    // to hex.
    if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
    return IsValidUtf8(text);
}

void AppendHex(std::string prefix, const std::vector<BYTE>& data, std::string& out)
{
    std::string line = std::move(prefix);
    for (std::size_t i = 0; i < data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        line += byte;
        // No comma after the last byte.
        if (i + 1 == data.size()) break;
        line += ',';
        // A wrap comes after a comma, so every line but the last ends ",\"; continuation lines
        // start with two blanks.
        if (line.size() + 3 > kHexLineWidth) {
            out += line;
            out += "\\\r\n";
            line = "  ";
        }
    }
    out += line;
}

void AppendValue(const RegistryValue& value, std::string& out)
{
    std::string name;
    if (value.name.empty())
        name = "@";
    else
        AppendQuoted(value.name, name);
    name += '=';
    // A REG_SZ that is not plain text, e.g. one lacking its final zero, is written as hex(1):;
    // dword: is used only for exactly four bytes.
    if (value.type == REG_SZ && IsPlainText(value.data)) {
        out += name;
        AppendQuoted(std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1), out);
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        // Little-endian: bytes 01 02 00 00 give 00000201. The top byte is widened to DWORD before
        // its shift, so the shift is done unsigned.
        DWORD number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) | (DWORD(value.data[3]) << 24);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08x", number);
        out += name + "dword:" + digits;
    } else if (value.type == REG_BINARY) {
        AppendHex(name + "hex:", value.data, out);
    } else {
        char type[24];
        // The type in hex: REG_EXPAND_SZ gives hex(2):, REG_QWORD gives hex(b):.
        std::snprintf(type, sizeof type, "hex(%x):", value.type);
        AppendHex(name + type, value.data, out);
    }
    out += "\r\n";
}

void AppendKey(const RegistryKey& key, const std::string& path, bool isRoot, std::string& out)
{
    // A root without values gets no key line, so an empty tree is written as the header alone.
    if (!isRoot || !key.values.empty()) {
        out += '[' + path + "]\r\n";
        for (const RegistryValue& value : key.values) AppendValue(value, out);
        out += "\r\n";
    }
    // Each name folded once, not at every comparison.
    std::vector<std::pair<std::string, const RegistryKey*>> children;
    children.reserve(key.subkeys.size());
    for (const auto& child : key.subkeys) children.emplace_back(FoldName(child->name), child.get());
    // Subkeys are sorted by folded name, so the file's order ignores both case and creation order;
    // in memory they stay in creation order, as RegEnumKeyA reports them.
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Paths are built from names as spelled, not as folded.
    for (const auto& [folded, child] : children) AppendKey(*child, path + '\\' + child->name, false, out);
}

// ---- reading ---------------------------------------------------------------

std::string_view TrimLeft(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

std::string_view TrimRight(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::optional<unsigned> HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// 1 to `maxDigits` hex digits and nothing else.
std::optional<DWORD> ParseHexNumber(std::string_view text, std::size_t maxDigits)
{
    // maxDigits is 8 for a dword and 2 for a byte: "1ff" is refused as a byte.
    if (text.empty() || text.size() > maxDigits) return std::nullopt;
    DWORD number = 0;
    for (char c : text) {
        auto digit = HexDigit(c);
        if (!digit) return std::nullopt;
        // At most 8 digits, so the number fits in 32 bits.
        number = (number << 4) | *digit;
    }
    return number;
}

// A quoted text at the start of `text`; consumes it. `\\` and `\"` are the
// escapes; any other backslash is an ordinary character, as hand-written
// files have them.
std::optional<std::string> ParseQuoted(std::string_view& text)
{
    if (text.empty() || text.front() != '"') return std::nullopt;
    std::string result;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        // "C:\temp" keeps its backslash, while a\"b gives a"b.
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            result += text[++i];
        } else if (c == '"') {
            text.remove_prefix(i + 1);
            return result;
        } else {
            result += c;
        }
    }
    // With no closing quote, `text` is left as it was.
    return std::nullopt;
}

std::optional<std::vector<BYTE>> ParseHexBytes(std::string_view text)
{
    std::vector<BYTE> bytes;
    // Data that is empty after trimming gives zero bytes, so "hex:" alone is an empty value.
    text = TrimRight(TrimLeft(text));
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        // Each token between commas is trimmed and must be 1 or 2 hex digits: "1, 02" gives 01 02,
        // while the empty token in "01,,02" fails.
        std::string_view token = TrimRight(TrimLeft(text.substr(0, comma)));
        auto byte = ParseHexNumber(token, 2);
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<BYTE>(*byte));
        if (comma == std::string_view::npos) break;
        // A trailing comma leaves nothing after it, so "01," reads as one byte.
        text = TrimLeft(text.substr(comma + 1));
    }
    return bytes;
}

// How a file's text was stored; its text is UTF-8 by the time it is parsed,
// but the bytes of its string types in hex are still in the file's encoding.
enum class TextEncoding { Utf8, Utf16le, Windows1252 };

// The parser makes one pass over the lines, keeping the key the values go to; after damage it goes
// on reading, and only the first damage is reported.
class Parser {
public:
    Parser(std::string_view text, std::string_view rootName, TextEncoding encoding)
        : FRootName(rootName), FEncoding(encoding)
    {
        // The lines are views into `text`, which must outlive the parser.
        SplitLines(text);
    }

    RegistryParseResult Run()
    {
        bool headerSeen = false;
        // FLine is a member so that ValueData can consume continuation lines; the loop's increment
        // then moves past them.
        for (FLine = 0; FLine < FLines.size(); ++FLine) {
            std::string_view line = TrimLeft(FLines[FLine]);
            if (TrimRight(line).empty()) continue;
            if (!headerSeen) {
                headerSeen = true;
                // A first line that is not a header is reported, then read as content like any
                // other line.
                if (TrimRight(line) == kHeader || TrimRight(line) == kOldHeader) continue;
                Damage("the file does not begin with the registry header");
            }
            // A comment line starts with ';' after any leading blanks.
            if (line.front() == ';') continue;
            if (line.front() == '[')
                Section(TrimRight(line));
            else if (line.front() == '"' || line.front() == '@')
                Value(line);
            else
                Damage("an unreadable line");
        }
        if (!headerSeen) {
            FLine = 0;
            Damage("the file is empty");
        }
        return std::move(FResult);
    }

private:
    void SplitLines(std::string_view text)
    {
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
            // A line's CR is dropped, so CRLF and LF files read alike.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            FLines.push_back(line);
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }

    void Damage(const char* why)
    {
        // Only the first damage is kept; FLine counts from 0, while the reported line counts from
        // 1.
        if (!FResult.damagedLine) {
            FResult.damagedLine = FLine + 1;
            FResult.damage = why;
        }
    }

    bool IsOurRoot(std::string_view name) const
    {
        // A short form counts only for its own root: with the root name HKEY_CURRENT_USER, "HKCU"
        // matches but "HKLM" does not.
        if (SameRegistryName(name, FRootName)) return true;
        static constexpr std::pair<std::string_view, std::string_view> kShortNames[] = {
            {"HKEY_CLASSES_ROOT", "HKCR"},
            {"HKEY_CURRENT_USER", "HKCU"},
            {"HKEY_LOCAL_MACHINE", "HKLM"},
            {"HKEY_USERS", "HKU"},
            {"HKEY_CURRENT_CONFIG", "HKCC"}};
        for (auto [full, shortName] : kShortNames)
            if (SameRegistryName(full, FRootName) && SameRegistryName(name, shortName)) return true;
        return false;
    }

    void Section(std::string_view line)
    {
        // Reset first, so values after a key line that fails are never stored.
        FCurrent = nullptr;
        FInForeignSection = false;
        if (line.size() < 2 || line.back() != ']') return Damage("a key line without its closing bracket");
        std::string_view path = line.substr(1, line.size() - 2);
        // "[-path]" removes that key and everything under it.
        const bool remove = !path.empty() && path.front() == '-';
        if (remove) path.remove_prefix(1);
        std::vector<std::string_view> steps;
        for (std::size_t start = 0;;) {
            std::size_t end = path.find('\\', start);
            steps.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        if (!IsOurRoot(steps.front())) {
            // A key of another root marks the section as foreign; Value then skips its values
            // without further damage.
            FInForeignSection = true;
            return Damage("a key of another root");
        }
        // The first step is the root; empty steps after it are refused.
        if (std::any_of(steps.begin() + 1, steps.end(), [](std::string_view s) { return s.empty(); }))
            return Damage("a key path with an empty key name");
        RegistryKey* key = &FResult.root;
        if (remove) {
            // The walk stops at the parent of the last step; a missing key on the way removes
            // nothing and is no damage. "[-root]" alone removes nothing.
            for (std::size_t i = 1; key && i + 1 < steps.size(); ++i) key = key->FindSubkey(steps[i]);
            // The whole index goes, because the removed subtree's keys are destroyed and the
            // positions under the parent shift.
            if (key && steps.size() > 1 && key->RemoveSubkey(steps.back())) FIndex.clear();
            return;
        }
        // Subkey makes every missing key along the path.
        for (std::size_t i = 1; i < steps.size(); ++i) key = &Subkey(*key, steps[i]);
        FCurrent = key;
    }

    void Value(std::string_view line)
    {
        std::string_view rest = line;
        std::string name;
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else if (auto quoted = ParseQuoted(rest)) {
            name = std::move(*quoted);
        } else {
            return Damage("a value name without its closing quote");
        }
        rest = TrimLeft(rest);
        if (rest.empty() || rest.front() != '=') return Damage("a value without '='");
        rest = TrimLeft(rest.substr(1));
        std::optional<RegistryValue> value = ValueData(rest);
        // ValueData has already reported why the value cannot be read.
        if (!value) return;
        if (!FCurrent) {
            // Values of a foreign section are skipped silently.
            if (!FInForeignSection) Damage("a value outside any key");
            return;
        }
        if (value->type == kDeletion) {
            // Removing a value shifts the positions after it, so that key's index is rebuilt at
            // its next use.
            if (FCurrent->RemoveValue(name)) FIndex.erase(FCurrent);
            return;
        }
        RegistryValue& stored = ValueOf(*FCurrent, name);
        stored.type = value->type;
        stored.data = std::move(value->data);
    }

    // Marks a "name"=- line, a deletion, for Value.
    static constexpr DWORD kDeletion = 0xFFFFFFFF;

    std::optional<RegistryValue> ValueData(std::string_view data)
    {
        RegistryValue value;
        if (data.starts_with('"')) {
            auto text = ParseQuoted(data);
            if (!text) return Fail("a text without its closing quote");
            // Only blanks may follow the closing quote.
            if (!TrimRight(data).empty()) return Fail("characters after a text");
            value.type = REG_SZ;
            value.data.assign(text->begin(), text->end());
            // Stored with a final zero, the form IsPlainText writes back as a quoted text.
            value.data.push_back(0);
            return value;
        }
        if (TrimRight(data) == "-") {
            value.type = kDeletion;
            return value;
        }
        if (data.starts_with("dword:")) {
            // "dword:1" gives 1, stored as 01 00 00 00.
            auto number = ParseHexNumber(TrimRight(data.substr(6)), 8);
            if (!number) return Fail("a dword value that is not 1 to 8 hex digits");
            value.type = REG_DWORD;
            // Little-endian, lowest byte first.
            for (int shift = 0; shift < 32; shift += 8) value.data.push_back(static_cast<BYTE>(*number >> shift));
            return value;
        }
        if (data.starts_with("hex:")) {
            value.type = REG_BINARY;
            data.remove_prefix(4);
        } else if (data.starts_with("hex(")) {
            std::size_t close = data.find("):");
            // "hex(7):" gives type 7; a missing "):" or a type that is not hex is refused.
            auto type = close == std::string_view::npos ? std::nullopt : ParseHexNumber(data.substr(4, close - 4), 8);
            if (!type) return Fail("an unknown value type");
            value.type = *type;
            // Skips past "):".
            data.remove_prefix(close + 2);
        } else {
            return Fail("an unknown value type");
        }
        // The continuation lines joined, each appended once.
        std::string joined(TrimRight(data));
        // A trailing backslash continues the data: "01,02,\" followed by "  03" gives "01,02,03".
        while (!joined.empty() && joined.back() == '\\') {
            joined.pop_back();
            // A file may not end after a continuing backslash.
            if (FLine + 1 >= FLines.size()) return Fail("the file ends inside a value");
            joined += TrimRight(TrimLeft(FLines[++FLine]));
        }
        auto bytes = ParseHexBytes(joined);
        if (!bytes) return Fail("hex data that is not bytes in hex");
        value.data = std::move(*bytes);
        // Only the string types are converted; the bytes of any other type stay exactly as
        // written.
        if (value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ) ToUtf8(value.data);
        return value;
    }

    // The bytes of a string type, from the file's encoding to UTF-8.
    void ToUtf8(std::vector<BYTE>& data) const
    {
        const std::string_view stored(reinterpret_cast<const char*>(data.data()), data.size());
        std::string text;
        switch (FEncoding) {
        case TextEncoding::Utf8: return;
        // In a UTF-16 file the hex bytes of a string are UTF-16LE: REG_SZ 41,00,00,00 gives the
        // bytes 41 00.
        case TextEncoding::Utf16le: text = Utf16leToUtf8(stored); break;
        case TextEncoding::Windows1252: text = Windows1252ToUtf8(stored); break;
        }
        // Reached only for the two converting encodings; UTF-8 returns above with the data as it
        // is.
        data.assign(text.begin(), text.end());
    }

    // The keys and values met so far, by folded name: each new name is found
    // in one step instead of by comparing it with every sibling, so a file
    // with many keys or values reads in time linear in its size. A removal
    // shifts positions: the index of what it touched is made again when
    // next needed.
    struct Children {
        std::unordered_map<std::string, RegistryKey*> subkeys;
        std::unordered_map<std::string, std::size_t> values;
    };

    Children& IndexOf(RegistryKey& key)
    {
        // A key's index is built on first need from the children it already has.
        auto [at, made] = FIndex.try_emplace(&key);
        if (made) {
            for (const auto& subkey : key.subkeys) at->second.subkeys.emplace(FoldName(subkey->name), subkey.get());
            for (std::size_t i = 0; i < key.values.size(); ++i)
                at->second.values.emplace(FoldName(key.values[i].name), i);
        }
        return at->second;
    }

    RegistryKey& Subkey(RegistryKey& parent, std::string_view name)
    {
        // A later spelling that differs only in case reaches the same key; the first spelling is
        // the one kept.
        auto [at, made] = IndexOf(parent).subkeys.try_emplace(FoldName(name), nullptr);
        if (made) {
            parent.subkeys.push_back(std::make_unique<RegistryKey>());
            parent.subkeys.back()->name = std::string(name);
            at->second = parent.subkeys.back().get();
        }
        return *at->second;
    }

    RegistryValue& ValueOf(RegistryKey& key, std::string_view name)
    {
        // A new value's position is the count of values before it is pushed.
        auto [at, made] = IndexOf(key).values.try_emplace(FoldName(name), key.values.size());
        if (made) key.values.push_back(RegistryValue{std::string(name), REG_NONE, {}});
        return key.values[at->second];
    }

    // Returns nullopt, so a failing parse step can report and return in one statement.
    std::nullopt_t Fail(const char* why)
    {
        Damage(why);
        return std::nullopt;
    }

    // A view: the caller's root name must outlive the parser.
    std::string_view FRootName;
    TextEncoding FEncoding;
    // Keyed by address; a key does not move when siblings are added, because each subkey lives in
    // its own heap object.
    std::unordered_map<const RegistryKey*, Children> FIndex;
    std::vector<std::string_view> FLines;
    std::size_t FLine = 0;
    RegistryParseResult FResult;
    // Null outside a key that values can go to.
    RegistryKey* FCurrent = nullptr;
    bool FInForeignSection = false;
};

template <typename Items>
auto FindByName(Items& items, std::string_view name)
{
    // Subkeys are held by pointer and values by value, hence the two ways to reach a name; the
    // first match in order wins.
    return std::find_if(items.begin(), items.end(), [&](const auto& item) {
        if constexpr (requires { item->name; })
            return SameRegistryName(item->name, name);
        else
            return SameRegistryName(item.name, name);
    });
}

// The older export header names a file in the Windows ANSI code page; one
// whose text is UTF-8 beyond ASCII (written by hand in a UTF-8 editor) is
// taken as UTF-8.
bool IsWindows1252Export(std::string_view text)
{
    // Only the first non-blank line is checked for the older header.
    std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    const std::size_t end = text.find_first_of("\r\n", start);
    if (TrimRight(text.substr(start, end == std::string_view::npos ? end : end - start)) != kOldHeader) return false;
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // An ASCII file is taken as Windows-1252; one with bytes beyond ASCII is taken so only when it
    // is not valid UTF-8.
    return ascii || !IsValidUtf8(text);
}

}  // namespace

bool SameRegistryName(std::string_view a, std::string_view b)
{
    // A quick ASCII-only comparison comes first: "ABC" and "abc" match without folding.
    if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; };
            return lower(x) == lower(y);
        }))
        return true;
    // Names of different length can still match once folded, where a character's two cases have
    // different UTF-8 lengths.
    return FoldName(a) == FoldName(b);
}

RegistryValue* RegistryKey::FindValue(std::string_view valueName)
{
    auto found = FindByName(values, valueName);
    return found == values.end() ? nullptr : &*found;
}

RegistryKey* RegistryKey::FindSubkey(std::string_view keyName)
{
    auto found = FindByName(subkeys, keyName);
    return found == subkeys.end() ? nullptr : found->get();
}

RegistryKey& RegistryKey::ProvideSubkey(std::string_view keyName)
{
    // An existing key is returned with the spelling it already has.
    if (RegistryKey* existing = FindSubkey(keyName)) return *existing;
    subkeys.push_back(std::make_unique<RegistryKey>());
    subkeys.back()->name = std::string(keyName);
    return *subkeys.back();
}

RegistryValue& RegistryKey::ProvideValue(std::string_view valueName)
{
    if (RegistryValue* existing = FindValue(valueName)) return *existing;
    values.push_back(RegistryValue{std::string(valueName), REG_NONE, {}});
    return values.back();
}

bool RegistryKey::RemoveValue(std::string_view valueName)
{
    auto found = FindByName(values, valueName);
    if (found == values.end()) return false;
    // Erasing shifts later values down while keeping their order.
    values.erase(found);
    return true;
}

bool RegistryKey::RemoveSubkey(std::string_view keyName)
{
    auto found = FindByName(subkeys, keyName);
    if (found == subkeys.end()) return false;
    // Erasing destroys the whole subtree; pointers into it are no longer valid.
    subkeys.erase(found);
    return true;
}

std::string FormatRegistryFile(const RegistryKey& root, std::string_view rootName)
{
    // Always the newer header, CRLF line ends and a blank line after it, whatever header the file
    // was read with.
    std::string out(kHeader);
    out += "\r\n\r\n";
    AppendKey(root, std::string(rootName), true, out);
    return out;
}

RegistryParseResult ParseRegistryFile(std::string_view text, std::string_view rootName)
{
    std::string converted;
    TextEncoding encoding = TextEncoding::Utf8;
    // A UTF-8 BOM is dropped; FF FE means UTF-16LE; otherwise an older-header export may be
    // Windows-1252, and anything else is read as UTF-8.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    } else if (text.starts_with("\xFF\xFE")) {
        converted = Utf16leToUtf8(text.substr(2));
        // `converted` lives until Run returns, which the parser's line views need.
        text = converted;
        encoding = TextEncoding::Utf16le;
    } else if (IsWindows1252Export(text)) {
        converted = Windows1252ToUtf8(text);
        text = converted;
        encoding = TextEncoding::Windows1252;
    }
    return Parser(text, rootName, encoding).Run();
}

}  // namespace win
