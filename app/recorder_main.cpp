#include "app/recorder_main.h"

#include "app/about_dialog.h"
#include "app/audio_graphics.h"
#include "app/devices_dialog.h"
#include "app/encoder_bridge.h"
#include "app/nv_registry.h"
#include "app/output_destination.h"
#include "app/track_name_editor.h"
#include "app/track_text.h"
#include "pack/bitmap_button.h"
#include "pack/connector.h"
#include "pack/form_styler.h"
#include "pack/hires_timer.h"
#include "pack/level_meter.h"
#include "pack/panel_fill.h"
#include "pack/picture_radio.h"
#include "pack/picture_slider.h"
#include "ui/form.h"
#include "ui/help.h"
#include "ui/string_grid.h"
#include "ui_recorder_main.h"
#include "vcl/application.h"
#include "vcl/dialogs.h"
#include "vcl/sysutils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace nv {

namespace {

constexpr int kWindowHelpContext = 3000;
constexpr int kPanelHelpContext = 3300;
const char* const kHelpContextProperty = "helpContext";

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

// The width a column needs for `widest` in the grid's font, with the
// margins the grid draws its text between, and never less than `design`.
int FittedColumnWidth(const ui::TStringGrid* grid, int design, const char* widest)
{
    const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
    return std::max(design, grid->fontMetrics().horizontalAdvance(QString::fromLatin1(widest)) + 2 * margin + 1);
}

}  // namespace

TFormAudioRecorderMain::TFormAudioRecorderMain(vcl::TComponent* AOwner)
    : QMainWindow(nullptr), vcl::TComponent(AOwner), FUi(std::make_unique<Ui::FormAudioRecorderMain>())
{
    ui::InstallFontSubstitutes();
    FUi->setupUi(this);
    SetName("FormAudioRecorderMain");
    setStyleSheet("");
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    ui::SetFontPixels(this, "MS Sans Serif", 11);
    QPalette green = palette();
    green.setColor(QPalette::WindowText, ui::ToQColor(ui::clGreen));
    setPalette(green);
    FUi->PanelDisplay->setPalette(black);

    FStyler = new pack::TMMFormStyler(this);
    QFont systemBold = QApplication::font();
    systemBold.setBold(true);
    QFont companyFont("MS Sans Serif");
    companyFont.setBold(true);
    FStyler->SetApplicationText("Audio Recorder", systemBold);
    FStyler->SetCompanyText("Norvane", companyFont);
    FStyler->SetCaption("Norvane Audio Recorder ");

    CreateComponents();
    CreateMenus();

    FUi->PanelButtons->SetBevelOuter(pack::bvLowered);
    QFont bold = FUi->PanelButtons->font();
    bold.setBold(true);
    FUi->PanelButtons->setFont(bold);
    // The panel's texts: bold black on the panel's picture.
    for (QLabel* label : FUi->PanelButtons->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        ui::SetFontPixels(label, "MS Sans Serif", 11);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
        label->setAutoFillBackground(false);
    }
    FUi->PanelButtons->setProperty(kHelpContextProperty, kPanelHelpContext);
    setProperty(kHelpContextProperty, kWindowHelpContext);

    FUi->sbRecord->SetWhiteTransparent(true);
    FUi->sbStop->SetWhiteTransparent(true);
    FUi->sbEject->SetWhiteTransparent(true);
    Bind(FUi->sbPlay, &QAbstractButton::clicked, &TFormAudioRecorderMain::sbPlayClick);
    Bind(FUi->sbPrevious, &QAbstractButton::clicked, &TFormAudioRecorderMain::sbPreviousClick);
    Bind(FUi->sbNext, &QAbstractButton::clicked, &TFormAudioRecorderMain::sbNextClick);
    Bind(FUi->sbRecord, &QAbstractButton::clicked, &TFormAudioRecorderMain::sbRecordClick);
    Bind(FUi->sbStop, &QAbstractButton::clicked, &TFormAudioRecorderMain::sbStopClick);
    Bind(FUi->sbEject, &QAbstractButton::clicked, &TFormAudioRecorderMain::miDestinationClick);

    // The sliders' design values; their labels follow them.
    FUi->NoiseGate->SetMinValue(0);
    FUi->NoiseGate->SetMaxValue(100);
    FUi->NoiseGate->SetLogarithmic(true);
    FUi->NoiseGate->SetPosition(25);
    FUi->WhideGate->SetMinValue(2);
    FUi->WhideGate->SetMaxValue(20);
    FUi->WhideGate->SetPosition(8);
    FUi->MinSec->SetMinValue(1);
    FUi->MinSec->SetMaxValue(180);
    FUi->MinSec->SetPosition(7);
    Bind(FUi->WhideGate, &pack::TMMPictureSlider::changed, &TFormAudioRecorderMain::WhideGateChange);
    Bind(FUi->MinSec, &pack::TMMPictureSlider::changed, &TFormAudioRecorderMain::MinSecChange);
    for (auto* radio : {FUi->rbAutoOn, FUi->rbAutoOff}) {
        radio->SetNumGlyphs(2);
        radio->SetActiveColor(Qt::yellow);
        radio->SetInactiveColor(Qt::black);
    }
    Bind(FUi->rbAutoOn, &QAbstractButton::clicked, &TFormAudioRecorderMain::rbAutoOnClick);
    Bind(FUi->rbAutoOff, &QAbstractButton::clicked, &TFormAudioRecorderMain::rbAutoOffClick);

    FUi->levelLeft->SetBarColor(ui::ToQColor(ui::clLime));
    FUi->levelRight->SetBarColor(ui::ToQColor(ui::clLime));
    FUi->levelLeft->SetChannel(pack::chLeft);
    FUi->levelRight->SetChannel(pack::chRight);

    FUi->Grid->SetColor(ui::clBlack);
    FUi->Grid->SetFontColor(ui::clLime);
    FUi->Grid->SetDefaultColWidth(110);
    FUi->Grid->SetDefaultRowHeight(19);
    FUi->Grid->setShowGrid(true);
    FUi->Grid->horizontalHeader()->setMinimumSectionSize(1);
    FUi->Grid->viewport()->installEventFilter(this);

    BindPictures();
    FormCreate();
}

