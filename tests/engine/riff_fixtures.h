// Helpers for the RIFF WAVE tests: byte builders for hand-made files, a
// temporary folder per test, and the outside tools (ffmpeg, ffprobe, sox,
// sndfile-info, sndfile-convert) that make fixtures and judge our files.
#pragma once

#include "platform/mmsystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace mm::testing {

using Bytes = std::vector<unsigned char>;

inline Bytes Le16(unsigned value)
{
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
}

inline Bytes Le32(std::uint32_t value)
{
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

inline Bytes Text(std::string_view characters) { return Bytes(characters.begin(), characters.end()); }

// A text with its terminating zero.
inline Bytes Sz(std::string_view characters)
{
    Bytes bytes(characters.begin(), characters.end());
    bytes.push_back(0);
    return bytes;
}

inline Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

inline std::uint32_t LoadLe32(const Bytes& bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

inline void StoreLe32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    const Bytes field = Le32(value);
    std::copy(field.begin(), field.end(), bytes.begin() + static_cast<long>(at));
}

// A chunk whose size field says `claimed`, holding `data`, with no pad byte.
inline Bytes RawChunk(std::string_view id, std::uint32_t claimed, const Bytes& data)
{
    return Join({Text(id), Le32(claimed), data});
}

// A well-formed chunk: its true size and a pad byte when that is odd.
inline Bytes Chunk(std::string_view id, const Bytes& data)
{
    Bytes chunk = RawChunk(id, static_cast<std::uint32_t>(data.size()), data);
    if (data.size() % 2 != 0) chunk.push_back(0);
    return chunk;
}

inline Bytes ListChunk(std::string_view type, const Bytes& body) { return Chunk("LIST", Join({Text(type), body})); }

// "RIFF" form of `type` around `body`, its size true.
inline Bytes RiffForm(const Bytes& body, std::string_view type = "WAVE")
{
    return Join({Text("RIFF"), Le32(static_cast<std::uint32_t>(body.size() + 4)), Text(type), body});
}

inline win::WAVEFORMATEX Pcm(win::WORD channels, win::DWORD rate, win::WORD bits)
{
    const auto blockAlign = static_cast<win::WORD>(channels * bits / 8);
    return win::WAVEFORMATEX{win::WAVE_FORMAT_PCM, channels, rate, rate * blockAlign, blockAlign, bits, 0};
}

// The first `size` bytes of a record (16 leaves out cbSize), then `extra`.
inline Bytes FormatBytes(const win::WAVEFORMATEX& format, std::size_t size = 18, const Bytes& extra = {})
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&format);
    Bytes record(bytes, bytes + std::min<std::size_t>(size, sizeof format));
    record.insert(record.end(), extra.begin(), extra.end());
    return record;
}

// Distinct bytes, so that a shifted or truncated copy shows.
inline Bytes Pattern(std::size_t count, unsigned seed = 1)
{
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>((i * 31 + seed * 7 + i / 251) & 0xFF);
    return bytes;
}

struct ChunkSpan {
    std::size_t dataOffset;
    std::uint32_t size;
};

// Where a top-level chunk of the RIFF form lies (bytes past the form's end
// are not looked at).
inline std::optional<ChunkSpan> FindChunk(const Bytes& file, std::string_view id)
{
    if (file.size() < 12) return std::nullopt;
    const std::size_t end = std::min<std::size_t>(file.size(), 8 + std::size_t{LoadLe32(file, 4)});
    for (std::size_t at = 12; at + 8 <= end;) {
        const std::uint32_t size = LoadLe32(file, at + 4);
        if (std::string_view(reinterpret_cast<const char*>(file.data() + at), 4) == id) return ChunkSpan{at + 8, size};
        at += 8 + std::size_t{size} + (size & 1);
    }
    return std::nullopt;
}

struct ToolResult {
    int status = -1;
    std::string output;  // standard output only
};

// Runs a shell command; its standard error goes to /dev/null.
inline ToolResult RunTool(const std::string& command)
{
    ToolResult result;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return result;
    char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) result.output.append(chunk, got);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool HaveTool(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string Quote(const std::string& path) { return "'" + path + "'"; }

// The rest of the first line of `text` that starts with `key`.
inline std::string Field(const std::string& text, const std::string& key)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
        at = end + 1;
    }
    return "<missing " + key + ">";
}

// sndfile-info's value of a "Name : value" line; `indent` spaces before it.
inline std::string SndfileValue(const std::string& info, const std::string& name)
{
    std::string value = Field(info, name);
    const std::size_t colon = value.find(": ");
    if (colon != std::string::npos) value = value.substr(colon + 2);
    return value.substr(0, value.find(' '));
}

// Sample frames of a wave file as each outside reader counts them; "" when
// the reader refused the file.
inline std::string SndfileFrames(const std::string& path)
{
    const ToolResult info = RunTool("sndfile-info " + Quote(path));
    const std::string frames = SndfileValue(info.output, "Frames");
    return info.status == 0 && frames.rfind("<missing", 0) != 0 ? frames : "";
}

inline std::string SoxFrames(const std::string& path)
{
    const ToolResult soxi = RunTool("soxi -s " + Quote(path));
    return soxi.status == 0 ? soxi.output.substr(0, soxi.output.find('\n')) : "";
}

inline std::string FfprobeFrames(const std::string& path)
{
    const ToolResult probe =
        RunTool("ffprobe -v error -show_entries stream=duration_ts -of default=noprint_wrappers=1 " + Quote(path));
    const std::string frames = Field(probe.output, "duration_ts=");
    return probe.status == 0 && frames.rfind("<missing", 0) != 0 ? frames : "";
}

// Grows the data of a wave file whose last chunk is "data" to `dataBytes`,
// sizes patched, by extending the file sparsely: the new samples read as
// zeros and take no disk space. Answers the data offset.
inline std::size_t GrowLastDataChunk(const std::string& path, std::uint64_t dataBytes)
{
    Bytes file;
    {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::size_t at = 12;
    while (at + 8 <= file.size() && std::string_view(reinterpret_cast<const char*>(&file[at]), 4) != "data")
        at += 8 + std::size_t{LoadLe32(file, at + 4)} + (LoadLe32(file, at + 4) & 1);
    EXPECT_LE(at + 8, file.size()) << "no data chunk in " << path;
    const std::uint64_t end = at + 8 + dataBytes;
    EXPECT_LE(end, 0xFFFFFFFFu + std::uint64_t{8});
    StoreLe32(file, 4, static_cast<std::uint32_t>(end - 8));
    StoreLe32(file, at + 4, static_cast<std::uint32_t>(dataBytes));
    {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(at + 8));
    }
    std::filesystem::resize_file(path, end);
    return at + 8;
}

// Writes `bytes` into an existing file at `offset`.
inline void WriteAt(const std::string& path, std::uint64_t offset, const Bytes& bytes)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One temporary folder per test.
class RiffFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / "riff-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string PathOf(const std::string& name) const { return (folder / name).string(); }

    static Bytes ReadFile(const std::string& name)
    {
        std::ifstream in(name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void WriteFile(const std::string& name, const Bytes& bytes)
    {
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string WriteFixture(const std::string& name, const Bytes& bytes) const
    {
        const std::string path = PathOf(name);
        WriteFile(path, bytes);
        return path;
    }

    std::filesystem::path folder;
};

}  // namespace mm::testing
