// The wave recorder: records a wave-input device into a wave file. It owns a
// little chain of its own, a TMMWaveIn whose Output is a TMMWaveFile writer
// whose Output is the recorder, so whatever is linked to the recorder's Output
// receives every captured record after it has been written.
//
// Events: OnStart once the device is open, before recording begins; OnData
// with each captured record, before it is written; OnStop once the device is
// closed and the file complete; OnChange when the wave changes; OnError,
// before OnStop, once for each incident that ended or spoiled the recording
// and that no exception reports (a full disk, a failed write, the size limit
// of a wave file, a file that could not be completed, sound the device lost
// in overruns); a lost device is an exception of the wave-in. Setting Wave.FileName while
// recording stops the recording first, so that everything the device
// captured goes into the old file (OnStop, then OnChange); a following Start
// records into the new file, and split files joined hold exactly what was
// captured, in every callback mode.
#pragma once

#include "engine/base/incident.h"
#include "engine/chain/dsp_component.h"
#include "engine/device/wave_in.h"
#include "engine/file/wave.h"
#include "engine/file/wave_file.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace mm {

// An incident of a recording, with its text for the user (the whole
// incident: LastIncident).
using TMMRecorderErrorEvent = std::function<void(vcl::TObject* Sender, const std::string& Text)>;

class TMMWaveRecorder : public TMMDSPComponent {
public:
    explicit TMMWaveRecorder(vcl::TComponent* AOwner);
    ~TMMWaveRecorder() override;

    // Nothing while recording or while Wave.FileName is empty. Failures of
    // the wave-in and of the file reach the caller; a file the failed start
    // created is removed again, since nothing was captured into it.
    void Start();
    // Stops and closes the wave-in; from inside OnData the stop completes
    // later, on the hidden window's thread.
    void Stop();

    // The wave-in's state: 1 idle, 6 recording.
    TMMDeviceState GetState() const { return FWaveIn->State(); }
    TMMDeviceState State() const { return GetState(); }
    // TimeFormat units; while recording without OverwriteExisting counted
    // from the wave's position at Start.
    std::int32_t GetPosition();
    std::int32_t Position() { return GetPosition(); }

    TMMWave* GetWave() const { return FWaveFile->Wave(); }
    TMMWave* Wave() const { return GetWave(); }
    void SetWave(TMMWave* Value) { FWaveFile->SetWave(Value); }

    // Tag name and description of the recording format, or "Unknown".
    std::string GetInputFormat() const;
    std::string InputFormat() const { return GetInputFormat(); }
    // Read-only: shows a message and changes nothing.
    void SetInputFormat(const std::string& Value);
    // The chain's own setter of the input format stays callable beside it.
    using TMMDSPComponent::SetInputFormat;

    // Chain stage.
    void SetPWaveFormat(const WAVEFORMATEX* Value) override;
    std::int32_t GetBufferSize() const override { return FWaveIn->GetBufferSize(); }
    void SetBufferSize(std::int32_t Value) override { FWaveIn->SetBufferSize(Value); }

    // The wave-in's and the stage's properties.
    std::int32_t NumBuffers() const { return FWaveIn->GetNumBuffers(); }
    void SetNumBuffers(std::int32_t Value) { FWaveIn->SetNumBuffers(Value); }
    TMMDeviceId DeviceID() const { return FWaveIn->GetDeviceID(); }
    void SetDeviceID(TMMDeviceId Value) { FWaveIn->SetDeviceID(Value); }
    std::string ProductName() const { return FWaveIn->GetProductName(); }
    void SetProductName(const std::string&) {}
    TMMTimeFormats TimeFormat() const { return FWaveIn->TimeFormat(); }
    // Both the wave-in and the wave count in the new unit.
    void SetTimeFormat(TMMTimeFormats Value);
    TMMCBMode CallBackMode() const { return FWaveIn->GetCallBackMode(); }
    void SetCallBackMode(TMMCBMode Value) { FWaveIn->SetCallBackMode(Value); }
    std::int32_t MaxRecordTime() const { return FWaveIn->MaxRecordTime(); }
    void SetMaxRecordTime(std::int32_t Value) { FWaveIn->SetMaxRecordTime(Value); }
    TMMMode Mode() const { return FWaveIn->Mode(); }
    void SetMode(TMMMode Value) { FWaveIn->SetMode(Value); }
    TMMBits BitLength() const { return FWaveIn->BitLength(); }
    void SetBitLength(TMMBits Value) { FWaveIn->SetBitLength(Value); }
    std::int32_t SampleRate() const { return FWaveIn->SampleRate(); }
    void SetSampleRate(std::int32_t Value) { FWaveIn->SetSampleRate(Value); }
    bool OverwriteExisting() const { return FWaveFile->OverwriteExisting(); }
    void SetOverwriteExisting(bool Value) { FWaveFile->SetOverwriteExisting(Value); }

    // Capture overruns of the current or last recording: each a stretch of
    // samples the device dropped because they were not read in time.
    std::uint32_t Overruns() { return FWaveIn->Overruns(); }
    // The last incident OnError told; none since Start.
    const std::optional<TIncident>& LastIncident() const { return FLastIncident; }
    // Its text; empty when none came since Start.
    const std::string& LastError() const;

    // The two parts, for inspection; the recorder owns them.
    TMMWaveIn* WaveIn() const { return FWaveIn; }
    TMMWaveFile* WaveFile() const { return FWaveFile; }

    vcl::TNotifyEvent OnStart;
    vcl::TNotifyEvent OnStop;
    vcl::TNotifyEvent OnPause;
    vcl::TNotifyEvent OnRestart;
    vcl::TNotifyEvent OnChange;
    TMMBufferEvent OnData;
    TMMRecorderErrorEvent OnError;

protected:
    // Stores a recording format that is not PCM as the raw property
    // "WaveFormatEx"; PCM is stored through Mode, BitLength and SampleRate.
    void DefineProperties(vcl::TFiler* Filer) override;
    void ReadWaveFormat(vcl::TStream& Stream);
    void WriteWaveFormat(vcl::TStream& Stream);

private:
    void WaveInOpened();
    void WaveInClosed();
    void WaveInBufferReady(PWaveHdr lpWaveHdr);
    void WaveFileChange();
    void WaveFileChanged();
    void WaveFileClosed();

    void ReportStop();
    void Tell(TIncident Incident);

    bool FFormatBlock = false;
    std::int32_t FStartPosition = 0;
    TMMWaveFile* FWaveFile = nullptr;  // owned
    TMMWaveIn* FWaveIn = nullptr;      // owned
    bool FRecording = false;           // OnStart has fired and OnStop not yet
    std::optional<TIncident> FLastIncident;
};

}  // namespace mm