TFormAudioRecorderMain::~TFormAudioRecorderMain()
{
    // The sound components go first, while the window they report to is
    // whole. The monitoring input and the recorder are closed before any of
    // them is freed, so that no buffer is still on its way into the
    // connector: a recorder that still runs finishes its file here, and
    // starts no next track.
    FTimer->SetEnabled(false);
    FContinueAfterStop = false;
    FStopAsked = true;
    FWaveIn->Close();
    try {
        FWaveRecorder->Stop();
        FWavePlayer->Stop();
    } catch (...) {
        // Nobody is left to be told.
    }
    DestroyComponents();
}

void TFormAudioRecorderMain::CreateComponents()
{
    FWaveRecorder = new mm::TMMWaveRecorder(this);
    FWaveRecorder->SetBufferSize(8096);
    FWaveRecorder->SetNumBuffers(10);
    FWaveRecorder->SetDeviceID(0);
    FWaveRecorder->SetTimeFormat(mm::tfMillisecond);
    FWaveRecorder->SetCallBackMode(mm::cmWindow);
    FWaveRecorder->SetMaxRecordTime(-1);
    FWaveRecorder->SetMode(mm::mStereo);
    FWaveRecorder->SetBitLength(mm::b16Bit);
    FWaveRecorder->SetSampleRate(44100);
    FWaveRecorder->SetOverwriteExisting(true);
    FWaveRecorder->Wave()->SetTimeFormat(mm::tfMillisecond);
    FWaveRecorder->Wave()->SetFileMustExist(false);
    FWaveRecorder->OnData = [this](vcl::TObject* Sender, mm::PWaveHdr Hdr) { RecBufferFilled(Sender, Hdr); };
    FWaveRecorder->OnStop = [this](vcl::TObject* Sender) { WaveRecorderStop(Sender); };
    FWaveRecorder->OnError = [this](vcl::TObject*, const std::string& Text) { RecorderReported(Text); };

    FWaveIn = new mm::TMMWaveIn(this);
    FWaveIn->SetCallBackMode(mm::cmThread);
    FWaveIn->SetMode(mm::mStereo);
    FWaveIn->SetBitLength(mm::b16Bit);
    FWaveIn->SetSampleRate(44100);
    // The monitoring input only feeds the meters: a record for each of their
    // frames (40 ms) is as much as they show, at a third of the hand-overs
    // of the default records.
    FWaveIn->SetBufferSize(44100 * 4 * pack::TMMLevel::RedrawMs / 1000);

    FConnector = new pack::TMMConnector(this);
    FConnector->SetEnterIdle(false);
    FConnector->SetLevel1(FUi->levelLeft);
    FConnector->SetLevel2(FUi->levelRight);

    FWavePlayer = new mm::TMMWavePlayer(this);
    FWavePlayer->SetBufferSize(2048);
    FWavePlayer->SetNumBuffers(10);
    FWavePlayer->SetDeviceID(0);
    FWavePlayer->SetTimeFormat(mm::tfMillisecond);
    FWavePlayer->SetCallBackMode(mm::cmWindow);
    FWavePlayer->SetLooping(false);
    FWavePlayer->SetLoopCount(0);
    FWavePlayer->Wave()->SetTimeFormat(mm::tfMillisecond);
    FWavePlayer->OnStop = [this](vcl::TObject* Sender) { WavePlayerStop(Sender); };

    FWaveOut = new mm::TMMWaveOut(this);

    FTimer = new pack::TMMHiTimer(this);
    FTimer->SetInterval(100);
    FTimer->OnTimer = [this](QObject*) { Handle(&TFormAudioRecorderMain::TimerTimer); };
    FTimer->SetEnabled(true);
}

