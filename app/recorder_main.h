// TFormAudioRecorderMain: the recorder window. It owns every sound component
// of the program (the recorder, the monitoring input, the connector that
// feeds the two level meters, the player and the wave output that carries
// the chosen output device), keeps the track grid, the buttons, sliders and
// menus, creates the output-folder dialog, the about box and the track-name
// editor, and loads its settings when it is made and saves them when it
// closes. Everything runs on the user-interface thread; the monitoring input
// measures its levels on its own worker thread and hands them to the meters
// through the connector's feed.
#pragma once

#include "app/silence_split.h"
#include "engine/device/wave_in.h"
#include "engine/device/wave_out.h"
#include "engine/transport/wave_player.h"
#include "engine/transport/wave_recorder.h"
#include "ui/color_dialog.h"
#include "vcl/component.h"

#include <QMainWindow>

#include <map>
#include <memory>
#include <set>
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

// The grid's columns and the window's smallest outer size.
constexpr int ColNb = 0;
constexpr int ColName = 1;
constexpr int ColTime = 2;
constexpr int ColSize = 3;
constexpr int MinWidth = 543;
constexpr int MinHeight = 348;
// The largest minimum track length in seconds whose milliseconds still fit
// the recorder's 32-bit positions.
constexpr int MaxMinSecLimit = INT32_MAX / 1000;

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
    const std::string& LastRecorderReport() const { return FLastReport; }

public slots:
    // Part of the recording and the track list.
    void sbRecordClick();
    void sbStopClick();
    void TimerTimer();
    void miNewClick();
    void miDestinationClick();
    // Playback, track stepping and the encoder hand-off.
    void sbPlayClick();
    void sbNextClick();
    void sbPreviousClick();
    // The automatic split and the encoder hand-off are kept to what keeps
    // the window working.
    void WhideGateChange();
    void MinSecChange();
    void rbAutoOnClick();
    void rbAutoOffClick();
    void miMP3EncoderClick();
    void miInputDeviceClick();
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
    // Runs a handler for an event of Qt's; a failure is shown, not thrown on.
    void Handle(void (TFormAudioRecorderMain::*Handler)());
    template <typename Sender, typename Signal>
    void Bind(Sender* Source, Signal What, void (TFormAudioRecorderMain::*Handler)())
    {
        connect(Source, What, this, [this, Handler] { Handle(Handler); });
    }
    void FormCreate();
    void CreateComponents();
    void CreateMenus();
    void BindPictures();
    void RecBufferFilled(vcl::TObject* Sender, mm::PWaveHdr lpWaveHdr);
    void WaveRecorderStop(vcl::TObject* Sender);
    // A recording that ended without the window asking: at the size limit of
    // a wave file (reached before the window's own split, Auto On or Off) the
    // next track starts as a split does; anything else leaves the window
    // stopped.
    void RecordingEndedByItself();
    void ShowRecordingStopped();
    void StopRecordingWithoutFile();
    void EndRecordingAfterFailure();
    void SplitBeforeSizeLimit();
    bool RecorderStarted() const;
    void WavePlayerStop(vcl::TObject* Sender);
    // Next and Previous: selects Row; while a track plays, plays it instead.
    void StepTo(int Row);
    void RecorderReported(const std::string& Text);
    void ShowHelpOfFocus();
    int SelectedRow() const;
    // Asks once a run before a recording replaces a track file this run did
    // not record; false when the user keeps the files.
    bool MayReplace(const std::string& Path);
    void SetAutoSplit(bool On);
    void SetOuterSize(int Width, int Height);

    std::unique_ptr<Ui::FormAudioRecorderMain> FUi;
    std::map<std::string, QMenu*> FMenus;
    std::map<std::string, QAction*> FMenuItems;

    std::string FAppDir;
    bool FRecording = false;
    bool FPlaying = false;
    bool FContinueAfterStop = false;
    double FLeftLevel = 0;
    double FRightLevel = 0;
    TLevelRing FLevelRing;  // holds the ring index too
    // The window asked the running recording to end (Stop, a split, closing);
    // an OnStop without it is the recorder ending by itself.
    bool FStopAsked = false;
    std::int32_t FKBFactor = 0;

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

    std::set<std::string> FRecordedThisRun;  // track files this run wrote
    bool FReplaceAllowed = false;
    bool FPicturesBound = false;
    bool FSettingsSaved = false;
    bool FShownOnce = false;
    std::string FLastReport;
};

}  // namespace nv
