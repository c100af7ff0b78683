// A stage of the buffer chain. Each stage has at most one upstream stage
// (Input) and one downstream stage (Output), never owned; keeps its own copy
// of the wave format flowing through it; and takes part in the push path
// (BufferReady, towards Output) and the pull path (BufferLoad, towards Input).
//
// Which of the two link properties a class exposes (publishes) is declared
// by its constructor through ExposeLinks; the base exposes neither. The link
// rules and the unlinking broadcast read a peer's exposed "Input" and
// "Output" through ExposedLink.
#pragma once

#include "engine/base/mm_types.h"
#include "engine/chain/mm_component.h"
#include "engine/format/wave_format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mm {

class TMMCustomDSPComponent : public TMMNonVisualComponent {
public:
    using TMMNonVisualComponent::TMMNonVisualComponent;
};

// The side of a stage whose link a broadcast addresses: the receiver's Input
// or its Output.
enum TMMLinkSide { lsInput, lsOutput };

inline constexpr std::size_t MaxLinkNameLength = 20;
inline constexpr std::int32_t DefaultBufferSize = 2048;

class TMMDSPComponent : public TMMCustomDSPComponent {
public:
    explicit TMMDSPComponent(vcl::TComponent* AOwner);
    // Unlinks both sides, frees the format copy and clears any link a
    // neighbour still holds to this stage. Descendants whose overrides of
    // Stopped, SetInputFormat or the link setters must run when the stage
    // goes away unlink in their own destructor.
    ~TMMDSPComponent() override;

    // Link properties this class publishes.
    bool ExposesInput() const { return FExposesInput; }
    bool ExposesOutput() const { return FExposesOutput; }
    // The published link property named Name ("Input" or "Output", exact
    // case): true and its current value, or false when it is not published.
    bool ExposedLink(const std::string& Name, TMMDSPComponent*& Value) const;

    // Carries the format one step: from Input into this stage, or, at the
    // head, from this stage into Output. Not while loading or destroying.
    virtual void PropagateFormat();
    // A broadcast's receiving end: drops this stage's link on Side when it
    // points at Sender under LinkName and Sender's published property of that
    // name points back here. No Stopped, no format change.
    virtual void LinkChanged(TMMDSPComponent* Sender, TMMLinkSide Side, const std::string& LinkName);

    virtual void SetInput(TMMDSPComponent* Value);
    virtual TMMDSPComponent* GetInput() const;
    virtual void SetOutput(TMMDSPComponent* Value);
    virtual TMMDSPComponent* GetOutput() const;

    // Stores a private copy of Value (none for none) unless Value is the
    // stored copy itself, then hands the stored format on to Output.
    virtual void SetPWaveFormat(const WAVEFORMATEX* Value);
    virtual PWaveFormatEx GetPWaveFormat() const;
    // The size in force while opened, else the requested size.
    virtual std::int32_t GetBufferSize() const;
    virtual void SetBufferSize(std::int32_t Value);
    // The format arriving from upstream; the base takes it as its own.
    virtual void SetInputFormat(const WAVEFORMATEX* Value);

    // Notices of the device that drives the chain.
    virtual void Opened();
    virtual void Closed();
    virtual void Started();
    virtual void Paused();
    virtual void Restarted();
    virtual void Stopped();
    virtual void Reset();
    virtual void Looped();

    // Push path: OnBufferReady, then Output's BufferReady. Overriders call
    // the inherited operation to pass the buffer on.
    virtual void BufferReady(PWaveHdr lpWaveHdr);
    // Pull path: OnBufferLoad, then Input's BufferLoad.
    virtual void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers);

    // Store a link and its back-link name (cut to 20 characters); no
    // notification, no test.
    virtual void SetInputLink(TMMDSPComponent* Value, const std::string& LinkName);
    virtual void SetOutputLink(TMMDSPComponent* Value, const std::string& LinkName);
    // Whether Value may become Input (Output): a stage other than this one
    // that publishes Output (Input) or allows the link, and no stage
    // downstream (upstream) of this one.
    virtual bool CanSetInput(vcl::TComponent* Value) const;
    virtual bool CanSetOutput(vcl::TComponent* Value) const;

    // LinkChanged(Sender, Side, LinkName) on every living stage, oldest first.
    void BroadcastLinkChange(TMMDSPComponent* Sender, TMMLinkSide Side, const std::string& LinkName);

    const TMMBufferEvent& OnBufferReady() const { return FOnBufferReady; }
    void SetOnBufferReady(TMMBufferEvent Value) { FOnBufferReady = std::move(Value); }
    const TMMBufferLoadEvent& OnBufferLoad() const { return FOnBufferLoad; }
    void SetOnBufferLoad(TMMBufferLoadEvent Value) { FOnBufferLoad = std::move(Value); }

    const std::string& InputLinkName() const { return FInputLinkName; }
    const std::string& OutputLinkName() const { return FOutputLinkName; }
    bool IsOpened() const { return FOpened; }
    bool IsStarted() const { return FStarted; }
    bool IsPaused() const { return FPaused; }

protected:
    void Loaded() override;
    void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

    // Declares the published link properties; descendants call it in their
    // constructor.
    void ExposeLinks(bool Input, bool Output);
    // Loading, reading its stored state or being destroyed: no format moves.
    bool FormatFrozen() const;

    TMMDSPComponent* FInput = nullptr;   // not owned
    TMMDSPComponent* FOutput = nullptr;  // not owned
    TWaveFormatCopy FPWaveFormat;        // always a private copy
    std::int32_t FBufferSize = DefaultBufferSize;
    std::int32_t FRealBufferSize = DefaultBufferSize;
    bool FOpened = false;
    bool FStarted = false;
    bool FPaused = false;
    TMMBufferEvent FOnBufferReady;
    TMMBufferLoadEvent FOnBufferLoad;
    // May become another stage's Output (Input) without publishing Input (Output).
    bool FAllowInputLink = false;
    bool FAllowOutputLink = false;
    std::string FInputLinkName;   // property of Input that points back here: "Output" or empty
    std::string FOutputLinkName;  // property of Output that points back here: "Input" or empty

private:
    void ClearLinksToThis();

    bool FExposesInput = false;
    bool FExposesOutput = false;
};

// Every living stage in order of construction; null while there is none.
// For the main thread only.
const std::vector<TMMDSPComponent*>* DSPComponentList();
// The number of living stages; safe on any thread.
std::size_t DSPComponentCount();

}  // namespace mm