void TFormAudioRecorderMain::CreateMenus()
{
    struct Item {
        const char* menu;
        const char* name;
        const char* caption;
        int shortcut;  // a Qt key, 0 for none
        int help;      // 0 for none
        void (TFormAudioRecorderMain::*handler)();
        bool visible;
    };
    struct MenuEntry {
        const char* name;
        const char* caption;
        int help;
    };
    const MenuEntry menus[] = {{"mFile", "File", 3400},
                               {"mInput", "&Input", 3410},
                               {"mMP3", "MP3", 0},
                               {"mOptions", "&Options", 0},
                               {"MenuHelp", "&Help", 3420}};
    const Item items[] = {
        {"mFile", "miNew", "&New", 0, 3400, &TFormAudioRecorderMain::miNewClick, true},
        {"mFile", "miDestination", "&Destination", 0, 3400, &TFormAudioRecorderMain::miDestinationClick, true},
        {"mFile", "miExit", "E&xit", 0, 3400, &TFormAudioRecorderMain::miExitClick, true},
        {"mInput", "miPrevious", "P&revious", 0, 3410, &TFormAudioRecorderMain::sbPreviousClick, true},
        {"mInput", "miPlay", "&Play", 0, 3410, &TFormAudioRecorderMain::sbPlayClick, true},
        {"mInput", "miNext", "&Next", 0, 3410, &TFormAudioRecorderMain::sbNextClick, true},
        {"mInput", "miRecordSplit", "Record/Split", Qt::Key_F12, 3410, &TFormAudioRecorderMain::sbRecordClick, true},
        {"mInput", "miStop", "Stop", Qt::Key_F10, 3410, &TFormAudioRecorderMain::sbStopClick, true},
        {"mInput", "Split1", "&Edit", 0, 3410, nullptr, false},
        {"mMP3", "miMP3Encoder", "Convert Files to MP3", 0, 0, &TFormAudioRecorderMain::miMP3EncoderClick, true},
        {"mOptions", "miWaveFormat", "&Wave Format", 0, 0, nullptr, false},
        {"mOptions", "miColors", "&Background color", 0, 0, &TFormAudioRecorderMain::miColorsClick, true},
        {"mOptions", "miTextcolor", "&Text color", 0, 0, &TFormAudioRecorderMain::miTextcolorClick, true},
        {"mOptions", "miInputDevice", "&Devices", 0, 0, &TFormAudioRecorderMain::miInputDeviceClick, true},
        {"MenuHelp", "miAbout", "&About", 0, 3420, &TFormAudioRecorderMain::miAboutClick, true},
        {"MenuHelp", "miFAQ", "&FAQ", 0, 10000, &TFormAudioRecorderMain::miFAQClick, true},
        {"MenuHelp", "miIndex", "&Index", 0, 3420, &TFormAudioRecorderMain::miIndexClick, true},
    };
    QMenuBar* bar = menuBar();
    bar->setStyleSheet(
        "QMenuBar { background: #d4d0c8; color: black; } QMenu { background: #f0f0f0; color: black; }"
        " QMenu::item:selected, QMenuBar::item:selected { background: #0a246a; color: white; }"
        " QMenu::item:disabled, QMenuBar::item:disabled { color: #808080; }");
    for (const MenuEntry& entry : menus) {
        QMenu* menu = bar->addMenu(entry.caption);
        menu->setObjectName(entry.name);
        if (entry.help) menu->menuAction()->setProperty(kHelpContextProperty, entry.help);
        FMenus[entry.name] = menu;
    }
    for (const Item& item : items) {
        QAction* action = FMenus[item.menu]->addAction(item.caption);
        action->setObjectName(item.name);
        action->setVisible(item.visible);
        if (item.shortcut) {
            action->setShortcut(QKeySequence(item.shortcut));
            action->setShortcutContext(Qt::WindowShortcut);
        }
        if (item.help) action->setProperty(kHelpContextProperty, item.help);
        if (item.handler) Bind(action, &QAction::triggered, item.handler);
        FMenuItems[item.name] = action;
    }
    FMenuItems["miIndex"]->setIcon(QIcon(QPixmap::fromImage([] {
        QImage book(16, 16, QImage::Format_ARGB32);
        book.fill(Qt::transparent);
        for (int y = 2; y < 14; ++y)
            for (int x = 2; x < 14; ++x)
                book.setPixelColor(x, y, x == 7 || x == 8 ? QColor(0x80, 0x60, 0x20) : QColor(0x20, 0x50, 0xa0));
        return book;
    }())));
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    Bind(help, &QShortcut::activated, &TFormAudioRecorderMain::ShowHelpOfFocus);
}

