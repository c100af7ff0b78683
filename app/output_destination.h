// TFormOutputDestination: the dialog in which the user chooses the folder new
// track files go to. Its path edit holds the program's output folder for the
// whole run: set through SetPath, loaded from and saved to the recorder key's
// "Path" value, moved by browsing and changed by typing.
#pragma once

#include "ui/form.h"

#include <memory>
#include <string>

namespace Ui {
class FormOutputDestination;
}

namespace ui {
class TDirectoryListBox;
class TDriveComboBox;
}  // namespace ui

class QLineEdit;

namespace nv {

inline const std::string kRecorderKey = "\\SOFTWARE\\Norvane\\Norvane Audio Recorder";

class TFormOutputDestination : public ui::TForm {
    Q_OBJECT

public:
    explicit TFormOutputDestination(vcl::TComponent* AOwner);
    ~TFormOutputDestination() override;

    virtual std::string GetIniFileName() const;
    virtual void SetIniFileName(const std::string& Name);
    virtual bool GetAccepted() const;
    virtual void SetAccepted(bool Value);
    // The path edit's text exactly as it is: the program's output folder.
    virtual std::string GetPath() const;
    // Puts Path into the edit, then moves the directory list there; a folder
    // that does not exist raises the list's error (the edit keeps Path).
    virtual void SetPath(const std::string& Path);
    virtual void SaveSettingsAs(const std::string& Name);
    virtual void LoadSettingsFrom(const std::string& Name);
    virtual void SaveSettings();
    virtual void LoadSettings();
    // Shows the dialog modally; the accepted flag once it has closed.
    virtual bool Execute();
    // The Destination command over the output folder Folder: the folder is
    // made when it is missing, the dialog opens there and the output folder
    // it leaves is returned: the chosen one after OK, Folder otherwise. A
    // folder that cannot be made (a drive that is gone, an empty path) is
    // said once, and the dialog opens at the nearest folder above it that
    // exists, so that another can be chosen.
    std::string ChooseFolder(const std::string& Folder);

    QLineEdit* PathEdit() const;
    ui::TDirectoryListBox* DirectoryList() const;
    ui::TDriveComboBox* Drives() const;

public slots:
    void lbSelectPathChange();
    void pbCreateFolderClick();
    void pbOKClick();
    void pbCancelClick();
    void pbHelpClick();

protected:
    void Activate() override;
    void showEvent(QShowEvent* e) override;

private:
    // Puts Path into the edit and moves the list to it or, where the list
    // cannot go, to the nearest folder above it that it can go to (for an
    // empty path, the current folder); never raises for a missing folder.
    void SetPathNear(const std::string& Path);
    void FormCreate();
    void FormActivate();
    // Takes the pictures from the graphics window once it exists.
    void BindPictures();

    std::unique_ptr<Ui::FormOutputDestination> FUi;
    std::string FIniFileName;
    bool FAccepted = false;
    bool FPicturesBound = false;
};

}  // namespace nv
