/*
 * Checks the in-memory stream's reads, writes, seeks and resizing, and the binary-property round
 * trip. TBinaryPropertyWriter turns an object's binary property definitions into a name-to-bytes
 * map, and TBinaryPropertyReader feeds such a map back through the same definitions. TFormatHolder
 * defines one property that is stored only when it has bytes, and one that is never stored.
 */
#include "vcl/streams.h"

#include "vcl/exception.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(MemoryStreamTest, ReadsWhatWasWrittenAndStopsAtTheEnd)
{
    vcl::TMemoryStream stream;
    stream.WriteBuffer("RIFF", 4);
    EXPECT_EQ(stream.Size(), 4);
    stream.SetPosition(0);
    char buffer[8] = {};
    // Read returns how many bytes it got: only the 4 stored, though 8 were asked for, and then 0
    // once the position is at the end.
    EXPECT_EQ(stream.Read(buffer, 8), 4);
    EXPECT_EQ(std::memcmp(buffer, "RIFF", 4), 0);
    EXPECT_EQ(stream.Read(buffer, 8), 0);
    stream.SetPosition(2);
    // From position 2 only 2 bytes remain, so ReadBuffer, which needs all 3, throws EReadError
    // instead of returning short.
    EXPECT_THROW(stream.ReadBuffer(buffer, 3), vcl::EReadError);
}

TEST(MemoryStreamTest, WritingPastTheEndFillsTheGapWithZeros)
{
    vcl::TMemoryStream stream;
    // Seeking past the end of an empty stream is allowed, and the write at position 3 grows the
    // stream to 4 bytes.
    stream.Seek(3, vcl::soBeginning);
    stream.WriteBuffer("x", 1);
    EXPECT_EQ(stream.Bytes(), (std::vector<std::uint8_t>{0, 0, 0, 'x'}));
    // Seeks are clamped at the start: -10 from position 4 lands at 0 rather than going negative.
    EXPECT_EQ(stream.Seek(-10, vcl::soCurrent), 0);
    EXPECT_EQ(stream.Seek(-1, vcl::soEnd), 3);
    // Shrinking below the position pulls the position back with it, from 3 after the soEnd seek to
    // 2.
    stream.SetSize(2);
    EXPECT_EQ(stream.Position(), 2);
}

// A persistent object with one raw-data property, as a recorder stores a
// non-PCM format with its form.
class TFormatHolder : public vcl::TPersistent {
public:
    std::vector<std::uint8_t> format;
    int reads = 0;

protected:
    void DefineProperties(vcl::TFiler* Filer) override
    {
        Filer->DefineBinaryProperty(
            "WaveFormatEx",
            [this](vcl::TStream& stream) {
                ++reads;
                // The stream holds exactly this property's bytes, so its size gives the format's
                // length.
                format.resize(static_cast<std::size_t>(stream.Size()));
                stream.ReadBuffer(format.data(), static_cast<std::int32_t>(format.size()));
            },
            [this](vcl::TStream& stream) {
                stream.WriteBuffer(format.data(), static_cast<std::int32_t>(format.size()));
            },
            !format.empty());
        Filer->DefineBinaryProperty(
            "Data", [](vcl::TStream&) {}, [](vcl::TStream&) {}, false);
    }
};

TEST(BinaryPropertiesTest, WrittenPropertiesReadBack)
{
    TFormatHolder saved;
    saved.format = {0x11, 0x00, 0x02, 0x00};
    const vcl::TBinaryProperties stored = vcl::TBinaryPropertyWriter().Write(&saved);
    ASSERT_EQ(stored.size(), 1u);  // "Data" has nothing to store
    EXPECT_EQ(stored.at("WaveFormatEx"), saved.format);

    TFormatHolder restored;
    vcl::TBinaryPropertyReader().Read(&restored, stored);
    EXPECT_EQ(restored.format, saved.format);
}

TEST(BinaryPropertiesTest, ReaderIgnoresUnknownNamesAndSkipsMissingOnes)
{
    TFormatHolder holder;
    // No property is named Unknown, so nothing reads it, and the reader for WaveFormatEx is not
    // called because the map lacks that name.
    vcl::TBinaryPropertyReader().Read(&holder, {{"Unknown", {1, 2}}});
    EXPECT_EQ(holder.reads, 0);
}

}  // namespace