void TFormAudioRecorderMain::BindPictures()
{
    if (FPicturesBound || !FormAudioGraphics) return;
    const pack::TMMBitmapList& buttons = FormAudioGraphics->FRecordButtons;
    FUi->PanelButtons->SetBitmap({&FormAudioGraphics->FBackGrounds, bgRecorderPanel});
    FUi->sbPlay->SetBitmap({&buttons, rpPlay});
    FUi->sbPrevious->SetBitmap({&buttons, rpPrevious});
    FUi->sbNext->SetBitmap({&buttons, rpNext});
    FUi->sbRecord->SetBitmap({&buttons, rpRecord});
    FUi->sbStop->SetBitmap({&buttons, rpStop});
    FUi->sbEject->SetBitmap({&buttons, rpEject});
    for (auto* slider : {FUi->NoiseGate, FUi->WhideGate, FUi->MinSec}) {
        slider->SetTrackBitmap({&buttons, rpSliderTrack});
        slider->SetThumbBitmap({&buttons, rpSliderThumb});
    }
    FUi->rbAutoOn->SetGlyph({&buttons, rpAutoSplitRadio});
    FUi->rbAutoOff->SetGlyph({&buttons, rpAutoSplitRadio});
    FPicturesBound = true;
}

void TFormAudioRecorderMain::showEvent(QShowEvent* e)
{
    BindPictures();
    QMainWindow::showEvent(e);
    if (!FShownOnce) {
        FShownOnce = true;
        // The window manager's frame is known once the window is up: the
        // outer size, frame included, is then made MinWidth x MinHeight.
        QMetaObject::invokeMethod(
            this, [this] { SetOuterSize(MinWidth, MinHeight); }, Qt::QueuedConnection);
    }
}

void TFormAudioRecorderMain::SetOuterSize(int Width, int Height)
{
    const QSize frame = frameGeometry().size() - size();
    resize(Width - frame.width(), Height - frame.height());
}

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

// ---- creation -------------------------------------------------------------------

