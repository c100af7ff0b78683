/*
 * Tests the chain of processing stages. Each stage links to an Input and an Output neighbour, and
 * a setter keeps both sides of a link in step. A refused link leaves every link, state and log
 * entry as it was. The wave format is copied from the head down each completed link, and Opened
 * aligns the buffer size to the format's block. The state flags follow the device notices, and
 * buffers are pushed down with BufferReady and pulled up with BufferLoad. TestStage records its
 * notices in a ChainLog. Its two flags choose whether it publishes an Input and an Output link.
 * DSPComponentList is the registry of stages that are alive.
 */
#include "engine/chain/dsp_component.h"

#include "engine/chain/buffer_pool.h"
#include "tests/engine/chain_fakes.h"
#include "vcl/exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

namespace mm {
namespace {

using testing::ChainLog;
using testing::PcmFormat;
using testing::TestStage;

// Compares the whole record byte by byte, so cbSize must match as well. A null stored format never
// matches.
bool SameFormat(const WAVEFORMATEX* a, const WAVEFORMATEX& b) { return a && std::memcmp(a, &b, sizeof b) == 0; }

// Stages A, B, C that publish both links, and two that publish one link each.
struct ChainFixture : ::testing::Test {
    ChainLog log;
    // Each stage is held by a unique_ptr so that a test can destroy it in the middle of a linked
    // chain with reset.
    std::unique_ptr<TestStage> a = std::make_unique<TestStage>("A", &log);
    std::unique_ptr<TestStage> b = std::make_unique<TestStage>("B", &log);
    std::unique_ptr<TestStage> c = std::make_unique<TestStage>("C", &log);
    std::unique_ptr<TestStage> inputOnly = std::make_unique<TestStage>("inputOnly", &log, true, false);
    std::unique_ptr<TestStage> outputOnly = std::make_unique<TestStage>("outputOnly", &log, false, true);

    // Setting only the Input links also sets A's and B's Output, as the next test checks. The log
    // is cleared so that each test sees only its own events.
    void LinkABC()
    {
        b->SetInput(a.get());
        c->SetInput(b.get());
        log.clear();
    }

