// The recording session without a window, on the virtual wave driver: Record,
// the split by hand and Stop make whole tracks that join into the source
// (judged by sox and sndfile-info); the question about an earlier run's
// tracks comes only at Record with nothing recording; a file the user was
// never asked about is kept aside; a track another session records is never
// replaced; a full disk ends the recording with its cells kept; the split on
// silence starts the next track only past the minimum's size.
#include "app/recording_session.h"

#include "app/track_text.h"
#include "engine/base/engine_utils.h"
#include "tests/engine/capture_fixtures.h"
#include "tests/support/fillable_disk.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using namespace mm::testing;
namespace fs = std::filesystem;
using nv::TSessionEnd;

// The grid's rows as plain text.
class FakeTrackList : public nv::TTrackList {
public:
    int RowCount() const override { return static_cast<int>(FRows.size()); }
    void SetRowCount(int Count) override { FRows.resize(static_cast<std::size_t>(Count)); }
    int Row() const override { return FRow; }
    void SetRow(int Row) override { FRow = Row; }
    std::string Cell(int Col, int Row) const override { return FRows.at(static_cast<std::size_t>(Row))[Col]; }
    void SetCell(int Col, int Row, const std::string& Text) override
    {
        FRows.at(static_cast<std::size_t>(Row))[Col] = Text;
    }
    void SetRowFolder(int, const std::string&) override {}

private:
    std::vector<std::array<std::string, 4>> FRows{{"Nb", "Track Name", "Time", "Size (kB)"}};
    int FRow = 0;
};

// A recorder set up as the window's, its track list and the
// session over them, with what the session told.
struct Rig {
    Rig(mm::TMMDeviceId Device, const fs::path& Folder) : FFolder(Folder)
    {
        recorder = std::make_unique<mm::TMMWaveRecorder>(nullptr);
        nv::SetUpSessionRecorder(*recorder);
        recorder->SetDeviceID(Device);
        nv::TRecordingSession::TEvents events;
        events.TrackStarted = [this] { ++started; };
        events.Ended = [this](TSessionEnd End) { ends.push_back(End); };
        events.Reported = [this](const std::string& Text) { reports.push_back(Text); };
        session = std::make_unique<nv::TRecordingSession>(
            *recorder, tracks, [this] { return FFolder.string(); }, [this] { return settings; }, std::move(events));
    }
    ~Rig()
    {
        session->Stop();
        session.reset();
        recorder.reset();
    }

    fs::path FFolder;
    FakeTrackList tracks;
    nv::TSplitSettings settings;
    std::unique_ptr<mm::TMMWaveRecorder> recorder;
    std::unique_ptr<nv::TRecordingSession> session;
    int started = 0;
    std::vector<TSessionEnd> ends;
    std::vector<std::string> reports;
};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecordingSessionTest : public CaptureTest {
protected:
    void TearDown() override
    {
        rig.reset();
        other.reset();
        CaptureTest::TearDown();
    }

    Rig& Make(bool paced = true, win::wave::VirtualSignal signal = win::wave::RampSignal{})
    {
        AddMic({.name = "Mic", .signal = std::move(signal), .paced = paced});
        rig = std::make_unique<Rig>(0, folder);
        return *rig;
    }
    bool Capture(std::uint64_t frames)
    {
        const std::uint64_t until = mic->FramesCaptured() + frames;
        return Pump([&] { return mic->FramesCaptured() >= until; }, 20000);
    }
    void StopAndWait(Rig& r)
    {
        r.session->Stop();
        ASSERT_TRUE(Pump([&] { return !r.session->Running(); }));
    }

    std::unique_ptr<Rig> rig;
    std::unique_ptr<Rig> other;
};

