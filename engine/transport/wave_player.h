// The wave player: plays a wave file through a chain it owns and shows it as
// one object with a file name, Start, Stop, a position, a state and events.
// The chain is a wave-file stage reading the player's Wave, an ADPCM stage
// (the ADPCM kinds the engine decodes itself), a PCM converter (any other
// kind, through the compression manager), a wave output, and the player
// itself, which reports each played record (OnData, with the player as
// sender) and passes it on to its own Output.
//
// Events: OnStart once the device is open; OnStop once the device and the
// file are closed, after Stop, after the end of the file (on the thread of the
// output's hidden window) and after a start that failed; OnChange when the
// Wave takes another file, after the OnStop of a playback it ends.
//
// Positions are in TimeFormat units of the file: a byte position counts the
// bytes of the file's data, whatever the converters make of them.
#pragma once

#include "engine/chain/dsp_component.h"
#include "engine/convert/adpcm_converter.h"
#include "engine/convert/pcm_converter.h"
#include "engine/device/wave_out.h"
#include "engine/file/wave.h"
#include "engine/file/wave_file.h"

#include <cstdint>
#include <string>

namespace mm {

class TMMWavePlayer : public TMMDSPComponent {
public:
    explicit TMMWavePlayer(vcl::TComponent* AOwner);
    ~TMMWavePlayer() override;

    // The file to play; a new name (or a changed file of the same name) stops
    // a playback first.
    void SetFileName(const std::string& Name);
    // Nothing while playing or without data; from the start after the end.
    // Failures of the chain reach the caller, after OnStop.
    void Start();
    void Stop();

    TMMDeviceState GetState() const { return FWaveOut->State(); }
    TMMDeviceState State() const { return GetState(); }
    std::int32_t GetPosition();
    std::int32_t Position() { return GetPosition(); }
    // Seeks; while playing, playback goes on from there (or stays paused).
    void SetPosition(std::int32_t Value);

    // Chain stage: the sizes are the wave output's.
    std::int32_t GetBufferSize() const override { return FWaveOut->GetBufferSize(); }
    void SetBufferSize(std::int32_t Value) override { FWaveOut->SetBufferSize(Value); }

    // Published properties, most of them the wave output's.
    TMMWave* Wave() const { return FWaveFile->Wave(); }
    void SetWave(TMMWave* Value) { FWaveFile->SetWave(Value); }
    std::int32_t NumBuffers() const { return FWaveOut->GetNumBuffers(); }
    void SetNumBuffers(std::int32_t Value) { FWaveOut->SetNumBuffers(Value); }
    TMMDeviceId DeviceID() const { return FWaveOut->GetDeviceID(); }
    void SetDeviceID(TMMDeviceId Value) { FWaveOut->SetDeviceID(Value); }
    std::string ProductName() const { return FWaveOut->GetProductName(); }
    void SetProductName(const std::string&) {}
    TMMTimeFormats TimeFormat() const { return FWaveOut->TimeFormat(); }
    // Both the wave output and the Wave count in the new unit.
    void SetTimeFormat(TMMTimeFormats Value);
    TMMCBMode CallBackMode() const { return FWaveOut->GetCallBackMode(); }
    void SetCallBackMode(TMMCBMode Value) { FWaveOut->SetCallBackMode(Value); }
    bool Looping() const { return FWaveOut->Looping(); }
    void SetLooping(bool Value) { FWaveOut->SetLooping(Value); }
    win::WORD LoopCount() const { return FWaveOut->LoopCount(); }
    void SetLoopCount(win::WORD Value) { FWaveOut->SetLoopCount(Value); }
    bool ResetPosition() const { return FResetPosition; }
    void SetResetPosition(bool Value) { FResetPosition = Value; }
    bool AutoConvert() const { return FAutoConvert; }
    // Switches both converters; refused while the device is open.
    void SetAutoConvert(bool Value);

    // The owned stages, for inspection and for settings the player does not
    // publish (a PCM converter aimed at a device's own format).
    TMMWaveFile* WaveFile() const { return FWaveFile; }
    TMMADPCMConverter* ADPCMConverter() const { return FADPCMConverter; }
    TMMPCMConverter* PCMConverter() const { return FPCMConverter; }
    TMMWaveOut* WaveOut() const { return FWaveOut; }
    // Hands the Wave's format down the chain again, so that converter
    // settings changed since take effect; refused while the device is open.
    void UpdateFormats();

    vcl::TNotifyEvent OnStart;
    vcl::TNotifyEvent OnStop;
    vcl::TNotifyEvent OnPause;
    vcl::TNotifyEvent OnRestart;
    vcl::TNotifyEvent OnChange;
    TMMBufferEvent OnData;

private:
    void WaveFileChange();
    void WaveFileChanged();
    void WaveOutOpened();
    void WaveOutStopped();
    void WaveOutClosed();
    void WaveOutBufferReady(PWaveHdr lpWaveHdr);

    // The ADPCM stage decodes when AutoConvert is on and it can decode the file.
    void SwitchADPCMStage();
    // The output's position, counted in the file's samples and given in the
    // Wave's TimeFormat units.
    std::int32_t PlayedInFileUnits();
    void RefuseWhileOpen() const;
    // OnStop, once for each playback that began.
    void ReportStop();

    std::int32_t FStartOffset = 0;         // TimeFormat units: where this playback began
    std::int32_t FSavedStopPosition = -1;  // TimeFormat units; -1: none since the start
    bool FSeeking = false;
    bool FResetPosition = true;
    bool FAutoConvert = true;
    unsigned FStopsReported = 0;
    TMMWaveFile* FWaveFile = nullptr;              // owned
    TMMADPCMConverter* FADPCMConverter = nullptr;  // owned
    TMMPCMConverter* FPCMConverter = nullptr;      // owned
    TMMWaveOut* FWaveOut = nullptr;                // owned
};

}  // namespace mm
