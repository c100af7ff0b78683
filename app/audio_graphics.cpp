/*
 * Creates the hidden graphics window, draws generated artwork into its four bitmap lists, and then
 * publishes the window through FormAudioGraphics. The fill helpers place each picture at the index
 * that the picture enums name, so windows that draw by enum find a picture of the right kind and
 * size.
 */
#include "app/audio_graphics.h"

#include "app/resources/artwork.h"
#include "ui_audio_graphics.h"

namespace nv {

// The constructor sets this as its last step; the destructor clears it only while it still points
// at that window.
TFormAudioGraphics* FormAudioGraphics = nullptr;

namespace {

void FillButtons(pack::TMMBitmapList& list)
{
    const QSize size(110, 29);
    const char* captions[] = {"OK",    "Cancel", "Help", "Yes",    "No",    "Close",        "Retry",
                              "Abort", "Ignore", "All",  "Browse", "Apply", "Create folder"};
    // Captions follow the list indices. All faces are 110 by 29, and index 12, bpCreateFolder, is
    // the only one drawn with the flag set.
    for (int i = 0; i < static_cast<int>(std::size(captions)); ++i)
        list.SetBitmap(i, art::ButtonFace(captions[i], size, i == bpCreateFolder));
}

void FillRecordButtons(pack::TMMBitmapList& list)
{
    using art::Transport;
    list.SetBitmap(rpEject, art::TransportButton(Transport::Eject, {63, 28}));
    list.SetBitmap(rpNext, art::TransportButton(Transport::Next, {50, 50}));
    list.SetBitmap(rpPlay, art::TransportButton(Transport::Play, {70, 70}));
    list.SetBitmap(rpPrevious, art::TransportButton(Transport::Previous, {50, 50}));
    list.SetBitmap(rpRecord, art::TransportButton(Transport::Record, {64, 28}));
    list.SetBitmap(rpPause, art::TransportButton(Transport::Pause, {60, 28}));
    list.SetBitmap(rpStop, art::TransportButton(Transport::Stop, {60, 28}));
    // Indices 7 and 8 have no enum name. They hold 50 by 50 play and stop faces, beside rpPlay at
    // 70 by 70 and rpStop at 60 by 28.
    list.SetBitmap(7, art::TransportButton(Transport::Play, {50, 50}));
    list.SetBitmap(8, art::TransportButton(Transport::Stop, {50, 50}));
    list.SetBitmap(rpSliderThumb, art::SliderThumb({7, 10}));
    list.SetBitmap(rpSliderTrack, art::SliderTrack({78, 10}));
    list.SetBitmap(rpAutoSplitRadio, art::RadioGlyphs({17, 15}));
}

void FillBackGrounds(pack::TMMBitmapList& list)
{
    list.SetBitmap(bgRecorderPanel, art::SteelBackground({535, 150}));
    list.SetBitmap(bgOutputFolder, art::SteelBackground({437, 252}));
    list.SetBitmap(bgOutputFolderInset, art::InsetBackground({273, 225}));
}

}  // namespace

TFormAudioGraphics::TFormAudioGraphics(vcl::TComponent* AOwner) : ui::TForm(AOwner)
{
    Ui::FormAudioGraphics().setupUi(this);
    FillButtons(FButtons);
    FillRecordButtons(FRecordButtons);
    FillBackGrounds(FBackGrounds);
    // The split list gets one picture, the same 64 by 28 record face as rpRecord, appended with
    // Add rather than set by index.
    FSplitButtons.Add(art::TransportButton(art::Transport::Record, {64, 28}));
    FormAudioGraphics = this;
}

TFormAudioGraphics::~TFormAudioGraphics()
{
    if (FormAudioGraphics == this) FormAudioGraphics = nullptr;
}

}  // namespace nv
