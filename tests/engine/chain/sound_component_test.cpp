/*
 * Tests how notices travel along a chain of TMMDSPComponent stages linked through SetInput and
 * SetOutput, using the logging stages and fake devices of chain_fakes.h. Fixtures build three
 * chains: a recorder's, a player's, and one holding two devices. Each test compares the log of a
 * notice with the expected visiting order. The tests also check that each stage gets the device's
 * buffer size before it opens, and that the opened, started and paused flags follow the device. A
 * stage that does not publish its Input is linked by briefly allowing the link.
 */
#include "engine/chain/sound_component.h"

#include "tests/engine/chain_fakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace mm {
namespace {

using testing::ChainLog;
using testing::FakeDevice;
using testing::PcmFormat;
using testing::TestStage;

// Links the stages in the given order, each the Output of the one before.
void Chain(std::initializer_list<TMMDSPComponent*> stages)
{
    // Each stage after the first becomes the Output of the stage before it. An empty list or a
    // list of one stage links nothing.
    TMMDSPComponent* previous = nullptr;
    for (TMMDSPComponent* stage : stages) {
        if (previous) previous->SetOutput(stage);
        previous = stage;
    }
}

// The recorder's chain: capture device W, wave-file stage F, recorder R
// (no published Input), connector C.
struct RecorderChain : ::testing::Test {
    ChainLog log;
    FakeDevice w{"W", &log};
    TestStage f{"F", &log};
    TestStage r{"R", &log, false, true};
    TestStage c{"C", &log};