void TFormAudioRecorderMain::FormCreate()
{
    if (!RegValueExists(NVRegistryRoot, kRecorderKey, "MaxMinSec"))
        RegWriteValue(NVRegistryRoot, kRecorderKey, "MaxMinSec", vcl::Variant(std::int32_t{180}));
    FOutputDialog = new TFormOutputDestination(vcl::Application);
    FAboutBox = new TFormAboutNorvane(vcl::Application, kAboutProgramText, kAboutSubtitleText, kAboutVersionText,
                                      kAboutNoticeText, "");
    FTrackNameEditor = new TFormEdit(vcl::Application);
    SetPlaying(false);
    WhideGateChange();
    MinSecChange();
    FAppDir = vcl::GetCurrentDir();
    SetOutputFolder(FAppDir);
    LoadSettings();
    FUi->lblOutputFolder->setText(QString::fromStdString(OutputFolder()));
    FContinueAfterStop = false;
    SetKBFactor(kDefaultKBFactor);
    FConnector->SetInput(FWaveIn);
    ui::TStringGrid* grid = FUi->Grid;
    // The grid's colours come from a style sheet, which keeps it from taking
    // the window's font: it is given its own.
    ui::SetFontPixels(grid, "MS Sans Serif", 11);
    QFont bold = grid->font();
    bold.setBold(true);
    grid->setFont(bold);
    grid->SetColCount(4);
    grid->SetRowCount(1);
    grid->SetCells(ColNb, 0, "Nb");
    grid->SetCells(ColName, 0, "Track Name");
    grid->SetCells(ColTime, 0, "Time");
    grid->SetCells(ColSize, 0, "Size (kB)");
    grid->SetRow(0);
    SetRecordFormat();
    SetOuterSize(MinWidth, MinHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    FormResize();
    SetupHelp();
    FRecording = false;
    SetMenusEnabled(true);
}

void TFormAudioRecorderMain::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    FormResize();
}

void TFormAudioRecorderMain::FormResize()
{
    const QSize outer = frameGeometry().size();
    ui::TStringGrid* grid = FUi->Grid;
    // The time and size columns keep their design widths where the font
    // allows, and widen to show a whole track's longest texts (hours of
    // time, a 4 GiB file's kilobytes) where it does not; the name column
    // gives up what they take, so the row keeps its width.
    const int timeWidth = FittedColumnWidth(grid, 60, "0:00:00.000");
    const int sizeWidth = FittedColumnWidth(grid, 60, "0000000");
    grid->SetColWidths(ColNb, 25);
    grid->SetColWidths(ColTime, timeWidth);
    grid->SetColWidths(ColSize, sizeWidth);
    grid->SetColWidths(ColName, std::max(0, outer.width() - 180 - (timeWidth - 60) - (sizeWidth - 60)));
    // The frame the window manager adds is outside our size; springing back
    // keeps the outer size at least MinWidth x MinHeight.
    const QSize frame = outer - size();
    const QSize least(std::max(width(), MinWidth - frame.width()), std::max(height(), MinHeight - frame.height()));
    if (least != size()) resize(least);
}

// ---- fields and virtual operations ----------------------------------------------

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

void TFormAudioRecorderMain::SetupHelp()
{
    try {
        const std::string helpFile = FAppDir + "/nvlumo.hlp";
        setProperty("helpFile", QString::fromStdString(helpFile));
        setProperty(kHelpContextProperty, kWindowHelpContext);
        // The help file lies in the program's folder; one in the start folder
        // wins, as the window names it.
        ui::SetApplicationHelpFile(FileExists(helpFile) ? helpFile : ui::ProgramFolder() + "nvlumo.hlp");
    } catch (...) {
    }
}

// ---- settings ---------------------------------------------------------------------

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

// ---- recording and the track list ---------------------------------------------

int TFormAudioRecorderMain::SelectedRow() const
{
    // Nothing current counts as the header row, so a recording never goes
    // into row 0.
    return std::max(0, FUi->Grid->Row());
}

std::string TFormAudioRecorderMain::TrackPath(int Row) const
{
    QTableWidgetItem* item = FUi->Grid->item(Row, ColName);
    std::string folder = item ? item->data(Qt::UserRole).toString().toStdString() : std::string();
    if (folder.empty()) folder = FOutputDialog->GetPath();
    return folder + "/" + FUi->Grid->Cells(ColName, Row);
}

