#include "engine/transport/wave_player.h"

#include "engine/base/engine_messages.h"
#include "engine/base/engine_utils.h"
#include "engine/file/riff_wave.h"
#include "engine/format/wave_format.h"
#include "vcl/exception.h"

namespace mm {

TMMWavePlayer::TMMWavePlayer(vcl::TComponent* AOwner) : TMMDSPComponent(AOwner)
{
    FWaveFile = new TMMWaveFile(this);
    FWaveFile->SetOnChange([this](vcl::TObject*) { WaveFileChange(); });
    FWaveFile->SetOnChanged([this](vcl::TObject*) { WaveFileChanged(); });

    FADPCMConverter = new TMMADPCMConverter(this);
    FADPCMConverter->SetInput(FWaveFile);
    FPCMConverter = new TMMPCMConverter(this);
    FPCMConverter->SetInput(FADPCMConverter);
    FWaveOut = new TMMWaveOut(this);
    FWaveOut->SetInput(FPCMConverter);
    // Every stop of the output, whoever asked for it (Stop, the end of the
    // data, a seek past the end, a failure), closes it in the same run, and
    // the player's OnStop follows from its close.
    FWaveOut->SetCloseOnStop(true);

    FWaveOut->OnOpen = [this](vcl::TObject*) { WaveOutOpened(); };
    FWaveOut->OnStop = [this](vcl::TObject*) { WaveOutStopped(); };
    FWaveOut->OnClose = [this](vcl::TObject*) { WaveOutClosed(); };
    FWaveOut->OnPause = [this](vcl::TObject*) {
        if (!FSeeking && OnPause) OnPause(this);
    };
    FWaveOut->OnRestart = [this](vcl::TObject*) {
        if (!FSeeking && OnRestart) OnRestart(this);
    };
    FWaveOut->SetOnBufferReady([this](vcl::TObject*, PWaveHdr lpWaveHdr) { WaveOutBufferReady(lpWaveHdr); });

    // The player publishes no Input; the wave output links to it all the same.
    FAllowInputLink = true;
    FWaveOut->SetOutput(this);
    FAllowInputLink = false;
}

TMMWavePlayer::~TMMWavePlayer()
{
    vcl::TComponent::Destroying();  // a dying player fires no events
    try {
        Stop();
    } catch (...) {
        // Nobody is left to be told.
    }
    vcl::FreeAndNil(FWaveFile);
    vcl::FreeAndNil(FADPCMConverter);
    vcl::FreeAndNil(FPCMConverter);
    vcl::FreeAndNil(FWaveOut);
}

// ---- file and format ------------------------------------------------------------

void TMMWavePlayer::SetFileName(const std::string& Name)
{
    Wave()->SetFileName(Name);
    SwitchADPCMStage();
}

void TMMWavePlayer::SwitchADPCMStage() { FADPCMConverter->SetEnabled(FAutoConvert && FADPCMConverter->CanConvert()); }

void TMMWavePlayer::SetAutoConvert(bool Value)
{
    if (Value == FAutoConvert) return;
    RefuseWhileOpen();
    FAutoConvert = Value;
    FPCMConverter->SetEnabled(Value);
    FADPCMConverter->SetEnabled(Value);
    // The converters read Enabled when a format reaches them: without a new
    // pass a switched-off converter would hand on the raw data under the
    // format it had computed for decoding.
    UpdateFormats();
}

void TMMWavePlayer::UpdateFormats()
{
    RefuseWhileOpen();
    // The ADPCM stage is on while it takes the format, so that it finds out
    // anew whether it can decode the file.
    FADPCMConverter->SetEnabled(FAutoConvert);
    FWaveFile->PropagateFormat();
    SwitchADPCMStage();
}

void TMMWavePlayer::RefuseWhileOpen() const
{
    if (FWaveOut->State() & dsOpen) throw vcl::Exception(LoadEngineMessage(MsgPropertyWhileOpen));
}

void TMMWavePlayer::SetTimeFormat(TMMTimeFormats Value)
{
    FWaveOut->SetTimeFormat(Value);
    Wave()->SetTimeFormat(Value);
}

// ---- playing ----------------------------------------------------------------------

void TMMWavePlayer::Start()
{
    // Data shorter than one TimeFormat unit (a few samples, in milliseconds)
    // has a DataSize of 0 but is started all the same: its start ends with
    // OnStop, where returning without a word would leave a caller waiting
    // for one.
    const TWaveFileDescriptor* descriptor = Wave()->Descriptor();
    if ((FWaveOut->State() & dsStarted) || !descriptor || descriptor->SampleCount == 0) return;
    if (GetPosition() >= Wave()->DataSize()) SetPosition(0);
    FStartOffset = GetPosition();
    FSavedStopPosition = -1;
    const unsigned stops = FStopsReported;
    try {
        FWaveOut->Start();
    } catch (...) {
        // A start that failed before the device was opened closed nothing.
        if (stops == FStopsReported) ReportStop();
        throw;
    }
}

// One request to the output: a stop while it plays (or a stop of it under
// way, which this completes from outside its handler), which closes it in
// the same run; a close while it is open and not playing.
void TMMWavePlayer::Stop()
{
    FSavedStopPosition = GetPosition();
    switch (FWaveOut->Phase()) {
    case TDevicePhase::Closed:
    case TDevicePhase::Closing: return;
    case TDevicePhase::OpenPaused:
    case TDevicePhase::Started:
    case TDevicePhase::Paused:
    case TDevicePhase::Stopping: FWaveOut->Stop(); return;
    default: FWaveOut->Close(); return;
    }
}

std::int32_t TMMWavePlayer::GetPosition()
{
    if (FWaveOut->State() & dsStarted)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(PlayedInFileUnits()) +
                                         static_cast<std::uint32_t>(FStartOffset));
    return Wave()->GetPosition();
}