    RecorderChain()
    {
        const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
        // The format set on W reaches F, R and C through their links. Two channels of 16 bits give
        // nBlockAlign 4.
        w.SetPWaveFormat(&format);
        f.SetInput(&w);
        // R publishes no Input, so F.SetOutput(&r) needs the allowance switched on. It is switched
        // off again right after.
        r.AllowInputLink(true);
        f.SetOutput(&r);
        r.AllowInputLink(false);
        c.SetInput(&r);
        // The setup's own log entries are cleared, so each test sees only the notices it causes.
        log.clear();
    }
};

TEST_F(RecorderChain, FormatOfTheDeviceReachesEveryStage)
{
    for (TMMDSPComponent* stage :
         {static_cast<TMMDSPComponent*>(&f), static_cast<TMMDSPComponent*>(&r), static_cast<TMMDSPComponent*>(&c)}) {
        ASSERT_NE(stage->GetPWaveFormat(), nullptr);
        EXPECT_EQ(stage->GetPWaveFormat()->nBlockAlign, 4);
    }
}

TEST_F(RecorderChain, OpenedGivesEachStageTheDeviceSizeThenSetsTheDeviceLast)
{
    // 1001 is one byte past a whole number of 4-byte blocks, so each aligned size comes out at
    // 1000.
    w.SetBufferSize(1001);
    log.clear();
    w.Opened();
    EXPECT_EQ(log, (ChainLog{"W.Opened", "F.SetBufferSize(1001)", "F.Opened", "R.SetBufferSize(1001)", "R.Opened",
                             "C.SetBufferSize(1001)", "C.Opened"}));
    // W has no device above it in the chain.
    EXPECT_FALSE(w.DeviceUpstream());
    for (TMMDSPComponent* stage : {static_cast<TMMDSPComponent*>(&w), static_cast<TMMDSPComponent*>(&f),
                                   static_cast<TMMDSPComponent*>(&r), static_cast<TMMDSPComponent*>(&c)}) {
        EXPECT_TRUE(stage->IsOpened());
        EXPECT_EQ(stage->GetBufferSize(), 1000) << "each aligns the device's request to its format";
    }
}

// A stage that records whether the device was already opened when it was.
class WatchingStage : public TestStage {
public:
    WatchingStage(ChainLog* log, const TMMDSPComponent* device) : TestStage("V", log), device(device) {}
    void Opened() override
    {
        // The device is read before the base Opened runs, which records its state at the moment
        // this stage is reached.
        deviceSize = device->GetBufferSize();
        deviceOpened = device->IsOpened();
        TestStage::Opened();
    }
    const TMMDSPComponent* device;
    bool deviceOpened = true;
    std::int32_t deviceSize = 0;
};

TEST_F(RecorderChain, StagesOpenBeforeTheDeviceFixesItsOwnSize)
{
    WatchingStage watcher(&log, &w);
    // The watcher is linked after C, so it is the last stage the walk reaches.
    watcher.SetInput(&c);
    w.SetBufferSize(1001);
    w.Opened();
    EXPECT_FALSE(watcher.deviceOpened);
    EXPECT_EQ(watcher.deviceSize, 1001) << "the requested, not yet aligned size";
}

struct NoticeCase {
    // This is the notice to call on W, as a pointer to a member function.
    void (TMMDSPComponent::*notice)();
    const char* name;
};

TEST_F(RecorderChain, EveryNoticeVisitsTheStagesInChainOrder)
{
    const NoticeCase notices[] = {
        {&TMMDSPComponent::Started, "Started"},     {&TMMDSPComponent::Paused, "Paused"},
        {&TMMDSPComponent::Restarted, "Restarted"}, {&TMMDSPComponent::Reset, "Reset"},
        {&TMMDSPComponent::Looped, "Looped"},       {&TMMDSPComponent::Stopped, "Stopped"},
        {&TMMDSPComponent::Closed, "Closed"},
    };
    w.Opened();
    for (const NoticeCase& notice : notices) {
        SCOPED_TRACE(notice.name);
        log.clear();
        (w.*notice.notice)();
        const std::string n = notice.name;
        EXPECT_EQ(log, (ChainLog{"W." + n, "F." + n, "R." + n, "C." + n}));
    }
}

TEST_F(RecorderChain, FlagsOfTheWholeChainFollowTheDevice)
{
    w.Opened();
    w.Started();
    w.Paused();
    EXPECT_TRUE(w.IsStarted() && w.IsPaused());
    // Paused is checked on R while F and C are checked for Started; both flags have reached every
    // stage.
    EXPECT_TRUE(f.IsStarted() && r.IsPaused() && c.IsStarted());
    w.Stopped();
    EXPECT_FALSE(w.IsStarted() || f.IsStarted() || c.IsPaused());
    w.Closed();
    EXPECT_FALSE(w.IsOpened() || f.IsOpened() || r.IsOpened() || c.IsOpened());
}

// The player's chain: wave-file stage, two converters, playback device O,
// player (no published Input).
struct PlayerChain : ::testing::Test {
    ChainLog log;
    TestStage file{"file", &log};
    TestStage adpcm{"adpcm", &log};
    TestStage pcm{"pcm", &log};
    FakeDevice o{"O", &log};
    TestStage player{"player", &log, false, true};

    PlayerChain()
    {
        // The chain runs file → adpcm → pcm → O. The player, which publishes no Input, is then
        // linked as O's Output.
        Chain({&file, &adpcm, &pcm, &o});
        player.AllowInputLink(true);
        o.SetOutput(&player);
        player.AllowInputLink(false);
        log.clear();
    }
};

TEST_F(PlayerChain, ClosedStartsAtTheHeadAndSkipsTheDevice)
{
    o.Opened();
    log.clear();
    o.Closed();
    // O logs first. The walk then starts at the head and passes over O without telling it again.
    EXPECT_EQ(log, (ChainLog{"O.Closed", "file.Closed", "adpcm.Closed", "pcm.Closed", "player.Closed"}));
    EXPECT_FALSE(o.IsOpened());
}

TEST_F(PlayerChain, OpenedWalksFromTheHeadWithTheDeviceSize)
{
    o.SetBufferSize(4096);
    log.clear();
    o.Opened();
    EXPECT_EQ(log, (ChainLog{"O.Opened", "file.SetBufferSize(4096)", "file.Opened", "adpcm.SetBufferSize(4096)",
                             "adpcm.Opened", "pcm.SetBufferSize(4096)", "pcm.Opened", "player.SetBufferSize(4096)",
                             "player.Opened"}));
    // O has no device above it in this chain.
    EXPECT_FALSE(o.DeviceUpstream());
}

TEST(SoundComponentWalkTest, SingleDeviceChangesOnlyItsOwnFlags)
{
    ChainLog log;
    FakeDevice device("D", &log);
    device.Opened();
    device.Started();
    EXPECT_TRUE(device.IsOpened() && device.IsStarted());
    device.Stopped();
    device.Closed();
    EXPECT_FALSE(device.IsOpened() || device.IsStarted());
    EXPECT_EQ(log, (ChainLog{"D.Opened", "D.Started", "D.Stopped", "D.Closed"}));
}

// Two devices in one chain: H → W → A → O → B.
struct TwoDeviceChain : ::testing::Test {
    ChainLog log;
    TestStage h{"H", &log};
    FakeDevice w{"W", &log};
    TestStage a{"A", &log};
    FakeDevice o{"O", &log};
    TestStage b{"B", &log};

