/*
 * Carries out the chain stage. Every constructed stage joins a process-wide list, so a stage can
 * broadcast a link change to all the others and a dying stage can clear links that point at it.
 * SetInput and SetOutput stop the stage and make the old neighbour drop its back-link through a
 * broadcast. They then store both directions of the new link and carry the format one step with
 * PropagateFormat. SetPWaveFormat keeps a private copy and forwards it to Output, so a format set
 * at the head travels down stage by stage.
 */
#include "engine/chain/dsp_component.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace mm {

namespace {

// The names ExposedLink compares exactly, and the names the setters store as back-link names.
const std::string InputLink = "Input";
const std::string OutputLink = "Output";

// Created with the first stage, freed with the last; used on the main thread.
std::unique_ptr<std::vector<TMMDSPComponent*>> LivingStages;
// Read by chain walks, which a device's worker thread may run.
std::atomic<std::size_t> LivingStageCount{0};

}  // namespace

std::size_t DSPComponentCount() { return LivingStageCount.load(std::memory_order_relaxed); }

const std::vector<TMMDSPComponent*>* DSPComponentList() { return LivingStages.get(); }

TMMDSPComponent::TMMDSPComponent(vcl::TComponent* AOwner) : TMMCustomDSPComponent(AOwner)
{
    // The list exists only while some stage lives: the first constructor creates it and the last
    // destructor frees it, so DSPComponentList returns null when no stage lives.
    if (!LivingStages) LivingStages = std::make_unique<std::vector<TMMDSPComponent*>>();
    LivingStages->push_back(this);
    LivingStageCount.fetch_add(1, std::memory_order_relaxed);
}

TMMDSPComponent::~TMMDSPComponent()
{
    Destroying();  // a plain delete: no format moves out of a dying stage
    SetInput(nullptr);
    SetOutput(nullptr);
    SetPWaveFormat(nullptr);
    // Runs after both unlinks, so it catches only neighbours that the broadcasts in SetInput and
    // SetOutput left linked.
    ClearLinksToThis();
    LivingStageCount.fetch_sub(1, std::memory_order_relaxed);
    if (LivingStages) {
        // Once the entry is removed, later broadcasts and ClearLinksToThis no longer reach this
        // stage.
        std::erase(*LivingStages, this);
        if (LivingStages->empty()) LivingStages.reset();
    }
}

// The broadcast reaches only neighbours whose link this stage publishes; a
// neighbour of a stage that does not publish it would keep a dangling link.
void TMMDSPComponent::ClearLinksToThis()
{
    if (!LivingStages) return;
    for (TMMDSPComponent* stage : *LivingStages) {
        if (stage == this) continue;
        if (stage->FInput == this) stage->SetInputLink(nullptr, {});
        if (stage->FOutput == this) stage->SetOutputLink(nullptr, {});
    }
}

void TMMDSPComponent::ExposeLinks(bool Input, bool Output)
{
    FExposesInput = Input;
    FExposesOutput = Output;
}

bool TMMDSPComponent::ExposedLink(const std::string& Name, TMMDSPComponent*& Value) const
{
    // Value is written only when true is returned. The match is exact, so "input" is not found.
    if (Name == InputLink && FExposesInput) {
        Value = GetInput();
        return true;
    }
    if (Name == OutputLink && FExposesOutput) {
        Value = GetOutput();
        return true;
    }
    return false;
}

bool TMMDSPComponent::FormatFrozen() const
{
    const vcl::TComponentState state = ComponentState();
    return state.Contains(vcl::csLoading) || state.Contains(vcl::csReading) || state.Contains(vcl::csDestroying);
}

void TMMDSPComponent::Loaded()
{
    TMMCustomDSPComponent::Loaded();
    // The stored pointer makes no copy: only the hand-over to Output runs.
    SetPWaveFormat(FPWaveFormat.get());
}

void TMMDSPComponent::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation)
{
    TMMCustomDSPComponent::Notification(AComponent, Operation);
    // Only removals matter. A removed Input or Output goes through the full setter, so the stage
    // stops and the old neighbour drops its back-link.
    if (Operation != vcl::opRemove || !AComponent) return;
    if (AComponent == FInput)
        SetInput(nullptr);
    else if (AComponent == FOutput)
        SetOutput(nullptr);
}

