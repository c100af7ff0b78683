/*
 * Routes each device notification through WalkChain: WalkStart picks the first stage, Deliver
 * passes the notice to each plain stage by virtual call, and DeliverToSelf finally runs the
 * inherited handler on this component. Each loop is capped at the stage count, and FDeviceUpstream
 * is the only field of this component a walk writes.
 */
#include "engine/chain/sound_component.h"

namespace mm {

namespace {

// Links only form chains (the link rules refuse cycles); a walk never takes
// more steps than there are stages, so a cycle made by hand cannot hang it.
std::size_t WalkLimit() { return DSPComponentCount(); }

}  // namespace

void TMMCustomSoundComponent::Opened() { WalkChain(TChainNotice::Opened); }
void TMMCustomSoundComponent::Closed() { WalkChain(TChainNotice::Closed); }
void TMMCustomSoundComponent::Started() { WalkChain(TChainNotice::Started); }
void TMMCustomSoundComponent::Paused() { WalkChain(TChainNotice::Paused); }
void TMMCustomSoundComponent::Restarted() { WalkChain(TChainNotice::Restarted); }
void TMMCustomSoundComponent::Stopped() { WalkChain(TChainNotice::Stopped); }
void TMMCustomSoundComponent::Reset() { WalkChain(TChainNotice::Reset); }
void TMMCustomSoundComponent::Looped() { WalkChain(TChainNotice::Looped); }

void TMMCustomSoundComponent::WalkChain(TChainNotice Notice)
{
    // For Closed and Stopped the forward walk stops at that same downstream device without telling
    // it, since the first loop already did.
    const bool endsAtDevice = Notice == TChainNotice::Closed || Notice == TChainNotice::Stopped;
    // With three stages in all, each loop takes at most three steps.
    const std::size_t limit = WalkLimit();

    // Closing and stopping reach the next device downstream first.
    if (endsAtDevice) {
        std::size_t steps = 0;
        for (TMMDSPComponent* stage = GetOutput(); stage && steps < limit; stage = stage->GetOutput(), ++steps) {
            if (stage != this && IsDeviceComponent(stage)) {
                Deliver(stage, Notice);
                break;
            }
        }
    }

    std::size_t steps = 0;
    for (TMMDSPComponent* stage = WalkStart(Notice); stage && steps < limit; ++steps) {
        // Skipped here because Deliver would call this component's override and start another
        // walk; DeliverToSelf covers it at the end.
        if (stage == this) {
            stage = stage->GetOutput();
            continue;
        }
        if (IsDeviceComponent(stage)) {
            if (!endsAtDevice) {
                if (Notice == TChainNotice::Opened) stage->SetBufferSize(GetBufferSize());
                Deliver(stage, Notice);
            }
            break;
        }
        if (Notice == TChainNotice::Opened) stage->SetBufferSize(GetBufferSize());
        Deliver(stage, Notice);
        stage = stage->GetOutput();
    }

    // Last this component's own flags, so the others saw its requested size.
    DeliverToSelf(Notice);
}

// The head of the chain, or this component when another device lies upstream.
TMMDSPComponent* TMMCustomSoundComponent::WalkStart(TChainNotice Notice)
{
    // Cleared on every Opened walk, so a true left from an earlier linking does not survive.
    if (Notice == TChainNotice::Opened) FDeviceUpstream = false;
    const std::size_t limit = WalkLimit();
    TMMDSPComponent* stage = this;
    // Example: for A -> B -> this it answers A; for Dev -> B -> this it meets device Dev and
    // answers this, leaving B to the walk Dev itself starts.
    for (std::size_t steps = 0; stage->GetInput() && steps < limit; ++steps) {
        stage = stage->GetInput();
        if (stage != this && IsDeviceComponent(stage)) {
            if (Notice == TChainNotice::Opened) FDeviceUpstream = true;
            return this;
        }
    }
    return stage;
}

// A device component reached here runs its own override, so the notice spreads on through its part
// of the chain.
void TMMCustomSoundComponent::Deliver(TMMDSPComponent* Stage, TChainNotice Notice)
{
    switch (Notice) {
    case TChainNotice::Opened: Stage->Opened(); break;
    case TChainNotice::Closed: Stage->Closed(); break;
    case TChainNotice::Started: Stage->Started(); break;
    case TChainNotice::Paused: Stage->Paused(); break;
    case TChainNotice::Restarted: Stage->Restarted(); break;
    case TChainNotice::Stopped: Stage->Stopped(); break;
    case TChainNotice::Reset: Stage->Reset(); break;
    case TChainNotice::Looped: Stage->Looped(); break;
    }
}

void TMMCustomSoundComponent::DeliverToSelf(TChainNotice Notice)
{
    switch (Notice) {
    // Qualified calls reach TMMDSPComponent's handlers directly, bypassing the overrides and so
    // starting no walk.
    case TChainNotice::Opened: TMMDSPComponent::Opened(); break;
    case TChainNotice::Closed: TMMDSPComponent::Closed(); break;
    case TChainNotice::Started: TMMDSPComponent::Started(); break;
    case TChainNotice::Paused: TMMDSPComponent::Paused(); break;
    case TChainNotice::Restarted: TMMDSPComponent::Restarted(); break;
    case TChainNotice::Stopped: TMMDSPComponent::Stopped(); break;
    case TChainNotice::Reset: TMMDSPComponent::Reset(); break;
    case TChainNotice::Looped: TMMDSPComponent::Looped(); break;
    }
}

}  // namespace mm
