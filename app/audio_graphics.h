// TFormAudioGraphics: the hidden window that holds the program's button,
// slider, radio and background pictures in four bitmap lists. It is never
// shown; windows draw from its lists once it exists (FormAudioGraphics).
#pragma once

#include "pack/bitmap_list.h"
#include "ui/form.h"

namespace nv {

// Indices of the pictures the windows use.
enum TButtonPicture { bpOK = 0, bpCancel = 1, bpHelp = 2, bpCreateFolder = 12 };
enum TRecordPicture {
    rpEject = 0,
    rpNext = 1,
    rpPlay = 2,
    rpPrevious = 3,
    rpRecord = 4,
    rpPause = 5,
    rpStop = 6,
    rpSliderThumb = 9,
    rpSliderTrack = 10,
    rpAutoSplitRadio = 11,
};
enum TBackGroundPicture { bgRecorderPanel = 0, bgOutputFolder = 1, bgOutputFolderInset = 2 };

class TFormAudioGraphics : public ui::TForm {
    Q_OBJECT

public:
    explicit TFormAudioGraphics(vcl::TComponent* AOwner);
    ~TFormAudioGraphics() override;

    pack::TMMBitmapList FButtons;
    pack::TMMBitmapList FRecordButtons;
    pack::TMMBitmapList FBackGrounds;
    pack::TMMBitmapList FSplitButtons;
};

// The graphics window once it has been created; null before and after.
extern TFormAudioGraphics* FormAudioGraphics;

}  // namespace nv
