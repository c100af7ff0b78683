// Multimedia file I/O: files written here must read right in ffprobe, sox and
// libsndfile; RIFF files made byte by byte here must be navigated right.
#include "platform/mmio.h"
#include "tests/support/file_size_limit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace win;
using Bytes = std::vector<unsigned char>;

Bytes le32(DWORD value)
{
    // Little-endian order, lowest byte first: le32(0x01020304) gives {04, 03, 02, 01}, the order
    // in which RIFF stores its sizes.
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

// Copies the characters only, with no terminating zero, which is how four-character codes sit in a
// file.
Bytes text(std::string_view characters) { return Bytes(characters.begin(), characters.end()); }

// Takes `left` by value, so a + b + c builds one growing copy and leaves its operands unchanged.
Bytes operator+(Bytes left, const Bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// A chunk whose size field says `claimed`, holding `data` and no pad byte.
Bytes rawChunk(std::string_view id, DWORD claimed, const Bytes& data) { return text(id) + le32(claimed) + data; }

// RIFF bytes built by hand, with the data offset of every chunk by label.
class RiffLayout {
public:
    // Records the data offset (header start + 8, just past the id and size) and pushes the header
    // start so that closeForm can patch the size. The 0 written here is a placeholder. The data
    // offset points at the form type, as mmioDescend reports it.
    void openForm(std::string_view id, std::string_view type, const std::string& label)
    {
        offsets[label] = static_cast<DWORD>(bytes.size() + 8);
        openForms.push_back(bytes.size());
        bytes = bytes + text(id) + le32(0) + text(type);
    }
    void closeForm()
    {
        // Forms close in reverse order of opening. Each size counts everything after its 8-byte
        // header: the type, every child and every pad. For example, the adtl LIST of sampleLayout
        // opens at 36 and closes at 62, so its size is 62 - 36 - 8 = 18.
        std::size_t start = openForms.back();
        openForms.pop_back();
        Bytes size = le32(static_cast<DWORD>(bytes.size() - start - 8));
        // Overwrites the placeholder in place, 4 bytes after the form's start.
        std::copy(size.begin(), size.end(), bytes.begin() + static_cast<long>(start) + 4);
    }
    void add(std::string_view id, const Bytes& data, const std::string& label)
    {
        // The size field holds the real data length. An odd length gets one zero pad byte after
        // the data, which the size does not count.
        offsets[label] = static_cast<DWORD>(bytes.size() + 8);
        bytes = bytes + rawChunk(id, static_cast<DWORD>(data.size()), data);
        if (data.size() % 2 != 0) bytes.push_back(0);
    }
    // The label defaults to the id. A later chunk with the same id replaces the earlier label, so
    // forms are given their own labels.
    void add(std::string_view id, const Bytes& data) { add(id, data, std::string(id)); }

    Bytes bytes;
    std::map<std::string, DWORD> offsets;

private:
    std::vector<std::size_t> openForms;
};

// RIFF WAVE { fmt, LIST adtl { labl (odd) }, odd (odd), LIST INFO { INAM, ICMT }, data }
// followed by a JUNK chunk outside the RIFF form.
RiffLayout sampleLayout()
{
    // The offsets come out as follows. RIFF data at 8, fmt at 20, adtl LIST at 44 with labl at 56
    // (5 bytes + pad, ending at 62), odd at 70 (3 + pad, ending at 74), INFO LIST at 82 with INAM
    // at 94 and ICMT at 108, data at 120 ending at 130. The RIFF size is 130 - 8 = 122, and JUNK
    // lies at 130..141, outside the form.
    RiffLayout layout;
    layout.openForm("RIFF", "WAVE", "RIFF");
    layout.add("fmt ", Bytes(16, 7));
    layout.openForm("LIST", "adtl", "adtl");
    layout.add("labl", text("abcde"));
    layout.closeForm();
    layout.add("odd ", text("xyz"));
    layout.openForm("LIST", "INFO", "INFO");
    layout.add("INAM", text("Track") + Bytes{0});
    layout.add("ICMT", text("hi") + Bytes{0});
    layout.closeForm();
    layout.add("data", Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    layout.closeForm();
    layout.add("JUNK", Bytes(4, 0));
    return layout;
}

std::string runTool(const std::string& command)
{
    std::string output;
    // Stderr is merged into the output, so a tool's error text appears in the failure messages. If
    // popen fails the result is empty and the checks on it fail.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return output;
    char chunk[4096];
    // Reads until EOF, whatever the size of the output.
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
    ::pclose(pipe);
    return output;
}

class MmioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own new folder, so file names such as sample.wav never clash between
        // tests.
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / "mmio-XXXXXX").string();
        // mkdtemp replaces the X's in place, and the string's buffer is writable. If the ASSERT
        // fails here, the test body is skipped.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    // Removes the folder and everything the test left in it, including any files made unreadable.
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string path(const std::string& name) const { return (folder / name).string(); }

    static Bytes readFile(const std::string& name)
    {
        // A file that cannot be opened reads as empty.
        std::ifstream in(name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void writeFile(const std::string& name, const Bytes& bytes)
    {
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    HMMIO openSample(DWORD flags = MMIO_READ | MMIO_ALLOCBUF)
    {
        // The layout is rebuilt and kept in the fixture, so a test can look up the offsets of
        // exactly the bytes that were written.
        layout = sampleLayout();
        writeFile(path("sample.wav"), layout.bytes);
        return mmioOpenA(path("sample.wav").c_str(), nullptr, flags);
    }
    // A zero seek from the current position reports the position. The seek test shows that it
    // reports -1 beyond what a LONG holds.
    static LONG tell(HMMIO mmio) { return mmioSeek(mmio, 0, SEEK_CUR); }
    static LONG write(HMMIO mmio, const Bytes& bytes)
    {
        return mmioWrite(mmio, reinterpret_cast<const char*>(bytes.data()), static_cast<LONG>(bytes.size()));
    }

    std::filesystem::path folder;
    RiffLayout layout;
};

// ---- Writing a RIFF WAVE ------------------------------------------------

struct WaveCase {
    const char* name;
    WORD channels;
    WORD bits;
    DWORD rate;
    DWORD dataBytes;
    LONG ioBuffer;  // 0: unbuffered
};

class MmioWaveWriteTest : public MmioTest, public ::testing::WithParamInterface<WaveCase> {};

WAVEFORMATEX pcmFormat(const WaveCase& wave)
{
    // Bytes per frame: 2 channels of 16 bits gives 4, so the average rate is 44100 * 4 = 176400
    // bytes per second for Stereo16.
    WORD blockAlign = static_cast<WORD>(wave.channels * wave.bits / 8);
    return WAVEFORMATEX{WAVE_FORMAT_PCM, wave.channels, wave.rate, wave.rate * blockAlign, blockAlign, wave.bits, 0};
}

Bytes sampleBytes(DWORD count)
{
    Bytes data(count);
    // A fixed pattern that fits in a byte (i = 0 gives 3, i = 1 gives 10), so a misplaced byte
    // shows up in comparisons.
    for (DWORD i = 0; i < count; ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
    return data;
}

// Writes the file the way the wave layer does: sizes are given as 0 and
// filled in on ascend; the samples go in as 100-byte pieces.
void writeWave(const std::string& name, const WAVEFORMATEX& format, const Bytes& data, LONG ioBuffer)
{
    HMMIO mmio = mmioOpenA(name.c_str(), nullptr, MMIO_ALLOCBUF | MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(mmio, nullptr);
    // A size of 0 makes the file unbuffered, and 16 gives a buffer smaller than the headers, which
    // the parameter cases rely on.
    ASSERT_EQ(mmioSetBuffer(mmio, nullptr, ioBuffer, 0), MMSYSERR_NOERROR);
    // RIFF and data start with size 0 and are fixed on ascend. The fmt chunk is given its true
    // size up front.
    MMCKINFO riff{0, 0, mmioFOURCC('W', 'A', 'V', 'E'), 0, 0};
    ASSERT_EQ(mmioCreateChunk(mmio, &riff, MMIO_CREATERIFF), MMSYSERR_NOERROR);
    MMCKINFO fmt{mmioFOURCC('f', 'm', 't', ' '), sizeof format, 0, 0, 0};
    ASSERT_EQ(mmioCreateChunk(mmio, &fmt, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioWrite(mmio, reinterpret_cast<const char*>(&format), sizeof format), LONG{sizeof format});
    ASSERT_EQ(mmioAscend(mmio, &fmt, 0), MMSYSERR_NOERROR);
    MMCKINFO dataChunk{mmioFOURCC('d', 'a', 't', 'a'), 0, 0, 0, 0};
    ASSERT_EQ(mmioCreateChunk(mmio, &dataChunk, 0), MMSYSERR_NOERROR);
    // The last piece is shorter when the size is not a multiple of 100. For example, 1001 bytes go
    // in as ten pieces of 100 and one of 1.
    for (std::size_t at = 0; at < data.size(); at += 100) {
        LONG piece = static_cast<LONG>(std::min<std::size_t>(100, data.size() - at));
        ASSERT_EQ(mmioWrite(mmio, reinterpret_cast<const char*>(data.data() + at), piece), piece);
    }
    ASSERT_EQ(mmioAscend(mmio, &dataChunk, 0), MMSYSERR_NOERROR);
    // The ascend wrote the real size back both into the file and into this struct.
    EXPECT_EQ(dataChunk.cksize, data.size());
    MMCKINFO fact{mmioFOURCC('f', 'a', 'c', 't'), 0, 0, 0, 0};
    ASSERT_EQ(mmioCreateChunk(mmio, &fact, 0), MMSYSERR_NOERROR);
    // Frame count = data bytes / bytes per frame: 1001 / 1 for the mono 8-bit case, 17640 / 4 =
    // 4410 for Stereo16.
    Bytes frames = le32(static_cast<DWORD>(data.size() / format.nBlockAlign));
    ASSERT_EQ(mmioWrite(mmio, reinterpret_cast<const char*>(frames.data()), 4), 4);
    ASSERT_EQ(mmioAscend(mmio, &fact, 0), MMSYSERR_NOERROR);
    // Ascended last, so the RIFF size covers fmt, data with its pad, and fact.
    ASSERT_EQ(mmioAscend(mmio, &riff, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
}

TEST_P(MmioWaveWriteTest, WritesTheExactLayoutThatOutsideToolsRead)
{
    const WaveCase& wave = GetParam();
    const WAVEFORMATEX format = pcmFormat(wave);
    const Bytes data = sampleBytes(wave.dataBytes);
    const std::string name = path("written.wav");
    writeWave(name, format, data, wave.ioBuffer);

    // The expected bytes are built independently with RiffLayout, which also adds the pad byte
    // after odd-length data. The comparison is byte for byte.
    RiffLayout expected;
    expected.openForm("RIFF", "WAVE", "RIFF");
    const auto* formatBytes = reinterpret_cast<const unsigned char*>(&format);
    expected.add("fmt ", Bytes(formatBytes, formatBytes + sizeof format));
    expected.add("data", data);
    expected.add("fact", le32(wave.dataBytes / format.nBlockAlign));
    expected.closeForm();
    EXPECT_EQ(readFile(name), expected.bytes);

    const std::string frames = std::to_string(wave.dataBytes / format.nBlockAlign);
    const std::string probe = runTool(
        "ffprobe -v error -show_entries stream=sample_rate,channels,duration_ts "
        "-of default=noprint_wrappers=1 '" +
        name + "'");
    EXPECT_NE(probe.find("sample_rate=" + std::to_string(wave.rate)), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=" + std::to_string(wave.channels)), std::string::npos) << probe;
    EXPECT_NE(probe.find("duration_ts=" + frames), std::string::npos) << probe;
    // sox prints the sample count alone on one line.
    EXPECT_EQ(runTool("sox --i -s '" + name + "'"), frames + "\n");
    std::string info = runTool("sndfile-info '" + name + "'");
    EXPECT_NE(info.find("Frames      : " + frames + "\n"), std::string::npos) << info;
    // libsndfile remarks on odd-sized data chunks, which RIFF allows with a pad byte.
    const std::string oddNote = "*** 'data' chunk should be an even number of bytes in length.";
    // Only this one note, and only for odd-length data, is removed. Any other line containing ***
    // still fails the test.
    if (wave.dataBytes % 2 != 0 && info.find(oddNote) != std::string::npos)
        info.erase(info.find(oddNote), oddNote.size());
    EXPECT_EQ(info.find("***"), std::string::npos) << info;
}

// Stereo16 is even-length and buffered. Mono8OddLength needs a pad byte. A 16-byte buffer forces
// the size patches to land outside the buffer. A buffer size of 0 makes the whole file unbuffered.
INSTANTIATE_TEST_SUITE_P(Formats, MmioWaveWriteTest,
                         ::testing::Values(WaveCase{"Stereo16", 2, 16, 44100, 17640, MMIO_DEFAULTBUFFER},
                                           WaveCase{"Mono8OddLength", 1, 8, 8000, 1001, MMIO_DEFAULTBUFFER},
                                           WaveCase{"SizesOutsideSmallBuffer", 2, 16, 22050, 4000, 16},
                                           WaveCase{"Unbuffered", 1, 16, 11025, 2002, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CreateCase {
    const char* name;
    UINT flags;
    const char* id;
    DWORD size;
    Bytes header;
};

class MmioCreateChunkTest : public MmioTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(MmioCreateChunkTest, WritesHeaderAtPositionAndMarksChunkDirty)
{
    const CreateCase& c = GetParam();
    HMMIO mmio = mmioOpenA(path("chunk").c_str(), nullptr, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    // The 4 bytes written first move the chunk off offset 0, so the offsets below prove they are
    // relative to the file position.
    ASSERT_EQ(write(mmio, text("pre:")), 4);
    MMCKINFO ck{mmioStringToFOURCCA(c.id, 0), c.size, mmioFOURCC('T', 'Y', 'P', 'E'), 0, 0};
    ASSERT_EQ(mmioCreateChunk(mmio, &ck, c.flags), MMSYSERR_NOERROR);
    // 4 bytes of prefix + 8 bytes of id and size = 12. For RIFF and LIST the data offset is also
    // 12, pointing at the type field.
    EXPECT_EQ(ck.dwDataOffset, 12u);
    // A created chunk is marked dirty, and mmioAscend later rewrites its size.
    EXPECT_EQ(ck.dwFlags, MMIO_DIRTY);
    // The position is just past the header: 12 for a plain chunk, 16 for a form, which also has
    // its type written.
    EXPECT_EQ(tell(mmio), LONG(4 + c.header.size()));
    ASSERT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(readFile(path("chunk")), text("pre:") + c.header);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MmioCreateChunkTest,
    ::testing::Values(CreateCase{"Plain", 0, "fmt ", 18, text("fmt ") + le32(18)},
                      CreateCase{"Riff", MMIO_CREATERIFF, "xxxx", 1234, text("RIFF") + le32(1234) + text("TYPE")},
                      CreateCase{"List", MMIO_CREATELIST, "xxxx", 0, text("LIST") + le32(0) + text("TYPE")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MmioTest, AscendRewritesADirtySizeThatWasGivenWrong)
{
    HMMIO mmio = mmioOpenA(path("chunk").c_str(), nullptr, MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    // 999 is deliberately wrong. Five bytes of data follow.
    MMCKINFO ck{mmioFOURCC('a', 'b', 'c', 'd'), 999, 0, 0, 0};
    ASSERT_EQ(mmioCreateChunk(mmio, &ck, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(write(mmio, text("12345")), 5);
    ASSERT_EQ(mmioAscend(mmio, &ck, 0), MMSYSERR_NOERROR);
    // The ascend measured the 5 bytes actually written and put that size back in both the struct
    // and the file.
    EXPECT_EQ(ck.cksize, 5u);
    EXPECT_EQ(ck.dwFlags & MMIO_DIRTY, 0u);
    // 8 header bytes + 5 data bytes + 1 pad byte = 14.
    EXPECT_EQ(tell(mmio), 14);
    ASSERT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(readFile(path("chunk")), text("abcd") + le32(5) + text("12345") + Bytes{0});
}

// ---- Descending ---------------------------------------------------------

enum class Parent { none, riff, info };

struct DescendCase {
    const char* name;
    Parent parent;
    UINT flags;
    // `id` is an empty string for searches that go by type or that take the next chunk.
    const char* id;    // ckid wanted, or the chunk expected
    const char* type;  // fccType wanted
    MMRESULT result;
    const char* found;  // label of the chunk found
};

class MmioDescendTest : public MmioTest, public ::testing::WithParamInterface<DescendCase> {};

TEST_P(MmioDescendTest, FindsOnlyWhatLiesInsideTheParent)
{
    const DescendCase& c = GetParam();
    HMMIO mmio = openSample();
    ASSERT_NE(mmio, nullptr);
    MMCKINFO riff{}, info{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    info.fccType = mmioFOURCC('I', 'N', 'F', 'O');
    if (c.parent != Parent::none) {
        // The RIFF descend is by type (WAVE), starting from offset 0.
        ASSERT_EQ(mmioDescend(mmio, &riff, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
    }
    if (c.parent == Parent::info) {
        // The INFO list lies inside the RIFF form, after the adtl list, which is skipped.
        ASSERT_EQ(mmioDescend(mmio, &info, &riff, MMIO_FINDLIST), MMSYSERR_NOERROR);
    }
    const MMCKINFO* parent = c.parent == Parent::riff ? &riff : c.parent == Parent::info ? &info : nullptr;

    // The struct is pre-filled with 77, 88 and 99 in size, data offset and flags. After a failure
    // they must be unchanged, and after a success each of them must have been overwritten.
    MMCKINFO ck{mmioStringToFOURCCA(c.id, 0), 77, mmioStringToFOURCCA(c.type, 0), 88, 99};
    const MMCKINFO before = ck;
    const LONG start = tell(mmio);
    ASSERT_EQ(mmioDescend(mmio, &ck, parent, c.flags), c.result);
    if (c.result != MMSYSERR_NOERROR) {
        // A failed search leaves both the file position and the struct exactly as they were.
        EXPECT_EQ(tell(mmio), start);
        EXPECT_EQ(std::memcmp(&ck, &before, sizeof ck), 0);
    } else {
        const DWORD offset = layout.offsets.at(c.found);
        const bool form = ck.ckid == FOURCC_RIFF || ck.ckid == FOURCC_LIST;
        EXPECT_EQ(ck.dwDataOffset, offset);
        EXPECT_EQ(ck.dwFlags, 0u);
        // After the descend the position is the data offset, or 4 bytes past it for a form, whose
        // type has been read.
        EXPECT_EQ(tell(mmio), LONG(offset + (form ? 4 : 0)));
        // The 8 header bytes, plus the type for a form, are taken from the file as written and
        // compared with the struct's fields.
        Bytes header(layout.bytes.begin() + offset - 8, layout.bytes.begin() + offset + (form ? 4 : 0));
        EXPECT_EQ(le32(ck.ckid) + le32(ck.cksize) + (form ? le32(ck.fccType) : Bytes{}), header);
    }
    EXPECT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(
    Searches, MmioDescendTest,
    ::testing::Values(
        DescendCase{"RiffByType", Parent::none, MMIO_FINDRIFF, "", "WAVE", MMSYSERR_NOERROR, "RIFF"},
        DescendCase{"RiffOfOtherType", Parent::none, MMIO_FINDRIFF, "", "AVI ", MMIOERR_CHUNKNOTFOUND, ""},
        DescendCase{"NextChunk", Parent::riff, 0, "", "", MMSYSERR_NOERROR, "fmt "},
        DescendCase{"ChunkById", Parent::riff, MMIO_FINDCHUNK, "data", "", MMSYSERR_NOERROR, "data"},
        DescendCase{"ListByTypeSkipsOtherList", Parent::riff, MMIO_FINDLIST, "", "INFO", MMSYSERR_NOERROR, "INFO"},
        DescendCase{"MissingChunk", Parent::riff, MMIO_FINDCHUNK, "cue ", "", MMIOERR_CHUNKNOTFOUND, ""},
        DescendCase{"ChunkAfterParentEnd", Parent::riff, MMIO_FINDCHUNK, "JUNK", "", MMIOERR_CHUNKNOTFOUND, ""},
        DescendCase{"ChunkAfterFormWithoutParent", Parent::none, MMIO_FINDCHUNK, "JUNK", "", MMSYSERR_NOERROR, "JUNK"},
        DescendCase{"ChunkInsideList", Parent::info, MMIO_FINDCHUNK, "ICMT", "", MMSYSERR_NOERROR, "ICMT"},
        DescendCase{"ChunkAfterListEnd", Parent::info, MMIO_FINDCHUNK, "data", "", MMIOERR_CHUNKNOTFOUND, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MmioTest, DescendAndAscendWalkEveryChunkPastPadBytes)
{
    HMMIO mmio = openSample();
    ASSERT_NE(mmio, nullptr);
    MMCKINFO riff{};
    // Flag 0 with no parent takes the first chunk of the file, which is the RIFF form.
    ASSERT_EQ(mmioDescend(mmio, &riff, nullptr, 0), MMSYSERR_NOERROR);
    std::vector<std::string> ids;
    MMCKINFO ck{};
    // Each ascend must move past the chunk's pad byte, if it has one, and past a LIST's whole
    // contents, or the next descend reads a header at the wrong place.
    while (mmioDescend(mmio, &ck, &riff, 0) == MMSYSERR_NOERROR) {
        ids.emplace_back(reinterpret_cast<const char*>(&ck.ckid), 4);
        ASSERT_EQ(mmioAscend(mmio, &ck, 0), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"fmt ", "LIST", "odd ", "LIST", "data"}));
    // The walk ends at the RIFF form's end: 8 + 122 = 130.
    EXPECT_EQ(tell(mmio), LONG(riff.dwDataOffset + riff.cksize));
    EXPECT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
}

// ---- Damaged files ------------------------------------------------------

Bytes riffHeader(DWORD size) { return text("RIFF") + le32(size) + text("WAVE"); }

struct DamagedCase {
    const char* name;
    std::function<Bytes()> bytes;
    bool insideRiff;  // descend into the RIFF form first
    UINT flags;
    const char* wanted;  // ckid, or fccType for the form searches
};

class MmioDamagedFileTest : public MmioTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(MmioDamagedFileTest, SearchEndsWithChunkNotFound)
{
    const DamagedCase& c = GetParam();
    writeFile(path("damaged"), c.bytes());
    HMMIO mmio = mmioOpenA(path("damaged").c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    MMCKINFO riff{};
    if (c.insideRiff) {
        ASSERT_EQ(mmioDescend(mmio, &riff, nullptr, 0), MMSYSERR_NOERROR);
    }
    MMCKINFO ck{};
    // Both fields get the wanted code, so one value serves both a chunk search and a form search.
    ck.ckid = ck.fccType = mmioStringToFOURCCA(c.wanted, 0);
    const LONG start = tell(mmio);
    EXPECT_EQ(mmioDescend(mmio, &ck, c.insideRiff ? &riff : nullptr, c.flags), MMIOERR_CHUNKNOTFOUND);
    // A failed search moves the position back to where it started.
    EXPECT_EQ(tell(mmio), start);
    EXPECT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MmioDamagedFileTest,
    ::testing::Values(
        DamagedCase{"Empty", [] { return Bytes{}; }, false, MMIO_FINDRIFF, "WAVE"},
        DamagedCase{"NotRiff", [] { return text("RIFX") + le32(4) + text("WAVE"); }, false, MMIO_FINDRIFF, "WAVE"},
        DamagedCase{"HeaderCutShort", [] { return riffHeader(100) + text("fm"); }, true, 0, ""},
        DamagedCase{
            "ChunkClaimsMoreThanFile",
            [] {
                // Skipping fmt's claimed 0x10000 bytes leads beyond the end of the file, so the
                // data chunk that sits just after its 16 real bytes is never reached.
                return riffHeader(0xFFFFFFFF) + rawChunk("fmt ", 0x10000, Bytes(16)) + rawChunk("data", 2, {1, 2});
            },
            true, MMIO_FINDCHUNK, "data"},
        DamagedCase{
            "ChunkSizeAtDwordLimit",
            [] {
                // Done in 32 bits, 20 + 0xFFFFFFFF + 1 pad byte would wrap round to 20, the offset
                // of the data header. The search must still fail.
                return riffHeader(0xFFFFFFFF) + rawChunk("fmt ", 0xFFFFFFFF, Bytes(16)) + rawChunk("data", 2, {1, 2});
            },
            true, MMIO_FINDCHUNK, "data"},
        DamagedCase{"ListTypeBeyondParent", [] { return riffHeader(12) + rawChunk("LIST", 4, text("INFO")); }, true,
                    MMIO_FINDLIST, "INFO"},
        DamagedCase{"ChunkBeyondShortParent",
                    [] {
                        // RIFF size 4 covers only the WAVE type, so the data chunk lies outside
                        // the form.
                        return riffHeader(4) + rawChunk("data", 2, {1, 2});
                    },
                    true, MMIO_FINDCHUNK, "data"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MmioTest, ChunkCutShortReadsWhatIsThereAndEndsTheWalk)
{
    // The form claims 100 bytes and data claims 80, but only 10 bytes of data are present.
    Bytes bytes = riffHeader(100) + rawChunk("data", 80, text("only ten.."));
    writeFile(path("cut"), bytes);
    HMMIO mmio = mmioOpenA(path("cut").c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    MMCKINFO riff{}, data{};
    ASSERT_EQ(mmioDescend(mmio, &riff, nullptr, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioDescend(mmio, &data, &riff, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(data.cksize, 80u);
    char buffer[80];
    // A read asking for the claimed length gets only the 10 bytes that exist, and a second read
    // gets 0.
    EXPECT_EQ(mmioRead(mmio, buffer, 80), 10);
    EXPECT_EQ(mmioRead(mmio, buffer, 80), 0);
    EXPECT_EQ(mmioAscend(mmio, &data, 0), MMSYSERR_NOERROR);
    // The ascend goes to the claimed end of data, 20 + 80 = 100, even though the file ends at 30.
    EXPECT_EQ(tell(mmio), 100);
    // The position is still inside the form's claimed end (108), but no header can be read there,
    // so the walk ends with not found.
    EXPECT_EQ(mmioDescend(mmio, &data, &riff, 0), MMIOERR_CHUNKNOTFOUND);
    EXPECT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
}

// A chunk that claims the whole 32-bit size ends beyond 4 GiB: the ascend
// gets there, and no chunk header is read where a DWORD cannot point.
TEST_F(MmioTest, AscendPastTheLargestChunkOffsetFindsNoFurtherChunk)
{
    writeFile(path("huge"), riffHeader(0xFFFFFFFF) + rawChunk("fmt ", 0xFFFFFFFF, Bytes(16)));
    HMMIO mmio = mmioOpenA(path("huge").c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    MMCKINFO riff{}, fmt{}, next{};
    ASSERT_EQ(mmioDescend(mmio, &riff, nullptr, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioDescend(mmio, &fmt, &riff, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(fmt.cksize, 0xFFFFFFFFu);
    EXPECT_EQ(mmioAscend(mmio, &fmt, 0), MMSYSERR_NOERROR);
    // 20 (data offset) + 0xFFFFFFFF + 1 pad byte = 20 + 2^32, which only the 64-bit seek can
    // report.
    EXPECT_EQ(mmioSeek64(mmio, 0, SEEK_CUR), 20 + 0x100000000LL);
    EXPECT_EQ(mmioDescend(mmio, &next, nullptr, 0), MMIOERR_CHUNKNOTFOUND);
    EXPECT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
}

// ---- Opening and names ----------------------------------------------------

struct OpenErrorCase {
    const char* name;
    // An empty return skips the test.
    std::function<std::string(const std::filesystem::path& folder)> prepare;  // returns the name to open
    DWORD flags;
    MMRESULT error;
};

class MmioOpenErrorTest : public MmioTest, public ::testing::WithParamInterface<OpenErrorCase> {};

TEST_P(MmioOpenErrorTest, FailsWithTheWindowsCode)
{
    const OpenErrorCase& c = GetParam();
    const std::string name = c.prepare(folder);
    if (name.empty()) GTEST_SKIP() << "not testable as this user";
    MMIOINFO info{};
    // Pre-set so that the check below proves the failure code was written into the struct.
    info.wErrorRet = 12345;
    EXPECT_EQ(mmioOpenA(name.c_str(), &info, c.flags), nullptr);
    EXPECT_EQ(info.wErrorRet, c.error);
    // The open must fail in the same way when no info struct is given.
    EXPECT_EQ(mmioOpenA(name.c_str(), nullptr, c.flags), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MmioOpenErrorTest,
    ::testing::Values(
        OpenErrorCase{"MissingFile", [](const auto& f) { return (f / "missing.wav").string(); }, MMIO_READ,
                      MMIOERR_FILENOTFOUND},
        OpenErrorCase{"MissingFolder", [](const auto& f) { return (f / "nowhere" / "a.wav").string(); }, MMIO_READ,
                      MMIOERR_PATHNOTFOUND},
        OpenErrorCase{"CreateInMissingFolder", [](const auto& f) { return (f / "nowhere" / "a.wav").string(); },
                      MMIO_CREATE | MMIO_READWRITE, MMIOERR_PATHNOTFOUND},
        OpenErrorCase{"Folder", [](const auto& f) { return f.string(); }, MMIO_READ, MMIOERR_ACCESSDENIED},
        OpenErrorCase{"Unreadable",
                      [](const auto& f) {
                          std::string name = (f / "locked.wav").string();
                          std::ofstream(name) << "x";
                          ::chmod(name.c_str(), 0);
                          return ::access(name.c_str(), R_OK) == 0 ? std::string() : name;
                      },
                      MMIO_READ, MMIOERR_ACCESSDENIED},
        OpenErrorCase{"Fifo",
                      [](const auto& f) {
                          std::string name = (f / "fifo").string();
                          ::mkfifo(name.c_str(), 0600);
                          return name;
                      },
                      MMIO_READ, MMIOERR_INVALIDFILE},
        OpenErrorCase{"BadAccessMode",
                      [](const auto& f) {
                          std::string name = (f / "a.wav").string();
                          std::ofstream(name) << "x";
                          return name;
                      },
                      MMIO_RWMODE, MMSYSERR_INVALFLAG}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MmioTest, ParseWritesTheFullNameBackWithinItsBuffer)
{
    const std::string cwd = std::filesystem::current_path().string();
    // The buffer holds MMIO_MAXPATH characters and a terminator, plus 8 spare bytes. It is filled
    // with '#' so that any write beyond the terminator shows up.
    char name[MMIO_MAXPATH + 1 + 8];
    std::memset(name, '#', sizeof name);
    std::strcpy(name, "sub/../track.wav");
    MMIOINFO info{};
    EXPECT_NE(mmioOpenA(name, &info, MMIO_PARSE), nullptr);
    EXPECT_EQ(info.wErrorRet, MMSYSERR_NOERROR);
    // MMIO_PARSE writes the absolute, normalized name back into the caller's array: "sub/../"
    // collapses, and the name is qualified with the working folder.
    EXPECT_EQ(std::string(name), (std::filesystem::path(cwd) / "track.wav").string());

    // A relative name that fits the buffer but not once qualified.
    std::memset(name, '#', sizeof name);
    // MMIO_MAXPATH characters plus the terminator fit the buffer, but the name no longer fits once
    // the folder is put in front of it.
    std::memset(name, 'a', MMIO_MAXPATH);
    name[MMIO_MAXPATH] = '\0';
    EXPECT_EQ(mmioOpenA(name, &info, MMIO_PARSE), nullptr);
    EXPECT_NE(info.wErrorRet, MMSYSERR_NOERROR);
    // After the failure the name is unchanged, and the 7 bytes checked after the terminator are
    // still '#'.
    EXPECT_EQ(std::string(name), std::string(MMIO_MAXPATH, 'a'));
    EXPECT_EQ(std::string(name + MMIO_MAXPATH + 1, 7), "#######");

    EXPECT_EQ(mmioOpenA(static_cast<const char*>("track.wav"), &info, MMIO_PARSE), nullptr);
}

TEST_F(MmioTest, ExistAndDeleteAnswerForTheNamedFile)
{
    const std::string name = path("a.wav");
    writeFile(name, text("data"));
    MMIOINFO info{};
    HMMIO exists = mmioOpenA(name.c_str(), &info, MMIO_EXIST);
    EXPECT_NE(exists, nullptr);
    // An existence check gives back a non-null value that mmioClose rejects as an invalid handle.
    EXPECT_EQ(mmioClose(exists, 0), MMSYSERR_INVALHANDLE);  // a marker, not a handle
    // A folder does not count as an existing file.
    EXPECT_EQ(mmioOpenA(folder.string().c_str(), &info, MMIO_EXIST), nullptr);

    // Deleting returns non-null on success and removes the file.
    EXPECT_NE(mmioOpenA(name.c_str(), &info, MMIO_DELETE), nullptr);
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(mmioOpenA(name.c_str(), &info, MMIO_EXIST), nullptr);
    EXPECT_EQ(info.wErrorRet, MMIOERR_FILENOTFOUND);
    // Deleting a second time fails with file not found, as an existence check does.
    EXPECT_EQ(mmioOpenA(name.c_str(), &info, MMIO_DELETE), nullptr);
    EXPECT_EQ(info.wErrorRet, MMIOERR_FILENOTFOUND);
}

TEST_F(MmioTest, CreateTruncatesAnExistingFile)
{
    // 5000 bytes of old content, which the create must discard entirely.
    writeFile(path("a.wav"), Bytes(5000, 1));
    HMMIO mmio = mmioOpenA(path("a.wav").c_str(), nullptr, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    ASSERT_EQ(write(mmio, text("new")), 3);
    ASSERT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(readFile(path("a.wav")), text("new"));
}

TEST_F(MmioTest, AccessModeLimitsReadsAndWrites)
{
    writeFile(path("a.wav"), text("RIFF") + le32(0) + text("WAVE"));
    HMMIO reader = mmioOpenA(path("a.wav").c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    ASSERT_NE(reader, nullptr);
    // A read-only handle refuses writes with -1.
    EXPECT_EQ(write(reader, text("x")), -1);
    MMCKINFO ck{};
    // Creating a chunk needs a write, so it fails with MMIOERR_CANNOTWRITE and leaves the position
    // at 0.
    EXPECT_EQ(mmioCreateChunk(reader, &ck, MMIO_CREATERIFF), MMIOERR_CANNOTWRITE);
    EXPECT_EQ(tell(reader), 0);
    EXPECT_EQ(mmioClose(reader, 0), MMSYSERR_NOERROR);

    HMMIO writer = mmioOpenA(path("a.wav").c_str(), nullptr, MMIO_WRITE | MMIO_ALLOCBUF);
    ASSERT_NE(writer, nullptr);
    char byte;
    // A write-only handle refuses reads, and a descend, which has to read a header, fails with
    // MMIOERR_CANNOTREAD.
    EXPECT_EQ(mmioRead(writer, &byte, 1), -1);
    EXPECT_EQ(mmioDescend(writer, &ck, nullptr, 0), MMIOERR_CANNOTREAD);
    EXPECT_EQ(mmioClose(writer, 0), MMSYSERR_NOERROR);
    // Neither handle changed the file.
    EXPECT_EQ(readFile(path("a.wav")), text("RIFF") + le32(0) + text("WAVE"));
}

TEST_F(MmioTest, SeekRefusesPositionsItCannotReportAndKeepsThePosition)
{
    HMMIO mmio = mmioOpenA(path("a").c_str(), nullptr, MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    ASSERT_EQ(write(mmio, text("abc")), 3);
    // From 3, -4 would be a negative position.
    EXPECT_EQ(mmioSeek(mmio, -4, SEEK_CUR), -1);
    // 3 + 0x7FFFFFFF exceeds a LONG, so the 32-bit seek refuses it.
    EXPECT_EQ(mmioSeek(mmio, 0x7FFFFFFF, SEEK_END), -1);  // beyond what a LONG holds
    // 7 is not a valid origin.
    EXPECT_EQ(mmioSeek(mmio, 0, 7), -1);
    EXPECT_EQ(mmioSeek64(mmio, -4, SEEK_CUR), -1);
    EXPECT_EQ(mmioSeek64(mmio, 0, 7), -1);
    // None of the refused seeks moved the position.
    EXPECT_EQ(tell(mmio), 3);
    EXPECT_EQ(mmioSeek(mmio, 0x7FFFFFFE, SEEK_SET), 0x7FFFFFFE);
    // The 64-bit seek reaches 0x7FFFFFFF + 3, beyond the LONG range.
    EXPECT_EQ(mmioSeek64(mmio, 0x7FFFFFFF, SEEK_END), 0x7FFFFFFF + 3LL);
    // The 32-bit tell cannot report that position and returns -1, while the 64-bit seek still
    // reports it.
    EXPECT_EQ(mmioSeek(mmio, 0, SEEK_CUR), -1);
    EXPECT_EQ(mmioSeek64(mmio, 0, SEEK_CUR), 0x7FFFFFFF + 3LL);
    EXPECT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
}

// Sparse files: bytes written at 5 GiB read back there, through the buffer
// and straight from the disk, and the buffer's offsets are reported whole.
TEST_F(MmioTest, ReadsAndWritesBeyondFourGigabytes)
{
    // 5 << 30 bytes is 5 GiB.
    constexpr LONGLONG far = 5LL << 30;
    HMMIO mmio = mmioOpenA(path("far").c_str(), nullptr, MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    ASSERT_EQ(mmioSeek64(mmio, far, SEEK_SET), far);
    ASSERT_EQ(write(mmio, text("beyond")), 6);
    MMIOINFO info{};
    ASSERT_EQ(mmioGetInfo(mmio, &info, 0), MMSYSERR_NOERROR);
    // The buffer offset is reported in full, with no truncation to 32 bits.
    EXPECT_EQ(info.lBufOffset, far);
    ASSERT_EQ(mmioFlush(mmio, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(mmioSeek64(mmio, 0, SEEK_END), far + 6);
    ASSERT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
    // Only the 6 bytes at 5 GiB are written, so the file is sparse, with a size of far + 6.
    EXPECT_EQ(std::filesystem::file_size(path("far")), static_cast<std::uintmax_t>(far + 6));

    // Once through a buffer and once unbuffered, straight from the disk.
    for (DWORD flags : {MMIO_READ | MMIO_ALLOCBUF, MMIO_READ}) {
        mmio = mmioOpenA(path("far").c_str(), nullptr, flags);
        ASSERT_NE(mmio, nullptr);
        char buffer[8] = {};
        ASSERT_EQ(mmioSeek64(mmio, far - 2, SEEK_SET), far - 2);
        EXPECT_EQ(mmioRead(mmio, buffer, 8), 8);
        // Starting 2 bytes before the data, the read sees two zero bytes from the hole and then
        // "beyond".
        EXPECT_EQ(std::string(buffer, 8), std::string("\0\0beyond", 8));
        EXPECT_EQ(mmioRead(mmio, buffer, 8), 0);
        EXPECT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
    }
}

// ---- Reading and writing at any position ----------------------------------

class MmioRoundTripTest : public MmioTest, public ::testing::WithParamInterface<LONG> {};

// Random seeks, reads and writes (shorter and longer than the buffer) checked
// against a byte vector, first on a new file and then on the reopened one.
TEST_P(MmioRoundTripTest, ReadsBackWhatWasWrittenAcrossBufferBorders)
{
    const LONG bufferSize = GetParam();
    // A fixed seed, so a failing step number points at the same operation on every run.
    std::mt19937 random(12345);
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    Bytes model;
    LONG at = 0;
    auto exercise = [&](HMMIO mmio) {
        for (int step = 0; step < 3000; ++step) {
            // Actions 0..2 seek, 3..5 write, 6..8 read and 9 flushes, so flushes are the rarest at
            // one in ten.
            const int action = between(0, 9);
            if (action < 3) {
                // A target up to 20 bytes past the end, so seeks past the end and later writes
                // there are covered.
                const LONG target = between(0, static_cast<int>(model.size()) + 20);
                const int origin = between(0, 2);
                // The offset is passed relative to the chosen origin, so every origin ends at the
                // same target.
                const LONG base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? at : static_cast<LONG>(model.size());
                ASSERT_EQ(mmioSeek(mmio, target - base, origin), target) << "step " << step;
                at = target;
            } else if (action < 6) {
                Bytes bytes(static_cast<std::size_t>(between(1, 150)));
                for (auto& byte : bytes) byte = static_cast<unsigned char>(between(0, 255));
                ASSERT_EQ(write(mmio, bytes), LONG(bytes.size())) << "step " << step;
                // A write past the end grows the model, with zeros filling the gap as in the real
                // file.
                if (model.size() < static_cast<std::size_t>(at) + bytes.size()) model.resize(at + bytes.size(), 0);
                std::copy(bytes.begin(), bytes.end(), model.begin() + at);
                at += static_cast<LONG>(bytes.size());
            } else if (action < 9) {
                const LONG wanted = between(1, 150);
                // A read at or past the end expects 0 bytes, and otherwise at most the bytes that
                // remain.
                const LONG expected = std::max<LONG>(0, std::min<LONG>(wanted, LONG(model.size()) - at));
                Bytes got(static_cast<std::size_t>(wanted));
                ASSERT_EQ(mmioRead(mmio, reinterpret_cast<char*>(got.data()), wanted), expected) << "step " << step;
                got.resize(static_cast<std::size_t>(expected));
                // `at` is clamped to the model's size so that the iterators stay in range when the
                // position is past the end.
                ASSERT_EQ(got, Bytes(model.begin() + std::min<LONG>(at, LONG(model.size())),
                                     model.begin() + std::min<LONG>(at, LONG(model.size())) + expected))
                    << "step " << step;
                at += expected;
            } else {
                // EMPTYBUF is chosen on half of the flushes.
                ASSERT_EQ(mmioFlush(mmio, between(0, 1) ? MMIO_EMPTYBUF : 0), MMSYSERR_NOERROR);
            }
            // After every step the file's position must match the tracked position.
            ASSERT_EQ(tell(mmio), at) << "step " << step;
        }
    };
    MMIOINFO info{};
    info.cchBuffer = bufferSize;
    // A buffer size of 0 opens the file unbuffered.
    const DWORD buffered = bufferSize > 0 ? MMIO_ALLOCBUF : 0;
    HMMIO mmio = mmioOpenA(path("rw").c_str(), &info, MMIO_CREATE | MMIO_READWRITE | buffered);
    ASSERT_NE(mmio, nullptr);
    exercise(mmio);
    ASSERT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(readFile(path("rw")), model);

    // Reopened without MMIO_CREATE, so the content stays. The generator carries on from where it
    // was, so this run makes a different series of operations on the old content.
    mmio = mmioOpenA(path("rw").c_str(), &info, MMIO_READWRITE | buffered);
    ASSERT_NE(mmio, nullptr);
    at = 0;
    exercise(mmio);
    ASSERT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(readFile(path("rw")), model);
}

// Sizes 1 and 7 make almost every operation cross a buffer border, and 0 runs with no buffer at
// all.
INSTANTIATE_TEST_SUITE_P(BufferSizes, MmioRoundTripTest, ::testing::Values(0, 1, 7, 64, 8192),
                         [](const auto& info) { return "Buffer" + std::to_string(info.param); });

TEST_F(MmioTest, SetBufferFlushesKeepsThePositionAndSwitchesBuffers)
{
    const std::string name = path("a");
    HMMIO mmio = mmioOpenA(name.c_str(), nullptr, MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    const Bytes data = sampleBytes(200);
    auto piece = [&](std::size_t from, std::size_t to) { return Bytes(data.begin() + from, data.begin() + to); };
    MMIOINFO info{};

    ASSERT_EQ(write(mmio, piece(0, 100)), 100);
    // The 100 bytes are still in the buffer, so the file is empty.
    EXPECT_EQ(std::filesystem::file_size(name), 0u);
    // Changing the buffer writes out the pending bytes first.
    ASSERT_EQ(mmioSetBuffer(mmio, nullptr, 16, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(std::filesystem::file_size(name), 100u);
    ASSERT_EQ(mmioGetInfo(mmio, &info, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(info.cchBuffer, 16);
    EXPECT_NE(info.dwFlags & MMIO_ALLOCBUF, 0u);
    // The new buffer starts at the current position, 100.
    EXPECT_EQ(info.lBufOffset, 100);
    EXPECT_EQ(tell(mmio), 100);

    // Handing back the handle's own allocated buffer with a smaller size is accepted.
    ASSERT_EQ(mmioSetBuffer(mmio, info.pchBuffer, 8, 0), MMSYSERR_NOERROR);  // its own buffer, handed back
    ASSERT_EQ(write(mmio, piece(100, 110)), 10);
    // A size of 0 drops the buffer, so later writes go straight to the file, which then has 120
    // bytes.
    ASSERT_EQ(mmioSetBuffer(mmio, nullptr, 0, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioGetInfo(mmio, &info, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(info.cchBuffer, 0);
    EXPECT_EQ(info.pchBuffer, nullptr);
    ASSERT_EQ(write(mmio, piece(110, 120)), 10);
    EXPECT_EQ(std::filesystem::file_size(name), 120u);

    char callerBuffer[32];
    // A buffer supplied by the caller is used as it is, and ALLOCBUF is cleared.
    ASSERT_EQ(mmioSetBuffer(mmio, callerBuffer, sizeof callerBuffer, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioGetInfo(mmio, &info, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(info.pchBuffer, callerBuffer);
    EXPECT_EQ(info.dwFlags & MMIO_ALLOCBUF, 0u);
    ASSERT_EQ(write(mmio, piece(120, 200)), 80);
    // A negative size is refused and the position stays at 200.
    EXPECT_EQ(mmioSetBuffer(mmio, nullptr, -1, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(tell(mmio), 200);

    ASSERT_EQ(mmioSeek(mmio, 0, SEEK_SET), 0);
    Bytes back(200);
    // Reading back through the caller's buffer must give all 200 bytes in order.
    EXPECT_EQ(mmioRead(mmio, reinterpret_cast<char*>(back.data()), 200), 200);
    EXPECT_EQ(back, data);
    ASSERT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(readFile(name), data);
}

// ---- Information ----------------------------------------------------------

struct InfoCase {
    const char* name;
    DWORD flags;
    LONG requested;  // cchBuffer given to mmioOpen
    DWORD expectedFlags;
    LONG expectedBuffer;
};

class MmioInfoTest : public MmioTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(MmioInfoTest, ReportsHowTheFileWasOpened)
{
    const InfoCase& c = GetParam();
    writeFile(path("a"), text("existing"));
    MMIOINFO info{};
    info.cchBuffer = c.requested;
    HMMIO mmio = mmioOpenA(path("a").c_str(), &info, c.flags);
    ASSERT_NE(mmio, nullptr);
    ASSERT_EQ(mmioGetInfo(mmio, &info, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(info.dwFlags, c.expectedFlags);
    EXPECT_EQ(info.cchBuffer, c.expectedBuffer);
    EXPECT_EQ(info.hmmio, mmio);
    // The writable end is the buffer's full size, which is 0 for an unbuffered file.
    EXPECT_EQ(info.pchEndWrite - info.pchBuffer, c.expectedBuffer);
    EXPECT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Modes, MmioInfoTest,
                         ::testing::Values(InfoCase{"Created", MMIO_ALLOCBUF | MMIO_CREATE | MMIO_READWRITE, 0,
                                                    MMIO_ALLOCBUF | MMIO_CREATE | MMIO_READWRITE, MMIO_DEFAULTBUFFER},
                                           InfoCase{"OpenedWithSize", MMIO_ALLOCBUF | MMIO_READ | MMIO_DENYWRITE, 1000,
                                                    MMIO_ALLOCBUF | MMIO_READ | MMIO_DENYWRITE, 1000},
                                           InfoCase{"Unbuffered", MMIO_WRITE, 0, MMIO_WRITE, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MmioTest, InfoShowsUnwrittenBytesUntilFlushed)
{
    HMMIO mmio = mmioOpenA(path("a").c_str(), nullptr, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    MMIOINFO info{};
    ASSERT_EQ(write(mmio, Bytes(10000, 5)), 10000);  // longer than the buffer: straight to disk
    // These 4 bytes stay in the buffer, which starts at offset 10000.
    ASSERT_EQ(write(mmio, text("tail")), 4);
    ASSERT_EQ(mmioGetInfo(mmio, &info, 0), MMSYSERR_NOERROR);
    EXPECT_NE(info.dwFlags & MMIO_DIRTY, 0u);
    EXPECT_EQ(info.lBufOffset, 10000);
    EXPECT_EQ(info.pchNext - info.pchBuffer, 4);
    // The pending bytes can be read from the buffer itself before any flush.
    EXPECT_EQ(std::string(info.pchBuffer, 4), "tail");
    ASSERT_EQ(mmioFlush(mmio, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioGetInfo(mmio, &info, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(info.dwFlags & MMIO_DIRTY, 0u);
    // After the flush the disk offset is past the tail, at 10000 + 4.
    EXPECT_EQ(info.lDiskOffset, 10004);
    EXPECT_EQ(std::filesystem::file_size(path("a")), 10004u);
    EXPECT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
}

TEST_F(MmioTest, SetInfoTakesBytesWrittenStraightIntoTheBuffer)
{
    HMMIO mmio = mmioOpenA(path("a").c_str(), nullptr, MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    ASSERT_EQ(write(mmio, text("ab")), 2);
    MMIOINFO info{};
    ASSERT_EQ(mmioGetInfo(mmio, &info, 0), MMSYSERR_NOERROR);
    // The caller writes into the buffer directly, moves pchNext on and marks it dirty. mmioSetInfo
    // takes the bytes as written, so the position becomes 2 + 4 = 6.
    std::memcpy(info.pchNext, "cdef", 4);
    info.pchNext += 4;
    info.dwFlags |= MMIO_DIRTY;
    ASSERT_EQ(mmioSetInfo(mmio, &info, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(tell(mmio), 6);

    MMIOINFO outside = info;
    // A next pointer beyond the writable end is refused, and the position stays at 6.
    outside.pchNext = info.pchEndWrite + 1;
    EXPECT_EQ(mmioSetInfo(mmio, &outside, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(tell(mmio), 6);
    ASSERT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(readFile(path("a")), text("abcdef"));
}

// ---- Writing at an offset -----------------------------------------------

// A write at an offset leaves the position where it was; where the buffer
// holds those bytes, unwritten or read, it holds the new ones too, so that
// neither a later flush nor a read brings the old ones back.
TEST_F(MmioTest, AWriteAtAnOffsetKeepsThePositionAndTheBufferUpToDate)
{
    struct Case {
        const char* name;
        LONG offset;
        Bytes expected;
    };
    const Case cases[] = {
        {"InsideTheBuffer", 2, text("abXYefgh")},
        {"AcrossTheBufferEnd", 7, text("abcdefgXY")},
        {"BeforeTheBuffer", 0, text("XYcdefgh")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HMMIO mmio = mmioOpenA(path("a").c_str(), nullptr, MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF);
        ASSERT_NE(mmio, nullptr);
        ASSERT_EQ(write(mmio, text("ab")), 2);
        // Writes "ab" out and empties the buffer, so the next writes fill a buffer that starts at
        // offset 2.
        ASSERT_EQ(mmioFlush(mmio, MMIO_EMPTYBUF), MMSYSERR_NOERROR);
        ASSERT_EQ(write(mmio, text("cdefgh")), 6);  // unwritten, in a window from offset 2
        ASSERT_EQ(mmioWriteAt64(mmio, c.offset, "XY", 2), 2);
        // The position stays at 8, even where the write at offset 7 made the file 9 bytes long.
        EXPECT_EQ(tell(mmio), 8);
        ASSERT_EQ(mmioSeek(mmio, 0, SEEK_SET), 0);
        char seen[16] = {};
        const LONG got = mmioRead(mmio, seen, sizeof seen);
        // A negative read result counts as no bytes.
        EXPECT_EQ(Bytes(seen, seen + std::max<LONG>(got, 0)), c.expected);
        ASSERT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(readFile(path("a")), c.expected);
    }
}

TEST_F(MmioTest, AWriteAtAnOffsetOfAReadOnlyFileOrBeforeItsStartFails)
{
    writeFile(path("a"), text("abcd"));
    HMMIO mmio = mmioOpenA(path("a").c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    // The handle is read-only, so the write fails.
    EXPECT_EQ(mmioWriteAt64(mmio, 0, "xy", 2), -1);
    // A negative offset is refused.
    EXPECT_EQ(mmioWriteAt64(mmio, -1, "xy", 2), -1);
    // A null handle is refused.
    EXPECT_EQ(mmioWriteAt64(nullptr, 0, "xy", 2), -1);
    // None of the three failed calls moved the position or touched the file.
    EXPECT_EQ(tell(mmio), 0);
    ASSERT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(readFile(path("a")), text("abcd"));
}

// ---- System calls -------------------------------------------------------

struct CallCase {
    const char* name;
    LONG bufferSize;
    std::function<void(MmioTest&, const std::string& name, LONG bufferSize)> run;  // opens, works, closes
};

constexpr LONG kMegabyte = 1 << 20;

class MmioSystemCallTest : public MmioTest, public ::testing::WithParamInterface<CallCase> {};

// One disk transfer per buffer's worth of data, whatever the size of the pieces.
TEST_P(MmioSystemCallTest, CostsAboutOneCallPerBuffer)
{
    const CallCase& c = GetParam();
    const std::string name = path("calls");
    writeFile(name, sampleBytes(kMegabyte));
    const ULONGLONG before = mmioSystemCallCount();
    c.run(*this, name, c.bufferSize);
    const ULONGLONG calls = mmioSystemCallCount() - before;
    // The ideal count is one transfer per buffer: with a 32768-byte buffer, 1 MiB / 32768 = 32
    // transfers.
    const ULONGLONG buffers = kMegabyte / c.bufferSize;
    EXPECT_GE(calls, buffers);
    // The 12 extra calls allow for opening, closing, the end-of-file read and header patches.
    EXPECT_LE(calls, buffers + 12);
}

void writeFields(MmioTest&, const std::string& name, LONG bufferSize)
{
    MMIOINFO info{};
    info.cchBuffer = bufferSize;
    HMMIO mmio = mmioOpenA(name.c_str(), &info, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    // 262144 writes of 4 bytes each, 1 MiB in all, each one much smaller than the buffer.
    for (LONG i = 0; i < kMegabyte / 4; ++i) ASSERT_EQ(mmioWrite(mmio, reinterpret_cast<const char*>(&i), 4), 4);
    ASSERT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
}

void readFields(MmioTest&, const std::string& name, LONG bufferSize)
{
    MMIOINFO info{};
    info.cchBuffer = bufferSize;
    HMMIO mmio = mmioOpenA(name.c_str(), &info, MMIO_READ | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    char field[4];
    LONG total = 0;
    // Reads 4 bytes at a time until a read returns 0.
    for (LONG got; (got = mmioRead(mmio, field, 4)) > 0;) total += got;
    EXPECT_EQ(total, kMegabyte);
    ASSERT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
}

void writeWaveInSamples(MmioTest&, const std::string& name, LONG bufferSize)
{
    // Only the format comes from this struct. Its data size is unused, because the samples are
    // written below.
    WaveCase wave{"", 2, 16, 44100, 0, bufferSize};
    WAVEFORMATEX format = pcmFormat(wave);
    HMMIO mmio = mmioOpenA(name.c_str(), nullptr, MMIO_ALLOCBUF | MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(mmio, nullptr);
    ASSERT_EQ(mmioSetBuffer(mmio, nullptr, bufferSize, 0), MMSYSERR_NOERROR);
    MMCKINFO riff{0, 0, mmioFOURCC('W', 'A', 'V', 'E'), 0, 0};
    MMCKINFO fmt{mmioFOURCC('f', 'm', 't', ' '), sizeof format, 0, 0, 0};
    MMCKINFO data{mmioFOURCC('d', 'a', 't', 'a'), 0, 0, 0, 0};
    ASSERT_EQ(mmioCreateChunk(mmio, &riff, MMIO_CREATERIFF), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioCreateChunk(mmio, &fmt, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioWrite(mmio, reinterpret_cast<const char*>(&format), sizeof format), LONG{sizeof format});
    ASSERT_EQ(mmioAscend(mmio, &fmt, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioCreateChunk(mmio, &data, 0), MMSYSERR_NOERROR);
    // 1 MiB of samples at 4 bytes per stereo 16-bit frame is 262144 frames, which is the duration
    // ffprobe must report.
    for (LONG i = 0; i < kMegabyte / 4; ++i) ASSERT_EQ(mmioWrite(mmio, reinterpret_cast<const char*>(&i), 4), 4);
    ASSERT_EQ(mmioAscend(mmio, &data, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioAscend(mmio, &riff, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
    const std::string probe = runTool("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + name + "'");
    EXPECT_EQ(probe, std::to_string(kMegabyte / 4) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Transfers, MmioSystemCallTest,
                         ::testing::Values(CallCase{"WriteFourByteFields", MMIO_DEFAULTBUFFER, writeFields},
                                           CallCase{"ReadFourByteFields", MMIO_DEFAULTBUFFER, readFields},
                                           CallCase{"WriteWaveFile", 32768, writeWaveInSamples}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Disk failures --------------------------------------------------------

using nv::testing::FileSizeLimit;

TEST_F(MmioTest, FailedWritesAreNeverReportedAsSuccess)
{
    HMMIO mmio = mmioOpenA(path("full").c_str(), nullptr, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    // From here on the file cannot grow past 4096 bytes.
    FileSizeLimit limit(4096);
    EXPECT_EQ(write(mmio, Bytes(10000, 1)), 4096);  // straight to disk, cut at the limit
    EXPECT_EQ(tell(mmio), 4096);
    // The 3000 bytes go into the buffer, so the write succeeds, and only the flush meets the
    // limit.
    EXPECT_EQ(write(mmio, Bytes(3000, 2)), 3000);  // into the buffer, up to its aligned end
    // The failed flush is reported, and the buffer stays dirty.
    EXPECT_EQ(mmioFlush(mmio, 0), MMIOERR_CANNOTWRITE);
    // Writing 5000 more needs the full buffer written out first, which fails, so nothing is taken.
    EXPECT_EQ(write(mmio, Bytes(5000, 3)), -1);  // needs the full buffer flushed first
    // 4096 + 3000 = 7096: bytes that failed to reach the disk never advance the position.
    EXPECT_EQ(tell(mmio), 7096);
    MMIOINFO info{};
    ASSERT_EQ(mmioGetInfo(mmio, &info, 0), MMSYSERR_NOERROR);
    EXPECT_NE(info.dwFlags & MMIO_DIRTY, 0u);
    EXPECT_EQ(info.wErrorRet, MMIOERR_CANNOTWRITE);
    // Close reports the write error that is still pending.
    EXPECT_EQ(mmioClose(mmio, 0), MMIOERR_CANNOTWRITE);
}

// Appends fill the buffer up to a buffer-size boundary of the file before
// they flush it, so that a long recording is written in whole aligned buffers.
TEST_F(MmioTest, AppendsFlushWholeBuffersAtAlignedOffsets)
{
    const std::string name = path("aligned");
    HMMIO mmio = mmioOpenA(name.c_str(), nullptr, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    // 46 bytes, a header's length, then 100 writes of 100 bytes.
    ASSERT_EQ(write(mmio, Bytes(46, 1)), 46);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(write(mmio, Bytes(100, 2)), 100);
    EXPECT_EQ(std::filesystem::file_size(name), MMIO_DEFAULTBUFFER);  // the first flush ended on the boundary
    EXPECT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
    // Closing writes the rest, making 46 + 100 * 100 = 10046 bytes.
    EXPECT_EQ(std::filesystem::file_size(name), 46u + 100u * 100u);
}

TEST_F(MmioTest, AnAppendWhoseFlushFailsTakesNothing)
{
    HMMIO mmio = mmioOpenA(path("full").c_str(), nullptr, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
    ASSERT_NE(mmio, nullptr);
    FileSizeLimit limit(4096);
    ASSERT_EQ(write(mmio, Bytes(46, 1)), 46);
    // 46 + 8100 = 8146 bytes sit in the buffer.
    ASSERT_EQ(write(mmio, Bytes(8100, 2)), 8100);  // fills the buffer to 46 bytes short of its end
    EXPECT_EQ(write(mmio, Bytes(100, 3)), -1);     // would cross the end: the flush fails
    // The position stays at 8146, which shows the failed write took none of its 100 bytes.
    EXPECT_EQ(tell(mmio), 8146);
    EXPECT_EQ(mmioClose(mmio, 0), MMIOERR_CANNOTWRITE);
}

TEST_F(MmioTest, ChunkSizeThatCannotBeWrittenFailsTheAscend)
{
    HMMIO mmio = mmioOpenA(path("full").c_str(), nullptr, MMIO_CREATE | MMIO_WRITE);  // unbuffered
    ASSERT_NE(mmio, nullptr);
    MMCKINFO ck{mmioFOURCC('d', 'a', 't', 'a'), 0, 0, 0, 0};
    // With the file unbuffered, the header goes straight to disk: 8 bytes.
    ASSERT_EQ(mmioCreateChunk(mmio, &ck, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(write(mmio, Bytes(99, 1)), 99);
    // 8 + 99 = 107 bytes are on disk, exactly the limit.
    FileSizeLimit limit(107);
    EXPECT_EQ(mmioAscend(mmio, &ck, 0), MMIOERR_CANNOTWRITE);  // no room for the pad byte
    // The chunk stays dirty, because its size was never settled.
    EXPECT_NE(ck.dwFlags & MMIO_DIRTY, 0u);
    // Nothing is buffered, so the close itself has nothing to write and succeeds.
    EXPECT_EQ(mmioClose(mmio, 0), MMSYSERR_NOERROR);
}

// ---- Four-character codes ---------------------------------------------------

struct FourccCase {
    const char* text;
    UINT flags;
    FOURCC expected;
};

class MmioFourccTest : public ::testing::TestWithParam<FourccCase> {};

TEST_P(MmioFourccTest, PadsWithSpacesAndUpperCasesOnRequest)
{
    // The cases cover texts shorter than four characters, padded with spaces, a seven-character
    // text, an empty text and an upper-case conversion. Each must yield one four-byte code.
    EXPECT_EQ(mmioStringToFOURCCA(GetParam().text, GetParam().flags), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, MmioFourccTest,
                         ::testing::Values(FourccCase{"WAVE", 0, 0x45564157}, FourccCase{"fmt", 0, 0x20746D66},
                                           FourccCase{"wave", MMIO_TOUPPER, 0x45564157},
                                           FourccCase{"Wa", 0, 0x20206157}, FourccCase{"ICMTxyz", 0, 0x544D4349},
                                           FourccCase{"", 0, 0x20202020}));

TEST(MmioFourcc, FirstCharacterIsTheLowestByte)
{
    // Checked at compile time: the constants for the RIFF and LIST ids and mmioFOURCC agree with
    // MAKEFOURCC.
    static_assert(FOURCC_RIFF == 0x46464952);
    static_assert(FOURCC_LIST == 0x5453494C);
    static_assert(mmioFOURCC('W', 'A', 'V', 'E') == MAKEFOURCC('W', 'A', 'V', 'E'));
    // A character with the top bit set must give exactly 0xFF in the lowest byte, with no sign
    // extension into the higher bytes.
    EXPECT_EQ(mmioFOURCC('\xFF', 0, 0, 0), 0xFFu);
}

}  // namespace
