#include "app/recorder_main.h"

#include "app/about_dialog.h"
#include "app/devices_dialog.h"
#include "app/encoder_bridge.h"
#include "app/nv_registry.h"
#include "app/output_destination.h"
#include "app/track_name_editor.h"
#include "app/track_text.h"
#include "pack/bitmap_button.h"
#include "pack/connector.h"
#include "pack/hires_timer.h"
#include "pack/picture_radio.h"
#include "pack/picture_slider.h"
#include "ui/help.h"
#include "ui/string_grid.h"
#include "ui_recorder_main.h"
#include "vcl/application.h"
#include "vcl/dialogs.h"
#include "vcl/sysutils.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace nv {

namespace {

std::int32_t ReadInteger(const std::string& Name, std::int32_t Default)
{
    vcl::Variant value;
    RegReadValue(NVRegistryRoot, kRecorderKey, Name, vcl::Variant(Default), value);
    return value.AsInteger();
}

bool ReadBoolean(const std::string& Name, bool Default)
{
    vcl::Variant value;
    RegReadValue(NVRegistryRoot, kRecorderKey, Name, vcl::Variant(Default), value);
    return value.AsBoolean();
}

void WriteValue(const std::string& Name, const vcl::Variant& Value)
{
    RegWriteValue(NVRegistryRoot, kRecorderKey, Name, Value);
}

// A stored colour is 0x00BBGGRR; anything else keeps the colour shown.
ui::TColor StoredColour(std::int32_t Stored, ui::TColor Current)
{
    return Stored >= 0 && Stored <= 0xFFFFFF ? static_cast<ui::TColor>(Stored) : Current;
}

bool FileExists(const std::string& Path)
{
    std::error_code ignored;
    return std::filesystem::is_regular_file(Path, ignored);
}

}  // namespace

void TFormAudioRecorderMain::Handle(void (TFormAudioRecorderMain::*Handler)())
{
    // An event handler's failure goes to the application's exception display,
    // as the class library does for every event; none may unwind through Qt.
    try {
        (this->*Handler)();
    } catch (...) {
        vcl::Application->HandleException(static_cast<vcl::TComponent*>(this), std::current_exception());
    }
}

// ---- the window's state ------------------------------------------------------------

const TWindowStateRow& WindowStateRow(TWindowState State)
{
    using M = TMeterSource;
    //                                  grid   timer  menus  FRecording FPlaying meters
    static const TWindowStateRow startUp{true, true, true, false, false, M::Unopened};
    static const TWindowStateRow recording{false, true, false, true, false, M::Recorder};
    static const TWindowStateRow stopped{true, false, true, false, false, M::Monitor};
    static const TWindowStateRow splitWithoutNext{true, false, true, true, false, M::Recorder};
    static const TWindowStateRow stoppedByItself{true, false, true, false, false, M::Recorder};
    static const TWindowStateRow playing{false, false, true, false, true, M::Kept};
    switch (State) {
    case TWindowState::StartUp: return startUp;
    case TWindowState::Recording: return recording;
    case TWindowState::Stopped: return stopped;
    case TWindowState::SplitWithoutNext: return splitWithoutNext;
    case TWindowState::StoppedByItself: return stoppedByItself;
    case TWindowState::Playing: break;
    }
    return playing;
}

TWindowState StateAfterStop(TWindowState State, TWindowState BeforePlay)
{
    switch (State) {
    case TWindowState::Recording: return TWindowState::Stopped;
    case TWindowState::SplitWithoutNext: return TWindowState::StoppedByItself;
    case TWindowState::Playing: return StateAfterStop(BeforePlay, BeforePlay);
    default: return State;
    }
}

void TFormAudioRecorderMain::ApplyWindowState(TWindowState State)
{
    const TWindowStateRow& row = WindowStateRow(State);
    FTimer->SetEnabled(row.TimerEnabled);
    FUi->Grid->setEnabled(row.GridEnabled);
    switch (row.Meters) {
    case TMeterSource::Kept: break;
    case TMeterSource::Unopened: FConnector->SetInput(FWaveIn); break;
    case TMeterSource::Recorder:
        FWaveIn->Close();  // the recorder reads the same device
        FConnector->SetInput(FWaveRecorder);
        break;
    case TMeterSource::Monitor:
        FConnector->SetInput(FWaveIn);
        // A busy or missing input fails here and leaves the flags as they were.
        if (!(FWaveIn->State() & mm::dsStarted)) FWaveIn->Start();
        break;
    }
    SetPlaying(row.Playing);
    FRecording = row.Recording;
    SetMenusEnabled(row.MenusEnabled);
    FState = State;
}

