// TFormAudioRecorderMain: the recorder window. It owns every sound component
// of the program (the recorder, the monitoring input, the connector that
// feeds the two level meters, the player and the wave output that carries
// the chosen output device), keeps the track grid, the buttons, sliders and
// menus, creates the output-folder dialog, the about box and the track-name
// editor, and loads its settings when it is made and saves them when it
// closes. Where things are:
//   - Record, the split (by hand, on silence, at a wave file's size limit),
//     Stop and the end of a recording by itself: TRecordingSession
//     (recording_session.h);
//   - the one state the window shows, playback and stepping, the encoder
//     hand-off, the window's commands and settings: recorder_main.cpp, a
//     section each;
//   - set-up, layout, menus and help: recorder_window_layout.cpp.
// Everything runs on the user-interface thread; the monitoring input measures
// its levels on its own worker thread and hands them to the meters through
// the connector's feed.
#pragma once

#include "app/recording_session.h"
#include "engine/device/wave_in.h"
#include "engine/device/wave_out.h"
#include "engine/transport/wave_player.h"
#include "engine/transport/wave_recorder.h"
#include "ui/color_dialog.h"
#include "vcl/component.h"

#include <QMainWindow>

#include <map>
#include <memory>
#include <string>

class QAction;
class QMenu;

namespace Ui {
class FormAudioRecorderMain;
}

namespace pack {
class TMMConnector;
class TMMFormStyler;
class TMMHiTimer;
class TMMPictureRadioButton;
class TMMPictureSlider;
class TMMBitmapButton;
}  // namespace pack

namespace ui {
class TStringGrid;
}

namespace nv {

class TFormAboutNorvane;
class TFormEdit;
class TFormOutputDestination;

// The window's smallest outer size.
constexpr int MinWidth = 543;
constexpr int MinHeight = 348;
// The largest minimum track length in seconds whose milliseconds still fit
// the recorder's 32-bit positions.
constexpr int MaxMinSecLimit = INT32_MAX / 1000;

// The states the window shows, the rows of its state table.
enum class TWindowState {
    StartUp,           // nothing recorded yet: the meters are linked to the monitoring input, not opened
    Recording,         // a track records (also after a split that started the next one)
    Stopped,           // after Stop of a recording: the monitoring input runs
    SplitWithoutNext,  // a split on silence ended a track too short to start the next one
    StoppedByItself,   // the recording ended without Stop, or Record did not start one
    Playing,           // Play runs the selected track
};

// What the level meters show in a state.
enum class TMeterSource {
    Kept,      // whatever they showed before
    Unopened,  // linked to the monitoring input, which is not opened
    Recorder,  // linked to the recorder (nothing while it is stopped)
    Monitor,   // the monitoring input, started
};

// One row of the state table: what each part of the window shows.
struct TWindowStateRow {
    bool GridEnabled;
    bool TimerEnabled;
    bool MenusEnabled;  // File, MP3, Options and the eject button
    bool Recording;     // FRecording
    bool Playing;       // FPlaying
    TMeterSource Meters;
};
const TWindowStateRow& WindowStateRow(TWindowState State);
// The state Stop leaves behind (a playback's is that of the state before it).
TWindowState StateAfterStop(TWindowState State, TWindowState BeforePlay);

class TFormAudioRecorderMain : public QMainWindow, public vcl::TComponent {
    Q_OBJECT

public:
    explicit TFormAudioRecorderMain(vcl::TComponent* AOwner);
    ~TFormAudioRecorderMain() override;

    // Virtual operations, in the order of their slots.
    virtual void GetOutputFolder(std::string& Folder);
    virtual void SetOutputFolder(const std::string& Folder);
    virtual bool GetPlaying() const;
    virtual void SetPlaying(bool Value);
    virtual void SetRecordFormat();
    virtual void SetMenusEnabled(bool Enabled);
    virtual void RenameCurrentTrack();
    virtual void SaveSettings();
    virtual void LoadSettings();
    virtual void StartNewTrack();
    virtual std::int32_t GetKBFactor() const;
    virtual void SetKBFactor(std::int32_t Value);
    virtual void SetupHelp();

    std::string OutputFolder();
    bool Playing() const { return GetPlaying(); }
    std::int32_t KBFactor() const { return GetKBFactor(); }
    bool Recording() const { return FRecording; }
    TWindowState State() const { return FState; }
    const std::string& AppDir() const { return FAppDir; }

    // The file of a track row: the folder the row was recorded in (the
    // output folder for a row from before) and its name cell.
    std::string TrackPath(int Row) const;

