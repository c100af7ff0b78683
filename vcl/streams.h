// Streams and the filer through which persistent objects define properties
// stored as raw data (DefineProperties / DefineBinaryProperty).
#pragma once

#include "vcl/object.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vcl {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
    // Read and Write move up to Count bytes and return how many they moved.
    virtual std::int32_t Read(void* Buffer, std::int32_t Count) = 0;
    virtual std::int32_t Write(const void* Buffer, std::int32_t Count) = 0;
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;

    // All or nothing: EReadError "Stream read error", EWriteError "Stream write error".
    void ReadBuffer(void* Buffer, std::int32_t Count);
    void WriteBuffer(const void* Buffer, std::int32_t Count);

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t Value) { Seek(Value, soBeginning); }
    virtual std::int64_t Size();
};

class TMemoryStream : public TStream {
public:
    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;
    // A position before the start is clamped to 0; one after the end is kept
    // (a write there fills the gap with zeros).
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
    void SetSize(std::int64_t NewSize);
    void Clear();

    const std::vector<std::uint8_t>& Bytes() const { return FData; }
    void SetBytes(std::vector<std::uint8_t> Bytes);

private:
    std::vector<std::uint8_t> FData;
    std::int64_t FPosition = 0;
};

// Reads or writes a raw-data property with a stream.
using TStreamProc = std::function<void(TStream& Stream)>;

// What DefineProperties is given: the object declares each raw-data property
// with its reader, its writer and whether it has something to store.
class TFiler : public TObject {
public:
    virtual void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData,
                                      const TStreamProc& WriteData, bool HasData) = 0;

protected:
    // Asks Instance to define its properties to this filer.
    void DefinePropertiesOf(TPersistent* Instance) { Instance->DefineProperties(this); }
};

// The stored raw-data properties of one object: name -> bytes.
using TBinaryProperties = std::map<std::string, std::vector<std::uint8_t>>;

// Collects the raw-data properties that have data, as a form writer stores them.
class TBinaryPropertyWriter : public TFiler {
public:
    TBinaryProperties Write(TPersistent* Instance);
    void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                              bool HasData) override;

private:
    TBinaryProperties FProperties;
};

// Gives stored raw-data properties back to an object, as a form reader does:
// each property the object defines and the store holds is read from a stream
// with the stored bytes. Stored names the object does not define are ignored.
class TBinaryPropertyReader : public TFiler {
public:
    void Read(TPersistent* Instance, const TBinaryProperties& Properties);
    void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                              bool HasData) override;

private:
    const TBinaryProperties* FProperties = nullptr;
};

}  // namespace vcl
