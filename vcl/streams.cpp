/*
 * Implements the base stream's whole-buffer transfers, a vector-backed memory stream, and two
 * filers that move an object's raw-data properties to and from a name-to-bytes map. Both filers
 * call the object's DefineProperties. Each DefineBinaryProperty call then either runs the
 * property's writer into a fresh memory stream or feeds the stored bytes to its reader.
 */
#include "vcl/streams.h"

#include "vcl/exception.h"

#include <algorithm>
#include <cstring>

namespace vcl {

void TStream::ReadBuffer(void* Buffer, std::int32_t Count)
{
    // A zero count succeeds without calling Read; a partial transfer throws.
    if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, std::int32_t Count)
{
    if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

std::int64_t TStream::Size()
{
    // The position is restored afterwards, so asking the size does not move the stream.
    const std::int64_t position = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

std::int32_t TMemoryStream::Read(void* Buffer, std::int32_t Count)
{
    // This is negative when the position lies past the end, and then nothing is read.
    const std::int64_t available = Size() - FPosition;
    if (Count <= 0 || available <= 0) return 0;
    const auto moved = static_cast<std::int32_t>(std::min<std::int64_t>(Count, available));
    std::memcpy(Buffer, FData.data() + FPosition, static_cast<std::size_t>(moved));
    FPosition += moved;
    return moved;
}

std::int32_t TMemoryStream::Write(const void* Buffer, std::int32_t Count)
{
    if (Count <= 0) return 0;
    const std::int64_t end = FPosition + Count;
    // Growing with resize fills any gap between the old end and the position with zeros.
    if (end > Size()) FData.resize(static_cast<std::size_t>(end));
    std::memcpy(FData.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
    FPosition = end;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    const std::int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : Size();
    FPosition = std::max<std::int64_t>(0, base + Offset);
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t NewSize)
{
    FData.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, NewSize)));
    // Shrinking pulls the position back to the new end.
    FPosition = std::min(FPosition, Size());
}

void TMemoryStream::Clear()
{
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::SetBytes(std::vector<std::uint8_t> Bytes)
{
    FData = std::move(Bytes);
    FPosition = 0;
}

TBinaryProperties TBinaryPropertyWriter::Write(TPersistent* Instance)
{
    // Cleared at the start of each Write, so results from an earlier object never mix in.
    FProperties.clear();
    DefinePropertiesOf(Instance);
    return std::move(FProperties);
}

void TBinaryPropertyWriter::DefineBinaryProperty(const std::string& Name, const TStreamProc&,
                                                 const TStreamProc& WriteData, bool HasData)
{
    // Properties without data or without a writer are left out of the map.
    if (!HasData || !WriteData) return;
    TMemoryStream stream;
    WriteData(stream);
    FProperties[Name] = stream.Bytes();
}

void TBinaryPropertyReader::Read(TPersistent* Instance, const TBinaryProperties& Properties)
{
    // The pointer is reset on both normal return and exception, so it never outlives the caller's
    // map.
    FProperties = &Properties;
    try {
        DefinePropertiesOf(Instance);
    } catch (...) {
        FProperties = nullptr;
        throw;
    }
    FProperties = nullptr;
}

void TBinaryPropertyReader::DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData,
                                                 const TStreamProc&, bool)
{
    // Only valid during Read, while FProperties points at the caller's map.
    const auto stored = FProperties->find(Name);
    if (stored == FProperties->end() || !ReadData) return;
    TMemoryStream stream;
    // Each property gets its own stream, at position 0, over a copy of the stored bytes.
    stream.SetBytes(stored->second);
    ReadData(stream);
}

}  // namespace vcl