bool TFormAudioRecorderMain::MayReplace(const std::string& Path)
{
    if (FReplaceAllowed || FRecordedThisRun.count(Path) || !FileExists(Path)) return true;
    const int answer = vcl::Application->MessageBox(
        "The output folder holds track files from an earlier recording, such as \"" + Path +
            "\".\n\nRecording replaces them. Replace them?",
        "Norvane Audio Recorder", vcl::MB_YESNO | vcl::MB_ICONQUESTION | vcl::MB_DEFBUTTON2);
    FReplaceAllowed = answer == vcl::IDYES;
    return FReplaceAllowed;
}

void TFormAudioRecorderMain::sbRecordClick()
{
    if (Playing()) return;
    try {
        const std::string folder = OutputFolder();
        const int next = SelectedRow() + 1;
        if (MayReplace(folder + "/" + TrackFileName(next))) {
            if (!vcl::DirectoryExists(folder)) vcl::ForceDirectories(folder);
            FUi->Grid->setEnabled(false);
            FWaveIn->Close();
            FConnector->SetInput(FWaveRecorder);
            StartNewTrack();
        }
    } catch (vcl::Exception& E) {
        // The recorder's own text tells the user why nothing records.
        vcl::Application->MessageBox(E.Message(), "Norvane Audio Recorder", vcl::MB_OK | vcl::MB_ICONERROR);
    } catch (std::exception& E) {
        vcl::Application->MessageBox(E.what(), "Norvane Audio Recorder", vcl::MB_OK | vcl::MB_ICONERROR);
    }
    // A split whose next track did not start (refused, or kept from replacing
    // an earlier run's file) has ended the recording: the window says so
    // rather than go on looking like it records.
    if (FRecording && !RecorderStarted()) ShowRecordingStopped();
}

void TFormAudioRecorderMain::StartNewTrack()
{
    ui::TStringGrid* grid = FUi->Grid;
    FTimer->SetEnabled(false);
    const int row = SelectedRow();
    if (row == grid->RowCount() - 1) grid->SetRowCount(grid->RowCount() + 1);
    grid->SetRow(row + 1);
    const int track = row + 1;
    const std::string folder = OutputFolder();
    grid->SetCells(ColNb, track, TrackNumberText(track));
    grid->SetCells(ColName, track, TrackFileName(track));
    grid->item(track, ColName)->setData(Qt::UserRole, QString::fromStdString(folder));
    TimerTimer();
    const std::string path = folder + "/" + grid->Cells(ColName, track);
    // A file of an earlier run is set aside until the new one exists.
    std::string aside;
    if (!FRecordedThisRun.count(path) && FileExists(path)) {
        aside = folder + "/." + grid->Cells(ColName, track) + ".replaced";
        std::error_code ignored;
        std::filesystem::rename(path, aside, ignored);
        if (ignored) aside.clear();
    }
    // Setting the name ends a running recording: its file is finished first.
    // This split replaces an automatic one still on its way.
    FContinueAfterStop = false;
    FStopAsked = true;
    FWaveRecorder->Wave()->SetFileName(path);
    try {
        FLastReport.clear();
        FWaveRecorder->Start();
        FStopAsked = false;
    } catch (...) {
        if (!aside.empty()) {
            std::error_code ignored;
            std::filesystem::rename(aside, path, ignored);
        }
        throw;
    }
    if (!aside.empty()) {
        std::error_code ignored;
        std::filesystem::remove(aside, ignored);
    }
    FRecordedThisRun.insert(path);
    grid->setEnabled(false);
    FTimer->SetEnabled(true);
    FRecording = true;
    SetMenusEnabled(false);
}

void TFormAudioRecorderMain::sbStopClick()
{
    // A split still on its way must not start a track behind a stopped window.
    FContinueAfterStop = false;
    FStopAsked = true;
    if (FWaveRecorder->GetState() & mm::dsStarted) {
        FTimer->SetEnabled(false);
        FUi->Grid->setEnabled(true);
        FWaveRecorder->Stop();  // tells the overruns of the recording, if any, through OnError
        FConnector->SetInput(FWaveIn);
        FWaveIn->Start();
        SetPlaying(false);
    } else if (FWavePlayer->GetState() & mm::dsStarted) {
        FWavePlayer->Stop();
        FUi->Grid->setEnabled(true);
        SetPlaying(false);
    }
    FRecording = false;
    SetMenusEnabled(true);
}

