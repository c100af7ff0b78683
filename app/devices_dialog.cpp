#include "app/devices_dialog.h"

#include "app/dialog_pictures.h"
#include "ui/help.h"
#include "ui_devices.h"

namespace nv {

namespace {

// Entry 0 is the mapper and entry i + 1 device i; the component's device is
// selected. With no device the list stays empty and nothing is selected.
template <class NameOf>
void FillList(QComboBox* list, int count, mm::TMMDeviceId selected, NameOf nameOf)
{
    list->clear();
    if (count <= 0) return;
    for (mm::TMMDeviceId id = mm::MapperId; id < count; ++id) list->addItem(QString::fromStdString(nameOf(id)));
    list->setCurrentIndex(selected + 1);
}

}  // namespace

TFormDevices::TFormDevices(vcl::TComponent* AOwner) : ui::TForm(AOwner), FUi(std::make_unique<Ui::FormDevices>())
{
    FUi->setupUi(this);
    SetPosition(ui::poScreenCenter);
    SetDialogFont(this);
    FUi->Image1->SetStretch(true);
    FUi->Image1->SetPicture(DialogBackground(FUi->Image1->size()));
    SetButtonPicture(FUi->NVButton1, "OK");
    SetButtonPicture(FUi->NVButton2, "Cancel");
    SetButtonPicture(FUi->NVButton3, "Help");
    FUi->cbOutDevices->setFocus();
}

TFormDevices::~TFormDevices() = default;

void TFormDevices::FillLists(mm::TMMCustomWaveIn* WaveIn, mm::TMMWaveOut* WaveOut)
{
    FWaveIn = WaveIn;
    FWaveOut = WaveOut;
    FillList(FUi->cbRecDevices, WaveIn->NumDevs(), WaveIn->GetDeviceID(), &mm::GetWaveInDeviceName);
    FillList(FUi->cbOutDevices, WaveOut->NumDevs(), WaveOut->GetDeviceID(), &mm::GetWaveOutDeviceName);
}

void TFormDevices::SelectDevices(mm::TMMCustomWaveIn* WaveIn, mm::TMMWaveOut* WaveOut)
{
    FillLists(WaveIn, WaveOut);
    ShowModal();
}

void TFormDevices::btnOkClick()
{
    // A list without a selection gives -2, the components' invalid device.
    FWaveIn->SetDeviceID(FUi->cbRecDevices->currentIndex() - 1);
    FWaveOut->SetDeviceID(FUi->cbOutDevices->currentIndex() - 1);
    SetModalResult(1);
    Close();
}

void TFormDevices::NVButton2Click() { Close(); }

void TFormDevices::NVButton3Click() { ui::HelpJump("Devices"); }

}  // namespace nv
