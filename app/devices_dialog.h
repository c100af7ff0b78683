// TFormDevices: the dialog in which the user picks the recording and the
// playback device. Each list holds the system's mapper first, then the
// devices in order; OK writes the choices back into the two components.
#pragma once

#include "engine/device/wave_in.h"
#include "engine/device/wave_out.h"
#include "ui/form.h"

#include <memory>

namespace Ui {
class FormDevices;
}

namespace nv {

class TFormDevices : public ui::TForm {
    Q_OBJECT

public:
    explicit TFormDevices(vcl::TComponent* AOwner);
    ~TFormDevices() override;

    // Fills the two lists from the components, shows the dialog modally and
    // returns when it has closed.
    virtual void SelectDevices(mm::TMMCustomWaveIn* WaveIn, mm::TMMWaveOut* WaveOut);

    // Fills the lists without showing the dialog (SelectDevices' first steps).
    void FillLists(mm::TMMCustomWaveIn* WaveIn, mm::TMMWaveOut* WaveOut);

public slots:
    void btnOkClick();
    void NVButton2Click();
    void NVButton3Click();

private:
    std::unique_ptr<Ui::FormDevices> FUi;
    mm::TMMCustomWaveIn* FWaveIn = nullptr;
    mm::TMMWaveOut* FWaveOut = nullptr;
};

}  // namespace nv
