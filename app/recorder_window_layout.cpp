// The recorder window's set-up and layout: its controls' settings, the sound
// components and the recording session, the menus, the pictures, the first
// size and place, the column widths on every resize, and help.
#include "app/about_dialog.h"
#include "app/audio_graphics.h"
#include "app/nv_registry.h"
#include "app/output_destination.h"
#include "app/recorder_main.h"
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

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

#include <algorithm>
#include <filesystem>

namespace nv {

namespace {

constexpr int kWindowHelpContext = 3000;
constexpr int kPanelHelpContext = 3300;
using ui::kHelpContextProperty;

// The width a column needs for `widest` in the grid's font, with the
// margins the grid draws its text between, and never less than `design`.
int FittedColumnWidth(const ui::TStringGrid* grid, int design, const char* widest)
{
    const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
    return std::max(design, grid->fontMetrics().horizontalAdvance(QString::fromLatin1(widest)) + 2 * margin + 1);
}

// The grid as the recording session sees it: rows of text cells, and the
// folder each track was recorded in, kept on its name cell.
class TGridTrackList : public TTrackList {
public:
    explicit TGridTrackList(ui::TStringGrid& Grid) : FGrid(Grid) {}
    int RowCount() const override { return FGrid.RowCount(); }
    void SetRowCount(int Count) override { FGrid.SetRowCount(Count); }
    int Row() const override { return FGrid.Row(); }
    void SetRow(int Row) override { FGrid.SetRow(Row); }
    std::string Cell(int Col, int Row) const override { return FGrid.Cells(Col, Row); }
    void SetCell(int Col, int Row, const std::string& Text) override { FGrid.SetCells(Col, Row, Text); }
    void SetRowFolder(int Row, const std::string& Folder) override
    {
        if (QTableWidgetItem* item = FGrid.item(Row, ColName))
            item->setData(Qt::UserRole, QString::fromStdString(Folder));
    }

private:
    ui::TStringGrid& FGrid;
};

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
    FSession->Abandon();
    FWaveIn->Close();
    try {
        FWaveRecorder->Stop();
        FWavePlayer->Stop();
    } catch (...) {
        // Nobody is left to be told.
    }
    FSession.reset();
    DestroyComponents();
}

void TFormAudioRecorderMain::CreateComponents()
{
    FWaveRecorder = new mm::TMMWaveRecorder(this);
    SetUpSessionRecorder(*FWaveRecorder);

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
    CreateSession();
}

// The session takes the recorder's events; what it decides the window shows.
void TFormAudioRecorderMain::CreateSession()
{
    FTrackList = std::make_unique<TGridTrackList>(*FUi->Grid);
    TRecordingSession::TEvents events;
    events.TrackStarting = [this] { ApplyWindowState(TWindowState::Recording); };
    events.TrackStarted = [this] { ApplyWindowState(TWindowState::Recording); };
    events.Ended = [this](TSessionEnd End) { SessionEnded(End); };
    events.Reported = [this](const std::string& Text) { ShowRecorderReport(Text); };
    FSession = std::make_unique<TRecordingSession>(
        *FWaveRecorder, *FTrackList, [this] { return OutputFolder(); },
        [this] {
            return TSplitSettings{FUi->NoiseGate->Position(), FUi->WhideGate->Position(), FUi->MinSec->Position(),
                                  FUi->rbAutoOn->Checked(), KBFactor()};
        },
        std::move(events));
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
    ui::InstallMenuHelp(bar);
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
    SetKBFactor(kDefaultKBFactor);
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
    ApplyWindowState(TWindowState::StartUp);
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

void TFormAudioRecorderMain::SetupHelp()
{
    try {
        const std::string helpFile = FAppDir + "/nvlumo.hlp";
        std::error_code unreadable;
        setProperty("helpFile", QString::fromStdString(helpFile));
        setProperty(kHelpContextProperty, kWindowHelpContext);
        // The help file lies in the program's folder; one in the start folder
        // wins, as the window names it.
        ui::SetApplicationHelpFile(
            std::filesystem::is_regular_file(helpFile, unreadable) ? helpFile : ui::ProgramFolder() + "nvlumo.hlp");
    } catch (...) {
    }
}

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

}  // namespace nv
