/*
 * Implements the output-folder dialog. The path edit is the one place the chosen folder lives: the
 * directory list writes into it, and GetPath, the settings load and save, and ChooseFolder all
 * read or set it. The drive box drives the list. Pictures are taken from the graphics window once
 * it exists, and are tried again at every show. OK and Cancel set FAccepted and close, and Execute
 * returns that flag after the modal run.
 */
#include "app/output_destination.h"

#include "app/audio_graphics.h"
#include "app/dialog_pictures.h"
#include "app/nv_registry.h"
#include "ui/help.h"
#include "ui_output_folder.h"
#include "vcl/application.h"
#include "vcl/exception.h"
#include "vcl/sysutils.h"

namespace nv {

namespace {

// Makes Folder with every missing parent; false when it cannot be made.
bool MakeFolder(const std::string& Folder)
{
    // Only EInOutError is caught. Any other exception from ForceDirectories reaches the caller.
    try {
        return vcl::ForceDirectories(Folder);
    } catch (const vcl::EInOutError&) {
        return false;  // an empty path
    }
}

void SayCannotCreate(const std::string& Folder)
{
    vcl::Application->MessageBox("Unable to create the patj \"" + Folder + "\".", vcl::Application->Title(),
                                 vcl::MB_OK);
}

}  // namespace

TFormOutputDestination::TFormOutputDestination(vcl::TComponent* AOwner)
    : ui::TForm(AOwner), FUi(std::make_unique<Ui::FormOutputDestination>())
{
    FUi->setupUi(this);
    SetPosition(ui::poScreenCenter);
    SetDialogFont(this);
    FUi->lbSelectPath->SetItemHeight(16);
    // Picking a drive moves the directory list.
    FUi->cbDrives->SetDirList(FUi->lbSelectPath);
    FUi->pbCreateFolder->SetWhiteTransparent(true);
    // Does nothing while the graphics window does not exist yet; showEvent tries again.
    BindPictures();
    FormCreate();
}

TFormOutputDestination::~TFormOutputDestination() = default;

QLineEdit* TFormOutputDestination::PathEdit() const { return FUi->dfsPath; }
ui::TDirectoryListBox* TFormOutputDestination::DirectoryList() const { return FUi->lbSelectPath; }
ui::TDriveComboBox* TFormOutputDestination::Drives() const { return FUi->cbDrives; }

void TFormOutputDestination::BindPictures()
{
    // FPicturesBound makes the binding happen at most once.
    if (FPicturesBound || !FormAudioGraphics) return;
    const TFormAudioGraphics& graphics = *FormAudioGraphics;
    FUi->PanelBackground->SetBitmap({&graphics.FBackGrounds, bgOutputFolder});
    FUi->MMPanelFill2->SetBitmap({&graphics.FBackGrounds, bgOutputFolderInset});
    FUi->pbCreateFolder->SetBitmap({&graphics.FButtons, bpCreateFolder});
    FUi->pbOK->SetBitmap({&graphics.FButtons, bpOK});
    FUi->pbCancel->SetBitmap({&graphics.FButtons, bpCancel});
    FUi->pbHelp->SetBitmap({&graphics.FButtons, bpHelp});
    FPicturesBound = true;
}

void TFormOutputDestination::showEvent(QShowEvent* e)
{
    BindPictures();
    ui::TForm::showEvent(e);
}

std::string TFormOutputDestination::GetIniFileName() const { return FIniFileName; }
void TFormOutputDestination::SetIniFileName(const std::string& Name) { FIniFileName = Name; }
bool TFormOutputDestination::GetAccepted() const { return FAccepted; }
void TFormOutputDestination::SetAccepted(bool Value) { FAccepted = Value; }

std::string TFormOutputDestination::GetPath() const { return FUi->dfsPath->text().toStdString(); }

void TFormOutputDestination::SetPath(const std::string& Path)
{
    // The edit is set before the list moves, so a list that raises leaves Path in the edit.
    FUi->dfsPath->setText(QString::fromStdString(Path));
    FUi->lbSelectPath->SetDirectory(Path);
}

// SaveSettings writes to kRecorderKey whatever FIniFileName holds. Name is only visible through
// GetIniFileName during the call, and is then restored.
void TFormOutputDestination::SaveSettingsAs(const std::string& Name)
{
    const std::string kept = GetIniFileName();
    SetIniFileName(Name);
    SaveSettings();
    SetIniFileName(kept);
}

void TFormOutputDestination::LoadSettingsFrom(const std::string& Name)
{
    const std::string kept = GetIniFileName();
    SetIniFileName(Name);
    LoadSettings();
    SetIniFileName(kept);
}

void TFormOutputDestination::SaveSettings()
{
    try {
        RegWriteValue(NVRegistryRoot, kRecorderKey, "Path", vcl::Variant(GetPath()));
    } catch (...) {
    }
}

void TFormOutputDestination::LoadSettings()
{
    try {
        vcl::Variant path;
        // The default is the edit's own text, so a missing or unreadable value leaves the edit
        // unchanged. The directory list is not moved.
        RegReadValue(NVRegistryRoot, kRecorderKey, "Path", vcl::Variant(GetPath()), path);
        FUi->dfsPath->setText(QString::fromStdString(path.AsString()));
    } catch (...) {
    }
}

bool TFormOutputDestination::Execute()
{
    // FAccepted is not reset here. A close by any route other than OK or Cancel returns whatever
    // was set last.
    ShowModal();
    return FAccepted;
}

std::string TFormOutputDestination::ChooseFolder(const std::string& Folder)
{
    // MakeFolder runs only when the folder is missing, because of the short circuit.
    const bool exists = vcl::DirectoryExists(Folder) || MakeFolder(Folder);
    if (!exists) SayCannotCreate(Folder);
    // The same choice of SetPath or SetPathNear is reused after Cancel.
    const auto openAtFolder = [&] { exists ? SetPath(Folder) : SetPathNear(Folder); };
    openAtFolder();
    if (Execute()) return GetPath();
    openAtFolder();  // Cancel: the output folder stays what it was
    return Folder;
}

void TFormOutputDestination::SetPathNear(const std::string& Path)
{
    // A relative path is made absolute first. For example "/mnt/gone/x" tries "/mnt/gone/x", then
    // "/mnt/gone", then "/mnt", then "/".
    std::string folder = Path.empty() ? vcl::GetCurrentDir() : vcl::ExpandFileName(Path);
    while (!folder.empty()) {
        try {
            FUi->lbSelectPath->SetDirectory(folder);
            break;
        } catch (const vcl::EInOutError&) {
            // Not there, or not to be entered: one step up.
        }
        const std::string parent = vcl::ExtractFileDir(folder);
        // At the root, ExtractFileDir returns its own input, which ends the climb.
        if (parent == folder) break;
        folder = parent;
    }
    // After the list's move, which puts the list's folder into the edit.
    FUi->dfsPath->setText(QString::fromStdString(Path));
}

// Copies the list's starting folder into the edit.
void TFormOutputDestination::FormCreate() { lbSelectPathChange(); }

void TFormOutputDestination::Activate() { FormActivate(); }

void TFormOutputDestination::FormActivate() { lbSelectPathChange(); }

void TFormOutputDestination::lbSelectPathChange()
{
    // Replaces whatever was typed in the edit with the list's folder.
    FUi->dfsPath->setText(QString::fromStdString(FUi->lbSelectPath->Directory()));
}

void TFormOutputDestination::pbCreateFolderClick()
{
    const std::string path = GetPath();
    // A folder that was made but that the list then cannot enter also counts as not created.
    bool created = MakeFolder(path);
    try {
        if (created) FUi->lbSelectPath->SetDirectory(path);
    } catch (...) {
        created = false;
    }
    if (!created) SayCannotCreate(path);
}

void TFormOutputDestination::pbOKClick()
{
    FAccepted = true;
    // Closing ends the modal run in Execute, which then returns true.
    Close();
}

void TFormOutputDestination::pbCancelClick()
{
    FAccepted = false;
    Close();
}

void TFormOutputDestination::pbHelpClick()
{
    // Our help file by its absolute path in the program's folder, never a bare
    // name looked up in whatever folder the list last moved to.
    ui::ShowHelp(ui::ProgramFolder() + "nvlumo.hlp", "");
}

}  // namespace nv