TEST_F(RecordingSessionTest, RecordSplitAndStopMakeWholeTracksThatJoinIntoTheSource)
{
    Rig& r = Make();
    ASSERT_TRUE(r.session->Record());
    EXPECT_EQ(r.tracks.RowCount(), 2);
    EXPECT_EQ(r.tracks.Row(), 1);
    EXPECT_EQ(r.tracks.Cell(nv::ColNb, 1), "01");
    EXPECT_EQ(r.tracks.Cell(nv::ColName, 1), "Track01.wav");
    ASSERT_TRUE(Capture(44100 / 4));
    r.session->Tick();
    EXPECT_NE(r.tracks.Cell(nv::ColSize, 1), "");
    ASSERT_TRUE(r.session->Record());  // the split by hand
    EXPECT_EQ(r.tracks.Row(), 2);
    EXPECT_EQ(r.tracks.Cell(nv::ColName, 2), "Track02.wav");
    ASSERT_TRUE(Capture(44100 / 4));
    StopAndWait(r);
    EXPECT_EQ(r.started, 2);
    EXPECT_TRUE(r.ends.empty());
    EXPECT_EQ(boxes.Count(), 0u);

    ByteVector joined;
    for (const char* name : {"Track01.wav", "Track02.wav"}) {
        std::string report;
        EXPECT_TRUE(SndfileAccepts(PathOf(name), &report)) << name << ": " << report;
        const ByteVector samples = SamplesOf(name);
        EXPECT_FALSE(samples.empty()) << name;
        joined.insert(joined.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(joined, win::wave::VirtualRamp(Stereo16(), 0, joined.size() / 4));
}

// At a split and at Stop the ending track's row gets its last values and a
// new row starts blank, so a track shorter than one display tick never shows
// the time and size of the track before it, nor stays blank.
TEST_F(RecordingSessionTest, EachRowShowsItsOwnTrackThoughItEndsBeforeADisplay)
{
    Rig& r = Make();
    ASSERT_TRUE(r.session->Record());
    ASSERT_TRUE(Capture(44100 / 4));
    r.session->Tick();
    for (int row : {2, 3}) {  // two splits with no display between them
        ASSERT_TRUE(Capture(44100 / 20));
        ASSERT_TRUE(r.session->Record());
        EXPECT_EQ(r.tracks.Cell(nv::ColTime, row), "") << "row " << row;
        EXPECT_EQ(r.tracks.Cell(nv::ColSize, row), "") << "row " << row;
    }
    StopAndWait(r);
    const std::int32_t factor = r.settings.KBFactor;
    for (int row : {1, 2, 3}) {
        // The shown size is read before the file's last records arrive.
        const auto fileMs = static_cast<std::int32_t>(SamplesOf(nv::TrackFileName(row)).size() * 1000 / 176400);
        const std::int32_t shown = std::stoi(r.tracks.Cell(nv::ColSize, row));
        EXPECT_LE(shown, nv::MSecToKBytes(fileMs, factor)) << "row " << row;
        EXPECT_GE(shown, nv::MSecToKBytes(fileMs - 150, factor)) << "row " << row;
    }
}

// Asked once, at Record with nothing recording, about every track the run
// may replace; never at a split.
TEST_F(RecordingSessionTest, TheQuestionAboutAnEarlierRunComesAtRecordAndCoversTheRun)
{
    std::ofstream(PathOf("Track02.wav")) << "yesterday";
    Rig& r = Make();
    EXPECT_FALSE(r.session->Record());  // the box's default keeps the files
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Last().text.find("Track02.wav"), std::string::npos) << boxes.Last().text;
    EXPECT_EQ(r.tracks.RowCount(), 1);
    EXPECT_FALSE(r.session->Running());

    boxes.SetAnswer(vcl::IDYES);
    ASSERT_TRUE(r.session->Record());
    EXPECT_EQ(boxes.Count(), 2u);
    ASSERT_TRUE(Capture(4410));
    ASSERT_TRUE(r.session->Record());  // replaces Track02.wav without a word
    ASSERT_TRUE(Capture(4410));
    StopAndWait(r);
    EXPECT_EQ(boxes.Count(), 2u);
    EXPECT_TRUE(SndfileAccepts(PathOf("Track02.wav")));
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "a file set aside was left behind";
}

TEST_F(RecordingSessionTest, AnEarlierFileTheUserWasNeverAskedAboutIsKeptAside)
{
    Rig& r = Make();
    ASSERT_TRUE(r.session->Record());
    ASSERT_TRUE(Capture(4410));
    std::ofstream(PathOf("Track02.wav")) << "made meanwhile";
    std::ofstream(PathOf("Track02.earlier.wav")) << "an older one";
    ASSERT_TRUE(r.session->Record());
    ASSERT_TRUE(Capture(4410));
    StopAndWait(r);
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_TRUE(SndfileAccepts(PathOf("Track02.wav")));
    EXPECT_EQ(ReadText(PathOf("Track02.earlier.wav")), "an older one");
    EXPECT_EQ(ReadText(PathOf("Track02.earlier-2.wav")), "made meanwhile");
}

TEST_F(RecordingSessionTest, ATrackAnotherSessionRecordsIsNeverReplaced)
{
    Rig& r = Make();
    driver->AddDevice({.name = "Second mic", .paced = true});
    other = std::make_unique<Rig>(1, folder);
    ASSERT_TRUE(r.session->Record());
    ASSERT_TRUE(Capture(4410));
    boxes.SetAnswer(vcl::IDYES);  // were it asked, it would replace
    EXPECT_FALSE(other->session->Record());
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Last().text.find("another"), std::string::npos) << boxes.Last().text;
    EXPECT_EQ(other->ends, std::vector<TSessionEnd>{TSessionEnd::StartFailed});
    EXPECT_TRUE(r.session->Running());
    ASSERT_TRUE(Capture(4410));
    StopAndWait(r);
    std::string report;
    EXPECT_TRUE(SndfileAccepts(PathOf("Track01.wav"), &report)) << report;
    EXPECT_EQ(SamplesOf("Track01.wav"), win::wave::VirtualRamp(Stereo16(), 0, SamplesOf("Track01.wav").size() / 4));
    // Once it is finished, the lock is gone.
    EXPECT_FALSE(nv::TRecordingSession::LockedElsewhere(PathOf("Track01.wav")));
}

