#include "pack/connector.h"

#include "engine/chain/buffer_pool.h"
#include "pack/level_meter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pack {

namespace {

std::int32_t Sample16(const unsigned char* at)
{
    std::int16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::int32_t Sample8(const unsigned char* at)
{
    return (static_cast<std::int32_t>(*at) - 128) * 256;
}

}  // namespace

bool MeasurePeaks(const win::WAVEFORMATEX& Format, const void* Data, std::size_t Bytes, std::int32_t& Left,
                  std::int32_t& Right)
{
    if (Format.wFormatTag != win::WAVE_FORMAT_PCM || (Format.nChannels != 1 && Format.nChannels != 2) ||
        (Format.wBitsPerSample != 8 && Format.wBitsPerSample != 16))
        return false;
    const std::size_t sampleBytes = Format.wBitsPerSample / 8;
    const std::size_t frameBytes = sampleBytes * Format.nChannels;
    const auto* bytes = static_cast<const unsigned char*>(Data);
    std::int32_t peaks[2] = {0, 0};
    for (std::size_t at = 0; at + frameBytes <= Bytes; at += frameBytes)
        for (int channel = 0; channel < Format.nChannels; ++channel) {
            const unsigned char* sample = bytes + at + channel * sampleBytes;
            const std::int32_t value = std::abs(sampleBytes == 2 ? Sample16(sample) : Sample8(sample));
            peaks[channel] = std::max(peaks[channel], value);
        }
    Left = peaks[0];
    Right = Format.nChannels == 2 ? peaks[1] : peaks[0];
    return true;
}

TMMConnector::TMMConnector(vcl::TComponent* AOwner) : mm::TMMDSPComponent(AOwner)
{
    ExposeLinks(true, true);
}

TMMConnector::~TMMConnector()
{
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

void TMMConnector::SetLevel1(TMMLevel* Value)
{
    FLevel1 = Value;
    if (Value) {
        Value->SetChannel(chLeft);
        Value->SetFeed(FFeed);
    }
}

void TMMConnector::SetLevel2(TMMLevel* Value)
{
    FLevel2 = Value;
    if (Value) {
        Value->SetChannel(chRight);
        Value->SetFeed(FFeed);
    }
}

void TMMConnector::Started()
{
    mm::TMMDSPComponent::Started();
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
    const win::WAVEFORMATEX* format = GetPWaveFormat();
    if (!format || !lpWaveHdr || !lpWaveHdr->lpData)
        return;
    std::int32_t left = 0, right = 0;
    if (MeasurePeaks(*format, lpWaveHdr->lpData, lpWaveHdr->dwBytesRecorded, left, right)) {
        FFeed->Raise(chLeft, left);
        FFeed->Raise(chRight, right);
    }
}

void TMMConnector::BufferReady(mm::PWaveHdr lpWaveHdr)
{
    if (FFeed->Running())
        Measure(lpWaveHdr);
    mm::TMMDSPComponent::BufferReady(lpWaveHdr);
}

}  // namespace pack
