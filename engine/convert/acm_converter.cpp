/*
 * Converts the audio passing through the stage from its input format to a requested format with an
 * ACM conversion chain, on both the push path (BufferReady) and the pull path (BufferLoad).
 * UpdateFormat uses the input format, the requested format, Enabled and Quality to decide whether
 * conversion is needed and possible, and sets the stage's own format to either the target or the
 * input. Opened builds the chain and Started marks it running; Stopped and Closed undo these steps
 * in reverse order. The buffer paths convert only while the chain is open and started, and
 * otherwise pass buffers on unchanged. FWaveHdr is a single record, shared by PushOutput and
 * PullInput, that carries data to the neighbouring stages.
 */
#include "engine/convert/acm_converter.h"

#include <algorithm>
#include <cstring>

namespace mm {

TMMACMConverter::TMMACMConverter(vcl::TComponent* AOwner) : TMMDSPComponent(AOwner) { ExposeLinks(true, true); }

TMMACMConverter::~TMMACMConverter() { CloseConverter(); }

void TMMACMConverter::Loaded()
{
    TMMDSPComponent::Loaded();
    UpdateFormat();
}

void TMMACMConverter::SetPWaveFormat(const WAVEFORMATEX* Format)
{
    if (Format == nullptr || FormatFrozen()) return;
    FRequestedFormat = CopyWaveFormat(Format);
    UpdateFormat();
}

void TMMACMConverter::SetInputFormat(const WAVEFORMATEX* Format)
{
    // Passing back the stored copy itself changes nothing, so it is skipped.
    if (Format != nullptr && Format == FInputFormat.get()) return;
    FInputFormat = CopyWaveFormat(Format);
    UpdateFormat();
}

void TMMACMConverter::ComputeTargetFormat()
{
    // A disabled stage has no target, so UpdateFormat treats it as transparent.
    FTargetFormat = FEnabled ? CopyWaveFormat(FRequestedFormat.get()) : nullptr;
}

void TMMACMConverter::UpdateFormat()
{
    FNeedsConversion = false;
    FCanConvert = false;
    if (FInputFormat && FEnabled) {
        ComputeTargetFormat();
        // Example: 22050 Hz 8-bit PCM input with a requested 44100 Hz 16-bit format differs, and
        // if ACM can convert it the stage announces the 44100 Hz format. Equal formats leave the
        // stage transparent.
        if (ACMFormatsDiffer(FInputFormat.get(), FTargetFormat.get())) {
            FNeedsConversion = true;
            if (ACMCanConvert(FInputFormat.get(), FTargetFormat.get(), RealtimeOnly())) {
                FCanConvert = true;
                TMMDSPComponent::SetPWaveFormat(FTargetFormat.get());
                return;
            }
        }
    }
    // Transparent; a target that cannot be reached also leaves the input's
    // format, and Open then fails.
    TMMDSPComponent::SetPWaveFormat(FInputFormat.get());
}

void TMMACMConverter::Opened()
{
    OpenConverter();
    TMMDSPComponent::Opened();
}

void TMMACMConverter::Closed()
{
    // CloseConverter stops the converter and destroys the chain before the base stage closes.
    CloseConverter();
    TMMDSPComponent::Closed();
}

void TMMACMConverter::Started()
{
    TMMDSPComponent::Started();
    StartConverter();
}

void TMMACMConverter::Stopped()
{
    StopConverter();
    TMMDSPComponent::Stopped();
}

void TMMACMConverter::Reset()
{
    TMMDSPComponent::Reset();
    if (FChain != nullptr) {
        ACMChainReset(FChain);
        FInputExhausted = false;
    }
}

void TMMACMConverter::OpenConverter()
{
    if (FConverterOpen || !FEnabled) return;
    if (FNeedsConversion) {
        if (FCanConvert) {
            // At least one block of the input: a chain whose chunk holds no
            // whole block could take nothing, and the pulls would never end.
            FSourceChunk = std::max<std::int32_t>(SourceChunkSize, FInputFormat->nBlockAlign);
            // The chain converts into the stage's current format, which UpdateFormat set to the
            // target. Example: a 4-byte-block input gets 8192-byte chunks, while a 20480-byte
            // block gets 20480.
            FChain = ACMCreateChain(FInputFormat.get(), GetPWaveFormat(), nullptr, FSourceChunk, RealtimeOnly());
            if (FChain == nullptr) FCanConvert = false;
        }
        // This also runs when UpdateFormat found the target unreachable; FConverterOpen stays
        // false, so later buffers pass through.
        if (!FCanConvert) throw EMMConverterError(ConverterErrorText);
    }
    FConverterOpen = true;
}

void TMMACMConverter::CloseConverter()
{
    if (!FConverterOpen) return;
    // Stopping first drops undelivered output while the chain still exists.
    StopConverter();
    FConverterOpen = false;
    ACMDestroyChain(FChain);
}

void TMMACMConverter::StartConverter()
{
    if (!FConverterOpen || FConverterStarted) return;
    FConverterStarted = true;
    FMore = false;
    FInputExhausted = false;
}

void TMMACMConverter::StopConverter()
{
    if (!FConverterStarted) return;
    FConverterStarted = false;
    if (FChain != nullptr) FChain->OutputReadPosition = FChain->OutputCount;  // undelivered output is dropped
}

void TMMACMConverter::GiveUp()
{
    FCanConvert = false;  // later buffers pass unconverted
    throw EMMConverterError(ConverterErrorText);
}

// ---- push path ----

void TMMACMConverter::BufferReady(PWaveHdr lpWaveHdr)
{
    if (!FConverterOpen || !FConverterStarted) {
        TMMDSPComponent::BufferReady(lpWaveHdr);
        return;
    }
    // With no Output linked, a pushed buffer is dropped.
    if (FOutput == nullptr) return;
    if (!FNeedsConversion || !FCanConvert || FChain == nullptr) {
        TMMDSPComponent::BufferReady(lpWaveHdr);
        return;
    }
    auto remaining = static_cast<std::int32_t>(lpWaveHdr->dwBytesRecorded);
    std::int32_t offset = 0;
    // Example: 20000 bytes with a 8192-byte chunk are converted as 8192, 8192 and 3616, and each
    // piece's output is pushed before the next piece. A downstream stop ends the loop.
    while (FConverterStarted && remaining > 0) {
        const std::int32_t count = std::min(remaining, FChain->SourceChunk);
        std::memcpy(FChain->SourceBuffer, lpWaveHdr->lpData + offset, static_cast<std::size_t>(count));
        ConvertPushed(count);
        remaining -= count;
        offset += count;
        PushOutput();
    }
    // Bytes the streams carry when pushing stops stay unconverted.
}

void TMMACMConverter::ConvertPushed(std::int32_t Count)
{
    std::int32_t produced;
    try {
        produced = ACMChainConvert(FChain, Count);
    } catch (...) {
        FCanConvert = false;
        throw;
    }
    // Empty output is an error only when the chain neither holds more output nor reports a stall.
    if (produced <= 0 && !FChain->MoreOutput && !FChain->Stalled) GiveUp();
}

void TMMACMConverter::PushOutput()
{
    while (FConverterStarted && FChain->OutputWaiting() > 0) {
        FWaveHdr = TMMWaveHdr{};
        // Each piece points into the chain's output buffer and is at most one stage buffer long.
        const std::int32_t count = std::min(FChain->OutputWaiting(), GetBufferSize());
        FWaveHdr.lpData = reinterpret_cast<char*>(FChain->OutputBuffer + FChain->OutputReadPosition);
        FWaveHdr.dwBufferLength = static_cast<win::DWORD>(count);
        FWaveHdr.dwBytesRecorded = static_cast<win::DWORD>(count);
        FChain->OutputReadPosition += count;
        TMMDSPComponent::BufferReady(&FWaveHdr);
    }
}

// ---- pull path ----

std::int32_t TMMACMConverter::DeliverPulled(PWaveHdr lpWaveHdr, std::int32_t Wanted)
{
    const std::int32_t count = std::min(FChain->OutputWaiting(), Wanted);
    // Example: with 3000 bytes waiting and 4096 wanted, the 3000 bytes are appended after
    // dwBytesRecorded and 1096 is returned.
    if (count <= 0) return Wanted;
    std::memcpy(lpWaveHdr->lpData + lpWaveHdr->dwBytesRecorded, FChain->OutputBuffer + FChain->OutputReadPosition,
                static_cast<std::size_t>(count));
    FChain->OutputReadPosition += count;
    lpWaveHdr->dwBytesRecorded += static_cast<win::DWORD>(count);
    return Wanted - count;
}

std::int32_t TMMACMConverter::PullInput(PWaveHdr lpWaveHdr)
{
    FWaveHdr = TMMWaveHdr{};
    FWaveHdr.lpData = reinterpret_cast<char*>(FChain->SourceBuffer);
    FWaveHdr.dwBufferLength = static_cast<win::DWORD>(FChain->SourceChunk);
    // The loop words travel upstream and back, so looping state passes through the stage.
    FWaveHdr.dwLooping = lpWaveHdr->dwLooping;
    FWaveHdr.dwLoopCount = lpWaveHdr->dwLoopCount;
    FWaveHdr.dwLoopsLeft = lpWaveHdr->dwLoopsLeft;
    FWaveHdr.dwLoopRestart = lpWaveHdr->dwLoopRestart;
    FMore = false;
    TMMDSPComponent::BufferLoad(&FWaveHdr, FMore);
    const auto got = static_cast<std::int32_t>(std::min(FWaveHdr.dwBytesRecorded, FWaveHdr.dwBufferLength));
    lpWaveHdr->dwLooping = FWaveHdr.dwLooping;
    lpWaveHdr->dwLoopCount = FWaveHdr.dwLoopCount;
    lpWaveHdr->dwLoopsLeft = FWaveHdr.dwLoopsLeft;
    lpWaveHdr->dwLoopRestart = FWaveHdr.dwLoopRestart;
    // Either an end reported upstream or an empty load marks the input as exhausted, so later
    // loops flush instead of pulling.
    if (!FMore || got <= 0) FInputExhausted = true;
    return got;
}

void TMMACMConverter::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers)
{
    if (!FConverterOpen || !FConverterStarted) {
        TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        return;
    }
    if (FInput == nullptr) return;
    int fruitless = 0;
    auto wanted = static_cast<std::int32_t>(lpWaveHdr->dwBufferLength);
    if (!FNeedsConversion || !FCanConvert || FChain == nullptr) {
        TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        return;
    }
    for (;;) {
        wanted = DeliverPulled(lpWaveHdr, wanted);
        // A loop restart, a stop or a full record ends this pull.
        if (lpWaveHdr->dwLoopRestart != 0 || !FConverterStarted || wanted <= 0) break;
        const std::int32_t got = FInputExhausted ? 0 : PullInput(lpWaveHdr);
        if (got > 0 && FConverterStarted) {
            if (ACMChainConvert(FChain, got) > 0) {
                if (FConverterStarted) continue;
                break;
            }
            // The chain already holds what it did not convert: the end of the
            // input passes no input again.
            if (FInputExhausted) {
                if (ACMChainFlush(FChain, 0) > 0) continue;
                break;
            }
            // The fifth conversion in this pull that yields nothing while input still arrives
            // gives up.
            if (++fruitless < MostFruitlessConversions) continue;
            GiveUp();
        }
        // With no new input, what the chain still holds is flushed until the flush yields nothing.
        if (FConverterStarted && ACMChainFlush(FChain, 0) > 0) continue;
        break;
    }
    // More follows while the upstream has more or the chain still holds output.
    MoreBuffers = FMore || FChain->OutputWaiting() > 0 || FChain->MoreOutput;
}

}  // namespace mm
