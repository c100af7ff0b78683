// The engine's view of one RIFF WAVE file: its name, format and data length, a
// read position, an optional cut list of regions to leave out when reading and
// the read list derived from it. File access goes through the RIFF WAVE layer;
// every change of contents is told to the observers.
#pragma once

#include "engine/base/mm_types.h"
#include "engine/chain/mm_object.h"
#include "engine/file/cut_list.h"
#include "platform/mmsystem.h"
#include "vcl/exception.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vcl {
class TStream;
}

namespace mm {

struct TWaveFileDescriptor;

// Every file error of the wave, with its engine message text.
class EMMWaveError : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};

// Why a write to the wave's file stopped short.
enum TMMWaveWriteError {
    weNone,       // everything was written
    weDiskWrite,  // the disk refused the bytes (full, or failing)
    weSizeLimit,  // the file reached the largest size a RIFF file can hold
};

using TMMWaveProgress =
    std::function<void(vcl::TObject* Sender, std::int32_t CurByte, std::int32_t NumBytes, bool& Cancel)>;

// States: empty (no name, no descriptor); named (a missing file, FileMustExist
// False); loaded (a descriptor, no handle); created (a new file open for
// writing); open (IsOpen: positioning seeks and ReadData reads the file).
//
// Positions and lengths are 32-bit: samples (frames), bytes of the data
// chunk, or TimeFormat units (milliseconds, bytes or samples). Every
// conversion answers 0 while the wave has no format. Byte counts of the data
// as a whole (bytes left, the read list's bytes) are 64-bit, since a RIFF
// file holds up to 4 GiB; a 32-bit property of a larger file (FileSize,
// DataSize in bytes) answers 2^31 - 1.
class TMMWave : public TMMObject {
public:
    TMMWave();
    ~TMMWave() override;
    TMMWave(const TMMWave&) = delete;
    TMMWave& operator=(const TMMWave&) = delete;

    void AddObserver(TMMObserver* Observer);
    void RemoveObserver(TMMObserver* Observer);

    // Published properties.
    const std::string& FileName() const { return FFileName; }
    // Takes the named file (an empty name empties the wave); see wave.cpp.
    // The name of the file being written raises "Invalid wave file..." and
    // leaves that file open.
    virtual void SetFileName(const std::string& Value);
    bool FileMustExist() const { return FFileMustExist; }
    void SetFileMustExist(bool Value) { FFileMustExist = Value; }
    std::int32_t IOBufferSize() const { return FIOBufferSize; }
    // At least 8192; applied at once to a file held open.
    void SetIOBufferSize(std::int32_t Value);
    TMMTimeFormats TimeFormat() const { return FTimeFormat; }
    void SetTimeFormat(TMMTimeFormats Value);
    TMMWaveProgress OnProgress;  // never called by the engine

    // Read-only format facts, with their values for a wave without a format.
    win::WORD BitLength() const;       // 0
    TMMMode Mode() const;              // mMono
    win::WORD FormatTag() const;       // 0
    std::string FormatString() const;  // "Unknown"
    std::int32_t SampleRate() const;   // 11025
    std::int32_t FileSize() const;     // 0 without a descriptor
    std::int32_t DataSize() const;     // in TimeFormat units; 0 without a descriptor

    // Public properties.
    std::int32_t GetPosition() const;  // TimeFormat units; -1 without a descriptor
    virtual void SetPosition(std::int32_t Value);
    virtual win::WAVEFORMATEX* GetPWaveFormat() const;
    TMMCutList* CutList() const { return FCutList; }
    // Referenced, not owned; changes inside the list are seen at the next rebuild.
    virtual void SetCutList(TMMCutList* List);
    const TMMCutList& ReadList() const { return *FReadList; }

    // The range and position in samples, and whether the file is open.
    std::int32_t StartSample() const { return FStartSample; }
    std::int32_t EndSample() const { return FEndSample; }
    std::int32_t PositionSamples() const { return FPositionSamples; }
    bool IsOpen() const { return FIsOpen; }

    // Releases everything and notifies, when the wave held a name or a descriptor.
    void Clear();
    // Closes (and so completes) the file and forgets it, without a notice.
    void ReleaseContents();
    bool IsEmpty() const { return DataSize() == 0; }

    // Replaces any file of that name with a new RIFF WAVE file of the format,
    // open for writing at the start of its data. The change notice comes
    // before FileName takes the new name.
    void CreateNewFile(const std::string& Name, const win::WAVEFORMATEX* Format);
    // Reopens the file for reading and writing at the stored position.
    virtual void OpenFile();
    // Completes a written file and closes it; the position becomes 0.
    virtual void CloseFile();
    // The RIFF layer's answer when a file was last closed: 0, or an error
    // code when it could not be completed (its sizes then describe what
    // reached the disk).
    std::int32_t CloseResult() const { return FCloseResult; }

