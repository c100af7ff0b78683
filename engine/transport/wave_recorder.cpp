#include "engine/transport/wave_recorder.h"

#include "engine/base/engine_utils.h"
#include "engine/format/wave_format.h"
#include "vcl/dialogs.h"
#include "vcl/streams.h"

#include <algorithm>
#include <cstring>

namespace mm {

TMMWaveRecorder::TMMWaveRecorder(vcl::TComponent* AOwner) : TMMDSPComponent(AOwner)
{
    ExposeLinks(false, true);

    FWaveFile = new TMMWaveFile(this);
    FWaveFile->Wave()->SetFileMustExist(false);
    FWaveFile->SetOnChange([this](vcl::TObject*) { WaveFileChange(); });
    FWaveFile->SetOnChanged([this](vcl::TObject*) { WaveFileChanged(); });
    FWaveFile->SetOnClose([this](vcl::TObject*) { WaveFileClosed(); });
    FWaveFile->OnFileChanging = [this](vcl::TObject*) { Stop(); };
    FWaveFile->OnFileEnded = [this](vcl::TObject*) { Stop(); };

    FWaveIn = new TMMWaveIn(this);
    FWaveIn->SetOutput(FWaveFile);
    // Every stop of the wave-in, whoever asked for it, closes it in the same
    // run, and the recorder's OnStop follows from its close.
    FWaveIn->SetCloseOnStop(true);
    FWaveIn->OnOpen = [this](vcl::TObject*) { WaveInOpened(); };
    FWaveIn->OnClose = [this](vcl::TObject*) { WaveInClosed(); };
    FWaveIn->OnPause = [this](vcl::TObject*) {
        if (OnPause) OnPause(this);
    };
    FWaveIn->OnRestart = [this](vcl::TObject*) {
        if (OnRestart) OnRestart(this);
    };
    FWaveIn->SetOnBufferReady([this](vcl::TObject*, PWaveHdr lpWaveHdr) { WaveInBufferReady(lpWaveHdr); });

    // The recorder publishes no Input; its stage links to it all the same,
    // and the wave-in's format flows down the chain and back here.
    FAllowInputLink = true;
    FWaveFile->SetOutput(this);
    FAllowInputLink = false;
}

TMMWaveRecorder::~TMMWaveRecorder()
{
    vcl::TComponent::Destroying();  // a dying recorder fires no events
    try {
        Stop();
    } catch (...) {
        // Nobody is left to be told.
    }
    vcl::FreeAndNil(FWaveFile);  // completes and closes an open file
    vcl::FreeAndNil(FWaveIn);
}

// ---- recording ----------------------------------------------------------------

void TMMWaveRecorder::Start()
{
    if ((FWaveIn->State() & dsStarted) || GetWave()->FileName().empty()) return;
    FStartPosition = GetWave()->GetPosition();
    FLastIncident.reset();
    try {
        FWaveIn->Start();
    } catch (...) {
        FWaveFile->DiscardNewFile();
        throw;
    }
}

// One request to the wave-in, which stops and closes in one run (inside a
// delivery, once the delivery has returned), and none while a stop of it is
// under way already: that stop closes too.
void TMMWaveRecorder::Stop()
{
    if (!(FWaveIn->State() & dsOpen) || FWaveIn->Closing() || FWaveIn->Phase() == TDevicePhase::Stopping) return;
    FWaveIn->Close();
    // A close that failed outright leaves the wave-in open without its close
    // notice; the recording has ended all the same.
    if (!FWaveIn->Closing() && FWaveIn->Phase() == TDevicePhase::Open) ReportStop();
}

std::int32_t TMMWaveRecorder::GetPosition()
{
    // Past 2 GiB a position in bytes no longer fits: it stays at the largest
    // value instead of wrapping to a negative one.
    if (FWaveIn->State() & dsOpen)
        return SaturateToInt32(FWaveIn->GetPosition() + (OverwriteExisting() ? 0 : std::int64_t{FStartPosition}));
    return OverwriteExisting() ? 0 : GetWave()->GetPosition();
}

void TMMWaveRecorder::SetTimeFormat(TMMTimeFormats Value)
{
    FWaveIn->SetTimeFormat(Value);
    GetWave()->SetTimeFormat(Value);
}

// ---- format -------------------------------------------------------------------------

std::string TMMWaveRecorder::GetInputFormat() const
{
    std::string tagName;
    std::string description;
    if (!GetFormatTexts(FWaveIn->GetPWaveFormat(), tagName, description)) return "Unknown";
    return tagName + " " + description;
}

void TMMWaveRecorder::SetInputFormat(const std::string&)
{
    vcl::MessageDlg("This is a read-only property, please use SelectFormat.", vcl::mtInformation, vcl::mbOK);
}

// Any format given to the recorder ends at the wave-in; the recorder's own is
// always the one that came back through its chain.
void TMMWaveRecorder::SetPWaveFormat(const WAVEFORMATEX* Value)
{
    if (FFormatBlock) return;
    if (!Value || !FWaveIn) {
        TMMDSPComponent::SetPWaveFormat(Value);
        return;
    }
    const WAVEFORMATEX* current = FWaveIn->GetPWaveFormat();
    if (!current || !WaveFormatsEqual(Value, current)) {
        FWaveIn->SetPWaveFormat(Value);
        return;
    }
    TMMDSPComponent::SetPWaveFormat(Value);
}

void TMMWaveRecorder::DefineProperties(vcl::TFiler* Filer)
{
    TMMDSPComponent::DefineProperties(Filer);
    const WAVEFORMATEX* own = GetPWaveFormat();
    Filer->DefineBinaryProperty(
        "WaveFormatEx", [this](vcl::TStream& stream) { ReadWaveFormat(stream); },
        [this](vcl::TStream& stream) { WriteWaveFormat(stream); }, own && own->wFormatTag != win::WAVE_FORMAT_PCM);
}

// The stored bytes are untrusted: the record is read into a block of at
// least the base size, and an extra size is never believed beyond what was
// stored.
void TMMWaveRecorder::ReadWaveFormat(vcl::TStream& Stream)
{
    const std::int64_t stored = std::max<std::int64_t>(Stream.Size() - Stream.Position(), 0);
    if (stored > 0xFFFF + WaveFormatBaseSize) throw vcl::EReadError("Stream read error");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(stored, WaveFormatBaseSize)));
    Stream.ReadBuffer(bytes.data(), static_cast<std::int32_t>(stored));
    auto* format = reinterpret_cast<WAVEFORMATEX*>(bytes.data());
    const std::int64_t extra = stored - WaveFormatBaseSize;
    if (format->wFormatTag != win::WAVE_FORMAT_PCM && format->cbSize > std::max<std::int64_t>(extra, 0))
        format->cbSize = static_cast<win::WORD>(std::max<std::int64_t>(extra, 0));
    FWaveIn->SetPWaveFormat(format);
}