    TwoDeviceChain()
    {
        Chain({&h, &w, &a, &o, &b});
        log.clear();
    }
};

TEST_F(TwoDeviceChain, OpenedReachesTheNextDeviceWhichCoversTheRest)
{
    w.SetBufferSize(512);
    log.clear();
    w.Opened();
    EXPECT_EQ(log, (ChainLog{"W.Opened", "H.SetBufferSize(512)", "H.Opened", "A.SetBufferSize(512)", "A.Opened",
                             "O.SetBufferSize(512)", "O.Opened", "B.SetBufferSize(512)", "B.Opened"}));
    // W has no device above it, while O has W above it. O is also opened by the walk.
    EXPECT_FALSE(w.DeviceUpstream());
    EXPECT_TRUE(o.DeviceUpstream());
    EXPECT_TRUE(o.IsOpened());
}

TEST_F(TwoDeviceChain, ClosedTellsTheDeviceDownstreamFirst)
{
    w.Opened();
    log.clear();
    w.Closed();
    // The downstream device O and its stage B are closed first. The head H and the stage A come
    // after them.
    EXPECT_EQ(log, (ChainLog{"W.Closed", "O.Closed", "B.Closed", "H.Closed", "A.Closed"}));
    EXPECT_FALSE(o.IsOpened());
    EXPECT_FALSE(w.IsOpened());
}

TEST_F(TwoDeviceChain, StartedStopsAtTheNextDeviceAfterCallingIt)
{
    w.Opened();
    log.clear();
    w.Started();
    // B is logged once, straight after O. The walk from W stops at O, and O's own notice covers B.
    EXPECT_EQ(log, (ChainLog{"W.Started", "H.Started", "A.Started", "O.Started", "B.Started"}));
}

TEST_F(TwoDeviceChain, DownstreamDeviceWalksOnlyBelowItself)
{
    o.Opened();
    // O, opened on its own, reaches only B and passes it O's buffer size. H, A and W stay closed.
    EXPECT_EQ(log, (ChainLog{"O.Opened", "B.SetBufferSize(2048)", "B.Opened"}));
    EXPECT_TRUE(o.DeviceUpstream());
    EXPECT_FALSE(h.IsOpened() || a.IsOpened() || w.IsOpened());
}

TEST(SoundComponentWalkTest, HandMadeCycleDoesNotHangTheWalk)
{
    ChainLog log;
    FakeDevice device("D", &log);
    TestStage stage("S", &log);
    device.SetOutput(&stage);
    // This makes a loop D → S → D. The walk must still return, with D opened.
    stage.SetOutputLink(&device, "Input");  // bypasses the link rules
    device.SetInputLink(&stage, "Output");
    device.Opened();
    EXPECT_TRUE(device.IsOpened());
    // Both links are cleared before the components go out of scope.
    device.SetInputLink(nullptr, {});
    stage.SetOutputLink(nullptr, {});
}

}  // namespace
}  // namespace mm
