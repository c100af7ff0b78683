/*
 * Passes every buffer on unchanged and, while its feed runs, measures the buffer's channel peaks
 * into the shared feed that both meters read. Start, restart, pause, stop and close switch the
 * feed on or off. A start also flags the conversion for a reset, which the delivering thread
 * carries out before its next measurement. A format change prepares the conversion again, and both
 * meters share one clock made on first use.
 */
#include "pack/connector.h"

#include "engine/chain/buffer_pool.h"
#include "pack/level_clock.h"
#include "pack/level_meter.h"

namespace pack {

TMMConnector::TMMConnector(vcl::TComponent* AOwner) : mm::TMMDSPComponent(AOwner) { ExposeLinks(true, true); }

TMMConnector::~TMMConnector()
{
    // Stopping the feed first also clears its peaks, so the meters decay to rest before the links
    // are dropped.
    FFeed->SetRunning(false);
    // Unlinks here, while Stopped and SetInput are still this class's.
    SetInput(nullptr);
    SetOutput(nullptr);
}

void TMMConnector::SetInput(mm::TMMDSPComponent* Value)
{
    mm::TMMDSPComponent::SetInput(Value);
    // A new source starts at rest; its next start sets the meters going.
    FFeed->SetRunning(FInput && FInput->IsStarted() && !FInput->IsPaused());
}

void TMMConnector::SetPWaveFormat(const win::WAVEFORMATEX* Value)
{
    mm::TMMDSPComponent::SetPWaveFormat(Value);
    FConversion.SetFormat(GetPWaveFormat());
}

TMMLevelClock* TMMConnector::Clock()
{
    if (!FClock) FClock = std::make_unique<TMMLevelClock>();
    return FClock.get();
}

void TMMConnector::SetLevel1(TMMLevel* Value)
{
    FLevel1 = Value;
    if (Value) {
        Value->SetChannel(chLeft);
        Value->SetFeed(FFeed, Clock());
    }
}

void TMMConnector::SetLevel2(TMMLevel* Value)
{
    FLevel2 = Value;
    if (Value) {
        Value->SetChannel(chRight);
        Value->SetFeed(FFeed, Clock());
    }
}

void TMMConnector::Started()
{
    mm::TMMDSPComponent::Started();
    FRestartConversion.store(true, std::memory_order_release);
    FFeed->SetRunning(true);
}

void TMMConnector::Restarted()
{
    mm::TMMDSPComponent::Restarted();
    FFeed->SetRunning(true);
}

void TMMConnector::Paused()
{
    mm::TMMDSPComponent::Paused();
    FFeed->SetRunning(false);
}

void TMMConnector::Stopped()
{
    mm::TMMDSPComponent::Stopped();
    FFeed->SetRunning(false);
}

void TMMConnector::Closed()
{
    mm::TMMDSPComponent::Closed();
    FFeed->SetRunning(false);
}

void TMMConnector::Measure(const mm::PWaveHdr lpWaveHdr)
{
    if (!lpWaveHdr || !lpWaveHdr->lpData) return;
    // The reset runs here, on the delivering thread, because that thread alone uses the conversion
    // while buffers flow. The exchange clears the flag, so one start gives exactly one reset.
    if (FRestartConversion.exchange(false, std::memory_order_acquire)) FConversion.Restart();
    std::int32_t left = 0, right = 0;
    if (FConversion.Measure(lpWaveHdr->lpData, lpWaveHdr->dwBytesRecorded, left, right)) {
        FFeed->Raise(chLeft, left);
        FFeed->Raise(chRight, right);
    }
}

void TMMConnector::BufferReady(mm::PWaveHdr lpWaveHdr)
{
    if (FFeed->Running()) Measure(lpWaveHdr);
    mm::TMMDSPComponent::BufferReady(lpWaveHdr);
}

}  // namespace pack