void TMMWaveRecorder::WriteWaveFormat(vcl::TStream& Stream)
{
    const WAVEFORMATEX* format = FWaveIn->GetPWaveFormat();
    if (format) Stream.WriteBuffer(format, WaveFormatSize(format));
}

// ---- hooks on the parts -------------------------------------------------------

void TMMWaveRecorder::WaveInOpened()
{
    FRecording = true;
    if (OnStart) OnStart(this);
}

// The wave-in's close, which follows each of its stops, has completed the
// file: the recording's stop is reported.
void TMMWaveRecorder::WaveInClosed() { ReportStop(); }

// The wave-in has told the overruns of the recording as it stopped; they
// reach the owner before OnStop.
void TMMWaveRecorder::ReportStop()
{
    if (!FRecording) return;
    if (const std::optional<TIncident> incident = FWaveIn->LastIncident();
        incident && incident->Kind == TIncidentKind::Overrun)
        Tell(*incident);
    FRecording = false;
    if (OnStop) OnStop(this);
}

void TMMWaveRecorder::Tell(TIncident Incident)
{
    FLastIncident = std::move(Incident);
    if (OnError) OnError(this, FLastIncident->Text);
}

const std::string& TMMWaveRecorder::LastError() const
{
    static const std::string none;
    return FLastIncident ? FLastIncident->Text : none;
}

void TMMWaveRecorder::WaveInBufferReady(PWaveHdr lpWaveHdr)
{
    if (OnData) OnData(this, lpWaveHdr);
}

void TMMWaveRecorder::WaveFileChange()
{
    FFormatBlock = true;
    try {
        Stop();
    } catch (...) {
        FFormatBlock = false;
        throw;
    }
    try {
        if (OnChange) OnChange(this);
    } catch (...) {
        FFormatBlock = false;
        throw;
    }
}

void TMMWaveRecorder::WaveFileChanged() { FFormatBlock = false; }

// Whatever closed the file (the chain's close, or the stage itself at a full
// disk, a failed write or the size limit, which then tells OnFileEnded), the
// owner learns what spoiled it before OnStop.
void TMMWaveRecorder::WaveFileClosed()
{
    if (const std::optional<TIncident>& incident = FWaveFile->Incident(); incident && FRecording) Tell(*incident);
}

}  // namespace mm