// The output counts what the device played in the device's format; the
// converters may have changed the sample rate, and a byte of a compressed
// file is several bytes of PCM. Both are counted through samples.
std::int32_t TMMWavePlayer::PlayedInFileUnits()
{
    const std::int64_t played = FWaveOut->GetPosition();
    const WAVEFORMATEX* device = FWaveOut->GetPWaveFormat();
    const WAVEFORMATEX* file = Wave()->GetPWaveFormat();
    if (!device || !file || device->nSamplesPerSec == 0 || TimeFormat() == tfMillisecond)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(played));
    std::int64_t deviceSamples = played;
    if (TimeFormat() == tfByte) deviceSamples = device->nBlockAlign ? played / device->nBlockAlign : 0;
    const std::int64_t fileSamples = MulDiv64(deviceSamples, file->nSamplesPerSec, device->nSamplesPerSec);
    return Wave()->SamplesToTimeFormat(static_cast<std::int32_t>(static_cast<std::uint32_t>(fileSamples)));
}

void TMMWavePlayer::SetPosition(std::int32_t Value)
{
    if (!(FWaveOut->State() & dsOpen)) {
        FWaveFile->SetPosition(Value);
        return;
    }
    // Open but not started (a seek from OnStart): the ring is not filled
    // yet, and the stage's start begins where it went. The pause and
    // restart of a requeue would leave the coming start paused, since a
    // restart does nothing to an output that has not started.
    if (!(FWaveOut->State() & dsStarted)) {
        FStartOffset = Value;
        FWaveFile->SetPosition(Value);
        return;
    }
    FSeeking = true;
    const bool wasPaused = (FWaveOut->State() & dsPaused) != 0;
    FWaveOut->Pause();
    FStartOffset = Value;
    // The stage moves under its own lock, also while the output's worker
    // pulls, and the requeue fills the ring from there.
    FWaveFile->SetPosition(Value);
    FWaveOut->Requeue();
    if (!wasPaused) FWaveOut->Restart();
    FSeeking = false;
}

void TMMWavePlayer::ReportStop()
{
    ++FStopsReported;
    if (!ComponentState().Contains(vcl::csDestroying) && OnStop) OnStop(this);
}

// ---- hooks on the stages ------------------------------------------------------------

void TMMWavePlayer::WaveFileChange()
{
    Stop();
    if (OnChange) OnChange(this);
    // The new file's format reaches the ADPCM stage right after this: it must
    // be on to find out whether it can decode it.
    FADPCMConverter->SetEnabled(FAutoConvert);
}

void TMMWavePlayer::WaveFileChanged() { SwitchADPCMStage(); }

void TMMWavePlayer::WaveOutOpened()
{
    if (OnStart) OnStart(this);
}

// The output closes right after this, by itself.
void TMMWavePlayer::WaveOutStopped()
{
    if (FSavedStopPosition == -1) FSavedStopPosition = GetPosition();
}

void TMMWavePlayer::WaveOutClosed()
{
    if (!FResetPosition && FSavedStopPosition >= 0) SetPosition(FSavedStopPosition);
    ReportStop();
}

void TMMWavePlayer::WaveOutBufferReady(PWaveHdr lpWaveHdr)
{
    if (OnData) OnData(this, lpWaveHdr);
}

}  // namespace mm