void TFormAudioRecorderMain::SessionEnded(TSessionEnd End)
{
    ApplyWindowState(End == TSessionEnd::OnSilence ? TWindowState::SplitWithoutNext : TWindowState::StoppedByItself);
}

void TFormAudioRecorderMain::ShowRecorderReport(const std::string& Text)
{
    // Shown once the engine's event has returned, so no box opens inside it.
    QMetaObject::invokeMethod(
        this,
        [Text] { vcl::Application->MessageBox(Text, "Norvane Audio Recorder", vcl::MB_OK | vcl::MB_ICONEXCLAMATION); },
        Qt::QueuedConnection);
}

// ---- recording and the track list (the session does the recording) -----------------

void TFormAudioRecorderMain::sbRecordClick()
{
    if (Playing()) return;
    FSession->Record();  // shows Recording, or why nothing records
}

void TFormAudioRecorderMain::StartNewTrack() { FSession->StartNewTrack(); }

void TFormAudioRecorderMain::sbStopClick()
{
    const bool recording = FSession->Running();
    FSession->Stop();  // also keeps a split on its way from starting a track
    if (!recording && (FWavePlayer->GetState() & mm::dsStarted)) FWavePlayer->Stop();
    ApplyWindowState(recording ? TWindowState::Stopped : StateAfterStop(FState, FStateBeforePlay));
}

void TFormAudioRecorderMain::TimerTimer() { FSession->Tick(); }

std::string TFormAudioRecorderMain::TrackPath(int Row) const
{
    QTableWidgetItem* item = FUi->Grid->item(Row, ColName);
    std::string folder = item ? item->data(Qt::UserRole).toString().toStdString() : std::string();
    if (folder.empty()) folder = FOutputDialog->GetPath();
    return folder + "/" + FUi->Grid->Cells(ColName, Row);
}

void TFormAudioRecorderMain::miNewClick()
{
    if (FRecording || Playing()) return;
    FUi->Grid->SetRowCount(1);
    FUi->Grid->SetRow(0);
}

void TFormAudioRecorderMain::miDestinationClick()
{
    try {
        SetOutputFolder(FOutputDialog->ChooseFolder(FUi->lblOutputFolder->text().toStdString()));
    } catch (...) {
        vcl::Application->MessageBox("Unable to edit \"Output Foler\".", vcl::Application->Title(), vcl::MB_OK);
    }
}

void TFormAudioRecorderMain::RenameCurrentTrack()
{
    ui::TStringGrid* grid = FUi->Grid;
    const int row = grid->Row();
    if (row <= 0) return;
    const QPoint at(grid->ColWidths(ColNb) + grid->x() + x() + 4,
                    grid->rowHeight(1) * (row + 1) + grid->y() + y() + 20);
    FTrackNameEditor->move(at);
    const std::string oldName = grid->Cells(ColName, row);
    FTrackNameEditor->SetText(oldName);
    FTrackNameEditor->ShowModal();
    const std::string newName = FTrackNameEditor->GetTrackName("WAV");
    const std::string oldPath = TrackPath(row);
    const std::string folder = oldPath.substr(0, oldPath.size() - oldName.size());
    bool renamed = false;
    if (IsValidTrackFileName(newName)) {
        grid->SetCells(ColName, row, newName);
        renamed = RenameWithoutReplacing(oldPath, folder + newName);
    }
    if (!renamed)
        grid->SetCells(ColName, row, oldName);
    else if (QTableWidgetItem* item = grid->item(row, ColName))
        item->setData(Qt::UserRole, QString::fromStdString(folder.substr(0, folder.size() - 1)));
}