    // Reads at the file's current place, blind to the read list; -1 when no
    // file is open.
    virtual std::int32_t Read(void* Buffer, std::int32_t Count);
    // Reads along the read list. At the end of data the file failed to deliver,
    // it zeroes the first bytes of Buffer (up to 4) once and returns their number.
    std::int32_t ReadData(void* Buffer, std::int32_t Count);
    // Writes at the file's current place; the bytes written, 0, or -1.
    // Fewer bytes than Count are written when the disk refuses them or the
    // file reaches the largest size a RIFF file can hold; WriteError says which.
    std::int32_t WriteData(const void* Buffer, std::int32_t Count);
    // Why the last WriteData wrote less than it was given; weNone when it
    // wrote everything, or when there is no file.
    TMMWaveWriteError WriteError() const;
    // Puts what has been written on the disk and the sizes that announce it
    // in the file's header, so that the file reads whole up to here should
    // the program die before it completes the file. False when the disk
    // refused; true also when there is nothing to save.
    bool SaveProgress();

    std::int64_t GetBytesLeft() const { return FBytesLeft; }
    std::int32_t GetListSamples() const;
    std::int64_t GetListBytes() const;
    std::int32_t GetListLength() const;  // TimeFormat units

    // Takes a descriptor that carries a copy of the format and no file.
    void AssignFormat(const win::WAVEFORMATEX* Format);
    // Takes ownership of the descriptor (nothing when it is the current one).
    void AttachDescriptor(TWaveFileDescriptor* Descriptor);
    TWaveFileDescriptor* Descriptor() const { return FDescriptor; }

    // Copies another wave's name or format, time format, range, position,
    // I/O buffer size and cut list; none empties the wave.
    void Assign(vcl::TPersistent* Source) override;

    // Conversions in the wave's own format.
    virtual std::int32_t SamplesToBytes(std::int32_t Samples) const;
    virtual std::int32_t BytesToSamples(std::int32_t Bytes) const;
    virtual std::int32_t WaveToListSample(std::int32_t Sample) const { return Sample; }
    virtual std::int32_t ListToWaveSample(std::int32_t Sample) const { return Sample; }
    virtual std::int32_t SamplesToTimeFormat(std::int32_t Samples) const;
    virtual std::int32_t TimeFormatToSamples(std::int32_t Value) const;

    // Hooks for descendants; the engine's wave does nothing in them.
    virtual void PositionChanged(std::int32_t Reason) {}
    virtual void Rewound() {}

    // The "Data" raw property is never stored; both return at once.
    virtual void LoadFromStream(vcl::TStream& Stream) {}
    virtual void SaveToStream(vcl::TStream& Stream) {}

    // The change notice: held back during Assign, else OnChanged and then the
    // observers, the most recently registered first.
    void Changed() override;

protected:
    void DefineProperties(vcl::TFiler* Filer) override;
    virtual void ReadDataProperty(vcl::TStream& Stream);
    virtual void WriteDataProperty(vcl::TStream& Stream);

private:
    [[noreturn]] static void Raise(int messageNumber);
    void BuildReadList();
    void TakeDescriptor(TWaveFileDescriptor* Descriptor);
    void CopyRangeFromDescriptor();
    void ApplyIOBufferSize();
    bool HoldsOpenFile() const;
    bool IsBeingWritten() const;
    void SeekListPosition(std::int32_t ListSample);

    TWaveFileDescriptor* FDescriptor = nullptr;  // owned
    std::string FFileName;
    bool FFileMustExist = true;
    std::int32_t FIOBufferSize = 32768;
    TMMTimeFormats FTimeFormat = tfSample;
    std::int32_t FStartSample = 0;
    std::int32_t FEndSample = 0;
    std::int32_t FPositionSamples = 0;
    std::int64_t FBytesLeft = 0;
    std::int64_t FListBytes = 0;
    TMMCutList* FCutList = nullptr;  // referenced
    TMMCutList* FReadList;           // owned
    std::int32_t FRegionIndex = 0;
    std::int64_t FRegionBytesLeft = 0;
    bool FIsOpen = false;
    std::int32_t FCloseResult = 0;
    bool FAssigning = false;
    bool FChangePending = false;
    TMMObservable* FObservers;  // owned
};

}  // namespace mm