TEST_F(RecordingSessionTest, AFullDiskEndsTheRecordingAndTheCellsKeepTheLastValues)
{
    nvtest::FillableDisk disk;
    Rig& r = Make();
    ASSERT_TRUE(r.session->Record());
    ASSERT_TRUE(Capture(44100 / 2));
    disk.Fill();
    // The display ticks on while the recorder ends.
    ASSERT_TRUE(Pump(
        [&] {
            r.session->Tick();
            return !r.ends.empty() && !r.session->Running();
        },
        20000));
    r.session->Tick();
    EXPECT_EQ(r.ends, std::vector<TSessionEnd>{TSessionEnd::ByItself});
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_NE(r.tracks.Cell(nv::ColTime, 1), "0:00.000");
    EXPECT_NE(r.tracks.Cell(nv::ColSize, 1), "0");
    EXPECT_GE(std::stoi(r.tracks.Cell(nv::ColSize, 1)), nv::MSecToKBytes(400));
    EXPECT_TRUE(SndfileAccepts(PathOf("Track01.wav")));
}

TEST_F(RecordingSessionTest, ARecordWithoutADeviceFailsOnceAndSaysWhy)
{
    rig = std::make_unique<Rig>(0, folder);
    EXPECT_FALSE(rig->session->Record());
    EXPECT_EQ(boxes.Count(), 1u);
    EXPECT_FALSE(boxes.Last().text.empty());
    EXPECT_EQ(rig->ends, std::vector<TSessionEnd>{TSessionEnd::StartFailed});
    EXPECT_FALSE(fs::exists(PathOf("Track01.wav")));
}

// A source faster than real time reaches the silence before any display: the
// size the row shows decides whether the next track starts.
struct SilenceCase {
    const char* name;
    const char* shownSize;  // the first row's size cell when the silence comes
    int tracks;
};

class SilenceSplitSession : public RecordingSessionTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SilenceSplitSession, TheNextTrackStartsOnlyPastTheMinimumsSize)
{
    Rig& r = Make(false, win::wave::BufferSignal{});
    r.settings.AutoOn = true;
    r.settings.MinSec = 1;
    ASSERT_TRUE(r.session->Record());
    r.tracks.SetCell(nv::ColSize, 1, GetParam().shownSize);
    ASSERT_TRUE(Pump([&] { return !r.session->Running() && r.started == GetParam().tracks; }, 20000));
    Pump([] { return false; }, 200);  // no further track
    EXPECT_EQ(r.started, GetParam().tracks);
    EXPECT_EQ(r.ends, std::vector<TSessionEnd>(static_cast<std::size_t>(GetParam().tracks), TSessionEnd::OnSilence));
    EXPECT_EQ(r.tracks.RowCount(), GetParam().tracks + 1);
    EXPECT_FALSE(r.session->Running());
    EXPECT_EQ(boxes.Count(), 0u);
    for (int n = 1; n <= GetParam().tracks; ++n) EXPECT_TRUE(SndfileAccepts(PathOf(nv::TrackFileName(n))));
}

INSTANTIATE_TEST_SUITE_P(Shown, SilenceSplitSession,
                         ::testing::Values(SilenceCase{"NothingShownEndsTheRecording", "", 1},
                                           SilenceCase{"APastTheMinimumStartsTheNext", "999999", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