bool TFormAudioRecorderMain::eventFilter(QObject* Watched, QEvent* Event)
{
    // GridMouseDown: a press on the enabled grid, after the grid has moved
    // its selection to the pressed cell.
    if (Watched == FUi->Grid->viewport() && Event->type() == QEvent::MouseButtonPress && FUi->Grid->isEnabled()) {
        auto* press = static_cast<QMouseEvent*>(Event);
        const int row = FUi->Grid->rowAt(press->position().toPoint().y());
        if (row >= 0) FUi->Grid->SetRow(row);
        QMetaObject::invokeMethod(
            this, [this] { Handle(&TFormAudioRecorderMain::RenameCurrentTrack); }, Qt::QueuedConnection);
        return true;
    }
    return QMainWindow::eventFilter(Watched, Event);
}

// ---- playback and track stepping ---------------------------------------------------

void TFormAudioRecorderMain::sbPlayClick()
{
    // No control keeps the focus, as after a click on a picture button.
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    // Play while playing stops and plays the selected row again from its
    // beginning: every stop leaves the player's file at position 0.
    if (Playing()) sbStopClick();
    const int row = FUi->Grid->Row();
    if ((FWaveRecorder->GetState() & mm::dsStarted) || row <= 0) return;
    // The row's own file, also when the output folder has changed since it
    // was recorded; a missing one plays nothing, without a word.
    const std::string path = TrackPath(row);
    if (!FileExists(path)) return;
    FWavePlayer->SetFileName(path);
    FWavePlayer->Start();
    // A file without data starts nothing and no stop will come for it: the
    // window only counts as playing while the player runs.
    if (!(FWavePlayer->GetState() & mm::dsStarted)) return;
    FStateBeforePlay = FState;
    ApplyWindowState(TWindowState::Playing);
}

void TFormAudioRecorderMain::WavePlayerStop(vcl::TObject*)
{
    if (FState == TWindowState::Playing) ApplyWindowState(FStateBeforePlay);
}

void TFormAudioRecorderMain::sbNextClick()
{
    const ui::TStringGrid* grid = FUi->Grid;
    StepTo(grid->Row() == grid->RowCount() - 1 ? 1 : grid->Row() + 1);
}

void TFormAudioRecorderMain::sbPreviousClick()
{
    const ui::TStringGrid* grid = FUi->Grid;
    StepTo(grid->Row() == 1 ? grid->RowCount() - 1 : grid->Row() - 1);
}

void TFormAudioRecorderMain::StepTo(int Row)
{
    ui::TStringGrid* grid = FUi->Grid;
    if (FWaveRecorder->GetState() & mm::dsStarted) return;
    if (FWavePlayer->GetState() & mm::dsStarted) {
        if (grid->Row() <= 0 || grid->RowCount() < 2) return;
        FWavePlayer->Stop();
        grid->SetRow(Row);
        sbPlayClick();
    } else if (Row > 0 && Row < grid->RowCount()) {
        // From the header of an empty list, or back from the header, the
        // step leads to no row: nothing moves.
        grid->SetRow(Row);
    }
}

void TFormAudioRecorderMain::miInputDeviceClick()
{
    std::unique_ptr<TFormDevices, vcl::TObjectDeleter> devices(new TFormDevices(vcl::Application));
    if (FRecording || Playing()) return;
    try {
        FWaveIn->Close();
        FWaveRecorder->Stop();
        devices->SelectDevices(FWaveIn, FWaveOut);
        FWaveRecorder->SetDeviceID(FWaveIn->GetDeviceID());
        FWavePlayer->SetDeviceID(FWaveOut->GetDeviceID());
    } catch (...) {
        vcl::Application->MessageBox(
            "Error while setting input/output device. Check if one or both devices you have chosen is busy",
            vcl::Application->Title(), vcl::MB_OK);
    }
}

// ---- the split's sliders and switches ----------------------------------------------

void TFormAudioRecorderMain::WhideGateChange()
{
    char text[32];
    std::snprintf(text, sizeof text, "%3d ms", static_cast<int>(std::nearbyint(FUi->WhideGate->Position() * 33.59375)));
    FUi->lblWhideGateStr->setText(text);
}

void TFormAudioRecorderMain::MinSecChange()
{
    char text[32];
    std::snprintf(text, sizeof text, "%2d s", FUi->MinSec->Position());
    FUi->lblMinSecStr->setText(text);
}