    // Controls and components, for the program and its tests.
    ui::TStringGrid* Grid() const;
    pack::TMMPictureSlider* NoiseGate() const;
    pack::TMMPictureSlider* WhideGate() const;
    pack::TMMPictureSlider* MinSec() const;
    pack::TMMPictureRadioButton* AutoOn() const;
    pack::TMMPictureRadioButton* AutoOff() const;
    pack::TMMBitmapButton* EjectButton() const;
    pack::TMMHiTimer* Timer() const { return FTimer; }
    pack::TMMFormStyler* Styler() const { return FStyler; }
    mm::TMMWaveRecorder* WaveRecorder() const { return FWaveRecorder; }
    mm::TMMWaveIn* WaveIn() const { return FWaveIn; }
    mm::TMMWavePlayer* WavePlayer() const { return FWavePlayer; }
    mm::TMMWaveOut* WaveOut() const { return FWaveOut; }
    pack::TMMConnector* Connector() const { return FConnector; }
    ui::TColorDialog& ColorDialog() { return FColorDialog; }
    TFormOutputDestination* OutputDialog() const { return FOutputDialog; }
    TFormEdit* TrackNameEditor() const { return FTrackNameEditor; }
    QAction* MenuItem(const std::string& Name) const;
    QMenu* Menu(const std::string& Name) const;
    // The last message the recorder reported during a recording (OnError or
    // overruns); empty when none.
    const std::string& LastRecorderReport() const { return FSession->LastReport(); }

public slots:
    // Recording and the track list (the work is the session's).
    void sbRecordClick();
    void sbStopClick();
    void TimerTimer();
    void miNewClick();
    void miDestinationClick();
    // Playback and track stepping.
    void sbPlayClick();
    void sbNextClick();
    void sbPreviousClick();
    void miInputDeviceClick();
    // The split's sliders and switches.
    void WhideGateChange();
    void MinSecChange();
    void rbAutoOnClick();
    void rbAutoOffClick();
    // The encoder hand-off.
    void miMP3EncoderClick();
    // Window commands.
    void FormResize();
    void miExitClick();
    void miAboutClick();
    void miIndexClick();
    void miFAQClick();
    void miColorsClick();
    void miTextcolorClick();

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // Set-up and layout (recorder_window_layout.cpp).
    void FormCreate();
    void CreateComponents();
    void CreateSession();
    void CreateMenus();
    void BindPictures();
    void SetOuterSize(int Width, int Height);

    // Runs a handler for an event of Qt's; a failure is shown, not thrown on.
    void Handle(void (TFormAudioRecorderMain::*Handler)());
    template <typename Sender, typename Signal>
    void Bind(Sender* Source, Signal What, void (TFormAudioRecorderMain::*Handler)())
    {
        connect(Source, What, this, [this, Handler] { Handle(Handler); });
    }

    // The one place the window's state is shown: grid, timer, menus, eject
    // button, flags and the meters' input.
    void ApplyWindowState(TWindowState State);
    void SessionEnded(TSessionEnd End);
    void ShowRecorderReport(const std::string& Text);
    void WavePlayerStop(vcl::TObject* Sender);
    // Next and Previous: selects Row; while a track plays, plays it instead.
    void StepTo(int Row);
    void ShowHelpOfFocus();
    void SetAutoSplit(bool On);

    std::unique_ptr<Ui::FormAudioRecorderMain> FUi;
    std::map<std::string, QMenu*> FMenus;
    std::map<std::string, QAction*> FMenuItems;

    std::string FAppDir;
    bool FRecording = false;
    bool FPlaying = false;
    std::int32_t FKBFactor = 0;
    TWindowState FState = TWindowState::StartUp;
    TWindowState FStateBeforePlay = TWindowState::StartUp;  // where the end of a playback returns

    TFormOutputDestination* FOutputDialog = nullptr;  // owned by the application object
    TFormAboutNorvane* FAboutBox = nullptr;
    TFormEdit* FTrackNameEditor = nullptr;

    mm::TMMWaveRecorder* FWaveRecorder = nullptr;  // these five are owned as components
    mm::TMMWaveIn* FWaveIn = nullptr;
    pack::TMMConnector* FConnector = nullptr;
    mm::TMMWavePlayer* FWavePlayer = nullptr;
    mm::TMMWaveOut* FWaveOut = nullptr;
    pack::TMMHiTimer* FTimer = nullptr;
    pack::TMMFormStyler* FStyler = nullptr;
    ui::TColorDialog FColorDialog;

    std::unique_ptr<TTrackList> FTrackList;  // the grid, as the session sees it
    std::unique_ptr<TRecordingSession> FSession;
    bool FPicturesBound = false;
    bool FSettingsSaved = false;
    bool FShownOnce = false;
};

}  // namespace nv