void TFormAudioRecorderMain::TimerTimer()
{
    if (FWaveRecorder->GetState() != (mm::dsOpen | mm::dsStarted)) return;
    // Only while the file is still written: one the writer has closed by
    // itself ends the recording with the writer's own message.
    if (FWaveRecorder->WaveFile()->FileOpen() && !FileExists(FWaveRecorder->Wave()->FileName())) {
        StopRecordingWithoutFile();
        return;
    }
    std::int32_t position = 0;
    try {
        position = FWaveRecorder->GetPosition();
    } catch (...) {
        // The device failed under the recording (lost, say) before a buffer's
        // notice told it: end the recording here, or every later tick and the
        // next notice would each show the same fault again.
        EndRecordingAfterFailure();
        throw;
    }
    const int row = SelectedRow();
    FUi->Grid->SetCells(ColTime, row, TimeToTextMSec(position));
    FUi->Grid->SetCells(ColSize, row, std::to_string(MSecToKBytes(position, KBFactor())));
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
        const std::string saved = FUi->lblOutputFolder->text().toStdString();
        if (!vcl::DirectoryExists(saved)) vcl::ForceDirectories(saved);
        FOutputDialog->SetPath(saved);
        if (FOutputDialog->Execute()) {
            SetOutputFolder(FOutputDialog->GetPath());
        } else {
            SetOutputFolder(saved);
            FOutputDialog->SetPath(saved);
        }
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

void TFormAudioRecorderMain::RecorderReported(const std::string& Text)
{
    FLastReport = Text;
    // At the size limit the recording goes on in the next track: nothing to tell.
    if (FWaveRecorder->Wave()->WriteError() == mm::weSizeLimit) return;
    // Shown once the engine's event has returned, so no box opens inside it.
    QMetaObject::invokeMethod(
        this,
        [Text] { vcl::Application->MessageBox(Text, "Norvane Audio Recorder", vcl::MB_OK | vcl::MB_ICONEXCLAMATION); },
        Qt::QueuedConnection);
}

bool TFormAudioRecorderMain::RecorderStarted() const { return FWaveRecorder->GetState() & mm::dsStarted; }

// The window as Stop leaves it, for a recording that ended without it; the
// meters stay on the stopped recorder.
void TFormAudioRecorderMain::ShowRecordingStopped()
{
    FTimer->SetEnabled(false);
    FUi->Grid->setEnabled(true);
    FRecording = false;
    SetMenusEnabled(true);
}

// The stop of a device that has failed meets the same fault again; the one
// message is the first failure's, which the caller passes on.
void TFormAudioRecorderMain::EndRecordingAfterFailure()
{
    FContinueAfterStop = false;
    FStopAsked = true;
    try {
        FWaveRecorder->Stop();
    } catch (...) {
        // the same fault as the caller's: already on its way to the user
    }
    ShowRecordingStopped();
}

// The track's file was deleted under the recording (its folder removed, say):
// what follows would go nowhere, and a split would make the folder again and
// hide the loss.
void TFormAudioRecorderMain::StopRecordingWithoutFile()
{
    const std::string path = FWaveRecorder->Wave()->FileName();
    FContinueAfterStop = false;
    FStopAsked = true;
    FWaveRecorder->Stop();
    ShowRecordingStopped();
    vcl::Application->MessageBox(
        "The track file \"" + path + "\" was deleted while it was recorded, so the recording was stopped.",
        "Norvane Audio Recorder", vcl::MB_OK | vcl::MB_ICONERROR);
}

// ---- the split on silence ---------------------------------------------------------

void TFormAudioRecorderMain::RecBufferFilled(vcl::TObject*, mm::PWaveHdr lpWaveHdr)
{
    const std::int32_t position = FWaveRecorder->GetPosition();
    const win::WAVEFORMATEX* format = FWaveRecorder->GetPWaveFormat();
    if (format && NearsWaveSizeLimit(position, format->nAvgBytesPerSec)) {
        SplitBeforeSizeLimit();
        return;
    }
    if (!SplitTestRuns(position, FUi->MinSec->Position(), FUi->rbAutoOn->Checked())) return;
    FLeftLevel = GetChannelLevel(*lpWaveHdr, false);
    FRightLevel = GetChannelLevel(*lpWaveHdr, true);
    FLevelRing.Add(FLeftLevel, FRightLevel, FUi->WhideGate->Position());
    if (!FLevelRing.IsSilent(FUi->WhideGate->Position(), FUi->NoiseGate->Position())) return;
    // The size the display wrote last. A source faster than real time (the
    // file sound card) can reach the silence before the first display of
    // the track: nothing shown counts as 0, not as a failed recording.
    const std::int32_t shownKBytes = vcl::StrToIntDef(FUi->Grid->Cells(ColSize, SelectedRow()), 0);
    FContinueAfterStop = SplitContinues(shownKBytes, FUi->MinSec->Position(), KBFactor());
    FTimer->SetEnabled(false);
    FStopAsked = true;
    FWaveRecorder->Stop();  // completes once this buffer is written
    SetMenusEnabled(true);
    FUi->Grid->setEnabled(true);
}

// A track close to the largest size of a wave file ends as a split on
// silence does, whatever the split's setting: the next track starts once it
// is complete, and nothing on its way is lost to the limit.
void TFormAudioRecorderMain::SplitBeforeSizeLimit()
{
    FContinueAfterStop = true;
    FTimer->SetEnabled(false);
    FStopAsked = true;
    FWaveRecorder->Stop();
}

// After every stop of the recorder, with the device and the file closed.
void TFormAudioRecorderMain::WaveRecorderStop(vcl::TObject*)
{
    if (FContinueAfterStop) {
        FLevelRing.Restart();
        sbRecordClick();
        FContinueAfterStop = false;
        return;
    }
    if (!FStopAsked && FRecording) RecordingEndedByItself();
}

void TFormAudioRecorderMain::RecordingEndedByItself()
{
    FStopAsked = true;
    if (FWaveRecorder->Wave()->WriteError() == mm::weSizeLimit)
        sbRecordClick();  // shows why and stops the window when it cannot
    else
        ShowRecordingStopped();  // the recorder has told why
}

// ---- playback and track stepping ------------------------------------------------

void TFormAudioRecorderMain::sbPlayClick()
{
    // No control keeps the focus, as after a click on a picture button.
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    // Play while playing stops and plays the selected row again from its
    // beginning: every stop leaves the player's file at position 0.
    if (Playing()) {
        sbStopClick();
        SetPlaying(false);
    }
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
    FUi->Grid->setEnabled(false);
    SetPlaying(true);
}

void TFormAudioRecorderMain::WavePlayerStop(vcl::TObject*)
{
    SetPlaying(false);
    FUi->Grid->setEnabled(true);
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

// ---- the encoder hand-off ------------------------------------------------------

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
    } catch (...) {
        vcl::MessageDlg("Can not save the file list to the registry!", vcl::mtError, vcl::mbOK);
    }
}

// ---- the split's sliders and switches ------------------------------------------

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

// ---- window commands ------------------------------------------------------------

void TFormAudioRecorderMain::miExitClick() { close(); }

void TFormAudioRecorderMain::closeEvent(QCloseEvent* e)
{
    // The window's close: the settings are saved once, then it closes. A
    // split still on its way starts no track behind it.
    FContinueAfterStop = false;
    if (!FSettingsSaved) {
        SaveSettings();
        FSettingsSaved = true;
    }
    e->accept();
}

void TFormAudioRecorderMain::miAboutClick() { FAboutBox->ShowModal(); }

void TFormAudioRecorderMain::miIndexClick() { ui::HelpJump("MainForm"); }

void TFormAudioRecorderMain::miFAQClick() { ui::HelpJump("FAQ"); }

void TFormAudioRecorderMain::ShowHelpOfFocus()
{
    int context = kWindowHelpContext;
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (const QVariant value = w->property(kHelpContextProperty); value.isValid()) {
            context = value.toInt();
            break;
        }
    ui::HelpContext(context);
}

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