void TFormAudioRecorderMain::rbAutoOnClick() { FUi->rbAutoOff->SetChecked(!FUi->rbAutoOn->Checked()); }

void TFormAudioRecorderMain::rbAutoOffClick() { FUi->rbAutoOn->SetChecked(!FUi->rbAutoOff->Checked()); }

// ---- the encoder hand-off ----------------------------------------------------------

namespace {

// The encoder's command line: reserved for the whole run, as the MP3 command
// fills it at each use.
std::array<char, EncoderCommandBufferSize> EncoderCommand{};

}  // namespace

// Hands every track of the list to the encoder program and waits, on this
// thread, until it has ended. Each row names the file in the folder it was
// recorded in, so tracks recorded before the output folder changed are still
// found.
void TFormAudioRecorderMain::miMP3EncoderClick()
{
    try {
        vcl::TStringList files;
        for (int row = 1; row < FUi->Grid->RowCount(); ++row) files.Add(TrackPath(row));
        RunEncoder(files, EncoderCommand);
    } catch (const EEncoderError& E) {
        vcl::MessageDlg(E.Message(), vcl::mtError, vcl::mbOK);
    } catch (...) {
        vcl::MessageDlg("Can not save the file list to the registry!", vcl::mtError, vcl::mbOK);
    }
}

// ---- window commands ---------------------------------------------------------------

void TFormAudioRecorderMain::miExitClick() { close(); }

void TFormAudioRecorderMain::closeEvent(QCloseEvent* e)
{
    // The window's close: the settings are saved once, then it closes. A
    // split still on its way starts no track behind it.
    FSession->Abandon();
    if (!FSettingsSaved) {
        SaveSettings();
        FSettingsSaved = true;
    }
    e->accept();
}

void TFormAudioRecorderMain::miAboutClick() { FAboutBox->ShowModal(); }

void TFormAudioRecorderMain::miIndexClick() { ui::HelpJump("MainForm"); }

void TFormAudioRecorderMain::miFAQClick() { ui::HelpJump("FAQ"); }

void TFormAudioRecorderMain::miColorsClick()
{
    if (FColorDialog.Execute(this) && FColorDialog.Color() != FUi->Grid->FontColor())
        FUi->Grid->SetColor(FColorDialog.Color());
}

void TFormAudioRecorderMain::miTextcolorClick()
{
    if (FColorDialog.Execute(this) && FColorDialog.Color() != FUi->Grid->Color())
        FUi->Grid->SetFontColor(FColorDialog.Color());
}

// ---- fields, virtual operations and settings ---------------------------------------

void TFormAudioRecorderMain::GetOutputFolder(std::string& Folder)
{
    Folder = FOutputDialog->GetPath();
    FUi->lblOutputFolder->setText(QString::fromStdString(Folder));
}

std::string TFormAudioRecorderMain::OutputFolder()
{
    std::string folder;
    GetOutputFolder(folder);
    return folder;
}

void TFormAudioRecorderMain::SetOutputFolder(const std::string& Folder)
{
    FUi->lblOutputFolder->setText(QString::fromStdString(Folder));
}

bool TFormAudioRecorderMain::GetPlaying() const { return FPlaying; }

void TFormAudioRecorderMain::SetPlaying(bool Value) { FPlaying = Value; }

std::int32_t TFormAudioRecorderMain::GetKBFactor() const { return FKBFactor; }

void TFormAudioRecorderMain::SetKBFactor(std::int32_t Value) { FKBFactor = Value; }

void TFormAudioRecorderMain::SetRecordFormat()
{
    FWaveRecorder->SetMode(mm::mStereo);
    FWaveRecorder->SetBitLength(mm::b16Bit);
    FWaveRecorder->SetSampleRate(44100);
}

void TFormAudioRecorderMain::SetMenusEnabled(bool Enabled)
{
    for (const char* name : {"mMP3", "mFile", "mOptions"}) FMenus[name]->menuAction()->setEnabled(Enabled);
    // The eject button opens the output-folder dialog too: the folder must
    // not change under a running recording.
    FUi->sbEject->setEnabled(Enabled);
}