bool TMMDSPComponent::CanSetInput(vcl::TComponent* Value) const
{
    if (Value == this) return false;
    const auto* stage = dynamic_cast<const TMMDSPComponent*>(Value);
    if (!stage || (!stage->ExposesOutput() && !stage->FAllowOutputLink)) return false;
    // The recursion walks downstream, which refuses a link that would close a loop. In the chain
    // A→B→C, A.CanSetInput(C) asks B and then C, and C returns false because Value == this there.
    return !FOutput || FOutput->CanSetInput(Value);
}

bool TMMDSPComponent::CanSetOutput(vcl::TComponent* Value) const
{
    if (Value == this) return false;
    const auto* stage = dynamic_cast<const TMMDSPComponent*>(Value);
    if (!stage || (!stage->ExposesInput() && !stage->FAllowInputLink)) return false;
    return !FInput || FInput->CanSetOutput(Value);
}

void TMMDSPComponent::SetInput(TMMDSPComponent* Value)
{
    // An unchanged or refused value leaves everything untouched. Otherwise the stage is stopped
    // before any link changes.
    if (Value == FInput || (Value && !CanSetInput(Value))) return;
    Stopped();
    if (FInput) {
        BroadcastLinkChange(this, lsOutput, InputLink);  // the old input drops its Output
        SetInputLink(nullptr, {});
        // Drops the format that came from the old input; through SetPWaveFormat, the empty format
        // also reaches Output.
        SetInputFormat(nullptr);
    }
    if (!Value) return;
    BroadcastLinkChange(Value, lsInput, OutputLink);  // the stage Value feeds now drops its Input
    SetInputLink(Value, OutputLink);
    // Each side records the name of the peer's property that points back, and LinkChanged compares
    // against that name later.
    Value->SetOutputLink(this, InputLink);
    // With an Input now present, PropagateFormat pulls the new input's format into this stage and
    // sends it on down.
    PropagateFormat();
}

void TMMDSPComponent::SetOutput(TMMDSPComponent* Value)
{
    if (Value == FOutput || (Value && !CanSetOutput(Value))) return;
    Stopped();
    if (FOutput) {
        BroadcastLinkChange(this, lsInput, OutputLink);  // the old output drops its Input
        // The old output loses its format while FOutput still reaches it, before the link is
        // cleared.
        FOutput->SetInputFormat(nullptr);
        SetOutputLink(nullptr, {});
    }
    if (!Value) return;
    BroadcastLinkChange(Value, lsOutput, InputLink);  // the stage that feeds Value now drops its Output
    SetOutputLink(Value, InputLink);
    Value->SetInputLink(this, OutputLink);
    // When FInput is set, this stage takes its input's format again and passes it through Value.
    // At the head, the stage's own format goes to Value.
    PropagateFormat();
}

TMMDSPComponent* TMMDSPComponent::GetInput() const { return FInput; }

TMMDSPComponent* TMMDSPComponent::GetOutput() const { return FOutput; }

void TMMDSPComponent::SetInputLink(TMMDSPComponent* Value, const std::string& LinkName)
{
    FInput = Value;
    // substr keeps at most 20 characters, and shorter names pass whole.
    FInputLinkName = LinkName.substr(0, MaxLinkNameLength);
}

void TMMDSPComponent::SetOutputLink(TMMDSPComponent* Value, const std::string& LinkName)
{
    FOutput = Value;
    FOutputLinkName = LinkName.substr(0, MaxLinkNameLength);
}

void TMMDSPComponent::BroadcastLinkChange(TMMDSPComponent* Sender, TMMLinkSide Side, const std::string& LinkName)
{
    if (!LivingStages) return;
    const std::size_t count = LivingStages->size();
    // The bound is the size at the start, checked again at each step. Stages added during the
    // broadcast are skipped, and a list that shrinks or is freed ends the loop.
    for (std::size_t i = 0; i < count && LivingStages && i < LivingStages->size(); ++i)
        (*LivingStages)[i]->LinkChanged(Sender, Side, LinkName);
}