    struct Links {
        TMMDSPComponent *aIn, *aOut, *bIn, *bOut, *cIn, *cOut;
        bool operator==(const Links&) const = default;
    };
    Links Snapshot() const
    {
        return {a->GetInput(), a->GetOutput(), b->GetInput(), b->GetOutput(), c->GetInput(), c->GetOutput()};
    }
};

TEST_F(ChainFixture, LinkingSetsBothSidesAndTheBackLinkNames)
{
    LinkABC();
    EXPECT_EQ(a->GetOutput(), b.get());
    EXPECT_EQ(b->GetInput(), a.get());
    EXPECT_EQ(b->GetOutput(), c.get());
    EXPECT_EQ(c->GetInput(), b.get());
    // A link name records which property of the neighbour points back: B's Input is A through A's
    // "Output" property. The head has no Input, so its name is empty.
    EXPECT_EQ(b->InputLinkName(), "Output");
    EXPECT_EQ(b->OutputLinkName(), "Input");
    EXPECT_EQ(a->InputLinkName(), "");
}

struct RefusedLink {
    const char* what;
    std::function<void(ChainFixture&)> attempt;
};

TEST_F(ChainFixture, RefusedLinksChangeNothing)
{
    // Each attempt would make a self-link or a loop, or would use a side that the other stage does
    // not publish.
    const RefusedLink cases[] = {
        {"B as its own Input", [](ChainFixture& f) { f.b->SetInput(f.b.get()); }},
        {"B's Output as B's Input", [](ChainFixture& f) { f.b->SetInput(f.c.get()); }},
        {"the end of the chain as the head's Input", [](ChainFixture& f) { f.a->SetInput(f.c.get()); }},
        {"B as its own Output", [](ChainFixture& f) { f.b->SetOutput(f.b.get()); }},
        {"B's Input as B's Output", [](ChainFixture& f) { f.b->SetOutput(f.a.get()); }},
        {"the head as the end's Output", [](ChainFixture& f) { f.c->SetOutput(f.a.get()); }},
        {"a stage without Output as Input", [](ChainFixture& f) { f.c->SetInput(f.inputOnly.get()); }},
        {"a stage without Input as Output", [](ChainFixture& f) { f.c->SetOutput(f.outputOnly.get()); }},
    };
    for (const RefusedLink& refused : cases) {
        SCOPED_TRACE(refused.what);
        LinkABC();
        // B is opened and started before each attempt, so the checks also show that a refused link
        // stops nothing.
        b->Opened();
        b->Started();
        const Links before = Snapshot();
        refused.attempt(*this);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(inputOnly->GetOutput(), nullptr);
        EXPECT_EQ(outputOnly->GetInput(), nullptr);
        EXPECT_TRUE(b->IsStarted()) << "a refused link stops nothing";
        // Only the setup's own notices for B may appear in the log. Anything more would mean the
        // refused setter acted.
        EXPECT_TRUE(log.empty() || log == (ChainLog{"B.Opened", "B.Started"}));
        log.clear();
    }
}

TEST_F(ChainFixture, CanSetRefusesNonStages)
{
    // A plain component that is not a stage is refused on both sides. CanSet also refuses null,
    // although SetInput(nullptr) clears a link, as a later test shows.
    vcl::TComponent plain(nullptr);
    EXPECT_FALSE(b->CanSetInput(&plain));
    EXPECT_FALSE(b->CanSetOutput(&plain));
    EXPECT_FALSE(b->CanSetInput(nullptr));
    EXPECT_FALSE(b->CanSetOutput(nullptr));
    EXPECT_TRUE(b->CanSetInput(a.get()));
    EXPECT_TRUE(b->CanSetOutput(c.get()));
}

TEST_F(ChainFixture, AllowFlagsStandInForAnUnpublishedLink)
{
    TestStage recorder("R", &log, false, true);
    // R publishes no Input. The allow flag lets C's SetOutput link to it anyway, and the link
    // outlives the flag being turned off again.
    recorder.AllowInputLink(true);
    c->SetOutput(&recorder);
    recorder.AllowInputLink(false);
    EXPECT_EQ(c->GetOutput(), &recorder);
    EXPECT_EQ(recorder.GetInput(), c.get());

    TestStage source("S", &log, true, false);
    // S publishes no Output, so A refuses S as its Input until S allows the output link.
    EXPECT_FALSE(a->CanSetInput(&source));
    source.AllowOutputLink(true);
    a->SetInput(&source);
    EXPECT_EQ(a->GetInput(), &source);
    EXPECT_EQ(source.GetOutput(), a.get());
}

TEST_F(ChainFixture, SettingTheCurrentInputDoesNothingNotEvenStop)
{
    LinkABC();
    b->Opened();
    b->Started();
    log.clear();
    // Setting the neighbour a stage already has is a no-op: no Stopped notice is logged and the
    // stage keeps running.
    b->SetInput(a.get());
    b->SetOutput(c.get());
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(b->IsStarted());
}

TEST_F(ChainFixture, RelinkingStopsOnlyTheStageWhoseSetterRuns)
{
    LinkABC();
    for (TestStage* stage : {a.get(), b.get(), c.get()}) {
        stage->Opened();
        stage->Started();
    }
    log.clear();
    TestStage d("D", &log);
    // D takes A away from B, yet only D's setter stops anything. A and B stay started.
    d.SetInput(a.get());
    EXPECT_EQ(log, ChainLog{"D.Stopped"});
    EXPECT_TRUE(a->IsStarted());
    EXPECT_TRUE(b->IsStarted());
}

TEST_F(ChainFixture, NewInputTakesTheSourceAwayFromItsFormerOutput)
{
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    a->SetPWaveFormat(&format);
    c->SetInput(a.get());
    log.clear();

    // A fed C until now. Giving A to B unlinks C and clears C's link name, while C keeps its
    // copied format and is not stopped.
    b->SetInput(a.get());
    EXPECT_EQ(a->GetOutput(), b.get());
    EXPECT_EQ(b->GetInput(), a.get());
    EXPECT_EQ(c->GetInput(), nullptr);
    EXPECT_EQ(c->InputLinkName(), "");
    EXPECT_TRUE(SameFormat(c->GetPWaveFormat(), format)) << "a dropped stage keeps its format";
    EXPECT_EQ(log, ChainLog{"B.Stopped"}) << "a dropped stage is not stopped";
}

TEST_F(ChainFixture, NewOutputTakesTheTargetAwayFromItsFormerInput)
{
    a->SetOutput(c.get());
    // C can have only one Input, so linking it from B clears A's Output.
    b->SetOutput(c.get());
    EXPECT_EQ(a->GetOutput(), nullptr);
    EXPECT_EQ(c->GetInput(), b.get());
    EXPECT_EQ(b->GetOutput(), c.get());
}

TEST_F(ChainFixture, ClearingTheInputPropagatesNoFormat)
{
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    a->SetPWaveFormat(&format);
    LinkABC();
    ASSERT_TRUE(SameFormat(c->GetPWaveFormat(), format));

    // Clearing B's Input also clears A's Output. It clears the format in B and, through B's
    // Output, in C, while A keeps its own format.
    b->SetInput(nullptr);
    EXPECT_EQ(a->GetOutput(), nullptr);
    EXPECT_EQ(b->GetInput(), nullptr);
    EXPECT_EQ(b->GetPWaveFormat(), nullptr);
    EXPECT_EQ(c->GetPWaveFormat(), nullptr);
    EXPECT_EQ(b->GetOutput(), c.get()) << "the other side stays linked";
    EXPECT_TRUE(SameFormat(a->GetPWaveFormat(), format));
}

TEST_F(ChainFixture, ClearingTheOutputTakesTheFormatFromTheOldOutputOnly)
{
    const WAVEFORMATEX format = PcmFormat(1, 8000, 8);
    a->SetPWaveFormat(&format);
    LinkABC();
    // Clearing B's Output takes the format away from the old Output C only. B keeps the copy it
    // got from A.
    b->SetOutput(nullptr);
    EXPECT_EQ(c->GetInput(), nullptr);
    EXPECT_EQ(c->GetPWaveFormat(), nullptr);
    EXPECT_TRUE(SameFormat(b->GetPWaveFormat(), format));
}

TEST_F(ChainFixture, FormatFlowsFromTheHeadToTheEndInEitherLinkOrder)
{
    const WAVEFORMATEX format = PcmFormat(2, 22050, 16);
    a->SetPWaveFormat(&format);
    // C gets no format from this link alone, because B has none yet. The format reaches C once B
    // joins A, so it flows down whenever a link completes the path from the head.
    c->SetInput(b.get());  // tail first
    b->SetInput(a.get());
    EXPECT_TRUE(SameFormat(b->GetPWaveFormat(), format));
    EXPECT_TRUE(SameFormat(c->GetPWaveFormat(), format));
    EXPECT_NE(b->GetPWaveFormat(), a->GetPWaveFormat()) << "each stage holds its own copy";
    EXPECT_NE(c->GetPWaveFormat(), b->GetPWaveFormat());

    const WAVEFORMATEX changed = PcmFormat(1, 11025, 8);
    // A later change on the head travels to the end through the links that already exist.
    a->SetPWaveFormat(&changed);
    EXPECT_TRUE(SameFormat(c->GetPWaveFormat(), changed));

    TestStage head("H", &log);
    const WAVEFORMATEX headFormat = PcmFormat(2, 48000, 16);
    head.SetPWaveFormat(&headFormat);
    // Linking through the head's own SetOutput propagates the format just as the Input setters do.
    head.SetOutput(a.get());  // linking from the head through SetOutput
    EXPECT_TRUE(SameFormat(c->GetPWaveFormat(), headFormat));
}

TEST_F(ChainFixture, FormatCopyIsPrivateAndNormalised)
{
    WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    format.cbSize = 22;  // a PCM record stores no extra bytes
    // The stage keeps a copy, so changing the caller's record afterwards leaves the stored rate
    // unchanged. The copy's cbSize reads 0 for PCM.
    a->SetPWaveFormat(&format);
    format.nSamplesPerSec = 8000;
    ASSERT_NE(a->GetPWaveFormat(), nullptr);
    EXPECT_EQ(a->GetPWaveFormat()->nSamplesPerSec, 44100u);
    EXPECT_EQ(a->GetPWaveFormat()->cbSize, 0);
}

TEST_F(ChainFixture, NewFormatStopsAStartedStageButTheStoredOneDoesNot)
{
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    b->Opened();
    b->Started();
    // Passing back the pointer the stage already holds counts as no change, so the stage keeps
    // running. Any other format stops it.
    b->SetPWaveFormat(b->GetPWaveFormat());  // none again: the stored pointer
    EXPECT_TRUE(b->IsStarted());
    b->SetPWaveFormat(&format);
    EXPECT_FALSE(b->IsStarted());
}

TEST_F(ChainFixture, LoadingHoldsTheFormatUntilLoaded)
{
    LinkABC();
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    // Between BeginLoading and EndLoading the format is stored in B but not passed on. EndLoading
    // keeps B's stored copy and passes it down to C.
    b->BeginLoading();
    b->SetPWaveFormat(&format);
    EXPECT_EQ(c->GetPWaveFormat(), nullptr);
    const PWaveFormatEx stored = b->GetPWaveFormat();
    b->EndLoading();
    EXPECT_EQ(b->GetPWaveFormat(), stored) << "Loaded makes no new copy";
    EXPECT_TRUE(SameFormat(c->GetPWaveFormat(), format));
}

TEST_F(ChainFixture, LinkNamesAreCutToTwentyCharacters)
{
    // Names longer than 20 characters are cut to 20. A name of exactly 20 stays whole.
    b->SetInputLink(a.get(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    b->SetOutputLink(c.get(), "12345678901234567890");
    EXPECT_EQ(b->InputLinkName(), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(b->OutputLinkName(), "12345678901234567890");
}

TEST_F(ChainFixture, BroadcastMatchesTheLinkNameExactly)
{
    LinkABC();
    // The broadcast announces that B's "Output" property changed. Only a case-sensitive match with
    // a stage's recorded link name clears that stage's Input, so "output" leaves C linked. The
    // sender keeps its own link.
    b->BroadcastLinkChange(b.get(), lsInput, "output");
    EXPECT_EQ(c->GetInput(), b.get());
    b->BroadcastLinkChange(b.get(), lsInput, "Output");
    EXPECT_EQ(c->GetInput(), nullptr);
    EXPECT_EQ(b->GetOutput(), c.get()) << "the sender keeps its own link";
}

TEST_F(ChainFixture, BroadcastNeedsThePublishedPropertyToPointBack)
{
    LinkABC();
    // The broadcast clears B, whose Input is A and whose link name is "Output", because A's Output
    // really is B. C keeps A: its link name matches, but A's Output does not point back to C.
    c->SetInputLink(a.get(), "Output");  // C thinks A feeds it; A's Output is B
    a->BroadcastLinkChange(a.get(), lsInput, "Output");
    EXPECT_EQ(c->GetInput(), a.get());
    EXPECT_EQ(b->GetInput(), nullptr);
}

TEST_F(ChainFixture, DestroyedStageLeavesNeitherNeighbourLinked)
{
    LinkABC();
    // Destroying the middle stage clears A's Output and C's Input.
    b.reset();
    EXPECT_EQ(a->GetOutput(), nullptr);
    EXPECT_EQ(c->GetInput(), nullptr);
}

TEST_F(ChainFixture, DestroyedStageWithoutPublishedLinksLeavesNoDanglingLink)
{
    // The recorder's way: it publishes no Input and is linked through the allow flag.
    auto recorder = std::make_unique<TestStage>("R", &log, false, true);
    recorder->AllowInputLink(true);
    c->SetOutput(recorder.get());
    recorder->AllowInputLink(false);
    auto tap = std::make_unique<TestStage>("T", &log);
    tap->SetInput(recorder.get());
    ASSERT_EQ(c->GetOutput(), recorder.get());

    recorder->SetInput(nullptr);  // the broadcast cannot reach C: R publishes no Input
    // C still points at R. Only destroying R clears C's Output and the tap's Input.
    EXPECT_EQ(c->GetOutput(), recorder.get());
    recorder.reset();
    EXPECT_EQ(c->GetOutput(), nullptr);
    EXPECT_EQ(tap->GetInput(), nullptr);
}

TEST_F(ChainFixture, DestroyedHeadTakesItsFormatOutOfTheChain)
{
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    a->SetPWaveFormat(&format);
    LinkABC();
    // Losing its Input when A is destroyed clears B's format, and C's format through B.
    a.reset();
    EXPECT_EQ(b->GetInput(), nullptr);
    EXPECT_EQ(b->GetPWaveFormat(), nullptr) << "the stage that lost its input loses its format";
    EXPECT_EQ(c->GetPWaveFormat(), nullptr);
}

TEST(DSPComponentOwnerTest, OwnerFreesALinkedChainSafely)
{
    ChainLog log;
    auto* owner = new vcl::TComponent(nullptr);
    auto* a = new TestStage("A", &log, true, true, owner);
    auto* b = new TestStage("B", &log, true, true, owner);
    auto* c = new TestStage("C", &log, true, true, owner);
    TestStage outside("X", &log);
    b->SetInput(a);
    c->SetInput(b);
    outside.SetInput(c);
    // Free destroys the three owned stages while they are still linked. This clears the outside
    // stage's Input, and only the outside stage is left in the registry.
    owner->Free();
    EXPECT_EQ(outside.GetInput(), nullptr);
    ASSERT_NE(DSPComponentList(), nullptr);
    EXPECT_EQ(DSPComponentList()->size(), 1u);
}

TEST(DSPComponentListTest, ListsLivingStagesInOrderOfConstruction)
{
    // The registry is null while no stage is alive. It lists the living stages in order of
    // construction, drops each one on destruction, and is null again after the last one goes.
    EXPECT_EQ(DSPComponentList(), nullptr);
    {
        TestStage first("1", nullptr);
        auto second = std::make_unique<TestStage>("2", nullptr);
        TestStage third("3", nullptr);
        ASSERT_NE(DSPComponentList(), nullptr);
        EXPECT_EQ(*DSPComponentList(), (std::vector<TMMDSPComponent*>{&first, second.get(), &third}));
        second.reset();
        EXPECT_EQ(*DSPComponentList(), (std::vector<TMMDSPComponent*>{&first, &third}));
    }
    EXPECT_EQ(DSPComponentList(), nullptr);
}

struct RealSizeCase {
    std::int32_t requested;
    win::WORD blockAlign;
    std::int32_t real;
};

TEST(DSPComponentBufferSizeTest, OpenedAlignsTheRequestedSizeToTheFormat)
{
    // Opened rounds the request down to a multiple of nBlockAlign: 1000 with a block of 6 gives
    // 996. A request smaller than one block becomes one block, so 3 with a block of 4 gives 4.
    // Closed brings back the requested size.
    const RealSizeCase cases[] = {
        {2048, 4, 2048}, {8096, 4, 8096}, {1000, 6, 996},
        {3, 4, 4},       {4097, 1, 4097}, {1000, 0, 1000},  // no block alignment: the requested size stands
    };
    for (const RealSizeCase& test : cases) {
        SCOPED_TRACE(std::to_string(test.requested) + " with block alignment " + std::to_string(test.blockAlign));
        TestStage stage("S", nullptr);
        WAVEFORMATEX format = PcmFormat(2, 44100, 16);
        format.nBlockAlign = test.blockAlign;
        stage.SetPWaveFormat(&format);
        stage.SetBufferSize(test.requested);
        stage.Opened();
        EXPECT_EQ(stage.GetBufferSize(), test.real);
        stage.Closed();
        EXPECT_EQ(stage.GetBufferSize(), test.requested);
    }
}

TEST(DSPComponentBufferSizeTest, StageWithoutFormatOpensWithItsRequestedSize)
{
    TestStage stage("S", nullptr);
    // A new stage requests 2048 bytes.
    EXPECT_EQ(stage.GetBufferSize(), 2048);
    stage.SetBufferSize(1001);
    stage.Opened();
    EXPECT_EQ(stage.GetBufferSize(), 1001);
}

TEST(DSPComponentBufferSizeTest, SecondOpenedKeepsTheFirstRealSize)
{
    TestStage stage("S", nullptr);
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    stage.SetPWaveFormat(&format);
    stage.SetBufferSize(1001);
    stage.Opened();
    stage.SetBufferSize(2002);
    stage.Opened();
    // The first Opened aligned 1001 to 1000 with a block of 4. The second Opened keeps that size,
    // while the new request of 2002 is only stored.
    EXPECT_EQ(stage.GetBufferSize(), 1000);
    EXPECT_EQ(stage.RequestedBufferSize(), 2002);
}

TEST(DSPComponentBufferSizeTest, NewSizeStopsAStartedStage)
{
    ChainLog log;
    TestStage stage("S", &log);
    stage.Opened();
    stage.Started();
    stage.SetBufferSize(2048);
    EXPECT_TRUE(stage.IsStarted()) << "the same size changes nothing";
    // Setting the size the stage already has leaves it running. Only a different size stops it.
    stage.SetBufferSize(4096);
    EXPECT_FALSE(stage.IsStarted());
}

TEST(DSPComponentNoticeTest, FlagsFollowTheDeviceStates)
{
    TestStage stage("S", nullptr);
    // Started has no effect on a stage that is not opened. Paused sets its flag anyway, and
    // Stopped clears that flag only on a started stage.
    stage.Started();
    EXPECT_FALSE(stage.IsStarted()) << "not opened";
    stage.Paused();
    EXPECT_TRUE(stage.IsPaused());
    stage.Stopped();
    EXPECT_TRUE(stage.IsPaused()) << "a stage never started stays paused";

    // Opened and Restarted clear the paused flag, and Closed clears only the opened flag. Opening
    // again clears both the started and paused flags, and so does Stopped on a started stage.
    stage.Opened();
    EXPECT_TRUE(stage.IsOpened());
    EXPECT_FALSE(stage.IsPaused());
    stage.Started();
    stage.Paused();
    EXPECT_TRUE(stage.IsStarted() && stage.IsPaused());
    stage.Restarted();
    EXPECT_FALSE(stage.IsPaused());
    stage.Paused();
    stage.Closed();
    EXPECT_FALSE(stage.IsOpened());
    EXPECT_TRUE(stage.IsStarted() && stage.IsPaused()) << "Closed clears only the opened flag";
    stage.Opened();
    EXPECT_FALSE(stage.IsStarted() || stage.IsPaused());
    stage.Started();
    stage.Paused();
    stage.Stopped();
    EXPECT_FALSE(stage.IsStarted() || stage.IsPaused());
}

// A chain of three stages, each handler logging itself and the record.
struct BufferPathFixture : ChainFixture {
    // There is one record, and each handler checks its address, so the same record travels the
    // whole chain.
    TMMWaveHdr header{};
    void LogEvents(TestStage& stage)
    {
        stage.SetOnBufferReady([this, &stage](vcl::TObject* sender, PWaveHdr hdr) {
            EXPECT_EQ(sender, &stage);
            EXPECT_EQ(hdr, &header);
            log.push_back(stage.name + ".ready");
        });
        stage.SetOnBufferLoad([this, &stage](vcl::TObject* sender, PWaveHdr hdr, bool& more) {
            EXPECT_EQ(sender, &stage);
            EXPECT_EQ(hdr, &header);
            log.push_back(stage.name + ".load");
            // Only the head fills the record and sets more, so a pulled buffer takes its contents
            // from the top of the chain.
            if (&stage == a.get()) {
                hdr->dwBytesRecorded = 16;
                more = true;
            }
        });
    }
};

TEST_F(BufferPathFixture, PushGoesDownAndPullGoesUp)
{
    LinkABC();
    LogEvents(*a);
    LogEvents(*c);  // B has no handlers and still passes the buffer on
    // The push starts at A and passes through B, which has no handler, down to C. The pull starts
    // at C, whose handler runs before the request goes up to A.
    a->BufferReady(&header);
    EXPECT_EQ(log, (ChainLog{"A.ready", "C.ready"}));

    log.clear();
    bool more = false;
    c->BufferLoad(&header, more);
    EXPECT_EQ(log, (ChainLog{"C.load", "A.load"}));
    EXPECT_TRUE(more);
    EXPECT_EQ(header.dwBytesRecorded, 16u);
}

TEST_F(BufferPathFixture, HandlerExceptionPassesThroughUnchanged)
{
    LinkABC();
    // The exception reaches the caller with its type and message unchanged, and C's handler never
    // runs.
    b->SetOnBufferReady([](vcl::TObject*, PWaveHdr) { throw vcl::EInOutError("disk full"); });
    LogEvents(*c);
    try {
        a->BufferReady(&header);
        FAIL() << "no exception";
    } catch (const vcl::EInOutError& error) {
        EXPECT_STREQ(error.what(), "disk full");
    }
    EXPECT_TRUE(log.empty()) << "the buffer went no further";
}

}  // namespace
}  // namespace mm