void TFormAudioRecorderMain::LoadSettings()
{
    const std::string folder = OutputFolder();
    FOutputDialog->SetPath(folder);
    FOutputDialog->LoadSettingsFrom(kRecorderKey);
    try {
        // Each value is held to its control's range (the sliders clamp).
        FUi->NoiseGate->SetPosition(ReadInteger("NoiseGate", FUi->NoiseGate->Position()));
        FUi->WhideGate->SetPosition(ReadInteger("WhideGate", FUi->WhideGate->Position()));
        FUi->MinSec->SetPosition(ReadInteger("MinSec", FUi->MinSec->Position()));
        FWaveIn->SetDeviceID(ReadInteger("Input", FWaveIn->GetDeviceID()));
        FWaveOut->SetDeviceID(ReadInteger("Output", FWaveOut->GetDeviceID()));
        FWaveRecorder->SetDeviceID(FWaveIn->GetDeviceID());
        FWavePlayer->SetDeviceID(FWaveOut->GetDeviceID());
        SetAutoSplit(ReadBoolean("AutoSplit", FUi->rbAutoOn->Checked()));
        FUi->MinSec->SetMaxValue(std::clamp(ReadInteger("MaxMinSec", 180), 1, MaxMinSecLimit));
        FUi->Grid->SetFontColor(
            StoredColour(ReadInteger("GridColor", static_cast<std::int32_t>(ui::clLime)), FUi->Grid->FontColor()));
        FUi->Grid->SetColor(StoredColour(ReadInteger("GridBackGroundColor", static_cast<std::int32_t>(ui::clBlack)),
                                         FUi->Grid->Color()));
    } catch (...) {
        // What was applied stays.
    }
}

void TFormAudioRecorderMain::SaveSettings()
{
    FOutputDialog->SaveSettingsAs(kRecorderKey);
    try {
        WriteValue("NoiseGate", vcl::Variant(std::int32_t{FUi->NoiseGate->Position()}));
        WriteValue("WhideGate", vcl::Variant(std::int32_t{FUi->WhideGate->Position()}));
        WriteValue("MinSec", vcl::Variant(std::int32_t{FUi->MinSec->Position()}));
        WriteValue("Input", vcl::Variant(std::int32_t{FWaveIn->GetDeviceID()}));
        WriteValue("Output", vcl::Variant(std::int32_t{FWaveOut->GetDeviceID()}));
        WriteValue("AutoSplit", vcl::Variant(FUi->rbAutoOn->Checked()));
        WriteValue("GridColor", vcl::Variant(static_cast<std::int32_t>(FUi->Grid->FontColor())));
        WriteValue("GridBackGroundColor", vcl::Variant(static_cast<std::int32_t>(FUi->Grid->Color())));
    } catch (...) {
    }
}

void TFormAudioRecorderMain::SetAutoSplit(bool On)
{
    FUi->rbAutoOn->SetChecked(On);
    FUi->rbAutoOff->SetChecked(!FUi->rbAutoOn->Checked());
}

// ---- controls, for the program and its tests ---------------------------------------

QAction* TFormAudioRecorderMain::MenuItem(const std::string& Name) const
{
    auto found = FMenuItems.find(Name);
    return found == FMenuItems.end() ? nullptr : found->second;
}

QMenu* TFormAudioRecorderMain::Menu(const std::string& Name) const
{
    auto found = FMenus.find(Name);
    return found == FMenus.end() ? nullptr : found->second;
}

ui::TStringGrid* TFormAudioRecorderMain::Grid() const { return FUi->Grid; }

pack::TMMPictureSlider* TFormAudioRecorderMain::NoiseGate() const { return FUi->NoiseGate; }

pack::TMMPictureSlider* TFormAudioRecorderMain::WhideGate() const { return FUi->WhideGate; }

pack::TMMPictureSlider* TFormAudioRecorderMain::MinSec() const { return FUi->MinSec; }

pack::TMMPictureRadioButton* TFormAudioRecorderMain::AutoOn() const { return FUi->rbAutoOn; }

pack::TMMPictureRadioButton* TFormAudioRecorderMain::AutoOff() const { return FUi->rbAutoOff; }

pack::TMMBitmapButton* TFormAudioRecorderMain::EjectButton() const { return FUi->sbEject; }

}  // namespace nv