void TMMDSPComponent::LinkChanged(TMMDSPComponent* Sender, TMMLinkSide Side, const std::string& LinkName)
{
    TMMDSPComponent* const link = Side == lsInput ? FInput : FOutput;
    const std::string& linkName = Side == lsInput ? FInputLinkName : FOutputLinkName;
    // Sender, side and name must all match, so a broadcast about another link, or one from another
    // stage, leaves this link alone.
    if (!Sender || link != Sender || linkName != LinkName) return;
    TMMDSPComponent* backLink = nullptr;
    // Sender must still publish that property and point back here. A link that Sender does not
    // confirm stays.
    if (!Sender->ExposedLink(LinkName, backLink) || backLink != this) return;
    if (Side == lsInput)
        SetInputLink(nullptr, {});
    else
        SetOutputLink(nullptr, {});
}

void TMMDSPComponent::SetPWaveFormat(const WAVEFORMATEX* Value)
{
    // Passing the stored copy itself skips the copy, which lets Loaded send the loaded format on
    // without reallocating it.
    if (Value != FPWaveFormat.get()) {
        // Copied first: stopping may let the record Value points at go.
        TWaveFormatCopy copy = CopyWaveFormat(Value);
        if (FStarted) Stopped();
        FPWaveFormat = std::move(copy);
    }
    // Forwarding runs even when nothing changed, so each call sends the format downstream again.
    if (!FormatFrozen() && FOutput) FOutput->SetInputFormat(GetPWaveFormat());
}

PWaveFormatEx TMMDSPComponent::GetPWaveFormat() const { return FPWaveFormat.get(); }

void TMMDSPComponent::SetInputFormat(const WAVEFORMATEX* Value) { SetPWaveFormat(Value); }

void TMMDSPComponent::PropagateFormat()
{
    if (FormatFrozen()) return;
    if (FInput)
        SetInputFormat(FInput->GetPWaveFormat());
    else if (FOutput)
        FOutput->SetInputFormat(GetPWaveFormat());
}

std::int32_t TMMDSPComponent::GetBufferSize() const { return FOpened ? FRealBufferSize : FBufferSize; }

void TMMDSPComponent::SetBufferSize(std::int32_t Value)
{
    if (Value == FBufferSize) return;
    // The size in force, FRealBufferSize, is recomputed only by the next Opened.
    if (FStarted) Stopped();
    FBufferSize = Value;
}

void TMMDSPComponent::Opened()
{
    if (FOpened) return;
    if (FPWaveFormat) {
        // A block alignment of 0 counts as 1: the requested size stands.
        const std::int32_t align = std::max<std::int32_t>(FPWaveFormat->nBlockAlign, 1);
        // Rounds down to whole blocks but never below one block. With 2048 bytes and an alignment
        // of 6, 2048 % 6 = 2 gives 2046; with 3 bytes and an alignment of 4, 3 - 3 = 0 becomes 4.
        FRealBufferSize = std::max(FBufferSize - FBufferSize % align, align);
    } else {
        FRealBufferSize = FBufferSize;
    }
    FOpened = true;
    // Opening clears started and paused, so every opened stage begins unstarted.
    FStarted = false;
    FPaused = false;
}

void TMMDSPComponent::Closed() { FOpened = false; }

void TMMDSPComponent::Started()
{
    // A Started notice before Opened is ignored.
    if (FOpened && !FStarted) FStarted = true;
}

// Paused and Restarted change the flag without checking FStarted.
void TMMDSPComponent::Paused() { FPaused = true; }

void TMMDSPComponent::Restarted() { FPaused = false; }

void TMMDSPComponent::Stopped()
{
    // Stopping a stage that never started leaves FPaused as it was.
    if (FStarted) {
        FStarted = false;
        FPaused = false;
    }
}

// Reset and Looped do nothing here; descendants override them.
void TMMDSPComponent::Reset() {}

void TMMDSPComponent::Looped() {}

void TMMDSPComponent::BufferReady(PWaveHdr lpWaveHdr)
{
    // The handler sees the record before Output does, so whatever it writes into the record is
    // what Output receives.
    if (FOnBufferReady) FOnBufferReady(this, lpWaveHdr);
    if (FOutput) FOutput->BufferReady(lpWaveHdr);
}

void TMMDSPComponent::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers)
{
    if (FOnBufferLoad) FOnBufferLoad(this, lpWaveHdr, MoreBuffers);
    // The event fills the record first; Input then gets the same record and MoreBuffers, and may
    // overwrite both.
    if (FInput) FInput->BufferLoad(lpWaveHdr, MoreBuffers);
}

}  // namespace mm
